#include "core/result.h"
#include "core/say.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

const char* const ResultMessage[RESULT_MESSAGE_COUNT] = {
    "No error",
    "ERROR:  Unknown",
    "ERROR:  TDO mismatch.",
    "ERROR:  TDO mismatch and exceeded max retries.",
    "ERROR:  Unsupported VESTRELPL2 command.",
    "ERROR:  Illegal state specification.",
    "ERROR:  Data overflows allocated MAX_LEN buffer size.",
    "ERROR:  Device not found.",
    "ERROR:  Illegal number of files or file size.",
    "ERROR:  File not found",
    "ERROR:  Illegal \"-sk\" value.",
    "\nERROR:  Wait_busy time out. Please check RY/BY pin of NOR FLASH.",
    "ERROR:  Illegal parameter",
    "ERROR:  Please check WINNT\\system32\\drivers\\windrvr.sys.",
    "ERROR:  Unknown device found",
    "ERROR:  Illegal number of device.",
};

const char* MessageText(int32_t code) {
  if (code < 0 || code >= RESULT_MESSAGE_COUNT) return ResultMessage[RESULT_UNKNOWN];
  return ResultMessage[code];
}

void PrintMessage(int32_t code) { std::printf("%s\n", MessageText(code)); }

void PrintMessageName(int32_t code, const char* name) {
  std::printf("%s \"%s\".\n", MessageText(code), name);
}

void PrintMessageLine(int32_t code, const char* name, int line) {
  std::printf("%s \"%s\" line %d.\n", MessageText(code), name, line);
}

int32_t FailAndPrint(int32_t code) {
  PrintMessage(code);
  return code;
}

int32_t FailAndPrint(int32_t code, const char* name) {
  PrintMessageName(code, name);
  return code;
}

int32_t FailAndPrint(int32_t code, const char* name, int line) {
  PrintMessageLine(code, name, line);
  return code;
}

int32_t ReportFileFailure(const char* verb, const char* name) {
  const int reason = errno;
  std::printf("ERROR:  Cannot %s \"%s\" (%s).\n", verb, name, std::strerror(reason));
  return RESULT_FILE_NOT_FOUND;
}

void PrintFileReason(const char* name, int error_number) {
  Say("%s: %s", name, std::strerror(error_number));
}
