// mcs reader: records read one by one, the look-ahead before each of them, the
// nibble-repeat conversion and the start values.
#include "tests/support/mcs_records.h"

#include "tests/support/case_name.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One step of the write stream's pattern: look ahead, then read the record.
struct Step {
  int peek_ended;  // FileEnded after PeekMoreData
  Bytes data;      // RecordData[0 .. RecordLength) after ReadRecord
  int ended;       // FileEnded after ReadRecord
};

struct McsCase {
  const char* label;
  std::string content;
  std::vector<Step> steps;  // until ReadRecord sets FileEnded
};

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

Bytes Counting(int count) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(i));
  return bytes;
}

Bytes Repeated(int count, uint8_t value) { return Bytes(count, value); }

Bytes Join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const std::string END = ":00000001FF\n";
const Bytes SIXTEEN = Counting(16);
const Bytes ALL_255 = Counting(255);
// Data digits for a byte count of FF followed by 100 more bytes that are not part of it.
const std::string OVER_LONG_DATA = Hex(Counting(255)) + Hex(Repeated(100, 0xEE));

const std::vector<McsCase> CASES = {
    {"end record first", END + ":0400000011223344AA\n", {{1, {}, 1}}},
    {"no end record", ":0200000011227A\n", {{0, {0x11, 0x22}, 0}, {1, {}, 1}}},
    {"address records between data",
     ":02000000AABB99\n:020000040001F9\n:02000000CCDD55\n" + END,
     {{0, {0xAA, 0xBB}, 0}, {0, {}, 0}, {0, {0xCC, 0xDD}, 0}, {1, {}, 1}}},
    {"other record types passed over", ":0200001011225A\n:04000005000000C534\n:01000000770E\n" + END,
     {{0, {}, 0}, {0, {}, 0}, {0, {0x77}, 0}, {1, {}, 1}}},
    {"addresses ignored", ":01FFF000A1FF\n:01000000B2FF\n:01001000C3FF\n" + END,
     {{0, {0xA1}, 0}, {0, {0xB2}, 0}, {0, {0xC3}, 0}, {1, {}, 1}}},
    {"lower-case digits", ":0a0000000123456789abcdefABcd99\n" + END,
     {{0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD}, 0}, {1, {}, 1}}},
    {"byte count 00", ":00000000FF\n:00000000FF\n" + END, {{0, {}, 0}, {0, {}, 0}, {1, {}, 1}}},
    {"5G and G5", ":04000000G55GGG3H00\n" + END, {{0, {0x05, 0x55, 0x55, 0x33}, 0}, {1, {}, 1}}},
    {"short data takes the checksum and repeats the last nibble", ":04000000AABB0D\n" + END,
     {{0, {0xAA, 0xBB, 0x0D, 0xDD}, 0}, {1, {}, 1}}},
    {"short lines passed over", "\n:0000000\n:00\n:01000000770E\n" + END,
     {{0, {}, 0}, {0, {}, 0}, {0, {}, 0}, {0, {0x77}, 0}, {1, {}, 1}}},
    // "0G" and "G1" would convert to 0x00 and 0x01; as characters they are neither type.
    {"type compared as two characters", ":0200000GAABB00\n:020000G1AABB00\n:01000000770E\n" + END,
     {{0, {}, 0}, {0, {}, 0}, {0, {0x77}, 0}, {1, {}, 1}}},
    {"last line without line end, alone", ":02000000ABCD00", {{1, {0xAB, 0xCD}, 0}, {1, {}, 1}}},
    {"last line without line end, after data", ":01000000110E\n:02000000ABCD00",
     {{0, {0x11}, 0}, {1, {0xAB, 0xCD}, 0}, {1, {}, 1}}},
    {"carriage returns before line feeds", ":02000000ABCD00\r\n:01000000EF00\r\n:00000001FF\r\n",
     {{0, {0xAB, 0xCD}, 0}, {0, {0xEF}, 0}, {1, {}, 1}}},
    {"record of 255 bytes", ":FF000000" + Hex(ALL_255) + "00\n" + END, {{0, ALL_255, 0}, {1, {}, 1}}},
    {"record of 255 bytes without checksum", ":FF000000" + Hex(ALL_255) + "\n",
     {{0, ALL_255, 0}, {1, {}, 1}}},
    {"byte count far beyond the line", ":FF000000AB\n",
     {{0, Join({0xAB}, Repeated(254, 0xBB)), 0}, {1, {}, 1}}},
    {"over-long data line keeps its record, rest passed over",
     ":FF000000" + OVER_LONG_DATA + "\n:01000000770E\n" + END,
     {{0, ALL_255, 0}, {0, {0x77}, 0}, {1, {}, 1}}},
    {"over-long blank tail after a record", ":10000000" + Hex(SIXTEEN) + "00" + std::string(600, ' ') +
                                              "\n:01000000770E\n" + END,
     {{0, SIXTEEN, 0}, {0, {0x77}, 0}, {1, {}, 1}}},
    {"over-long other record never reads as data", ":02000004" + std::string(700, '0') + "\n" + END,
     {{1, {}, 0}, {1, {}, 1}}},
    {"over-long last line without line end", ":01000000110E\n:FF000000" + OVER_LONG_DATA,
     {{0, {0x11}, 0}, {1, ALL_255, 0}, {1, {}, 1}}},
};

