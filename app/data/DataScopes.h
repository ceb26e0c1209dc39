// Scoped work of the data layer: a transaction that rolls back unless it was
// committed, suspended buffer flushing, and a table reopened for exclusive
// use. Each undoes itself when it ends, also when an exception passes, so
// that no error path leaves a transaction open, flushing off or a table
// exclusive.
//
//   TTransactionScope transaction(*context.Data.CartaveloDB);
//   ... edits ...
//   transaction.Commit();          // else the destructor rolls back
//
// Objects of the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/data/AppDataMod.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/CommitJournal.h"

namespace cartavelo {

// Starts a transaction on the database unless one is running already (a
// caller's transaction then carries the work and ends it). Commit and the
// rollback of the destructor act only on a transaction this scope started.
class TTransactionScope {
 public:
  explicit TTransactionScope(brisel::TBriselDatabase& database)
      : Database(database), Started(!database.InTransaction()) {
    if (Started) Database.StartTransaction();
  }
  ~TTransactionScope() {
    if (Started && Database.InTransaction()) {
      try {
        Database.Rollback();
      } catch (...) {
        // A failed rollback is the engine's to recover at the next open; the
        // exception already on its way is the one to report.
      }
    }
  }
  TTransactionScope(const TTransactionScope&) = delete;
  TTransactionScope& operator=(const TTransactionScope&) = delete;

  // Commits (with the buffers flushed) when this scope started the
  // transaction. One that the engine rolled back whole meanwhile (a
  // statement that could not be taken back alone, 10234) raises 10234
  // again: nothing of the scope's work stands, and a caller that went on
  // after that error must not report it done.
  void Commit() {
    const bool started = std::exchange(Started, false);
    if (!started) return;
    if (!Database.InTransaction())
      brisel::RaiseError(brisel::BRISEL_TRANSROLLEDBACK,
                         {.DatabaseName = Database.DatabaseName(), .ErrorMessage = "nothing of it was committed"});
    Database.Commit(true);
  }
  bool StartedHere() const { return Started; }

 private:
  brisel::TBriselDatabase& Database;
  bool Started;
};

// Suspends the data module's flushing after each change, and the syncs of
// each change outside a transaction (TCommitJournal::SetSyncsChanges): a
// change then waits for no disk, and still stands whole or not at all when
// the program is killed; a commit syncs as always. Restores the settings it
// found: the scope that turns syncing back on syncs what the changes wrote
// meanwhile.
class TFlushSuspension {
 public:
  explicit TFlushSuspension(TAppDBDataMod& module)
      : Module(module), Was(module.FlushSuspended), Directory(module.CartaveloDB->DataDirectory()) {
    Module.FlushSuspended = true;
    if (Directory == nullptr) return;
    WasSyncing = brisel::TCommitJournal::SyncsChanges(*Directory);
    brisel::TCommitJournal::SetSyncsChanges(*Directory, false);
  }
  ~TFlushSuspension() {
    Module.FlushSuspended = Was;
    // The database the suspension began on, when it is still connected.
    if (Directory == nullptr || Module.CartaveloDB->DataDirectory() != Directory) return;
    try {
      brisel::TCommitJournal::SetSyncsChanges(*Directory, WasSyncing);
    } catch (const brisel::EBriselEngineError&) {
      // The changes are written and stand for every process; a sync that
      // failed leaves them to the system's own write-back.
    }
  }
  TFlushSuspension(const TFlushSuspension&) = delete;
  TFlushSuspension& operator=(const TFlushSuspension&) = delete;

 private:
  TAppDBDataMod& Module;
  bool Was;
  brisel::TDataDirectory* Directory;
  bool WasSyncing = true;
};

// Reopens a table of the data module for exclusive use; at the end closes
// it and reopens it as it was (shared, and open only when it was open). The
// reopening raises when another user holds the table; the destructor's
// reopening never raises. The module's kept statements hold their tables
// open, so they are given up first.
class TExclusiveReopen {
 public:
  TExclusiveReopen(TAppDBDataMod& module, brisel::TBriselTable& table)
      : Table(table), WasOpen(table.Active()), WasExclusive(table.Exclusive()) {
    module.ReleasePreparedQueries();
    Table.Close();
    Table.SetExclusive(true);
    try {
      Table.Open();
    } catch (...) {
      Restore();
      throw;
    }
  }
  ~TExclusiveReopen() { Restore(); }
  TExclusiveReopen(const TExclusiveReopen&) = delete;
  TExclusiveReopen& operator=(const TExclusiveReopen&) = delete;

 private:
  void Restore() noexcept {
    try {
      Table.Close();
      Table.SetExclusive(WasExclusive);
      if (WasOpen) Table.Open();
    } catch (...) {
      // Left closed: the next use reports why it cannot open.
    }
  }

