// Killing a child process in the middle of an operation, to show that what
// the operation leaves on disk opens whole. The child raises SIGKILL on
// itself, so nothing of its own (no destructor, no handler) runs after the
// point; the parent then checks the folder and puts it back for the next
// point.
//
//   const auto before = FolderBytes(folder);
//   for (int at = 0; at < points; ++at) {
//     const TChildEnd end = RunInKilledChild([&] {
//       TKillPoint kill(at);
//       cursor.SetLogEvent([&](std::string_view) { kill.Pass(); });
//       cursor.RepairTable(false, false, false, false, false);
//     });
//     ... check the table; end says whether the point was reached ...
//     RestoreFolder(folder, before);
//   }
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "tests/support/FileContents.h"

namespace brisel::testing_support {

// Kills the process when the point of number at (from 0) is passed. For the
// thread of the operation: not safe for concurrent use.
class TKillPoint {
 public:
  explicit TKillPoint(int at) : At(at) {}
  void Pass() {
    if (Passed++ == At) ::kill(::getpid(), SIGKILL);
  }

 private:
  int At;
  int Passed = 0;
};

enum class TChildEnd { Killed, Finished, Failed };

// Runs body in a forked child and waits for it: Killed when SIGKILL ended
// it, Finished when the body returned, Failed when it threw or ended
// otherwise.
inline TChildEnd RunInKilledChild(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return TChildEnd::Failed;
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return TChildEnd::Failed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return TChildEnd::Killed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? TChildEnd::Finished : TChildEnd::Failed;
}

// Every file of the folder with its bytes, and putting them back.
inline std::map<std::string, TBytes> FolderBytes(const std::string& folder) {
  std::map<std::string, TBytes> files;
  for (const std::string& name : FolderFiles(folder)) files[name] = ReadWholeFile(folder + name);
  return files;
}

inline void RestoreFolder(const std::string& folder, const std::map<std::string, TBytes>& files) {
  for (const std::string& name : FolderFiles(folder))
    if (!files.contains(name)) ::unlink((folder + name).c_str());
  for (const auto& [name, bytes] : files) WriteWholeFile(folder + name, bytes);
}

}  // namespace brisel::testing_support
