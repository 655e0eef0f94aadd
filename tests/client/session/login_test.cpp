// login_test.cpp - the faction request's token and log line, the faction response's table (the
// link's hooks, the flags, the token map, the core terrain type, the phase), and no token in any
// record or message but the faction request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "client/mirror/factions.h"
#include "support/tokenText.h"
#include "tests/client/session/sessionScene.h"

namespace {

using Logging::Severity;
using SessionTest::Decoded;
using testing::Contains;
using testing::ElementsAre;

// Tests tell tokens apart by b: in the tables 0x10 is the AI's, 0x20 the one in the map and 0x40
// the one the server grants.
CryptographicID LoginToken(unsigned char b)
{
    return TokenTest::Pattern(b, 7);
}

class LoginTest : public SessionTest::SessionScene {
protected:
    // Builds a response with the given result word and a valid phase. The planet keeps its default
    // values, which the response table sees as "core terrain 1".
    Protocol::ClientFactionResponse Response(unsigned word, const CryptographicID& token = LoginToken(0x40))
    {
        Protocol::ClientFactionResponse r;
        r.result = word;
        r.factionToken = token;
        r.game.phase = static_cast<unsigned char>(RuntimeConfig::Phase::CommandPhase);
        return r;
    }
    std::string World() const { return std::string(scene.link.worldID.ToString().c_str()); }
};

TEST_F(LoginTest, TheRequestCarriesTheAIsTheMapsOrAZeroTokenAndTheLineNamesOnlyTheWorld)
{
    struct Row {
        const char* what;
        bool ai;
        bool mapped;
        CryptographicID sent;
        std::string line;
    };
    const std::string world = World();
    // The AI's token wins over a mapped one: the first row has both and sends 0x10. A player never
    // sends the AI's token, although it is set in every row, and without a mapped token the
    // request still goes out, with all bytes zero.
    const Row rows[] = {
        {"AI, the map holding one", true, true, LoginToken(0x10), "Attempting to log in to " + world + " with the AI's access token"},
        {"AI", true, false, LoginToken(0x10), "Attempting to log in to " + world + " with the AI's access token"},
        {"player with a token", false, true, LoginToken(0x20), "Attempting to use existing access token of world " + world},
        {"player without one", false, false, CryptographicID{}, "No access token found for world " + world},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        net.sent.clear();
        log.records.clear();
        // The third row stores a token for the same world, and the fourth would find it if the map
        // were not emptied.
        map.Clear();
        scene.link.ai = r.ai;
        handlers.aiToken = LoginToken(0x10);
        if (r.mapped)
            map.Store(scene.link.worldID, LoginToken(0x20));
        handlers.LogIn();
        const auto sent = SentOn(8);
        ASSERT_EQ(sent.size(), 1u);
        const auto request = Decoded<Protocol::ClientFactionRequest>(sent[0]);
        EXPECT_EQ(request.request.value, 0xFFFFFFFFu);
        EXPECT_TRUE(request.token.value == r.sent);
        // Exactly one line may be logged, and it names the world and where the token came from,
        // not the token.
        EXPECT_THAT(log.Texts(), ElementsAre(r.line));
        EXPECT_EQ(log.records[0].type.severity, Severity::Common);
    }
}

TEST_F(LoginTest, TheResponseTable)
{
    struct Row {
        const char* what;
        bool ai;
        unsigned word;
        std::vector<std::string> calls;
        bool spectator;
        bool kelmite;
        bool stored; ///< the token is in the map and its file
        bool named;  ///< the name went out on 46
    };
    // 0x18 and 0x08 differ only in bit 0x10, which turns "shutdown logic link" into "create logic
    // link". Only a player's faction has its token stored; the AI and the spectator still send
    // their name. A void response does neither, and asks for a round instead. The core terrain
    // comes first in every row.
    const Row rows[] = {
        {"Kelmite faction", false, 0x18, {"core terrain 1", "create logic link"}, false, true, true, true},
        {"regular faction", false, 0x08, {"core terrain 1", "shutdown logic link"}, false, false, true, true},
        {"AI's faction", true, 0x09, {"core terrain 1", "shutdown logic link"}, false, false, false, true},
        {"spectator", false, 0x02, {"core terrain 1", "shutdown logic link", "visibility 1"}, true, false, false, true},
        {"void", false, 0x00,
         {"core terrain 1", "shutdown logic link", "round request", "animation", "visibility 0"}, false, false, false,
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        net.sent.clear();
        log.records.clear();
        calls.clear();
        map.Clear();
        // The file of the row before must go, or its presence would say nothing about whether this
        // response wrote one.
        std::filesystem::remove(tokenFile);
        scene.link.ai = r.ai;
        // Set to true so that the check below sees the handler itself clear it.
        scene.link.gameBegun = true;
        scene.link.session = Network::SessionFlags{};
        auto response = Response(r.word);
        handlers.ClientFactionResponse(response);
        // Compares the hooks in their order, so an additional or a swapped call fails too.
        EXPECT_EQ(calls, r.calls);
        EXPECT_EQ(scene.link.session.amSpectator, r.spectator);
        EXPECT_EQ(scene.link.session.amKelmiteFaction, r.kelmite);
        EXPECT_FALSE(scene.link.gameBegun);
        EXPECT_EQ(map.Count(), r.stored ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(tokenFile), r.stored);
        EXPECT_EQ(SentOn(46).size(), r.named ? 1u : 0u);
        if (r.named) {
            // The session holds the granted token also for the AI and the spectator, whose token
            // is not written to the map.
            EXPECT_TRUE(scene.link.session.token == LoginToken(0x40));
            EXPECT_EQ(std::string(Decoded<Package::NetString<32>>(SentOn(46)[0]).c_str()), "Ada");
        }
        if (r.stored) {
            EXPECT_THAT(log.Texts(), Contains("Updating access token of world " + World()));
        }
        if (r.word == 0) {
            EXPECT_THAT(TextsOf(Severity::Uncommon), Contains("Server response: Faction void."));
            EXPECT_FALSE(scene.link.eventsLocked); // the connection stays
        }
    }
}

TEST_F(LoginTest, TheCoreTypeAndThePhaseOfTheResponse)
{
    struct Row {
        std::int32_t core;
        unsigned phase;
        std::uint8_t coreType;
        RuntimeConfig::Phase taken;
    };
    // A core type of 12 is still taken as it is, while 13 and -1 become 0. Phase 8 is taken as
    // Uninitialized, and 9 and 255 fall back to CommandPhase.
    const Row rows[] = {
        {4, 6, 4, RuntimeConfig::Phase::AnimationPhase},
        {12, 8, 12, RuntimeConfig::Phase::Uninitialized},
        {13, 9, 0, RuntimeConfig::Phase::CommandPhase},
        {-1, 255, 0, RuntimeConfig::Phase::CommandPhase},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.core);
        // The last check reads the first call, which has to be one of this row's.
        calls.clear();
        auto response = Response(8);
        response.planet.value.innerCoreType = r.core;
        response.game.phase = static_cast<unsigned char>(r.phase);
        handlers.ClientFactionResponse(response);
        EXPECT_EQ(Grid::voxelBelow.content, r.coreType);
        EXPECT_EQ(RuntimeConfig::phase.load(), r.taken);
        // Every response tells the logic link, also when no Kelmite faction was played before.
        EXPECT_EQ(calls.front(), "core terrain " + std::to_string(r.coreType));
    }
}

TEST_F(LoginTest, TheResponseForgetsTheOwnFaction)
{
    Protocol::FactionID id;
    id.faction.value.bytes[0] = 7;
    handlers.SetFactionID(id);
    // Makes sure that there is a faction to forget; otherwise the checks after the response would
    // pass without it doing anything.
    ASSERT_TRUE(Client::OwnFaction());
    auto response = Response(8);
    handlers.ClientFactionResponse(response);
    // The faction is kept in two places, the client's own and the session's, and the response has
    // to clear both.
    EXPECT_FALSE(Client::OwnFaction());
    EXPECT_TRUE(scene.link.session.faction == TUniqueID{});
}

TEST_F(LoginTest, NoTokenLeavesButInTheFactionRequest)
{
    // Three different tokens, one for each way a token gets in: from the map, from the server and
    // from the AI's settings.
    const CryptographicID stored = LoginToken(0x61);
    const CryptographicID granted = LoginToken(0x83);
    const CryptographicID ai = LoginToken(0x15);
    map.Store(scene.link.worldID, stored);
    handlers.aiToken = ai;
    // A player logs in with the stored token and is granted a new one; the AI logs in after.
    handlers.LogIn();
    auto response = Response(0x18, granted);
    handlers.ClientFactionResponse(response);
    scene.link.ai = true;
    handlers.LogIn();
    auto aiResponse = Response(0x09, ai);
    handlers.ClientFactionResponse(aiResponse);
    // The void response carries a token as well, so the path that refuses the faction is searched
    // too.
    auto voidResponse = Response(0, granted);
    handlers.ClientFactionResponse(voidResponse);

    std::vector<std::string> texts;
    for (const auto& r : log.records)
        texts.push_back(r.text);
    // Channel 8 is left out because the faction request is the one message meant to carry a token.
    // Payloads are copied by their range, so zero bytes do not cut them short.
    for (const auto& s : net.sent)
        if (s.channel != 8)
            texts.emplace_back(s.payload.begin(), s.payload.end());
    for (const CryptographicID& token : {stored, granted, ai}) {
        // The length is given because a token may contain zero bytes, at which a plain C string
        // would end.
        const std::string raw(reinterpret_cast<const char*>(token.bytes), sizeof token.bytes);
        std::string hex;
        for (unsigned char b : token.bytes) {
            static const char digits[] = "0123456789abcdef";
            // The high half comes first, so a byte 0x61 gives "61".
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        std::string upper = hex;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Looks for the token's front as raw bytes and as hex in both cases. 8 bytes are 16 hex
        // digits, so each form covers the same part, and a token printed only in part is found if
        // its first 8 bytes are there.
        for (const std::string& t : texts) {
            EXPECT_EQ(t.find(raw.substr(0, 8)), std::string::npos) << t;
            EXPECT_EQ(t.find(hex.substr(0, 16)), std::string::npos) << t;
            EXPECT_EQ(t.find(upper.substr(0, 16)), std::string::npos) << t;
        }
    }
    // The requests did carry them.
    ASSERT_EQ(SentOn(8).size(), 2u);
    // The first request has the stored token and not the granted one, because the player logged in
    // before the response came. Without these two checks the search above would also pass if no
    // token had been used at all.
    EXPECT_TRUE(Decoded<Protocol::ClientFactionRequest>(SentOn(8)[0]).token.value == stored);
    EXPECT_TRUE(Decoded<Protocol::ClientFactionRequest>(SentOn(8)[1]).token.value == ai);
}

} // namespace
