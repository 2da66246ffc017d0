#include "board/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/remote_bitbang.h"

namespace {

constexpr size_t RECEIVE_CHUNK = 256 * 1024;
// Bytes played between two drains of the socket: a few milliseconds of the board's work.
constexpr size_t PLAY_SLICE = 16 * 1024;
constexpr int LISTEN_BACKLOG = 4;
constexpr int RECEIVE_ROOM = 64 * 1024 * 1024;

volatile sig_atomic_t stop_requested = 0;

void OnStopSignal(int) { stop_requested = 1; }

enum class Wait { READY, IDLE, STOP, FAILED };

// Waits until fd is ready for events; SIGINT and SIGTERM are blocked everywhere else and
// let through only here, so a stop request is never lost between a test and the wait.
// With at_once, only looks: IDLE when fd is not ready.
Wait WaitFor(int fd, short events, const sigset_t& waiting_mask, bool at_once = false) {
  pollfd entry{fd, events, 0};
  const timespec no_time{0, 0};
  while (stop_requested == 0) {
    const int ready = ppoll(&entry, 1, at_once ? &no_time : nullptr, &waiting_mask);
    if (ready > 0) return Wait::READY;
    if (ready == 0 && at_once) return Wait::IDLE;
    if (ready < 0 && errno != EINTR) return Wait::FAILED;
  }
  return Wait::STOP;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// False when the client is gone or the server is stopping.
bool SendAll(int fd, const std::string& bytes, const sigset_t& waiting_mask) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t put = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put > 0) {
      sent += static_cast<size_t>(put);
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(fd, POLLOUT, waiting_mask) != Wait::READY) return false;
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// The bytes received and not played yet, in the pieces they came in. Pieces are never
// moved once received: a stall to copy them would let a fast client fill the socket.
struct Inbox {
  std::deque<std::vector<uint8_t>> pieces;
  size_t played = 0;  // of the first piece
  bool empty() const { return pieces.empty(); }
};

// Takes every byte the socket holds into the inbox. False when the client has closed the
// connection or it is lost (*how says which); bytes taken before stay to be played.
bool Drain(int fd, Inbox* inbox, const char** how) {
  static uint8_t received[RECEIVE_CHUNK];
  for (;;) {
    const ssize_t got = recv(fd, received, sizeof received, 0);
    if (got > 0) {
      inbox->pieces.emplace_back(received, received + got);
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    *how = "lost";
    return false;
  }
}

// One client from connection to its quit byte, its close, or the server's stop. A
// client may send far faster than the board plays its bytes (an SVF player clocking
// millions of TCKs in Run-Test/Idle does), and some give up when the socket stays full:
// the socket is emptied into the inbox between slices of play, so the client never
// waits on the board.
void ServeClient(int fd, sim::RemoteBitbang* protocol, const sigset_t& waiting_mask) {
  Inbox inbox;
  std::string answers;
  answers.reserve(PLAY_SLICE);
  const char* how = "closed the connection";
  bool open = true;
  for (;;) {
    if (inbox.empty() && !open) break;
    // Waits only when there is nothing left to play; looks for bytes and stops otherwise.
    const Wait wait = open ? WaitFor(fd, POLLIN, waiting_mask, !inbox.empty()) : Wait::IDLE;
    if (wait == Wait::STOP || wait == Wait::FAILED) {
      how = wait == Wait::STOP ? "cut off: the server stopped" : "lost";
      break;
    }
    if (wait == Wait::READY) open = Drain(fd, &inbox, &how);
    if (inbox.empty()) continue;
    const std::vector<uint8_t>& piece = inbox.pieces.front();
    const size_t slice = std::min(PLAY_SLICE, piece.size() - inbox.played);
    answers.clear();
    protocol->Feed(piece.data() + inbox.played, slice, &answers);
    inbox.played += slice;
    if (inbox.played == piece.size()) {
      inbox.pieces.pop_front();
      inbox.played = 0;
    }
    if (!SendAll(fd, answers, waiting_mask)) {
      how = stop_requested != 0 ? "cut off: the server stopped" : "lost";
      break;
    }
    if (protocol->quit()) {
      how = "quit";
      break;
    }
  }
  protocol->End(how);
}

int OpenListener(uint16_t port, uint16_t* bound_port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // As much room as the system grants (its net.core.rmem_max), taken over by every client
  // socket: a client that sends in bursts fills it while the board plays.
  const int receive_room = RECEIVE_ROOM;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_room, sizeof receive_room);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, LISTEN_BACKLOG) != 0 || !SetNonBlocking(fd) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  *bound_port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int ServeBoard(sim::Pc* pc, uint16_t port, bool once) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t waiting_mask;
  sigprocmask(SIG_BLOCK, &stop_signals, &waiting_mask);
  sigdelset(&waiting_mask, SIGINT);
  sigdelset(&waiting_mask, SIGTERM);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  uint16_t bound_port = 0;
  const int listener = OpenListener(port, &bound_port);
  if (listener < 0) {
    std::fprintf(stderr, "vp2board: cannot listen on 127.0.0.1:%u: %s\n", port, std::strerror(errno));
    return 1;
  }
  // Scripts wait for this line before they connect.
  if (std::printf("listening on 127.0.0.1:%u\n", bound_port) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vp2board: standard output: %s\n", std::strerror(errno));
    close(listener);
    return 1;
  }

  sim::RemoteBitbang protocol(pc);
  uint64_t clients = 0;
  int result = 0;
  for (;;) {
    const Wait wait = WaitFor(listener, POLLIN, waiting_mask);
    if (wait == Wait::STOP) break;
    if (wait == Wait::FAILED) {
      std::fprintf(stderr, "vp2board: waiting for a client failed: %s\n", std::strerror(errno));
      result = 1;
      break;
    }
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;  // gone before it was taken, or interrupted
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (SetNonBlocking(client)) {
      protocol.Begin(++clients);
      ServeClient(client, &protocol, waiting_mask);
    }
    close(client);
    if (once) break;
  }
  close(listener);
  return result;
}
