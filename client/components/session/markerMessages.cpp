// markerMessages.cpp - the markers the server sends, refuses and deletes, and the two clean-ups
// of a command phase.
#include <algorithm>
#include <cstring>
#include <vector>

#include "client/components/session/sessionHandlers.h"
#include "client/mirror/markers.h"
#include "client/net.h"
#include "client/wireCheck.h"
#include "include/package/native.h"
#include "shared/objects/worldEntity.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/logging.h"

namespace Network {

namespace {

using Logging::Severity;
using Text = StringTemplate<char>;

// Keeps the client's markers in step with the server. Creations and deletions from the server
// change the marker store and reach the logic link through hooks; the clean-ups of a command phase
// go the other way, reporting a deletion to the server and then dropping the marker here. A
// refused creation gives up the oldest markers and asks again, with a count that bounds the
// repeats within a round.
constexpr std::uint32_t markerChannel = Protocol::Receive::CreateMarker::id;
constexpr std::uint32_t deleteMarkerChannel = Protocol::Receive::DestroyMarker::id;

// The sub-round only decides within the same round: round 4, sub-round 9 is earlier than round 5,
// sub-round 0.
bool Earlier(const RoundNumber& a, const RoundNumber& b)
{
    return a.round != b.round ? a.round < b.round : a.subRound < b.subRound;
}

void SendBlock(std::uint32_t channel, const SerializableObject& object)
{
    if (Client::Net* net = Client::InstalledNet())
        net->SendToServer(channel, object);
}

} // namespace

// Only checks and changes no marker, so that a caller can age all of them or none. An age equal to
// maxAge already fails.
bool SessionHandlers::MarkerAgesInBounds() const
{
    const RoundNumber current = Client::CurrentRound();
    for (const Client::MirrorMarker& m : Client::Markers().markers) {
        const std::int64_t age = Client::KeptAge(m.record.round, current);
        if (age >= Client::maxAge) {
            Logging::Log({Severity::NonFatalError, 0}, "Marker " + m.Name() + " of round " + m.record.round.ToString() +
                                                           " cannot be aged in round " + current.ToString());
            return false;
        }
    }
    return true;
}

// Shared by the clean-ups and the refusal answer. The id must not be a reference into the store's
// marker list, because Destroy changes that list while the id is still in use.
void SessionHandlers::DeleteReported(const TUniqueID& marker)
{
    SendBlock(deleteMarkerChannel, Package::Native<TUniqueID>(marker));
    Client::Markers().Destroy(marker);
}

void SessionHandlers::CreateMarker(Protocol::Marker& marker)
{
    // 1. The server keeps the logic program's control markers to itself.
    if (!Client::WireCheck(marker.reference.state != Protocol::Marker::controlMarker,
                           "[marker.data.Get2()] evaluates to NULL"))
        return;
    // 2.
    const RoundNumber current = Client::CurrentRound();
    // A copy, so the received message keeps its own round.
    Protocol::Marker taken = marker;
    // A marker of round 3 that arrives in round 5 counts its age from round 5. One of a later
    // round is left as it is.
    if (Earlier(taken.round.value, current))
        taken.round = current;
    // 3.
    Client::MarkerStore& store = Client::Markers();
    // The logic link hears only of markers the store took. The hook below finds the new one with
    // back(), which relies on Create appending it to the list.
    if (!store.Create(taken, current))
        return; // refused by the mirror
    // 4.
    if (link.hooks.addLogicMarker)
        link.hooks.addLogicMarker(store.markers.back().record.id);
}

// Answers a refusal by deleting up to markersGivenUp other markers and sending the same marker
// again. That may be refused in turn and lead back here, so the number of answers is limited.
void SessionHandlers::MarkerCreationFailedLimitReached(Protocol::Marker& marker)
{
    const RoundNumber current = Client::CurrentRound();
    // The count belongs to one round and sub-round; the first refusal in another starts it again
    // from zero.
    if (refusalRound.round != current.round || refusalRound.subRound != current.subRound) {
        refusalRound = current;
        refusalCount = 0;
    }
    Client::MarkerStore& store = Client::Markers();
    const TUniqueID refused = marker.id.value;
    // With a limit of 2, two refusals are answered and the third drops the marker, hence the limit
    // plus one in the log line.
    if (refusalCount >= refusalAnswers) {
        // A server that refuses every time would be answered for ever.
        Logging::Log({Severity::NonFatalError, 0}, "Marker " + refused.ToString() + " refused " +
                                                       Text(refusalAnswers + 1) + " times this round: dropped");
        if (store.Find(refused))
            store.Destroy(refused);
        return;
    }
    // 1.
    if (MarkerAgesInBounds())
        for (Client::MirrorMarker& m : store.markers)
            store.UpdateAge(m, current);
    struct Candidate {
        TUniqueID id;
        std::int32_t age;
    };
    // Holds copies of id and age, because each deletion below changes the list they come from. If
    // the ages could not be updated, the last known ones decide.
    std::vector<Candidate> candidates;
    for (const Client::MirrorMarker& m : store.markers)
        if (!(m.record.id == refused)) // giving it up would delete what is asked for again
            candidates.push_back({m.record.id, m.age});
    // Oldest first, and equal ages by the bytes of the id, so the choice does not depend on the
    // order of the list.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.age != b.age ? a.age > b.age : std::memcmp(a.id.bytes, b.id.bytes, sizeof a.id.bytes) < 0;
    });
    if (candidates.size() > markersGivenUp)
        candidates.resize(markersGivenUp);
    // 2.
    if (candidates.empty()) {
        Logging::Log({Severity::NonFatalError, 0},
                     "Marker " + refused.ToString() + " refused, and no marker is left to give up for it");
        return;
    }
    // Counted only when the marker is really asked for again; a refusal with nothing to give up
    // returns before this.
    ++refusalCount;
    // 3.
    for (const Candidate& c : candidates)
        DeleteReported(c.id);
    // 4.
    SendBlock(markerChannel, marker);
}

