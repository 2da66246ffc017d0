// Test support: a scratch folder per test and a way to run the built tool in it,
// with arguments, keys on standard input and, optionally, a simulated board.
#pragma once
#include <string>
#include <vector>

struct ToolResult {
  int exit_code = -1;
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
  // The "protocol" lines the board logged during the run, each without its time stamp
  // ("prom@1 protocol ..."); none when the board keeps no log.
  std::vector<std::string> protocol;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

struct ToolRun {
  std::vector<std::string> args;
  std::string input;  // fed to standard input ("\r" is Enter, "\x1b" ESC)
  std::string board;  // board file for VP2_BOARD; empty: the variable is unset
  // Further "NAME=value" entries. The tool's own variables (VP2_BOARD, VP2_PORT,
  // VP2_TRACE, VP2_SVF) are unset for the run unless given here or as board.
  std::vector<std::string> env = {};
  // The protocol lines a successful run is expected to log (see ToolResult).
  std::vector<std::string> protocol = {};
  std::string binary = {};  // the program to run; empty: the built tool
};

// Runs the tool with the folder as its current directory. When the board keeps a log,
// a run that ends with exit code 0 fails the test unless its protocol lines are exactly
// the expected ones: a successful run never does what a PROM would not expect.
ToolResult RunTool(const TempDir& dir, const ToolRun& run);

// Sets a variable of this process's environment; null value: unsets it.
void SetVariable(const char* name, const char* value);

// The source tree's examples/ folder.
std::string ExamplesDir();
// How often part stands in text (not overlapping): a message is printed exactly once.
size_t Occurrences(const std::string& text, const std::string& part);
