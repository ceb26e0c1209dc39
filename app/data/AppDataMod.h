// The application's data module: the one place through which the program
// reaches its database. It owns the session "DASession", the database
// component "AppDatabase", one table component per table of the schema and
// the shared queries, sets the engine's process-wide settings when made, opens
// the tables in one of three access modes and writes a table's buffers to disk
// after every change, so that other workstations see it at once.
//
//   TAppDBDataMod module;                  // AppDBDataMod now points at it
//   module.CartaveloDB->SetDirectory(folder);
//   OpenTables(amShared);                  // every table open, shared
//   ... record classes reach AppDBDataMod->Table("tblBox") ...
//   module.CloseDatabase();
//
// One instance for the run, used on the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dataset/Classes.h"

namespace brisel {
class TBriselDatabase;
class TBriselQuery;
class TBriselSession;
class TBriselTable;
class TDataSet;
}  // namespace brisel

namespace cartavelo {

// How OpenTables leaves the module's tables.
enum TTableAccessMode : std::uint8_t {
  amShared = 0,      // every table open, shared
  amRestricted = 1,  // every table open, exclusive
  amClosed = 2,      // every table closed
};

class TAppDBDataMod : public brisel::TComponent {
 public:
  // Makes the components in the order below and runs DataModuleCreate.
  explicit TAppDBDataMod(brisel::TComponent* owner = nullptr);
  ~TAppDBDataMod() override;

  std::string_view ClassName() const override { return "TAppDBDataMod"; }

  // The components, in component order (the order in which the module's
  // loops visit them). Owned by the module.
  brisel::TBriselDatabase* CartaveloDB = nullptr;
  brisel::TBriselTable* tblDocType = nullptr;
  brisel::TBriselTable* tblLabelCategory = nullptr;
  brisel::TBriselTable* tblNextID = nullptr;
  brisel::TBriselTable* tblPreferences = nullptr;
  brisel::TBriselQuery* qryBlank = nullptr;
  brisel::TBriselTable* tblLabelName = nullptr;
  brisel::TBriselTable* tblFolder = nullptr;
  brisel::TBriselTable* tblBox = nullptr;
  brisel::TBriselTable* tblLocation = nullptr;
  brisel::TBriselTable* tblDocCategory = nullptr;
  brisel::TBriselTable* tblPeriod = nullptr;
  brisel::TBriselQuery* qryBoxContent = nullptr;
  brisel::TBriselTable* tblFolderContent = nullptr;
  brisel::TBriselSession* AppSession = nullptr;
  brisel::TBriselTable* tblUsers = nullptr;
  brisel::TBriselQuery* qryExportBoxSum = nullptr;
  brisel::TBriselTable* tblBoxControl = nullptr;
  brisel::TBriselQuery* qryExportBoxContent = nullptr;
  brisel::TBriselQuery* qryExportFolders = nullptr;

  // The table component of that name (ignoring case), or none.
  brisel::TBriselTable* Table(std::string_view componentName) const;

  // While set, BufferFlush does nothing (batch inserts that commit in their
  // own transactions set it around the run).
  bool FlushSuspended = false;
  // The one-shot "create without asking" preference was "Y" in the last
  // CheckDataFolder.
  bool AutoCreate = false;
  // The data folder needs a new database.
  bool CreateNew = false;
  // The tables were opened by OpenDatabase and not closed since.
  bool TablesOpen = false;
  // The session's private folder chosen when the module was made.
  std::string DefaultPrivateDir;

  void DataModuleCreate(brisel::TObject* sender);
  void DataModuleDestroy(brisel::TObject* sender);

  // Closes every table and query; the database stays connected.
  void CloseDatabase();
  // The description of a field of one of the module's tables, read from the
  // table's stored definitions (a column title of exports).
  std::string GetFieldDescription(std::string_view componentName, std::string_view fieldName);
  // Strict change detection stays off for the module's sessions.
  bool GetChangeDetection() const { return false; }

  // Dataset events of every table: AfterInsert, AfterPost and AfterDelete
  // flush unless FlushSuspended; BeforeClose always flushes.
  void BufferFlush(brisel::TDataSet* dataSet);
  void BeforeClose(brisel::TDataSet* dataSet);
};

// The module of the run, or none before it is made and after it ends.
extern TAppDBDataMod* AppDBDataMod;

// Opens, reopens or closes every table of AppDBDataMod in the mode; raises
// EDataBaseAccessError naming the table that could not be opened.
void OpenTables(TTableAccessMode mode);

// Repairs and verifies every table of AppDBDataMod; false when one could not
// be repaired (the run is then to end).
bool RepairDatabase();

}  // namespace cartavelo
