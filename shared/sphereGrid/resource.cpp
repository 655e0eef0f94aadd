// resource.cpp - the map resources, their registry and deposits; see resource.h.
#include "shared/sphereGrid/resource.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "include/except/assert.h"
#include "shared/sphereGrid/noise.h"
#include "shared/sphereGrid/planet.h"

namespace Grid {

ResourceList resources;

TResourceDistribution resourceDistribution[4] = {
    {0.08f, 12, 0.04f}, // Fuel
    {0.08f, 12, 0.06f}, // Minerals
    {0.0f, 0, 0.0f},    // Energy: no deposits
    {0.008f, 6, 0.02f}, // Uranium
};

namespace {

/// Names equal ignoring the case of ASCII letters, as the C library's comparison in the C locale.
bool SameNameIgnoringCase(const StringTemplate<char>& a, const StringTemplate<char>& b)
{
    if (a.Length() != b.Length())
        return false;
    for (std::uint64_t i = 0; i < a.Length(); ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return false;
    }
    return true;
}

Resource* FindCode(char code)
{
    for (std::uint64_t i = 0; i < resources.Count(); ++i)
        if (resources[i].code == code)
            return &resources[i];
    return nullptr;
}

StringTemplate<char> CodeMissingText(char code)
{
    return StringTemplate<char>("Unable to locate resource #") + StringTemplate<char>(static_cast<int>(code));
}

float Noise(const Math::TVec3<float>& p)
{
    return ImprovedNoise(p.x, p.y, p.z);
}

} // namespace

Resource::Resource(Resource&& other) noexcept
    : code(other.code), coverage{}, resourceType(other.resourceType)
{
    name.Adopt(other.name);
    std::memcpy(colour, other.colour, sizeof colour);
    std::memcpy(coverage, other.coverage, sizeof coverage);
}

Resource& Resource::operator=(Resource&& other) noexcept
{
    if (&other != this) {
        name.Adopt(other.name);
        code = other.code;
        std::memcpy(colour, other.colour, sizeof colour);
        std::memcpy(coverage, other.coverage, sizeof coverage);
        resourceType = other.resourceType;
    }
    return *this;
}

std::uint8_t Resource::Sample(char code, std::uint64_t stackID)
{
    QV_ASSERT_LT(stackID, (sizeof(((Resource*)nullptr)->coverage)/sizeof(((Resource*)nullptr)->coverage[0])));
    if (stackID >= cellCount)
        return 0; // the report was skipped: another thread is ending the process
    if (Resource* r = FindCode(code))
        return r->coverage[stackID];
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, CodeMissingText(code)));
    return 0;
}

Resource* Resource::Find(const StringTemplate<char>& name)
{
    for (std::uint64_t i = 0; i < resources.Count(); ++i)
        if (SameNameIgnoringCase(resources[i].name, name))
            return &resources[i];
    return nullptr;
}

Resource& Resource::Require(const StringTemplate<char>& name)
{
    if (Resource* r = Find(name))
        return *r;
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(
                               QV_HERE, StringTemplate<char>("Unable to locate resource '") + name + '"'));
    return resources[0]; // the report was skipped: another thread is ending the process
}

Resource& Resource::Require(char code)
{
    if (Resource* r = FindCode(code))
        return *r;
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, CodeMissingText(code)));
    return resources[0]; // the report was skipped: another thread is ending the process
}

Resource& RegisterResource(const StringTemplate<char>& name, char code, float red, float green, float blue,
                           std::uint64_t resourceType)
{
    Resource r;
    r.name = name;
    r.code = code;
    r.colour[0] = red;
    r.colour[1] = green;
    r.colour[2] = blue;
    r.resourceType = resourceType;
    return resources.Append(std::move(r));
}

std::uint8_t Resource::CoverageAt(const Math::TVec3<float>& offset, const Math::TVec3<float>& direction, float p,
                                  std::uint8_t levels)
{
    const Math::TVec3<float> P = direction + offset;
    const float a = std::fabs(Noise(P * 8.0f));
    const float b = std::fabs(Noise(P * 15.707964f));
    const float q = std::min(p / 0.06f, 1.0f);
    const float t = std::min(1.9f * (a * a) * q, 1.0f);
    const float u = std::min((1.1f - 0.2f * q) * 1.9f * (b * b), 1.0f);
    const float m = std::max(u, t);
    float v = (std::fabs(Noise((P + Math::TVec3<float>{3.0f, 3.0f, 3.0f}) * 9.0f)) - 0.2f) / (0.3f - 0.2f);
    v = std::clamp(v, 0.0f, 1.0f);
    const float w = (v * v) * (3.0f - 2.0f * v) * m;
    float A = (w - (0.9f - 1.5f * std::sqrt(p))) / 0.3f * ((1.0f - t) * 0.85f + 0.15f);
    A = std::clamp(A, 0.0f, 1.0f);
    // A negative level (only with levels 0) would wrap to 255 as a byte and then to 0 with the +1.
    const int r = static_cast<int>(std::round(static_cast<float>(levels - 1) * A));
    if (r <= 0)
        return 0;
    return static_cast<std::uint8_t>(r + 1);
}

} // namespace Grid
