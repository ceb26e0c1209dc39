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

#include "platform/dataset/Classes.h"

namespace brisel {
class TBriselDatabase;
class TBriselQuery;
class TBriselSession;
class TBriselTable;
}  // namespace brisel

namespace cartavelo {

struct TApplicationState;
class TUiServices;

class TDeletedDataMod : public brisel::TComponent {
 public:
  // Makes the components in the order below and runs DataModuleCreate,
  // which reports a twin it cannot make through ui and then asks state to
  // end the run. The state and the services must outlive the module.
  TDeletedDataMod(TApplicationState& state, TUiServices& ui, brisel::TComponent* owner = nullptr);
  ~TDeletedDataMod() override;

  std::string_view ClassName() const override { return "TDeletedDataMod"; }

  TApplicationState& State;
  TUiServices& Ui;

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

  // The table component of that name (ignoring case), or none.
  brisel::TBriselTable* Table(std::string_view componentName) const;
  // A scratch query on the in-memory database of the twins, for the caller
  // to own.
  std::unique_ptr<brisel::TBriselQuery> NewQuery(std::string_view sql) const;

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
