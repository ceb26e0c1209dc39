// The dataset bound to a database component and a session by name: the
// common base of the table and query components. It decides when the
// dataset holds its database. Each operation that needs the database sets
// one usage flag for its duration; the first flag set opens the database
// through the session (which makes a temporary database component for a
// folder path no component names) and registers the dataset with it, and
// clearing the last flag unregisters and gives the database back.
//
//   table.SetSessionName("AppSession");       // empty: the default session
//   table.SetDatabaseName("AppDatabase");     // or a folder path
//   table.Open();                             // sets DatasetOpenFlag
//   TDataDirectory* directory = table.Database()->DataDirectory();
//
// Disconnecting the database closes the dataset (CloseDataSet). A dataset
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/BriselDataSet.h"
#include "engine/components/BriselDatabase.h"

namespace brisel {

class TBriselSession;

// An update object of the SQL-statement kind: one SQL text per update kind
// whose ":name" parameters take the values of the delta's fields of those
// names ("OLD_name": the field's old value). Which class keeps and edits the
// texts is the application's business.
class TBriselSQLUpdateObject : public TBriselDataSetUpdateObject {
 public:
  using TBriselDataSetUpdateObject::TBriselDataSetUpdateObject;
  // Empty: updates of that kind are not applied through this object.
  virtual std::string GetSQL(TUpdateKind updateKind) const = 0;
};

class TBriselDBDataSet : public TBriselDataSet, public TBriselDatabase::TClient {
 public:
  // The usage flags in use.
  enum TDatabaseFlag : std::uint8_t {
    DatasetOpenFlag = 0,
    QueryPreparedFlag = 1,
    MaintenanceFlag = 3,
    FieldDefsFlag = 4,
    IndexDefsFlag = 5,
    ProviderFlag = 6,
  };
  static constexpr int DatabaseFlagCount = 16;

  explicit TBriselDBDataSet(TComponent* owner = nullptr);
  ~TBriselDBDataSet() override;
  std::string_view ClassName() const override { return "TBriselDBDataSet"; }

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string_view value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view value);

  // The database component in use while any usage flag is set, else none.
  TBriselDatabase* Database() const { return FDatabase; }
  bool DatabaseFlag(int flag) const {
    return flag >= 0 && flag < DatabaseFlagCount && (FDatabaseFlags & (1u << flag)) != 0;
  }
  // Whether any usage flag but flag is set.
  bool OtherDatabaseFlags(int flag) const {
    const unsigned others = flag >= 0 && flag < DatabaseFlagCount ? FDatabaseFlags & ~(1u << flag) : FDatabaseFlags;
    return others != 0;
  }
  // Sets or clears one usage flag (flags from DatabaseFlagCount on are
  // never stored); answers its previous state. Opening the database can
  // fail: the flag then stays clear.
  virtual bool SetDatabaseFlag(int flag, bool value);

  // --- provider support (BriselProviderSupport.cpp). Each operation holds
  //     the database with ProviderFlag while it needs it; a provider
  //     transaction holds it from PSStartTransaction to PSEndTransaction.
  bool PSIsSQLBased() override { return false; }
  std::string PSGetQuoteChar() override { return "\""; }
  // Asks the session named by SessionName ("Session name '%s' is not
  // valid") for the database of DatabaseName; false when it has none.
  bool PSInTransaction() override;
  // A transaction over the whole database.
  void PSStartTransaction() override;
  void PSEndTransaction(bool commit) override;
  // Runs sql through the database (TBriselDatabase::Execute), with the
  // values of params for the parameters of their names; with resultSet, a
  // new query (open on a SELECT's result) is handed back through it.
  std::int32_t PSExecuteStatement(std::string_view sql, const TParams& params,
                                  std::unique_ptr<TDataSet>* resultSet = nullptr) override;
  // OnUpdateRecord first; else the SQL text of a TBriselSQLUpdateObject for
  // the update kind, which must affect a row ("Record not found or changed
  // by another user").
  bool PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) override;

  // Closes the dataset; its database calls it when disconnecting.
  void CloseDataSet() override;
  void DatabaseDetached() override;

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;

 private:
  void UseDatabase();
  void ReleaseDatabase();

  std::string FDatabaseName;
  std::string FSessionName;
  std::uint16_t FDatabaseFlags = 0;
  TBriselDatabase* FDatabase = nullptr;
  // The flag the open cursor holds: reading the definitions of a closed
  // dataset opens the cursor for that purpose only.
  int FCursorFlag = -1;
};

// Holds the maintenance usage flag of a dataset for the duration of a
// scope, also when the scope is left by an exception; a flag that was set
// already stays set.
class TMaintenanceUse {
 public:
  explicit TMaintenanceUse(TBriselDBDataSet& dataSet) : DataSet(dataSet) {
    Owned = !DataSet.SetDatabaseFlag(TBriselDBDataSet::MaintenanceFlag, true);
  }
  ~TMaintenanceUse() {
    if (!Owned) return;
    try {
      DataSet.SetDatabaseFlag(TBriselDBDataSet::MaintenanceFlag, false);
    } catch (...) {}
  }
  TMaintenanceUse(const TMaintenanceUse&) = delete;
  TMaintenanceUse& operator=(const TMaintenanceUse&) = delete;

 private:
  TBriselDBDataSet& DataSet;
  bool Owned = false;
};

}  // namespace brisel
