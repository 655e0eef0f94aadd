// resource.cpp - the map resources, their registry and deposits; see resource.h.
#include "shared/sphereGrid/resource.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "include/except/assert.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/noise.h"
#include "shared/sphereGrid/planet.h"

namespace Grid {

// Each lookup scans this list from index 0, so when two records share a name or code the one
// registered first wins. A later registration can move the records, so a pointer or reference into
// the list holds only until then.
ResourceList resources;

// The second value caps the coverage CoverageAt can return: 12 for Fuel and Minerals, 6 for
// Uranium. The Energy zeros make Distribute write an all-zero coverage and stop before equalizing.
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
    // Equal lengths also keep b[i] in range below, since the loop is bounded by a alone.
    if (a.Length() != b.Length())
        return false;
    for (std::uint64_t i = 0; i < a.Length(); ++i) {
        // The cast matters where char is signed: std::tolower is undefined for negative values
        // other than EOF.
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
    // Cast to int so that the code appears as a number, 59 for ';'.
    return StringTemplate<char>("Unable to locate resource #") + StringTemplate<char>(static_cast<int>(code));
}

float Noise(const Math::TVec3<float>& p)
{
    return ImprovedNoise(p.x, p.y, p.z);
}

/// A noise offset from three draws of the terrain random state, each mapped to [-10, 10]; the
/// third draw is x.
Math::TVec3<float> DrawOffset()
{
    // The draws happen in loop order, so reordering them would change the deposits a seed
    // produces. A draw of 0 maps to -10 and 32767 to 10.
    float v[3];
    for (float& x : v)
        x = static_cast<float>(TerrainRandom()) * 20.0f / 32767.0f - 10.0f;
    return Math::TVec3<float>{v[2], v[1], v[0]};
}

Math::TVec3<float> CoarseDirection(std::uint64_t cell)
{
    return low.cells[cell].direction.xyz();
}

/// Recomputes the coverage of cells first .. first + n - 1 and returns their sum.
std::uint64_t Cover(Resource& resource, const Math::TVec3<float>& offset, std::uint64_t first, std::uint64_t n,
                    float p, std::uint8_t levels)
{
    std::uint64_t sum = 0;
    for (std::uint64_t i = first; i < first + n; ++i) {
        resource.coverage[i] = Resource::CoverageAt(offset, CoarseDirection(i), p, levels);
        sum += resource.coverage[i];
    }
    return sum;
}

void LogLine(Logging::Severity severity, const StringTemplate<char>& text)
{
    Logging::Log(Logging::MessageType{severity, 0}, text);
}

} // namespace

// Only the name changes hands. The arrays lie inside the record, so every move copies all the
// coverage bytes.
Resource::Resource(Resource&& other) noexcept
    : code(other.code), coverage{}, resourceType(other.resourceType)
{
    name.Adopt(other.name);
    std::memcpy(colour, other.colour, sizeof colour);
    std::memcpy(coverage, other.coverage, sizeof coverage);
}

