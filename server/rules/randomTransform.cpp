// randomTransform.cpp - the noise offsets of a planet layer (see randomTransform.h).
#include "server/rules/randomTransform.h"

#include "server/rules/random.h"

namespace {

float OffsetDraw(std::uint32_t& seed)
{
    return static_cast<float>(Test::Draw(seed)) * 32.0f / 32767.0f - 16.0f;
}

} // namespace

void FillRandomTransform(Grid::TPlanetConfig& layer, std::uint32_t& seed)
{
    for (int i = 0; i < 15; ++i)
        layer.offsets[i] = OffsetDraw(seed);
    for (int i = 18; i < 30; ++i)
        layer.offsets[i] = OffsetDraw(seed);
    for (int i = 15; i < 18; ++i)
        layer.offsets[i] = OffsetDraw(seed);
}
