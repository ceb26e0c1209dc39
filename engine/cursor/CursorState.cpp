/*
 * Answers the context questions of a cursor's parts by asking its directory, raises errors that
 * name the table, and makes and frees the four work records as one set. The records exist only
 * between creation and release, so the accessors that dereference them need an open cursor.
 */
#include "engine/cursor/CursorState.h"

#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

TCursorState::~TCursorState() = default;

TDataSession& TCursorState::GetSession() const { return Owner.Session(); }

TDataEngine& TCursorState::Engine() const { return Owner.Engine(); }

bool TCursorState::IsRemote() const { return Owner.IsRemote(); }

std::uint16_t TCursorState::GetProgressStep() const { return GetSession().GetProgressStepPercent(); }

void TCursorState::RaiseError(std::uint16_t code) const { RaiseError(code, {}); }

void TCursorState::RaiseError(std::uint16_t code, const TErrorNames& names) const {
  TErrorNames context = names;
  // Names given by the caller win: with TableName set to ORDERS and DatabaseName empty, only the
  // database name is filled in here.
  if (context.DatabaseName.empty()) context.DatabaseName = Owner.GetDisplayName();
  if (context.TableName.empty()) context.TableName = GetDisplayName();
  brisel::RaiseError(code, context);
}

void TCursorState::ReadUnlock() {
  ReadLocked = false;
  if (OpenTable != nullptr) OpenTable->ReadUnlock();
}

void TCursorState::CreateWorkRecords(TDataFile& data) {
  Current.emplace(data);
  Saved.emplace(data);
  Work.emplace(data);
  Hash.emplace(data);
}

void TCursorState::FreeWorkRecords() {
  Current.reset();
  Saved.reset();
  Work.reset();
  Hash.reset();
}

void TCursorState::ClearEvents() {
  OnStepProgress = nullptr;
  OnLog = nullptr;
  OnProgress = nullptr;
  OnDataLost = nullptr;
}

}  // namespace brisel
