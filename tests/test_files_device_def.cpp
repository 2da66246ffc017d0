// device.def reader: the kinds of line, the field rules, the line number of the first
// illegal line, the table limit and the file in the current directory.
#include "files/device_def.h"

#include "core/result.h"
#include "tests/support/case_name.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Entry {
  uint32_t idcode;
  int ir_length;
  int bypass_code;
  std::string name;
};

struct DefCase {
  const char* label;
  std::string content;
  int32_t code;                // 0 or 12
  int line;                    // line number in the message of code 12
  std::vector<Entry> entries;  // the table afterwards
  std::string unread = "";     // what the loader must leave unread in the stream
};

std::string IllegalLineMessage(int line) {
  return "ERROR:  Illegal parameter \"device.def\" line " + std::to_string(line) + ".\n";
}

// The content as a device.def file, opened the way LoadDeviceDefs opens it.
FILE* StreamOf(const TempDir& dir, const std::string& content) {
  dir.Write(DEVICE_DEF_FILE, content);
  return std::fopen(dir.File(DEVICE_DEF_FILE).c_str(), "r");
}

std::string Rest(FILE* stream) {
  std::string rest;
  for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) rest += static_cast<char>(c);
  return rest;
}

void ExpectTable(const std::vector<Entry>& entries) {
  ASSERT_EQ(DeviceDefCount, entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(DeviceDefTable.idcode[i], entries[i].idcode);
    EXPECT_EQ(DeviceDefTable.ir_length[i], entries[i].ir_length);
    EXPECT_EQ(DeviceDefTable.bypass_code[i], entries[i].bypass_code);
    EXPECT_EQ(std::string(DeviceDefTable.name[i]), entries[i].name);
  }
}

const std::string COMMENT_PIECE = ";" + std::string(254, 'c');  // exactly one 255-character piece
const std::string NAME_50(50, 'N');
const std::string NAME_51(51, 'N');

