// Renders the list windows and the reference record forms over the sample
// office to PNG files, on whatever platform Qt runs (offscreen by default):
//
//   cartavelo_list_screenshots <folder>
//
// It writes list-<name>.png for the seven reference lists and the folder
// list (the folder list also marked and filtered), and record-<name>.png
// for each record form on the list's first row, into the folder (made when
// missing). Settings and the database go to a temporary folder of their
// own, never the user's.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/TReferenceList.h"
#include "app/data/UiServices.h"
#include "app/data/sample/SampleData.h"
#include "app/ui/app/Application.h"
#include "app/ui/app/ProgramInfo.h"
#include "app/ui/lists/Folders.h"
#include "app/ui/lists/ReferenceLists.h"
#include "app/ui/main/MainDialogs.h"
#include "app/ui/models/GridModel.h"
#include "app/ui/records/ReferenceRec.h"
#include "app/ui/tools/ShotSupport.h"

namespace {

// The record form a list opens on its first row: the form is shown, not
// run, and its picture taken.
class TPictureDialogs : public cartavelo::TMainDialogs {
 public:
  TPictureDialogs(cartavelo::TUiServices& ui, QDir folder) : TMainDialogs(ui), Folder(std::move(folder)) {}
  cartavelo::TModalResult ReferenceRecord(cartavelo::TSQLRecClass& record,
                                          cartavelo::TReferenceFormFlags& flags) override {
    auto form = cartavelo::MakeReferenceRecordForm(*this, record, flags);
    if (form)
      Saved &= cartavelo::SavePicture(*form, Folder, "record-" + form->objectName().toStdString().substr(3) + ".png");
    return cartavelo::mrCancel;
  }
  QDir Folder;
  bool Saved = true;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace cartavelo;
  QTemporaryDir settings;
  if (!PrepareShots(argc, argv, settings)) return 2;
  TCartaveloApplication application(argc, argv);
  InitScreenDPI();
  const QDir folder = PictureFolder(argv);
  TUiServices ui;

  TSampleOffice office(ui, settings.path().toStdString() + "/data/");
  const TDataContext context = office.Context();
  TPictureDialogs dialogs(ui, folder);
  dialogs.BindContext(context);
  bool saved = true;

  for (const std::string_view name : ReferenceListNames()) {
    std::unique_ptr<TfrmReferenceList> list = MakeReferenceList(name, dialogs, context);
    list->show();
    list->FormActivate();
    saved &= SavePicture(*list, folder, "list-" + std::string(name.substr(4)) + ".png");
    // The record form on the first row, as Edit opens it.
    list->SetCurrentRow(0);
    list->spdRecClick(false);
  }
  {
    TfrmFolders folders(dialogs, context);
    folders.show();
    folders.FormActivate();
    saved &= SavePicture(folders, folder, "list-Folders.png");
    folders.RowPressed(2, Qt::LeftButton, Qt::NoModifier);
    folders.RowPressed(5, Qt::LeftButton, Qt::ShiftModifier);
    folders.RowPressed(8, Qt::LeftButton, Qt::ControlModifier);
    saved &= SavePicture(folders, folder, "list-Folders-marked.png");
    folders.Filter.PeriodID = 1;
    folders.Refill();
    saved &= SavePicture(folders, folder, "list-Folders-filtered.png");
  }
  return saved && dialogs.Saved ? 0 : 1;
}
