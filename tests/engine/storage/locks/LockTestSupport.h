// Helpers of the lock-file tests: a directory that only answers what the
// lock file asks, an engine whose lock waits are short, slot lists built by
// hand, and a child process that holds locks while the test tries them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/locks/DataDirectoryLocks.h"

namespace brisel::testing_support {

class TFakeDirectory : public TDirectoryLocksOwner {
 public:
  explicit TFakeDirectory(std::string path, bool memory = false) : Path(std::move(path)), Memory(memory) {}

  std::string GetPath() const override { return Path; }
  bool IsMemory() const override { return Memory; }
  std::string GetDisplayName() const override { return "Archive"; }
  void GetTableNames(std::vector<std::string>& names) override { names = Tables; }

  std::string Path;
  bool Memory;
  std::vector<std::string> Tables;
};

// The codes an engine answers when another holder keeps a lock it waited
// for: a caller may try again.
inline bool IsLockWait(std::uint16_t code) {
  switch (code) {
    case BRISEL_READLOCK:
    case BRISEL_WRITELOCK:
    case BRISEL_TRANSLOCK:
    case BRISEL_LOCKED:
    case BRISEL_RECLOCKFAILED: return true;
    default: return false;
  }
}

// Table lock retries and waits small enough for tests (the directory
// band's are fixed), then activation.
inline void ActivateWithShortWaits(TDataEngine& engine, std::uint16_t retryCount = 2, bool largeFiles = false,
                                   std::uint16_t writeLockWait = 1) {
  engine.SetLargeFileSupport(largeFiles);
  engine.SetTableReadLockRetryCount(retryCount);
  engine.SetTableWriteLockRetryCount(retryCount);
  engine.SetTableTransLockRetryCount(retryCount);
  engine.SetTableReadLockWaitTime(1);
  engine.SetTableWriteLockWaitTime(writeLockWait);
  engine.SetTableTransLockWaitTime(1);
  engine.Activate("cartavelo.lck");
}

// The bytes of a lock file with this stamp and these names, slot 1 first.
inline std::vector<std::uint8_t> SlotListBytes(std::int32_t stamp, const std::vector<std::string>& names) {
  std::vector<std::uint8_t> bytes(8);
  StoreInt32(bytes.data(), stamp);
  for (const std::string& name : names) {
    bytes.push_back(static_cast<std::uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  StoreInt32(bytes.data() + 4, static_cast<std::int32_t>(bytes.size() - 4));
  return bytes;
}

// The lock file of folder as a new process sees it: its own engine, its
// own directory object. Made for child processes, which leave with _exit,
// so nothing here is ever freed.
inline TDataDirectoryLocks& LocksOfNewProcess(const std::string& folder, std::uint16_t retryCount = 2,
                                              bool largeFiles = false, std::uint16_t writeLockWait = 1) {
  auto* engine = new TDataEngine;
  ActivateWithShortWaits(*engine, retryCount, largeFiles, writeLockWait);
  auto* directory = new TFakeDirectory(folder);
  auto* locks = new TDataDirectoryLocks(*engine, *directory);
  locks->Open();
  return *locks;
}

// A forked child that runs Hold (true: it holds what the test wants) and
// keeps what it took until Release, or the end of the object.
class THoldingChild {
 public:
  template <class F>
  explicit THoldingChild(F&& hold) {
    if (::pipe(ToParent) != 0 || ::pipe(ToChild) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      ::close(ToParent[0]);
      ::close(ToChild[1]);
      char status = 3;
      try {
        status = hold() ? 1 : 2;
      } catch (...) {}
      (void)!::write(ToParent[1], &status, 1);
      char go = 0;
      (void)!::read(ToChild[0], &go, 1);
      ::_exit(0);
    }
    ::close(ToParent[1]);
    ::close(ToChild[0]);
    if (Pid > 0 && ::read(ToParent[0], &Status, 1) != 1) Status = 0;
  }
  ~THoldingChild() { Release(); }
  THoldingChild(const THoldingChild&) = delete;
  THoldingChild& operator=(const THoldingChild&) = delete;

  // The child took what it was asked to.
  bool Holding() const { return Status == 1; }

  // Lets the child end (its locks go with it) and waits for it.
  void Release() {
    if (Pid <= 0) return;
    const char go = 1;
    (void)!::write(ToChild[1], &go, 1);
    int status = 0;
    ::waitpid(Pid, &status, 0);
    ::close(ToParent[0]);
    ::close(ToChild[1]);
    Pid = -1;
  }

 private:
  int ToParent[2] = {-1, -1};
  int ToChild[2] = {-1, -1};
  pid_t Pid = -1;
  char Status = 0;
};

}  // namespace brisel::testing_support
