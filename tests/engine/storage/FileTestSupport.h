// Helpers of the file-layer tests: a scratch folder per test, whole-file
// reads and writes behind the engine's back, and the code of an engine error.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"

namespace brisel::testing_support {

// A fresh folder under $CARTAVELO_TEST_TMP (or /tmp), removed at the end.
class TTempFolder {
 public:
  TTempFolder() {
    const char* base = std::getenv("CARTAVELO_TEST_TMP");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/filesXXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) Path = pattern + "/";
  }
  ~TTempFolder() {
    if (Path.empty()) return;
    const std::string cmd = "chmod -R u+w '" + Path + "' 2>/dev/null; rm -rf '" + Path + "'";
    (void)std::system(cmd.c_str());
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // Path + name.
  std::string operator/(const std::string& name) const { return Path + name; }

  std::string Path;  // ends in "/"
};

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool PathExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

// Permission bits of a file or folder; -1 when it does not exist.
inline int PathMode(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

inline std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The code of the engine error body raises; 0 when it raises none.
template <class F>
int EngineErrorCode(F&& body) {
  try {
    body();
  } catch (const EBriselEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// Runs body in a forked child and returns its exit code (-1 on trouble).
// The child leaves with _exit, so no test state of the parent is torn down.
template <class F>
int InChildProcess(F&& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace brisel::testing_support
