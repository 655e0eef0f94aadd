// encoding_test.cpp - every kind's record form: the round trip of all 24 kinds through Encode
// and Decode, the optional attributes and their defaults, each check of the decoding with its
// exception and text, the marker reference by names, the prototype table, and a faction's token
// kept out of every text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "include/string/conversion.h"
#include "server/journal/encoding.h"
#include "shared/objects/constName.h"
#include "tests/server/journal/journalScene.h"

namespace JournalTest {
namespace {

using namespace Journal::Round;
using Journal::EventRecord;
using Strings = std::vector<std::string>;

// Helpers for going from an event to its record and back. Blank supplies an empty event by kind
// name, Encoded writes into a new record, and Decoded combines Blank with a decode.
class EncodingTest : public JournalScene {
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the one of the base class, so the base's setup has to be
        // called explicitly. The registration after it fills the table that Blank reads.
        JournalScene::SetUpTestSuite();
        Journal::RegisterEventTypes();
    }
    /// A blank event of the kind, from the prototype table.
    static std::shared_ptr<Event> Blank(const char* kind)
    {
        std::shared_ptr<Event> prototype;
        EXPECT_TRUE(Journal::eventPrototypes.Query(kind, prototype)) << kind;
        // An unknown kind is reported by the EXPECT above and gives null, so the test goes on;
        // callers that need the event must check it.
        return prototype ? prototype->New() : nullptr;
    }
    static EventRecord Encoded(const Event& event)
    {
        EventRecord record;
        event.Encode(record);
        return record;
    }
    template <class T> static std::shared_ptr<T> Decoded(const EventRecord& record)
    {
        // The cast is unchecked and relies on the table holding a T under T::kindName, which the
        // prototype table test confirms by name.
        auto event = std::static_pointer_cast<T>(Blank(T::kindName));
        // Exceptions are not caught here. A test that expects one goes through Catch instead.
        event->Decode(record);
        return event;
    }
    static Cell At(std::uint32_t index, std::int32_t layer) { return Cell{index, layer}; }
    static TUniqueID NewID()
    {
        TUniqueID id;
        TUniqueID::Generate(id);
        return id;
    }
};

/// What decoding or encoding threw: the exception's class and its message.
struct Thrown {
    // Class name as written out in Catch, empty when nothing was thrown.
    std::string type;
    std::string text;
    // Memberwise equality lets a whole outcome be compared at once, with an empty Thrown standing
    // for success.
    bool operator==(const Thrown&) const = default;
};

// Lets the test framework print class and message when two outcomes differ, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Thrown& t)
{
    return out << t.type << ": " << t.text;
}

// Turns an exception into data, so a table can list the expected outcome of each case. Exceptions
// other than the four classes named here pass through to the test framework, which fails the test.
Thrown Catch(const std::function<void()>& work)
{
    try {
        work();
    } catch (const RoundException& e) {
        return {"RoundException", e.Message()};
    } catch (const Except::Program::DataConsistencyFault& e) {
        return {"DataConsistencyFault", e.Message()};
    } catch (const Except::Program::ParameterFault& e) {
        return {"ParameterFault", e.Message()};
    } catch (const Except::Program::FunctionalityNotImplemented& e) {
        return {"FunctionalityNotImplemented", e.Message()};
    }
    return {"", ""};
}

/// One kind filled with values that differ from a blank's, and the fields its decoded copy
/// must show.
struct RoundTrip {
    // Name under which the blank for decoding is looked up.
    const char* kind;
    // Builds a new filled event on each call, so nothing is shared between the list and the loop
    // that runs it.
    std::function<std::shared_ptr<Event>()> make;
    // Receives the events as the base type; Trip wraps the typed comparison in the casts it needs.
    std::function<void(const Event& original, const Event& decoded)> check;
};

// Wraps typed lambdas into the untyped RoundTrip, so that different kinds fit in one vector. T has
// to be named by the caller, since it cannot be deduced from a generic lambda. The default check
// does nothing and serves kinds without fields to compare.
template <class T>
RoundTrip Trip(std::function<void(T&)> fill, std::function<void(const T&, const T&)> check = [](const T&, const T&) {})
{
    return RoundTrip{T::kindName,
                     [fill] {
                         // The lambdas hold fill and check by value, because they are called long
                         // after the parameters of Trip are gone.
                         auto e = std::make_shared<T>();
                         fill(*e);
                         return e;
                     },
                     [check](const Event& a, const Event& b) {
                         // Both casts are unchecked. They hold because the original comes from the
                         // make function of the same T and the decoded event from the blank
                         // registered under T::kindName.
                         check(static_cast<const T&>(a), static_cast<const T&>(b));
                     }};
}

// Compares the two names as text, so two descriptors match when they name the same parts.
void SameDescriptor(const PureEntityDescriptor& a, const PureEntityDescriptor& b)
{
    EXPECT_EQ(std::string(a.first.c_str()), b.first.c_str());
    EXPECT_EQ(std::string(a.second.c_str()), b.second.c_str());
}

TEST_F(EncodingTest, EveryKindRoundTripsFieldByField)
{
    const std::vector<RoundTrip> trips = {
        Trip<ClearEntityCommands>([](auto&) {}),
        Trip<ClearLastEntityCommand>([](auto&) {}),
        Trip<RestoreCoreLink>([](auto&) {}),
        Trip<DirectToCommand>(
            [](auto& e) {
                // The layers 0, -3 and 15 cover zero, a negative and a positive value, so a lost
                // sign in the packed form would show.
                const Cell cells[] = {At(10, 0), At(11, -3), At(12, 15)};
                e.waypoints = Array<Cell, Strategy::Primitive>(cells, 3);
                e.directMode = 8;
                e.leftClick = true;
                e.detailedPath = true;
            },
            [](const auto& a, const auto& b) {
                // The count is asserted before the loop, since indexing a shorter list would read
                // past its end.
                ASSERT_EQ(b.waypoints.Count(), 3u);
                for (std::uint64_t i = 0; i < 3; ++i)
                    EXPECT_EQ(b.waypoints[i], a.waypoints[i]);
                // Most checks compare with literals rather than with the original, which also
                // proves that the fill step really set the field.
                EXPECT_EQ(b.directMode, 8);
                EXPECT_TRUE(b.leftClick);
                EXPECT_TRUE(b.detailedPath);
            }),
        Trip<ChoiceIntersection>(
            [](auto& e) {
                e.entityID = NewID();
                e.directMode = 7;
                e.location = At(123, -3);
            },
            [](const auto& a, const auto& b) {
                EXPECT_EQ(b.entityID, a.entityID);
                EXPECT_EQ(b.directMode, 7);
                EXPECT_EQ(b.location, a.location);
            }),
        Trip<DropEntityProduction>([](auto& e) { e.taskID = NewID(); },
                                   [](const auto& a, const auto& b) { EXPECT_EQ(b.taskID, a.taskID); }),
        Trip<CreateEntity>(
            [](auto& e) {
                e.descriptor = PureEntityDescriptor("Heavy Base", "Terraformer");
                e.location = At(4000, 2);
                e.id = NewID();
                e.enable = true;
            },
            [](const auto& a, const auto& b) {
                SameDescriptor(a.descriptor, b.descriptor);
                EXPECT_EQ(b.location, a.location);
                EXPECT_EQ(b.id, a.id);
                EXPECT_TRUE(b.enable);
            }),
        Trip<CreateFaction>(
            [](auto& e) {
                e.factionType = Nexus;
                CryptographicID::Generate(e.factionSecret);
                e.id = NewID();
            },
            [](const auto& a, const auto& b) {
                EXPECT_EQ(b.factionType, Nexus);
                EXPECT_TRUE(b.factionSecret == a.factionSecret);
                EXPECT_EQ(b.id, a.id);
            }),
        Trip<FactionOnlineChange>([](auto& e) { e.online = true; },
                                  [](const auto&, const auto& b) { EXPECT_TRUE(b.online); }),
        Trip<JobCommand>(
            [](auto& e) {
                e.mobileTaskJob = static_cast<std::uint32_t>(Objects::MakeConstName("DIGD"));
                // The 0 in the middle would cut the payload short if it were treated as a
                // terminated text, and 255 uses all bits of a byte.
                const unsigned char bytes[] = {1, 0, 255};
                e.jobPayload = Array<unsigned char, Strategy::Primitive>(bytes, 3);
                // A negative layer again, this time together with a focus that a blank job leaves
                // at Cell::Invalid.
                e.mobileTaskFocus = At(77, -16);
            },
            [](const auto& a, const auto& b) {
                EXPECT_EQ(b.mobileTaskJob, a.mobileTaskJob);
                ASSERT_EQ(b.jobPayload.Count(), 3u);
                EXPECT_TRUE(std::equal(a.jobPayload.pointer(), a.jobPayload.pointer() + 3, b.jobPayload.pointer()));
                EXPECT_EQ(b.mobileTaskFocus, a.mobileTaskFocus);
            }),
        Trip<NewEntityProduction>(
            [](auto& e) {
                e.taskID = NewID();
                e.mobileProducerProductionTaskAt = 5;
                // An empty second name is the form for an entity that is described by one name,
                // unlike the base and turret pair used for CreateEntity.
                e.descriptor = PureEntityDescriptor("Vehicle Plant", "");
                e.entityID = NewID();
            },
            [](const auto& a, const auto& b) {
                EXPECT_EQ(b.taskID, a.taskID);
                EXPECT_EQ(b.mobileProducerProductionTaskAt, 5);
                SameDescriptor(a.descriptor, b.descriptor);
                EXPECT_EQ(b.entityID, a.entityID);
            }),
        Trip<CommitRound>(
            [](auto& e) {
                // The sub-round of 3 is there to be lost: the record carries only the main number,
                // so the decoded event must show 0.
                e.roundNumber = RoundNumber{12, 3};
                e.evolverName = "Kelmite";
                // Chosen to differ both from the 1045 of a blank and from the 1040 used when the
                // attribute is missing, so only a value that really travelled can pass.
                e.fileDataVersion = 1044;
            },
            [](const auto&, const auto& b) {
                EXPECT_EQ(b.roundNumber.round, 12u);
                EXPECT_EQ(b.roundNumber.subRound, 0u); // the sub-round does not travel
                EXPECT_EQ(std::string(b.evolverName.c_str()), "Kelmite");
                EXPECT_EQ(b.fileDataVersion, 1044u);
            }),
        Trip<DestroyEntity>([](auto& e) { e.type = 3; }, [](const auto&, const auto& b) { EXPECT_EQ(b.type, 3); }),
        Trip<EntityStateCheck>(
            [](auto& e) {
                // The numbers below all differ from one another, apart from the mode, so two
                // integer attributes swapped in encoding or decoding would be noticed.
                e.location = At(9, 1);
                e.nextTaskFocus = At(8, -1);
                e.health = 40;
                e.empDamageLevel = 2;
                e.storedMinerals = 17;
                e.jobMineralsLeft = 6;
                e.taskListLength = 16;
                e.nextTaskMode = 3;
                // False is the value that gets written. An enabled entity leaves the attribute
                // out, which the test of the optional attributes covers.
                e.enabled = false;
            },
            [](const auto& a, const auto& b) {
                EXPECT_EQ(b.location, a.location);
                EXPECT_EQ(b.nextTaskFocus, a.nextTaskFocus);
                EXPECT_EQ(b.health, 40);
                EXPECT_EQ(b.empDamageLevel, 2);
                EXPECT_EQ(b.storedMinerals, 17);
                EXPECT_EQ(b.jobMineralsLeft, 6);
                EXPECT_EQ(b.taskListLength, 16u);
                EXPECT_EQ(b.nextTaskMode, 3);
                EXPECT_FALSE(b.enabled);
            }),
        Trip<ChangeAutomation>([](auto& e) { e.automatic = true; },
                               [](const auto&, const auto& b) { EXPECT_TRUE(b.automatic); }),
        Trip<ChangeSleep>([](auto& e) { e.sleep = true; }, [](const auto&, const auto& b) { EXPECT_TRUE(b.sleep); }),
        Trip<UpdateVariable>(
            [](auto& e) {
                e.key = "Rules/empZones";
                e.value = "false";
            },
            [](const auto&, const auto& b) {
                EXPECT_EQ(std::string(b.key.c_str()), "Rules/empZones");
                EXPECT_EQ(std::string(b.value.c_str()), "false");
            }),
        Trip<ResourceCoverageChange>(
            [](auto& e) {
                // 10891 is the highest stack accepted for resource coverage; 10892 is refused in
                // the test of the checks below.
                e.stackID = 10891;
                e.resource = Uranium;
                e.newCoverage = 200;
            },
            [](const auto&, const auto& b) {
                EXPECT_EQ(b.stackID, 10891u);
                EXPECT_EQ(b.resource, Uranium);
                EXPECT_EQ(b.newCoverage, 200);
            }),
        Trip<ResourceCoverageKnowledgeLoss>([](auto& e) { e.stackID = 5; },
                                            [](const auto&, const auto& b) { EXPECT_EQ(b.stackID, 5u); }),
        Trip<EnableStructure>([](auto& e) { e.doEnable = false; },
                              [](const auto&, const auto& b) { EXPECT_FALSE(b.doEnable); }),
        Trip<CreateMarker>(
            [](auto& e) {
                e.markerID = NewID();
                e.type = 1;
                e.createdInRound = RoundNumber{4, 2};
                e.location = At(300, 0);
                // The reference gets an owner as well, to show that it is left behind: the decoded
                // marker must have the blank id there.
                e.reference.entity.value = NewID();
                e.reference.owner.value = NewID();
                // Only the first type is set, which is the form of a reference to something that
                // is not a vehicle. The second stays 0 and must come back as 0.
                e.reference.firstType.value = static_cast<Protocol::ConstName>(Objects::TypeCode::Mine);
            },
            [](const auto& a, const auto& b) {
                EXPECT_EQ(b.markerID, a.markerID);
                EXPECT_EQ(b.type, 1);
                EXPECT_EQ(b.createdInRound.round, 4u);
                EXPECT_EQ(b.createdInRound.subRound, 0u);
                EXPECT_EQ(b.location, a.location);
                EXPECT_EQ(b.reference.entity.value, a.reference.entity.value);
                EXPECT_EQ(b.reference.owner.value, TUniqueID{}); // the owner does not travel
                EXPECT_EQ(b.reference.firstType.value, a.reference.firstType.value);
                EXPECT_EQ(static_cast<int>(b.reference.secondType.value), 0);
            }),
        Trip<DestroyMarker>([](auto& e) { e.markerID = NewID(); },
                            [](const auto& a, const auto& b) { EXPECT_EQ(b.markerID, a.markerID); }),
        Trip<ConstructionAbort>([](auto& e) { e.taskID = NewID(); },
                                [](const auto& a, const auto& b) { EXPECT_EQ(b.taskID, a.taskID); }),
        Trip<SpawnKelmite>(
            [](auto& e) {
                // Stack 43561 and layer 31 are both the last accepted value of their range. This
                // range of stacks is wider than the one for resource coverage.
                e.stackID = 43561;
                e.layer = 31;
            },
            [](const auto&, const auto& b) {
                EXPECT_EQ(b.stackID, 43561u);
                EXPECT_EQ(b.layer, 31);
            }),
    };
    // A new kind needs an entry in the list above, and this number and the one in the prototype
    // table test must be raised with it.
    ASSERT_EQ(trips.size(), 24u);
    Strings names;
    for (const RoundTrip& t : trips) {
        // Adds the kind to each failure message inside the loop, since the same lines run for all
        // of them.
        SCOPED_TRACE(t.kind);
        names.push_back(t.kind);
        const std::shared_ptr<Event> original = t.make();
        const EventRecord record = Encoded(*original);
        // Decoding starts from a blank and not from a copy of the original, so a field that was
        // not carried over shows up with its default.
        const std::shared_ptr<Event> decoded = Blank(t.kind);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(Catch([&] { decoded->Decode(record); }), Thrown{});
        EXPECT_EQ(std::string(decoded->GetKindName()), t.kind);
        t.check(*original, *decoded);
        // Encoding the decoded event again must give an equal record. This also covers attributes
        // the field check passes over, while the field check covers values that were never written
        // at all.
        EXPECT_TRUE(Encoded(*decoded) == record);
    }
    // std::unique only finds duplicates that stand next to each other, so the names are sorted
    // first. It returns the end when there were none.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()); // each kind once
}

TEST_F(EncodingTest, ThePrototypeTableHoldsOneBlankOfEachKindUnderItsName)
{
    Journal::RegisterEventTypes(); // a second time changes nothing
    EXPECT_EQ(Journal::eventPrototypes.Count(), 24u);
    for (const auto& carrier : Journal::eventPrototypes) {
        // Iterating the table visits empty slots too, and those have no key or value to read.
        if (!carrier.used)
            continue;
        EXPECT_EQ(std::string(carrier.value()->GetKindName()), carrier.key.c_str());
        // New must return the same kind as the prototype it is called on, because Blank hands out
        // its result under the requested name.
        EXPECT_EQ(std::string(carrier.value()->New()->GetKindName()), carrier.key.c_str());
    }
    // The blanks' exceptions to all-zero.
    EXPECT_EQ(std::static_pointer_cast<CommitRound>(Blank("CommitRound"))->fileDataVersion, 1045u);
    EXPECT_EQ(std::static_pointer_cast<JobCommand>(Blank("JobCommand"))->mobileTaskFocus, Cell::Invalid);
    EXPECT_TRUE(std::static_pointer_cast<EnableStructure>(Blank("EnableStructure"))->doEnable);
    // The blank has position 0, whereas a record without a position decodes to -1, so the decoder
    // has to set -1 itself.
    EXPECT_EQ(std::static_pointer_cast<NewEntityProduction>(Blank("NewEntityProduction"))->mobileProducerProductionTaskAt, 0);
}

TEST_F(EncodingTest, OptionalAttributesAndTheirDefaults)
{
    // Automation off is an empty record, and an empty record is automation off.
    ChangeAutomation off;
    EXPECT_TRUE(Encoded(off) == EventRecord{});
    auto automation = Blank("ChangeAutomation");
    // Starts from true, so a decoder that simply skipped the missing attribute would leave the
    // wrong value and fail.
    std::static_pointer_cast<ChangeAutomation>(automation)->automatic = true;
    automation->Decode(EventRecord{});
    EXPECT_FALSE(std::static_pointer_cast<ChangeAutomation>(automation)->automatic);

    // A commit from before the version was written has 1040.
    EventRecord commit;
    // The record has the round and the evolver name but no version. The expected 1040 is not the
    // blank's 1045, so decoding must put it there.
    commit.integers.Add("RoundNumber.main", 3);
    commit.strings.Add("EvolverName", "Core");
    EXPECT_EQ(Decoded<CommitRound>(commit)->fileDataVersion, 1040u);

    // An enabled entity writes no "Enabled"; any non-zero value reads as enabled.
    EntityStateCheck check;
    check.enabled = true;
    // An invalid focus cell means there is none to write, and after decoding its absence must read
    // as Cell::Invalid again.
    check.nextTaskFocus = Cell::Invalid;
    const EventRecord written = Encoded(check);
    EXPECT_EQ(written.integers.Find("Enabled"), nullptr);
    EXPECT_EQ(written.values64.Find("NextTaskFocus"), nullptr);
    EXPECT_EQ(written.integers.Count(), 1u); // only Health
    EventRecord five = written;
    // The copy keeps the attributes that were written and adds the one that was left out, with a
    // value that is neither 0 nor 1.
    five.integers.Add("Enabled", 5);
    const auto decoded = Decoded<EntityStateCheck>(five);
    EXPECT_TRUE(decoded->enabled);
    EXPECT_EQ(decoded->nextTaskFocus, Cell::Invalid);

    // A production at the end of the queue writes no position and reads back -1.
    NewEntityProduction atEnd;
    atEnd.mobileProducerProductionTaskAt = -1;
    atEnd.descriptor = PureEntityDescriptor("Hoverbase", "Cannon");
    const EventRecord production = Encoded(atEnd);
    // Position -1 is expressed by leaving the attribute out, so no integer is expected in the
    // record at all.
    EXPECT_EQ(production.integers.Count(), 0u);
    EXPECT_EQ(Decoded<NewEntityProduction>(production)->mobileProducerProductionTaskAt, -1);

    // A choice without a deployed unit writes no id.
    ChoiceIntersection choice;
    EXPECT_EQ(Encoded(choice).ids.Count(), 0u);

    // Waypoints are written one attribute each, in order.
    DirectToCommand move;
    const Cell cells[] = {At(1, 0), At(2, 0), At(3, 0)};
    // Three different cells, so a reversed or repeated entry would be caught by the comparison by
    // index.
    move.waypoints = Array<Cell, Strategy::Primitive>(cells, 3);
    const EventRecord moves = Encoded(move);
    ASSERT_EQ(moves.values64.Count(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        // The same name appears three times: the attribute list keeps duplicates in the order they
        // were added, and that order is the route.
        EXPECT_EQ(std::string(moves.values64[i].name.c_str()), "Waypoint");
        // CellOf unpacks the single 64-bit value in which stack and layer travel together.
        EXPECT_EQ(Journal::CellOf(moves.values64[i].value), cells[i]);
    }
    EXPECT_EQ(moves.integers.Count(), 0u); // mode 0, no clicks
}

TEST_F(EncodingTest, EveryCheckOfTheDecodingRaisesItsException)
{
    using Build = std::function<void(EventRecord&)>;
    // These builders return a function that fills a record, so a table row needs to state only the
    // value under test. The rest is filled with ordinary values, such as the known resource Fuel.
    const auto withStack = [](std::int32_t stack) {
        // The parameters are captured by value because the returned function runs after the
        // builder has finished.
        return [stack](EventRecord& r) {
            r.integers.Add("StackID", stack);
            r.integers.Add("NewCoverage", 4);
            r.strings.Add("Resource", "Fuel");
        };
    };
    const auto kelmite = [](std::int32_t stack, std::int32_t layer) {
        return [stack, layer](EventRecord& r) {
            r.integers.Add("StackID", stack);
            r.integers.Add("Layer", layer);
        };
    };
    // The marker types 0 to 3 are valid. The rows below try both neighbours, -1 and 4, and the
    // upper end 3.
    const auto marker = [](std::int32_t type) {
        return [type](EventRecord& r) {
            r.ids.Add("MarkerID", TUniqueID{});
            r.integers.Add("Type", type);
            r.integers.Add("CreatedInRound.main", 1);
            r.values64.Add("Location", 0);
            r.ids.Add("ReferenceID", TUniqueID{});
        };
    };
    const auto faction = [](const char* type, const char* secret) {
        // Only the pointers are captured, so the texts must outlive the table. Literals do, and
        // hex64 is declared in the test itself for that reason.
        return [type, secret](EventRecord& r) {
            r.strings.Add("FactionType", type);
            r.strings.Add("FactionSecret", secret);
            r.ids.Add("ID", TUniqueID{});
        };
    };
    // 64 times the digit a is a well-formed secret, so a row using it can only fail because of its
    // faction type.
    const std::string hex64(64, 'a');
    const struct {
        const char* kind;
        Build build;
        // An empty entry means that the record must decode without an exception; such rows mark
        // the accepted side of a limit. The stack of -1 is reported as 4294967295, which is the
        // same 32 bits read as unsigned.
        Thrown thrown;
    } cases[] = {
        {"CreateFaction", faction("regular", hex64.c_str()), {"RoundException", "Unknown faction type 'regular'"}},
        {"CreateFaction", faction("Regular", "abcd"),
         {"ParameterFault", "Unable to decode FactionSecret: 64 hexadecimal digits expected, 4 characters found"}},
        {"CreateFaction", faction("Nexus", hex64.c_str()), {}},
        {"ResourceCoverageChange", withStack(10892), {"DataConsistencyFault", "Stack ID out of range '10892'"}},
        {"ResourceCoverageChange", withStack(-1), {"DataConsistencyFault", "Stack ID out of range '4294967295'"}},
        {"ResourceCoverageChange",
         [](EventRecord& r) {
             // The coverage is left out here, and the unknown resource name is still what gets
             // reported.
             r.integers.Add("StackID", 1);
             r.strings.Add("Resource", "Gold");
         },
         {"DataConsistencyFault", "Unknown resource 'Gold'"}},
        {"ResourceCoverageKnowledgeLoss", [](EventRecord& r) { r.integers.Add("StackID", 10892); },
         {"DataConsistencyFault", "Stack ID out of range '10892'"}},
        {"ResourceCoverageKnowledgeLoss", [](EventRecord& r) { r.integers.Add("StackID", 10891); }, {}},
        {"SpawnKelmite", kelmite(43561, 0), {}},
        {"SpawnKelmite", kelmite(43562, 0), {"DataConsistencyFault", "Stack ID out of range '43562'"}},
        {"SpawnKelmite", kelmite(0, -1), {"DataConsistencyFault", "Layer out of range '-1'"}},
        {"SpawnKelmite", kelmite(0, 32), {"DataConsistencyFault", "Layer out of range '32'"}},
        {"CreateMarker", marker(-1), {"RoundException", "Unable to cast value '-1' to Type"}},
        {"CreateMarker", marker(4), {"RoundException", "Unable to cast value '4' to Type"}},
        {"CreateMarker", marker(3), {}},
        {"CreateMarker",
         [&](EventRecord& r) {
             // Starts from a valid marker and adds a reference to it, so the exception can only
             // come from the reference.
             marker(0)(r);
             r.strings.Add("ReferenceBase", "Nowhere Base");
             // The turret exists and the base does not. One unknown part is enough to refuse the
             // pair.
             r.strings.Add("ReferenceTurret", Parts().cannon.name);
         },
         {"RoundException", "Required element is null"}},
        {"CreateMarker",
         [&](EventRecord& r) {
             marker(0)(r);
             // The same outcome by the other way of naming a reference, with a single name for
             // something that is not a vehicle.
             r.strings.Add("ReferenceNonVehicle", "Nothing");
         },
         {"RoundException", "Required element is null"}},
        {"DirectToCommand", [](EventRecord& r) { r.integers.Add("DirectMode", 1); },
         {"RoundException", "Expected to extract more than one target"}},
        {"DestroyEntity", [](EventRecord& r) { r.strings.Add("type", "controlledexplosion"); },
         {"FunctionalityNotImplemented", "Unknown removal type 'controlledexplosion'"}},
        {"DestroyEntity", [](EventRecord& r) { r.strings.Add("type", "ControlledExplosion"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EventRecord record;
        c.build(record);
        // A new blank for each row, so a decode that stopped halfway cannot leave fields behind
        // for the next one.
        const auto event = Blank(c.kind);
        EXPECT_EQ(Catch([&] { event->Decode(record); }), c.thrown);
    }

    // A required attribute that is missing names itself; the value type's name is the build's.
    const std::string missing = "Decoding stage: Unable to retrieve value of ";
    const struct {
        const char* kind;
        const char* attribute;
    } required[] = {
        {"UpdateVariable", "key"}, {"CommitRound", "RoundNumber.main"}, {"DestroyMarker", "MarkerID"},
        {"JobCommand", "MobileTaskJob"}, {"CreateEntity", "EntityType"}, {"EnableStructure", "DoEnable"},
    };
    for (const auto& r : required) {
        SCOPED_TRACE(r.kind);
        const auto event = Blank(r.kind);
        // With an empty record all required attributes are missing, so the table has to name the
        // one that decoding asks for first.
        const Thrown thrown = Catch([&] { event->Decode(EventRecord{}); });
        EXPECT_EQ(thrown.type, "RoundException");
        // rfind with position 0 tests only the start of the text, so this means "begins with". The
        // part after the bracket holds the type name and is not compared.
        EXPECT_EQ(thrown.text.rfind(missing + r.attribute + " (", 0), 0u) << thrown.text;
    }
    // A vehicle descriptor needs its chassis once it names a tool.
    EventRecord tool;
    // The id is supplied so that the missing base is the only thing left to complain about. A
    // turret name alone is enough to make the decoder treat the descriptor as a vehicle.
    tool.strings.Add("VehicleTurret", "Cannon");
    tool.ids.Add("ID", TUniqueID{});
    EXPECT_EQ(Catch([&] { Blank("CreateEntity")->Decode(tool); }).text.rfind(missing + "VehicleBase (", 0), 0u);
}

TEST_F(EncodingTest, MarkerReferencesTravelByTheirTypeNames)
{
    const struct {
        std::uint8_t first, second;
        Strings strings; ///< the names written
        // Text of the expected RoundException, or null when the export must succeed.
        const char* thrown;
    } cases[] = {
        {0, 0, {}, nullptr},
        {Objects::TypeCode::Mine, 0, {"ReferenceNonVehicle"}, nullptr},
        {Parts().heavyBase.id, Parts().radar.id, {"ReferenceTurret", "ReferenceBase"}, nullptr},
        {49, 0, {}, "Unknown non-vehicle type #49"},
        {0, Parts().radar.id, {}, "Unknown marker format"},
        {Parts().heavyBase.id, 200, {}, "Unknown turret type #200"},
        {201, Parts().radar.id, {}, "Unknown base type #201"},
    };
    // For each row the reference is exported. If that succeeds, the names written are compared and
    // the record is imported again.
    for (const auto& c : cases) {
        // The casts make the ids print as numbers; an 8-bit value would otherwise be printed as a
        // character.
        SCOPED_TRACE(::testing::Message() << int(c.first) << "/" << int(c.second));
        Protocol::MarkerReferenceEntity reference;
        reference.entity.value = NewID();
        reference.owner.value = NewID();
        reference.firstType.value = static_cast<Protocol::ConstName>(c.first);
        reference.secondType.value = static_cast<Protocol::ConstName>(c.second);
        EventRecord record;
        const Thrown thrown = Catch([&] { Journal::ExportReferenceEntity(reference, record); });
        if (c.thrown) {
            EXPECT_EQ(thrown, (Thrown{"RoundException", c.thrown}));
            // After a refused export there is no complete record to compare or import.
            continue;
        }
        ASSERT_EQ(thrown, Thrown{});
        Strings names;
        for (std::uint64_t i = 0; i < record.strings.Count(); ++i)
            names.push_back(record.strings[i].name.c_str());
        // Comparing the lists also fixes the order of writing: the turret comes before the base.
        EXPECT_EQ(names, c.strings);
        EXPECT_EQ(record.ids.Count(), 1u); // the entity, never the owner

        Protocol::MarkerReferenceEntity back;
        // The target gets an owner beforehand. Since the record has none, importing must leave
        // this one as it is and not blank it.
        const TUniqueID keptOwner = NewID();
        back.owner.value = keptOwner;
        Journal::ImportReferenceEntity(back, record);
        EXPECT_EQ(back.entity.value, reference.entity.value);
        EXPECT_EQ(back.owner.value, keptOwner);
        // The names must lead back to the same ids. For the row 0/0 no name was written, and both
        // types must read as 0.
        EXPECT_EQ(static_cast<int>(back.firstType.value), c.first);
        EXPECT_EQ(static_cast<int>(back.secondType.value), c.second);
    }
    // The vehicle's parts go by their long names.
    Protocol::MarkerReferenceEntity vehicle;
    // Only the two types are set; the ids play no part in the names that are looked up below.
    vehicle.firstType.value = static_cast<Protocol::ConstName>(Parts().heavyBase.id);
    vehicle.secondType.value = static_cast<Protocol::ConstName>(Parts().radar.id);
    EventRecord record;
    Journal::ExportReferenceEntity(vehicle, record);
    EXPECT_EQ(std::string(record.strings.Get(QV_HERE, "ReferenceBase").c_str()), Parts().heavyBase.name.c_str());
    EXPECT_EQ(std::string(record.strings.Get(QV_HERE, "ReferenceTurret").c_str()), Parts().radar.name.c_str());
}

TEST_F(EncodingTest, AFactionsTokenStaysOutOfEveryText)
{
    CreateFaction event;
    event.factionType = Regular;
    CryptographicID::Generate(event.factionSecret);
    // The 32 bytes give 64 hexadecimal digits, the form in which the record holds the secret.
    const std::string hex = Bin2Str<32>(event.factionSecret.bytes).c_str();
    // Empties the collected records, so the texts examined at the end come from the steps of this
    // test.
    Records().clear();

    EventRecord record = Encoded(event);
    EXPECT_EQ(std::string(record.strings.Get(QV_HERE, "FactionSecret").c_str()), hex); // the record holds it
    // The result is not needed. The decode runs so that any text it produces on the good path is
    // among those examined.
    Decoded<CreateFaction>(record);
    // A token one character short, or with a character that is no digit, fails without quoting it.
    std::vector<std::string> texts;
    // The first broken token has 63 characters and fails for its length. The second has 64 with a
    // z at the end, so its length is right and it is the digit that is refused.
    for (const std::string& bad : {hex.substr(0, 63), hex.substr(0, 63) + "z"}) {
        EventRecord broken;
        broken.strings.Add("FactionType", "Regular");
        broken.strings.Add("FactionSecret", bad.c_str());
        const Thrown thrown = Catch([&] { Blank("CreateFaction")->Decode(broken); });
        EXPECT_EQ(thrown.type, "ParameterFault");
        // The exception's message is examined together with the collected records, since either
        // could quote the token.
        texts.push_back(thrown.text);
    }
    for (const std::string& text : Texts())
        texts.push_back(text);
    for (const std::string& text : texts) {
        // Looking for 16 digits instead of all 64 also catches a text that quotes just a part.
        // These first digits are shared by the good token and both broken ones.
        EXPECT_EQ(text.find(hex.substr(0, 16)), std::string::npos) << text;
        // The last 16 digits belong to the good token alone, as the broken ones lack its final
        // digit.
        EXPECT_EQ(text.find(hex.substr(48, 16)), std::string::npos) << text;
    }
}

} // namespace
} // namespace JournalTest
