// The movement path: where ApplyTo puts a vehicle along its segments, how it turns it, its frame's
// inverse, the rebuilt tangents, the path that was extended but not rebuilt, the segment of no
// duration.
#include <cmath>

#include "tests/client/animation/animationScene.h"

namespace {

using namespace AnimationTest;
using Animation::Primitive;

class PathTest : public AnimationScene {
protected:
    void SetUp() override
    {
        AnimationScene::SetUp();
        c1 = Cell{Grid::Setup<5>::grid.cells[c0.stackID].neighbors.cell[0], 2};
        c2 = Cell{Grid::Setup<5>::grid.cells[c1.stackID].neighbors.cell[2], 3};
        vehicle = MakeVehicle(c0);
    }

    /// The point a segment ends at: the cell's centroid at the layer's radius.
    static Vec End(const Cell& c) { return Grid::low.cells[c.stackID].centroid * (static_cast<float>(c.height) * 0.7f + 40.0f); }
    Vec Position() const { return Row(3); }
    Vec Row(int r) const { return Vec{vehicle->system.m[r][0], vehicle->system.m[r][1], vehicle->system.m[r][2]}; }

    /// A rebuilt path of the motion c0 -> c1 over [1, 2], then c1 -> c2 over [2, 3] when two.
    std::shared_ptr<Primitive::Path> Rebuilt(bool two = false)
    {
        Primitive p;
        p.InitFrom(Motion(id, 1.0f, 1.0f, c0, c1));
        if (two)
            p.Append(Motion(id, 2.0f, 1.0f, c1, c2));
        p.path->Rebuild(vehicle);
        return p.path;
    }
    /// Turns the vehicle to face from a towards b (its Y axis points back).
    void Face(const Vec& from, const Vec& to)
    {
        Vec back = from - to;
        Math::Normalize(back);
        for (int k = 0; k < 3; ++k)
            vehicle->system.m[1][k] = k == 0 ? back.x : k == 1 ? back.y : back.z;
    }

    void ExpectNear(const Vec& a, const Vec& b, float tolerance = 1e-4f)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    }
    void ExpectFiniteFrame()
    {
        for (const auto* m : {&vehicle->system, &vehicle->systemInverse})
            for (const auto& row : m->m)
                for (float v : row)
                    EXPECT_TRUE(std::isfinite(v));
    }
    void ExpectInverse()
    {
        for (bool inverseFirst : {true, false}) {
            const Math::Matrix4& a = inverseFirst ? vehicle->systemInverse : vehicle->system;
            const Math::Matrix4& b = inverseFirst ? vehicle->system : vehicle->systemInverse;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    float sum = 0.0f;
                    for (int k = 0; k < 4; ++k)
                        sum += a.m[r][k] * b.m[k][c];
                    EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-5f) << r << "," << c;
                }
        }
    }

    const Cell c0{3000, 2};
    Cell c1{};
    Cell c2{};
    const TUniqueID id = Id(0x42);
    std::shared_ptr<Objects::Vehicle> vehicle;
};

TEST_F(PathTest, TwoEntriesPutTheVehicleAtTheStartAndAtTheEndOfTheSegment)
{
    auto path = Rebuilt();
    ASSERT_EQ(path->nodes.Count(), 2u);
    EXPECT_FALSE(path->changed);
    for (const auto& node : path->nodes)
        EXPECT_NEAR(Math::Length(node.tangent), 0.4f, 1e-6f);

    struct Case {
        float t;
        bool atStart;
    };
    for (const Case& c : {Case{1.0f, true}, Case{0.25f, true}, Case{-3.0f, true}, Case{2.0f, false}}) {
        SCOPED_TRACE(c.t);
        vehicle->SetLocation(c2);
        path->ApplyTo(vehicle, c.t);
        ExpectNear(Position(), c.atStart ? End(c0) : End(c1));
        EXPECT_EQ(vehicle->location, c0); // the start cell of the segment
        ExpectFiniteFrame();
        ExpectInverse();
    }
}

TEST_F(PathTest, AfterTheLastArrivalTheEntityStaysWhereItWas)
{
    auto path = Rebuilt(true);
    path->ApplyTo(vehicle, 2.5f);
    EXPECT_EQ(vehicle->location, c1); // past the first arrival: the second segment
    const Math::Matrix4 frame = vehicle->system;
    const Math::Matrix4 inverse = vehicle->systemInverse;
    path->ApplyTo(vehicle, 3.5f);
    EXPECT_EQ(vehicle->system, frame);
    EXPECT_EQ(vehicle->systemInverse, inverse);
    EXPECT_EQ(vehicle->location, c1);
}