void SessionHandlers::DestroyMarker(const TUniqueID& marker)
{
    // An unknown id goes no further, so the logic link is not told of it.
    if (!Client::Markers().Find(marker)) {
        Client::WireCheck(false, "Marker " + marker.ToString() + " is unknown");
        return;
    }
    if (link.hooks.removeLogicMarker)
        link.hooks.removeLogicMarker(marker);
    Client::Markers().Destroy(marker);
}

void SessionHandlers::ClearMarkerAtVehicle(const Objects::WorldEntity& vehicle)
{
    if (!vehicle.isOwnedByMe || vehicle.health <= 0)
        return;
    for (const Client::MirrorMarker& m : Client::Markers().markers) {
        // Markers without a ghost are passed over. The first match ends the search, so one call
        // deletes at most one marker, and the loop does not go on over a changed list.
        if (m.ghost && m.ghost->location == vehicle.location) {
            const TUniqueID id = m.record.id; // the deletion moves the list under m
            DeleteReported(id);
            return;
        }
    }
}

void SessionHandlers::DeleteOutdatedMarkers()
{
    // A single marker that cannot be aged holds back the whole clean-up, and none expires in this
    // call.
    if (!MarkerAgesInBounds())
        return;
    Client::MarkerStore& store = Client::Markers();
    // 1.
    store.ExpireOutdated(link.ai ? aiMarkerAge : playerMarkerAge, Client::CurrentRound());
    // A copy of the list, since the deletions below work on the store that owns it.
    const std::vector<Client::MirrorMarker> outdated = store.outdated;
    // 2.
    for (const Client::MirrorMarker& m : outdated) {
        Logging::Log({Severity::Debug, 0}, Text("Deleting marker ") + Objects::MarkerKindName(m.record.kind) + " " +
                                               m.record.id.ToString() + " since it's outdated (at age " +
                                               Text(static_cast<std::int64_t>(m.age)) + ")");
        DeleteReported(m.record.id);
    }
}

} // namespace Network
