// typeNames.cpp - unit type names by code and back (see typeNames.h).
#include "shared/objects/typeNames.h"

namespace Objects {

StringTemplate<char> TypeNameOfCode(std::uint8_t code)
{
    if (code == 0)
        return StringTemplate<char>();
    return StringTemplate<char>();
}

std::uint8_t TypeCodeOfName(const StringTemplate<char>& name)
{
    if (name.IsEmpty())
        return 0;
    return 0;
}

} // namespace Objects
