#include "app/front_end.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (PlatformStart() != 0) return 1;
  const int code = RunMain(argc - 1, argv + 1);
  PlatformFinish();
  return code;
}
