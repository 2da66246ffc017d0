// Placeholder stubs until the programming and read-back runs land (replace this file).
#include "prom/program_run.h"

#include "app/result.h"
#include "prom/read_back_run.h"
#include "prom/verify_pass.h"
#include "prom/write_stream.h"

FILE* WbfStream = nullptr;
FILE* ReadDataStream = nullptr;

uint8_t ReverseBits(uint8_t value) { return value; }
int32_t SendRecord() { return ResultCode; }
int32_t WriteImage() { return ResultCode; }
void ReadBackBlock(uint8_t*, int) {}
void CloseReadBackBlock() {}
int32_t VerifyPass() { return ResultCode; }
int32_t ProgramRun() { return Fail(RESULT_UNKNOWN); }
int32_t ReadBackRun() { return Fail(RESULT_UNKNOWN); }
