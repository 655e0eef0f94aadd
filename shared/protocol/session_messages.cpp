// session_messages.cpp - the unit-limit table of a session.
#include "shared/protocol/session_messages.h"

namespace Protocol {

// Sizes the table before writing by index: the disabled switch fills one entry per type, otherwise
// one pass counts the entries and a second writes them.
void FillUnitLimits(UnitLimits& table, const Objects::RuleValues& rules)
{
    constexpr std::size_t types = Objects::RuleValues::unitTypeCount;
    if (!rules.unitLimitEnabled) {
        table.SetSize(types);
        for (std::size_t i = 0; i < types; ++i)
            table[i] = UnitLimit{static_cast<std::uint16_t>(i), noUnitLimit};
        return;
    }
    std::size_t limited = 0;
    // The comparison adds 1 per nonzero limit, not the limit itself.
    for (std::uint16_t limit : rules.unitLimits)
        limited += limit != 0;
    table.SetSize(limited);
    std::size_t at = 0;
    // Index at moves only when an entry is written, so limits 0, 5, 0, 2 give (1, 5) and (3, 2).
    for (std::size_t i = 0; i < types; ++i)
        if (rules.unitLimits[i] != 0)
            table[at++] = UnitLimit{static_cast<std::uint16_t>(i), rules.unitLimits[i]};
}

} // namespace Protocol
