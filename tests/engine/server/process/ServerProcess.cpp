// The database server as the tests run it: a process of its own that
// activates the engine in server mode on loopback ports, as the engine
// component does, and stops when its standard input ends.
//
//   test_server_process <folder> [name=value ...]
//
// Settings: config=<file name> (in the folder unless absolute),
// configpassword=, encryptionpassword=, encryptedonly=1, wholemessage=<ms>,
// sweep=<ms>, schedule=<ms>, loginstep=<ms>, reconnectwait=<ms>,
// the network limits of the configuration: perAddress=<n>,
// maxconnections=<n>, unauthenticated=<n>, unauthenticatedPerAddress=<n>,
// loginwait=<ms>, loginmessage=<bytes>, loginmax=<ms>, lockoutrefusals=<n>,
// lockout=<ms>, logperminute=<n>, acceptunbound=1 (logins without the
// connection challenge), sealedonly=1 (sessions over TLS or sealed under the
// login's keys only); the memory budgets: usermemory=<MB>,
// servermemory=<MB>; the disk budgets: sessiondisk=<MB>, userdisk=<MB>,
// serverdisk=<MB>, and tmpdir=<folder> (the engine's temporary folder, in
// the folder unless absolute; made when missing);
// TLS: tlsdata=1, tlsadmin=1 (on the data and the admin port), tlscert=<file>,
// tlskey=<file> (PEM); transfer=<folder>, locktries=<n> (the tries of a table
// lock before its error, 3 ms apart, for every session), lockfile=<name>
// (the engine's lock file, "brisel.lck" unless given: a local engine on the
// served folder sees the server's table locks only under the same name).
// It prints "ports <data> <admin>" once both listeners are up, keeps its log in memory for the log requests and writes
// each entry to <folder>/server.log as "type category message" lines. Each "h" on its standard input writes "<count of
// h> <live heap bytes>" to <folder>heap. A scheduled event named "complete*" completes, one named "fail*" does not, one
// named "raise*" raises. A server procedure named "echo*" answers its parameters as its results; one named "steps*"
// reports the progress texts "Step 1" to "Step 3" (33, 66, 100 percent) and, when told to abort, raises "Aborted after
// step <n>"; one named "sleep<ms>" answers as "echo*" does after that many milliseconds; their results are their
// parameters. The exit status is 0 after a clean stop, 2 when the server does not start
// (the reason on standard error).
#include <stddef.h>
#include <unistd.h>

// Built with the address sanitizer: g++ says so by a macro, clang by a
// feature.
#if defined(__SANITIZE_ADDRESS__)
#define SERVER_PROCESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SERVER_PROCESS_SANITIZED 1
#endif
#endif

#if defined(SERVER_PROCESS_SANITIZED)
// The sanitizer's runtime counts the bytes in use; not every compiler
// ships the header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/server/DataServer.h"
#include "engine/server/LogRecord.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

using namespace brisel;

namespace {

// Bytes the program has allocated and not freed: unlike the resident size,
// free lists, thread caches and the sanitizer's quarantine do not count.
std::size_t LiveHeapBytes() {
#if defined(SERVER_PROCESS_SANITIZED)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

void WriteLiveHeap(const std::string& folder, int count) {
  const std::string name = folder + "heap";
  {
    std::ofstream out(name + ".new", std::ios::trunc);
    out << count << ' ' << LiveHeapBytes() << '\n';
  }
  std::rename((name + ".new").c_str(), name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq != std::string::npos) options[arg.substr(0, eq)] = arg.substr(eq + 1);
  }
  auto option = [&](const char* name, const std::string& fallback) {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  };

  if (options.count("tmpdir") != 0) {
    const std::string temp = options["tmpdir"].front() == '/' ? options["tmpdir"] : folder + options["tmpdir"];
    std::filesystem::create_directories(temp);
    ::setenv("TMPDIR", temp.c_str(), 1);
  }
  TServerLimits limits;
  limits.SweepIntervalMs = std::stoi(option("sweep", "0"));
  limits.ScheduleCheckMs = std::stoi(option("schedule", "60000"));
  limits.ReconnectWaitMs = std::stoi(option("reconnectwait", "10000"));

  std::mutex logLock;
  std::vector<TLogRecord> log;
  std::ofstream logFile(folder + "server.log", std::ios::app);
  TDataEngine& engine = GetDataEngine();
  if (options.count("locktries") != 0) {
    const auto tries = static_cast<std::uint16_t>(std::stoi(options["locktries"]));
    engine.SetTableReadLockRetryCount(tries);
    engine.SetTableWriteLockRetryCount(tries);
    engine.SetTableTransLockRetryCount(tries);
  }
  engine.SetServerLogEventHandler([&](const TLogRecord& record) {
    std::lock_guard guard(logLock);
    // The application keeps the newest entries only, so that a long run's
    // log does not read as the server's memory growing.
    if (log.size() >= 4096) log.erase(log.begin(), log.begin() + 1024);
    log.push_back(record);
    const TLogEntry e = DecodeLogRecord(record);
    logFile << int(e.Type) << ' ' << int(e.Category) << ' ' << e.Message << '\n';
    logFile.flush();
  });
  engine.SetServerLogCountHandler([&] {
    std::lock_guard guard(logLock);
    return static_cast<std::int32_t>(log.size());
  });
  engine.SetServerLogRecordHandler([&](std::int32_t number, TLogRecord& record) {
    std::lock_guard guard(logLock);
    if (number >= 1 && static_cast<std::size_t>(number) <= log.size())
      record = log[static_cast<std::size_t>(number - 1)];
  });
  engine.SetServerScheduledEventHandler([](std::string_view name, bool& completed) {
    if (name.rfind("raise", 0) == 0) throw std::runtime_error("the job failed");
    completed = name.rfind("complete", 0) == 0;
  });
  engine.SetServerProcedureHandler([](TDataSession& session, std::string_view name,
                                      const TServerProcedureParams& params, TServerProcedureResult& result) {
    if (name.rfind("steps", 0) == 0) {
      for (int step = 1; step <= 3; ++step) {
        bool abort = false;
        if (const auto& progress = session.ProcedureProgressHandler())
          progress("Step " + std::to_string(step), static_cast<std::uint16_t>(step == 3 ? 100 : 33 * step), abort);
        if (abort) throw std::runtime_error("Aborted after step " + std::to_string(step));
      }
    }
    if (name.rfind("sleep", 0) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(std::string(name.substr(5)))));
    result.Descs.assign(params.Descs.begin(), params.Descs.end());
    result.Data.assign(params.Data.begin(), params.Data.end());
  });
  InstallDataServer(engine, limits);
  engine.SetServerMode(true);

