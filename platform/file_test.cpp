#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
constexpr const char* READ_MODE = "rb";

#ifdef _WIN32
// The volume and index of an existing file or folder; false when it cannot be opened.
bool FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return known;
}
#endif
}  // namespace

int FileReadableReason(const char* path) {
  struct stat info {};
  errno = 0;
  if (stat(path, &info) != 0) return errno != 0 ? errno : ENOENT;
  if ((info.st_mode & S_IFMT) == S_IFDIR) return EISDIR;
  if ((info.st_mode & S_IFMT) != S_IFREG) return EINVAL;
  errno = 0;
  FILE* stream = std::fopen(path, READ_MODE);
  if (stream == nullptr) return errno != 0 ? errno : EACCES;
  std::fclose(stream);
  return 0;
}

bool SameFile(const char* first, const char* second) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  if (!FileIdentity(first, &a) || !FileIdentity(second, &b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
#else
  struct stat a {};
  struct stat b {};
  if (stat(first, &a) != 0 || stat(second, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}
