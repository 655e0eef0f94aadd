// ruleValues.cpp - the process's rule values (see ruleValues.h).
#include "shared/objects/ruleValues.h"

namespace Objects {

RuleValues& GetRuleValues()
{
    static RuleValues values; // built on first use
    return values;
}

} // namespace Objects
