// strText.h - a project text as a std::string, so that test expectations compare and print it.
#pragma once

#include <string>

#include "include/string/str_class.h"

namespace TextTest {

inline std::string Str(const StringA& s) { return std::string(s.data, s.length); }

} // namespace TextTest
