// Result codes and the fixed message table: every outcome of the tool is one code,
// shown with one of three print formats and returned as the exit code.
#pragma once
#include <cstdint>

enum : int32_t {
  RESULT_OK = 0,
  RESULT_UNKNOWN = 1,
  RESULT_TDO_MISMATCH = 2,
  RESULT_DEVICE_NOT_FOUND = 7,
  RESULT_FILE_COUNT = 8,
  RESULT_FILE_NOT_FOUND = 9,
  RESULT_BAD_SKIP = 10,
  RESULT_TIMEOUT = 11,
  RESULT_BAD_PARAMETER = 12,
  RESULT_DRIVER = 13,
  RESULT_UNKNOWN_DEVICE = 14,
  RESULT_DEVICE_COUNT = 15,
};
constexpr int RESULT_MESSAGE_COUNT = 16;

// Every operation that can fail returns its result: 0 success, else the failure's code;
// the program's exit code is the first failure. The message of a failure is printed once.
extern const char* const ResultMessage[RESULT_MESSAGE_COUNT];

// Text of a code; codes outside the table read as row 1 ("ERROR:  Unknown").
const char* MessageText(int32_t code);

// The three print formats, on standard output.
void PrintMessage(int32_t code);                                    // "%s\n"
void PrintMessageName(int32_t code, const char* name);              // "%s \"%s\".\n"
void PrintMessageLine(int32_t code, const char* name, int line);    // "%s \"%s\" line %d.\n"
// The message of a failure in the print format that the arguments call for; returns code.
int32_t FailAndPrint(int32_t code);
int32_t FailAndPrint(int32_t code, const char* name);
int32_t FailAndPrint(int32_t code, const char* name, int line);
// A file the tool had to create or open and could not: its name and the system's reason.
// Returns RESULT_FILE_NOT_FOUND.
int32_t ReportFileFailure(const char* verb, const char* name);
// The system's reason why a file could not be used, as one line on standard error
// ("vestrelplay2: NAME: REASON"); it stands beside the code-9 message, which has no room
// for it.
void PrintFileReason(const char* name, int error_number);
