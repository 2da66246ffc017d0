#include "tests/support/run_tool.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "sim/board_file.h"

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

constexpr const char* BOARD_VARIABLE = "VP2_BOARD";
// The variables the tool reads; a run sees only those it is given.
constexpr const char* TOOL_VARIABLES[] = {BOARD_VARIABLE, "VP2_PORT", "VP2_TRACE", "VP2_SVF"};

#ifdef _WIN32
// The C runtime of a Windows console program writes "\r\n" for every "\n" on a
// redirected standard output; the tests compare the text the program printed.
std::string WithUnixLineEnds(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

// One argument as the C runtime's command-line parser reads it back: quoted, with
// the backslashes before a quote (and before the closing quote) doubled.
std::string QuoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

bool IsToolEntry(const char* entry) {
  for (const char* variable : TOOL_VARIABLES) {
    const std::size_t length = std::strlen(variable);
    if (_strnicmp(entry, variable, length) == 0 && entry[length] == '=') return true;
  }
  return false;
}

// This process's environment without the tool's variables, plus VP2_BOARD=board when
// a board is given and the run's own entries: a block of zero-terminated entries ending
// with an empty one.
std::string ChildEnvironment(const std::string& board, const std::vector<std::string>& extra) {
  std::string block;
  char* parent = GetEnvironmentStringsA();
  for (const char* entry = parent; *entry != '\0'; entry += std::strlen(entry) + 1) {
    if (IsToolEntry(entry)) continue;
    block.append(entry);
    block += '\0';
  }
  FreeEnvironmentStringsA(parent);
  if (!board.empty()) {
    block.append(BOARD_VARIABLE).append("=").append(board);
    block += '\0';
  }
  for (const auto& entry : extra) {
    block.append(entry);
    block += '\0';
  }
  block += '\0';
  return block;
}

// A path that is rooted but has no drive ("/work/x", as the build writes it) would be
// read against the child's current drive; give it this process's drive instead.
std::string WithDrive(const std::string& path) {
  const fs::path p(path);
  if (p.has_root_directory() && !p.has_root_name()) return fs::absolute(p).string();
  return path;
}

HANDLE OpenInherited(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the tool in the folder with the three standard handles on the files; returns
// its exit code, or -1 when it could not start or ended by an exception (the
// counterpart of a POSIX signal).
int RunProcess(const TempDir& dir, const ToolRun& run, const std::string& in,
               const std::string& out, const std::string& err) {
  const std::string binary = WithDrive(run.binary.empty() ? VP2_BINARY : run.binary);
  std::string command_line = QuoteArgument(binary);
  for (const auto& arg : run.args) command_line += " " + QuoteArgument(arg);
  std::string environment = ChildEnvironment(run.board.empty() ? "" : WithDrive(run.board), run.env);

  HANDLE input = OpenInherited(in, GENERIC_READ, OPEN_EXISTING);
  HANDLE output = OpenInherited(out, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE error = OpenInherited(err, GENERIC_WRITE, CREATE_ALWAYS);
  int exit_code = -1;
  if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
      error != INVALID_HANDLE_VALUE) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    // No console for the child: its standard handles are the files.
    if (CreateProcessA(binary.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       DETACHED_PROCESS, environment.data(), dir.path().c_str(), &startup,
                       &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      DWORD code = 0;
      constexpr DWORD FIRST_EXCEPTION_STATUS = 0xC0000000;
      if (GetExitCodeProcess(process.hProcess, &code) && code < FIRST_EXCEPTION_STATUS) {
        exit_code = static_cast<int>(code);
      }
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  for (HANDLE handle : {input, output, error}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  return exit_code;
}
#else
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

int RunProcess(const TempDir& dir, const ToolRun& run, const std::string& in,
               const std::string& out, const std::string& err) {
  std::string command = "cd " + Quote(dir.path()) + " && ";
  command += "env";
  for (const char* variable : TOOL_VARIABLES) command += std::string(" -u ") + variable;
  if (!run.board.empty()) command += std::string(" ") + BOARD_VARIABLE + "=" + Quote(run.board);
  for (const auto& entry : run.env) command += " " + Quote(entry);
  command += " ";
  command += Quote(run.binary.empty() ? VP2_BINARY : run.binary);
  for (const auto& arg : run.args) command += " " + Quote(arg);
  command += " < " + Quote(in) + " > " + Quote(out) + " 2> " + Quote(err);
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif
// The board file of the run, given as board or among the further variables; a relative
// path starts in the run's folder. Empty: no board.
std::string BoardFile(const TempDir& dir, const ToolRun& run) {
  static const std::string variable = "VP2_BOARD=";
  std::string board = run.board;
  for (const std::string& entry : run.env) {
    if (entry.compare(0, variable.size(), variable) == 0) board = entry.substr(variable.size());
  }
  if (board.empty() || fs::path(board).has_root_directory()) return board;
  return dir.File(board);
}

// Where the board file keeps its event log; empty when it keeps none (or cannot be read:
// the run then shows the board's own message).
std::string BoardLogPath(const std::string& board) {
  if (board.empty()) return "";
  sim::BoardLayout layout;
  std::string error;
  if (!sim::LoadBoardFile(board, &layout, &error) || layout.log.empty()) return "";
  return sim::ResolvePath(layout.folder, layout.log);
}

std::uintmax_t FileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The protocol lines of the log from offset on, each without its time stamp.
std::vector<std::string> ProtocolLines(const std::string& log_path, std::uintmax_t offset) {
  std::vector<std::string> lines;
  if (log_path.empty()) return lines;
  const std::string log = Slurp(log_path);
  std::istringstream rest(offset <= log.size() ? log.substr(offset) : std::string());
  for (std::string line; std::getline(rest, line);) {
    const std::size_t stamp_end = line.find(' ');
    if (stamp_end == std::string::npos) continue;
    const std::string event = line.substr(stamp_end + 1);
    const std::size_t who_end = event.find(' ');
    if (who_end != std::string::npos && event.compare(who_end, 10, " protocol ") == 0) {
      lines.push_back(event);
    }
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text.empty() ? "  (none)\n" : text;
}
}  // namespace

TempDir::TempDir() {
  static int counter = 0;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("vp2-test-" + std::to_string(ProcessId()) + "-" +
                                 std::to_string(++counter));
    if (fs::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + File(name));
}

std::string TempDir::Read(const std::string& name) const { return Slurp(File(name)); }

bool TempDir::Exists(const std::string& name) const { return fs::exists(File(name)); }

ToolResult RunTool(const TempDir& dir, const ToolRun& run) {
  const std::string in = dir.File(".tool-stdin");
  const std::string out = dir.File(".tool-stdout");
  const std::string err = dir.File(".tool-stderr");
  dir.Write(".tool-stdin", run.input);
  const std::string log_path = BoardLogPath(BoardFile(dir, run));
  const std::uintmax_t log_start = log_path.empty() ? 0 : FileSize(log_path);
  ToolResult result;
  result.exit_code = RunProcess(dir, run, in, out, err);
  result.out = Slurp(out);
  result.err = Slurp(err);
  result.protocol = ProtocolLines(log_path, log_start);
  if (result.exit_code == 0 && result.protocol != run.protocol) {
    ADD_FAILURE() << "a successful run logged these protocol lines:\n" << Joined(result.protocol)
                  << "expected:\n" << Joined(run.protocol);
  }
#ifdef _WIN32
  result.out = WithUnixLineEnds(result.out);
  result.err = WithUnixLineEnds(result.err);
#endif
  fs::remove(in);
  fs::remove(out);
  fs::remove(err);
  return result;
}

std::string ExamplesDir() {
#ifdef _WIN32
  return WithDrive(std::string(VP2_SOURCE_DIR) + "/examples");
#else
  return std::string(VP2_SOURCE_DIR) + "/examples";
#endif
}

void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}
