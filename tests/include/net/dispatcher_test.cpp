// Tests of the dispatcher: modes, blocking, Resolve's delivery and its ways out, disposal of
// dropped peers, and the channel templates.
#include "include/net/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "include/interface/mem_stream.h"
#include "include/net/channel.h"
#include "tests/include/net/net_test_support.h"

using NetTest::HookRecorder;
using NetTest::PeerPair;
using NetTest::RecordingConnection;

namespace {

// Drives a dispatcher through RecordingConnection, whose handlers append to a list that the tests
// count afterwards. In immediate mode a Handle call runs its handler before it returns; with
// immediate set to false it queues a record, and Resolve runs the handlers later on the thread
// that calls it. Many cases use peers without a socket, so nothing happens behind the test's back;
// the two PeerPair cases have real reader threads. Declaration order matters: a channel or hook
// recorder declared before the connection or pair that uses it outlives it, and PeerPair joins its
// readers on destruction.
TCodeSite Here()
{
    return TCodeSite{"net/test.cpp", "Test::Block", 1};
}

/// A peer that is never connected, owned by a shared pointer.
std::shared_ptr<TCP::Peer> LonePeer(TCP::Connection& end)
{
    auto p = std::make_shared<TCP::Peer>(&end);
    // Tells the peer who owns it, so references taken from it are weak and can expire. Without
    // this call a reference is a raw pointer, and the tests could not let a peer vanish while
    // records still name it.
    p->SetSelf(p);
    return p;
}

} // namespace

TEST(EventName, NamesEveryCode)
{
    // Indexed by code: the named events take 0 to 4, and 5 and 6 probe just past them.
    const char* names[] = {"Event::None", "Event::ConnectionFailed", "Event::ConnectionEstablished",
                           "Event::ConnectionClosed", "Event::ConnectionLost", "Unknown event", "Unknown event"};
    for (std::uint32_t code = 0; code < 7; ++code)
        EXPECT_STREQ(TCP::EventName(code), names[code]);
    EXPECT_STREQ(TCP::EventName(0xFFFFFFFFu), "Unknown event");
}

// Checks both modes because they take different paths: the event count shows that no handler ran,
// and the queue count shows that the code was not even stored.
TEST(Dispatcher, EventZeroIsNeverDelivered)
{
    for (const bool queued : {false, true}) {
        RecordingConnection end;
        end.immediate = !queued;
        // Declared after end, so the peer is destroyed while the connection it points to still
        // exists.
        TCP::Peer peer(&end);
        end.HandleEvent(TCP::None, &peer);
        end.Resolve();
        EXPECT_EQ(end.Count("event"), 0u);
        EXPECT_EQ(end.QueuedCount(), 0u);
    }
}

TEST(Dispatcher, BlockedEventsAreLostSignalsPassInImmediateMode)
{
    // immediate: the event is muted, the signal runs
    {
        RecordingConnection end;
        TCP::Peer peer(&end);
        end.eventLock.Block(Here());
        end.HandleEvent(TCP::ConnectionClosed, &peer);
        end.HandleSignal(3, &peer);
        end.eventLock.Unblock(Here());
        EXPECT_EQ(end.Count("event"), 0u);
        EXPECT_EQ(end.Count("signal", 3), 1u);
    }
    // queued: everything raised while blocked is dropped, and not delivered after the unblock
    {
        RecordingConnection end;
        end.immediate = false;
        TCP::Peer peer(&end);
        end.eventLock.Block(Here());
        end.HandleEvent(TCP::ConnectionClosed, &peer);
        end.HandleSignal(3, &peer);
        end.Resolve(); // nothing happens while blocked
        end.eventLock.Unblock(Here());
        end.Resolve();
        EXPECT_EQ(end.Snapshot().size(), 0u);
        // The same event raised after the unblock does arrive. The final count of 1 therefore
        // shows that the earlier one was lost and not merely late.
        end.HandleEvent(TCP::ConnectionClosed, &peer);
        end.Resolve();
        EXPECT_EQ(end.Count("event", TCP::ConnectionClosed), 1u);
    }
}

