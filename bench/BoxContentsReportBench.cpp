// The box contents report over a large records room: 10,000 boxes holding
// 50,000 folders (one in five folders holds three label names, the others
// one), every box printed with its location, dates, comments and contents,
// laid out with Qt's fonts and written to PDF. The goal is under 5 s for
// the whole run. To say where the time goes, the same run is split into
// the report's bulk read of every box with its folders (the records layer's
// part), laying the pages out (reading included) and writing the PDF of the
// laid-out pages.
// There is no SQLite side: the report has no database counterpart.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/BoxContentsRows.h"
#include "app/data/DataScopes.h"
#include "app/data/TStorageBox.h"
#include "app/data/UiServices.h"
#include "app/output/reports/ReportGen.h"
#include "app/output/reports/Reports.h"
#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/DateTime.h"
#include "platform/report/HeapTuning.h"
#include "platform/report/qt/QtReport.h"

namespace {

using namespace cartavelo;
using brisel::TBriselTable;

// CARTAVELO_BENCH_BOXES scales the room down for a quick look.
int Boxes() {
  const char* text = std::getenv("CARTAVELO_BENCH_BOXES");
  // Text that is not a number counts as 0 and is raised to 1, so "abc" or "-5" gives a room of one
  // box; only an unset variable gives the full 10,000.
  return text ? std::max(1, std::atoi(text)) : 10'000;
}
constexpr int FoldersPerBox = 5;

// The records room, written once for all runs.
struct TRecordsRoom {
  // The table files are created first, then the database is pointed at their folder and the tables
  // opened, since Fill appends through the open tables of Module.
  TRecordsRoom() : Folder("boxreportbench"), Module(State, Ui) {
    // Configuration looked up through XDG_CONFIG_HOME now falls inside the run's folder, apart
    // from the user's own, and goes when the folder is removed.
    setenv("XDG_CONFIG_HOME", (Folder.Path + "config").c_str(), 1);
    State.ProgramDateFormat = "mm/dd/yyyy";
    State.CurrentUser = "bench";
    CreateTables(Folder.Path, false, nullptr);
    Module.CartaveloDB->SetDirectory(Folder.Path);
    OpenTables(Module, amShared);
    Module.TablesOpen = true;
    // The time printed covers Fill alone, not the creation and opening of the tables.
    const auto started = std::chrono::steady_clock::now();
    Fill();
    std::fprintf(stderr, "records room of %d boxes written in %.1f s\n", Boxes(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }

  // Writes the lookup rows, then each box with its folders, labels and contents, and last builds
  // Selection from the stored boxes. Every value comes from a counter, so two runs with the same
  // number of boxes hold the same data.
  void Fill() {
    TFlushSuspension suspension(Module);
    // One transaction spans every row up to Commit below. It is declared after the suspension, so
    // it ends first.
    TTransactionScope transaction(*Module.CartaveloDB);
    auto row = [](TBriselTable& table, std::initializer_list<std::pair<const char*, std::string>> values) {
      table.Append();
      for (const auto& [name, value] : values) table.FieldByName(name)->SetAsString(value);
      table.Post();
    };
    // The IDs 1 to 20 are the ones that box % 20 + 1 picks below. The 10 periods and 12 document
    // types are tied to their remainders in the same way, so a count and its divisor must change
    // together.
    for (int i = 1; i <= 20; ++i)
      row(*Module.tblLocation,
          {{"LocationID", std::to_string(i)}, {"LocationDesc", "Aisle " + std::to_string(i)}, {"ActiveFlag", "Y"}});
    for (int i = 1; i <= 10; ++i)
      row(*Module.tblPeriod,
          {{"PeriodID", std::to_string(i)}, {"PeriodDesc", std::to_string(2015 + i)}, {"ActiveFlag", "Y"}});
    row(*Module.tblDocCategory, {{"DocCategoryID", "1"}, {"CategoryDesc", "Finance"}, {"ActiveFlag", "Y"}});
    for (int i = 1; i <= 12; ++i)
      row(*Module.tblDocType, {{"DocTypeID", std::to_string(i)},
                               {"TypeDesc", "Document type " + std::to_string(i)},
                               {"Retention", "7"},
                               {"RetentionPeriod", "Y"},
                               {"DocCategoryID", "1"},
                               {"ActiveFlag", "Y"}});
    // Both counters run on across boxes, which keeps the IDs unique: box 1 takes folders 1 to 5
    // and labels 1 to 7, box 2 starts at folder 6 and label 8.
    int folderID = 0, labelID = 0;
    const int boxCount = Boxes();
    for (int box = 1; box <= boxCount; ++box) {
      TBriselTable& boxes = *Module.tblBox;
      boxes.Append();
      boxes.FieldByName("BoxID")->SetAsInteger(box);
      boxes.FieldByName("BoxNum")->SetAsString("BX-" + std::to_string(10000 + box));
      boxes.FieldByName("BoxDesc")->SetAsString("Records of department " + std::to_string(box % 97));
      boxes.FieldByName("LocationID")->SetAsInteger(box % 20 + 1);
      // Both dates move by the same offset, 0 to 1499, so the distance between them is equal for
      // every box; box 1500 is back at the first date.
      boxes.FieldByName("CreateDate")->SetAsDateTime(brisel::EncodeDate(2020, 1, 1) + box % 1500);
      boxes.FieldByName("ShreadDate")->SetAsDateTime(brisel::EncodeDate(2027, 1, 1) + box % 1500);
      boxes.FieldByName("CreatedBy")->SetAsString("clerk");
      if (box % 3 == 0) boxes.FieldByName("Comments")->SetAsString("Kept on the lower shelf; ask before moving.");
      boxes.Post();
      for (int f = 0; f < FoldersPerBox; ++f) {
        ++folderID;
        // Folder 12 gets period 3 and type 1. The same two values go into its content rows below,
        // so a folder and its contents agree.
        const int period = folderID % 10 + 1, type = folderID % 12 + 1;
        TBriselTable& folders = *Module.tblFolder;
        folders.Append();
        folders.FieldByName("FolderID")->SetAsInteger(folderID);
        folders.FieldByName("DocCategoryID")->SetAsInteger(1);
        folders.FieldByName("DocTypeID")->SetAsInteger(type);
        folders.FieldByName("PeriodID")->SetAsInteger(period);
        folders.FieldByName("FolderDesc")->SetAsString("Folder " + std::to_string(folderID));
        folders.FieldByName("BoxID")->SetAsInteger(box);
        folders.FieldByName("ShreadedFlag")->SetAsBoolean(false);
        folders.Post();
        // With five folders to a box, the one with three labels is the last of each box (5, 10, 15
        // and so on), which makes seven labels per box.
        const int labels = folderID % 5 == 0 ? 3 : 1;
        for (int l = 0; l < labels; ++l) {
          ++labelID;
          row(*Module.tblLabelName, {{"LabelID", std::to_string(labelID)},
                                     {"LabelName", "Customer " + std::to_string(labelID)},
                                     {"LabelCategoryID", "1"},
                                     {"ActiveFlag", "Y"}});
          TBriselTable& contents = *Module.tblFolderContent;
          contents.Append();
          contents.FieldByName("FolderID")->SetAsInteger(folderID);
          contents.FieldByName("LabelID")->SetAsInteger(labelID);
          contents.FieldByName("PeriodID")->SetAsInteger(period);
          contents.FieldByName("DocTypeID")->SetAsInteger(type);
          contents.FieldByName("DocCategoryID")->SetAsInteger(1);
          contents.Post();
        }
      }
    }
    transaction.Commit();
    // The boxes are read back after the commit, so the report gets its texts and IDs from the data
    // layer's own list.
    for (const TListRow& box : FillStorageBoxList(Module.Context(), TBoxListTarget::ListBox, 0, false))
      Selection.Add(box.Text, box.ID);
    Selection.PrintLocation = Selection.PrintDates = Selection.PrintComments = Selection.PrintContents = true;
  }

  // Reads and lays out the whole selection anew at each call, with a generator of its own. The
  // header's date is fixed, so it prints alike in every run. A missing result makes value() throw,
  // which keeps a failed layout from being timed as a fast one.
  report::TReportDocument LayOut() {
    TReportGen generator(Metrics);
    generator.SetReportKey("StorageBoxContents");
    generator.HeaderInfo = {"12/14/2026", "Quillan Records"};
    SetReport(generator, Module.Context(), Selection);
    return generator.Generate().value();
  }

  // Members are destroyed in reverse order: the folder comes first so that it is removed only
  // after Module is gone, and State and Ui stand before Module because its constructor takes them.
  brisel::bench_support::TBenchFolder Folder;
  TApplicationState State;
  TUiServices Ui;
  TAppDBDataMod Module;
  TReportSelection Selection;
  report::TQtFontMetrics Metrics;
};

// Ends before the application in main: its font metrics need it.
std::unique_ptr<TRecordsRoom> TheRoom;

// The room is built by the first benchmark that asks for it. Each one asks before its timed loop,
// so the fill is in no figure.
TRecordsRoom& Room() {
  if (!TheRoom) TheRoom = std::make_unique<TRecordsRoom>();
  return *TheRoom;
}

void BM_BoxContentsReportToPdf(benchmark::State& state) {
  TRecordsRoom& room = Room();
  const std::string pdf = room.Folder.Path + "boxes.pdf";
  std::size_t pages = 0;
  for (auto _ : state) {
    report::TReportDocument document = room.LayOut();
    report::SavePdf(document, pdf);
    pages = document.Pages.size();
  }
  state.counters["pages"] = static_cast<double>(pages);
  // The size is that of the last file written, in units of 1,048,576 bytes.
  state.counters["pdf_MB"] = static_cast<double>(std::filesystem::file_size(pdf)) / (1 << 20);
}
BENCHMARK(BM_BoxContentsReportToPdf)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadEveryBox(benchmark::State& state) {
  TRecordsRoom& room = Room();
  std::size_t folders = 0;
  for (auto _ : state) {
    const TBoxContentsRows rows = ReadBoxContents(room.Module.Context(), room.Selection.IDs, true);
    // Starts again at each pass, so the counter shows the folders of one read: 50,000 for the full
    // room.
    folders = 0;
    for (const std::int32_t id : room.Selection.IDs) folders += rows.Find(id)->Folders.size();
  }
  state.counters["folders"] = static_cast<double>(folders);
}
BENCHMARK(BM_LoadEveryBox)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LayOutPages(benchmark::State& state) {
  TRecordsRoom& room = Room();
  for (auto _ : state) benchmark::DoNotOptimize(room.LayOut());
}
BENCHMARK(BM_LayOutPages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WritePdf(benchmark::State& state) {
  TRecordsRoom& room = Room();
  // Laid out before the loop, so that only the writing is timed.
  const report::TReportDocument document = room.LayOut();
  for (auto _ : state) report::SavePdf(document, room.Folder.Path + "only.pdf");
}
BENCHMARK(BM_WritePdf)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // As the program's main does: the same heap as the program's.
  cartavelo::report::TuneHeapForLargeDocuments();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Qt picks its platform when the application is constructed, so this must come before it. A
  // value already set is kept; otherwise no display is needed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt gets arguments of its own, without the benchmark's flags. It keeps referring to them, so
  // they must live as long as the application.
  int qtArgc = 1;
  char name[] = "BoxContentsReportBench";
  char* qtArgv[] = {name, nullptr};
  // The application outlives the room and is gone before the program's
  // static objects end.
  QGuiApplication application(qtArgc, qtArgv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TheRoom.reset();
  return 0;
}
