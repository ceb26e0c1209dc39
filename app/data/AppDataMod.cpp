#include "app/data/AppDataMod.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DBArchive.h"
#include "app/data/DataErrors.h"
#include "app/data/DataFolder.h"
#include "app/data/DataScopes.h"
#include "app/data/EngineNames.h"
#include "app/data/ProgramFiles.h"
#include "app/data/TDocCategory.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TPrefer.h"
#include "app/data/TSQLRec.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselDataSet.h"
#include "engine/components/BriselEngine.h"

namespace cartavelo {

using brisel::TBriselEngine;

TAppDBDataMod* AppDBDataMod = nullptr;

namespace {

constexpr std::string_view DatabaseName = "AppDatabase";
constexpr std::string_view SessionName = "DASession";

// The private folder when the user named none: the system's temporary
// folder, else the program's own folder.
std::string FallbackPrivateDir() {
  if (const char* tmp = getenv("TMPDIR"); tmp != nullptr && *tmp == '/') return tmp;
  if (access("/tmp", W_OK) == 0) return "/tmp";
  char program[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return ".";
  std::string path(program, static_cast<std::size_t>(length));
  return path.substr(0, path.find_last_of('/'));
}

// The run cannot go on: the start-up reads ExitRequested, the application
// ends its message loop.
void EndTheRun(TAppDBDataMod& module) {
  module.State.ExitRequested = true;
  module.Ui.Terminate();
}

// The module's tables in component order.
std::vector<TBriselTable*> ModuleTables(const TAppDBDataMod& module) {
  std::vector<TBriselTable*> tables;
  for (int i = 0; i < module.ComponentCount(); ++i) {
    if (auto* table = dynamic_cast<TBriselTable*>(module.Components(i))) tables.push_back(table);
  }
  return tables;
}

std::string_view ModeText(TTableAccessMode mode) {
  switch (mode) {
    case amShared: return "Shared ";
    case amRestricted: return "Restricted ";
    case amClosed: break;
  }
  return "Closed ";
}

}  // namespace

TAppDBDataMod::TAppDBDataMod(TApplicationState& state, TUiServices& ui, TComponent* owner)
    : TDataModule(state, ui, owner, SessionName, DatabaseName) {
  const auto table = [this](std::string_view name, std::string_view tableName, bool flushAfterDelete = true) {
    auto* component = new TBriselTable(this);
    component->SetName(name);
    component->SetSessionName(SessionName);
    component->SetDatabaseName(DatabaseName);
    component->SetTableName(tableName);
    component->SetAutoCalcFields(false);
    component->BeforeClose = [this](TDataSet* dataSet) { BeforeClose(dataSet); };
    component->AfterInsert = [this](TDataSet* dataSet) { BufferFlush(dataSet); };
    component->AfterPost = [this](TDataSet* dataSet) { BufferFlush(dataSet); };
    if (flushAfterDelete) component->AfterDelete = [this](TDataSet* dataSet) { BufferFlush(dataSet); };
    return component;
  };
  const auto query = [this](std::string_view name, std::initializer_list<const char*> lines) {
    auto* component = new TBriselQuery(this);
    component->SetName(name);
    component->SetSessionName(SessionName);
    component->SetDatabaseName(DatabaseName);
    for (const char* line : lines) component->SQL().Add(line);
    return component;
  };

  CartaveloDB = new TBriselDatabase(this);
  CartaveloDB->SetName("CartaveloDB");
  CartaveloDB->SetDatabaseName(DatabaseName);
  CartaveloDB->SetSessionName(SessionName);
  tblDocType = table("tblDocType", "DocType");
  tblLabelCategory = table("tblLabelCategory", "LabelCategory");
  tblNextID = table("tblNextID", "NextID", false);
  tblPreferences = table("tblPreferences", "Prefer", false);
  qryBlank = query("qryBlank", {});
  tblLabelName = table("tblLabelName", "LabelName");
  tblFolder = table("tblFolder", "Folder");
  tblBox = table("tblBox", "Box");
  tblLocation = table("tblLocation", "Location");
  tblDocCategory = table("tblDocCategory", "DocCategory");
  tblDocCategory->SetAutoCalcFields(true);
  tblPeriod = table("tblPeriod", "Period");
  tblPeriod->SetAutoCalcFields(true);
  qryBoxContent = query("qryBoxContent", {"select FolderID from Folder", "where BoxID = :StorageBoxID"});
  tblFolderContent = table("tblFolderContent", "FolderContent");
  // The remote password and address of the session matter only to a
  // session of a server; the module's session is local and sets none.
  AppSession = new TBriselSession(this);
  AppSession->SetName("AppSession");
  AppSession->SetSessionName(SessionName);
  tblUsers = table("tblUsers", "Users");
  qryExportBoxSum =
      query("qryExportBoxSum", {"select *", "from Box B left outer join Location L on B.LocationID = L.LocationID",
                                "        left outer join BoxControl C on B.BoxID = C.BoxID"});
  tblBoxControl = table("tblBoxControl", "BoxControl");
  tblBoxControl->SetAutoCalcFields(true);
  qryExportBoxContent =
      query("qryExportBoxContent", {"select B.*, L.LocationDesc, F.FolderDesc, D.CategoryDesc, T.TypeDesc, ",
                                    "       T.Retention,  T.RetentionPeriod,  P.PeriodDesc, N.LabelName",
                                    "from Box B left outer join Location L on B.LocationID = L.LocationID",
                                    "     left outer join Folder F on BoxID = F.BoxID",
                                    "     left outer join FolderContent FC on F.FolderID = FC.FolderID",
                                    "     left outer join DocCategory D on FC.DocCategoryID = D.DocCategoryID",
                                    "     left outer join DocType T on FC.DocTypeID = T.DocTypeID",
                                    "     left outer join Period P on FC.PeriodID = P.PeriodID",
                                    "     left outer join LabelName N on FC.LabelID = N.LabelID"});
  qryExportFolders =
      query("qryExportFolders", {"select F.FolderDesc, D.CategoryDesc, T.TypeDesc, T.Retention, ",
                                 "      T.RetentionPeriod, P.PeriodDesc, N.LabelName, F.Comments",
                                 "from Folder F left outer join DocCategory D on F.DocCategoryID = D.DocCategoryID",
                                 "    left outer join DocType T on F.DocTypeID = T.DocTypeID",
                                 "    left outer join Period P on F.PeriodID = P.PeriodID",
                                 "    left outer join FolderContent FC on F.FolderID = FC.FolderID",
                                 "    left outer join LabelName N on FC.LabelID = N.LabelID"});
  OnUpgradeTable = [this](const std::string& folder, const std::string& tableName) {
    UpgradeTableIndexes(*this, folder, tableName);
    UpgradeTableDescriptions(*this, folder, tableName);
  };
  AppDBDataMod = this;
  DataModuleCreate(this);
}

TAppDBDataMod::~TAppDBDataMod() {
  DataModuleDestroy(this);
  if (AppDBDataMod == this) AppDBDataMod = nullptr;
}

TBriselQuery& TAppDBDataMod::PreparedQuery(std::string_view sql) {
  for (const auto& [text, query] : PreparedQueries) {
    if (text == sql) return *query;
  }
  auto query = NewQuery(sql);
  query->PrepareStatement();
  PreparedQueries.emplace_back(std::string(sql), std::move(query));
  return *PreparedQueries.back().second;
}

void TAppDBDataMod::ReleasePreparedQueries() {
  for (const auto& [text, query] : PreparedQueries) {
    query->Close();
    query->UnprepareStatement();
  }
  PreparedQueries.clear();
}

void TAppDBDataMod::DataModuleCreate(TObject*) {
  CartaveloDB->SetConnected(false);
  AppSession->SetActive(false);

  TBriselEngine& engine = brisel::GetEngineComponent();
  engine.SetCreateTempTablesInDatabase(true);
  engine.SetLockFileName("cartavelo.lck");
  engine.FilterRecordCounts = true;
  engine.SetTableExtension(TBriselEngine::TExtension::DataTemp, ".dxt");
  engine.SetTableExtension(TBriselEngine::TExtension::IndexTemp, ".dxx");
  engine.SetTableExtension(TBriselEngine::TExtension::BlobTemp, ".dxb");

  FlushSuspended = false;
  AppSession->SetStrictChangeDetection(GetChangeDetection());

  const std::string privateDir = PrivateDirSetting();
  AppSession->SetPrivateDir(privateDir.empty() ? FallbackPrivateDir() : privateDir);
  DefaultPrivateDir = AppSession->PrivateDir();

  AppSession->SetActive(true);
  CreateNew = false;
}

void TAppDBDataMod::DataModuleDestroy(TObject*) {
  if (TablesOpen) CloseDatabase();
  ReleasePreparedQueries();
  CartaveloDB->SetConnected(false);
  AppSession->SetActive(false);
}

void TAppDBDataMod::CloseDatabase() {
  // Closing the label-name table gives the workstation's slot up; forgetting
  // it lets the next open take one again instead of trusting a stale number.
  ReleaseWorkstationSlot(*this);
  for (int i = 0; i < ComponentCount(); ++i) {
    if (auto* dataSet = dynamic_cast<brisel::TBriselDataSet*>(Components(i))) dataSet->Close();
  }
  qryBoxContent->UnprepareStatement();
  ReleasePreparedQueries();
  TablesOpen = false;
}

bool TAppDBDataMod::OpenModuleTables(std::string& folder, bool createIfMissing) {
  for (TBriselTable* table : ModuleTables(*this)) {
    try {
      if (OnUpgradeTable) OnUpgradeTable(folder, table->TableName());
      table->SetExclusive(false);
      table->SetReadOnly(false);
      table->Open();
    } catch (const brisel::EBriselEngineError& error) {
      switch (OpenFailureAction(error.ErrorCode)) {
        case TOpenFailureAction::Repair:
          ShowOkMessage(Ui, "Cartavelo data error",
                        "At least one of your data files was corrupted. Attempting to repair the database files.",
                        mkWarning);
          if (!RepairDatabase(*this)) {
            CloseDatabase();
            return false;
          }
          // The repair has reopened every table.
          qryBoxContent->PrepareStatement();
          TablesOpen = true;
          return true;
        case TOpenFailureAction::MissingFile:
          ShowOkMessage(Ui, "Missing Cartavelo data file",
                        "At least one of your data files is missing from the selected folder.", mkInformation);
          if (!OnCheckDataFolder || !OnCheckDataFolder(folder, createIfMissing)) {
            CloseDatabase();
            EndTheRun(*this);
            return false;
          }
          break;
        case TOpenFailureAction::Report:
          // Going on as if the table were open would fail later, far from
          // the cause; the user learns which file and why, and the run ends.
          ShowOkMessage(Ui, "Cartavelo data file error",
                        "Cartavelo was unable to open the data file " + table->TableName() + ".\n\n" + error.what(),
                        mkError);
          CloseDatabase();
          EndTheRun(*this);
          return false;
      }
    }
  }
  qryBoxContent->PrepareStatement();
  TablesOpen = true;
  return true;
}

std::string TAppDBDataMod::GetFieldDescription(std::string_view componentName, std::string_view fieldName) {
  TBriselTable* table = Table(componentName);
  if (table == nullptr) throw EDataLayerError("Table component '" + std::string(componentName) + "' not found");
  table->EngineFieldDefs().Update();
  return table->EngineFieldDefs().Find(fieldName)->Description();
}

void TAppDBDataMod::BufferFlush(TDataSet* dataSet) {
  if (!FlushSuspended) BeforeClose(dataSet);
}

void TAppDBDataMod::BeforeClose(TDataSet* dataSet) {
  if (auto* table = dynamic_cast<TBriselTable*>(dataSet)) table->FlushBuffers();
}

TOpenFailureAction OpenFailureAction(std::int32_t errorCode) {
  switch (errorCode) {
    case brisel::BRISEL_ENDOFBLOB:
    case brisel::BRISEL_HEADERCORRUPT:
    case brisel::BRISEL_FILECORRUPT:
    case brisel::BRISEL_MEMOCORRUPT:
    case brisel::BRISEL_INDEXCORRUPT:
    case brisel::BRISEL_READERR:
    case brisel::BRISEL_WRITEERR:
    case brisel::BRISEL_INVALIDBLOBOFFSET:
    case brisel::BRISEL_INVALIDIDXDESC:
    case brisel::BRISEL_INVALIDBLOBLEN: return TOpenFailureAction::Repair;
    case brisel::BRISEL_OSENOENT: return TOpenFailureAction::MissingFile;
    default: return TOpenFailureAction::Report;
  }
}

void OpenTables(TAppDBDataMod& module, TTableAccessMode mode) {
  if (!module.AppSession->GetActive()) {
    // A local session: the remote user and password of a server session
    // have no place here.
    module.AppSession->SetStrictChangeDetection(module.GetChangeDetection());
    module.AppSession->SetActive(true);
  }
  if (!module.CartaveloDB->Connected()) module.CartaveloDB->SetConnected(true);
  if (mode == amRestricted || mode == amClosed) {
    for (TBriselQuery* query : {module.qryBoxContent, module.qryExportBoxSum, module.qryExportBoxContent,
                                module.qryExportFolders, module.qryBlank}) {
      // Closed first: an open query cannot give up its statement.
      query->Close();
      query->UnprepareStatement();
    }
    module.ReleasePreparedQueries();
  }
  TTableAccessSwitch access;
  for (TBriselTable* table : ModuleTables(module)) {
    try {
      access.Switch(*table, mode != amClosed, mode == amRestricted);
    } catch (const brisel::EBriselEngineError& error) {
      throw EDataBaseAccessError("Cartavelo was unable to set the necessary " + std::string(ModeText(mode)) +
                                 "access on the data file " + table->TableName() + ".\n\n" + error.what());
    }
  }
  access.Commit();
  if (mode == amShared) module.qryBoxContent->PrepareStatement();
}

bool RepairDatabase(TAppDBDataMod& module) {
  module.ReleasePreparedQueries();
  for (TBriselTable* table : ModuleTables(module)) {
    try {
      table->Close();
      table->SetReadOnly(false);
      table->SetExclusive(false);
      table->RepairTable(true);
      if (!table->VerifyTable()) {
        ShowOkMessage(module.Ui, "Cartavelo data file corrupted",
                      "The data file - " + table->TableName() +
                          " - failed during data verification. Please restore the data files from your backup copy "
                          "and start Cartavelo again.",
                      mkError);
        EndTheRun(module);
        return false;
      }
      table->Open();
    } catch (const brisel::EBriselEngineError& error) {
      ShowOkMessage(module.Ui, "Cartavelo data file repair error",
                    std::string("The repair failed to fix the table and returned the following error: ") +
                        error.what() +
                        " Please restore the data files from your backup copy and start Cartavelo again.",
                    mkError);
      EndTheRun(module);
      return false;
    }
  }
  ShowOkMessage(module.Ui, "Cartavelo data file repair successful",
                "The data file was successfully repaired but some data may have been lost. Please verify that all of "
                "your information is still present.",
                mkInformation);
  return true;
}

// ---------------------------------------------------------------------------
// The start-up's way to the database

namespace {

void SaveFolderPreference(TAppDBDataMod& module, std::string_view name, const std::string& value) {
  TPreferenceRecClass preference(module.Context());
  preference.SetSource(PreferFolders);
  preference.PreferID = name;
  preference.SetValue(value);
  preference.Save(module.State.CurrentUser);
}

// The folder as the folder-creation messages show it: without its
// trailing delimiter.
std::string ShownFolder(std::string folder) {
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Takes the making of tables in folder for the module; false, with the
// user told and the run ended, when another workstation kept making them.
bool TakeCreation(TAppDBDataMod& module, const std::string& folder) {
  module.Creation = std::make_unique<TFolderCreation>(folder, module.CreationWaitTries);
  if (module.Creation->State() != TFolderCreation::Busy) return true;
  module.Creation.reset();
  module.Ui.SetBusyCursor(false);
  ShowOkMessage(module.Ui, "Data folder in use",
                "Another workstation is creating the Cartavelo database in the folder " + ShownFolder(folder) +
                    ". Please run Cartavelo again when it has finished.");
  EndTheRun(module);
  return false;
}

// The new database of a folder that CheckDataFolder found lacking: the
// tables, or in sample mode the sample archive unpacked into the folder the
// user picks. The making is the module's Creation until OpenDatabase has
// completed the database; a folder that another workstation completed
// meanwhile is only opened (CreateNew is then false). False when the tables
// are not to be opened: the folder could not be made or another
// workstation kept making it (the run ends), or no sample database came
// about.
bool MakeNewDatabase(TAppDBDataMod& module, std::string& folder) {
  module.Ui.SetBusyCursor(true);
  const bool sample = module.State.SampleMode;
  if (sample) {
    if (auto chosen = module.Ui.ShowSelectFolderDialog("Please select the folder for your Sample Data", folder, 0))
      folder = *chosen;
    if (folder.empty()) return false;
  }

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) {
    const std::string shown = ShownFolder(folder);
    ShowOkMessage(module.Ui, "Data folder create error",
                  sample ? "Unable to create the Cartavelo Sample Data folder " + shown +
                               ". Please create this  folder manually and run Cartavelo again."
                         : "Unable to create the Cartavelo Data folder " + shown +
                               ". Please create this folder manually and run Cartavelo again.");
    EndTheRun(module);
    return false;
  }

  if (!TakeCreation(module, folder)) return false;
  if (sample) {
    auto progress = module.Ui.ShowProgress("Creating Cartavelo Sample Database...", 13);
    TDBArchiver archiver(module.Context());
    archiver.SampleCreateMode = true;
    archiver.CreateSampleDatabase(
        module.SampleArchive.empty() ? FindProgramFile("DemoDataPack.zip") : module.SampleArchive, folder);
    if (!archiver.RestoreOK) return false;
    SaveFolderPreference(module, "SampleDataDir", folder);
  } else {
    const std::vector<std::string> missing = MissingDataFiles(folder);
    if (missing.empty()) {
      // Another workstation made the database while this one waited.
      module.CreateNew = false;
    } else {
      auto progress = module.Ui.ShowProgress("Creating Cartavelo Database...", 13);
      module.Creation->Begin(missing);
      CreateTables(folder, true, progress.get());
    }
    SaveFolderPreference(module, "AppDataDir", folder);
  }
  return true;
}

}  // namespace

bool TAppDBDataMod::CheckDataFolder(std::string& folder, bool createIfMissing) {
  bool result = true;
  {
    // A one-shot switch: whatever it said, it says "N" from now on.
    TPreferenceRecClass autoCreate(Context());
    autoCreate.PreferID = State.SampleMode ? "AutoCreateSampleData" : "AutoCreateDatabase";
    AutoCreate = autoCreate.Load() && autoCreate.Value == "Y";
    autoCreate.SetValue("N");
    autoCreate.Lock(State.CurrentUser);
    autoCreate.Save(State.CurrentUser);
  }
  CreateNew = false;
  // A folder in the middle of another workstation's making is checked once
  // that is done; this module's own making is not waited for.
  if (!Creation) WaitForFolderCreation(folder, CreationWaitTries);
  if (!CheckDataFiles(Ui, folder, false, Creation ? 1 : CreationWaitTries)) {
    if (AutoCreate || createIfMissing) {
      CreateNew = true;
    } else {
      try {
        const TNewDBDialogAnswer answer = Ui.ShowNewDBDialog(folder);
        if (answer.Result != mrOk) {
          result = false;
        } else {
          folder = answer.DataFolder;
          CreateNew = answer.CreateFiles;
          if (!CreateNew) SaveFolderPreference(*this, "AppDataDir", folder);
        }
      } catch (const std::exception& error) {
        ShowOkMessage(Ui, "", std::string("Error: ") + error.what(), mkNone);
        result = false;
      }
    }
  }
  Ui.SetBusyCursor(true);
  return result;
}

void TAppDBDataMod::OpenDatabase(std::string& folder, bool createIfMissing) {
  // A restore that a killed process left half done is finished or undone
  // before anything looks at the folder's files.
  FinishInterruptedRestores(Ui, folder);
  // The making of a new database is held until it is complete, whichever
  // way this ends; unfinished, it stays listed for the next start to redo.
  struct TCreationEnd {
    TAppDBDataMod& Module;
    ~TCreationEnd() { Module.Creation.reset(); }
  } creationEnd{*this};
  if (!CheckDataFolder(folder, createIfMissing)) {
    EndTheRun(*this);
    return;
  }
  if (CreateNew && !MakeNewDatabase(*this, folder)) return;

  // Whatever the session had open goes with it; closing first also gives
  // up the workstation's slot and the prepared statements of that folder.
  CloseDatabase();
  // Temporary tables go where the data is when that is a local disk; on a
  // network share they would cross the network for nothing.
  AppSession->SetActive(false);
  AppSession->SetPrivateDir(Ui.IsLocalDrive(folder) ? folder : DefaultPrivateDir);
  AppSession->SetActive(true);

  CartaveloDB->SetConnected(false);
  CartaveloDB->SetDirectory(folder);
  try {
    CartaveloDB->SetConnected(true);
  } catch (const brisel::EBriselEngineError& error) {
    // The tables' own opening below tells whether the run can go on; the
    // user learns the cause here in either case.
    const bool tooMany = error.ErrorCode == brisel::BRISEL_REMOTEMAXCONNECT;
    ShowOkMessage(
        Ui, "Database connection error",
        tooMany ? std::string("To many connections have been made to the Remote Server") : EngineErrorText(error));
  }

  OnCheckDataFolder = [this](std::string& checkedFolder, bool create) {
    return CheckDataFolder(checkedFolder, create);
  };
  if (!OpenModuleTables(folder, createIfMissing)) return;
  if (CreateNew && AutoCreate && !State.SampleMode) CreateDefaultRows();
  if (Creation) Creation->Finish();
  // Other copies of the program count the slots held to know that this one
  // runs (backup and restore need to be alone). Without a slot this copy
  // would be invisible to them, and another's restore could replace the
  // tables under it: it does not start.
  if (TakeWorkstationSlot(*this) == 0) {
    CloseDatabase();
    ShowOkMessage(Ui, "Too many workstations",
                  "Cartavelo cannot open the data in " + ShownFolder(folder) +
                      " because every one of its 1024 workstation places is taken by a running copy of "
                      "Cartavelo.\n\nPlease close Cartavelo on a workstation that no longer needs it and try again.",
                  mkError);
    EndTheRun(*this);
  }
}

void TAppDBDataMod::CreateDefaultRows() {
  try {
    TLabelCategoryRecClass labelCategory(Context());
    for (const char* text : {"Customer", "Vendor", "Employee"}) {
      labelCategory.SetLabelCategoryID(0);
      labelCategory.SetCategoryDesc(text);
      labelCategory.SetActiveFlag(true);
      labelCategory.Save(State.CurrentUser);
    }
    TDocCategoryRecClass docCategory(Context());
    for (const char* text : {"Payables", "Receivables", "Payroll"}) {
      docCategory.SetDocCategoryID(0);
      docCategory.SetCategoryDesc(text);
      docCategory.SetActiveFlag(true);
      docCategory.Save(State.CurrentUser);
    }
  } catch (const EDupLabelCategoryError&) {
    // A database that has its defaults already.
  } catch (const EDupDocCategoryError&) {}
  // The defaults are no change of the user's to back up.
  State.DataChanged = false;
}

}  // namespace cartavelo