TEST(Dispatcher, ResolveWithNothingPendingLeavesTheWasteAlone)
{
    RecordingConnection end;
    end.immediate = false;
    auto peer = LonePeer(end);
    // This peer was never connected, so discarding it queues no closing event that would give
    // Resolve something to do.
    end.DiscardPeer(peer);
    EXPECT_TRUE(peer->dropped);
    std::weak_ptr<TCP::Peer> watch = peer;
    // From here the waste holds the last strong reference, so the weak pointer tells exactly when
    // the peer is disposed of.
    peer.reset();
    end.Resolve();
    EXPECT_FALSE(watch.expired()); // still in the waste: Resolve returned at once
    end.FlushWaste();
    EXPECT_TRUE(watch.expired());
}

TEST(Dispatcher, AVanishedPeerOrAFailingHandlerCostsOnlyItsOwnRecord)
{
    HookRecorder hooks;
    RecordingConnection end;
    end.immediate = false;
    TCP::Peer stays(&end);
    auto vanishes = LonePeer(end);
    int calls = 0;
    // Replaces the recording handler. It counts before it throws and records after, so calls
    // includes the failing event while the record list does not.
    end.eventHandler = [&](std::uint32_t e, TCP::Peer* p) {
        ++calls;
        if (e == TCP::ConnectionLost)
            throw std::runtime_error("handler failed");
        end.Add({"event", e, 0, p, {}});
    };
    end.HandleEvent(TCP::ConnectionEstablished, vanishes.get()); // its peer goes before Resolve
    end.HandleSignal(4, vanishes.get());                      // so does this one's
    end.HandleEvent(TCP::ConnectionLost, &stays);             // the handler throws
    end.HandleEvent(TCP::ConnectionEstablished, &stays);      // still delivered
    end.HandleSignal(5, &stays);                              // still delivered
    // Must come after the records are queued and before Resolve: the records then hold references
    // that no longer lead to a peer.
    vanishes.reset();
    end.Resolve();

    // Of the three queued events, the first is dropped with its peer, ConnectionLost reaches the
    // handler and throws, and the second ConnectionEstablished is handled: two calls, one recorded
    // event.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(end.Count("event", TCP::ConnectionEstablished), 1u);
    EXPECT_EQ(end.Count("signal", 5), 1u);
    // The exception must not leave the resolving state set.
    EXPECT_FALSE(end.IsResolving());
    const std::vector<std::string> texts = hooks.Texts();
    // One report for each failed record, in queue order: two lost peers, then the exception. The
    // size is asserted because the lines below index the vector.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("TCP::Dispatcher::Resolve() | line"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(": peer reference lost in transit for event Event::ConnectionEstablished"),
              std::string::npos)
        << texts[0];
    EXPECT_NE(texts[1].find(": peer reference lost in transit for signal on channel 4"), std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find("handler failed"), std::string::npos) << texts[2];
}

TEST(Dispatcher, TheEndOfAConnectionIsDeliveredEvenWhenItsPeerWasLetGoBeforeResolve)
{
    HookRecorder hooks;
    RecordingConnection end;
    end.immediate = false;
    end.eventHandler = [&](std::uint32_t e, TCP::Peer* p) { end.Add({"event", e, 0, p, {}}); };
    auto closed = LonePeer(end);
    auto lost = LonePeer(end);
    const std::weak_ptr<TCP::Peer> watch = closed;
    // The two closing events are queued with a strong reference, unlike the ConnectionEstablished
    // record above, which expires with its peer. An owner would otherwise never hear of the end.
    end.HandleEvent(TCP::ConnectionClosed, closed.get());
    end.HandleEvent(TCP::ConnectionLost, lost.get());
    closed.reset(); // the owner dropped both before its handlers ran
    lost.reset();
    EXPECT_FALSE(watch.expired()) << "the queued end keeps its peer";
    end.Resolve();
    EXPECT_EQ(end.Count("event", TCP::ConnectionClosed), 1u);
    EXPECT_EQ(end.Count("event", TCP::ConnectionLost), 1u);
    EXPECT_TRUE(hooks.Texts().empty());
    EXPECT_TRUE(watch.expired()) << "and lets it go once handled";
}

