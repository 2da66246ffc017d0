// The tool's own lines on standard error: "vestrelplay2: " and one line of text. Every
// such line of the program goes through Say, so the prefix is written in one place.
#pragma once

#if defined(__GNUC__)
#define VP2_PRINTF_FORMAT(position) __attribute__((format(printf, position, position + 1)))
#else
#define VP2_PRINTF_FORMAT(position)
#endif

// Formats one line (without its line end) and writes it whole, prefix first.
void Say(const char* format, ...) VP2_PRINTF_FORMAT(1);
