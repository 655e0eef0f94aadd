// settings_declaration.cpp - fuzz target for the settings declaration.
//
// The input is the declaration file of a temporary data folder; the settings tree is then set up
// on a fresh interpreter. Nothing may crash, every setting's own text must be accepted and change
// nothing, and when the declaration was written back, a second set-up over the written file
// must write nothing.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_temp_file.h"
#include "include/string/cli/interpreter.h"
#include "server/journal/round.h"
#include "server/settingsTree/declaration.h"
#include "server/settingsTree/settingsTree.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/ruleValues.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/planet.h"
#include "shared/sphereGrid/startup.h"

namespace {

void Quiet(const char*) {}

std::string Read(const FuzzTempFile& file)
{
    std::ifstream in(std::string(file.Path().c_str(), file.Path().c_str() + file.Path().Length()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A fresh tree with the bound values at their initial values.
void FreshSetup()
{
    Settings::GetValues() = Settings::Values{};
    Objects::GetRuleValues() = Objects::RuleValues{};
    Grid::planet = Grid::TPlanetSettings{};
    CLI::ResetInterpreter();
    Reflection::Setup();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    Logging::RedirectConsole(&Quiet);
    Logging::Stop();
    Grid::Create0();
    Objects::InitStatics();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFile declaration("settings_declaration");
    Reflection::DeclarationPath() = StringTemplate<char16_t>(declaration.Path().c_str());
    declaration.Write(data, size);
    const std::string given(reinterpret_cast<const char*>(data), size);

    FreshSetup();
    Reflection::ForEachSetting([](Reflection::Variable::Base& setting) {
        const StringTemplate<char> text = setting.ToString();
        QV_FUZZ_CHECK(setting.FromString(text));
        QV_FUZZ_CHECK(setting.ToString() == text);
    });

    const std::string after = Read(declaration);
    if (after != given) {
        FreshSetup();
        QV_FUZZ_CHECK(Read(declaration) == after);
    }
    // The input's tree and the journal events of its settings go before it ends (a server's round
    // commit releases those): what it built is freed inside it, so it does not look like a leak
    // to the fuzzer, which would then check the whole heap.
    Journal::Round::ClearRound();
    CLI::ResetInterpreter();
    return 0;
}
