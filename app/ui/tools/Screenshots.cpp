// Renders the start-up windows and the date controls to PNG files, on
// whatever platform Qt runs (offscreen by default), so that people can look
// at them without a display:
//
//   cartavelo_screenshots <folder>
//
// It writes opening-screen.png, splash.png, about-box.png, date-edit.png,
// date-picker.png, main-window-style-0.png to -3.png (the main window over a
// few boxes in each tool-bar style), options.png and the Reports menu's
// windows (report-select-*.png, report-parameter.png,
// print-folder-labels.png, print-box-labels.png) into the folder (made
// when missing); settings and the database go to a temporary folder of
// their own, never the user's.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/TStorageBox.h"
#include "app/data/UiServices.h"
#include "app/ui/app/AboutBox.h"
#include "app/ui/app/Application.h"
#include "app/ui/app/OpeningScreen.h"
#include "app/ui/app/ProgramInfo.h"
#include "app/ui/app/Splash.h"
#include "app/ui/main/MainDialogs.h"
#include "app/ui/main/MainWindow.h"
#include "app/ui/main/Options.h"
#include "app/ui/report/forms/PrintLabels.h"
#include "app/ui/report/forms/ReportSelect.h"
#include "app/ui/widgets/DateEdit.h"
#include "app/ui/widgets/PickDate.h"
#include "app/ui/widgets/QSCombo.h"
#include "engine/lib/DateTime.h"

namespace {

bool Save(QWidget& window, const QDir& folder, const char* name) {
  window.show();
  QCoreApplication::processEvents();
  const QString path = folder.filePath(name);
  const bool saved = window.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", path.toLocal8Bit().constData());
  window.hide();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cartavelo;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settings;
  qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
  TCartaveloApplication application(argc, argv);
  InitScreenDPI();
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(folder.path());
  TUiServices ui;
  bool saved = true;

  TfrmOpeningScreen opening(ui, "/srv/cartavelo/Data");
  saved &= Save(opening, folder, "opening-screen.png");
  TfrmSplash splash(ui);
  saved &= Save(splash, folder, "splash.png");
  TAboutBox about;
  about.ShowBuild = true;
  saved &= Save(about, folder, "about-box.png");

  QWidget dateWindow;
  dateWindow.setWindowTitle("Date edit");
  auto* layout = new QVBoxLayout(&dateWindow);
  layout->addWidget(new QLabel("Storage date:", &dateWindow));
  auto* date = new TDateEdit(&dateWindow);
  brisel::TDateTime value = 0;
  if (brisel::TryEncodeDate(2026, 7, 4, value)) date->SetDate(value);
  layout->addWidget(date);
  saved &= Save(dateWindow, folder, "date-edit.png");

  TfrmPickDate picker("mm/dd/yyyy");
  picker.DateText = "07/04/2026";
  saved &= Save(picker, folder, "date-picker.png");

  // The main window over a database of a few boxes.
  TApplicationState& state = AppState();
  state.CurrentUser = "clerk";
  state.ProgramDateFormat = "mm/dd/yyyy";
  std::string data = settings.path().toStdString() + "/data/";
  QDir().mkpath(QString::fromStdString(data));
  TAppDBDataMod module(state, ui);
  module.OpenDatabase(data, true);
  TDeletedDataMod deleted(state, ui);
  const TDataContext context = module.Context(&deleted);
  struct TBox {
    const char *Number, *Desc;
    int Year;
  };
  for (const TBox& sample :
       {TBox{"A-101", "Accounts payable", 2021}, TBox{"A-102", "Payroll & benefits", 2022},
        TBox{"B-201", "Contracts", 2019}, TBox{"B-202", "Tax returns", 2023}, TBox{"C-301", "Correspondence", 2024}}) {
    TStorageBoxRecClass box(context);
    box.SetBoxNum(sample.Number);
    box.SetBoxDesc(sample.Desc);
    box.SetCreateDate(brisel::EncodeDate(sample.Year, 3, 15));
    box.SetShreadDate(brisel::EncodeDate(sample.Year + 7, 3, 15));
    box.Save(state.CurrentUser);
  }
  {
    TfrmMain window(module, deleted, ui);
    window.resize(760, 420);
    window.FirstActivation();
    window.TimerTimer();
    for (std::uint8_t style = 0; style < 4; ++style) {
      window.Settings.ToolBarStyle = style;
      window.LayoutToolBar();
      const std::string name = "main-window-style-" + std::to_string(style) + ".png";
      saved &= Save(window, folder, name.c_str());
    }
  }
  TfrmOutline options(context);
  saved &= Save(options, folder, "options.png");

  // The Reports menu's windows: the box contents selection with two boxes
  // chosen, the destruction range, and the two label windows on the
  // shipped label formats.
  for (const char* key : {"StorageBoxContents", "StorageBoxHistory"}) {
    TfrmReportSelect select(context, QtReportRunner(ui, nullptr));
    select.SetReportKey(key);
    select.show();
    if (select.lstSource->count() > 0) select.lstSource->item(0)->setSelected(true);
    select.IncludeBtnClick();
    saved &= Save(select, folder, (std::string("report-select-") + key + ".png").c_str());
  }
  TfrmReportParameter parameter(context, QtReportRunner(ui, nullptr));
  parameter.SetReportKey("StorageBoxDestroy");
  saved &= Save(parameter, folder, "report-parameter.png");
  TMainDialogs dialogs(ui);
  dialogs.BindContext(context);
  TfrmPrintFolderLabels folderLabels(dialogs, QtReportRunner(ui, nullptr), LabelPluginFolder());
  folderLabels.cboLabelSize->setCurrentIndex(0);
  folderLabels.cboLabelSizeClick();
  saved &= Save(folderLabels, folder, "print-folder-labels.png");
  TfrmPrintBoxLabels boxLabels(context, QtReportRunner(ui, nullptr), LabelPluginFolder());
  saved &= Save(boxLabels, folder, "print-box-labels.png");
  return saved ? 0 : 1;
}
