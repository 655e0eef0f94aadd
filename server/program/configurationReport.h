// configurationReport.h - the game's configuration as start-up reports it: the AI, then the
// rules of the game, one line each, as the settings hold them.
//
// Invariant: the lines depend only on the settings values; ReportLine writes to the game log
// only (severity Uncommon, kind 0), never to consoles or clients.
#pragma once

#include <vector>

#include "include/string/str_class.h"

namespace Server {

/// The report's lines in order.
std::vector<StringTemplate<char>> ConfigurationReport();
/// Writes one report line to the game log only.
void ReportLine(const StringTemplate<char>& text);

} // namespace Server
