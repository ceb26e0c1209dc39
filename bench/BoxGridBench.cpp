// The main window's storage-box grid: 10,000 rows, as the data layer's box
// grid hands them over (BoxListBench measures that fill on the engine),
// put into the grid model under a table view, and sorted by a text column
// and by a date column. The difference to BoxListBench's figure is the cost
// of the view. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/boxes/BoxGrid.h"
#include "app/ui/models/GridModel.h"

namespace {

constexpr int Boxes = 10'000;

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
