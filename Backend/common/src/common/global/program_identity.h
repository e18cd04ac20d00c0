#pragma once

// Build-time identity of the program that links the common library. Each
// program (and test program) provides these through kestrava_program_identity().
namespace program_identity {
extern const char* const kAppName;
extern const char* const kSourceRoot;
extern const char* const kVersion;
}  // namespace program_identity
