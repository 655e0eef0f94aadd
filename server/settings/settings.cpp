// settings.cpp - the settings values.
#include "server/settings/settings.h"

namespace Settings {

Values& GetValues()
{
    static Values values;
    return values;
}

} // namespace Settings
