// Output files written whole or not at all: the real name appears only on commit, every
// failure is code 9 with one message, and nothing partial is left under any name.
#include "platform/output_file.h"

#include "core/result.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;

// The names in the folder, sorted.
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class OutputFileTest : public testing::Test {
 protected:
  void TearDown() override {
    OutputAbandon(file_);
  }
  TempDir dir_;
  OutputFile file_;
};

TEST_F(OutputFileTest, RealNameAppearsOnlyWhenWhole) {
  const std::string name = dir_.File("out.bin");
  ASSERT_EQ(OutputOpen(file_, name), RESULT_OK);
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(OutputWrite(file_, bytes, sizeof bytes), RESULT_OK);
  ASSERT_EQ(OutputPut(file_, 4), RESULT_OK);
  // Before the commit only the temporary file exists, in the same folder.
  const std::vector<std::string> before = Names(dir_);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0], "out.bin");
  EXPECT_EQ(before[0].rfind("vestrelplay2.", 0), 0u) << before[0];
  EXPECT_EQ(OutputCommit(file_), RESULT_OK);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(dir_.Read("out.bin"), std::string("\x01\x02\x03\x04", 4));
  EXPECT_FALSE(OutputIsOpen(file_));
}

// The temporary name is short whatever the real name's length, so a real name as long
// as the system takes (255 characters on most file systems) is written, and the
// temporary file is in the real name's folder. (Windows bounds the whole path to 260
// characters, which the scratch folder's path already takes a part of.)
#ifndef _WIN32
TEST_F(OutputFileTest, TheLongestNamesWorkAndTheTemporaryFileStaysInTheFolder) {
  fs::create_directory(dir_.File("sub"));
  const std::string longest(255, 'n');
  OutputFile second;
  ASSERT_EQ(OutputOpen(file_, dir_.File(longest)), RESULT_OK);
  ASSERT_EQ(OutputOpen(second, dir_.File("sub/" + longest)), RESULT_OK);
  ASSERT_EQ(OutputPut(file_, 'a'), RESULT_OK);
  ASSERT_EQ(OutputPut(second, 'b'), RESULT_OK);
  ASSERT_EQ(Names(dir_), (std::vector<std::string>{"sub", file_.temporary.substr(dir_.path().size() + 1)}));
  EXPECT_EQ(fs::path(second.temporary).parent_path(), fs::path(dir_.File("sub")));
  EXPECT_LT(fs::path(file_.temporary).filename().string().size(), 40u);
  ASSERT_EQ(OutputCommit(file_), RESULT_OK);
  ASSERT_EQ(OutputCommit(second), RESULT_OK);
  EXPECT_EQ(dir_.Read(longest), "a");
  EXPECT_EQ(dir_.Read("sub/" + longest), "b");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{longest, "sub"}));
}
#endif

TEST_F(OutputFileTest, CommitReplacesAnEarlierFile) {
  dir_.Write("out.bin", "old content");
  ASSERT_EQ(OutputOpen(file_, dir_.File("out.bin")), RESULT_OK);
  ASSERT_EQ(OutputPut(file_, 'n'), RESULT_OK);
  EXPECT_EQ(dir_.Read("out.bin"), "old content");
  ASSERT_EQ(OutputCommit(file_), RESULT_OK);
  EXPECT_EQ(dir_.Read("out.bin"), "n");
}

TEST_F(OutputFileTest, AbandonLeavesNothingNewBehind) {
  dir_.Write("kept.bin", "old");
  OutputFile fresh;
  ASSERT_EQ(OutputOpen(file_, dir_.File("kept.bin")), RESULT_OK);
  ASSERT_EQ(OutputOpen(fresh, dir_.File("new.bin")), RESULT_OK);
  ASSERT_EQ(OutputPut(file_, 'x'), RESULT_OK);
  ASSERT_EQ(OutputPut(fresh, 'y'), RESULT_OK);
  OutputAbandon(file_);
  OutputAbandon(fresh);
  EXPECT_FALSE(OutputIsOpen(file_));
  EXPECT_FALSE(OutputIsOpen(fresh));
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"kept.bin"});
  EXPECT_EQ(dir_.Read("kept.bin"), "old");
}

// What the system says when a folder is opened for writing as a file.
std::string FolderReason(const TempDir& dir) {
  const std::string probe = dir.File("probe");
  fs::create_directory(probe);
  errno = 0;
  FILE* file = std::fopen(probe.c_str(), "r+b");
  const std::string reason = file == nullptr ? std::strerror(errno) : "opened";
  if (file != nullptr) std::fclose(file);
  fs::remove(probe);
  return reason;
}

TEST_F(OutputFileTest, FolderUnderTheRealNameCannotBeCreated) {
  const std::string reason = FolderReason(dir_);
  fs::create_directory(dir_.File("out.bin"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(OutputOpen(file_, dir_.File("out.bin")), RESULT_FILE_NOT_FOUND);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "ERROR:  Cannot create \"" + dir_.File("out.bin") + "\" (" + reason + ").\n");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFileTest, MissingFolderCannotBeCreated) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(OutputOpen(file_, dir_.File("no/out.bin")), RESULT_FILE_NOT_FOUND);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("ERROR:  Cannot create \"" + dir_.File("no/out.bin") + "\" (", 0), 0u) << out;
}

#ifndef _WIN32
// Under a file size limit with its signal ignored, a write past the limit fails as on a
// full disk. Exits 0 when the failure was reported and left nothing in the folder.
void WritePastTheLimit(const std::string& folder) {
  std::signal(SIGXFSZ, SIG_IGN);
  constexpr rlim_t LIMIT = 10000;
  const rlimit limit{LIMIT, LIMIT};
  setrlimit(RLIMIT_FSIZE, &limit);
  OutputFile file;
  bool failed = OutputOpen(file, folder + "/big.bin") != RESULT_OK;
  const std::vector<uint8_t> block(4096, 0x5A);
  int32_t code = RESULT_OK;
  for (int i = 0; i < 10 && code == RESULT_OK; ++i) {
    code = OutputWrite(file, block.data(), block.size());
  }
  if (code == RESULT_OK) code = OutputCommit(file);
  failed = failed || code != RESULT_FILE_NOT_FOUND;
  failed = failed || OutputIsOpen(file) || !fs::is_empty(folder);
  failed = failed || OutputPut(file, 1) != RESULT_FILE_NOT_FOUND;  // later calls fail quietly
  std::fprintf(stderr, "%s", failed ? "failed" : "ok");
  std::exit(failed ? 1 : 0);
}

TEST(OutputFileDeath, FailedWriteIsReportedAndLeavesNothing) {
  TempDir dir;
  EXPECT_EXIT(WritePastTheLimit(dir.path()), testing::ExitedWithCode(0), "ok");
}
#endif

}  // namespace
