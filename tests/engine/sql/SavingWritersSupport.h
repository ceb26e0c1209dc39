// Writer processes that save to two tables without changing their totals,
// for tests of what a reader sees while others commit.
//
// Pot (ID, K, N, M, indexed by K) holds PotRows rows with K = 1..PotRows;
// Tally (ID, N) holds TallyRows rows. Every state a commit leaves has
// SUM(Pot.N) = 0, SUM(Pot.M) + SUM(Tally.N) = 0 and PotRows rows in Pot,
// one per K. Each writer commits, in one transaction of both tables, one
// of:
//   - an amount of N moved from one Pot row to another;
//   - an amount moved from a Pot row's M to a Tally row;
//   - a Pot row saved again as a new record (inserted with a new ID, the
//     old one deleted), so that it moves in the file.
// So a reader that sees another total or count has read across a commit.
//
//   TSavingWriters writers(folder.Path, 3);   // the writers start at once
//   writers.WaitForCommits(...);              // each has committed
//   ... read ...
//   writers.Stop();                            // their checks reach the test
//
// A writer waits for its locks as long as a busy reader makes it, and stops
// at the stop signal or after MaxWriterOps transactions, whichever comes
// first.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace brisel::testing_support {

inline constexpr std::int32_t PotRows = 600;
inline constexpr std::int32_t TallyRows = 8;
inline constexpr std::int32_t MaxWriterOps = 20000;
// Lock-file waits of the processes that share the folder: long enough for
// a reader that keeps a table for a whole statement.
inline constexpr std::uint16_t SharedLockRetries = 4000;

inline std::int32_t RunStatement(TDataDirectory& db, const std::string& text) {
  TQueryStatement statement(db);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  return statement.RowsAffected;
}

// The database of folder as one more process sees it. For forked children,
// which leave with _exit: nothing is freed.
inline TDataDirectory& SharedDatabaseOfNewProcess(const std::string& folder) {
  auto* engine = new TDataEngine;
  ActivateWithShortWaits(*engine, SharedLockRetries);
  TDataSession& session = engine->CreateSession();
  session.SetLockRetryCount(200);
  session.SetLockWaitTime(1);
  return session.OpenDirectory("Archive", folder, false);
}

inline void CreateSavingTables(TDataDirectory& db) {
  RunStatement(db, "CREATE TABLE Pot (ID INTEGER, K INTEGER, N INTEGER, M INTEGER, PRIMARY KEY (ID))");
  RunStatement(db, "CREATE INDEX ByK ON Pot (K)");
  RunStatement(db, "CREATE TABLE Tally (ID INTEGER, N INTEGER, PRIMARY KEY (ID))");
  db.StartTransaction(false, {"Pot", "Tally"});
  for (std::int32_t k = 1; k <= PotRows; ++k)
    RunStatement(db,
                 "INSERT INTO Pot (ID, K, N, M) VALUES (" + std::to_string(k) + ", " + std::to_string(k) + ", 0, 0)");
  for (std::int32_t id = 1; id <= TallyRows; ++id)
    RunStatement(db, "INSERT INTO Tally (ID, N) VALUES (" + std::to_string(id) + ", 0)");
  db.Commit({.ForceFlush = true});
}

// One transaction of writer's op-th turn (see above).
inline void SaveOnce(TDataDirectory& db, std::int32_t writer, std::int32_t op, std::mt19937& random) {
  const auto k = [&] { return std::to_string(static_cast<std::int32_t>(random() % PotRows) + 1); };
  const std::string amount = std::to_string(static_cast<std::int32_t>(random() % 500) + 1);
  switch (random() % 3) {
    case 0: {
      const std::string from = k();
      std::string to = k();
      while (to == from) to = k();
      RunStatement(db, "UPDATE Pot SET N = N - " + amount + " WHERE K = " + from);
      RunStatement(db, "UPDATE Pot SET N = N + " + amount + " WHERE K = " + to);
      break;
    }
    case 1: {
      const std::string tally = std::to_string(static_cast<std::int32_t>(random() % TallyRows) + 1);
      RunStatement(db, "UPDATE Pot SET M = M - " + amount + " WHERE K = " + k());
      RunStatement(db, "UPDATE Tally SET N = N + " + amount + " WHERE ID = " + tally);
      break;
    }
    default: {
      // IDs beyond the first rows' own, one per writer and turn.
      const std::string id = std::to_string(1000000 * writer + op);
      const std::string which = k();
      RunStatement(db, "INSERT INTO Pot (ID, K, N, M) SELECT " + id + ", K, N, M FROM Pot WHERE K = " + which);
      RunStatement(db, "DELETE FROM Pot WHERE K = " + which + " AND ID <> " + id);
      break;
    }
  }
}

