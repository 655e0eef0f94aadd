// sessionScene.h - the frame of the session handlers' tests: the mirror's frame (grids, object
// model, recording networking, log caught, round 10,0), a session link on a fake clock with the
// handlers installed, a token file in a folder of its own, every link hook recording its calls,
// and the client's phase, animation, unit limits and hooks put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/components/animation/sequencer.h"
#include "client/components/session/sessionHandlers.h"
#include "client/components/session/worldAccessMap.h"
#include "client/startup.h"
#include "include/interface/serializable.h"
#include "shared/objects/ruleValues.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "support/client/linkScene.h"
#include "support/temp_folder.h"
#include "tests/client/mirror/mirrorFixture.h"

namespace SessionTest {

/// Reads a payload the client sent back into its record.
template <class T> T Decoded(const std::vector<std::uint8_t>& bytes)
{
    // The reading is checked with EXPECT_TRUE because ASSERT macros cannot stand in a function
    // that returns a value. After a failed read the record is still returned, and the comparisons
    // of the caller run on it.
    T record;
    EXPECT_TRUE(DeserializeFromMemory(record, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()),
                                      false));
    return record;
}

// Everything is set up in the constructor, so a derived fixture or test starts with handlers
// installed and hooks recording. The hooks write into the one vector calls, which keeps the order
// between different hooks. Limits, mask and voxelBelow are process-wide, so they are saved here
// and restored by the destructor; otherwise one test's values would reach the next.
class SessionScene : public MirrorTest::MirrorFixture {
protected:
    SessionScene() : handlers(scene.link, map)
    {
        // The process id keeps test programs running side by side apart, and the counter separates
        // the scenes of one process: the second scene of process 4242 gets qv_session_4242_1. A
        // folder left by an earlier process with the same id is removed first. The token file
        // itself is not created.
        folder = std::filesystem::temp_directory_path() /
                 ("qv_session_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        tokenFile = folder / "worldAccess.m32";
        handlers.accessPath = FileSystemTest::W(tokenFile.string());
        handlers.Install();
        scene.link.eventsLocked = false;
        // The bytes count up from 0xA0, so a shifted or shortened world id cannot pass for the
        // whole one.
        for (std::size_t i = 0; i < sizeof scene.link.worldID.bytes; ++i)
            scene.link.worldID.bytes[i] = static_cast<unsigned char>(0xA0 + i);
        scene.link.playerName = "Ada";
        Network::LinkHooks& h = scene.link.hooks;
        // The tests compare these strings literally, so changing a text here means changing the
        // expectations too.
        h.shutdownLogicLink = [this] { calls.push_back("shutdown logic link"); };
        h.playerControlBegin = [this] { calls.push_back("player control"); };
        h.clearRoundRequest = [this] { calls.push_back("round request"); };
        h.clearAnimation = [this] { calls.push_back("animation"); };
        h.clearAiWorkList = [this] { calls.push_back("AI work list"); };
        h.setVisibilityCounts = [this](std::uint16_t c) { calls.push_back("visibility " + std::to_string(c)); };
        h.createLogicLink = [this] { calls.push_back("create logic link"); };
        h.setLogicCoreTerrain = [this](std::uint8_t t) { calls.push_back("core terrain " + std::to_string(t)); };
        // to_string turns the byte into a number, so the missing grid reads 255 and not as a
        // character.
        h.beginLogicSession = [this](const TUniqueID& f, std::uint8_t g) {
            calls.push_back("logic session " + std::string(f.ToString().c_str()) + " " + std::to_string(g));
        };
        // Only the number of states is kept; a test that needs their content has to look
        // elsewhere.
        h.appendLogicStates = [this](const Protocol::KelmiteChunk& c) {
            calls.push_back("logic states " + std::to_string(c.states.Count()));
        };
        h.addLogicMarker = [this](const TUniqueID& m) { calls.push_back("logic marker " + std::string(m.ToString().c_str())); };
        h.removeLogicMarker = [this](const TUniqueID& m) {
            calls.push_back("logic unmarker " + std::string(m.ToString().c_str()));
        };
        savedLimits = Objects::GetRuleValues().unitLimits;
        savedMask = Game::empZoneMask;
        savedBelow = Grid::voxelBelow;
        RuntimeConfig::phase.store(RuntimeConfig::Phase::Uninitialized);
        // Tests set client hooks of their own, such as animationDone. They are emptied here and
        // once more in the destructor, so no lambda of a finished test stays installed.
        Client::hooks() = Client::Hooks{};
    }
    ~SessionScene() override
    {
        Objects::GetRuleValues().unitLimits = savedLimits;
        Game::empZoneMask = savedMask;
        Grid::voxelBelow = savedBelow;
        // The phase is not put back to a saved value but left at CommandPhase, whatever the test
        // made of it.
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        Animation::ResetSequencer();
        Client::hooks() = Client::Hooks{};
        // The overload with an error code reports failure without throwing; an exception leaving a
        // destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    /// Packages the client queued on channel.
    std::vector<std::vector<std::uint8_t>> SentOn(std::uint32_t channel) const
    {
        // Payloads are copied in the order sent, so the result stays usable after net.sent is
        // cleared.
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& s : net.sent)
            if (s.channel == channel)
                out.push_back(s.payload);
        return out;
    }
    /// The texts of the records of a severity.
    std::vector<std::string> TextsOf(Logging::Severity severity) const
    {
        std::vector<std::string> out;
        for (const auto& r : log.records)
            if (r.type.severity == severity)
                out.push_back(r.text);
        return out;
    }
    // Matches the whole string and says nothing of how often or when it was called; tests that
    // care compare calls itself.
    bool Called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    // Shared by all scenes of the process, since each test builds a new one.
    inline static int counter = 0;
    // The link and the map must be declared before the handlers: members are built in the order of
    // declaration, and the handlers are constructed with both.
    ClientTest::LinkScene scene;
    Network::WorldAccessMap map;
    Network::SessionHandlers handlers;
    std::filesystem::path folder;
    std::filesystem::path tokenFile;
    std::vector<std::string> calls;
    std::array<std::uint16_t, Objects::RuleValues::unitTypeCount> savedLimits{};
    std::uint16_t savedMask = 0;
    Grid::CellStack::CompactCell savedBelow{};
};

} // namespace SessionTest
