// Placeholder until the front end lands.
#include <cstdio>

#include "app/front_end.h"

int RunMain(int, char**) {
  std::printf("VestrelPlayer2 %s\n", VERSION_TEXT);
  return 1;
}
