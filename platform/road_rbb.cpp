// The remote_bitbang road: the cable's pin levels carried over TCP to a remote_bitbang
// server (OpenOCD's protocol: '0' to '7' set TCK, TMS, TDI as 4, 2, 1; 'R' asks for TDO,
// answered '0' or '1'; 'Q' ends). Pin bytes wait in a fixed buffer and are sent when an
// answer is needed, when the buffer is full and at the end; the reads of a batch go out
// with it in one send and their answers are taken in one wait, so the road waits for the
// server only where the tool needs a TDO level.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/roads.h"
#include "core/say.h"

#ifndef _WIN32
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr uint8_t PROTOCOL_PINS = '0';  // + 4*TCK + 2*TMS + TDI
constexpr uint8_t PROTOCOL_TCK = 4;
constexpr uint8_t PROTOCOL_TMS = 2;
constexpr uint8_t PROTOCOL_TDI = 1;
constexpr uint8_t PROTOCOL_READ = 'R';
constexpr uint8_t PROTOCOL_QUIT = 'Q';
constexpr uint8_t PROTOCOL_SLEEP_MS = 'Z';  // the server sleeps one millisecond
constexpr uint8_t PROTOCOL_SLEEP_US = 'z';  // the server sleeps one microsecond
constexpr uint32_t MICROS_PER_MILLI = 1000;
constexpr uint8_t ANSWER_LOW = '0';
constexpr uint8_t ANSWER_HIGH = '1';

constexpr int SEND_BUFFER_SIZE = 1 << 16;
constexpr int ANSWER_CHUNK = 4096;
// Answers left waiting in the socket while a long batch is still being sent; beyond
// this many they are taken first, so that neither side can fill the other's buffers.
constexpr int ANSWERS_IN_FLIGHT_MAX = 1 << 15;
constexpr size_t HOST_SIZE = 256;
constexpr size_t NAME_SIZE = HOST_SIZE + 16;

struct Remote {
  char host[HOST_SIZE];
  char service[8];
  char name[NAME_SIZE];  // "rbb:HOST:PORT"
  char reason[NAME_SIZE + 160];
#ifndef _WIN32
  int socket = -1;
#endif
  bool lost = false;
  uint8_t out[SEND_BUFFER_SIZE];
  int out_count = 0;
  int answers_due = 0;  // reads sent whose answers are not taken yet
  RemoteBitbangCounts counts;
  // From the cable's wiring at start: the protocol byte of every data-port byte, and the
  // status bytes of the two answers (the other status bits read 1, as on the simulated
  // board).
  uint8_t protocol[256];
  uint8_t status_low;
  uint8_t status_high;
};
Remote remote;

void TakeWiring(const PinWiring& wiring) {
  for (int pins = 0; pins < 256; ++pins) {
    remote.protocol[pins] = static_cast<uint8_t>(
        PROTOCOL_PINS + ((pins & wiring.tck) != 0 ? PROTOCOL_TCK : 0) +
        ((pins & wiring.tms) != 0 ? PROTOCOL_TMS : 0) + ((pins & wiring.tdi) != 0 ? PROTOCOL_TDI : 0));
  }
  remote.status_high = 0xFF;
  remote.status_low = static_cast<uint8_t>(0xFF & ~wiring.tdo);
}

uint8_t ProtocolByte(uint8_t pins) { return remote.protocol[pins]; }

#ifndef _WIN32
// One line on standard error; the road is unusable from here on.
bool Lost(const char* what, int error) {
  if (!remote.lost) {
    Say("%s: connection lost %s (%s)", remote.name, what,
                 error != 0 ? std::strerror(error) : "closed by the server");
  }
  remote.lost = true;
  return false;
}

