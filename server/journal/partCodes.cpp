// partCodes.cpp - the vehicle parts by their codes (see partCodes.h).
#include "server/journal/partCodes.h"

namespace Journal {

namespace {

// Finds vehicle parts by their one-byte code: both lookups scan a catalogue list from the front,
// so of two parts sharing a code the earlier wins, and an unknown code or empty list gives null.
template <class T> const T* FirstWithCode(const Container::BasicBuffer<const T*>& list, std::uint8_t code)
{
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        if (list[i]->id == code)
            return list[i];
    return nullptr;
}

} // namespace

const Objects::Component::Turret* TurretByCode(std::uint8_t code)
{
    return FirstWithCode(Objects::Component::GetCatalogue().turrets, code);
}

const Objects::Component::VehicleBase* VehicleBaseByCode(std::uint8_t code)
{
    return FirstWithCode(Objects::Component::GetCatalogue().vehicleBases, code);
}

} // namespace Journal
