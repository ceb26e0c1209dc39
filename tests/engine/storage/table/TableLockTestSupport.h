// Helpers of the open table's lock and change-detection tests: the sample
// table "Box" as another opener sees it (a second session of this process,
// or a child process), a holder that keeps what that opener took, and the
// count of OS lock calls an operation makes.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace brisel::testing_support {

// Record, table and semaphore lock settings small enough for tests.
inline void UseShortRecordLockWaits(TDataSession& session, std::uint8_t retryCount = 2) {
  session.SetLockRetryCount(retryCount);
  session.SetLockWaitTime(1);
}

// Table "Box" of folder opened for sharing by a new session of engine, with
// its own directory and table object.
inline TDataTable& OpenBoxInNewSession(TDataEngine& engine, const std::string& folder) {
  TDataSession& session = engine.CreateSession();
  UseShortRecordLockWaits(session);
  TDataDirectory& directory = session.OpenDirectory("Archive", folder, false);
  return directory.OpenTable("Box", "Box", {.CheckHeaders = true});
}

// The same in a new engine, for child processes: they leave with _exit, so
// nothing here is ever freed.
inline TDataTable& OpenBoxInNewProcess(const std::string& folder, bool largeFiles = false) {
  auto* engine = new TDataEngine;
  ActivateWithShortWaits(*engine, 2, largeFiles);
  return OpenBoxInNewSession(*engine, folder);
}

// Who else opens the table: the OS lock rules must treat a second session of
// this process exactly as another process.
enum class TOtherOpener { Process, Session };

inline const char* OpenerName(TOtherOpener opener) {
  return opener == TOtherOpener::Process ? "another process" : "another session of this process";
}

// Another opener of "Box" that runs take on its table and keeps what it took
// until Release: the child process ends, or the session's table closes. For
// one thread: not safe for concurrent use.
class TOtherHolder {
 public:
  TOtherHolder(TOtherOpener opener, TDataEngine& engine, const std::string& folder,
               const std::function<bool(TDataTable&)>& take) {
    if (opener == TOtherOpener::Process) {
      Child = std::make_unique<THeldChild>([folder, take] { return take(OpenBoxInNewProcess(folder)); });
      Took = Child->Succeeded();
      return;
    }
    Table = &OpenBoxInNewSession(engine, folder);
    Took = take(*Table);
  }
  ~TOtherHolder() { Release(); }
  TOtherHolder(const TOtherHolder&) = delete;
  TOtherHolder& operator=(const TOtherHolder&) = delete;

  bool Holding() const { return Took; }
  // The session's table, nullptr for a process.
  TDataTable* SessionTable() const { return Table; }

  void Release() {
    if (Child) Child->Release();
    Child.reset();
    if (Table == nullptr) return;
    TDataDirectory& directory = Table->Directory();
    TDataSession& session = directory.Session();
    directory.CloseTable(*Table, {});
    session.CloseDirectory(directory, false);
    Table = nullptr;
  }

 private:
  std::unique_ptr<THeldChild> Child;
  TDataTable* Table = nullptr;
  bool Took = false;
};

// Checks that body makes exactly `expected` OS lock calls (lock-file and
// data-file bytes alike). Body runs twice and must leave nothing behind
// (a refused lock, say). First a fault waits behind `expected` calls: still
// armed afterwards, there were no more. Then it waits behind one call fewer,
// so that it meets the last call: when the last call is a try that is
// refused anyway, the fault changes nothing, and its being used up shows
// there were no fewer.
template <class F>
void ExpectLockCalls(int expected, F&& body) {
  OsInjectFault(TOsCall::Lock, EAGAIN, 1, expected);
  body();
  EXPECT_EQ(OsPendingFaults(TOsCall::Lock), 1) << "more than " << expected << " lock calls";
  OsClearFaults();
  if (expected == 0) return;
  OsInjectFault(TOsCall::Lock, EAGAIN, 1, expected - 1);
  body();
  EXPECT_EQ(OsPendingFaults(TOsCall::Lock), 0) << "fewer than " << expected << " lock calls";
  OsClearFaults();
}

}  // namespace brisel::testing_support
