// Renders the folder forms over the sample office to PNG files, on whatever
// platform Qt runs (offscreen by default):
//
//   cartavelo_folder_screenshots <folder>
//
// It writes folder-form.png (a folder of several label names),
// folder-form-destroyed.png, folder-search.png (a label-name search),
// batch-folders.png, folder-wizard-label.png and folder-wizard-summary.png
// into the folder (made when missing). The sample office is generated into
// a temporary folder with settings of its own, never the user's.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/TFolder.h"
#include "app/data/UiServices.h"
#include "app/data/sample/SampleData.h"
#include "app/ui/app/Application.h"
#include "app/ui/app/ProgramInfo.h"
#include "app/ui/folders/BatchFolders.h"
#include "app/ui/folders/FolderRec.h"
#include "app/ui/folders/FolderSearch.h"
#include "app/ui/folders/FolderWizard.h"
#include "app/ui/main/MainDialogs.h"
#include "app/ui/tools/ShotSupport.h"
#include "app/ui/widgets/QSCombo.h"

namespace {

// The first folder of the search rows that the test accepts.
template <class TTest>
std::int32_t FirstFolder(const cartavelo::TGridFill& rows, TTest test) {
  for (const cartavelo::TGridRow& row : rows.Rows)
    if (test(row)) return row.ID;
  // When no row passes, the first row stands in, so a picture is still made; 0 is left for a
  // search without rows.
  return rows.Rows.empty() ? 0 : rows.Rows.front().ID;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cartavelo;
  QTemporaryDir settings;
  if (!PrepareShots(argc, argv, settings)) return 2;
  qputenv("XDG_DATA_HOME", settings.path().toLocal8Bit());
  TCartaveloApplication application(argc, argv);
  InitScreenDPI();
  const QDir folder = PictureFolder(argv);
  TUiServices ui;
  TSampleOffice office(ui, settings.path().toStdString() + "/data/");
  const TDataContext context = office.Context();
  TApplicationState& state = AppState();
  TMainDialogs dialogs(ui);
  dialogs.BindContext(context);
  bool saved = true;

  const TGridFill all = FillFolderSearchGrid(context, "", SearchByFolder, 0, 0, 0, "Contain");
  // Locks the record before its form is made and unlocks it after the picture. The form is
  // declared after the record it is given, so it is destroyed first.
  const auto showFolder = [&](std::int32_t id, const char* name) {
    TFolderRecClass record(context);
    record.FolderID = id;
    record.Load();
    record.Lock(state.CurrentUser);
    TfrmFolderRec form(dialogs);
    form.SetFolder(record);
    // The hint is asked for after SetFolder, so the height is that of the filled form while the
    // width is fixed.
    form.resize(440, form.sizeHint().height());
    saved &= SavePicture(form, folder, name);
    record.Unlock(state.CurrentUser);
  };
  showFolder(FirstFolder(all,
                         [&](const TGridRow& row) {
                           // The number of label names is not taken from the grid row, so the
                           // record is loaded for the test; the search stops at the first match
                           // and loads no further ones.
                           TFolderRecClass record(context);
                           record.FolderID = row.ID;
                           record.Load();
                           return record.Contents.GetCount() > 1 && row.Cells[6] == "N";
                         }),
             "folder-form.png");
  // The same cell must read Y here; without such a folder the picture shows the first row's folder
  // under this name.
  showFolder(FirstFolder(all, [](const TGridRow& row) { return row.Cells[6] == "Y"; }), "folder-form-destroyed.png");

  {
    TfrmFolderSearch search(dialogs);
    search.resize(760, 440);
    search.show();
    search.chkName->click();
    search.cboSearchBy->setCurrentIndex(search.cboSearchBy->findText("Label Name"));
    // The form's steps are called directly, in the order a user would cause them: the choice of
    // the search first, then the text, then the search itself.
    search.cboSearchByChange();
    search.txtName->setText("an");
    search.cmdSearchClick();
    saved &= SavePicture(search, folder, "folder-search.png");
  }
  {
    TfrmBatchFolders batch(dialogs);
    // Selects rows 0, 2 and 4 at most; a source list of three rows gives 0 and 2.
    for (int row = 0; row < 6 && row < batch.lstSource->count(); row += 2)
      batch.lstSource->item(row)->setSelected(true);
    batch.IncludeBtnClick();
    batch.chkPrintFolders->setChecked(true);
    batch.resize(520, 480);
    saved &= SavePicture(batch, folder, "batch-folders.png");
  }
  {
    TfrmFolderWizard wizard(dialogs);
    wizard.show();
    wizard.cmdNextClick();
    // An empty list has no entry 0 to pick; the wizard then goes on without one.
    if (wizard.cboLabelName->count() > 0) TfrmFolderWizard::PickListed(*wizard.cboLabelName, 0);
    saved &= SavePicture(wizard, folder, "folder-wizard-label.png");
    // Five more clicks after the one above, six in all, lead from the opening page to the summary.
    for (int page = 1; page < 6; ++page) wizard.cmdNextClick();
    saved &= SavePicture(wizard, folder, "folder-wizard-summary.png");
  }
  return saved ? 0 : 1;
}
