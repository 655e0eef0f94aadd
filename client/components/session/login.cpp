// login.cpp - the faction request, the hello's answer and the faction response.
#include <cstring>

#include "client/components/session/sessionHandlers.h"
#include "client/components/session/worldAccessMap.h"
#include "client/mirror/factions.h"
#include "client/net.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/world_data.h"

namespace Network {

namespace {

using Logging::Severity;
using RuntimeConfig::Phase;
using Text = StringTemplate<char>;

// Requests a faction with an access token and applies the server's answer to the session. LogIn
// takes the AI's token, the one stored for this world or the zero token, so the link's world id
// must be known by then. ClientFactionResponse sets the role, phase and core terrain, stores a
// player's new token and starts or stops the logic link. The own faction stays null after it until
// the server sends the faction's id.
constexpr std::uint32_t requestChannel = 8;
constexpr std::uint32_t nameChangeChannel = 46;
constexpr std::uint32_t terrainTypeCount = 13; ///< terrain codes 0 to 12
constexpr std::uint32_t phaseCount = 9;

void Send(std::uint32_t channel, const SerializableObject& object)
{
    // With no networking installed the message is dropped silently; the result of the sending is
    // not looked at either.
    if (Client::Net* net = Client::InstalledNet())
        net->SendToServer(channel, object);
}

} // namespace

void SessionHandlers::LogIn()
{
    // 1.
    Protocol::ClientFactionRequest request;
    request.request = Protocol::ClientFactionRequest::continueToken;
    const Text world = link.worldID.ToString();
    // An AI goes past the access map here and when the answer arrives, so the tokens stored for a
    // player stay untouched.
    if (link.ai) {
        // 2.
        request.token = aiToken;
        Logging::Log({Severity::Common, 0}, "Attempting to log in to " + world + " with the AI's access token");
    } else if (const CryptographicID* stored = accessMap.Find(link.worldID)) {
        // 3.
        request.token = *stored;
        Logging::Log({Severity::Common, 0}, "Attempting to use existing access token of world " + world);
    } else {
        // 4.: the zero token asks for a new faction.
        Logging::Log({Severity::Common, 0}, "No access token found for world " + world);
    }
    // 5.
    Send(requestChannel, request);
}

void SessionHandlers::OnHelloResponse(Protocol::Result& result)
{
    // Success changes no state here: the login is run by the link through its logIn hook.
    if (result.success.value) {
        Logging::Log({Severity::Common, 0}, "Status confirmed");
        return;
    }
    // The server refuses a name it cannot take; nothing on this connection can follow. An AI
    // client then quits by the close rule.
    Logging::Log({Severity::NonFatalError, 0}, "The server refused the hello: " + static_cast<const Text&>(result.text));
    link.Disconnect();
}

void SessionHandlers::ClientFactionResponse(Protocol::ClientFactionResponse& response)
{
    SessionFlags& session = link.session;
    // 2. Read as unsigned, a negative value is out of range too.
    const std::uint32_t core = static_cast<std::uint32_t>(response.planet.value.innerCoreType);
    // Code 12 is kept, 13 becomes 0, and so does -1, which reads as 4294967295.
    const std::uint8_t coreType = static_cast<std::uint8_t>(core < terrainTypeCount ? core : 0);
    Grid::voxelBelow.content = coreType;
    // 3. Every response, so that a logic program that greeted after an earlier login learns it too.
    if (link.hooks.setLogicCoreTerrain)
        link.hooks.setLogicCoreTerrain(coreType);
    // 4.
    session.faction = TUniqueID{};
    Client::SetOwnFaction(nullptr);
    // 5.
    const std::uint32_t phase = response.game.phase.value;
    // An unknown phase becomes CommandPhase here, whereas a later phase change with an unknown
    // value keeps the stored phase.
    RuntimeConfig::phase.store(phase < phaseCount ? static_cast<Phase>(phase) : Phase::CommandPhase);
    link.gameBegun = false;
    // 6.
    const std::uint32_t word = response.result.value;
    // Tested as a bit of the word, while the spectator test below compares the whole word.
    session.amKelmiteFaction = (word & Protocol::ClientFactionResponse::kelmite) != 0;
    if (word != Protocol::ClientFactionResponse::none) {
        // 7.
        session.amSpectator = word == Protocol::ClientFactionResponse::spectator;
        session.token = response.factionToken.value;
        // A spectator's token is not stored, so it cannot replace the one that leads back to a
        // player's faction in this world.
        if (!link.ai && !session.amSpectator) {
            Logging::Log({Severity::Common, 0}, "Updating access token of world " + link.worldID.ToString());
            accessMap.Store(link.worldID, session.token);
            accessMap.Save(accessPath);
        }
        Send(nameChangeChannel, Package::NetString<32>(Package::sanitise, link.playerName));
        // A logic link may remain from an earlier login, so a faction of the other kind shuts it
        // down.
        if (session.amKelmiteFaction) {
            if (link.hooks.createLogicLink)
                link.hooks.createLogicLink();
        } else if (link.hooks.shutdownLogicLink) {
            link.hooks.shutdownLogicLink();
        }
    } else {
        // 8.
        session.amSpectator = false;
        Logging::Log({Severity::Uncommon, 0}, "Server response: Faction void.");
        link.ResetSession();
    }
    // Runs for a refusal too, after the flags are settled. The phase is read back from the store,
    // so the link gets the corrected value.
    link.OnFactionResponse(word, RuntimeConfig::phase.load());
    // 9.
    if (session.amSpectator && link.hooks.setVisibilityCounts)
        link.hooks.setVisibilityCounts(1);
}

} // namespace Network
