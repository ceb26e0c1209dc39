/*
 * Reads, writes and compares files on disk for tests, with a folder's state saved and put back by
 * the same primitives. Reading goes through streams and gives empty contents on failure, while
 * both whole-file writers share one helper that throws. Patching is a read, a change in memory and
 * a full rewrite. The folder functions join folder and name as they stand, so folder must end with
 * a slash.
 */
#include "tests/support/FileContents.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace brisel::testing_support {

TBytes ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PdfText(const std::string& path) {
  // Standard error is merged into the pipe, so a complaint comes back as part of the text.
  const std::string command = "pdftotext -enc UTF-8 '" + path + "' - 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "(pdftotext did not start)";
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}

namespace {

// With the system calls, so that a failure carries its errno.
void WriteAll(const std::string& name, const void* data, std::size_t size) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + name);
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands for it. The value is taken before close,
      // which may change errno.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot write " + name);
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + name);
}

}  // namespace

void WriteWholeFile(const std::string& name, const TBytes& bytes) { WriteAll(name, bytes.data(), bytes.size()); }

void WriteFileText(const std::string& name, std::string_view text) { WriteAll(name, text.data(), text.size()); }

void PatchFile(const std::string& name, std::size_t offset, const TBytes& bytes) {
  TBytes all = ReadWholeFile(name);
  // A gap before offset is filled with zeros: 2 bytes put at 6 in a file of 4 make it 8 long, with
  // bytes 4 and 5 zero.
  if (all.size() < offset + bytes.size()) all.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(offset));
  WriteWholeFile(name, all);
}

TBytes BytesAt(const TBytes& all, std::size_t offset, std::size_t count) {
  // The first test keeps the subtraction from wrapping below zero. With 10 bytes, offset 8 and
  // count 5, 5 exceeds 2, so the test fails and the last 2 bytes are returned.
  if (offset > all.size() || count > all.size() - offset) {
    ADD_FAILURE() << "bytes " << offset << " to " << offset + count << " asked of " << all.size();
    offset = std::min(offset, all.size());
    count = all.size() - offset;
  }
  return TBytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                all.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

bool PathExists(const std::string& name) {
  struct stat st {};
  // lstat looks at the link itself, not at its target.
  return ::lstat(name.c_str(), &st) == 0;
}

int PathMode(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return -1;
  // The mask drops the file type and keeps the set-id and sticky bits.
  return static_cast<int>(st.st_mode & 07777);
}

std::set<std::string> FolderFiles(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

std::map<std::string, TBytes> FolderBytes(const std::string& folder) {
  std::map<std::string, TBytes> files;
  for (const std::string& name : FolderFiles(folder)) files[name] = ReadWholeFile(folder + name);
  return files;
}

void RestoreFolder(const std::string& folder, const std::map<std::string, TBytes>& files) {
  // Hidden names are not listed, so they stay untouched.
  for (const std::string& name : FolderFiles(folder))
    if (!files.contains(name)) ::unlink((folder + name).c_str());
  for (const auto& [name, bytes] : files) WriteWholeFile(folder + name, bytes);
}

}  // namespace brisel::testing_support
