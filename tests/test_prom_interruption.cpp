// Runs that lose their standard output, their disk space or their operator, end to end on
// the simulated board: the work on a PROM is never cut short by a failing standard
// output; an output that cannot be written whole ends the run with code 9 and leaves no
// file under its name; an interruption stops at a safe point with its own exit code.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/test_prom_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

using namespace prom_test;

namespace {

#ifndef _WIN32
// The tool with standard output on a pipe that this test closes as soon as the prompt
// has come through, before it sends Enter: every later print of the tool fails.
ToolResult RunWithOutputClosedAtThePrompt(const Bench& bench, const std::vector<std::string>& args) {
  int out_pipe[2];
  int in_pipe[2];
  ToolResult result;
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return result;
  const std::string err_path = bench.dir().File(".tool-stderr");
  const pid_t child = fork();
  if (child == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err}) close(fd);
    if (chdir(bench.dir().path().c_str()) != 0) _exit(126);
    setenv("VP2_BOARD", bench.dir().File("board.txt").c_str(), 1);
    std::vector<char*> argv;
    std::string binary = VP2_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  char chunk[256];
  while (result.out.find(PROMPT) == std::string::npos) {
    const ssize_t got = read(out_pipe[0], chunk, sizeof chunk);
    if (got <= 0) break;
    result.out.append(chunk, static_cast<size_t>(got));
  }
  close(out_pipe[0]);
  // A tool that is already gone must not take this test with it.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const ssize_t sent = write(in_pipe[1], "\r", 1);
  std::signal(SIGPIPE, previous);
  close(in_pipe[1]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_code = sent == 1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = bench.Read(".tool-stderr");
  return result;
}

// A closed standard output (SIGPIPE ignored) does not stop the programming run half-way:
// the PROM is erased, written, committed and verified, and only then does the tool say
// on standard error that its output was lost, and exit with code 9.
TEST(PromLostOutput, ClosedStandardOutputLetsTheRunFinish) {
  Bench bench("prom image=p0.bin\n");
  const Bytes data = PatternData(5000, 61);
  bench.Write("a.mcs", McsText(data));
  const ToolResult result = RunWithOutputClosedAtThePrompt(bench, {"a.mcs"});
  EXPECT_EQ(result.exit_code, 9) << result.err;
  EXPECT_EQ(result.err, "ERROR:  Cannot write \"standard output\" (" + std::string(std::strerror(EPIPE)) + ").\n");
  EXPECT_TRUE(bench.Read("p0.bin") == PromImage(Sent(data, 0, data.size())));
  const std::string log = bench.Read("board.log");
  for (const char* event : {"erase finished", "programmed 5000 bytes", "commit finished",
                            "read 5000 bytes", "programming mode left"}) {
    EXPECT_NE(log.find(event), std::string::npos) << event << "\n" << log;
  }
}
#endif

}  // namespace
