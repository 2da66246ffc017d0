// The genuine XC18V04 as its vendor's programming software drives it: in ISP mode, the
// image goes in rows of 4096 bits (FDATA0), each programmed at its address (FADDR) by
// FPGM during a fixed wait in Run-Test/Idle; erase, the closing SERASE and leaving ISP
// mode (CONLD) are fixed waits as well, and nothing is polled. Reads go row by row
// through FVFY0. Leaving Run-Test/Idle before a wait is over cuts the operation short, so
// every wait is RunTestIdle, whatever road carries the pins.
// Every step goes through the engine's scans, waits and resets, so a run with a recorder
// is written down whole as SVF.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/result.h"
#include "core/run_options.h"
#include "core/say.h"
#include "core/stop.h"
#include "jtag/scan.h"
#include "prom/algorithm.h"

namespace {

// Instructions (8 bits).
constexpr uint8_t ISPEN = 0xE8;    // enter ISP mode: shift ISP_KEY through its 6 bits
constexpr uint8_t FADDR = 0xEB;    // the 16-bit address register
constexpr uint8_t FERASE = 0xEC;   // erase the array, at ERASE_ADDRESS
constexpr uint8_t FDATA0 = 0xED;   // one row of data
constexpr uint8_t FPGM = 0xEA;     // program FDATA0 (or FDATA3) at the address
constexpr uint8_t FVFY0 = 0xEF;    // read the row at the address
constexpr uint8_t SERASE = 0x0A;   // after the last row, at ERASE_ADDRESS
constexpr uint8_t FDATA3 = 0xF3;   // the configuration bits
constexpr uint8_t FVFY3 = 0xE2;    // read them back
constexpr uint8_t CONLD = 0xF0;    // leave ISP mode
constexpr uint8_t CONFIG = 0xEE;   // the FPGA loads from the PROM
constexpr uint8_t BYPASS = 0xFF;

constexpr int ISPEN_BITS = 6;
constexpr uint32_t ISP_KEY = 0x34;
constexpr int ADDRESS_BITS = 16;
constexpr uint32_t ERASE_ADDRESS = 0x0001;
constexpr uint32_t CONFIG_ADDRESS = 0x8000;
constexpr uint32_t ROW_ADDRESS_STEP = 0x20;  // row r lies at r * 0x20
constexpr int ROW_BYTES = 512;
constexpr int ROW_BITS = 8 * ROW_BYTES;
constexpr int CONFIG_BITS = 3;
constexpr uint32_t CONFIG_VALUE = 0b101;  // what every vendor file writes there
// After CONLD, an instruction scan captures exactly this; other bits mean a protected part.
constexpr uint8_t IR_CAPTURE_OUT_OF_ISP = 0x01;

// The waits in Run-Test/Idle, in microseconds.
constexpr uint32_t ERASE_US = 15000000;
constexpr uint32_t PROGRAM_US = 14000;
constexpr uint32_t SERASE_US = 37000;
constexpr uint32_t CONLD_US = 110000;
constexpr uint32_t READ_US = 50;
static_assert(ROW_BITS <= SCAN_BITS_MAX, "a row is one scan");

// A register value as scan bits, bit 0 first.
void ValueBits(uint32_t value, int count, uint8_t* bits) {
  for (int bit = 0; bit < count; ++bit) bits[bit] = static_cast<uint8_t>((value >> bit) & 1);
}

uint32_t BitsValue(const uint8_t* bits, int count) {
  uint32_t value = 0;
  for (int bit = 0; bit < count; ++bit) value |= static_cast<uint32_t>(bits[bit] & 1) << bit;
  return value;
}

// Bytes in the form they are kept (the .wbf form), each shifted from its top bit: the
// image byte's bit 0 goes first.
void BytesBits(const uint8_t* bytes, int count, uint8_t* bits) {
  for (int i = 0; i < count; ++i) {
    for (int bit = 0; bit < 8; ++bit) bits[8 * i + bit] = static_cast<uint8_t>((bytes[i] >> (7 - bit)) & 1);
  }
}

void BitsBytes(const uint8_t* bits, int count, uint8_t* bytes) {
  for (int i = 0; i < count; ++i) {
    uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) value = static_cast<uint8_t>((value << 1) | (bits[8 * i + bit] & 1));
    bytes[i] = value;
  }
}

