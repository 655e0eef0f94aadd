// gl_error.cpp - GL error names.
#include "include/engine/renderer/gl_error.h"

namespace Engine::GL {

// Turns a GL error code into readable text through a switch; the result points to a string
// literal, so callers can keep it and must not free it.
const char* ErrorName(unsigned int error)
{
    switch (error) {
    case 0x0000: return "No Error";
    case 0x0500: return "Invalid Enumeration";
    case 0x0501: return "Invalid Value";
    case 0x0502: return "Invalid Operation";
    case 0x0503: return "Stack-Overflow";
    case 0x0504: return "Stack-Underflow";
    case 0x0505: return "Out Of Memory";
    default: return "Unknown Error";
    }
}

} // namespace Engine::GL
