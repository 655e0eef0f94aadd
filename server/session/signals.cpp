// signals.cpp - the session's signal and event handlers.
#include "server/session/signals.h"

#include "include/net/server.h"
#include "server/settings/hooks.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/settings/startupState.h"
#include "server/session/initialState.h"
#include "server/settings/settings.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Receiver {

namespace {

using Logging::Severity;
using RuntimeConfig::Phase;

/// The faction id of a signalling player to every peer of level 2 and above.
template <class Sender> void Announce(const Network::Client& client)
{
    // Dereferences the faction unchecked, so callers must have tested it, as both cases in
    // OnSignal do.
    Sender().Send(Network::sessionServer(), Package::Native<TUniqueID>(client.faction->GetID()),
                  Protocol::Level::player);
}

void NetworkError(TCP::Peer* peer, const StringTemplate<char>& what)
{
    Logging::Log({Severity::NonFatalError, 6},
                 StringTemplate<char>("Network error: ") + Network::PeerToString(peer, true) + ": " + what);
}

} // namespace

Channels& channels()
{
    // A function-local static, so every call returns the same tuple: the handlers set by
    // InstallReceivers are on the very objects that InstallChannels registers.
    static Channels objects;
    return objects;
}

void OnSignal(std::uint32_t signal, TCP::Peer* peer)
{
    // May be empty, since keepAlive is accepted from peers that have not greeted; each case that
    // uses the client tests it first.
    const std::shared_ptr<Network::Client> client = Network::ClientOf(*peer);
    const Phase phase = RuntimeConfig::phase.load();
    switch (signal) {
    case 0:
        Network::Client::Kick(*peer); // unreachable while no level is registered for 0
        break;
    case Protocol::Signal::keepAlive:
        peer->SendSignal(Protocol::Signal::keepAliveAnswer);
        break;
    case Protocol::Signal::requestEverything:
        if (client && client->spectator) {
            Receiver::SendWorld(*peer, false); // the spectator's mirror stays as it is
        } else {
            Network::LogPeer({Severity::NonFatalError, 0}, "Should not have received RequestEverything from non-spectator",
                             *peer);
        }
        break;
    case Protocol::Signal::requestNewRound:
        // The flag set here also makes Network::CanControl refuse the player's entity orders until
        // it is cleared. A request is accepted in two phases but withdrawn in only one, so one
        // made in KelmiteCommandPhase cannot be taken back during that phase.
        if (client && client->faction && !client->roundRequested &&
            (phase == Phase::CommandPhase || phase == Phase::KelmiteCommandPhase)) {
            client->roundRequested = true;
            Network::LogPeer({Severity::Common, 0}, "Requested new round", *peer);
            Announce<Protocol::Send::NewRoundRequested>(*client);
        }
        break;
    case Protocol::Signal::continueRound:
        if (client && client->faction && client->roundRequested && phase == Phase::CommandPhase) {
            client->roundRequested = false;
            Network::LogPeer({Severity::Common, 0}, "Continued round", *peer);
            Announce<Protocol::Send::NewRoundWithdrawn>(*client);
        }
        break;
    default:
        break;
    }
}

void OnEvent(std::uint32_t event, TCP::Peer* peer)
{
    if (event == TCP::ConnectionEstablished) {
        Network::LogPeer({Severity::Uncommon, 1}, "Client connected", *peer);
        return;
    }
    // Other event codes are ignored; a closed and a lost connection are handled alike.
    if (event != TCP::ConnectionClosed && event != TCP::ConnectionLost)
        return;
    bool activePlayerLeft = false;
    if (const std::shared_ptr<Network::Client> client = Network::ClientOf(*peer)) {
        // Despite its name, this holds whether any active player was present before the drop, so
        // it must be read before DropClient. With one player and one spectator, the player's
        // leaving turns true into false and pauses the timer; the spectator's leaving gives true
        // both times and changes nothing.
        activePlayerLeft = Network::HasActivePlayers();
        Logging::Log({Severity::Uncommon, 2}, StringTemplate<char>("Player disconnected: ") + client->ToString());
        Network::DropClient(client);
        peer->attachment.reset();
    }
    // Also reached for a peer that never had a client, which leaves the flag false and so skips
    // the pause below.
    Logging::Log({Severity::Uncommon, 6}, StringTemplate<char>("Client disconnected (") + peer->TakeError() + ")");
    // Invariant 2.
    if (activePlayerLeft && !Network::HasActivePlayers()) {
        Logging::Log({Severity::Uncommon, 0}, "Last active player has disconnected. Pausing round timer");
        // The timer is paused whatever the settings say; only the snapshot depends on
        // saveWhenAllQuit and on a hook being installed.
        Server::roundTimerPaused = true;
        if (Settings::GetValues().saveWhenAllQuit && Server::hooks().autoSave)
            Server::hooks().autoSave();
    }
}

void OnDeserializationFailed(std::uint32_t channel, TCP::Peer* peer)
{
    NetworkError(peer, StringTemplate<char>("Deserialization failed on channel ") + StringTemplate<char>(channel));
}

void OnUnhandledPackage(std::uint32_t channel, std::uint32_t size, TCP::Peer* peer)
{
    // Only the size and channel arrive here, not the payload, so this line is all that is kept of
    // the package.
    NetworkError(peer, StringTemplate<char>("Package of size ") + StringTemplate<char>(size) + " ignored on channel " +
                     StringTemplate<char>(channel));
}

} // namespace Receiver
