// The program entry: option parse, usage, file checks, mode banners, start-up calls,
// chain checks, confirmation, the run and the closing report.
#pragma once
#include <cstdint>

constexpr const char* VERSION_TEXT = " 0.17";

// Runs the whole tool on the arguments (without the program name); returns the exit code.
int RunMain(int argc, char** argv);
// At least 3 characters starting exactly with "-sk".
bool IsSkipOption(const char* argument);
// Fills WbfNames from the file names and skip. 0, or 12 when a name does not fit a slot.
int32_t BuildWbfNames();
