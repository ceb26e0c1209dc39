// The deleted-records module: the in-memory twins of the program's tables
// (in the engine's database "Memory") that hold deleted rows until the user
// restores them or the run ends. Each twin has its live table's columns
// without LockedBy, followed by DeletedBy, the marker of the delete that put
// the row there.
//
//   TDeletedDataMod deleted(state, ui);   // DeletedDataMod now points at it
//   TDataContext context = module.Context(&deleted);
//   ... record classes reach context.Deleted->tblBoxDelete ...
//
// One instance for the run, made right after the database was opened; used
// on the main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "app/data/DataModule.h"
#include "platform/dataset/Classes.h"

namespace brisel {
class TBriselDatabase;
class TBriselSession;
}  // namespace brisel

namespace cartavelo {

class TDeletedDataMod : public TDataModule {
 public:
  // Makes the components in the order below and runs DataModuleCreate,
  // which reports a twin it cannot make through ui and then asks state to
  // end the run. The state and the services must outlive the module.
  TDeletedDataMod(TApplicationState& state, TUiServices& ui, brisel::TComponent* owner = nullptr);
  ~TDeletedDataMod() override;

  std::string_view ClassName() const override { return "TDeletedDataMod"; }

  // The components, in component order. Owned by the module.
  brisel::TBriselSession* DeletedSession = nullptr;
  brisel::TBriselTable* tblDocTypeDelete = nullptr;
  brisel::TBriselTable* tblLabelCategoryDelete = nullptr;
  brisel::TBriselTable* tblLabelNameDelete = nullptr;
  brisel::TBriselTable* tblFolderDelete = nullptr;
  brisel::TBriselTable* tblFolderContentDelete = nullptr;
  brisel::TBriselTable* tblBoxDelete = nullptr;
  brisel::TBriselTable* tblDocCategoryDelete = nullptr;
  brisel::TBriselTable* tblLocationDelete = nullptr;
  brisel::TBriselTable* tblPeriodDelete = nullptr;
  brisel::TBriselTable* tblUsersDelete = nullptr;
  brisel::TBriselTable* tblBoxControlDelete = nullptr;

  void DataModuleCreate(brisel::TObject* sender);
  void DataModuleDestroy(brisel::TObject* sender);
};

// The module of the run, or none before it is made and after it ends: for
// the program's start-up. The data layer works on the module its data
// context names.
extern TDeletedDataMod* DeletedDataMod;

// Creates the eleven deleted-records tables in "Memory".
void CreateDelTables();

// The database of a twin table, for a transaction there; the twin opens
// when closed.
brisel::TBriselDatabase& TwinDatabase(brisel::TBriselTable& twin);

}  // namespace cartavelo
