// settingsFileScene.h - a data folder and a per-user folder of the test's own, and a small
// settings tree built from test settings, for the settings-file tests.
//
// The tree (every folder persistence-attached unless noted):
//   /Factions (none)          junk            class 3, must never reach a file
//   /World/Planet             Type            String, class 4, default "LushGreen"
//   /World/Planet/Config (file reference to Type, "config/planets")
//                             atmosphereDensity  Int32 [0,100], class 4, default 50
//   /World/Planet/Config/Resources/Fuel  max  Int32 [1,32], class 4, default 12
//   /Rules                    roundTimer      Int32 [-1,2147483647], class 2, default -1
//                             limit           Int32 [0,10], class 3, default 5
//   /Rules/Nexus              factor          Int32 [0,100], class 2, default 1
//   /Server                   saveEveryNRounds  Int32 [-1,100], class 1, default 10
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "include/string/cli/interpreter.h"
#include "include/string/conversion.h"
#include "platform/files.h"
#include "server/settingsTree/customSettings.h"
#include "server/settingsTree/variable.h"
#include "server/settings/settings.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "support/server/serverFixture.h"

namespace SettingsFileTest {

namespace fs = std::filesystem;
using Text = StringTemplate<char>;

/// An Int32 setting clamped to nothing: a number outside [low, high] or a non-number is refused.
class IntSetting : public Reflection::Variable::Base {
public:
    IntSetting(const char* name, Reflection::Persistence persistence, int value, int low, int high)
        : Base(name, "Int32", persistence), value(value), defaultValue(value), low(low), high(high) {}
    Text ToString() const override { return Text(value); }
    bool FromString(const Text& text) override
    {
        int parsed = 0;
        if (!StringConversion::TryParseInt(text.c_str(), parsed) || parsed < low || parsed > high)
            return false;
        value = parsed;
        return true;
    }
    Text GetRangeText() const override { return "[" + Text(low) + "," + Text(high) + "]"; }
    Text GetDefaultText() const override { return Text(defaultValue); }
    void AdoptAsDefault() override { defaultValue = value; }

    int value;
    int defaultValue;
    int low;
    int high;
};

/// A text setting taking any text.
/// The complete server file of the test tree (LF line ends, blanks: never the writer's form).
inline std::string CompleteServerIni()
{
    return "[World]\n    [Planet]\n        Type = LushGreen\n"
           "[Rules]\n    roundTimer = -1\n    limit = 5\n    [Nexus]\n        factor = 1\n"
           "[Server]\n    saveEveryNRounds = 10\n";
}
/// The complete planet file of the test tree.
inline std::string CompletePlanetIni(int density = 50)
{
    return "atmosphereDensity = " + std::to_string(density) + "\n[Resources]\n    [Fuel]\n        max = 12\n";
}
/// The text with the first occurrence of from replaced by to.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

/// The fixture: cwd = data folder (base/), per-user folder = user/, both below the test's root.
class Scene : public ServerTest::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        base = root / "base";
        user = root / "user";
        fs::create_directories(base / "config");
        fs::create_directories(user);
        savedDirectory = fs::current_path();
        fs::current_path(base);
        savedConfigDir = RuntimeConfig::configDir().GetLocation();
        RuntimeConfig::configDir().SetPath(FileSystemTest::W(user.string()));
        CLI::ResetInterpreter();
    }
    void TearDown() override
    {
        CLI::ResetInterpreter();
        RuntimeConfig::configDir().SetPath(savedConfigDir);
        fs::current_path(savedDirectory);
        ServerFixture::TearDown();
    }

    /// Builds the small tree of the header in the program's interpreter.
    void BuildTestTree()
    {
        using P = Reflection::Persistence;
        CLI::Interpreter& cli = CLI::GetInterpreter();
        auto persistent = [&](const char* path) {
            ASSERT_TRUE(cli.CreateFolder(path)) << path;
            cli.GetFocus()->attachment = std::make_shared<Reflection::Variable::PersistenceAttachment>();
        };
        ASSERT_TRUE(cli.CreateFolder("/Factions"));
        junk = Add(std::make_shared<IntSetting>("junk", P::SavedWins, 3, 0, 9));
        persistent("/World");
        persistent("/World/Planet");
        type = std::make_shared<Reflection::Variable::StringVar>("Type", "LushGreen", P::SavedFixed);
        cli.AddVariable(type);
        ASSERT_TRUE(cli.CreateFolder("/World/Planet/Config"));
        cli.GetFocus()->attachment = std::make_shared<Reflection::Variable::FileReferenceAttachment>(type, "config/planets");
        density = Add(std::make_shared<IntSetting>("atmosphereDensity", P::SavedFixed, 50, 0, 100));
        persistent("/World/Planet/Config/Resources");
        persistent("/World/Planet/Config/Resources/Fuel");
        fuelMax = Add(std::make_shared<IntSetting>("max", P::SavedFixed, 12, 1, 32));
        persistent("/Rules");
        roundTimer = Add(std::make_shared<IntSetting>("roundTimer", P::SavedConfigWins, -1, -1, 2147483647));
        limit = Add(std::make_shared<IntSetting>("limit", P::SavedWins, 5, 0, 10));
        persistent("/Rules/Nexus");
        factor = Add(std::make_shared<IntSetting>("factor", P::SavedConfigWins, 1, 0, 100));
        persistent("/Server");
        saveEvery = Add(std::make_shared<IntSetting>("saveEveryNRounds", P::ConfigOnly, 10, -1, 100));
        cli.SetFocus(cli.GetRoot());
    }

    std::shared_ptr<IntSetting> Add(const std::shared_ptr<IntSetting>& setting)
    {
        CLI::GetInterpreter().AddVariable(setting);
        return setting;
    }

    static void Write(const fs::path& path, const std::string& content)
    {
        fs::create_directories(path.parent_path());
        FileSystemTest::WriteFile(path, content);
    }
    static std::string Read(const fs::path& path) { return fs::exists(path) ? FileSystemTest::ReadFile(path) : "<missing>"; }

    /// How many records carry exactly this text.
    std::size_t Count(const std::string& text) const
    {
        std::size_t n = 0;
        for (const auto& t : Texts())
            n += t == text;
        return n;
    }
    /// Some record contains part.
    bool LoggedPart(const std::string& part) const
    {
        for (const auto& t : Texts())
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }

    fs::path base;
    fs::path user;
    fs::path savedDirectory;
    StringW savedConfigDir;
    std::shared_ptr<IntSetting> junk, density, fuelMax, roundTimer, limit, factor, saveEvery;
    std::shared_ptr<Reflection::Variable::StringVar> type;
};

} // namespace SettingsFileTest