Resource& Resource::operator=(Resource&& other) noexcept
{
    // Without this test a self-move would adopt its own name and call memcpy on overlapping
    // memory, which is undefined.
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
    // A reference cannot be null, so this path yields the first record whatever name was asked
    // for.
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

void Resource::Distribute(Resource& resource, float p, std::uint8_t levels, float density)
{
    using Text = StringTemplate<char>;
    // One offset for the whole grid gives a continuous noise field. This runs before the early
    // return, so old deposits are overwritten and three random draws are used even when p or
    // levels is 0.
    Cover(resource, DrawOffset(), 0, cellCount, p, levels);
    if (p <= 0.0f || levels == 0)
        return;
    LogLine(Logging::Severity::Uncommon, "Equalizing resource distribution of " + resource.name);

    std::uint64_t sums[BaseGrid::NumFamilies] = {};
    for (std::uint64_t i = 0; i < cellCount; ++i)
        sums[Setup<5>::grid.cells[i].family] += resource.coverage[i];

    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        LogLine(Logging::Severity::Debug, "Processing family " + Text(f));
        // Families are contiguous cell ranges: family 0 holds 0..971, family 1 holds 972..1219,
        // and so on. Forty families of 248 after the first end at 972 + 40 * 248 = 10892, which is
        // cellCount.
        const std::uint64_t n = f == 0 ? 972 : 248;
        const std::uint64_t first = f == 0 ? 0 : 972 + (f - 1) * 248;
        // At density 0.04 a family of 248 cells has target 9.92, so whole sums from 8 to 14 are
        // accepted.
        const float target = static_cast<float>(n) * density;
        float pf = p;
        int u = 1;
        while (true) {
            const float sum = static_cast<float>(sums[f]);
            if (sum <= 1.5f * target && sum >= 0.75f * target)
                break;
            // An empty family counts as 1 here, which avoids a division by zero.
            const float s = sums[f] > 1 ? sum : 1.0f;
            const float g = target / s - 1.0f;
            // Only the direction of the miss counts, not its size. A sum of 5 against 9.92 gives g
            // = 0.98 and sign 1, so pf is multiplied by 4 on the first try and by 4^(1/3), about
            // 1.59, on the second. The shrinking steps let pf settle.
            const int sign = g < -1.1920929e-8f ? -1 : (g > 1.1920929e-8f ? 1 : 0);
            // In floating point: an integer sign / u would be 0 for every u above 1.
            const float factor = std::pow(4.0f, static_cast<float>(sign) / static_cast<float>(u));
            pf = std::clamp(pf * factor, 0.0001f, 0.999f);
            LogLine(Logging::Severity::Debug, " Family found out of range (" + Text(target) + "<-" + Text(s) +
                                                  "), p adjusted by " + Text(factor) + " to " + Text(pf) +
                                                  ". Randomizing...");
            // Only this family's cells are rewritten, so the other sums stay valid. Each retry
            // uses three more draws and so shifts the offsets of all later families.
            sums[f] = Cover(resource, DrawOffset(), first, n, pf, levels);
            u += 2;
            // u runs 1, 3, ..., 21, which allows eleven redraws. The last one is kept without
            // another look at the band.
            if (u > 21) {
                LogLine(Logging::Severity::Debug, " Max retries reached for this family. Giving up");
                break;
            }
        }
    }
}

std::uint8_t Resource::CoverageAt(const Math::TVec3<float>& offset, const Math::TVec3<float>& direction, float p,
                                  std::uint8_t levels)
{
    const Math::TVec3<float> P = direction + offset;
    const float a = std::fabs(Noise(P * 8.0f));
    const float b = std::fabs(Noise(P * 15.707964f));
    // q reaches 1 at p = 0.06; a rarer resource gets a weaker t and a slightly stronger u.
    const float q = std::min(p / 0.06f, 1.0f);
    const float t = std::min(1.9f * (a * a) * q, 1.0f);
    const float u = std::min((1.1f - 0.2f * q) * 1.9f * (b * b), 1.0f);
    const float m = std::max(u, t);
    // Maps noise magnitudes 0.2..0.3 onto 0..1. The shift by 3 takes this sample from another part
    // of the field than a and b.
    float v = (std::fabs(Noise((P + Math::TVec3<float>{3.0f, 3.0f, 3.0f}) * 9.0f)) - 0.2f) / (0.3f - 0.2f);
    v = std::clamp(v, 0.0f, 1.0f);
    const float w = (v * v) * (3.0f - 2.0f * v) * m;
    // The threshold on w falls as p grows: about 0.476 at p = 0.08, 0.05 at 0.32 and 0 at 0.36,
    // beyond which even w = 0 gives a positive A. The last factor weakens the result from 1 at t =
    // 0 to 0.15 at t = 1.
    float A = (w - (0.9f - 1.5f * std::sqrt(p))) / 0.3f * ((1.0f - t) * 0.85f + 0.15f);
    A = std::clamp(A, 0.0f, 1.0f);
    // A negative level (only with levels 0) would wrap to 255 as a byte and then to 0 with the +1.
    const int r = static_cast<int>(std::round(static_cast<float>(levels - 1) * A));
    // Skips the value 1: with 12 levels, A = 0.04 rounds 0.44 to 0 and gives no deposit, A = 0.05
    // rounds 0.55 to 1 and gives 2, and A = 1 gives 12.
    if (r <= 0)
        return 0;
    return static_cast<std::uint8_t>(r + 1);
}

} // namespace Grid