TEST_F(PathTest, AVehicleOnAStraightSegmentHasItsYAxisAgainstTheWayItGoes)
{
    Face(End(c0), End(c1)); // the curve leaves the way the vehicle faces: along the chord
    auto path = Rebuilt();
    Vec travel = End(c1) - End(c0);
    Math::Normalize(travel);
    for (float t : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f}) {
        SCOPED_TRACE(t);
        path->ApplyTo(vehicle, t);
        EXPECT_GT(Math::Dot(Row(1), -travel), 0.99f);
        // X completes a right-handed frame with Z pointing away from the planet.
        EXPECT_GT(Math::Dot(Row(2), Position()) / Math::Length(Position()), 0.99f);
        EXPECT_NEAR(Math::Dot(Math::Cross(Row(0), Row(1)), Row(2)), 1.0f, 1e-5f);
        ExpectInverse();
    }
}

TEST_F(PathTest, ASegmentOfNoDurationGivesItsEndStateWithFiniteValues)
{
    // A step of duration 0: both entries arrive at the same time.
    Primitive p;
    p.InitFrom(Motion(id, 1.0f, 0.0f, c0, c1));
    p.path->Rebuild(vehicle);
    for (float t : {0.5f, 1.0f}) {
        SCOPED_TRACE(t);
        p.path->ApplyTo(vehicle, t);
        ExpectFiniteFrame();
        ExpectNear(Position(), End(c1));
        ExpectInverse();
    }
    // As the first step of a longer path, followed by one that takes time.
    Primitive q;
    q.InitFrom(Motion(id, 1.0f, 0.0f, c0, c1));
    q.Append(Motion(id, 1.0f, 1.0f, c1, c2));
    q.path->Rebuild(vehicle);
    q.path->ApplyTo(vehicle, 1.0f);
    ExpectFiniteFrame();
    ExpectNear(Position(), End(c1));
    q.path->ApplyTo(vehicle, 2.0f);
    ExpectFiniteFrame();
    ExpectNear(Position(), End(c2));
    EXPECT_EQ(vehicle->location, c1);
}

/// A mobile entity that is not a vehicle: the path neither turns it along the curve nor moves its
/// location.
class Walker : public Objects::Vehicle {
public:
    using Vehicle::Vehicle;
    bool IsVehicle() const override { return false; }
};

TEST_F(PathTest, AnotherMobileEntityStandsUprightOnTheCurveAndKeepsItsLocation)
{
    auto& parts = Objects::Component::GetCatalogue();
    auto walker = std::make_shared<Walker>(std::make_shared<Objects::Faction>(TUniqueID{}, "w"), c2, &parts.hoverbase,
                                           &parts.radar);
    Face(End(c1), End(c0)); // the vehicle's facing, which the walker's path must not take
    walker->system = vehicle->system;
    Primitive p;
    p.InitFrom(Motion(id, 1.0f, 1.0f, c0, c1));
    p.path->Rebuild(walker);
    vehicle = walker; // the frame checks below read vehicle
    for (float t : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(t);
        p.path->ApplyTo(walker, t);
        EXPECT_EQ(walker->location, c2);
        Vec up = Position();
        Math::Normalize(up);
        ExpectNear(Row(2), up, 1e-5f);
        EXPECT_NEAR(Math::Dot(Row(0), Row(1)), 0.0f, 1e-5f);
        ExpectFiniteFrame();
        ExpectInverse();
    }
    ExpectNear(Position(), End(c1));
}

TEST_F(PathTest, ApplyToAPathExtendedButNotRebuiltIsAFailedAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Primitive p;
    p.InitFrom(Motion(id, 1.0f, 1.0f, c0, c1));
    p.path->Rebuild(vehicle);
    p.Append(Motion(id, 2.0f, 1.0f, c1, c2));
    EXPECT_DEATH(p.path->ApplyTo(vehicle, 1.5f), "\\[!changed\\] evaluates to false");
    Primitive fresh;
    fresh.InitFrom(Motion(id, 1.0f, 1.0f, c0, c1));
    EXPECT_DEATH(fresh.path->ApplyTo(vehicle, 1.5f), "\\[!changed\\] evaluates to false");
}

} // namespace
