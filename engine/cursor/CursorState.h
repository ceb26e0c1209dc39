// What every part of a table cursor reads of the cursor itself: its
// directory and open table, its names, the open flags, the four work
// records and the maintenance events, and how it raises an error that
// names the table.
//
// TDataCursor is built on it and hands a part this reference beside the
// references to the peers the part uses, so that the part needs neither
// the front class nor its header:
//
//   TCursorBuffers buffers{state, bufferClient, fields};
//   ... if (state.Table() == nullptr) state.RaiseError(BRISEL_NOCURRREC);
//
// The parts that open, close, create or copy whole tables (definitions,
// rebuild, repair, alter, upgrade, transfer) still work through the front.
// An operation with a remote half reaches a part only through the front's
// half (CursorHalf.h): a part calling a peer directly (the reading part's
// record-block changes call the writing part) runs on a local cursor.
//
// The front opens and closes the table and sets what lives here; the parts
// read it (the definitions part also makes the table it creates the open
// one). Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/lib/EngineError.h"
#include "engine/storage/formats/DataFile.h"

namespace brisel {

class TDataDirectory;
class TDataEngine;
class TDataSession;
class TDataTable;

// Verify, repair, upgrade: a step's text and percent; the answer goes back
// to the operation (false stops it).
using TCursorStepProgressHandler = std::function<bool(std::string_view step, std::int32_t percent)>;
using TCursorLogHandler = std::function<void(std::string_view line)>;
using TCursorProgressHandler = std::function<void(std::int32_t percent)>;
// An operation would lose records: cause, message; the handler decides
// whether to go on, for this one or for all.
using TCursorDataLostHandler =
    std::function<void(std::int32_t cause, std::string_view message, bool& continueForAll, bool& continueThis)>;

// What a reading or writing operation asks of the cursor around its work:
// the check whether another session changed the table (the cursor then
// recomputes its range and filters and finds its record again, which is
// other parts' state), the read holds that keep one committed state in
// view (TDataCursor::BeginReadHold), a refresh that takes in every change
// now (TDataCursor::Refresh), and the change counters a write compares and
// saves. The front class answers.
class TCursorSync {
 public:
  virtual void CheckTableChanged() = 0;
  virtual void BeginReadHold() = 0;
  virtual void EndReadHold() noexcept = 0;
  virtual void Refresh() = 0;
  virtual void SyncWithTable() = 0;
  virtual bool TableChanged() = 0;
  virtual bool Resynchronize() = 0;
  virtual void SaveChangeCounters() = 0;

 protected:
  ~TCursorSync() = default;
};

class TCursorState {
 public:
  // Active index numbers with a meaning of their own.
  static constexpr std::uint8_t RecordOrder = 255;
  static constexpr std::uint8_t NoIndexChosen = 128;
  static constexpr std::size_t MaxNameLength = 60;

  explicit TCursorState(TDataDirectory& directory) : Owner(directory) {}
  TCursorState(const TCursorState&) = delete;
  TCursorState& operator=(const TCursorState&) = delete;

  // --- names and context

  TDataDirectory& Directory() const { return Owner; }
  // The open table; nullptr while closed.
  TDataTable* Table() const { return OpenTable; }
  TDataSession& GetSession() const;
  TDataEngine& Engine() const;
  bool IsRemote() const;
  const std::string& TableName() const { return Name; }
  // DisplayName, or TableName when that is empty.
  std::string GetDisplayName() const { return Display.empty() ? Name : Display; }
  std::uint16_t GetProgressStep() const;
  // Raises code naming the table (GetDisplayName) and the database.
  [[noreturn]] void RaiseError(std::uint16_t code) const;
  [[noreturn]] void RaiseError(std::uint16_t code, const TErrorNames& names) const;

  // --- open flags (set while closed)

