#include "board/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "sim/remote_bitbang.h"

namespace {

constexpr size_t RECEIVE_CHUNK = 256 * 1024;
constexpr int LISTEN_BACKLOG = 4;
constexpr int RECEIVER_LOOK_MS = 100;  // how often the receiver looks whether to stop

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

// The bytes a client sent and the board has not played yet, in the pieces they came in,
// shared by the receiving thread and the playing one. The receiver wakes the player
// through a pipe, which the player waits on together with the stop signals.
struct Inbox {
  std::mutex lock;
  std::deque<std::vector<uint8_t>> pieces;
  bool closed = false;                     // no more bytes will come
  const char* how = "closed the connection";
  std::atomic<bool> quit{false};           // the player is done: the receiver stops
  int wake[2] = {-1, -1};                  // the pipe: read end, write end
};

// Tells the player that there is something new; a pipe that is full has said so already.
void Wake(Inbox& inbox) {
  const uint8_t token = 0;
  if (write(inbox.wake[1], &token, 1) < 0) return;
}

// The receiving thread: takes every byte the client sends as soon as it comes, whatever
// the board is doing. A client may send far faster than the board plays (an SVF player
// clocking millions of TCKs in Run-Test/Idle does), and some give up at once when the
// socket stays full; the receiver never lets it fill.
void Receive(int fd, Inbox* inbox) {
  std::vector<uint8_t> received(RECEIVE_CHUNK);
  const char* how = nullptr;
  while (how == nullptr && !inbox->quit.load()) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, RECEIVER_LOOK_MS);
    if (ready < 0 && errno != EINTR) how = "lost";
    if (ready <= 0) continue;
    bool took = false;
    for (;;) {
      const ssize_t got = recv(fd, received.data(), received.size(), 0);
      if (got > 0) {
        std::lock_guard<std::mutex> hold(inbox->lock);
        inbox->pieces.emplace_back(received.data(), received.data() + got);
        took = true;
        continue;
      }
      if (got == 0) {
        how = "closed the connection";
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        how = "lost";
      }
      break;
    }
    if (took) Wake(*inbox);
  }
  {
    std::lock_guard<std::mutex> hold(inbox->lock);
    inbox->closed = true;
    if (how != nullptr) inbox->how = how;
  }
  Wake(*inbox);
}

// One client from connection to its quit byte, its close, or the server's stop: the
// receiver takes its bytes in, this thread plays them on the board and sends the answers.
void ServeClient(int fd, sim::RemoteBitbang* protocol, const sigset_t& waiting_mask) {
  Inbox inbox;
  if (pipe(inbox.wake) != 0 || !SetNonBlocking(inbox.wake[0]) || !SetNonBlocking(inbox.wake[1])) {
    protocol->End("lost");
    return;
  }
  std::thread receiver(Receive, fd, &inbox);
  std::string answers;
  answers.reserve(RECEIVE_CHUNK);
  std::vector<uint8_t> piece;
  const char* how = nullptr;
  while (how == nullptr) {
    piece.clear();
    {
      std::lock_guard<std::mutex> hold(inbox.lock);
      if (!inbox.pieces.empty()) {
        piece.swap(inbox.pieces.front());
        inbox.pieces.pop_front();
      } else if (inbox.closed) {
        how = inbox.how;
      }
    }
    if (how != nullptr) break;
    // Nothing to play: wait for the receiver (or a stop). Otherwise only look for a stop.
    const Wait wait = WaitFor(inbox.wake[0], POLLIN, waiting_mask, !piece.empty());
    if (wait == Wait::STOP || wait == Wait::FAILED) {
      how = wait == Wait::STOP ? "cut off: the server stopped" : "lost";
      break;
    }
    uint8_t tokens[64];
    while (read(inbox.wake[0], tokens, sizeof tokens) > 0) {}
    if (piece.empty()) continue;
    answers.clear();
    protocol->Feed(piece.data(), piece.size(), &answers);
    if (!SendAll(fd, answers, waiting_mask)) {
      how = stop_requested != 0 ? "cut off: the server stopped" : "lost";
    } else if (protocol->quit()) {
      how = "quit";
    }
  }
  inbox.quit = true;
  receiver.join();
  close(inbox.wake[0]);
  close(inbox.wake[1]);
  protocol->End(how);
}

int OpenListener(uint16_t port, uint16_t* bound_port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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
