// The process-wide simulated PC behind the platform layer's sim entry points.
#include "sim/sim.h"

#include <cstdio>
#include <memory>

#include "sim/pc.h"

namespace {
std::unique_ptr<sim::Pc> board_pc;
}  // namespace

bool SimStart(const char* board_path, std::string* error) {
  sim::BoardLayout layout;
  if (!sim::LoadBoardFile(board_path, &layout, error)) return false;
  board_pc = sim::Pc::Create(layout, error);
  return board_pc != nullptr;
}

bool SimActive() { return board_pc != nullptr; }

void SimFinish() {
  if (board_pc == nullptr) return;
  std::string error;
  if (!board_pc->Finish(&error)) std::fprintf(stderr, "vestrelplay2: simulated board: %s\n", error.c_str());
  board_pc.reset();
}

void SimPortWrite(uint16_t port, uint8_t value) {
  if (board_pc != nullptr) board_pc->PortWrite(port, value);
}

uint8_t SimPortRead(uint16_t port) {
  return board_pc != nullptr ? board_pc->PortRead(port) : sim::UNMAPPED_PORT_READ;
}

int64_t SimTimeNs() { return board_pc != nullptr ? board_pc->TimeNs() : 0; }

bool SimDriverOpen() { return board_pc != nullptr && board_pc->DriverOpen(); }

bool SimDriverControl(uint32_t code, void* record, uint32_t size) {
  return board_pc != nullptr && board_pc->DriverControl(code, record, size);
}

void SimDriverClose() {
  if (board_pc != nullptr) board_pc->DriverClose();
}
