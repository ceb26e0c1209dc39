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
#include <string>
#include <string_view>

#include "engine/components/BriselDataSet.h"
#include "engine/components/BriselDatabase.h"

namespace brisel {

class TBriselSession;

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
  bool DatabaseFlag(int flag) const;
  // Sets or clears one usage flag (flags from DatabaseFlagCount on are
  // never stored); answers its previous state. Opening the database can
  // fail: the flag then stays clear.
  virtual bool SetDatabaseFlag(int flag, bool value);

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
