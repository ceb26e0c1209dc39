// The main window's storage-box grid: 10,000 rows (CARTAVELO_BENCH_BOXES
// for another count), as the data layer's box grid hands them over
// (BoxListBench measures that fill on the engine), put into the grid model
// under a table view, and sorted by a text column and by a date column; and
// the first fill of a grid just shown, as at the program's start, to its
// first screen drawn. The difference to BoxListBench's figure is the cost
// of the view. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/boxes/BoxGrid.h"
#include "app/ui/models/GridModel.h"

namespace {

// CARTAVELO_BENCH_BOXES for another count: a records office of a million
// folders keeps them in some 50,000 boxes.
int BoxCount() {
  const char* text = std::getenv("CARTAVELO_BENCH_BOXES");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 10'000;
}
const int Boxes = BoxCount();

std::vector<cartavelo::TGridRow> BoxRows() {
  std::vector<cartavelo::TGridRow> rows;
  rows.reserve(Boxes);
  for (int i = 0; i < Boxes; ++i) {
    cartavelo::TGridRow row;
    row.ID = i + 1;
    const int created = 40000 + (i * 7919) % 9000;
    const int until = created + 365 * (1 + i % 9);
    const std::string state = i % 11 == 0 ? "Destroyed" : i % 7 == 0 ? "Checked Out" : "";
    row.Cells = {"B-" + std::to_string((i * 104729) % 100000),
                 "Box of records " + std::to_string(i),
                 i % 50 == 0 ? "<Unknown Location>" : "Location " + std::to_string(i % 3),
                 std::to_string(created),
                 std::to_string(until),
                 state,
                 i % 11 == 0 ? "Y" : "N",
                 std::to_string(row.ID)};
    row.SortValues[3] = created;
    row.SortValues[4] = until;
    rows.push_back(std::move(row));
  }
  return rows;
}

QApplication& Application() {
  static int argc = 1;
  static char name[] = "BoxGridBench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *application;
}

// The grid refilled with every row and sorted by "Box #", as a refresh does.
void BM_GridFill(benchmark::State& state) {
  Application();
  const std::vector<cartavelo::TGridRow> rows = BoxRows();
  cartavelo::TBoxGrid grid;
  grid.resize(800, 600);
  grid.show();
  for (auto _ : state) {
    grid.Refill({rows, false});
    benchmark::DoNotOptimize(grid.Model->rowCount());
  }
  state.counters["rows"] = grid.Model->rowCount();
}
BENCHMARK(BM_GridFill)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The grid's first fill as the program starts: a grid just shown, empty,
// takes every row, sorts them and draws its first screen.
void BM_GridFirstFill(benchmark::State& state) {
  QApplication& application = Application();
  const std::vector<cartavelo::TGridRow> rows = BoxRows();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<cartavelo::TGridRow> fill = rows;
    auto grid = std::make_unique<cartavelo::TBoxGrid>();
    grid->resize(800, 600);
    grid->show();
    application.processEvents();
    state.ResumeTiming();
    grid->Refill({std::move(fill), false});
    grid->repaint();
    application.processEvents();
    benchmark::DoNotOptimize(grid->Model->rowCount());
  }
}
BENCHMARK(BM_GridFirstFill)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// One click on a header section: the rows re-sorted by that column.
void BM_GridSort(benchmark::State& state) {
  Application();
  cartavelo::TBoxGrid grid;
  grid.resize(800, 600);
  grid.show();
  grid.Refill({BoxRows(), false});
  const int column = static_cast<int>(state.range(0));
  bool ascending = true;
  for (auto _ : state) {
    grid.Model->Sort(column, ascending);
    ascending = !ascending;
  }
  state.SetLabel(column == 4 ? "by Store Until (date values)" : "by Box Desc (locale text)");
}
BENCHMARK(BM_GridSort)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
