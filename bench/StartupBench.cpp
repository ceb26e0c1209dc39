// The program's start-up: from the process's start to its main window
// showing, on the sample data, under the offscreen platform, with the CPU
// time it took ("cpu_ms", all its threads) and the resident memory at that
// moment. The figure is the program's own: a start has no counterpart in
// SQLite, so this benchmark has no SQLite side.
//
// The program must be built (build/release/bin/cartavelo); each iteration
// starts it, asks it over its instance channel to come to the front (it
// answers once its main window shows), reads its CPU time and resident set
// and ends it with SIGTERM. CARTAVELO_BENCH_OTHER_PROGRAM names another
// build of the program (a copy of an earlier one, say) that a second line
// starts the same way, so that two builds compare in one run.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <QLocalSocket>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/UiServices.h"
#include "bench/BenchSupport.h"
#include "platform/registry/Registry.h"

extern char** environ;

namespace {

using brisel::bench_support::TBenchFolder;

// Resident set of a process in kilobytes, 0 when unknown.
long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// CPU time of a live process in nanoseconds, the sum over its threads (the
// scheduler's own count, finer than the clock ticks of its stat file).
double CpuNanoseconds(pid_t pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double ran = 0;
    if (schedstat >> ran) total += ran;
  }
  return total;
}

// A run folder with its own settings and the sample database, made once.
struct TStartupFixture {
  TStartupFixture() : Folder("startupbench") {
    setenv("XDG_CONFIG_HOME", (Folder.Path + "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (Folder.Path + "run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::filesystem::create_directories(Folder.Path + "run");
    std::filesystem::permissions(Folder.Path + "run", std::filesystem::perms::owner_all);
    DataFolder = Folder.Path + "sample/";
    {
      cartavelo::TApplicationState state;
      state.CurrentUser = "bench";
      state.SampleMode = true;
      cartavelo::TUiServices ui;
      cartavelo::TAppDBDataMod module(state, ui);
      module.SampleArchive = CARTAVELO_SAMPLE_PACK;
      std::string folder = DataFolder;
      module.OpenDatabase(folder, true);
      Ready = module.TablesOpen;
      module.CloseDatabase();
    }
    brisel::TRegistry settings;
    settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Initialization", true);
    settings.WriteString("ShowSampleScreen", "N");
    settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Folders", true);
    settings.WriteString("AppDataDir", DataFolder);
  }
  TBenchFolder Folder;
  std::string DataFolder;
  bool Ready = false;
};

// Waits for the main window of the copy on the channel; false when it does
// not answer within a minute.
bool WaitForMainWindow(const std::string& channel) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(channel));
    if (socket.waitForConnected(10)) {
      socket.write("raise\n");
      socket.flush();
      for (int wait = 0; wait < 6000 && !socket.canReadLine(); ++wait) socket.waitForReadyRead(10);
      return socket.canReadLine() && socket.readLine() == "shown\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void StartToMainWindow(benchmark::State& state, const std::string& path) {
  static TStartupFixture fixture;
  if (!fixture.Ready) {
    state.SkipWithError("the sample database could not be made");
    return;
  }
  const std::string channel = fixture.Folder.Path + "run/Cartavelo";
  long resident = 0;
  double cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    std::string program = path;
    char* arguments[] = {program.data(), nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ) != 0) {
      state.SkipWithError("the program did not start");
      return;
    }
    const bool shown = WaitForMainWindow(channel);
    const auto end = std::chrono::steady_clock::now();
    cpu += CpuNanoseconds(pid);
    resident = ResidentKilobytes(pid);
    kill(pid, shown ? SIGTERM : SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!shown) {
      state.SkipWithError("the main window did not show");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["cpu_ms"] =
      cpu / 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["resident_MB"] = static_cast<double>(resident) / 1024.0;
  state.SetLabel(path);
}

void BM_StartToMainWindow(benchmark::State& state) { StartToMainWindow(state, CARTAVELO_PROGRAM); }
BENCHMARK(BM_StartToMainWindow)->UseManualTime()->Iterations(10)->Repetitions(3)->Unit(benchmark::kMillisecond);

// The second build's line, there only when CARTAVELO_BENCH_OTHER_PROGRAM is set.
[[maybe_unused]] const bool OtherProgramLine = [] {
  const char* other = std::getenv("CARTAVELO_BENCH_OTHER_PROGRAM");
  if (other != nullptr && *other != '\0') {
    benchmark::RegisterBenchmark(
        "BM_StartOtherProgramToMainWindow",
        [path = std::string(other)](benchmark::State& state) { StartToMainWindow(state, path); })
        ->UseManualTime()
        ->Iterations(10)
        ->Repetitions(3)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
