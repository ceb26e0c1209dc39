// Renders pictures of printed output for people to look at: the first sheet
// of twelve folder labels on the first layout of "AVSheet13.plg" from row 3,
// column 2, the first page of a folder list, and, on the sample office
// (written into a scratch folder under the output folder), the first pages
// of the box contents report and a folder-label sheet, as PNG files at 100
// dots to the inch, beside the PDFs they come from.
//
//   ReportPictures <label plug-in folder> <output folder>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/TFolder.h"
#include "app/data/TStorageBox.h"
#include "app/data/UiServices.h"
#include "app/data/sample/SampleData.h"
#include "app/output/labels/LabelCommon.h"
#include "app/output/labels/LabelContent.h"
#include "app/output/reports/ReportGen.h"
#include "app/output/reports/Reports.h"
#include "engine/components/BriselDatabase.h"
#include "platform/report/qt/QtReport.h"

using namespace cartavelo;

namespace {

// The labels, printed from start on, on the first layout of "AVSheet13.plg".
report::TReportDocument LabelDocument(const std::string& pluginFolder, TAVLabelPosClass start,
                                      const TAVLabelFontClass& fonts, const std::vector<TAVLabelTextClass>& labels) {
  // The layout is a reference into plugins and the generator is given bare addresses, so plugins,
  // the by-value start and the caller's fonts and labels have to stay alive until Generate
  // returns.
  TLabelPluginListClass plugins;
  LoadLabelPlugin("AVSheet13.plg", plugins, pluginFolder);
  const TAVLabelPageLayout& layout = plugins.GetPlugin(0).Layouts.GetLayout(0);
  report::TQtFontMetrics metrics;
  TReportGen generator(metrics);
  generator.SetReportKey("FolderLabels");
  generator.LabelLayout = &layout;
  generator.LabelStart = &start;
  generator.LabelFonts = &fonts;
  generator.Labels = &labels;
  return generator.Generate().value();  // the layouts go with the plug-ins, the document keeps no reference
}

report::TReportDocument LabelSheet(const std::string& pluginFolder) {
  const char* const folders[][3] = {
      {"Accounts Payable", "Invoices 2025", "Box 1041"},
      {"Accounts Payable", "Invoices 2026", "Box 1041"},
      {"Payroll", "Time Sheets Q1", "Box 1042"},
      {"Payroll", "Time Sheets Q2", "Box 1042"},
      {"Contracts", "Leases - Warehouse", "Box 1043"},
      {"Contracts", "Service Agreements", "Box 1043"},
      {"Personnel", "Applications 2024", "Box 1044"},
      {"Personnel", "Reviews 2025", "Box 1044"},
      {"Tax", "Returns 2023", "Box 1045"},
      {"Tax", "Returns 2024", "Box 1045"},
      {"Insurance", "Claims - Vehicle Fleet", "Box 1046"},
      {"Insurance", "Policies", "Box 1046"},
  };
  std::vector<TAVLabelTextClass> labels(std::size(folders));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Label lines count from 1, the table's columns from 0.
    labels[i].SetLine(1, folders[i][0]);
    labels[i].SetLine(2, folders[i][1]);
    labels[i].SetLine(3, folders[i][2]);
    labels[i].SetLine(4, "Destroy after 12/31/2032");
  }
  TAVLabelFontClass fonts;
  fonts.SetFont(1, {"Arial", 14, true});
  fonts.SetFont(2, {"Arial", 12});
  fonts.SetFont(3, {"Arial", 12});
  fonts.SetFont(4, {"Arial", 9, false, true});
  return LabelDocument(pluginFolder, {3, 2}, fonts, labels);
}

// The rows are made up, so no database is needed. The generator is handed two routines that
// capture nothing and draw through the writer they are passed.
report::TReportDocument FolderList() {
  report::TQtFontMetrics metrics;
  TReportGen generator(metrics);
  generator.SetReportKey("FolderList");
  generator.HeaderInfo = {"12/14/2026", "Quillan Records"};
  generator.HeaderRoutine = [](report::TReportWriter& w) {
    w.SetLineTop(1.3);
    w.SetFont("Times New Roman", 10);
    w.SetBold(true);
    w.ClearTabs();
    // Each column begins where the one before ends: 0.5 + 0.8 = 1.3, 1.3 + 2.6 = 3.9, 3.9 + 2.2 =
    // 6.1, and 6.1 + 1.9 = 8, where the rule under the headings stops too. A changed width means
    // moving the columns after it. The body sets no tabs of its own and prints into these.
    w.SetTab(0.5, report::TTabJustify::Left, 0.8, 2);
    w.SetTab(1.3, report::TTabJustify::Left, 2.6, 2);
    w.SetTab(3.9, report::TTabJustify::Left, 2.2, 2);
    w.SetTab(6.1, report::TTabJustify::Right, 1.9, 2);
    for (const char* heading : {"Box", "Document Category", "Document Type", "Period"}) w.PrintTab(heading);
    w.NewLine();
    w.MoveTo(0.5, w.LineTop());
    w.LineTo(8, w.LineTop());
    w.SetBold(false);
  };
  generator.BodyRoutine = [](report::TReportWriter& w) {
    const char* const categories[] = {"Accounts Payable", "Payroll", "Contracts", "Personnel", "Tax", "Insurance"};
    const char* const types[] = {"Invoices", "Time Sheets", "Leases", "Applications", "Returns", "Claims"};
    for (int i = 0; i < 120; ++i) {
      // Asked before a row is begun, so that its four cells land on one page.
      if (w.LinesLeft() < 1) w.NewPage();
      // Six rows share a box number: rows 0 to 5 give 1041, row 119 gives 1041 + 19 = 1060. The
      // category changes with each row but the type with every second one, so the pairs follow the
      // arithmetic, not the sense: row 2 puts Contracts beside Time Sheets.
      w.PrintTab(std::to_string(1041 + i / 6));
      w.PrintTab(categories[i % 6]);
      w.PrintTab(types[(i / 2) % 6]);
      w.PrintTab(std::to_string(2020 + i % 7));
      w.NewLine();
    }
  };
  return generator.Generate().value();
}

