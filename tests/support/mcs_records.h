// A record-by-record Intel HEX reader, kept beside the tests as an oracle: the data
// bytes of the data records in file order, with a look-ahead for more data. The tool
// itself reads mcs files whole (files/mcs_image.h); tests and a fuzz target compare the two.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int RECORD_DATA_SIZE = 269; // bytes in RecordData; a record holds at most 255

// The mcs file being streamed; opened and closed by the programming run. A carriage
// return before the line end changes nothing the reader takes from a line, so binary
// mode reads every image alike; in text mode the Windows C runtime miscounts positions
// in files with bare line feeds, and the look-ahead could not return to where it was.
extern FILE* McsStream;
// The current data record (or a carried tail), from its first byte on.
extern uint8_t RecordData[RECORD_DATA_SIZE];
extern uint8_t RecordLength;
// 1: the current file has nothing more for the stream.
extern uint8_t FileEnded;
// 1: RecordData holds the tail of a record split at a PROM boundary.
extern uint8_t CarryPending;

// Reads the next line of McsStream into RecordData / RecordLength / FileEnded.
void ReadRecord();
// FileEnded = 0 if a data record follows before the end record or end of file
// (file position restored), else 1.
void PeekMoreData();
// Converts the first 2 * count characters of source into count bytes.
void HexToBytes(uint8_t* destination, const char* source, int count);
// Start values: RecordData zero, RecordLength 0, CarryPending 0, FileEnded 1,
// McsStream cleared (not closed).
void ResetMcsReader();
