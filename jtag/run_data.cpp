#include "jtag/run_data.h"

#include <cstring>

uint8_t ImageBuffer[IMAGE_SIZE];
int32_t SendByte = 0;
uint16_t WriteCheckSum = 0;
uint16_t VerifyCheckSum = 0;
uint16_t ReadCheckSum = 0;

void ResetRunData() {
  SendByte = 0;
  std::memset(ImageBuffer, 0, sizeof ImageBuffer);
  WriteCheckSum = 0;
  VerifyCheckSum = 0;
  ReadCheckSum = 0;
}