TEST(Dispatcher, AHandlerThatEndsTheServiceStopsTheLoopAndTerminateRunsOnceAfterIt)
{
    RecordingConnection end;
    end.immediate = false;
    TCP::Peer peer(&end);
    end.eventHandler = [&](std::uint32_t e, TCP::Peer* p) {
        end.Add({"event", e, 0, p, {}});
        EXPECT_TRUE(end.IsResolving());
        // Only notes the request, which Resolve carries out once its loop has ended. Outside a
        // Resolve the call is fatal, as MisuseIsFatal checks.
        end.SignalPostResolutionTermination();
        EXPECT_EQ(end.terminations.load(), 0); // not yet: after the loop
    };
    end.HandleEvent(TCP::ConnectionEstablished, &peer);
    end.HandleEvent(TCP::ConnectionClosed, &peer); // taken by the same Resolve and dropped
    end.Resolve();
    EXPECT_EQ(end.terminations.load(), 1);
    EXPECT_EQ(end.Count("event"), 1u);
    EXPECT_FALSE(end.IsResolving());
    // A second pass shows that nothing was left over: the dropped event is not kept in the queue,
    // and the termination request does not fire again.
    end.Resolve();
    EXPECT_EQ(end.Count("event"), 1u);
    EXPECT_EQ(end.terminations.load(), 1);
}

TEST(Dispatcher, FlushPendingEventsDropsTheQueue)
{
    RecordingConnection end;
    end.immediate = false;
    TCP::Peer peer(&end);
    end.HandleEvent(TCP::ConnectionEstablished, &peer);
    EXPECT_EQ(end.QueuedCount(), 1u);
    end.FlushPendingEvents();
    EXPECT_EQ(end.QueuedCount(), 0u);
    end.Resolve();
    EXPECT_EQ(end.Count("event"), 0u);
}

TEST(Dispatcher, ObjectsOfAVanishedPeerAreDroppedByTheirChannel)
{
    RecordingConnection end;
    end.immediate = false;
    int handled = 0;
    // The template arguments are the payload type, the lowest user level accepted and the channel
    // id.
    TCP::Channel<StringA, 0, 5> texts{[&](StringA*, TCP::Peer*) { ++handled; }};
    auto peer = LonePeer(end);
    // The record is given the channel by address, so the channel has to live until Resolve has
    // run.
    end.HandleObject(&texts, peer.get(), std::make_shared<StringA>("x"));
    end.HandleObject(&texts, peer.get(), nullptr); // a null object is nothing
    EXPECT_EQ(end.QueuedCount(), 1u);
    peer.reset();
    // The peer is gone, so the object is discarded and the handler is not called with a null or
    // dangling peer.
    end.Resolve();
    EXPECT_EQ(handled, 0);
}

TEST(Dispatcher, DiscardedPeersAreDisconnectedOnceAndDisposedOfByFlushWaste)
{
    PeerPair pair;
    pair.rightEnd.DiscardPeer(pair.right);
    // The first call set the peer's dropped flag, which makes this one return without a second
    // event or OnDisconnect.
    pair.rightEnd.DiscardPeer(pair.right); // already dropped: nothing
    pair.rightEnd.DiscardPeer(nullptr);
    EXPECT_EQ(pair.rightEnd.Count("event", TCP::ConnectionClosed), 1u);
    EXPECT_EQ(pair.rightEnd.Count("disconnect"), 1u);
    pair.rightEnd.FlushWaste(); // joins the reader and dissolves the peer
    // The pair still holds its own strong reference, so the dissolved peer can be examined after
    // the flush.
    EXPECT_EQ(pair.right->GetSocketAccess(), nullptr);
    EXPECT_FALSE(pair.right->IsRunning());
}

