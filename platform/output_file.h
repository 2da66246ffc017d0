// Output files that appear whole or not at all: the bytes go to a temporary file in the
// same folder, which takes the real name only after every write, the flush and the close
// have succeeded. A failure is reported once (code 9, with the system's reason) and
// removes the temporary file; the real name is never left holding part of the output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct OutputFile {
  std::string name;       // the real name
  std::string temporary;  // where the bytes go until the file is whole
  FILE* stream = nullptr; // open for writing and reading back; null when not open
};

// Each call returns 0 on success, or the failure's code.
// Creates the temporary file beside name. A real name that exists but cannot be
// written (a folder, a read-only file) fails here, before any byte is made. Returns 0,
// or 9 after "ERROR:  Cannot create "<name>" (<reason>)." on standard output.
int32_t OutputOpen(OutputFile& file, const std::string& name);
// Appends bytes. Returns 0, or 9 after "ERROR:  Cannot write "<name>" (<reason>)."; the
// temporary file is then removed, and later calls return 9 without a message.
int32_t OutputWrite(OutputFile& file, const uint8_t* bytes, size_t count);
inline int32_t OutputPut(OutputFile& file, uint8_t byte) { return OutputWrite(file, &byte, 1); }
// Hands every byte written so far to the system (before the file is read back through
// its stream). Returns 0, or 9 as OutputWrite.
int32_t OutputFlush(OutputFile& file);
// Flushes, closes and gives the file its real name. Returns 0, or 9 as OutputWrite.
int32_t OutputCommit(OutputFile& file);
// Closes and removes the temporary file without a message; the real name is not
// touched. For a run that stops before its output is whole. Nothing when not open.
void OutputAbandon(OutputFile& file);
inline bool OutputIsOpen(const OutputFile& file) { return file.stream != nullptr; }
