// variable.cpp - the settings base, its change recording and the folder walk.
#include "server/settingsTree/variable.h"

#include "include/string/cli/interpreter.h"
#include "server/journal/recorders.h"

namespace Reflection {

namespace Variable {

namespace {

std::uint32_t ProtectionOf(Persistence persistence)
{
    return persistence == Persistence::SavedFixed ? CLI::NoUnset | CLI::NoModify : CLI::NoUnset;
}

} // namespace

Base::Base(const StringTemplate<char>& name, const StringTemplate<char>& typeText, Persistence persistence)
    : CLI::Variable(name, typeText, 1, ProtectionOf(persistence)), persistence(persistence),
      folder(CLI::GetInterpreter().GetFocus())
{
}

StringTemplate<char> Base::GetPath() const
{
    // Locking once keeps the folder alive until its path is built, so it cannot vanish between the
    // test and GetPath.
    const std::shared_ptr<CLI::Folder> at = folder.lock();
    return at ? at->GetPath() + "/" + GetName() : GetName();
}

void Base::RecordIfChanged()
{
    if (!(ToString() == recordedText))
        RecordChange();
}

void Base::RecordChange()
{
    // The hook goes before the text is read, so a value it adjusts is journaled and remembered in
    // its adjusted form.
    if (onChange)
        onChange(*this);
    if (persistence != Persistence::None && persistence != Persistence::ConfigOnly)
        Journal::Round::LogUpdateVariable(GetPath(), ToString());
    // This also runs for the classes that are not journaled; otherwise RecordIfChanged would go on
    // seeing a difference and call the hook again each time.
    recordedText = ToString();
}

} // namespace Variable

void ForEachVariable(const CLI::Folder& folder, const std::function<void(const std::shared_ptr<Variable::Base>&)>& action)
{
    // Count is read anew on each pass and the table is not copied, so the action should not add or
    // remove variables of the folder being walked.
    for (std::uint64_t i = 0; i < folder.variables.Count(); ++i)
        if (auto setting = std::dynamic_pointer_cast<Variable::Base>(folder.variables[i]))
            action(setting);
    for (std::uint64_t i = 0; i < folder.folders.Count(); ++i)
        ForEachVariable(*folder.folders[i], action);
}

} // namespace Reflection