const std::vector<DefCase> CASES = {
    {"empty file", "", 0, 0, {}},
    {"comments, empty lines, blank lines", "; header\n\n   \n\t\n  ; indented\n", 0, 0, {}},
    {"example entry with comment", "0123E093 6 3F FPGA_U3 ; configuration FPGA on the board\n", 0, 0,
     {{0x0123E093, 6, 0x3F, "FPGA_U3"}}},
    {"tabs and runs of blanks", "\t 0123E093\t\t6  \t3F\tU3\t \n", 0, 0, {{0x0123E093, 6, 0x3F, "U3"}}},
    {"lone IDCODE then line end", "0123E093\n", 0, 0, {}},
    {"lone IDCODE then ;", "0123E093;note\n", 0, 0, {}},
    {"lone IDCODE then blank and line end", "0123E093 \n", 12, 1, {}},
    {"lone IDCODE then blank and ;", "0123E093 ;note\n", 12, 1, {}},
    {"last line without line end, entry", "; c\n0123E093 6 3F LAST", 0, 0, {{0x0123E093, 6, 0x3F, "LAST"}}},
    {"last line without line end, blanks", "; c\n   ", 12, 2, {}},
    {"last line without line end, lone number", "; c\n0123E093", 12, 2, {}},
    {"carriage return before line feed", "0123E093 6 3F CR\r\n0123E093\r\n\r\n", 0, 0,
     {{0x0123E093, 6, 0x3F, "CR"}}},
    {"IR length 0", "1 0 0 ZERO\n", 12, 1, {}},
    {"IR length 16, bypass FFFF", "1 16 FFFF WIDE\n", 0, 0, {{1, 16, 0xFFFF, "WIDE"}}},
    {"IR length 17", "1 17 1 TOO_WIDE\n", 12, 1, {}},
    {"IR length 08", "1 08 FF EIGHT\n", 0, 0, {{1, 8, 0xFF, "EIGHT"}}},
    {"IR length +6", "1 +6 3F PLUS\n", 0, 0, {{1, 6, 0x3F, "PLUS"}}},
    {"IR length -6", "1 -6 3F MINUS\n", 12, 1, {}},
    {"IR length not ended by a blank", "1 6; 3F X\n", 12, 1, {}},
    {"IR length with hex digits", "1 6A 3F X\n", 12, 1, {}},
    {"IR length beyond 32 bits", "1 4294967302 3F X\n", 12, 1, {}},
    {"bypass 0x10 with IR 4", "1 4 0x10 X\n", 12, 1, {}},
    {"bypass 0xF with IR 4", "1 4 0xF X\n", 0, 0, {{1, 4, 0xF, "X"}}},
    {"bypass spellings", "1 6 0x3F A\n2 6 0X3F B\n3 6 3F C\n4 6 3f D\n5 6 +3F E\n", 0, 0,
     {{1, 6, 0x3F, "A"}, {2, 6, 0x3F, "B"}, {3, 6, 0x3F, "C"}, {4, 6, 0x3F, "D"}, {5, 6, 0x3F, "E"}}},
    {"bypass above FFFF", "1 16 10000 X\n", 12, 1, {}},
    {"bypass -1", "1 16 -1 X\n", 12, 1, {}},
    {"bypass not ended by a blank", "1 8 FF;X\n", 12, 1, {}},
    {"IDCODE with 0x, lower case", "0x0a0b0c0d 2 3 lower\n", 0, 0, {{0x0A0B0C0D, 2, 3, "lower"}}},
    {"IDCODE -1", "-1 4 F X\n", 12, 1, {}},
    {"IDCODE FFFFFFFF", "FFFFFFFF 4 F ALL_ONES\n", 0, 0, {{0xFFFFFFFF, 4, 0xF, "ALL_ONES"}}},
    {"IDCODE with leading zeros", "000FFFFFFFF 4 F ZEROS\n", 0, 0, {{0xFFFFFFFF, 4, 0xF, "ZEROS"}}},
    {"IDCODE of nine digits", "1FFFFFFFF 4 F NINE\n", 12, 1, {}},
    {"lone IDCODE of nine digits", "1FFFFFFFF\n", 12, 1, {}},
    {"IDCODE ended by a letter", "0123E093G 4 F X\n", 12, 1, {}},
    {"name of 50 characters", "1 4 F " + NAME_50 + "\n", 0, 0, {{1, 4, 0xF, NAME_50}}},
    {"name of 51 characters", "1 4 F " + NAME_51 + "\n", 12, 1, {}},
    {"name directly followed by ;", "1 4 F NAME;rest of it\n", 0, 0, {{1, 4, 0xF, "NAME"}}},
    {"name with - and other marks", "1 4 F a-b/c.d#1\n", 0, 0, {{1, 4, 0xF, "a-b/c.d#1"}}},
    {"; in place of the name", "1 4 F ;NAME\n", 12, 1, {}},
    {"no name", "1 4 F \n", 12, 1, {}},
    {"fifth word", "1 4 F NAME more\n", 12, 1, {}},
    {"fifth word after ;", "1 4 F NAME ; more words\n", 0, 0, {{1, 4, 0xF, "NAME"}}},
    {"illegal third line", "; comment\n\nzzz line\n", 12, 3, {}},
    {"loading stops at the first illegal line", "1 4 F ONE\nzzz\n2 4 F TWO\n", 12, 2,
     {{1, 4, 0xF, "ONE"}}, "2 4 F TWO\n"},
    {"long comment, rest illegal", COMMENT_PIECE + "rest of the comment\n1 4 F X\n", 12, 2, {},
     "1 4 F X\n"},
    {"long comment, rest a comment", COMMENT_PIECE + " ; rest\nzzz\n", 12, 3, {}},
    {"long comment, rest blank", COMMENT_PIECE + "   \n1 4 F X\n", 0, 0, {{1, 4, 0xF, "X"}}},
    {"long comment, rest an entry", COMMENT_PIECE + "0123E093 6 3F PIECE\n", 0, 0,
     {{0x0123E093, 6, 0x3F, "PIECE"}}},
    {"long comment, rest a lone number", COMMENT_PIECE + "0123E093\nzzz\n", 12, 3, {}},
};

class DeviceDefCases : public testing::TestWithParam<DefCase> {};

TEST_P(DeviceDefCases, LoadsOrRejects) {
  const DefCase& c = GetParam();
  TempDir dir;
  FILE* stream = StreamOf(dir, c.content);
  ASSERT_NE(stream, nullptr);
  DeviceDefCount = 1234;
  testing::internal::CaptureStdout();
  const int32_t result = LoadDeviceDefsFrom(stream);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, c.code);
  EXPECT_EQ(out, c.code == 0 ? "" : IllegalLineMessage(c.line));
  ExpectTable(c.entries);
  EXPECT_EQ(Rest(stream), c.unread);
  std::fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(Lines, DeviceDefCases, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<DefCase>& info) {
                           return CaseName(info.param.label, info.index);
                         });

