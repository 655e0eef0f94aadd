// cliScene.h - a small interpreter tree for the interpreter's tests: World/Planet/Config/Mountains,
// a folder a without commands, Tools with a help of its own, global help and ls, and a few
// variables, every command call recorded as its name and words.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "include/string/cli/interpreter.h"
#include "include/string/cli/variables.h"

namespace CliTest {

using Text = StringTemplate<char>;

inline std::string S(const Text& t)
{
    return std::string(t.c_str(), t.Length());
}

class Scene : public testing::Test {
protected:
    Scene()
    {
        world = cli.CreateFolder("/World");
        mountains = world->GetOrCreateFolder("Planet")->GetOrCreateFolder("Config")->GetOrCreateFolder("Mountains");
        a = cli.GetRoot()->GetOrCreateFolder("a");
        tools = cli.GetRoot()->GetOrCreateFolder("Tools");
        cli.SetFocus(cli.GetRoot());
        world->SetVariable(std::make_shared<CLI::IntVariable>("x", 1));
        world->SetVariable(std::make_shared<CLI::FloatVariable>("sim_speed", 2.0f));
        cli.GetRoot()->SetVariable(std::make_shared<CLI::StringVariable>("motd", "hi"));
        cli.GetGlobalCommands().Set("help", Recorder("help"));
        cli.GetGlobalCommands().Set("ls", Recorder("ls"));
        tools->commands.Set("help", Recorder("tools-help"));
        cli.showVariable = [this](const std::shared_ptr<CLI::Variable>& v) { calls.push_back("show " + S(v->GetName())); };
    }

    /// A command that records "tag word0|word1|..." of every call.
    std::shared_ptr<CLI::Command> Recorder(const char* tag)
    {
        return std::make_shared<CLI::Command>(
            CLI::Command::Name(tag), CLI::Command::Action([this, tag](const std::shared_ptr<CLI::Command>&, const StringList& words,
                                                                      const Tokenizer::Configuration&) {
                calls.push_back(std::string(tag) + " " + S(words.fuse(0, words.Count(), '|')));
            }));
    }

    std::string Focus() const { return S(cli.GetFocus()->GetPath()); }
    std::string Error() const { return S(cli.GetErrorText()); }

    CLI::Interpreter cli;
    std::shared_ptr<CLI::Folder> world, mountains, a, tools;
    std::vector<std::string> calls;
};

} // namespace CliTest