TEST(Dispatcher, AHandlerThatThrowsOnTheReaderKeepsTheConnection)
{
    HookRecorder hooks;
    // Atomic because the reader thread increments it while the test thread polls it.
    std::atomic<int> handled{0};
    TCP::Channel<StringA, 0, 5> texts{[&](StringA* s, TCP::Peer*) {
        ++handled;
        if (*s == "bad")
            throw std::runtime_error("handler refused");
    }};
    // Created unstarted, so the channel is installed before the reader can receive anything. A
    // package arriving earlier would go to the unhandled-package handler.
    PeerPair pair(false);
    pair.rightEnd.InstallChannel(texts);
    pair.Start();
    pair.left->SendObject(5, StringA("bad"), 0);
    pair.left->SendObject(5, StringA("good"), 0);
    // Needs both the one report and the second object: the report shows that the exception was
    // caught, and the count of 2 shows that the reader went on to the next package.
    ASSERT_TRUE(NetTest::WaitFor([&] { return hooks.Texts().size() == 1 && handled == 2; }));
    EXPECT_TRUE(pair.right->IsConnected());
}

TEST(Channel, CarriesItsIdAndChoosesItsHandler)
{
    TCP::ObjectSender<StringA, 12> sender;
    EXPECT_EQ(sender.channel, 12u);
    std::string seen;
    // A channel accepts a handler with or without the peer parameter, or none at all. Each form
    // gets its own id here.
    TCP::Channel<StringA, 0, 13> withPeer{[&](StringA* s, TCP::Peer* p) { seen = std::string(s->c_str()) + (p ? "+peer" : ""); }};
    TCP::Channel<StringA, 0, 14> objectOnly{[&](StringA* s) { seen = s->c_str(); }};
    TCP::Channel<StringA, 0, 15> none;
    EXPECT_EQ(withPeer.channel, 13u);
    RecordingConnection end;
    TCP::Peer peer(&end);
    withPeer.Handle(std::make_shared<StringA>("a"), peer.GetShared());
    EXPECT_EQ(seen, "a+peer");
    objectOnly.Handle(std::make_shared<StringA>("b"), peer.GetShared());
    EXPECT_EQ(seen, "b");
    // Without a handler the object is simply dropped, so seen keeps the value from the call
    // before.
    none.Handle(std::make_shared<StringA>("c"), peer.GetShared());
    EXPECT_EQ(seen, "b");
}

TEST(Serial, SealsOnceAndGivesTheBytes)
{
    TCP::Serial<StringA> message;
    // Ref is for filling the message and is allowed only before Seal; Get is allowed only after
    // it. Both rules are enforced by fatal checks.
    message.Ref() = StringA("abc");
    message.Seal();
    // The serial form of a string is its characters alone: three bytes for "abc", with no
    // terminator or length in front.
    ASSERT_EQ(message.Get().Count(), 3u);
    EXPECT_EQ(std::memcmp(message.Get().pointer(), "abc", 3), 0);
}

using DispatcherDeathTest = ::testing::Test;

TEST_F(DispatcherDeathTest, MisuseIsFatal)
{
    // Runs each death statement in a freshly started copy of the test program instead of a plain
    // fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordingConnection end;
    EXPECT_DEATH(end.SignalPostResolutionTermination(), "\\[resolving\\] evaluates to false");
    TCP::RootChannel root;
    EXPECT_DEATH(root.Handle(nullptr, {}), "Channel failed to override handle\\(\\)");
    MemReadStream nothing(nullptr, nullptr);
    // Unlike Handle, the base class's Deserialize is not fatal; it reports that there is no object
    // by returning null.
    EXPECT_EQ(root.Deserialize(nothing, 0, nullptr), nullptr);
    EXPECT_DEATH(
        {
            TCP::Serial<StringA> m;
            m.Seal();
            m.Ref();
        },
        "\\[!sealed\\] evaluates to false");
    EXPECT_DEATH(
        {
            TCP::Serial<StringA> m;
            m.Get();
        },
        "\\[sealed\\] evaluates to false");
}