  TServerSettings settings;
  settings.ServerName = "DAROZI";
  settings.Description = "Brisel Database Server";
  settings.MainAddress = "127.0.0.1";
  settings.AdminAddress = "127.0.0.1";
  settings.MainThreadCacheSize = 10;
  settings.AdminThreadCacheSize = 1;
  settings.EncryptedOnly = option("encryptedonly", "0") == "1";
  settings.EncryptionPassword = option("encryptionpassword", "quorndimple");
  const std::string configName = option("config", "darozi.scf");
  settings.ConfigFileName = configName.front() == '/' ? configName : folder + configName;
  settings.ConfigPassword = option("configpassword", "quorndimple");
  settings.TransferFolder = option("transfer", "");
  try {
    engine.Activate(option("lockfile", "brisel.lck"), settings);
    // The network limits the options name go into the configuration file
    // before the ports open.
    auto& config = dynamic_cast<TDataServer&>(*engine.Server()).Config();
    TNetworkLimits network = config.NetworkLimits();
    // Every test client comes from one address: unless a test says
    // otherwise, that address is neither locked out, nor kept quiet in the
    // log, nor held to a network's share of connections not logged in; a
    // short login step stays short.
    network.LockoutRefusals = 1000000;
    network.LogEntriesPerMinute = 1000000;
    network.MaxUnauthenticated = network.MaxUnauthenticatedPerAddress = 1024;
    if (options.count("loginstep") != 0) network.LoginDelayMaxMs = 8 * std::stoi(options["loginstep"]);
    const std::pair<const char*, std::int32_t TNetworkLimits::*> named[] = {
        {"wholemessage", &TNetworkLimits::WholeMessageMs},
        {"perAddress", &TNetworkLimits::MaxConnectionsPerAddress},
        {"maxconnections", &TNetworkLimits::MaxConnections},
        {"unauthenticated", &TNetworkLimits::MaxUnauthenticated},
        {"unauthenticatedPerAddress", &TNetworkLimits::MaxUnauthenticatedPerAddress},
        {"loginwait", &TNetworkLimits::LoginWaitMs},
        {"loginmessage", &TNetworkLimits::MaxLoginMessage},
        {"loginstep", &TNetworkLimits::LoginDelayStepMs},
        {"loginmax", &TNetworkLimits::LoginDelayMaxMs},
        {"lockoutrefusals", &TNetworkLimits::LockoutRefusals},
        {"lockout", &TNetworkLimits::LockoutMs},
        {"logperminute", &TNetworkLimits::LogEntriesPerMinute},
        {"acceptunbound", &TNetworkLimits::AcceptUnboundLogins},
        {"sealedonly", &TNetworkLimits::SealedOnly},
    };
    for (const auto& [name, value] : named)
      if (options.count(name) != 0) network.*value = std::stoi(options[name]);
    config.SetNetworkLimits(network);
    TTlsSettings tls;
    tls.Data = option("tlsdata", "0") == "1";
    tls.Admin = option("tlsadmin", "0") == "1";
    tls.CertificateFile = option("tlscert", "");
    tls.KeyFile = option("tlskey", "");
    config.SetTlsSettings(tls);
    TMemoryBudgets budgets = config.MemoryBudgets();
    budgets.MaxUserMemoryMB = std::stoi(option("usermemory", std::to_string(budgets.MaxUserMemoryMB)));
    budgets.MaxServerMemoryMB = std::stoi(option("servermemory", std::to_string(budgets.MaxServerMemoryMB)));
    config.SetMemoryBudgets(budgets);
    TDiskBudgets disk = config.DiskBudgets();
    const std::pair<const char*, std::int32_t TDiskBudgets::*> diskNames[] = {
        {"sessiondisk", &TDiskBudgets::MaxSessionDiskMB},
        {"userdisk", &TDiskBudgets::MaxUserDiskMB},
        {"serverdisk", &TDiskBudgets::MaxServerDiskMB},
    };
    for (const auto& [name, value] : diskNames)
      if (options.count(name) != 0) disk.*value = std::stoi(options[name]);
    config.SetDiskBudgets(disk);
    engine.StartAdminServer();
    engine.StartServer();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    // A port that did start stops while the log it writes to is still here.
    try {
      engine.Deactivate();
    } catch (const std::exception&) {}
    return 2;
  }
  auto* server = dynamic_cast<TDataServer*>(engine.Server());
  std::cout << "ports " << server->MainPort() << ' ' << server->AdminPort() << std::endl;

  char c;
  int heapAsks = 0;
  while (::read(0, &c, 1) > 0) {
    if (c == 'h') WriteLiveHeap(folder, ++heapAsks);
  }
  engine.Deactivate();
  return 0;
}