// Every line read counts, ignored ones and the pieces of a long line too, so that a
// later message can name an entry's line.
TEST(DeviceDef, EntriesKeepTheirLineNumbers) {
  TempDir dir;
  FILE* stream = StreamOf(dir, "; c\n\n1 4 F A\n" + COMMENT_PIECE + "2 4 F B\n   \n3 4 F C");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(LoadDeviceDefsFrom(stream), RESULT_OK);
  std::fclose(stream);
  ASSERT_EQ(DeviceDefCount, 3);
  EXPECT_EQ(DeviceDefTable.line[0], 3);
  EXPECT_EQ(DeviceDefTable.line[1], 5);
  EXPECT_EQ(DeviceDefTable.line[2], 7);
}

// One comment line, then `entries` entry lines with IDCODEs 1, 2, ...
std::string ManyEntries(int entries) {
  std::string content = "; generated\n";
  for (int i = 1; i <= entries; ++i) content += std::to_string(i) + " 4 F D" + std::to_string(i) + "\n";
  return content;
}

TEST(DeviceDefLimit, TableHoldsExactlyTheMaximum) {
  TempDir dir;
  FILE* stream = StreamOf(dir, ManyEntries(DEVICE_DEF_MAX));
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadDeviceDefsFrom(stream), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(DeviceDefCount, DEVICE_DEF_MAX);
  std::fclose(stream);
}

TEST(DeviceDefLimit, EntryBeyondTheMaximumIsRejectedWithItsLine) {
  TempDir dir;
  FILE* stream = StreamOf(dir, ManyEntries(DEVICE_DEF_MAX + 5));
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadDeviceDefsFrom(stream), RESULT_BAD_PARAMETER);
  // The comment is line 1, so the first entry beyond the table stands on line MAX + 2.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), IllegalLineMessage(DEVICE_DEF_MAX + 2));
  ASSERT_EQ(DeviceDefCount, DEVICE_DEF_MAX);
  const int last = DEVICE_DEF_MAX - 1;
  EXPECT_EQ(DeviceDefTable.idcode[last], 0x10000u);  // "10000" read as hexadecimal
  EXPECT_EQ(std::string(DeviceDefTable.name[last]), "D10000");
  std::fclose(stream);
}

// Runs LoadDeviceDefs with the folder as the current directory.
int32_t LoadIn(const TempDir& dir, std::string& out) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  DeviceDefCount = 1234;
  testing::internal::CaptureStdout();
  const int32_t result = LoadDeviceDefs();
  out = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(previous);
  return result;
}

TEST(DeviceDefFile, MissingFileIsReportedByName) {
  TempDir dir;
  std::string out;
  EXPECT_EQ(LoadIn(dir, out), RESULT_FILE_NOT_FOUND);
  EXPECT_EQ(out, "ERROR:  File not found \"device.def\".\n");
  EXPECT_EQ(DeviceDefCount, 0);
}

TEST(DeviceDefFile, ReadsTheFileOfTheCurrentDirectory) {
  TempDir dir;
  dir.Write("device.def", "; board\n0123E093 6 3F FPGA_U3\r\n\n05026093 8 FF PROM\n");
  std::string out;
  EXPECT_EQ(LoadIn(dir, out), RESULT_OK);
  EXPECT_EQ(out, "");
  ExpectTable({{0x0123E093, 6, 0x3F, "FPGA_U3"}, {0x05026093, 8, 0xFF, "PROM"}});
}

TEST(DeviceDefFile, BadLineOfTheFileIsReportedWithItsNumber) {
  TempDir dir;
  dir.Write("device.def", "0123E093 6 3F FPGA_U3\n; comment\n0123E093 6 40 FPGA_U4\n");
  std::string out;
  EXPECT_EQ(LoadIn(dir, out), RESULT_BAD_PARAMETER);
  EXPECT_EQ(out, IllegalLineMessage(3));
  ExpectTable({{0x0123E093, 6, 0x3F, "FPGA_U3"}});
}

}  // namespace
