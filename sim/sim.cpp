// Placeholder until the simulated board lands.
#include "sim/sim.h"

bool SimStart(const char* board_path, std::string* error) {
  *error = std::string(board_path) + ": the simulated board is not built yet";
  return false;
}
bool SimActive() { return false; }
void SimFinish() {}
void SimPortWrite(uint16_t, uint8_t) {}
uint8_t SimPortRead(uint16_t) { return 0xFF; }
int64_t SimTimeNs() { return 0; }
bool SimDriverOpen() { return false; }
bool SimDriverControl(uint32_t, void*, uint32_t) { return false; }
void SimDriverClose() {}
