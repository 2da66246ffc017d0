// The remote_bitbang road: the cable's pin levels carried over TCP to a remote_bitbang
// server (OpenOCD's protocol: '0' to '7' set TCK, TMS, TDI as 4, 2, 1; 'R' asks for TDO,
// answered '0' or '1'; 'Q' ends). Pin bytes wait in a fixed buffer and are sent when an
// answer is needed, when the buffer is full and at the end; the reads of a batch go out
// with it in one send and their answers are taken in one wait, so the road waits for the
// server only where the tool needs a TDO level.
//
// The socket does not block: every wait (for the connection, for room to send, for
// answers) is a poll bounded by the silence limit, so that a server that stops answering
// is a lost road rather than a hang, and an interruption is seen while waiting.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/stop.h"
#include "platform/platform.h"
#include "platform/roads.h"
#include "core/say.h"

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
// After an interruption a wait goes on this much longer at most: a working server answers
// well within it, so the run can still take the PROM out of programming mode; a server
// that does not is given up at once.
constexpr int64_t INTERRUPTED_WAIT_MS = 1000;
// A wait looks at the stop cause at least this often, in case an interruption arrived
// just before it began to wait.
constexpr int WAIT_SLICE_MS = 100;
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
  // How long a wait may pass with nothing from the server, and the waits the road has
  // asked of the server itself (sleep commands) since the last answers were taken, which
  // the next wait for answers allows for on top.
  int64_t silence_limit_ms = RBB_SILENCE_LIMIT_MS;
  int64_t asked_wait_ms = 0;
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

