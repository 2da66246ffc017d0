// Placeholder until the front end lands (replace this file).
#include <cstdio>

#include "app/front_end.h"

int RunMain(int, char**) {
  std::printf("VestrelPlayer2 %s\n", VERSION_TEXT);
  return 1;
}
bool IsSkipOption(const char*) { return false; }
int32_t BuildWbfNames() { return 0; }
