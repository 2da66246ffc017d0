// The whole-file check of an mcs (Intel HEX) image, made before any PROM is touched,
// and the data bytes it holds, kept in memory so that what is programmed is exactly
// what was checked, whatever happens to the file afterwards.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/run_options.h"

// What the check found.
enum class McsVerdict {
  GOOD,        // every line a valid record up to the end record; the data is kept
  BAD_LINE,    // line `line` is not a valid record, breaks the address order, or is
               // missing (the end record); nothing after it was read
  TOO_LARGE,   // more data, or more text, than the PROMs can ever take; reading stopped
  UNREADABLE,  // the system could not read the file (`error_number` says why)
};

struct McsCheck {
  McsVerdict verdict = McsVerdict::GOOD;
  int line = 0;          // BAD_LINE: the line's number, from 1
  int error_number = 0;  // UNREADABLE: the system's reason (errno)
};

// The longest legal record line: ":" and the hexadecimal digits of a byte count of 255.
constexpr size_t MCS_LINE_MAX = 1 + 2 * (1 + 2 + 1 + 255 + 1);
// Text allowed per byte of data_max: a legal image of one-byte records with "\r\n" line
// ends takes 15 characters a byte; anything longer is no image for these PROMs.
constexpr size_t MCS_TEXT_PER_BYTE = 16;

// The data of each checked file, in file order: McsImages[i] belongs to mcs_files[i].
extern std::array<std::vector<uint8_t>, MCS_FILE_MAX> McsImages;

// Reads the stream up to and including its end record and checks every line on the way:
// ":" followed by an even number of hexadecimal digits (either case), a byte count equal
// to the data present, a valid checksum, a record type 00 to 05 with the length its type
// demands; CR, LF and CR LF end a line, blank lines are passed over; an end record must
// come, and nothing after it is read. The data records must follow on one another
// without gap or overlap from the first one on, their addresses extended by the 02 and
// 04 records. More than data_max data bytes, or more than MCS_TEXT_PER_BYTE characters
// per byte of data_max, stop the reading at once (TOO_LARGE). On GOOD, data holds the
// data bytes in file order; otherwise its content is unspecified.
McsCheck CheckMcsStream(FILE* stream, size_t data_max, std::vector<uint8_t>* data);

// Opens the named file (pipes and FIFOs included), checks it whole into McsImages[index]
// and prints the message of a failure: 9 "File not found" (with the system's reason on
// standard error), 12 "Illegal parameter ... line n." or 8 (too large). Returns the code.
int32_t LoadMcsImage(int index, const char* name, size_t data_max);

// Start values: every image empty.
void ResetMcsImages();