// A writer process's loop; each commit appends one byte to commitFile.
// Checks that fail here fail the test through THeldChild.
inline bool RunSavingWriter(const std::string& folder, std::int32_t writer, const std::string& stopFile,
                            const std::string& commitFile) {
  TDataDirectory& db = SharedDatabaseOfNewProcess(folder);
  const int commits = ::open(commitFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  EXPECT_GE(commits, 0);
  std::mt19937 random(static_cast<std::uint32_t>(writer) * 7919u);
  for (std::int32_t op = 1; op <= MaxWriterOps && ::access(stopFile.c_str(), F_OK) != 0; ++op) {
    for (int attempt = 0;; ++attempt) {
      try {
        db.StartTransaction(false, {"Pot", "Tally"});
        SaveOnce(db, writer, op, random);
        db.Commit({.ForceFlush = true});
        break;
      } catch (const EBriselEngineError& error) {
        if (db.InTransaction()) db.Rollback(false);
        if (!IsLockWait(static_cast<std::uint16_t>(error.ErrorCode)) || attempt >= 100) {
          ADD_FAILURE() << "writer " << writer << ", turn " << op << ": " << error.what();
          return false;
        }
      }
    }
    if (::write(commits, "c", 1) != 1) return false;
  }
  return true;
}

// Writer processes on one folder, started by the constructor.
class TSavingWriters {
 public:
  TSavingWriters(const std::string& folder, int count) {
    for (int writer = 1; writer <= count; ++writer) {
      const std::string commitFile = Notes / ("commits-" + std::to_string(writer));
      CommitFiles.push_back(commitFile);
      Writers.push_back(std::make_unique<THeldChild>([folder, writer, stop = StopFile(), commitFile] {
        return RunSavingWriter(folder, writer, stop, commitFile);
      }));
    }
  }
  ~TSavingWriters() { Stop(); }
  TSavingWriters(const TSavingWriters&) = delete;
  TSavingWriters& operator=(const TSavingWriters&) = delete;

  // The commits of all writers so far.
  std::int64_t Commits() const {
    std::int64_t total = 0;
    for (const std::string& file : CommitFiles) {
      struct stat info {};
      if (::stat(file.c_str(), &info) == 0) total += info.st_size;
    }
    return total;
  }
  // Waits, for at most tries looks a millisecond apart, until every writer
  // has committed; false when one has not by then.
  bool WaitForCommits(int tries) const {
    for (int i = 0; i < tries; ++i) {
      bool all = true;
      for (const std::string& file : CommitFiles) {
        struct stat info {};
        all = all && ::stat(file.c_str(), &info) == 0 && info.st_size > 0;
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Waits, for at most tries looks a millisecond apart, until the writers
  // have committed more than count times in all: a reader that holds its
  // tables for long stretches lets a writer in only now and then.
  bool WaitForCommitsBeyond(std::int64_t count, int tries) const {
    for (int i = 0; i < tries; ++i) {
      if (Commits() > count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Signals the stop and waits for every writer; each writer's failed
  // checks fail the test.
  void Stop() {
    if (Writers.empty()) return;
    if (std::FILE* stop = std::fopen(StopFile().c_str(), "w")) std::fclose(stop);
    for (const auto& writer : Writers) {
      EXPECT_TRUE(writer->Succeeded());
      writer->Release();
    }
    Writers.clear();
  }

 private:
  std::string StopFile() const { return Notes / "stop"; }

  TTempFolder Notes;
  std::vector<std::string> CommitFiles;
  std::vector<std::unique_ptr<THeldChild>> Writers;
};

}  // namespace brisel::testing_support
