// mcs reader: takes the data records of an Intel HEX file in file order, ignoring
// addresses, checksums and every other record type.
#include "tests/support/mcs_records.h"

#include <cstring>

FILE* McsStream = nullptr;
uint8_t RecordData[RECORD_DATA_SIZE];
uint8_t RecordLength = 0;
uint8_t FileEnded = 1;
uint8_t CarryPending = 0;

namespace {

// Field offsets within a record line.
constexpr int BYTE_COUNT_OFFSET = 1;
constexpr int RECORD_TYPE_OFFSET = 7;
constexpr int DATA_OFFSET = 9;
constexpr int RECORD_DATA_MAX = 255;  // a byte count has two hex digits
constexpr int CHECKSUM_CHARS = 2;
constexpr int LINE_END_CHARS = 2;     // a carriage return may stay before the line feed
// The longest valid record line with its line end, plus the terminator.
constexpr int LINE_BUFFER_SIZE =
    DATA_OFFSET + 2 * RECORD_DATA_MAX + CHECKSUM_CHARS + LINE_END_CHARS + 1;
static_assert(DATA_OFFSET + 2 * RECORD_DATA_MAX <= LINE_BUFFER_SIZE,
              "the data of the largest byte count must lie inside the line buffer");
static_assert(RECORD_DATA_MAX <= RECORD_DATA_SIZE, "RecordData must hold a whole record");

constexpr char LINE_END = '\n';
constexpr char DATA_RECORD[] = "00";
constexpr char END_RECORD[] = "01";
constexpr int RECORD_TYPE_CHARS = 2;

// Shared by ReadRecord and PeekMoreData; cleared before every read.
char LineBuffer[LINE_BUFFER_SIZE];

enum class LineRead { NONE, ENDED, UNENDED };

// Reads one line into the cleared LineBuffer. A line longer than the buffer keeps its
// first characters; the rest of it is passed over up to its line end, so that it never
// reads as a record of its own. UNENDED: the line stopped at the end of the file.
LineRead ReadLine() {
  std::memset(LineBuffer, 0, sizeof LineBuffer);
  if (McsStream == nullptr) return LineRead::NONE;
  if (std::fgets(LineBuffer, LINE_BUFFER_SIZE, McsStream) == nullptr) return LineRead::NONE;
  if (std::memchr(LineBuffer, LINE_END, LINE_BUFFER_SIZE) != nullptr) return LineRead::ENDED;
  if (std::feof(McsStream) || std::ferror(McsStream)) return LineRead::UNENDED;
  for (;;) {
    const int c = std::getc(McsStream);
    if (c == EOF) return LineRead::UNENDED;
    if (c == LINE_END) return LineRead::ENDED;
  }
}

bool IsRecordType(const char* type) {
  return std::memcmp(LineBuffer + RECORD_TYPE_OFFSET, type, RECORD_TYPE_CHARS) == 0;
}

void UpperCaseLine() {
  for (char& c : LineBuffer) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Nibble value of an upper-case hex digit, or -1.
int NibbleValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void HexToBytes(uint8_t* destination, const char* source, int count) {
  // A character that is not a digit repeats the nibble before it.
  int nibble = 0;
  for (int i = 0; i < count; ++i) {
    const int high = NibbleValue(source[2 * i]);
    if (high >= 0) nibble = high;
    const int high_nibble = nibble;
    const int low = NibbleValue(source[2 * i + 1]);
    if (low >= 0) nibble = low;
    destination[i] = static_cast<uint8_t>((high_nibble << 4) | nibble);
  }
}

void ReadRecord() {
  RecordLength = 0;
  FileEnded = 0;
  if (ReadLine() == LineRead::NONE) {
    FileEnded = 1;
    return;
  }
  if (IsRecordType(END_RECORD)) {
    FileEnded = 1;
    return;
  }
  if (!IsRecordType(DATA_RECORD)) return;
  UpperCaseLine();
  HexToBytes(&RecordLength, LineBuffer + BYTE_COUNT_OFFSET, 1);
  HexToBytes(RecordData, LineBuffer + DATA_OFFSET, RecordLength);
}

void PeekMoreData() {
  FileEnded = 1;
  if (McsStream == nullptr) return;
  fpos_t start;
  if (std::fgetpos(McsStream, &start) != 0) return;
  for (;;) {
    if (ReadLine() != LineRead::ENDED) return;
    if (IsRecordType(END_RECORD)) return;
    if (IsRecordType(DATA_RECORD)) {
      if (std::fsetpos(McsStream, &start) != 0) return;
      FileEnded = 0;
      return;
    }
  }
}

void ResetMcsReader() {
  std::memset(RecordData, 0, sizeof RecordData);
  RecordLength = 0;
  CarryPending = 0;
  FileEnded = 1;
  McsStream = nullptr;
}
