// worldAccessMap_test.cpp - the token file: what loads from a missing, empty, repeated or cut
// file, the file's mode and records, and a folder that refuses the write.
#include "client/components/session/worldAccessMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "support/objects/logCapture.h"
#include "support/temp_folder.h"
#include "support/tokenText.h"
#include "support/unprivileged.h"

namespace {

using testing::ElementsAre;

// Tests the map from world ids to access tokens together with its file, which is a plain run of
// 48-byte records with no header. Load is fed files written by hand and Save is checked by reading
// the bytes back, so the format is tested from both sides. A second, empty map then loads what was
// saved, to prove the round trip. The log is part of the contract: the tests compare its lines
// exactly, so they check it before a further Load adds its own.
TUniqueID World(unsigned char b)
{
    TUniqueID id;
    std::memset(id.bytes, b, sizeof id.bytes);
    return id;
}

CryptographicID Token(unsigned char b)
{
    return TokenTest::Pattern(b);
}

// The world's bytes come first and the token's follow directly, with no separator or length, just
// as the file holds them.
std::string Record(const TUniqueID& world, const CryptographicID& token)
{
    return std::string(reinterpret_cast<const char*>(world.bytes), sizeof world.bytes) +
           std::string(reinterpret_cast<const char*>(token.bytes), sizeof token.bytes);
}

using FileSystemTest::UnprivilegedFileAccess;

class WorldAccessMapTest : public FileSystemTest::TempFolderTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, because root, from which the paths are made, comes from
        // it.
        TempFolderTest::SetUp();
        file = root / "worldAccess.m32";
        path = FileSystemTest::W(file.string());
    }

    std::filesystem::path file;
    StringTemplate<char16_t> path;
    Network::WorldAccessMap map;
    ObjectsTest::LogCapture log;
};

TEST_F(WorldAccessMapTest, AMissingFileLeavesTheMapEmptyAndLogsNothing)
{
    // One entry beforehand, so that a Load that emptied the map for a missing file would show.
    map.Store(World(1), Token(1));
    map.Load(path);
    EXPECT_EQ(map.Count(), 1u); // nothing read, nothing emptied
    EXPECT_TRUE(log.records.empty());
}

TEST_F(WorldAccessMapTest, WhatLoadsFromAFile)
{
    struct Row {
        const char* what;
        std::string content;
        std::uint64_t entries;
        CryptographicID tokenOfWorld1;
        bool tailLine;
    };
    // An empty file does empty the map, unlike a missing one. For a world that occurs twice, the
    // later record wins. A tail shorter than 48 bytes is skipped and the records before it still
    // count: 48 + 47 = 95 bytes leave 95 % 48 = 47, and 49 bytes leave 1.
    const Row rows[] = {
        {"empty", "", 0, {}, false},
        {"one record", Record(World(1), Token(10)), 1, Token(10), false},
        {"two records of a world: the later", Record(World(1), Token(10)) + Record(World(1), Token(20)), 1, Token(20),
         false},
        {"two worlds", Record(World(1), Token(10)) + Record(World(2), Token(30)), 2, Token(10), false},
        {"a 47-byte tail skipped", Record(World(1), Token(10)) + Record(World(2), Token(30)).substr(0, 47), 1,
         Token(10), true},
        {"a tail of one byte", Record(World(1), Token(10)) + "x", 1, Token(10), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FileSystemTest::WriteFile(file, r.content);
        // World 9 is in none of the rows, so finding it after the load would mean the old content
        // was merged and not replaced.
        map.Store(World(9), Token(9)); // whatever was held goes
        log.records.clear();
        map.Load(path);
        EXPECT_EQ(map.Count(), r.entries);
        EXPECT_EQ(map.Find(World(9)), nullptr);
        if (r.entries != 0) {
            ASSERT_NE(map.Find(World(1)), nullptr);
            EXPECT_TRUE(*map.Find(World(1)) == r.tokenOfWorld1);
        }
        std::vector<std::string> expected;
        // The line about the tail comes before the summary, and the order is compared too.
        if (r.tailLine)
            expected.push_back("World access map: skipped a damaged last record of " +
                               std::to_string(r.content.size() % 48) + " byte(s)");
        expected.push_back("World access map imported. " + std::to_string(r.entries) + " entry/ies loaded.");
        EXPECT_EQ(log.Texts(), expected);
        if (r.tailLine) {
            EXPECT_EQ(log.records[0].type.severity, Logging::Severity::Uncommon);
        }
    }
}

TEST_F(WorldAccessMapTest, SaveWritesThePlainRecordsPrivatelyThroughATemporaryFile)
{
    map.Store(World(1), Token(10));
    map.Store(World(2), Token(30));
    ASSERT_TRUE(map.Save(path));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The lowest nine bits are the permissions: 0600 lets only the owner read and write the
    // tokens.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The temporary file must be gone once Save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    const std::string content = FileSystemTest::ReadFile(file);
    ASSERT_EQ(content.size(), 96u);
    const std::string one = Record(World(1), Token(10));
    const std::string two = Record(World(2), Token(30));
    // Either order is accepted, since the map promises none for its records.
    EXPECT_TRUE(content == one + two || content == two + one);
    EXPECT_THAT(log.Texts(), ElementsAre("Updated world access map"));

    // A fresh map can hold only what the file gave it.
    Network::WorldAccessMap back;
    back.Load(path);
    EXPECT_EQ(back.Count(), 2u);
    ASSERT_NE(back.Find(World(2)), nullptr);
    EXPECT_TRUE(*back.Find(World(2)) == Token(30));
}

TEST_F(WorldAccessMapTest, AnUnwritableFolderKeepsTheMapAndTheOldFileAndTheNextTokenIsWritten)
{
    // The write permission is taken from a folder below root, so root itself stays writable.
    const std::filesystem::path folder = root / "profile";
    std::filesystem::create_directory(folder);
    file = folder / "worldAccess.m32";
    path = FileSystemTest::W(file.string());
    const std::string old = Record(World(1), Token(10));
    FileSystemTest::WriteFile(file, old);
    ::chmod(folder.c_str(), 0555);
    // The new token is stored in memory only, which makes the map and the file differ and shows
    // below that the failed Save changed neither.
    map.Store(World(1), Token(20));
    {
        // Permission bits do not hold back a privileged user, so the write would succeed in tests
        // run as root. The block ends this state before the folder is opened up again.
        UnprivilegedFileAccess asUser;
        EXPECT_FALSE(map.Save(path));
    }
    EXPECT_THAT(log.Texts(), ElementsAre("Unable to write to world access map"));
    EXPECT_EQ(log.records[0].type.severity, Logging::Severity::NonFatalError);
    // The old file is intact to the byte, so a failed write costs none of the tokens already
    // saved.
    EXPECT_EQ(FileSystemTest::ReadFile(file), old);
    ASSERT_NE(map.Find(World(1)), nullptr);
    EXPECT_TRUE(*map.Find(World(1)) == Token(20));

    ::chmod(folder.c_str(), 0755);
    // Save writes the whole map and not just the newest entry. Token 20 of world 1, which could
    // not be written before, therefore reaches the file together with world 2.
    map.Store(World(2), Token(30));
    EXPECT_TRUE(map.Save(path));
    Network::WorldAccessMap back;
    back.Load(path);
    EXPECT_EQ(back.Count(), 2u);
    ASSERT_NE(back.Find(World(1)), nullptr);
    EXPECT_TRUE(*back.Find(World(1)) == Token(20));
}

} // namespace
