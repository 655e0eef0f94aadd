// baseValue.cpp - the value of a new faction's starting equipment.
#include "server/rules/baseValue.h"

#include <cstdint>

#include "server/settings/settings.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structure.h"

namespace Game {

float baseValue = 1.0f;

namespace {

std::int32_t StructureCost(const char* typeName)
{
    // The lookup goes by type name; a name without a prototype yields an empty result, which
    // lowers the sum instead of failing.
    const auto& prototype = Objects::FindStructurePrototypeByName(typeName);
    return prototype ? prototype->GetCost() : 0;
}

} // namespace

void ComputeBaseValue()
{
    const auto& c = Objects::Component::GetCatalogue();
    std::int32_t sum = 0;
    if (Settings::GetValues().startBases)
        sum = StructureCost("Mine") + StructureCost("Generator") + StructureCost("Mineral Container") +
            2 * c.hoverbase.cost + c.terraformer.cost + c.surveyor.cost;
    else
        sum = 6 * c.hoverbase.cost + 3 * c.terraformer.cost + c.artillery.cost + c.radar.cost + c.surveyor.cost;
    // Summed in integers and converted once, so the float is exact up to 16,777,216.
    // ProcessAICoverage reads it afresh in each pass, so a recomputed value takes effect at its
    // next run.
    baseValue = static_cast<float>(sum);
}

} // namespace Game