// The PDF gets the whole document, the pictures stop after the given number of pages or at the
// document's end. With 2 pages, "box-contents" gives box-contents.png and box-contents-2.png.
void Write(const report::TReportDocument& document, const std::string& folder, const std::string& name, int pages = 1) {
  report::SavePdf(document, folder + "/" + name + ".pdf");
  for (int page = 0; page < pages && page < static_cast<int>(document.Pages.size()); ++page) {
    const std::string file = folder + "/" + name + (page == 0 ? "" : "-" + std::to_string(page + 1)) + ".png";
    QImage image = report::RenderPageImage(document, page, 100);
    // QImage reports a failed save through its return value; thrown from here, the failure reaches
    // main and ends the run with 1.
    if (!image.save(QString::fromStdString(file))) throw std::runtime_error("could not write " + file);
    std::printf("%s (%zu pages in the PDF)\n", file.c_str(), document.Pages.size());
  }
}

// The sample office in a fresh scratch folder, its tables open.
struct TSampleOffice {
  explicit TSampleOffice(const std::string& folder) : Module(State, Ui) {
    // Deletes whatever the folder holds, so nothing else may be kept in it. A folder that does not
    // exist is no error.
    std::filesystem::remove_all(folder);
    // The settings go to a sibling folder, which the removal above leaves alone. The variable is
    // replaced for the whole process.
    setenv("XDG_CONFIG_HOME", (folder + "-settings").c_str(), 1);
    State.ProgramDateFormat = "mm/dd/yyyy";
    State.CurrentUser = "pictures";
    // The order matters: the files must exist and the database must point at their folder before
    // the tables open.
    GenerateSampleData(Module, folder);
    Module.CartaveloDB->SetDirectory(folder);
    OpenTables(Module, amShared);
    Module.TablesOpen = true;
  }
  TDataContext Context() { return Module.Context(); }
  // State and Ui stay declared before Module, which is constructed from them: members are built in
  // declaration order and destroyed in reverse.
  TApplicationState State;
  TUiServices Ui;
  TAppDBDataMod Module;
};

report::TReportDocument SampleBoxContents(TSampleOffice& office) {
  TReportSelection selection;
  const std::vector<TListRow> boxes = FillStorageBoxList(office.Context(), TBoxListTarget::ListBox, 0, false);
  // Takes at most eight boxes; a shorter list is used whole.
  for (std::size_t i = 0; i < boxes.size() && i < 8; ++i) selection.Add(boxes[i].Text, boxes[i].ID);
  selection.PrintLocation = selection.PrintDates = selection.PrintComments = selection.PrintContents = true;
  report::TQtFontMetrics metrics;
  TReportGen generator(metrics);
  generator.SetReportKey("StorageBoxContents");
  generator.HeaderInfo = {"12/14/2026", "Quillan Records"};
  generator.NewPageEach = true;
  SetReport(generator, office.Context(), selection);
  return generator.Generate().value();
}

report::TReportDocument SampleFolderLabels(TSampleOffice& office, const std::string& pluginFolder) {
  TLabelFieldRows rows = DefaultFieldRows();
  rows[1] = {true, 2, 1, "Period: ", ""};
  rows[2] = {true, 3, 1, "", ""};
  rows[3] = {true, 3, 2, "(", ")"};
  std::vector<TAVLabelTextClass> labels;
  for (const TFolderListRow& folder : FillFolderList(office.Context(), 0, 0, false, 0)) {
    // Checked before the next label is added, so there are never more than 40.
    if (labels.size() == 40) break;
    const TFolderDetailClass& d = folder.Detail;
    labels.push_back(ComposeFolderLabel(rows, {d.Name, d.PeriodDesc, d.TypeDesc, d.CategoryDesc}));
  }
  TAVLabelFontClass fonts;
  for (int line = 1; line <= 4; ++line) fonts.SetFont(line, {"Arial", 10});
  return LabelDocument(pluginFolder, {1, 1}, fonts, labels);
}

}  // namespace

// Returns 0 when everything was written, 1 after an exception and 2 for a wrong number of
// arguments.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <label plug-in folder> <output folder>\n", argv[0]);
    return 2;
  }
  // Must come before the application object, which picks its platform when constructed. A platform
  // the caller has set stands.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  try {
    std::filesystem::create_directories(argv[2]);
    // These two need no sample office, so they are already on disk if building it fails.
    Write(LabelSheet(argv[1]), argv[2], "label-sheet");
    Write(FolderList(), argv[2], "folder-list");
    TSampleOffice office(std::string(argv[2]) + "/sample-office");
    Write(SampleBoxContents(office), argv[2], "box-contents", 2);
    Write(SampleFolderLabels(office, argv[1]), argv[2], "folder-label-sheet");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
