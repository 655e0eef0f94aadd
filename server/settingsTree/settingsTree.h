// settingsTree.h - the server's settings tree in the program's command interpreter: its set-up
// at start-up (Reflection::Setup, declared with the settings files' entry points in settings.h)
// and the walk over all its settings.
//
// Invariants after Setup:
//   1. Every setting's recorded text equals its value text as set-up left it, before the
//      declaration is applied; so the round commit journals only what changed afterwards.
//   2. Setup leaves the interpreter's focus where it found it (the root).
//   3. The bound values hold their initial values (settings.h) except where the tree itself or
//      the declaration sets them: the unit-limit table is all 0.
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "server/settingsTree/customSettings.h"
#include "server/settingsTree/typedVariable.h"
#include "server/settingsTree/variable.h"
#include "server/settings/settings.h"

namespace Reflection {

/// The /World/Planet/Type setting; empty until Setup.
extern std::shared_ptr<Variable::StringVar> planetType;

/// The one rule of a planet type's name: letters, digits, '_', '-' and blanks, not empty. The
/// type setting, "/World/generate", "/World/showPlanetTypes" and the restoring of the shipped
/// types all ask it, so a name one of them takes the others take too, and "config/planets/" +
/// name + ".ini" never leaves that folder.
bool IsPlanetTypeName(const StringTemplate<char>& name);
/// A planet type "/World/generate" accepts: a name of that rule whose file
/// "config/planets/<name>.ini" exists in the per-user folder.
bool IsPlanetType(const StringTemplate<char>& name);

/// Every setting of the program interpreter's tree, in ForEachVariable's order.
void ForEachSetting(const std::function<void(Variable::Base&)>& action);
/// CaptureRecordedText for every setting of folder and below, in ForEachVariable's order.
void CaptureRecordedTexts(const CLI::Folder& folder);

/// The planet appearance colour from the content the planet settings put on show: the liquid,
/// else the inner core, else the mountain top.
void UpdateAppearanceFromPlanet();

} // namespace Reflection
