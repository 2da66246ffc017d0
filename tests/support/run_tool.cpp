#include "tests/support/run_tool.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {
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

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
}  // namespace

TempDir::TempDir() {
  static int counter = 0;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("vp2-test-" + std::to_string(::getpid()) + "-" +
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
  std::string command = "cd " + Quote(dir.path()) + " && ";
  command += run.board.empty() ? "env -u VP2_BOARD " : "env VP2_BOARD=" + Quote(run.board) + " ";
  command += Quote(VP2_BINARY);
  for (const auto& arg : run.args) command += " " + Quote(arg);
  command += " < " + Quote(in) + " > " + Quote(out) + " 2> " + Quote(err);
  const int status = std::system(command.c_str());
  ToolResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = Slurp(out);
  result.err = Slurp(err);
  fs::remove(in);
  fs::remove(out);
  fs::remove(err);
  return result;
}

std::string ExamplesDir() { return std::string(VP2_SOURCE_DIR) + "/examples"; }
