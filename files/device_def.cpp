// device.def reader: one device type per line, read in pieces of at most 255
// characters, stopping at the first illegal line with its 1-based number.
#include "files/device_def.h"

#include "core/result.h"

#include <cerrno>

#include <cstdint>

DeviceDefTableRecord DeviceDefTable;
uint16_t DeviceDefCount = 0;

namespace {

constexpr int PIECE_MAX = 255;                  // characters taken by one read
constexpr int PIECE_BUFFER_SIZE = PIECE_MAX + 1;  // plus the terminator
constexpr uint64_t FIELD_VALUE_MAX = 0xFFFFFFFFu; // a number must fit in 32 bits
constexpr uint32_t IR_LENGTH_MIN = 1;
constexpr uint32_t IR_LENGTH_MAX = 16;
constexpr uint32_t BYPASS_CODE_MAX = 0xFFFF;
constexpr int HEX_BASE = 16;
constexpr int DECIMAL_BASE = 10;
constexpr char COMMENT = ';';
constexpr char LINE_END = '\n';
constexpr char TEXT_END = '\0';

struct Entry {
  uint32_t idcode;
  uint8_t ir_length;
  uint16_t bypass_code;
  char name[DEVICE_NAME_MAX + 1];
};

enum class LineKind { IGNORED, ENTRY, ILLEGAL };

// Reads the next piece of a line: at most PIECE_MAX characters, up to and including
// the line end. A carriage return directly before a line feed reads as part of the line
// end, as in text mode on every platform. False at the end of the file or on a read error.
bool ReadPiece(FILE* stream, char* piece) {
  int length = 0;
  while (length < PIECE_MAX) {
    int c = std::getc(stream);
    if (c == EOF) break;
    if (c == '\r') {
      const int next = std::getc(stream);
      if (next == LINE_END) {
        c = LINE_END;
      } else if (next != EOF) {
        std::ungetc(next, stream);
      }
    }
    piece[length++] = static_cast<char>(c);
    if (c == LINE_END) break;
  }
  piece[length] = TEXT_END;
  if (std::ferror(stream)) return false;
  return length > 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* text) {
  while (IsBlank(*text)) ++text;
  return text;
}

// Digit value of c in the base, or -1.
int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

struct Number {
  uint64_t value;
  bool fits;        // false when the value does not fit in 32 bits
  const char* end;  // first character after the number, or the field start without digits
};

// An unsigned number: optional "+", in base 16 an optional "0x"/"0X", then digits.
Number ReadNumber(const char* field, int base) {
  const char* text = field;
  if (*text == '+') ++text;
  if (base == HEX_BASE && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      DigitValue(text[2], base) >= 0) {
    text += 2;
  }
  Number number{0, true, field};
  if (DigitValue(*text, base) < 0) return number;
  while (DigitValue(*text, base) >= 0) {
    if (number.fits) {
      number.value = number.value * base + DigitValue(*text, base);
      if (number.value > FIELD_VALUE_MAX) number.fits = false;
    }
    ++text;
  }
  number.end = text;
  return number;
}

// A number field that must be ended by a blank; false when it is not acceptable.
bool ReadBlankEndedField(const char*& text, int base, uint64_t& value) {
  text = SkipBlanks(text);
  if (*text == '-') return false;
  const Number number = ReadNumber(text, base);
  if (!number.fits || !IsBlank(*number.end)) return false;
  value = number.value;
  text = number.end;
  return true;
}

bool ReadName(const char*& text, char* name) {
  text = SkipBlanks(text);
  if (*text == COMMENT) return false;
  int length = 0;
  while (!IsBlank(text[length]) && text[length] != LINE_END && text[length] != TEXT_END &&
         text[length] != COMMENT) {
    if (length == DEVICE_NAME_MAX) return false;
    name[length] = text[length];
    ++length;
  }
  if (length == 0) return false;
  name[length] = TEXT_END;
  text += length;
  return true;
}

bool IsLineRestAllowed(const char* text) {
  text = SkipBlanks(text);
  return *text == COMMENT || *text == LINE_END || *text == TEXT_END;
}

LineKind ParseLine(const char* line, Entry& entry) {
  const char* text = SkipBlanks(line);
  if (*text == '-') return LineKind::ILLEGAL;
  const Number idcode = ReadNumber(text, HEX_BASE);
  if (!idcode.fits) return LineKind::ILLEGAL;
  if (*idcode.end == COMMENT || *idcode.end == LINE_END) return LineKind::IGNORED;
  if (!IsBlank(*idcode.end)) return LineKind::ILLEGAL;
  entry.idcode = static_cast<uint32_t>(idcode.value);
  text = idcode.end;

  uint64_t ir_length = 0;
  if (!ReadBlankEndedField(text, DECIMAL_BASE, ir_length)) return LineKind::ILLEGAL;
  if (ir_length < IR_LENGTH_MIN || ir_length > IR_LENGTH_MAX) return LineKind::ILLEGAL;
  entry.ir_length = static_cast<uint8_t>(ir_length);

  uint64_t bypass_code = 0;
  if (!ReadBlankEndedField(text, HEX_BASE, bypass_code)) return LineKind::ILLEGAL;
  if (bypass_code > BYPASS_CODE_MAX) return LineKind::ILLEGAL;
  entry.bypass_code = static_cast<uint16_t>(bypass_code);

  if (!ReadName(text, entry.name)) return LineKind::ILLEGAL;
  if (!IsLineRestAllowed(text)) return LineKind::ILLEGAL;
  // The length is at most 16, so the shift cannot overflow.
  if (entry.bypass_code >= (uint32_t{1} << entry.ir_length)) return LineKind::ILLEGAL;
  return LineKind::ENTRY;
}

void StoreEntry(const Entry& entry, int line_number) {
  DeviceDefTable.idcode[DeviceDefCount] = entry.idcode;
  DeviceDefTable.line[DeviceDefCount] = line_number;
  DeviceDefTable.ir_length[DeviceDefCount] = entry.ir_length;
  DeviceDefTable.bypass_code[DeviceDefCount] = entry.bypass_code;
  char* name = DeviceDefTable.name[DeviceDefCount];
  int i = 0;
  for (; entry.name[i] != TEXT_END; ++i) name[i] = entry.name[i];
  name[i] = TEXT_END;
  ++DeviceDefCount;
}

int32_t RejectLine(int line_number) {
  return FailAndPrint(RESULT_BAD_PARAMETER, DEVICE_DEF_FILE, line_number);
}

// "File not found" for device.def, with the system's reason on standard error.
int32_t ReportUnreadable(int reason) {
  PrintFileReason(DEVICE_DEF_FILE, reason != 0 ? reason : EIO);
  return FailAndPrint(RESULT_FILE_NOT_FOUND, DEVICE_DEF_FILE);
}

}  // namespace

