// commandLine.h - the server's command line: one word at a time through a small state machine.
//
// States of ParameterConfig::state: 0 an option is expected, 1 the base port, 2 a world id, 3 a
// file to load, 4 an automatic-snapshot index. An option that takes a value moves to its state;
// the value returns to 0. An option waiting for its value as the last word does nothing.
//
// Invariants:
//   1. Options compare case-sensitively; a short form matches only the exact two-character word.
//   2. Invalid port and index values are logged and change nothing; an invalid world id throws
//      Except::Program::ParameterFault (which ends the program through main's guard).
//   3. An unknown word is logged as unsupported and the usage text printed; processing goes on,
//      except that a word naming an existing "*.qrz" file (any case) is taken as the file to load.
//   4. "--help" prints the usage text and ends the process with code 0 (Screen finds it first).
// Main thread only, during start-up.
#pragma once

#include <cstdint>

namespace ParameterConfig {

/// What the next word is (0 to 4, see above).
extern std::int32_t state;

/// Consumes one command-line word.
void Process(const char* word);

/// Reads the whole command line ahead of the start-up, changing nothing: "--help" (where an
/// option is expected) prints the usage text and ends the process with code 0; a world id that
/// does not decode is reported on standard error and ends it with code 1. Either way no file
/// and no folder has been touched yet.
void Screen(int argc, char** argv);

} // namespace ParameterConfig

namespace Server {

/// Writes the usage text (an empty line, then nine lines) to standard output.
void PrintUsage();

} // namespace Server
