// sensory_sphere.cpp - the family-pruned, segment-pruned sensor pass over the fine grid.
#include "shared/sphereGrid/sensory_sphere.h"

#include "include/general/parallel_for.h"
#include "include/string/str_class.h"
#include "include/timer/timer.h"
#include "shared/grid/intersect.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Grid {

namespace {
constexpr float columnBottom = 28.8f; // bottom of layer -16
constexpr float columnTop = 51.2f;    // top of layer 15
} // namespace

bool SphereReachesFamily(const Math::TVec3<float>& centre, float radius, std::uint32_t family)
{
    const TFamilyBox& b = Setup<6>::shellBoxes[family];
    return centre.x + radius >= b.minX && centre.x - radius <= b.maxX && centre.y + radius >= b.minY &&
           centre.y - radius <= b.maxY && centre.z + radius >= b.minZ && centre.z - radius <= b.maxZ;
}

void ApplySensorySphereToCell(const TSensoryPass& pass, std::uint32_t cell)
{
    const Math::TVec3<float> d = high.cells[cell].direction.xyz();
    if (!Math::SegmentIntersectsSphere(pass.centre, pass.radius, d * columnBottom, d * columnTop))
        return;
    const float r2 = pass.radius * pass.radius;
    TVisibilityRecord* column = pass.records + static_cast<std::uint64_t>(cell) * layersPerColumn;
    bool wasInside = false;
    std::uint32_t sighted = 0;
    for (std::uint32_t l = 0; l < layersPerColumn; ++l) {
        const int h = static_cast<int>(l) - 16;
        const Math::TVec3<float> p = d * (static_cast<float>(h) * 0.7f + 40.0f);
        if (Math::LengthSquared(p - pass.centre) > r2) {
            if (wasInside)
                break; // the inside run is over
            continue;
        }
        TVisibilityRecord& r = column[l];
        r.count = static_cast<std::int16_t>(r.count + pass.delta);
        if (pass.delta >= 0) {
            r.sighted = 1;
            sighted |= 1u << l;
        }
        pass.changed->store(1, std::memory_order_relaxed);
        wasInside = true;
    }
    if (sighted && pass.sightedLayers)
        pass.sightedLayers[cell] |= sighted;
}

namespace {

/// The cells of the families a pass reaches, laid end to end so that one parallel run covers
/// them all: a pool run costs far more than the segment tests of a small sphere's cells.
class ReachedFamilies final : public System::RangeBody {
public:
    struct Span {
        std::uint32_t family;        ///< fine-grid family
        std::uint64_t offset;        ///< position of its first cell in the run
        std::uint32_t first;         ///< its first cell
        std::atomic<std::uint8_t> changed{0}; ///< a layer of this family was inside
        TSensoryPass pass;           ///< the pass's parameters with this family's changed byte
    };

    Span spans[BaseGrid::NumFamilies];
    std::uint32_t count = 0; ///< spans in use
    std::uint64_t total = 0; ///< cells in all spans

    void Add(std::uint32_t family, const TSensoryPass& common)
    {
        Span& s = spans[count++];
        s.family = family;
        s.offset = total;
        s.first = Setup<6>::FamilyFirstCell(family);
        s.pass = common;
        s.pass.changed = &s.changed;
        total += Setup<6>::FamilyCellCount(family);
    }

    void Run(std::uint64_t a, std::uint64_t b) override
    {
        std::uint32_t k = 0;
        while (k + 1 < count && spans[k + 1].offset <= a)
            ++k;
        for (std::uint64_t i = a; i < b; ++i) {
            if (k + 1 < count && spans[k + 1].offset == i)
                ++k;
            ApplySensorySphereToCell(spans[k].pass, static_cast<std::uint32_t>(spans[k].first + (i - spans[k].offset)));
        }
    }
};

} // namespace

void ApplySensorySphere(const Math::TVec3<float>& centre, float radius, std::int16_t delta,
                        TVisibilityRecord* records, std::uint8_t familyFlags[BaseGrid::NumFamilies],
                        std::uint32_t* sightedLayers)
{
    const std::uint64_t start = System::Timer::GetTicks();
    ReachedFamilies reached;
    const TSensoryPass common{centre, radius, delta, records, nullptr, sightedLayers};
    for (std::uint32_t f = 0; f < BaseGrid::NumFamilies; ++f)
        if (SphereReachesFamily(centre, radius, f))
            reached.Add(f, common);
    System::ParallelForRange(0, reached.total, reached);
    for (std::uint32_t k = 0; k < reached.count; ++k)
        if (reached.spans[k].changed.load(std::memory_order_relaxed))
            familyFlags[reached.spans[k].family] = 1;
    Logging::Log(Logging::MessageType{Logging::Severity::PerformanceMeasurement, 0},
                 "Sensory change processed in " + StringTemplate<char>::FromFloat(System::Timer::SecondsSince(start)));
}

} // namespace Grid