  bool IsOpen() const { return Open; }
  bool Exclusive() const { return IsExclusive; }
  void SetExclusive(bool value) { IsExclusive = value; }
  bool ReadOnly() const { return IsReadOnly; }
  void SetReadOnly(bool value) { IsReadOnly = value; }
  bool ReadOnlyMedia() const { return IsReadOnlyMedia; }
  bool ResultSet() const { return IsResultSet; }
  void SetResultSet(bool value) { IsResultSet = value; }
  bool SqlSource() const { return IsSqlSource; }
  void SetSqlSource(bool value) { IsSqlSource = value; }
  bool Temporary() const { return IsTemporary; }
  void SetTemporary(bool value) { IsTemporary = value; }
  bool PrivateOpen() const { return IsPrivateOpen; }
  void SetPrivateOpen(bool value) { IsPrivateOpen = value; }
  bool PrivateCopy() const { return IsPrivateCopy; }
  void SetPrivateCopy(bool value) { IsPrivateCopy = value; }
  bool OpenForRestructure() const { return ForRestructure; }
  void SetOpenForRestructure(bool value) { ForRestructure = value; }
  bool RestructureFieldMap() const { return FieldMap; }
  void SetRestructureFieldMap(bool value) { FieldMap = value; }
  bool KeepRecordIDs() const { return KeepIDs; }
  void SetKeepRecordIDs(bool value) { KeepIDs = value; }
  bool NoTriggers() const { return WithoutTriggers; }
  void SetNoTriggers(bool value) { WithoutTriggers = value; }
  bool SkipChangeCheck() const { return SkipCheck; }
  void SetSkipChangeCheck(bool value) { SkipCheck = value; }

  // --- work buffers (made at open, of the table's record size)

  TRecord& CurrentRecord() const { return *Current; }
  TRecord& SavedRecord() const { return *Saved; }
  TRecord& WorkRecord() const { return *Work; }
  TRecord& HashRecord() const { return *Hash; }

  // --- maintenance events (cleared at close)

  void SetStepProgressEvent(TCursorStepProgressHandler handler) { OnStepProgress = std::move(handler); }
  void SetLogEvent(TCursorLogHandler handler) { OnLog = std::move(handler); }
  void SetProgressEvent(TCursorProgressHandler handler) { OnProgress = std::move(handler); }
  void SetDataLostEvent(TCursorDataLostHandler handler) { OnDataLost = std::move(handler); }
  // True when the handler (or none) lets the operation go on.
  bool DoStepProgress(std::string_view step, std::int32_t percent) {
    return OnStepProgress ? OnStepProgress(step, percent) : true;
  }
  void DoLogMessage(std::string_view line) {
    if (OnLog) OnLog(line);
  }
  void DoProgress(std::int32_t percent) {
    if (OnProgress) OnProgress(percent);
  }
  void DoDataLost(std::int32_t cause, std::string_view message, bool& continueForAll, bool& continueThis) {
    if (OnDataLost) OnDataLost(cause, message, continueForAll, continueThis);
  }

  // Releases a read lock that this operation or a buffer read took.
  void ReadUnlock();

  // A server's cursor restores its client's position once per request;
  // only the server clears this.
  bool GetPositionRestored() const { return PositionRestored; }
  void SetPositionRestored(bool value) { PositionRestored = value; }

 protected:
  ~TCursorState();

  void CreateWorkRecords(TDataFile& data);
  void FreeWorkRecords();
  void ClearEvents();

  TDataDirectory& Owner;
  TDataTable* OpenTable = nullptr;
  std::string Name;
  std::string Display;
  bool Open = false;
  bool IsExclusive = false;
  bool IsReadOnly = false;
  bool IsReadOnlyMedia = false;
  bool IsResultSet = false;
  bool IsSqlSource = false;
  bool IsTemporary = false;
  bool IsPrivateOpen = false;
  bool IsPrivateCopy = false;
  bool ForRestructure = false;
  bool FieldMap = false;
  bool KeepIDs = false;
  bool WithoutTriggers = false;
  bool SkipCheck = false;
  // Set by an operation that took the table read lock itself.
  bool ReadLocked = false;

 private:
  // Held in place rather than on the heap: a cursor opened for one query
  // would otherwise pay four allocations and four frees for them. Mutable
  // because the const accessors hand them out writable, as pointers would.
  mutable std::optional<TRecord> Current;
  mutable std::optional<TRecord> Saved;
  mutable std::optional<TRecord> Work;
  mutable std::optional<TRecord> Hash;
  TCursorStepProgressHandler OnStepProgress;
  TCursorLogHandler OnLog;
  TCursorProgressHandler OnProgress;
  TCursorDataLostHandler OnDataLost;
  bool PositionRestored = true;
};

}  // namespace brisel