bool Start(void*, const PinWiring& wiring, const char** refusal) {
  TakeWiring(wiring);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo(remote.host, remote.service, &hints, &found);
  if (lookup != 0) {
    std::snprintf(remote.reason, sizeof remote.reason, "cannot find host %s: %s", remote.host,
                  gai_strerror(lookup));
    *refusal = remote.reason;
    return false;
  }
  int error = 0;
  for (const addrinfo* address = found; address != nullptr && remote.socket < 0; address = address->ai_next) {
    const int fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (fd >= 0 && connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
      remote.socket = fd;
    } else {
      error = errno;
      if (fd >= 0) close(fd);
    }
  }
  freeaddrinfo(found);
  if (remote.socket < 0) {
    std::snprintf(remote.reason, sizeof remote.reason,
                  "no remote_bitbang server answers at %s port %s: %s", remote.host,
                  remote.service, std::strerror(error));
    *refusal = remote.reason;
    return false;
  }
  // Each read waits for its answer: no delay for small sends.
  const int on = 1;
  setsockopt(remote.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

bool Flush() {
  int sent = 0;
  while (!remote.lost && sent < remote.out_count) {
    const ssize_t put = send(remote.socket, remote.out + sent, static_cast<size_t>(remote.out_count - sent),
                             MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Lost("while sending", errno);
    sent += static_cast<int>(put);
  }
  remote.counts.bytes_sent += static_cast<uint64_t>(sent);
  remote.out_count = 0;
  return !remote.lost;
}

// Sends what waits and takes count answers into statuses: one round trip.
bool TakeAnswers(uint8_t* statuses, int count) {
  if (!Flush()) return false;
  ++remote.counts.round_trips;
  uint8_t answers[ANSWER_CHUNK];
  while (count > 0) {
    const size_t want = static_cast<size_t>(count < ANSWER_CHUNK ? count : ANSWER_CHUNK);
    const ssize_t got = recv(remote.socket, answers, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Lost("while waiting for TDO", got < 0 ? errno : 0);
    for (ssize_t i = 0; i < got; ++i) {
      if (answers[i] != ANSWER_LOW && answers[i] != ANSWER_HIGH) {
        Say("%s: the server answered 0x%02X to a TDO read",
                     remote.name, answers[i]);
        remote.lost = true;
        return false;
      }
      *statuses++ = answers[i] == ANSWER_HIGH ? remote.status_high : remote.status_low;
    }
    count -= static_cast<int>(got);
    remote.answers_due -= static_cast<int>(got);
  }
  return true;
}

void Close() {
  if (remote.socket >= 0) close(remote.socket);
  remote.socket = -1;
}
#else
// The Windows build has no socket layer: the road is refused before the run.
bool Start(void*, const PinWiring&, const char** refusal) {
  *refusal = "remote_bitbang needs TCP sockets, which this Windows build does not have";
  return false;
}
bool Flush() { return false; }
bool TakeAnswers(uint8_t*, int) { return false; }
void Close() {}
#endif

bool Append(uint8_t byte) {
  if (remote.out_count == SEND_BUFFER_SIZE && !Flush()) return false;
  remote.out[remote.out_count++] = byte;
  return true;
}

bool WriteRun(void*, const uint8_t* bytes, int count) {
  if (remote.lost) return false;
  for (int i = 0; i < count; ++i) {
    if (!Append(ProtocolByte(bytes[i]))) return false;
  }
  return true;
}

bool ReadStatus(void*, uint8_t* status) {
  if (remote.lost || !Append(PROTOCOL_READ)) return false;
  remote.answers_due = 1;
  return TakeAnswers(status, 1);
}

bool Batch(void*, const PortBatch& batch, uint8_t* statuses) {
  if (remote.lost) return false;
  const uint8_t* bytes = batch.bytes;
  remote.answers_due = 0;
  int answered = 0;  // reads of the batch whose answers are in statuses
  for (int step = 0; step < batch.step_count; ++step) {
    const uint8_t length = batch.steps[step];
    if (length != BATCH_STATUS_READ) {
      if (!WriteRun(nullptr, bytes, length)) return false;
      bytes += length;
      continue;
    }
    if (remote.answers_due == ANSWERS_IN_FLIGHT_MAX) {
      const int due = remote.answers_due;
      if (!TakeAnswers(statuses + answered, due)) return false;
      answered += due;
    }
    if (!Append(PROTOCOL_READ)) return false;
    ++remote.answers_due;
  }
  if (remote.answers_due == 0) return true;  // only writes: they wait in the buffer
  return TakeAnswers(statuses + answered, remote.answers_due);
}

// A wait in Run-Test/Idle on the far side: one read makes sure the server has carried out
// every byte before it (one round trip), then the sleep commands ask the server to let the
// time pass there; the road itself lets it pass on the wall clock too, so that a server
// that ignores them still gives the hardware its time.
bool Wait(void*, uint32_t microseconds) {
  if (remote.lost || !Append(PROTOCOL_READ)) return false;
  uint8_t status = 0;
  remote.answers_due = 1;
  if (!TakeAnswers(&status, 1)) return false;
  for (uint32_t ms = 0; ms < microseconds / MICROS_PER_MILLI; ++ms) {
    if (!Append(PROTOCOL_SLEEP_MS)) return false;
  }
  for (uint32_t us = 0; us < microseconds % MICROS_PER_MILLI; ++us) {
    if (!Append(PROTOCOL_SLEEP_US)) return false;
  }
  if (!Flush()) return false;
  WaitMicroseconds(microseconds);
  return true;
}

// The quit byte after whatever waits, then the connection closed. After a loss only the
// socket is closed: the loss has been reported and has stopped the run.
bool Finish(void*) {
  bool ok = true;
#ifndef _WIN32
  if (remote.socket >= 0 && !remote.lost) ok = Append(PROTOCOL_QUIT) && Flush();
#endif
  Close();
  return ok;
}

PortRoad road{remote.name, LPT_DATA_PORT, Start, WriteRun, ReadStatus, Batch, Wait, Finish, &remote};

}  // namespace

const PortRoad* RemoteBitbangPortRoad(const char* host, size_t host_length, uint16_t port) {
  if (host_length == 0 || host_length >= HOST_SIZE) return nullptr;
  std::memcpy(remote.host, host, host_length);
  remote.host[host_length] = '\0';
  std::snprintf(remote.service, sizeof remote.service, "%u", port);
  // As VP2_PORT gives it: an IPv6 address stands in brackets.
  const bool brackets = std::strchr(remote.host, ':') != nullptr;
  std::snprintf(remote.name, sizeof remote.name, brackets ? "rbb:[%s]:%u" : "rbb:%s:%u", remote.host, port);
  remote.lost = false;
  remote.out_count = 0;
  remote.answers_due = 0;
  remote.counts = RemoteBitbangCounts{};
  return &road;
}

RemoteBitbangCounts RemoteBitbangCountsSoFar() { return remote.counts; }
