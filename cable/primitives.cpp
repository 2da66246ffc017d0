// The pin primitives: each computes its whole byte sequence from PortShadow and hands it
// to the road of the run, as one run, one status read or one batch.
#include <algorithm>

#include "cable/cable.h"
#include "core/say.h"
#include "core/stop.h"

uint8_t PortShadow = 0;

namespace {
constexpr int PIN_AREA_SIZE = PORT_BYTES_MAX;
constexpr int BATCH_STEP_MAX = PORT_BATCH_STEP_MAX;
// Where the pin bytes of a call are built.
uint8_t pin_area[PIN_AREA_SIZE];
// The road of the run; null before a successful start and after a failure.
const PortRoad* road = nullptr;

// Bits 3 to 7 of the data port after start: bit 4 high, the others low.
constexpr uint8_t UNUSED_HIGH_BITS = 0xE0;  // bits 5 to 7
constexpr uint8_t FIXED_BITS = PIN_HELD_LOW | PIN_HELD_HIGH | UNUSED_HIGH_BITS;
constexpr uint8_t FIXED_LEVELS = PIN_HELD_HIGH;

constexpr int BITS_PER_BYTE = 8;
// A read-back byte: TCK high, sample, TCK low for each bit; as a batch that is a run
// of one byte, a read, seven runs of two bytes each followed by a read, and a run of one.
constexpr int READ_STEPS_PER_BYTE = 17;
constexpr int READ_PIN_BYTES_PER_BYTE = 16;
constexpr int READ_BYTES_PER_BATCH = BATCH_STEP_MAX / READ_STEPS_PER_BYTE;  // 1764
static_assert(READ_BYTES_PER_BATCH * READ_PIN_BYTES_PER_BYTE <= PIN_AREA_SIZE,
              "a read-back batch must fit the pin area");

// ShiftByteOut: 8 bits in 15 writes, 2 per extra clock, 2 per TMS clock.
constexpr int SHIFT_BASE_WRITES = 15;
static_assert(SHIFT_BASE_WRITES + 2 * UINT8_MAX + 2 * UINT8_MAX <= PIN_AREA_SIZE,
              "every extra count and TMS path must fit the pin area");

uint8_t Level(bool high, uint8_t pin) { return high ? pin : 0; }
uint8_t TdoOf(uint8_t status) { return (status & STATUS_TDO) != 0 ? 1 : 0; }

// The bytes of one call, each a write of PortShadow after changing the named pins.
class PinSequence {
 public:
  explicit PinSequence(uint8_t* bytes) : bytes_(bytes) {}
  // The pins in `pins` take the levels of the same bits of `levels`; the rest keep theirs.
  void Write(uint8_t pins, uint8_t levels) {
    PortShadow = static_cast<uint8_t>((PortShadow & ~pins) | (levels & pins));
    bytes_[count_++] = PortShadow;
  }
  void TckLow() { Write(PIN_TCK, 0); }
  void TckHigh() { Write(PIN_TCK, PIN_TCK); }
  // One clock with TMS at the level given: TMS set up with TCK low, then TCK high.
  void TmsClock(uint8_t tms) {
    Write(PIN_TMS | PIN_TCK, Level(tms != 0, PIN_TMS));
    TckHigh();
  }
  void TmsPath(TmsLevels path) {
    for (int clock = 0; clock < path.count; ++clock) TmsClock(path.levels[clock]);
  }
  const uint8_t* bytes() const { return bytes_; }
  int count() const { return count_; }

 private:
  uint8_t* bytes_;
  int count_ = 0;
};

// A failed road has said why; nothing more goes to it, and the run stops at its next
// check point.
bool Carried(bool ok) {
  if (!ok) {
    road = nullptr;
    StopRequest(STOP_BACKEND);
  }
  return ok;
}

void Run(const PinSequence& sequence) {
  if (road != nullptr) Carried(road->write_run(road->context, sequence.bytes(), sequence.count()));
}

uint8_t StatusRead() {
  uint8_t status = 0;
  if (road != nullptr && !Carried(road->read_status(road->context, &status))) status = 0;
  return status;
}

// Status bytes go to statuses in the order of the reads; a batch that was not carried
// out reads as 0.
void Batch(const PortBatch& batch, uint8_t* statuses) {
  if (road != nullptr && Carried(PortRoadBatch(*road, batch, statuses))) return;
  for (int step = 0; step < batch.step_count; ++step) {
    if (batch.steps[step] == BATCH_STATUS_READ) *statuses++ = 0;
  }
}

// One batch of up to READ_BYTES_PER_BATCH bytes.
void ReadBlock(uint8_t* buffer, int count) {
  uint8_t steps[READ_BYTES_PER_BATCH * READ_STEPS_PER_BYTE];
  uint8_t statuses[READ_BYTES_PER_BATCH * BITS_PER_BYTE];
  PinSequence sequence(pin_area);
  int step_count = 0;
  for (int i = 0; i < count; ++i) {
    sequence.TckHigh();
    steps[step_count++] = 1;
    steps[step_count++] = BATCH_STATUS_READ;
    for (int bit = 1; bit < BITS_PER_BYTE; ++bit) {
      sequence.TckLow();
      sequence.TckHigh();
      steps[step_count++] = 2;
      steps[step_count++] = BATCH_STATUS_READ;
    }
    sequence.TckLow();
    steps[step_count++] = 1;
  }
  Batch(PortBatch{sequence.bytes(), steps, step_count}, statuses);
  for (int i = 0; i < count; ++i) {
    uint8_t value = 0;
    for (int bit = 0; bit < BITS_PER_BYTE; ++bit) {
      value = static_cast<uint8_t>((value << 1) | TdoOf(statuses[i * BITS_PER_BYTE + bit]));
    }
    buffer[i] = value;
  }
}
}  // namespace