// A comment in the SVF record, when the run is recorded.
void Note(const PromRun& run, const char* what) {
  if (!SvfRecording(run.target.record)) return;
  SvfNote(*run.target.record, "device " + std::to_string(run.work.ordinal + 1) + ": " + what);
}

void Load(const PromRun& run, uint8_t code) { ScanInstruction(run.target, code, nullptr); }

void LoadWithData(const PromRun& run, uint8_t code, uint32_t value, int count) {
  uint8_t bits[ADDRESS_BITS];
  Load(run, code);
  ValueBits(value, count, bits);
  ShiftData(run.target, bits, nullptr, count);
}

void SetAddress(const PromRun& run, uint32_t address) { LoadWithData(run, FADDR, address, ADDRESS_BITS); }

void EnterIsp(const PromRun& run) { LoadWithData(run, ISPEN, ISP_KEY, ISPEN_BITS); }

void LeaveIsp(const PromRun& run) {
  Load(run, CONLD);
  RunTestIdle(run.target, CONLD_US);
}

// Out of ISP mode, the part must show the capture of an unprotected XC18V04; then
// Test-Logic-Reset and into ISP mode.
int32_t Enter(PromRun& run) {
  Note(run, "out of ISP mode, the instruction capture of an unprotected part, into ISP mode");
  LeaveIsp(run);
  uint8_t capture = 0;
  ScanInstruction(run.target, BYPASS, &capture);
  if (const int32_t stop = CheckRoadStop()) return stop;
  if (capture != IR_CAPTURE_OUT_OF_ISP) {
    Say("device %d: the instruction register captured 0x%02X out of ISP mode, 0x%02X expected "
        "(a protected part, or not an XC18V04)",
        run.work.ordinal + 1, capture, IR_CAPTURE_OUT_OF_ISP);
    return RESULT_TDO_MISMATCH;
  }
  TestLogicReset(run.target);
  EnterIsp(run);
  return RESULT_OK;
}

int32_t Erase(PromRun& run) {
  Note(run, "erase");
  SetAddress(run, ERASE_ADDRESS);
  Load(run, FERASE);
  RunTestIdle(run.target, ERASE_US);
  LeaveIsp(run);
  TestLogicReset(run.target);
  EnterIsp(run);
  return CheckRoadStop();
}

// One row: its bytes (padded with the erased value) into FDATA0, its address, FPGM.
void ProgramRow(const PromRun& run, const uint8_t* row, uint32_t index) {
  uint8_t bits[ROW_BITS];
  BytesBits(row, ROW_BYTES, bits);
  Load(run, FDATA0);
  ShiftData(run.target, bits, nullptr, ROW_BITS);
  SetAddress(run, index * ROW_ADDRESS_STEP);
  Load(run, FPGM);
  RunTestIdle(run.target, PROGRAM_US);
}

// After the rows: SERASE, then the configuration bits, programmed and read back.
int32_t Finish(PromRun& run) {
  Note(run, "SERASE, then the configuration bits, programmed and read back");
  SetAddress(run, ERASE_ADDRESS);
  Load(run, SERASE);
  RunTestIdle(run.target, SERASE_US);
  LeaveIsp(run);
  EnterIsp(run);
  SetAddress(run, CONFIG_ADDRESS);
  LoadWithData(run, FDATA3, CONFIG_VALUE, CONFIG_BITS);
  Load(run, FPGM);
  RunTestIdle(run.target, PROGRAM_US);
  Load(run, FVFY3);
  RunTestIdle(run.target, READ_US);
  uint8_t in[CONFIG_BITS] = {};
  uint8_t out[CONFIG_BITS] = {};
  ShiftData(run.target, in, out, CONFIG_BITS);
  if (const int32_t stop = CheckRoadStop()) return stop;
  const uint32_t read = BitsValue(out, CONFIG_BITS);
  if (read != CONFIG_VALUE) {
    Say("device %d: the configuration bits read 0x%X after programming, 0x%X expected",
        run.work.ordinal + 1, static_cast<unsigned>(read), static_cast<unsigned>(CONFIG_VALUE));
    return RESULT_TDO_MISMATCH;
  }
  LeaveIsp(run);
  EnterIsp(run);  // the runs verify in ISP mode
  return RESULT_OK;
}

