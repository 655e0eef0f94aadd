// messages.cpp - the rule tables of the grid configuration, the faction text, and the one
// compilation of the records' serial members.
#include "shared/kelmiteProtocol/messages.h"

#include "shared/kelmite/kelmiteRules.h"

namespace KelmiteProtocol {

// Builds the payload data that needs more than field copying: the constant tables come from one
// call of the Kelmites rule functions per terrain type or layer, and an id becomes hex text byte
// by byte. Neither function keeps state, so calls may come in any order. The instantiations at the
// end pair with the header's extern template lines.
GridConfig GridConfig::Standard()
{
    GridConfig config;
    config.matterYield.SetSize(terrainTypes);
    config.degradedType.SetSize(terrainTypes);
    for (std::uint8_t type = 0; type < terrainTypes; ++type) {
        config.matterYield[type] = Kelmites::ConsumeYield(type);
        config.degradedType[type] = Kelmites::DegradedContent(type);
    }
    // Qualified because the member GridConfig::layerCount hides the constant here, and a static
    // function has no object to read it from.
    config.spawnLife.SetSize(KelmiteProtocol::layerCount);
    config.exposureGain.SetSize(KelmiteProtocol::layerCount);
    for (std::uint32_t layer = 0; layer < KelmiteProtocol::layerCount; ++layer) {
        config.spawnLife[layer] = Kelmites::ReplicatedLife(layer);
        config.exposureGain[layer] = Kelmites::ExposureGain(layer);
    }
    return config;
}

StringTemplate<char> BeginSession::FactionText(const TUniqueID& id)
{
    static constexpr char digits[] = "0123456789abcdef";
    char text[sizeof id.bytes * 2];
    for (std::size_t i = 0; i < sizeof id.bytes; ++i) {
        // High nibble first: byte 0x3a gives '3', then 'a'.
        text[2 * i] = digits[id.bytes[i] >> 4];
        text[2 * i + 1] = digits[id.bytes[i] & 15];
    }
    // text has no terminating zero, so its length must be passed.
    return StringTemplate<char>(text, sizeof text);
}

} // namespace KelmiteProtocol

// A record declared extern template in the header needs its line here, or its serial members may
// fail to link.
template class Serial::Record<KelmiteProtocol::GridNode>;
template class Serial::Record<KelmiteProtocol::NodeChunk>;
template class Serial::Record<KelmiteProtocol::GridConfig>;
template class Serial::Record<KelmiteProtocol::GridDelta>;
template class Serial::Record<KelmiteProtocol::BeginSession>;
template class Serial::Record<KelmiteProtocol::ControlMarker>;
template class Serial::Record<KelmiteProtocol::GameObjectID>;
template class Serial::Record<KelmiteProtocol::GameObject>;
template class Serial::Record<KelmiteProtocol::InstructKelmites>;
template class Serial::Record<KelmiteProtocol::KelmiteColorChunk>;
template class Serial::Record<KelmiteProtocol::KelmiteDebugMessage>;
