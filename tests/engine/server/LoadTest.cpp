// Sixty-four client processes log in, work and log out against one server
// process, round after round, in three waves of the same length: no request
// fails, every session is gone after each wave, the server stops clean (the
// sanitizers fail it on a leak), and its memory is flat: the last wave adds
// next to nothing to what the server holds after the second. What it holds
// is its live heap, as its allocator counts it; the resident size is only
// recorded, since free lists and thread caches move it with how many
// connections the scheduler lets overlap, by several megabytes on a busy
// machine.
//
// The number of rounds is fixed; CARTAVELO_SERVER_LOAD_ROUNDS sets another,
// for a longer run by hand:
//   CARTAVELO_SERVER_LOAD_ROUNDS=2000 test_engine_server --gtest_filter='ServerLoad*'
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr int Clients = 64;
constexpr int DefaultRounds = 4;

int Rounds() {
  const char* text = std::getenv("CARTAVELO_SERVER_LOAD_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : DefaultRounds;
}

// One client's rounds; its exit status says how many requests went wrong.
int ClientRounds(std::uint16_t port, int client, int rounds) {
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    TTestClient c;
    TConnectOptions options{.Encrypted = (client + round) % 2 == 0,
                            .Identity = "LOADHOST" + std::to_string(getpid()),
                            .ThreadId = static_cast<std::uint32_t>(round)};
    options.Level = round % 3 == 0 ? 61 : 0;
    if (c.Connect(port, options) != 0 || c.Login("load" + std::to_string(client % 8), "pw") != 0) {
      ++failures;
      continue;
    }
    for (int work = 0; work < 20; ++work) {
      if (c.Call(REQUEST_GETSERVERNAME).Fields().Text() != "DAROZI") ++failures;
      if (!c.Call(REQUEST_GETUTCDATETIME).Received) ++failures;
      c.Ping();
    }
    if (c.Call(REQUEST_GETDBNAMES).Code != 0) ++failures;
    c.Logout();
    if (!c.ClosedByServer(10000)) ++failures;
  }
  return failures > 100 ? 100 : failures;
}

// Runs every client's rounds in a process of its own; the clients that
// did not end with status 0.
int Wave(std::uint16_t port, int rounds) {
  std::vector<pid_t> children;
  for (int client = 0; client < Clients; ++client) {
    const pid_t pid = fork();
    if (pid == 0) _exit(ClientRounds(port, client, rounds));
    children.push_back(pid);
  }
  int bad = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++bad;
  }
  return bad;
}

TEST(ServerLoad, SixtyFourClientProcessesWorkWithoutErrorsAndTheServerStaysFlat) {
  TTempFolder folder;
  TServerProcess server(folder.Path);
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient admin;
  ASSERT_EQ(admin.Connect(server.AdminPort, {.Encrypted = true}), 0);
  ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
  for (int u = 0; u < 8; ++u) {
    TFieldWriter add;
    add.Text("load" + std::to_string(u));
    add.Text("pw");
    add.Text("");
    add.Boolean(false);
    add.Word(100);
    ASSERT_EQ(admin.Call(REQUEST_ADDUSER, add).Code, 0);
  }

  const int rounds = Rounds();
  std::vector<long> heap;
  for (int wave = 0; wave < 3; ++wave) {
    ASSERT_EQ(Wave(server.MainPort, rounds), 0) << "wave " << wave;
    EXPECT_EQ(admin.Call(REQUEST_GETSESSIONS).Fields().Int(), 0);
    EXPECT_EQ(admin.Call(REQUEST_GETCONNECTEDSESSIONS).Fields().Int(), 0);
    heap.push_back(server.LiveHeapBytes());
    ASSERT_GE(heap.back(), 0) << "the server did not say what it holds";
    RecordProperty("HeapAfterWave" + std::to_string(wave) + "Bytes", std::to_string(heap.back()));
    RecordProperty("ResidentAfterWave" + std::to_string(wave) + "Kb", std::to_string(server.ResidentKb()));
  }
  EXPECT_LT(heap[2] - heap[1], 2 * 1024 * 1024)
      << "live heap bytes after each wave: " << heap[0] << ", " << heap[1] << ", " << heap[2];
  admin.Drop();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

}  // namespace
}  // namespace brisel
