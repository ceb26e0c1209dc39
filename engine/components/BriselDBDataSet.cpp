/*
 * Ties a dataset's hold on its database to a mask of usage bits. SetDatabaseFlag is the gate: the
 * first bit set goes through UseDatabase, which finds the session, opens the database and
 * registers as its client, and clearing the last bit goes through ReleaseDatabase, which undoes
 * this. Opening takes a bit before the base class creates the cursor; closing gives it back after
 * the base class is done with the cursor.
 */
#include "engine/components/BriselDBDataSet.h"

#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {

TBriselDBDataSet::TBriselDBDataSet(TComponent* owner) : TBriselDataSet(owner) {}

TBriselDBDataSet::~TBriselDBDataSet() {
  // Closed here, while this class's CloseCursor still gives the database
  // back.
  Destroying();
  try {
    Close();
  } catch (...) {}
  // Reached when a flag is still held after closing, such as one set apart from the cursor. The
  // database must not keep a destroyed client.
  if (FDatabase != nullptr) {
    FDatabaseFlags = 0;
    try {
      ReleaseDatabase();
    } catch (...) {}
  }
}

void TBriselDBDataSet::SetDatabaseName(std::string_view value) {
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    FDatabaseName = std::string(value);
    return;
  }
  std::string name = NormalizePathDelimiters(value);
  if (name == FDatabaseName) return;
  CheckInactive();
  if (auto* query = dynamic_cast<TBriselQuery*>(this)) query->UnprepareStatement();
  if (FDatabaseFlags != 0) DatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = std::move(name);
  DataEvent(TDataEvent::dePropertyChange, 0);
}

void TBriselDBDataSet::SetSessionName(std::string_view value) {
  if (value == FSessionName) return;
  CheckInactive();
  if (auto* query = dynamic_cast<TBriselQuery*>(this)) query->UnprepareStatement();
  FSessionName = std::string(value);
  DataEvent(TDataEvent::dePropertyChange, 0);
}

bool TBriselDBDataSet::SetDatabaseFlag(int flag, bool value) {
  if (flag < 0 || flag >= DatabaseFlagCount) return false;
  const bool previous = DatabaseFlag(flag);
  const auto bit = static_cast<std::uint16_t>(1u << flag);
  if (value && !previous) {
    // The bit is stored only after UseDatabase returns, so when opening throws the mask stays 0
    // and the next attempt opens again.
    if (FDatabaseFlags == 0) UseDatabase();
    FDatabaseFlags |= bit;
  } else if (!value && previous) {
    FDatabaseFlags &= static_cast<std::uint16_t>(~bit);
    // With flags 0 and 4 held the mask is 0x11; clearing 4 leaves 0x01 and the database stays,
    // clearing 0 then releases it.
    if (FDatabaseFlags == 0) ReleaseDatabase();
  }
  return previous;
}

void TBriselDBDataSet::UseDatabase() {
  TBriselEngine& engine = GetEngineComponent();
  if (!FSessionName.empty() && !FDatabaseName.empty()) {
    // A database component made in the default session before its own
    // session existed moves to that session now.
    TBriselSession* named = engine.FindSession(FSessionName);
    if (named != nullptr && named->FindDatabase(FDatabaseName) == nullptr) {
      if (TBriselDatabase* stray = GetDefaultSession().FindDatabase(FDatabaseName)) stray->BindToNamedSession();
    }
  }
  TBriselSession* session = engine.GetSession(FSessionName);
  TBriselDatabase* database = session->OpenDatabase(FDatabaseName);
  database->AddClient(this);
  FDatabase = database;
}

void TBriselDBDataSet::ReleaseDatabase() {
  TBriselDatabase* database = FDatabase;
  if (database == nullptr) return;
  database->RemoveClient(this);
  // Unregistered and forgotten before the session closes the database, so that closing no longer
  // finds this dataset as a client.
  FDatabase = nullptr;
  if (TBriselSession* session = database->Session()) session->CloseDatabase(database);
}

void TBriselDBDataSet::DatabaseDetached() {
  FDatabase = nullptr;
  FDatabaseFlags = 0;
}

void TBriselDBDataSet::CloseDataSet() { Close(); }

void TBriselDBDataSet::OpenCursor(bool infoQuery) {
  const int flag = infoQuery ? FieldDefsFlag : DatasetOpenFlag;
  // A flag some other operation already holds stays with it.
  FCursorFlag = SetDatabaseFlag(flag, true) ? -1 : flag;
  TBriselDataSet::OpenCursor(infoQuery);
}

void TBriselDBDataSet::CloseCursor() {
  const int flag = FCursorFlag;
  // Reset first, so a repeated close cannot clear a flag that someone else has set since.
  FCursorFlag = -1;
  try {
    TBriselDataSet::CloseCursor();
  } catch (...) {
    if (flag >= 0) SetDatabaseFlag(flag, false);
    throw;
  }
  if (flag >= 0) SetDatabaseFlag(flag, false);
}

}  // namespace brisel
