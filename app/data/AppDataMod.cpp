#include "app/data/AppDataMod.h"

#include <unistd.h>

#include <climits>
#include <initializer_list>

#include "engine/components/BriselDataSet.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "platform/registry/Registry.h"

namespace cartavelo {

using brisel::TBriselDatabase;
using brisel::TBriselEngine;
using brisel::TBriselQuery;
using brisel::TBriselSession;
using brisel::TBriselTable;
using brisel::TComponent;
using brisel::TDataSet;
using brisel::TObject;

TAppDBDataMod* AppDBDataMod = nullptr;

namespace {

constexpr std::string_view DatabaseName = "AppDatabase";
constexpr std::string_view SessionName = "DASession";
constexpr std::string_view FoldersKey = "\\Software\\Quillan\\Cartavelo\\Folders";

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

}  // namespace

TAppDBDataMod::TAppDBDataMod(TComponent* owner) : TComponent(owner) {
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
  AppDBDataMod = this;
  DataModuleCreate(this);
}

TAppDBDataMod::~TAppDBDataMod() {
  DataModuleDestroy(this);
  if (AppDBDataMod == this) AppDBDataMod = nullptr;
}

TBriselTable* TAppDBDataMod::Table(std::string_view componentName) const {
  return dynamic_cast<TBriselTable*>(FindComponent(componentName));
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

  brisel::TRegistry settings;
  std::string privateDir;
  if (settings.OpenKeyReadOnly(FoldersKey)) privateDir = settings.ReadString("AppTempFolder");
  AppSession->SetPrivateDir(privateDir.empty() ? FallbackPrivateDir() : privateDir);
  DefaultPrivateDir = AppSession->PrivateDir();

  AppSession->SetActive(true);
  CreateNew = false;
}

void TAppDBDataMod::DataModuleDestroy(TObject*) {
  if (TablesOpen) CloseDatabase();
  CartaveloDB->SetConnected(false);
  AppSession->SetActive(false);
}

void TAppDBDataMod::CloseDatabase() {
  for (int i = 0; i < ComponentCount(); ++i) {
    if (auto* dataSet = dynamic_cast<brisel::TBriselDataSet*>(Components(i))) dataSet->Close();
  }
  qryBoxContent->UnprepareStatement();
  TablesOpen = false;
}

void TAppDBDataMod::BufferFlush(TDataSet* dataSet) {
  if (!FlushSuspended) BeforeClose(dataSet);
}

void TAppDBDataMod::BeforeClose(TDataSet* dataSet) {
  if (auto* table = dynamic_cast<TBriselTable*>(dataSet)) table->FlushBuffers();
}

}  // namespace cartavelo
