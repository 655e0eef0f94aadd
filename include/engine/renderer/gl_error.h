// gl_error.h - the names of GL error codes used in every renderer message that names an error.
#pragma once

namespace Engine::GL {

/// "No Error", "Invalid Enumeration", "Invalid Value", "Invalid Operation", "Stack-Overflow",
/// "Stack-Underflow", "Out Of Memory"; "Unknown Error" for any other code.
const char* ErrorName(unsigned int error);

} // namespace Engine::GL
