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
//
// BM_StartToBoxGrid is the time until the user sees the boxes: from the
// process's start until the main window's storage-box grid shows its rows
// (the start-up tick, some 3 s after the window shows, fills it), with the
// Tip of the Day off, on the sample data ("sample") and on the office shaped
// like a user's ("user_office": UserOffice.h, CARTAVELO_BENCH_FOLDERS
// folders, 100,000 unless set, 1000000 for the large run; made once and kept
// under build/bench-office). The program learns to report it from the
// environment: CARTAVELO_GRID_SHOWN_FD names the writing end of a pipe the
// benchmark made, on which the program writes the grid's row count once the
// grid first shows them ("rows"; the program's main reads the setting and
// nothing else does). "cpu_ms" is the program's CPU until then, all its
// threads: the 3 s it waits for its tick take none. Each repetition is one
// start. The program writes to the data folder it runs on as every run of
// it does: its user into the users' table at its first start there, its
// window's preferences when it ends.
#include <poll.h>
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
#include "bench/UserOffice.h"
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
    // Past the first run (which opens the tutorial), the tips off.
    settings.WriteString("FirstTime", "N");
    settings.WriteString("ShowTips", "1");
    UseDataFolder(DataFolder);
  }
  // The data folder the program opens at its next start.
  static void UseDataFolder(const std::string& folder) {
    brisel::TRegistry settings;
    settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Folders", true);
    settings.WriteString("AppDataDir", folder);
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

TStartupFixture& Fixture();

void StartToMainWindow(benchmark::State& state, const std::string& path) {
  TStartupFixture& fixture = Fixture();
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

TStartupFixture& Fixture() {
  static TStartupFixture fixture;
  return fixture;
}

// Starts the program on folder with the grid's report asked for; false when
// the grid did not show within ten minutes. rows: the count it reported;
// cpu: the program's CPU until then in nanoseconds; resident: its resident
// set then in kilobytes.
bool StartUntilBoxGridShows(const std::string& program, long& rows, double& cpu, long& resident) {
  int report[2];
  if (::pipe(report) != 0) return false;
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (std::string_view(*variable).rfind("CARTAVELO_GRID_SHOWN_FD=", 0) != 0) environment.emplace_back(*variable);
  environment.push_back("CARTAVELO_GRID_SHOWN_FD=" + std::to_string(report[1]));
  std::vector<char*> variables;
  for (std::string& variable : environment) variables.push_back(variable.data());
  variables.push_back(nullptr);
  std::string path = program;
  char* arguments[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, report[0]);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, path.c_str(), &actions, nullptr, arguments, variables.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  std::string line;
  if (started) {
    pollfd wait{report[0], POLLIN, 0};
    char bytes[64];
    while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 600'000) > 0) {
      const ssize_t got = ::read(report[0], bytes, sizeof bytes);
      if (got <= 0) break;
      line.append(bytes, static_cast<std::size_t>(got));
    }
  }
  ::close(report[0]);
  if (!started) return false;
  const bool shown = line.find('\n') != std::string::npos;
  cpu = CpuNanoseconds(pid);
  resident = ResidentKilobytes(pid);
  rows = shown ? std::strtol(line.c_str(), nullptr, 10) : 0;
  kill(pid, shown ? SIGTERM : SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

void BM_StartToBoxGrid(benchmark::State& state, bool userOffice) {
  TStartupFixture& fixture = Fixture();
  if (!fixture.Ready) {
    state.SkipWithError("the sample database could not be made");
    return;
  }
  const std::string folder = userOffice ? brisel::bench_support::UserOffice().DataFolder : fixture.DataFolder;
  TStartupFixture::UseDataFolder(folder);
  long rows = 0;
  long resident = 0;
  double cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    double used = 0;
    if (!StartUntilBoxGridShows(CARTAVELO_PROGRAM, rows, used, resident)) {
      state.SkipWithError("the box grid did not show");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu += used;
  }
  TStartupFixture::UseDataFolder(fixture.DataFolder);
  if (userOffice && rows != brisel::bench_support::UserOffice().Counts.Boxes)
    brisel::bench_support::Stop("the grid showed " + std::to_string(rows) + " boxes");
  state.counters["cpu_ms"] =
      cpu / 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["resident_MB"] = static_cast<double>(resident) / 1024.0;
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(userOffice ? "user-shaped office, " + std::to_string(brisel::bench_support::UserOffice().Folders) +
                                  " folders; tips off"
                            : std::string("sample data; tips off"));
}

void BM_StartToMainWindow(benchmark::State& state) { StartToMainWindow(state, CARTAVELO_PROGRAM); }
BENCHMARK(BM_StartToMainWindow)->UseManualTime()->Iterations(10)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToBoxGrid, sample, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToBoxGrid, user_office, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
  if (const int code = brisel::bench_support::RunUserOfficeMaker(argc, argv); code >= 0) return code;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