// A server that broke the protocol: one line, and the road is unusable from here on.
bool Fault(int count, int due) {
  if (!remote.lost) {
    Say("%s: the server sent more answers than TDO reads (%d bytes, %d due)", remote.name, count, due);
  }
  remote.lost = true;
  return false;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Interrupted() {
  const StopCause cause = StopPending();
  return cause == STOP_SIGINT || cause == STOP_SIGTERM;
}

enum class Waited : uint8_t { READY, SILENT, INTERRUPTED, FAILED };

// Waits until socket fd is ready for events, for at most limit_ms of silence; once an
// interruption is pending, for at most INTERRUPTED_WAIT_MS more. FAILED leaves the
// reason in errno.
Waited WaitFor(int fd, short events, int64_t limit_ms) {
  const int64_t start = NowMs();
  int64_t end = start + limit_ms;
  bool interrupted = false;
  for (;;) {
    const int64_t now = NowMs();
    if (!interrupted && Interrupted()) {
      interrupted = true;
      if (now + INTERRUPTED_WAIT_MS < end) end = now + INTERRUPTED_WAIT_MS;
    }
    if (now >= end) return interrupted ? Waited::INTERRUPTED : Waited::SILENT;
    const int64_t left = end - now;
    pollfd ready{fd, events, 0};
    const int found = poll(&ready, 1, left < WAIT_SLICE_MS ? static_cast<int>(left) : WAIT_SLICE_MS);
    // An error or hang-up counts as ready: the send or receive that follows says which.
    if (found > 0) return Waited::READY;
    if (found < 0 && errno != EINTR) return Waited::FAILED;
  }
}

// A wait of the run for the server, what naming it ("while waiting for TDO"): true when
// the socket is ready; else one line on standard error and the road is unusable.
bool Wait(short events, int64_t limit_ms, const char* what) {
  switch (WaitFor(remote.socket, events, limit_ms)) {
    case Waited::READY:
      return true;
    case Waited::FAILED:
      return Lost(what, errno);
    case Waited::SILENT:
      Say("%s: the server sent nothing for %g s %s", remote.name, static_cast<double>(limit_ms) / 1000, what);
      break;
    case Waited::INTERRUPTED:
      Say("%s: interrupted %s, and the server did not answer; nothing more is sent to it", remote.name, what);
      break;
  }
  remote.lost = true;
  return false;
}

// The pending error of a socket whose connection was waited for.
int SocketError(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
}

// One connection attempt that waits no longer than the silence limit, and an
// interruption's short grace; the socket, or -1 with the reason in *error (ETIMEDOUT
// for the limit, EINTR for an interruption).
int Connect(const addrinfo& address, int* error) {
  const int fd = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = errno;
  } else if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    return fd;
  } else {
    *error = errno;
    if (*error == EINPROGRESS || *error == EINTR) {
      switch (WaitFor(fd, POLLOUT, remote.silence_limit_ms)) {
        case Waited::READY:
          *error = SocketError(fd);
          break;
        case Waited::FAILED:
          *error = errno;
          break;
        case Waited::SILENT:
          *error = ETIMEDOUT;
          break;
        case Waited::INTERRUPTED:
          *error = EINTR;
          break;
      }
      if (*error == 0) return fd;
    }
  }
  close(fd);
  return -1;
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
  int fd = -1;
  for (const addrinfo* address = found; address != nullptr && fd < 0 && error != EINTR;
       address = address->ai_next) {
    fd = Connect(*address, &error);
  }
  freeaddrinfo(found);
  if (fd < 0) {
    if (error == EINTR) {
      std::snprintf(remote.reason, sizeof remote.reason, "interrupted while connecting to %s port %s",
                    remote.host, remote.service);
    } else if (error == ETIMEDOUT) {
      std::snprintf(remote.reason, sizeof remote.reason,
                    "no remote_bitbang server answers at %s port %s: no connection within %g s",
                    remote.host, remote.service, static_cast<double>(remote.silence_limit_ms) / 1000);
    } else {
      std::snprintf(remote.reason, sizeof remote.reason,
                    "no remote_bitbang server answers at %s port %s: %s", remote.host,
                    remote.service, std::strerror(error));
    }
    *refusal = remote.reason;
    return false;
  }
  remote.socket = fd;
  // Each read waits for its answer: no delay for small sends.
  const int on = 1;
  setsockopt(remote.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool Flush() {
  int sent = 0;
  while (!remote.lost && sent < remote.out_count) {
    const ssize_t put = send(remote.socket, remote.out + sent, static_cast<size_t>(remote.out_count - sent),
                             MSG_NOSIGNAL);
    if (put > 0) {
      sent += static_cast<int>(put);
    } else if (put < 0 && WouldBlock(errno)) {
      if (!Wait(POLLOUT, remote.silence_limit_ms, "while sending")) return false;
    } else {
      return Lost("while sending", put < 0 ? errno : 0);
    }
  }
  remote.counts.bytes_sent += static_cast<uint64_t>(sent);
  remote.out_count = 0;
  return !remote.lost;
}

// Sends what waits and takes count answers into statuses: one round trip. A server that
// sends more than the answers due has broken the protocol: taking the rest as answers to
// later reads would shift every TDO level after it.
bool TakeAnswers(uint8_t* statuses, int count) {
  if (!Flush()) return false;
  ++remote.counts.round_trips;
  const int64_t limit_ms = remote.silence_limit_ms + remote.asked_wait_ms;
  uint8_t answers[ANSWER_CHUNK];
  while (count > 0) {
    if (!Wait(POLLIN, limit_ms, "while waiting for TDO")) return false;
    const ssize_t got = recv(remote.socket, answers, sizeof answers, 0);
    if (got < 0 && WouldBlock(errno)) continue;
    if (got <= 0) return Lost("while waiting for TDO", got < 0 ? errno : 0);
    if (got > count) return Fault(static_cast<int>(got), count);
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
  remote.asked_wait_ms = 0;
  return true;
}

// Bytes waiting from the server when no answer is due: more answers than reads.
bool NoStrayBytes() {
  uint8_t stray[ANSWER_CHUNK];
  const ssize_t got = recv(remote.socket, stray, sizeof stray, MSG_DONTWAIT);
  return got <= 0 || Fault(static_cast<int>(got), 0);
}

void Close() {
  if (remote.socket >= 0) close(remote.socket);
  remote.socket = -1;
}
#else
// The Windows build has no socket layer: the road is refused before the run.
bool Start(void*, const PinWiring& wiring, const char** refusal) {
  TakeWiring(wiring);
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
  // The server's own sleep delays the answers to come: the next wait for them allows for it.
  remote.asked_wait_ms += (microseconds + MICROS_PER_MILLI - 1) / MICROS_PER_MILLI;
  if (!Flush()) return false;
  WaitMicroseconds(microseconds);
  return true;
}

// The quit byte after whatever waits, then the connection closed. After a loss only the
// socket is closed: the loss has been reported and has stopped the run.
bool Finish(void*) {
  bool ok = true;
#ifndef _WIN32
  if (remote.socket >= 0 && !remote.lost) ok = NoStrayBytes() && Append(PROTOCOL_QUIT) && Flush();
#endif
  Close();
  return ok;
}

PortRoad road{remote.name, LPT_DATA_PORT, Start,   WriteRun, ReadStatus, Batch,
              Wait,        Finish,        &remote, nullptr,  nullptr};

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
  remote.asked_wait_ms = 0;
  remote.counts = RemoteBitbangCounts{};
  return &road;
}

void RemoteBitbangSilenceLimitForTests(int64_t ms) { remote.silence_limit_ms = ms; }

RemoteBitbangCounts RemoteBitbangCountsSoFar() { return remote.counts; }
