// Renders the forms around one storage box to PNG files over the sample
// office (the same generator as the sample archive), on whatever platform
// Qt runs (offscreen by default):
//
//   cartavelo_boxform_shots <folder>
//
// It writes storage-box-new.png, storage-box-edit.png (with a folder filter
// in effect), folder-filter.png, name-select.png, name-select-duplicates.png,
// box-destroy.png, destroyed-box.png, destroy-folders.png, check-out.png,
// check-in.png, undelete-boxes.png and undelete-folders.png into the folder
// (made when missing); settings and the database go to a temporary folder
// of their own.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/TFolder.h"
#include "app/data/TStorageBox.h"
#include "app/data/UiServices.h"
#include "app/data/sample/SampleData.h"
#include "app/ui/app/Application.h"
#include "app/ui/boxforms/CheckOutIn.h"
#include "app/ui/boxforms/DlgDestroyFolders.h"
#include "app/ui/boxforms/FolderFilter.h"
#include "app/ui/boxforms/SelectName.h"
#include "app/ui/boxforms/StorageBoxDestroy.h"
#include "app/ui/boxforms/StorageBoxRec.h"
#include "app/ui/boxforms/StorageBoxRecDestroyed.h"
#include "app/ui/boxforms/UnDelete.h"
#include "app/ui/main/MainDialogs.h"
#include "app/ui/tools/ShotSupport.h"
#include "app/ui/widgets/QSCombo.h"

