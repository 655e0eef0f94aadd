// configurationReapply.h - what a world load runs after it restored the saved settings: the
// class-2 settings are read again from the configuration (Reflection::ReapplyConfiguration).
// Tests of the world file alone clear it, so the file's own values stay visible to them.
#pragma once

#include <functional>

namespace FileIO {

/// Run by Load after the world was restored; Reflection::ReapplyConfiguration until replaced.
std::function<void()>& ConfigurationReapply();

} // namespace FileIO
