#include "core/say.h"

#include <cstdarg>
#include <cstdio>

namespace {
constexpr const char* PREFIX = "vestrelplay2: ";
// Longer lines are cut here; none of the tool's lines comes near it.
constexpr int LINE_MAX = 2048;
}  // namespace

void Say(const char* format, ...) {
  char line[LINE_MAX];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  // One write for the whole line, so that it never interleaves with other output.
  std::fprintf(stderr, "%s%s\n", PREFIX, line);
}
