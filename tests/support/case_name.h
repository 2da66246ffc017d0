// Test support: a test name made from a free-text case label, for tables of cases whose
// labels hold blanks and punctuation.
#pragma once
#include <cctype>
#include <cstddef>
#include <string>

// Letters and digits of the label kept, every other character '_', then "_<index>" so
// that two labels that differ only in punctuation still give two names.
inline std::string CaseName(const char* label, size_t index) {
  std::string name;
  for (const char* p = label; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
  }
  return name + "_" + std::to_string(index);
}