// Each form lives in a block of its own, so that it and its record are gone before the next one
// opens. The exit code is 2 when no folder is named, 1 when a picture could not be written and 0
// otherwise.
int main(int argc, char** argv) {
  using namespace cartavelo;
  QTemporaryDir settings;
  if (!PrepareShots(argc, argv, settings)) return 2;
  qputenv("XDG_CONFIG_DIRS", settings.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", settings.path().toLocal8Bit());
  TCartaveloApplication application(argc, argv);
  const QDir folder = PictureFolder(argv);
  TUiServices ui;
  // Collected with &=, which evaluates its right side in any case, so a picture that fails does
  // not keep the later ones from being written.
  bool saved = true;

  // The database lies inside the temporary folder; settings is declared earlier and so outlives
  // the office that works on it.
  TSampleOffice office(ui, settings.path().toStdString() + "/data/");
  const TDataContext context = office.Context();
  TApplicationState& state = AppState();
  TMainDialogs dialogs(ui);
  dialogs.BindContext(context);

  // A box in store with folders, a destroyed one, and one that is out.
  std::int32_t stored = 0, destroyed = 0, out = 0;
  // One pass picks the first box of each kind. The tests run in this order, so a destroyed box
  // counts as destroyed whatever its check-outs say, and an id stays 0 when the grid has no such
  // box.
  for (const TGridRow& row : FillStorageBoxGrid(context).Rows) {
    TStorageBoxRecClass box(context);
    box.BoxID = row.ID;
    box.Load();
    if (box.DateShreaded != 0) {
      if (destroyed == 0) destroyed = box.BoxID;
    } else if (box.GetOpenCheckOut() != nullptr) {
      if (out == 0) out = box.BoxID;
    } else if (stored == 0 && box.GetContentCount() >= 3) {
      stored = box.BoxID;
    }
  }

  {
    // BoxID is left as constructed and nothing is loaded, which is what makes this the form of a
    // new box.
    TStorageBoxRecClass box(context);
    box.Lock(state.CurrentUser);
    TfrmStorageBox form(dialogs, box);
    form.resize(760, 560);
    saved &= SavePicture(form, folder, "storage-box-new.png");
  }
  {
    TStorageBoxRecClass box(context);
    box.BoxID = stored;
    box.Load();
    box.Lock(state.CurrentUser);
    TfrmStorageBox form(dialogs, box);
    form.resize(760, 560);
    // Filtered on the period of the first folder in no box.
    const std::vector<TFolderListRow> unboxed = FillFolderList(context, 0, 0, true, 0);
    // Without an unboxed folder there is no front row to read, and the form is pictured without
    // this period filter.
    if (!unboxed.empty()) {
      TFolderRecClass first(context);
      first.FolderID = unboxed.front().Row.ID;
      first.Load();
      form.Filter.PeriodID = first.PeriodID;
    }
    // The filter was changed from outside the form, so the list is refilled by hand before the
    // picture.
    form.RefillAvailable();
    saved &= SavePicture(form, folder, "storage-box-edit.png");
    box.Unlock(state.CurrentUser);
  }
  {
    TfrmFolderFilter filter(dialogs);
    saved &= SavePicture(filter, folder, "folder-filter.png");
  }
  {
    TfrmNameSelect select(dialogs);
    saved &= SavePicture(select, folder, "name-select.png");
  }
  {
    TfrmNameSelect select(dialogs);
    select.SetMode(2);
    select.Names = {{"Acme Lumber", 0}, {"Baxter Hardware", 0}, {"Cole & Sons Roofing", 0}};
    saved &= SavePicture(select, folder, "name-select-duplicates.png");
  }
  {
    TStorageBoxRecClass box(context);
    box.BoxID = stored;
    box.Load();
    TfrmBoxDestroy form(dialogs, box);
    saved &= SavePicture(form, folder, "box-destroy.png");
  }
  // Without a destroyed box the picture is left out, and that alone does not change the exit code.
  if (destroyed != 0) {
    TStorageBoxRecClass box(context);
    box.BoxID = destroyed;
    box.Load();
    box.Lock(state.CurrentUser);
    TfrmDestroyedBox form(dialogs, box);
    saved &= SavePicture(form, folder, "destroyed-box.png");
    box.Unlock(state.CurrentUser);
  }
  {
    TfrmDestroyFolders ask(dialogs);
    ask.SetBoxName("Accounts payable");
    saved &= SavePicture(ask, folder, "destroy-folders.png");
  }
  {
    TStorageBoxAuditRecClass loan(context);
    // A new loan is given only its box; the check-in below loads an existing one by its ControlID
    // instead.
    loan.SetBoxID(stored);
    TfrmCheckOutIn form(dialogs, loan);
    form.txtCheckedOutTo->setText("Dana Ortiz");
    saved &= SavePicture(form, folder, "check-out.png");
  }
  if (out != 0) {
    TStorageBoxRecClass box(context);
    box.BoxID = out;
    box.Load();
    TStorageBoxAuditRecClass loan(context);
    // The pointer can be followed because out is set only for a box whose open check-out was
    // found.
    loan.ControlID = box.GetOpenCheckOut()->ControlID;
    loan.Load();
    TfrmCheckOutIn form(dialogs, loan);
    saved &= SavePicture(form, folder, "check-in.png");
  }
  {
    // A few boxes and folders deleted, for the restore lists.
    int boxes = 0;
    for (const TGridRow& row : FillStorageBoxGrid(context).Rows) {
      // The three boxes chosen above are kept, and after three deletions the remaining rows are
      // passed over.
      if (row.ID == stored || row.ID == destroyed || row.ID == out || boxes == 3) continue;
      TStorageBoxRecClass box(context);
      box.BoxID = row.ID;
      box.Load();
      // Delete is tried only after the lock was obtained, and only a deletion that succeeds
      // counts: if the second box cannot be locked, the fourth may still be taken.
      if (box.Lock(state.CurrentUser) && box.Delete(state.CurrentUser, false)) ++boxes;
    }
    int folders = 0;
    for (const TFolderListRow& row : FillFolderList(context, 0, 0, true, 0)) {
      if (folders == 3) break;
      TFolderRecClass record(context);
      record.FolderID = row.Row.ID;
      record.Load();
      if (record.Lock(state.CurrentUser) && record.Delete(state.CurrentUser, false)) ++folders;
    }
    TfrmUnDelete boxesForm(dialogs);
    boxesForm.SetTable('B');
    saved &= SavePicture(boxesForm, folder, "undelete-boxes.png");
    TfrmUnDelete foldersForm(dialogs);
    foldersForm.SetTable('F');
    saved &= SavePicture(foldersForm, folder, "undelete-folders.png");
  }
  return saved ? 0 : 1;
}
