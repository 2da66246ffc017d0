#include "prom/write_stream.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/result.h"
#include "core/run_options.h"
#include "core/stop.h"
#include "files/mcs.h"
#include "jtag/instruction.h"
#include "jtag/run_data.h"
#include "jtag/tap.h"
#include "platform/platform.h"
#include "prom/program_run.h"

namespace {

constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (value & (1 << bit)) reversed |= static_cast<uint8_t>(0x80 >> bit);
    }
    table[value] = reversed;
  }
  return table;
}

constexpr std::array<uint8_t, 256> REVERSE_TABLE = MakeReverseTable();

// Called after each byte that made SendByte a multiple of the progress interval: the
// write-poll time limit restarts here.
void ProgressMark() {
  ProgressMarkTime = ProcessMillis();
  std::fputc('.', stdout);
}

// The head of the current record fills the PROM; its tail waits at the front of a
// cleared RecordData for the next PROM's stream.
void SplitRecord(uint8_t length) {
  const uint8_t head = static_cast<uint8_t>(IMAGE_SIZE - SendByte);
  const uint8_t tail = static_cast<uint8_t>(length - head);
  RecordLength = head;
  SendRecord();
  uint8_t tail_bytes[RECORD_DATA_SIZE];
  std::memcpy(tail_bytes, RecordData + head, tail);
  std::memset(RecordData, 0, sizeof RecordData);
  std::memcpy(RecordData, tail_bytes, tail);
  RecordLength = tail;
  CarryPending = 1;
}

// The erased rest of the PROM reads 0xFF, so the -deb sum covers it as if it were sent.
void CompleteWriteCheckSum() {
  const uint32_t erased_rest = static_cast<uint32_t>(IMAGE_SIZE - SendByte);
  WriteCheckSum = static_cast<uint16_t>(WriteCheckSum + ERASED_BYTE * erased_rest);
}

}  // namespace

uint8_t ReverseBits(uint8_t value) { return REVERSE_TABLE[value]; }

int32_t SendRecord() {
  PeekMoreData();
  if (RecordLength == 0) return ResultCode;
  const bool to_sum = RunOptions.debug_files || RunOptions.write_wbf;
  FILE* const debug_copy = RunOptions.debug_files ? WriteDataStream : nullptr;
  FILE* const wbf_copy = RunOptions.write_wbf ? WbfStream : nullptr;
  const int last = RecordLength - 1;
  for (int i = 0; i <= last; ++i) {
    if (CheckStop()) return ResultCode;
    const uint8_t value = ReverseBits(RecordData[i]);
    // The PROM's last byte and the file's last byte get no update cycle: the closing
    // move to Run-Test/Idle shifts their last bit and takes them in.
    const bool update = SendByte != PROM_LAST_BYTE && !(FileEnded == 1 && i == last);
    ShiftDataByte(value, update);
    if (update) WaitWriteReady();  // a time-out stays in ResultCode; the stream goes on
    ImageBuffer[SendByte] = value;
    if (to_sum) WriteCheckSum = static_cast<uint16_t>(WriteCheckSum + value);
    ++SendByte;
    if (SendByte % PROGRESS_INTERVAL == 0) ProgressMark();
    if (debug_copy != nullptr) std::fputc(value, debug_copy);
    if (wbf_copy != nullptr) std::fputc(value, wbf_copy);
  }
  return ResultCode;
}

int32_t WriteImage() {
  ProgressMarkTime = ProcessMillis();
  TapGoto(TAP_SHIFT_DR);  // starts the stream with no result recorded
  SendByte = 0;
  bool stream_ran = true;
  if (CarryPending == 0) {
    ReadRecord();
    stream_ran = FileEnded == 0;
  }
  if (stream_ran) {
    CarryPending = 0;
    SendRecord();
    while (SendByte < IMAGE_SIZE) {
      if (CheckStop()) break;
      if (FileEnded == 1) {
        if (RunOptions.debug_files) CompleteWriteCheckSum();
        break;
      }
      ReadRecord();
      const uint8_t length = RecordLength;
      if (SendByte + length <= IMAGE_SIZE) {
        SendRecord();
        continue;
      }
      SplitRecord(length);
      if (CheckStop()) break;
      if (RunOptions.file_count > 1) {
        Fail(RESULT_FILE_COUNT);
        break;
      }
    }
    std::fputc('\n', stdout);  // ends the line of progress dots
  }
  // TapGoto clears ResultCode; the stream's own result survives the closing move.
  const int32_t stream_result = ResultCode;
  TapGoto(TAP_IDLE);
  ResultCode = stream_result;
  std::printf("SendByte  :%d\n", SendByte);
  return ResultCode;
}
