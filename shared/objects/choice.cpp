// choice.cpp - the defaults and the installed rules of choices (see choice.h).
#include "shared/objects/choice.h"

namespace Objects {

// The list belongs to the caller and may still hold cells of an earlier call; without the clearing
// those would pass for current offers.
void ChoiceRules::GetChoices(const std::shared_ptr<WorldEntity>&, const std::shared_ptr<WorldEntity>&, std::uint16_t,
                             ChoiceList& choices)
{
    choices.clear();
}

bool ChoiceRules::ProcessChoiceIntersection(const std::shared_ptr<WorldEntity>&, const GridSetup<5>::CellIdI&,
                                            std::uint16_t, const std::shared_ptr<WorldEntity>&)
{
    return false;
}

namespace {
// Initialised at compile time, so the slot is ready even for code that runs before main.
constinit System::InstallSlot<ChoiceRules> choiceSlot;
} // namespace

ChoiceRules& InstalledChoiceRules() { return choiceSlot.Current(); }

// The caller needs the returned pointer to put the former rules back later.
ChoiceRules* InstallChoiceRules(ChoiceRules* rules) { return choiceSlot.Install(rules); }

// The rules are looked up on every call, so a switch takes effect with the next one.
void GetChoices(const std::shared_ptr<WorldEntity>& entity, const std::shared_ptr<WorldEntity>& deployWhat,
                std::uint16_t mode, ChoiceList& choices)
{
    InstalledChoiceRules().GetChoices(entity, deployWhat, mode, choices);
}

bool ProcessChoiceIntersection(const std::shared_ptr<WorldEntity>& entity, const GridSetup<5>::CellIdI& cell,
                               std::uint16_t mode, const std::shared_ptr<WorldEntity>& deployWhat)
{
    return InstalledChoiceRules().ProcessChoiceIntersection(entity, cell, mode, deployWhat);
}

} // namespace Objects