  brisel::TBriselTable& Table;
  bool WasOpen;
  bool WasExclusive;
};

// The data module's scratch query (qryBlank) holding one statement of the
// caller's: closed and its statement given up at the end, also when an
// exception passes, so that its next user finds it free.
//
//   TScratchQuery query(module, "select FolderID from Folder where BoxID = :BoxID");
//   query->ParamByName("BoxID")->SetAsInteger(boxID);
//   query->Open();
class TScratchQuery {
 public:
  TScratchQuery(TAppDBDataMod& module, std::string_view sql) : Query(*module.qryBlank) {
    Query.Close();
    Query.SetSQL(sql);
  }
  ~TScratchQuery() {
    try {
      Query.Close();
      Query.UnprepareStatement();
    } catch (...) {
      // Its next user sets it up afresh.
    }
  }
  TScratchQuery(const TScratchQuery&) = delete;
  TScratchQuery& operator=(const TScratchQuery&) = delete;

  brisel::TBriselQuery* operator->() const { return &Query; }
  brisel::TBriselQuery& operator*() const { return Query; }

 private:
  brisel::TBriselQuery& Query;
};

// Selects an index for a walk over a table's rows (taking in what other
// workstations changed, and standing on the first row), and gives the index
// before back at its end; a failure of that is left to the next lookup,
// which selects its own index.
//
//   for (TIndexWalk walk(table, "Names"); !table.Eof(); table.Next()) ...
class TIndexWalk {
 public:
  TIndexWalk(brisel::TBriselTable& table, std::string_view indexName) : Table(table), Previous(table.IndexName()) {
    Table.SetIndexName(indexName);
    Table.Refresh();
    Table.First();
  }
  ~TIndexWalk() {
    try {
      Table.SetIndexName(Previous);
    } catch (...) {
      // The next lookup selects its own index.
    }
  }
  TIndexWalk(const TIndexWalk&) = delete;
  TIndexWalk& operator=(const TIndexWalk&) = delete;

 private:
  brisel::TBriselTable& Table;
  std::string Previous;
};

// Switches tables to another access one by one: closed, open shared or
// open exclusive. Unless committed, its end puts every table it touched back
// as it was, open or closed, but always shared: a switch that fails half-way
// leaves no table exclusive to lock out the other workstations. Reopening
// at the end never raises (a table that cannot reopen stays closed).
class TTableAccessSwitch {
 public:
  TTableAccessSwitch() = default;
  ~TTableAccessSwitch() {
    if (Committed) return;
    for (auto it = Touched.rbegin(); it != Touched.rend(); ++it) {
      try {
        it->Table->Close();
        it->Table->SetExclusive(false);
        if (it->WasOpen) it->Table->Open();
      } catch (...) {
        // Left closed: the next use reports why it cannot open.
      }
    }
  }
  TTableAccessSwitch(const TTableAccessSwitch&) = delete;
  TTableAccessSwitch& operator=(const TTableAccessSwitch&) = delete;

  // Closes the table and, when open is asked, opens it again exclusive or
  // shared; raises what closing or opening raised.
  void Switch(brisel::TBriselTable& table, bool open, bool exclusive) {
    Touched.push_back({&table, table.Active()});
    table.Close();
    if (!open) return;
    table.SetExclusive(exclusive);
    table.Open();
  }
  // The tables keep the access they were switched to.
  void Commit() { Committed = true; }

 private:
  struct TTouchedTable {
    brisel::TBriselTable* Table;
    bool WasOpen;
  };
  std::vector<TTouchedTable> Touched;
  bool Committed = false;
};

// Cancels the insert or edit a failure left pending on a table, so that a
// later refresh or post does not write a half-made row. A failure of the
// cancel itself is swallowed: the failure that led here is the one to report.
inline void CancelPending(brisel::TDataSet& table) noexcept {
  try {
    if (table.State() == brisel::TDataSetState::dsInsert || table.State() == brisel::TDataSetState::dsEdit)
      table.Cancel();
  } catch (...) {}
}

// Runs body with the session at zero lock retries and wait, so that a lock
// or semaphore held elsewhere answers at once; puts them back also when body
// throws.
template <class F>
auto WithoutLockRetries(brisel::TBriselSession& session, F&& body) {
  struct TRestore {
    brisel::TBriselSession& Session;
    std::uint8_t Retries;
    std::uint16_t Wait;
    ~TRestore() {
      Session.SetLockRetryCount(Retries);
      Session.SetLockWaitTime(Wait);
    }
  } restore{session, session.LockRetryCount(), session.LockWaitTime()};
  session.SetLockRetryCount(0);
  session.SetLockWaitTime(0);
  return body();
}

}  // namespace cartavelo
