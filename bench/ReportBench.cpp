// The report layer on a long list: 10,000 folder lines (about 200 pages)
// laid out with the page header and four tab columns, measured with Qt's
// fonts, then rendered to PDF; and the snapshot file's size per page. The
// goal is under 2 s for layout and PDF together. There is no SQLite side:
// the report layer has no database counterpart to compare with.
//
// Save As to PDF the way the program takes it (TReportGen::SaveAs, each
// page written as it is laid out), twice: in this process (BM_SaveAsPdf,
// a warm heap) and in a fresh process started for each run
// (BM_SaveAsPdfFreshProcess), which as the program's main does tunes the
// heap first (HeapTuning.h) unless tuned:0, the line that shows what the
// tuning saves. Each gives wall and CPU seconds (the fresh process's
// CPU is the child's own, from wait4) and the fresh process's peak memory,
// at three sizes: one line (what a fresh process pays before its first
// page, beside the same page in this process), 10,000 lines and
// CARTAVELO_BENCH_LINES (100,000 unless set; about 2,000 pages), so that
// memory flat shows as the same peak.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/output/reports/ReportGen.h"
#include "platform/report/HeapTuning.h"
#include "platform/report/ReportSnapshot.h"
#include "platform/report/qt/QtReport.h"

namespace {

using namespace cartavelo;

constexpr int FolderLines = 10000;

// The larger size of the Save As lines.
int ManyLines() {
  const char* text = std::getenv("CARTAVELO_BENCH_LINES");
  return text ? std::max(1, std::atoi(text)) : 100'000;
}

void UseOffscreenUnlessSet() {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The folder list of lines on generator: key, page header and routines.
void SetUpFolderList(TReportGen& generator, int lines) {
  generator.SetReportKey("FolderList");
  generator.HeaderInfo = {"12/14/2026", "Quillan Records"};
  generator.HeaderRoutine = [](report::TReportWriter& w) {
    w.SetLineTop(1.3);
    w.SetFont("Times New Roman", 10);
    w.ClearTabs();
    w.SetTab(0.5, report::TTabJustify::Left, 0.8, 2);
    w.SetTab(1.3, report::TTabJustify::Left, 2.6, 2);
    w.SetTab(3.9, report::TTabJustify::Left, 2.2, 2);
    w.SetTab(6.1, report::TTabJustify::Right, 1.9, 2);
    for (const char* heading : {"Box", "Document Category", "Document Type", "Period"}) w.PrintTab(heading);
    w.NewLine();
  };
  generator.BodyRoutine = [lines](report::TReportWriter& w) {
    const char* const categories[] = {"Accounts Payable", "Payroll", "Contracts", "Personnel", "Tax", "Insurance"};
    const char* const types[] = {"Invoices", "Time Sheets", "Leases", "Applications", "Returns", "Claims"};
    for (int i = 0; i < lines; ++i) {
      if (w.LinesLeft() < 1) w.NewPage();
      w.PrintTab(std::to_string(1000 + i / 6));
      w.PrintTab(categories[i % 6]);
      w.PrintTab(w.TruncateText(std::string(types[(i / 2) % 6]) + " " + std::to_string(i), 2.1));
      w.PrintTab(std::to_string(2000 + i % 27));
      w.NewLine();
    }
  };
}

report::TReportDocument LayOut(const report::TFontMetrics& metrics) {
  TReportGen generator(metrics);
  SetUpFolderList(generator, FolderLines);
  return generator.Generate().value();
}

// Save As without windows to ask: no status window, nothing to print.
class TNoWindows : public TReportWindows {
 public:
  bool ShowSetup(report::TPrintSettings&, std::int32_t) override { return false; }
  report::TPrintResult PrintDocument(const report::TReportDocument&, const report::TPrintSettings&) override {
    return {};
  }
  void ShowPreview(const report::TReportDocument&) override {}
};

// The program's Save As to PDF of the folder list of lines.
void SaveAsPdf(int lines, const std::string& path) {
  report::TQtFontMetrics metrics;
  TReportGen generator(metrics);
  SetUpFolderList(generator, lines);
  TNoWindows windows;
  if (!generator.SaveAs(windows, path, "PDF")) std::abort();
}

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr const char* ChildSwitch = "--save-as-child";

std::string PdfPath() {
  return (std::filesystem::temp_directory_path() / ("ReportBench-" + std::to_string(getpid()) + ".pdf")).string();
}

void BM_LayOutFolderLines(benchmark::State& state) {
  report::TQtFontMetrics metrics;
  std::size_t pages = 0;
  for (auto _ : state) pages = LayOut(metrics).Pages.size();
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(FolderLines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LayOutFolderLines)->Unit(benchmark::kMillisecond);

void BM_RenderFolderLinesToPdf(benchmark::State& state) {
  report::TQtFontMetrics metrics;
  report::TReportDocument document = LayOut(metrics);
  const std::string path = PdfPath();
  for (auto _ : state) report::SavePdf(document, path);
  state.counters["pages"] = static_cast<double>(document.Pages.size());
  state.counters["pdf bytes/page"] =
      static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(document.Pages.size());
  std::filesystem::remove(path);
}
BENCHMARK(BM_RenderFolderLinesToPdf)->Unit(benchmark::kMillisecond);

// The goal's measure: from the rows to the finished PDF, fonts measured anew.
void BM_LayOutAndRenderToPdf(benchmark::State& state) {
  const std::string path = PdfPath();
  for (auto _ : state) {
    report::TQtFontMetrics metrics;
    report::SavePdf(LayOut(metrics), path);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_LayOutAndRenderToPdf)->Unit(benchmark::kMillisecond);

void BM_SnapshotSaveAndLoad(benchmark::State& state) {
  report::TQtFontMetrics metrics;
  report::TReportDocument document = LayOut(metrics);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string snapshot = report::SaveSnapshot(document);
    bytes = snapshot.size();
    benchmark::DoNotOptimize(report::LoadSnapshot(snapshot));
  }
  state.counters["snapshot bytes/page"] = static_cast<double>(bytes) / static_cast<double>(document.Pages.size());
  state.counters["snapshot bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotSaveAndLoad)->Unit(benchmark::kMillisecond);

void SaveAsSizes(benchmark::internal::Benchmark* line) {
  line->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->DisplayAggregatesOnly(true)->UseManualTime();
}

// range(0) lines, saved in this process.
void BM_SaveAsPdf(benchmark::State& state) {
  const auto lines = static_cast<int>(state.range(0));
  const std::string path = PdfPath();
  double cpu = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    SaveAsPdf(lines, path);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    getrusage(RUSAGE_SELF, &after);
    cpu += CpuSeconds(after) - CpuSeconds(before);
  }
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["lines"] = lines;
  state.SetLabel("in-process");
  std::filesystem::remove(path);
}
BENCHMARK(BM_SaveAsPdf)->ArgName("lines")->Arg(1)->Arg(FolderLines)->Arg(ManyLines())->Apply(SaveAsSizes);

// range(0) lines, saved by a fresh process of this program; range(1): the
// child tunes the heap first, as the program does.
void BM_SaveAsPdfFreshProcess(benchmark::State& state) {
  const std::string lines = std::to_string(state.range(0));
  const bool tuned = state.range(1) != 0;
  const std::string path = PdfPath();
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      execl("/proc/self/exe", "ReportBench", ChildSwitch, lines.c_str(), path.c_str(), tuned ? "1" : "0", nullptr);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the Save As process failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu += CpuSeconds(usage);
    peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  state.counters["cpu_s"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["peak_MB"] = peak;
  state.counters["lines"] = static_cast<double>(state.range(0));
  state.SetLabel("program path, fresh process");
  std::filesystem::remove(path);
}
BENCHMARK(BM_SaveAsPdfFreshProcess)
    ->ArgNames({"lines", "tuned"})
    ->Args({1, 1})
    ->Args({FolderLines, 1})
    ->Args({ManyLines(), 1})
    ->Args({ManyLines(), 0})
    ->Apply(SaveAsSizes);

}  // namespace

// The fresh process of BM_SaveAsPdfFreshProcess: ReportBench
// --save-as-child LINES PATH TUNED.
int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], ChildSwitch) == 0) {
    if (std::strcmp(argv[4], "1") == 0) cartavelo::report::TuneHeapForLargeDocuments();
    UseOffscreenUnlessSet();
    // As in the program: the application ends before the statics.
    QGuiApplication application(argc, argv);
    SaveAsPdf(std::atoi(argv[2]), argv[3]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The application lives on main's stack, as in the program, so that it
  // ends before the font and glyph caches that are statics of Qt Gui;
  // a static application of our own ended after them.
  UseOffscreenUnlessSet();
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
