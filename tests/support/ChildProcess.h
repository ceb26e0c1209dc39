// Work done in a child process made with fork, for tests of what another
// process sees of a file, its sharing and its locks (a process's own
// handles do not meet the way another process's do).
//
//   EXPECT_EQ(InChildProcess([&] { return OsOpenFile(name, {.ReadOnly = true}) == InvalidOsHandle ? 0 : 1; }), 0);
//
//   THeldChild holder([&] { return OsLockFile(OsOpenFile(name, {}), 0, 1); });
//   ASSERT_TRUE(holder.Succeeded());  // the child holds the lock from now on
//   EXPECT_FALSE(OsLockFile(mine, 0, 1));
//   holder.Release();                 // the child exits, and its lock goes
//
//   const TChildEnd end = RunKillableChild([&] { ... OsInjectFault(call, OsFaultKillsProcess, 1, skip); ... });
//   EXPECT_NE(end, TChildEnd::Failed);   // then check what the killed work left
//
//   const auto before = FolderBytes(folder);   // (FileContents.h)
//   for (int at = 0; end == TChildEnd::Killed; ++at) {
//     end = RunKillableChild([&] {
//       TKillPoint kill(at);
//       cursor.SetLogEvent([&](std::string_view) { kill.Pass(); });
//       ... the operation ...
//     });
//     ... check the table ...
//     RestoreFolder(folder, before);
//   }
//
// The child has copies of everything: what a body changes in memory stays
// in the child. It ends with _exit, so neither the parent's atexit handlers
// nor destructors of its objects run there (a child cannot remove the
// parent's temporary folder). Checks (EXPECT_..., ASSERT_... in a body that
// returns nothing) that fail in the child fail the parent's test with their
// messages; so do an exception out of a body, and a child that dies or
// leaves before its body returns.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <type_traits>

namespace brisel::testing_support {

// What InChildProcess does, for a body that is a std::function already.
int RunInChildProcess(const std::function<int()>& body);

// Runs body (returning int or nothing) in a child process and waits for it.
// The body's number, 0 for a body that returns nothing; -1 when the child
// did not finish the body, with a failure of the test that says why. Bodies
// answer with numbers of 0 and up.
template <class F>
int InChildProcess(F&& body) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    return RunInChildProcess([&body] {
      body();
      return 0;
    });
  } else {
    return RunInChildProcess([&body] { return static_cast<int>(body()); });
  }
}

// How a child that may be killed on its way ended.
enum class TChildEnd { Finished, Killed, Failed };

// Runs body in a child process and waits for it, for work that a kill is
// meant to cut short: a fault injected with OsFaultKillsProcess, or the
// body's own SIGKILL (from a progress event, say). Finished when the body
// returned, Killed when SIGKILL ended the child, Failed (a failure of the
// test, with the child's status) when it threw or ended otherwise. Checks
// in the body do not reach the parent: the parent checks what was left.
TChildEnd RunKillableChild(const std::function<void()>& body);

// A point to die at, for a body of RunKillableChild: the process kills
// itself (SIGKILL, so nothing of its own runs after) when the point of
// number at (from 0) is passed, e.g. from the operation's log event. For
// the thread of the operation: not safe for concurrent use.
class TKillPoint {
 public:
  explicit TKillPoint(int at) : At(at) {}
  void Pass();

 private:
  int At;
  int Passed = 0;
};

// A child process that runs a step, answers whether it succeeded, then waits,
// holding what the step took (open handles, locks), until the parent
// releases it. For one thread of the parent: not safe for concurrent use.
class THeldChild {
 public:
  // Forks at once; the step runs in the child.
  explicit THeldChild(const std::function<bool()>& step);
  // Releases the child if the test has not.
  ~THeldChild();
  THeldChild(const THeldChild&) = delete;
  THeldChild& operator=(const THeldChild&) = delete;

  // Whether the step answered true. False when it answered false; when it
  // failed a check or threw, the child ended without an answer, or none came
  // within 30 seconds (a step that hangs), also a failure of the test. The
  // answer is kept for later calls.
  bool Succeeded();
  // Lets the child exit and waits for it: what the step took goes with it.
  // False when the child did not end well (a failure of the test then), or
  // was never made or released already (nothing more to do).
  bool Release();

 private:
  pid_t Pid = -1;
  int Channel = -1;  // the parent's end of a socket pair with the child
  std::optional<bool> Answer;
  bool Hung = false;  // no answer came in time: the child is killed at its release
};

}  // namespace brisel::testing_support