// The rows of the source's next bytes (up to IMAGE_SIZE), copied to writedata.bin (-deb)
// and the .wbf file (-wv) when open. A stop ends it between rows; an output (or the SVF
// record) that cannot be written ends it after the row under way. Returns the first failure.
int32_t WriteRows(PromRun& run, size_t end) {
  const std::vector<uint8_t>& image = *run.source.image;
  const bool to_sum = RunOptions.debug_files || RunOptions.write_wbf;
  int32_t result = RESULT_OK;
  for (uint32_t index = 0; run.source.next < end; ++index) {
    if (const int32_t stop = CheckStop()) return stop;  // between rows, never within one
    uint8_t row[ROW_BYTES];
    const int count = static_cast<int>(std::min<size_t>(ROW_BYTES, end - run.source.next));
    for (int i = 0; i < count; ++i) row[i] = ReverseBits(image[run.source.next + static_cast<size_t>(i)]);
    std::memset(row + count, ERASED_BYTE, static_cast<size_t>(ROW_BYTES - count));
    ProgramRow(run, row, index);
    run.source.next += static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
      if (to_sum) run.write_check_sum = static_cast<uint16_t>(run.write_check_sum + row[i]);
      ++run.send_byte;
      if (run.send_byte % PROGRESS_INTERVAL == 0) std::fputc('.', stdout);
    }
    for (OutputFile* copy : {&run.write_data, &run.wbf}) {
      if (OutputIsOpen(*copy) && OutputWrite(*copy, row, static_cast<size_t>(count)) != RESULT_OK) {
        result = RESULT_FILE_NOT_FOUND;  // said by the output file
      }
    }
    if (RecordFailed(run)) result = RESULT_FILE_NOT_FOUND;  // said by the record's file
    if (result != RESULT_OK) return result;
  }
  return CheckRoadStop();
}

int32_t Write(PromRun& run) {
  const size_t end = BeginWrite(run);
  int32_t result = RESULT_OK;
  if (run.source.next < end) {
    Note(run, "rows, each FDATA0, FADDR, FPGM");
    result = WriteRows(run, end);
    if (result == RESULT_OK && end == run.source.image->size() && RunOptions.debug_files) {
      CompleteWriteCheckSum(run);
    }
    std::fputc('\n', stdout);  // ends the line of progress dots
  }
  std::printf("SendByte  :%d\n", run.send_byte);
  if (result != RESULT_OK) return result;
  return Finish(run);
}

// One row, or the first count bytes of it: its address, FVFY0, the read's wait, 4096
// bits out.
void ReadBlock(PromRun& run, int32_t offset, uint8_t* buffer, int count) {
  uint8_t bits[ROW_BITS];
  static const uint8_t ZEROS[ROW_BITS] = {};  // what goes in while the row comes out
  if (offset == 0) Note(run, "read back, row by row: FADDR, FVFY0, the row as read");
  SetAddress(run, static_cast<uint32_t>(offset / ROW_BYTES) * ROW_ADDRESS_STEP);
  Load(run, FVFY0);
  RunTestIdle(run.target, READ_US);
  ShiftData(run.target, ZEROS, bits, ROW_BITS);
  uint8_t row[ROW_BYTES];
  BitsBytes(bits, ROW_BYTES, row);
  std::memset(buffer, 0, READ_BLOCK_SIZE);
  std::memcpy(buffer, row, static_cast<size_t>(std::min(count, ROW_BYTES)));
}

void CloseBlock(PromRun&) {}

void Leave(PromRun& run) {
  Note(run, "out of ISP mode");
  LeaveIsp(run);
  Load(run, BYPASS);
}

void Configure(PromRun& run) {
  Note(run, "the FPGA loads from the PROM");
  Load(run, CONFIG);
  TestLogicReset(run.target);
}

// The rows programmed so far stay as they are; ISP mode is left before Test-Logic-Reset.
void EndEarly(PromRun& run) {
  LeaveIsp(run);
  TestLogicReset(run.target);
}

}  // namespace

const PromAlgorithm ISP_ROWS{ROW_BYTES, Enter, Erase, Write, ReadBlock, CloseBlock, Leave, Configure, EndEarly};
