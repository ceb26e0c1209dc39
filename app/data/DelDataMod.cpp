/*
 * Sets up the in-memory tables that take deleted rows, on a local engine session of their own, and
 * empties them when the module ends. The constructor makes the session and table components,
 * publishes the module in DeletedDataMod and runs DataModuleCreate, which creates the missing
 * tables and opens them; the destructor runs DataModuleDestroy. Opening and emptying both walk the
 * module's component list, so a table made with the constructor's helper takes part in both
 * without further code. The tables themselves outlive the module; only their rows are removed.
 */
#include "app/data/DelDataMod.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataContext.h"
#include "app/data/DataErrors.h"
#include "app/data/DataFolder.h"
#include "app/data/EngineNames.h"
#include "app/data/UiServices.h"

namespace cartavelo {

// Not an owner: the constructor points it at the newest module, and a destructor clears it only
// while it still points at the module that is ending.
TDeletedDataMod* DeletedDataMod = nullptr;

namespace {

constexpr std::string_view MemoryDatabase = "Memory";
constexpr std::string_view SessionName = "DelSession";

// The system's temporary folder, or none when there is no usable one.
std::string TemporaryFolder() {
  // A relative TMPDIR is passed over, since its meaning would change with the working directory:
  // TMPDIR=tmp falls through to /tmp.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp == '/' && access(tmp, W_OK) == 0) return tmp;
  if (access("/tmp", W_OK) == 0) return "/tmp";
  return {};
}

}  // namespace

TDeletedDataMod::TDeletedDataMod(TApplicationState& state, TUiServices& ui, TComponent* owner)
    : TDataModule(state, ui, owner, SessionName, MemoryDatabase) {
  const auto table = [this](std::string_view name, std::string_view tableName) {
    auto* component = new TBriselTable(this);
    component->SetName(name);
    component->SetDatabaseName(MemoryDatabase);
    component->SetSessionName(SessionName);
    component->SetTableName(tableName);
    component->SetAutoDisplayLabels(false);
    component->SetCopyOnAppend(false);
    return component;
  };

  // The session is local: the remote password of a server session has no
  // place here, the other remote settings are kept as the module's own.
  DeletedSession = new TBriselSession(this);
  DeletedSession->SetName("DeletedSession");
  DeletedSession->SetSessionName(SessionName);
  DeletedSession->KeepConnections = false;
  DeletedSession->SetLockRetryCount(15);
  DeletedSession->SetLockWaitTime(100);
  DeletedSession->SetLockProtocol(brisel::TBriselLockProtocol::lpOptimistic);
  DeletedSession->SetProgressSteps(20);
  DeletedSession->SetSessionType(brisel::TBriselSessionType::stLocal);
  DeletedSession->SetRemoteAddress("127.0.0.1");
  DeletedSession->SetRemotePort(12001);
  DeletedSession->SetRemoteTimeout(300);
  DeletedSession->SetRemotePingInterval(60);
  tblDocTypeDelete = table("tblDocTypeDelete", "DeletedDocType");
  tblLabelCategoryDelete = table("tblLabelCategoryDelete", "DeletedLabelCategory");
  tblLabelNameDelete = table("tblLabelNameDelete", "DeletedLabelName");
  tblFolderDelete = table("tblFolderDelete", "DeletedFolder");
  tblFolderContentDelete = table("tblFolderContentDelete", "DeletedFolderContent");
  tblBoxDelete = table("tblBoxDelete", "DeletedBox");
  tblDocCategoryDelete = table("tblDocCategoryDelete", "DeletedDocCategory");
  tblLocationDelete = table("tblLocationDelete", "DeletedLocation");
  tblPeriodDelete = table("tblPeriodDelete", "DeletedPeriod");
  tblUsersDelete = table("tblUsersDelete", "DeletedUsers");
  tblBoxControlDelete = table("tblBoxControlDelete", "DeletedBoxControl");
  DeletedDataMod = this;
  try {
    DataModuleCreate(this);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the pointer is taken
    // back here; otherwise it would go on naming a destroyed module.
    DeletedDataMod = nullptr;
    throw;
  }
}

TDeletedDataMod::~TDeletedDataMod() {
  // An exception leaving a destructor would end the program, so the one DataModuleDestroy passes
  // on stops here.
  try {
    DataModuleDestroy(this);
  } catch (...) {
    // The tables go with the module; an emptying that failed leaves rows
    // that the next module of the run empties again.
  }
  if (DeletedDataMod == this) DeletedDataMod = nullptr;
}

void TDeletedDataMod::DataModuleCreate(TObject*) {
  std::string privateDir = PrivateDirSetting();
  if (privateDir.empty()) privateDir = TemporaryFolder();
  if (privateDir.empty()) privateDir = Ui.SpecialFolderPath(TSpecialFolder::LocalAppData);
  DeletedSession->SetPrivateDir(privateDir);

  // The tables must exist before the loop opens them. An exception from here is not reported below
  // but leaves through the constructor.
  CreateDelTables();

  for (int i = 0; i < ComponentCount(); ++i) {
    auto* table = dynamic_cast<TBriselTable*>(Components(i));
    // The component list also holds the session, which the cast turns into null.
    if (table == nullptr) continue;
    try {
      table->SetExclusive(false);
      table->SetReadOnly(false);
      table->Open();
    } catch (const brisel::EBriselEngineError& error) {
      Ui.SetBusyCursor(false);
      Ui.ShowMessageDialog("Deleted record file error",
                           "Unsuccessful attempt to create the " + table->TableName() +
                               " table to be used for holding deleted records.  Please" +
                               " contact Quillan Duziderov and inform them of the" + " following error:" + "\n\n" +
                               error.what(),
                           mkError, mbOK, 0);
      // The loop goes on after a failure, so each table that cannot open shows its own message.
      State.ExitRequested = true;
      Ui.Terminate();
    }
  }
}

void TDeletedDataMod::DataModuleDestroy(TObject*) {
  std::exception_ptr firstError;
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* table = dynamic_cast<TBriselTable*>(Components(i));
    if (table == nullptr) continue;
    try {
      table->Close();
      table->EmptyTable();
    } catch (...) {
      // One table's failure does not keep the later ones from being emptied; the first error is
      // held back until the loop is done.
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

void CreateDelTables() {
  auto table = std::make_unique<TBriselTable>();
  table->SetDatabaseName(MemoryDatabase);
  for (const TTableSchema& schema : AppTables()) {
    if (!schema.HasDeletedTwin) continue;
    // The name must equal one given to a component in the constructor, such as DeletedBox, or that
    // component finds no table to open.
    table->SetTableName(DeletedTableName(schema));
    table->SetExclusive(true);
    // A twin made by an earlier module of the same process is kept: the
    // in-memory tables live as long as the engine, and each module empties
    // them when it ends.
    if (table->TableExists()) continue;
    DescribeDeletedTable(*table, schema);
    table->CreateTable(0, 1, 0, false, "", schema.Description, 4096, 512, 0, "");
  }
}

TDeletedDataMod& TDataContext::DeletedModule() const {
  // A context without a deleted-records module fails here with a message rather than through a
  // null pointer.
  if (Deleted == nullptr) throw EDataLayerError("The deleted-records module does not exist");
  return *Deleted;
}

brisel::TBriselDatabase& TwinDatabase(TBriselTable& twin) {
  if (!twin.Active()) twin.Open();
  return *twin.Database();
}

}  // namespace cartavelo