int32_t LoadDeviceDefsFrom(FILE* stream) {
  DeviceDefCount = 0;
  int line_number = 0;
  char piece[PIECE_BUFFER_SIZE];
  while (ReadPiece(stream, piece)) {
    ++line_number;
    Entry entry{};
    const LineKind kind = ParseLine(piece, entry);
    if (kind == LineKind::ILLEGAL) return RejectLine(line_number);
    if (kind == LineKind::IGNORED) continue;
    // The table is full: an entry beyond it is refused like an illegal line.
    if (DeviceDefCount >= DEVICE_DEF_MAX) return RejectLine(line_number);
    StoreEntry(entry, line_number);
  }
  return RESULT_OK;
}

int32_t LoadDeviceDefs() {
  DeviceDefCount = 0;
  errno = 0;
  FILE* stream = std::fopen(DEVICE_DEF_FILE, "r");
  if (stream == nullptr) return ReportUnreadable(errno);
  errno = 0;
  const int32_t result = LoadDeviceDefsFrom(stream);
  const int reason = errno;
  // A read error (device.def a folder, a failing disk) is no shorter file.
  const bool unreadable = std::ferror(stream) != 0;
  std::fclose(stream);
  if (result == RESULT_OK && unreadable) {
    DeviceDefCount = 0;
    return ReportUnreadable(reason);
  }
  return result;
}
