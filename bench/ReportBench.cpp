// The report layer on a long list: 10,000 folder lines (about 200 pages)
// laid out with the page header and four tab columns, measured with Qt's
// fonts, then rendered to PDF; and the snapshot file's size per page. The
// goal is under 2 s for layout and PDF together. There is no SQLite side:
// the report layer has no database counterpart to compare with.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QGuiApplication>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/output/reports/ReportGen.h"
#include "platform/report/ReportSnapshot.h"
#include "platform/report/qt/QtReport.h"

namespace {

using namespace cartavelo;

constexpr int FolderLines = 10000;

void EnsureGuiApplication() {
  static std::unique_ptr<QGuiApplication> application;
  if (application) return;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ReportBench";
  static char* argv[] = {name, nullptr};
  application = std::make_unique<QGuiApplication>(argc, argv);
}

report::TReportDocument LayOut(const report::TFontMetrics& metrics) {
  TReportGen generator(metrics);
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
  generator.BodyRoutine = [](report::TReportWriter& w) {
    const char* const categories[] = {"Accounts Payable", "Payroll", "Contracts", "Personnel", "Tax", "Insurance"};
    const char* const types[] = {"Invoices", "Time Sheets", "Leases", "Applications", "Returns", "Claims"};
    for (int i = 0; i < FolderLines; ++i) {
      if (w.LinesLeft() < 1) w.NewPage();
      w.PrintTab(std::to_string(1000 + i / 6));
      w.PrintTab(categories[i % 6]);
      w.PrintTab(w.TruncateText(std::string(types[(i / 2) % 6]) + " " + std::to_string(i), 2.1));
      w.PrintTab(std::to_string(2000 + i % 27));
      w.NewLine();
    }
  };
  return generator.Generate().value();
}

std::string PdfPath() {
  return (std::filesystem::temp_directory_path() / ("ReportBench-" + std::to_string(getpid()) + ".pdf")).string();
}

void BM_LayOutFolderLines(benchmark::State& state) {
  EnsureGuiApplication();
  report::TQtFontMetrics metrics;
  std::size_t pages = 0;
  for (auto _ : state) pages = LayOut(metrics).Pages.size();
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(FolderLines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LayOutFolderLines)->Unit(benchmark::kMillisecond);

void BM_RenderFolderLinesToPdf(benchmark::State& state) {
  EnsureGuiApplication();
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
  EnsureGuiApplication();
  const std::string path = PdfPath();
  for (auto _ : state) {
    report::TQtFontMetrics metrics;
    report::SavePdf(LayOut(metrics), path);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_LayOutAndRenderToPdf)->Unit(benchmark::kMillisecond);

void BM_SnapshotSaveAndLoad(benchmark::State& state) {
  EnsureGuiApplication();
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

}  // namespace
