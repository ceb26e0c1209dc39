// The application's data module: the one place through which the program
// reaches its database. It owns the session "DASession", the database
// component "AppDatabase", one table component per table of the schema and
// the shared queries, sets the engine's process-wide settings when made, opens
// the tables in one of three access modes and writes a table's buffers to disk
// after every change, so that other workstations see it at once. It is made
// with the run's state and user-interface services, which its start-up work
// (OpenDatabase) reports through, and it gives the data context that record
// objects and data-layer operations work on.
//
//   TAppDBDataMod module(state, ui);       // AppDBDataMod now points at it
//   module.CartaveloDB->SetDirectory(folder);
//   OpenTables(module, amShared);          // every table open, shared
//   TDeletedDataMod deleted(state, ui);
//   TStorageBoxRecClass box(module.Context(&deleted));
//   module.CloseDatabase();
//
// One instance for the run, used on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/DataContext.h"
#include "app/data/DataFolder.h"
#include "app/data/DataModule.h"
#include "platform/dataset/Classes.h"

namespace brisel {
class TBriselDatabase;
class TBriselSession;
class TDataSet;
}  // namespace brisel

namespace cartavelo {

// How OpenTables leaves the module's tables.
enum TTableAccessMode : std::uint8_t {
  amShared = 0,      // every table open, shared
  amRestricted = 1,  // every table open, exclusive
  amClosed = 2,      // every table closed
};

class TAppDBDataMod : public TDataModule {
 public:
  // Makes the components in the order below and runs DataModuleCreate.
  // The state and the services must outlive the module.
  TAppDBDataMod(TApplicationState& state, TUiServices& ui, brisel::TComponent* owner = nullptr);
  ~TAppDBDataMod() override;

  std::string_view ClassName() const override { return "TAppDBDataMod"; }

  // The data context over this module, its state and services, and the
  // deleted-records module when there is one.
  TDataContext Context(TDeletedDataMod* deleted = nullptr) { return TDataContext(*this, State, Ui, deleted); }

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

  // The query for one of the program's own SQL texts, prepared at its first
  // use and kept until the tables close (CloseDatabase, or OpenTables in
  // another mode than shared), so that a statement run often is prepared
  // once. The caller opens and closes it.
  brisel::TBriselQuery& PreparedQuery(std::string_view sql);
  // Gives up the kept statements (closing them first).
  void ReleasePreparedQueries();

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
  // PreparedQuery's statements, by SQL text.
  std::vector<std::pair<std::string, std::unique_ptr<brisel::TBriselQuery>>> PreparedQueries;

  void DataModuleCreate(brisel::TObject* sender);
  void DataModuleDestroy(brisel::TObject* sender);

  // Asks for the data folder again after one of its data files was found
  // missing (the folder check of the start-up fills it); may change the
  // folder; false when the user cancelled. None: taken as cancelled.
  std::function<bool(std::string& folder, bool createIfMissing)> OnCheckDataFolder;
  // Brings a table's stored indexes and descriptions up to date before it
  // is opened: the schema's upgrades, unless replaced. None: nothing to do.
  std::function<void(const std::string& folder, const std::string& tableName)> OnUpgradeTable;

  // Opens every table shared, in component order, on the connected
  // database of folder, then prepares qryBoxContent and sets TablesOpen.
  // An engine error while opening a table is handled as
  // OpenFailureAction says: a damaged file repairs the database (which
  // reopens every table), a missing file asks OnCheckDataFolder, any other
  // error is reported. Answers false when the run is to end (ExitRequested
  // is set and the application told to terminate): the tables are then
  // closed and TablesOpen stays false.
  bool OpenModuleTables(std::string& folder, bool createIfMissing);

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

  // --- the start-up's way to the database

  // Decides whether folder holds a database or needs a new one (CreateNew),
  // reading the one-shot "create without asking" preference (AutoCreate)
  // and setting it back to "N". A folder whose data files all exist passes
  // (a folder lacking only BoxControl gets it); else the database is made
  // without asking when createIfMissing or AutoCreate, or the New Database
  // dialog asks, which may change folder. False when the user cancelled.
  // Leaves the busy cursor on.
  bool CheckDataFolder(std::string& folder, bool createIfMissing);
  // Checks folder, creates the database there when needed (the tables, or
  // in sample mode the sample archive unpacked into a folder the user
  // picks), points the session's private folder at it when it is local,
  // connects the database, opens every table shared and takes this
  // workstation's semaphore slot. A cancelled check or a folder that cannot
  // be made ends the run (ExitRequested); a sample unpacking that failed, or
  // an empty sample folder, returns with the tables closed. The making is
  // one workstation's: another that finds the folder lacking meanwhile
  // waits (up to CreationWaitTries) and opens what the first made; one
  // that waited in vain is told so and ends the run.
  void OpenDatabase(std::string& folder, bool createIfMissing);
  // The default label-name and document categories of a new database; a
  // duplicate ends the work at once. DataChanged is false afterwards.
  void CreateDefaultRows();
  // The sample archive to unpack; empty: "DemoDataPack.zip" beside the
  // program.
  std::string SampleArchive;
  // How often the start-up tries, 50 ms apart, to make tables in a folder
  // while another workstation makes them there (TFolderCreation).
  std::int32_t CreationWaitTries = TFolderCreation::DefaultWaitTries;
  // The making of tables that this module holds during OpenDatabase, from
  // the first table until the new database is complete; none outside it.
  std::unique_ptr<TFolderCreation> Creation;
  // This workstation's semaphore slot on tblLabelName, 0 for none
  // (TakeWorkstationSlot in TLabelName.h).
  std::int32_t HeldSlot = 0;
};

// The module of the run, or none before it is made and after it ends: for
// the program's start-up. The data layer works on the module it is handed.
extern TAppDBDataMod* AppDBDataMod;

// Opens, reopens or closes every table of the module in the mode; raises
// EDataBaseAccessError naming the table that could not be opened. After a
// failure every table it had reached is open shared again when it was open
// before, and none is left exclusive.
void OpenTables(TAppDBDataMod& module, TTableAccessMode mode);

// What the open loop does after an engine error while opening a table.
enum class TOpenFailureAction : std::uint8_t {
  Repair,       // a damaged file: tell the user, repair every table, leave the loop
  MissingFile,  // a file is missing: tell the user and check the data folder again
  Report,       // anything else: tell the user and end the run
};
TOpenFailureAction OpenFailureAction(std::int32_t errorCode);

// Repairs and verifies every table of the module; false when one could not
// be repaired (the run is then to end).
bool RepairDatabase(TAppDBDataMod& module);

}  // namespace cartavelo