class McsCases : public testing::TestWithParam<McsCase> {};

// Runs the steps on the file: before each ReadRecord a look-ahead, which must leave the
// position where it was when it finds data. When it finds none, the test puts the position
// back itself so that ReadRecord is checked on every line.
TEST_P(McsCases, ReadsRecordsAndLooksAhead) {
  const McsCase& c = GetParam();
  TempDir dir;
  dir.Write("image.mcs", c.content);
  // Binary mode: the reader takes a carriage return before the line end in its stride,
  // and positions in a binary stream are exact byte offsets on every platform.
  FILE* stream = std::fopen(dir.File("image.mcs").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  McsStream = stream;
  FileEnded = 0;
  std::size_t step = 0;
  do {
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_LT(step, c.steps.size()) << "more records than expected";
    const long before = std::ftell(stream);
    PeekMoreData();
    EXPECT_EQ(FileEnded, c.steps[step].peek_ended);
    if (FileEnded == 0) {
      EXPECT_EQ(std::ftell(stream), before);
    }
    std::fseek(stream, before, SEEK_SET);
    ReadRecord();
    EXPECT_EQ(Bytes(RecordData, RecordData + RecordLength), c.steps[step].data);
    EXPECT_EQ(FileEnded, c.steps[step].ended);
    ++step;
  } while (FileEnded == 0);
  EXPECT_EQ(step, c.steps.size());
  McsStream = nullptr;
  std::fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(Files, McsCases, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<McsCase>& info) {
                           return CaseName(info.param.label, info.index);
                         });

struct HexCase {
  std::string source;  // the terminator stands for a cleared buffer
  int count;
  Bytes expected;
};

TEST(HexToBytes, RepeatsTheNibbleBeforeAnyOtherCharacter) {
  const std::vector<HexCase> cases = {
      {"09AF", 2, {0x09, 0xAF}},
      {"G5", 1, {0x05}},
      {"5G", 1, {0x55}},
      {"7GGG", 2, {0x77, 0x77}},
      {"A", 2, {0xAA, 0xAA}},
      {"", 1, {0x00}},
      {"0a", 1, {0x00}},  // only upper-case letters are digits here
      {"1a2b", 2, {0x11, 0x22}},
      {"12345678", 2, {0x12, 0x34}},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.source);
    std::string source = c.source;
    source.resize(2 * c.count, '\0');
    Bytes got(c.count + 1, 0x5A);
    HexToBytes(got.data(), source.data(), c.count);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + c.count), c.expected);
    EXPECT_EQ(got[c.count], 0x5A) << "wrote past the count";
  }
}

TEST(McsReader, ResetGivesTheStartValuesWithoutClosingTheStream) {
  TempDir dir;
  FILE* stream = std::fopen(dir.File("scratch").c_str(), "w+");
  ASSERT_NE(stream, nullptr);
  McsStream = stream;
  RecordData[0] = 1;
  RecordData[RECORD_DATA_SIZE - 1] = 2;
  RecordLength = 9;
  CarryPending = 1;
  FileEnded = 0;
  ResetMcsReader();
  EXPECT_EQ(McsStream, nullptr);
  EXPECT_EQ(Bytes(RecordData, RecordData + RECORD_DATA_SIZE), Bytes(RECORD_DATA_SIZE, 0));
  EXPECT_EQ(RecordLength, 0);
  EXPECT_EQ(CarryPending, 0);
  EXPECT_EQ(FileEnded, 1);
  EXPECT_EQ(std::fputc('x', stream), 'x');  // still open
  std::fclose(stream);
}

}  // namespace
