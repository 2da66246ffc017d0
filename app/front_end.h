// The program entry: option parse, usage, file checks, mode banners, start-up calls,
// chain checks, confirmation, the run and the closing report.
#pragma once
#include <cstdint>

constexpr const char* VERSION_TEXT = " 0.17";

// Runs the whole tool on the arguments (without the program name); returns the exit code.
// Starts from the start values of RunOptions, so it may run twice.
int RunMain(int argc, char** argv);
// At least 3 characters starting exactly with "-sk".
bool IsSkipOption(const char* argument);
// Fills WbfNames from the file names and skip. Returns 0, or 12 (message printed with
// the file name) when a name that -wv or -v could open does not fit a slot; a name that
// nothing can open and that does not fit leaves its slot empty.
int32_t BuildWbfNames();
