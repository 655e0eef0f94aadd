// The placeholder jobs of received unit states: one step at the unit's digging rate, the wake
// rule, and the path job's serial form with its refusal of a short path.
#include "mirrorFixture.h"

#include "client/mirror/placeholderJobs.h"
#include "shared/objects/mobileEntity.h"

namespace {

class PlaceholderJobTest : public MirrorTest::MirrorFixture {};

TEST_F(PlaceholderJobTest, OneStepAtTheDiggingRateInMinerals)
{
    const Client::EntityPtr v = Vehicle(me, MirrorTest::Cell{90, 0}, true);
    const auto& unit = static_cast<const Objects::MobileEntity&>(*v);
    // Whether the first chassis and tool of the catalogue can dig is left open, so the test asks
    // for the rate and expects one round if it is above 0, else the initial -1.
    const bool digs = unit.GetWorkRate(Objects::VehicleJob::WorkKind::Digging) > 0;
    Client::DummyJob job;
    EXPECT_EQ(job.roundsToJobCompletion, -1);
    job.Prepare(unit);
    EXPECT_EQ(job.roundsToJobCompletion, digs ? 1 : -1);
    EXPECT_EQ(job.resourceCostLeft, 1);
    EXPECT_EQ(job.GetResource(), Objects::Minerals);
    EXPECT_FALSE(job.WakesPerformer());
    job.wakes = true;
    EXPECT_TRUE(job.WakesPerformer());
    const Client::DummyPathJob path(unit);
    EXPECT_EQ(path.roundsToJobCompletion, job.roundsToJobCompletion);
    // A path job wakes its performer without a flag being set, unlike the plain job above.
    EXPECT_TRUE(path.WakesPerformer());
    EXPECT_EQ(path.path.Count(), 0u);
}

TEST_F(PlaceholderJobTest, APathTravelsWholeAndAShortOneIsRefused)
{
    Client::DummyPathJob sent;
    sent.path.Append(MirrorTest::Cell{1, 2});
    sent.path.Append(MirrorTest::Cell{10891, -16});
    std::vector<std::uint8_t> bytes(sent.GetSerialSize(false));
    // Two cells of 8 bytes make 16, and one more byte goes with them.
    ASSERT_EQ(bytes.size(), 17u);
    ASSERT_TRUE(SerializeToMemory(sent, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()), false,
                                  nullptr));
    Client::DummyPathJob got;
    ASSERT_TRUE(DeserializeFromMemory(got, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()), false));
    ASSERT_EQ(got.path.Count(), 2u);
    EXPECT_EQ(got.path[1], (MirrorTest::Cell{10891, -16}));
    Client::DummyPathJob shortRead;
    shortRead.path.Append(MirrorTest::Cell{5, 5});
    // 12 of the 17 bytes end inside the second cell. The read fails and the path held before stays
    // as it was, so a short message cannot leave half a path behind.
    EXPECT_FALSE(DeserializeFromMemory(shortRead, bytes.data(), 12, false));
    ASSERT_EQ(shortRead.path.Count(), 1u);
    EXPECT_EQ(shortRead.path[0], (MirrorTest::Cell{5, 5}));
}

} // namespace