void CableReset() {
  PortShadow = 0;
  road = nullptr;
}

bool CableStart(const PortRoad& start_road) {
  PortShadow = static_cast<uint8_t>((PortShadow & ~FIXED_BITS) | FIXED_LEVELS);
  road = nullptr;
  const char* refusal = "port access refused";
  if (!PortRoadStart(start_road, CABLE_WIRING, &refusal)) {
    Say("%s: %s", start_road.name, refusal);
    return false;
  }
  road = &start_road;
  return true;
}

void SetPin(uint16_t pin, uint8_t level) {
  const bool high = (level & 1) != 0;
  if (pin == PIN_CODE_TMS) {
    PortShadow = static_cast<uint8_t>((PortShadow & ~PIN_TMS) | Level(high, PIN_TMS));
  } else if (pin == PIN_CODE_TDI) {
    PortShadow = static_cast<uint8_t>((PortShadow & ~PIN_TDI) | Level(high, PIN_TDI));
  }
}

void PulseTck() {
  PinSequence sequence(pin_area);
  sequence.TckLow();
  sequence.TckHigh();
  sequence.TckLow();
  Run(sequence);
}

void ClockRise() {
  PinSequence sequence(pin_area);
  sequence.TckLow();
  sequence.TckHigh();
  Run(sequence);
}

void ClockFall() {
  PinSequence sequence(pin_area);
  sequence.TckHigh();
  sequence.TckLow();
  Run(sequence);
}

uint8_t ReadTdo() { return TdoOf(StatusRead()); }

void ShiftByteOut(uint8_t value, uint8_t extra, TmsLevels then) {
  PinSequence sequence(pin_area);
  for (int bit = BITS_PER_BYTE - 1; bit >= 1; --bit) {
    sequence.Write(PIN_TDI | PIN_TCK, Level(((value >> bit) & 1) != 0, PIN_TDI));
    sequence.TckHigh();
  }
  // Bit 0 is only set up: the next rising edge, whoever makes it, clocks it.
  sequence.Write(PIN_TDI | PIN_TCK, Level((value & 1) != 0, PIN_TDI));
  for (int clock = 0; clock < extra; ++clock) {
    sequence.TckLow();
    sequence.TckHigh();
  }
  sequence.TmsPath(then);
  Run(sequence);
}

void ClockTms(TmsLevels path) {
  if (path.count == 0) return;
  PinSequence sequence(pin_area);
  sequence.TmsPath(path);
  Run(sequence);
}

void ReadyPair(uint8_t out[2]) {
  // Two clocks with TDI high, TDO sampled after each falling edge.
  constexpr uint8_t STEPS[] = {3, BATCH_STATUS_READ, 2, BATCH_STATUS_READ};
  PinSequence sequence(pin_area);
  sequence.Write(PIN_TDI | PIN_TCK, PIN_TDI);
  sequence.TckHigh();
  sequence.TckLow();
  sequence.TckHigh();
  sequence.TckLow();
  uint8_t statuses[2];
  Batch(PortBatch{sequence.bytes(), STEPS, static_cast<int>(sizeof STEPS)}, statuses);
  out[0] = TdoOf(statuses[0]);
  out[1] = TdoOf(statuses[1]);
}

void ShiftBits(const uint8_t* tdi, uint8_t* tdo, int count, TmsLevels then) {
  static_assert(2 * SHIFT_BITS_MAX + 2 * UINT8_MAX <= PIN_AREA_SIZE, "a shift must fit the pin area");
  static_assert(2 * SHIFT_BITS_MAX + 1 <= BATCH_STEP_MAX, "a shift's samples must fit one batch");
  if (count <= 0 || count > SHIFT_BITS_MAX) return;
  PinSequence sequence(pin_area);
  uint8_t steps[2 * SHIFT_BITS_MAX + 1];
  uint8_t statuses[SHIFT_BITS_MAX];
  int step_count = 0;
  int run = 0;  // pin bytes since the last sample
  for (int bit = 0; bit < count; ++bit) {
    const uint8_t tms = bit == count - 1 ? PIN_TMS : 0;
    sequence.Write(PIN_TDI | PIN_TMS | PIN_TCK, static_cast<uint8_t>(Level(tdi[bit] != 0, PIN_TDI) | tms));
    ++run;
    if (tdo != nullptr) {
      steps[step_count++] = static_cast<uint8_t>(run);
      steps[step_count++] = BATCH_STATUS_READ;
      run = 0;
    }
    sequence.TckHigh();
    ++run;
  }
  const int before_then = sequence.count();
  sequence.TmsPath(then);
  run += sequence.count() - before_then;
  if (tdo == nullptr) {
    Run(sequence);
    return;
  }
  steps[step_count++] = static_cast<uint8_t>(run);
  Batch(PortBatch{sequence.bytes(), steps, step_count}, statuses);
  for (int bit = 0; bit < count; ++bit) tdo[bit] = TdoOf(statuses[bit]);
}

bool CablePinsUndriven() {
  if (road == nullptr || road->read_control == nullptr) return false;
  uint8_t control = 0;
  return road->read_control(road->context, &control) && (control & CONTROL_DIRECTION) != 0;
}

void CableWait(uint32_t microseconds) {
  if (road != nullptr) Carried(road->wait(road->context, microseconds));
}

void ReadBytes(uint8_t* buffer, int16_t count) {
  // Blocks beyond what one batch can hold go as further batches; the callers read at
  // most 1024 bytes, which is always one.
  for (int first = 0; first < count; first += READ_BYTES_PER_BATCH) {
    ReadBlock(buffer + first, std::min<int>(count - first, READ_BYTES_PER_BATCH));
  }
}
