// settings.cpp - the settings values.
#include "server/settings/settings.h"

namespace Settings {

Values& GetValues()
{
    static Values values;
    return values;
}

} // namespace Settings

namespace Reflection {

void Load()
{
    // The planet type's file and "config/server.ini" are read here once the settings files are
    // supported; until then the settings keep their built-in and declared defaults.
}

void ReapplyConfiguration() {}

void ReloadPlanet() {}

} // namespace Reflection
