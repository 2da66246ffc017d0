#include "prom/write_stream.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/result.h"
#include "core/run_options.h"
#include "core/stop.h"
#include "jtag/instruction.h"
#include "jtag/run_data.h"
#include "jtag/tap.h"
#include "platform/platform.h"
#include "prom/program_run.h"
#include "prom/run_end.h"
#include "prom/run_outputs.h"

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

// Sends the image's bytes from McsSource.next up to end, one after the other. True when
// every byte was sent.
//
// Every byte with an update cycle is followed by a ready poll, whose clocks shift bits
// into the data register; leaving Shift-DR after them would program those bits as one
// more byte. So the stream only ends after a byte sent without an update cycle, which
// the closing move to Run-Test/Idle takes in: the file's last byte, the PROM's last
// byte, or, when the run must end (a pending stop, a copy that could not be written),
// the next byte. A stop before the first byte, or a failed road, ends it at once.
bool SendBytes(const std::vector<uint8_t>& image, size_t end) {
  const bool to_sum = RunOptions.debug_files || RunOptions.write_wbf;
  const size_t file_last = image.size() - 1;
  bool ending = false;  // this byte is the last one the run sends
  for (; McsSource.next < end; ++McsSource.next) {
    const StopCause stop = StopPending();
    if (stop != STOP_NONE) {
      if (SendByte == 0 || stop == STOP_BACKEND) {
        CheckStop();
        return false;
      }
      ending = true;
    }
    const uint8_t value = ReverseBits(image[McsSource.next]);
    // The PROM's last byte and the file's last byte get no update cycle: the closing
    // move to Run-Test/Idle shifts their last bit and takes them in.
    const bool update = !ending && SendByte != PROM_LAST_BYTE && McsSource.next != file_last;
    ShiftDataByte(value, update);
    if (update) WaitWriteReady();  // a time-out stays in ResultCode; the stream goes on
    ImageBuffer[SendByte] = value;
    if (to_sum) WriteCheckSum = static_cast<uint16_t>(WriteCheckSum + value);
    ++SendByte;
    if (SendByte % PROGRESS_INTERVAL == 0) ProgressMark();
    if (OutputIsOpen(WriteDataFile) && OutputPut(WriteDataFile, value) != RESULT_OK) {
      ending = true;  // the failure is recorded and said
    }
    if (OutputIsOpen(WbfFile) && OutputPut(WbfFile, value) != RESULT_OK) ending = true;
    if (ending && !update) {
      ++McsSource.next;
      if (ResultCode != RESULT_FILE_NOT_FOUND) CheckStop();  // a failed copy keeps its code
      return false;
    }
  }
  return true;
}

// The erased rest of the PROM reads 0xFF, so the -deb sum covers it as if it were sent.
void CompleteWriteCheckSum() {
  const uint32_t erased_rest = static_cast<uint32_t>(IMAGE_SIZE - SendByte);
  WriteCheckSum = static_cast<uint16_t>(WriteCheckSum + ERASED_BYTE * erased_rest);
}

}  // namespace

uint8_t ReverseBits(uint8_t value) { return REVERSE_TABLE[value]; }

ImageSource McsSource;

int32_t WriteImage() {
  ProgressMarkTime = ProcessMillis();
  TapGoto(TAP_SHIFT_DR);  // starts the stream with no result recorded
  SendByte = 0;
  McsSource.fresh = false;
  static const std::vector<uint8_t> NO_DATA;
  const std::vector<uint8_t>& image = McsSource.image != nullptr ? *McsSource.image : NO_DATA;
  const size_t end = std::min(image.size(), McsSource.next + static_cast<size_t>(IMAGE_SIZE));
  PromWork.to_send = static_cast<int32_t>(end - McsSource.next);
  if (McsSource.next < end) {
    const bool completed = SendBytes(image, end);
    if (completed && end == image.size() && RunOptions.debug_files) CompleteWriteCheckSum();
    std::fputc('\n', stdout);  // ends the line of progress dots
  }
  // TapGoto clears ResultCode; the stream's own result survives the closing move.
  const int32_t stream_result = ResultCode;
  TapGoto(TAP_IDLE);
  ResultCode = stream_result;
  std::printf("SendByte  :%d\n", SendByte);
  return ResultCode;
}
