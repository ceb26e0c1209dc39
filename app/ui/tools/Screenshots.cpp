// Renders the start-up windows and the date controls to PNG files, on
// whatever platform Qt runs (offscreen by default), so that people can look
// at them without a display:
//
//   cartavelo_screenshots <folder>
//
// It writes opening-screen.png, splash.png, about-box.png, date-edit.png,
// date-picker.png, main-window-style-0.png to -3.png (the main window over
// the sample data, at its default size, in each tool-bar style), options.png,
// export-wizard-0.png to -5.png and import-wizard-0.png to -3.png (each page
// of the two transfer wizards, with choices made) and the Reports menu's
// windows (report-select-*.png, report-parameter.png,
// print-folder-labels.png, print-box-labels.png) into the folder (made
// when missing); settings and the database go to a temporary folder of
// their own, never the user's.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/UiServices.h"
#include "app/output/transfer/EICommon.h"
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
#include "app/ui/tools/ShotSupport.h"
#include "app/ui/transfer/ExportWizard.h"
#include "app/ui/transfer/ImportWizard.h"
#include "app/ui/widgets/DateEdit.h"
#include "app/ui/widgets/PickDate.h"
#include "app/ui/widgets/QSCombo.h"
#include "engine/lib/DateTime.h"

int main(int argc, char** argv) {
  using namespace cartavelo;
  QTemporaryDir settings;
  if (!PrepareShots(argc, argv, settings)) return 2;
  TCartaveloApplication application(argc, argv);
  InitScreenDPI();
  const QDir folder = PictureFolder(argv);
  TUiServices ui;
  bool saved = true;

  TfrmOpeningScreen opening(ui, "/srv/cartavelo/Data");
  saved &= SavePicture(opening, folder, "opening-screen.png");
  TfrmSplash splash(ui);
  saved &= SavePicture(splash, folder, "splash.png");
  TAboutBox about;
  about.ShowBuild = true;
  saved &= SavePicture(about, folder, "about-box.png");

  QWidget dateWindow;
  dateWindow.setWindowTitle("Date edit");
  auto* layout = new QVBoxLayout(&dateWindow);
  layout->addWidget(new QLabel("Storage date:", &dateWindow));
  auto* date = new TDateEdit(&dateWindow);
  brisel::TDateTime value = 0;
  if (brisel::TryEncodeDate(2026, 7, 4, value)) date->SetDate(value);
  layout->addWidget(date);
  saved &= SavePicture(dateWindow, folder, "date-edit.png");

  TfrmPickDate picker("mm/dd/yyyy");
  picker.DateText = "07/04/2026";
  saved &= SavePicture(picker, folder, "date-picker.png");

  // The main window over the program's sample data, unpacked from the
  // sample pack beside the program, at its default size.
  TApplicationState& state = AppState();
  state.CurrentUser = "clerk";
  state.ProgramDateFormat = "mm/dd/yyyy";
  state.SampleMode = true;
  std::string data = settings.path().toStdString() + "/SampleData/";
  TAppDBDataMod module(state, ui);
  module.OpenDatabase(data, true);
  if (!module.TablesOpen) {
    std::fprintf(stderr, "the sample data could not be opened from DemoDataPack.zip\n");
    return 1;
  }
  TDeletedDataMod deleted(state, ui);
  const TDataContext context = module.Context(&deleted);
  {
    TfrmMain window(module, deleted, ui);
    window.RestorePlacement("");
    window.FirstActivation();
    window.TimerTimer();
    for (std::uint8_t style = 0; style < 4; ++style) {
      window.Settings.ToolBarStyle = style;
      window.LayoutToolBar();
      const std::string name = "main-window-style-" + std::to_string(style) + ".png";
      saved &= SavePicture(window, folder, name.c_str());
    }
  }
  TfrmOutline options(context);
  saved &= SavePicture(options, folder, "options.png");

  // The transfer wizards, page by page, over the plug-ins beside the
  // program.
  TMainDialogs dialogs(ui);
  dialogs.BindContext(context);
  const auto choose = [](QComboBox* combo, const char* text) {
    combo->setCurrentIndex(combo->findText(text));
    emit combo->activated(combo->currentIndex());
  };
  {
    TfrmExport wizard(dialogs, context, TransferPluginFolder());
    const auto page = [&](int n) {
      const std::string name = "export-wizard-" + std::to_string(n) + ".png";
      saved &= SavePicture(wizard, folder, name.c_str());
      wizard.show();
    };
    page(0);
    wizard.cmdNextClick();
    choose(wizard.cboDataType, "File Folder Details");
    page(1);
    wizard.cmdNextClick();
    choose(wizard.cboFileType, "Delimited Text");
    wizard.txtExportFile->setText(settings.path() + "/folders.txt");
    page(2);
    wizard.cmdNextClick();
    wizard.spdSelectClick(true);
    page(3);
    wizard.cmdNextClick();
    choose(wizard.cboFilterFields, "Folder Name");
    wizard.txtStartValue->setText("A");
    wizard.txtEndValue->setText("C");
    wizard.spdFilterClick();
    page(4);
    wizard.cmdNextClick();
    page(5);
  }
  {
    const QString names = settings.path() + "/names.csv";
    QFile file(names);
    if (file.open(QIODevice::WriteOnly))
      file.write("Code,Name,City\r\n1,Acme Supply,Denver\r\n2,Baker & Sons,Austin\r\n");
    file.close();
    TfrmImport wizard(dialogs, context, TransferPluginFolder());
    const auto page = [&](int n) {
      const std::string name = "import-wizard-" + std::to_string(n) + ".png";
      saved &= SavePicture(wizard, folder, name.c_str());
      wizard.show();
    };
    page(0);
    wizard.cmdNextClick();
    choose(wizard.cboFileType, "CSV (Comma Delimited)");
    wizard.txtImportFile->setText(names);
    page(1);
    wizard.cmdNextClick();
    wizard.grdFieldMap->setCurrentCell(1, 0);
    page(2);
    wizard.cmdNextClick();
    page(3);
  }
  // The Reports menu's windows: the box contents selection with two boxes
  // chosen, the destruction range, and the two label windows on the
  // shipped label formats.
  for (const char* key : {"StorageBoxContents", "StorageBoxHistory"}) {
    TfrmReportSelect select(context, QtReportRunner(ui, nullptr));
    select.SetReportKey(key);
    select.show();
    if (select.lstSource->count() > 0) select.lstSource->item(0)->setSelected(true);
    select.IncludeBtnClick();
    saved &= SavePicture(select, folder, (std::string("report-select-") + key + ".png").c_str());
  }
  TfrmReportParameter parameter(context, QtReportRunner(ui, nullptr));
  parameter.SetReportKey("StorageBoxDestroy");
  saved &= SavePicture(parameter, folder, "report-parameter.png");
  TfrmPrintFolderLabels folderLabels(dialogs, QtReportRunner(ui, nullptr), LabelPluginFolder());
  folderLabels.cboLabelSize->setCurrentIndex(0);
  folderLabels.cboLabelSizeClick();
  saved &= SavePicture(folderLabels, folder, "print-folder-labels.png");
  TfrmPrintBoxLabels boxLabels(context, QtReportRunner(ui, nullptr), LabelPluginFolder());
  saved &= SavePicture(boxLabels, folder, "print-box-labels.png");
  return saved ? 0 : 1;
}
