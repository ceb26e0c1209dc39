#include "tests/support/ChildProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace brisel::testing_support {

namespace {

// How long a held child may take over its step before the parent stops
// waiting; only a step that hangs comes near it.
constexpr int AnswerWaitMs = 30000;

// What a child tells its parent about the body: how it ended, its number,
// and a text with the message of its exception or its failed checks.
struct TReport {
  enum class TEnd : std::int32_t { Returned = 1, Threw = 2 };
  struct THead {
    TEnd End;
    std::int32_t Value;
    std::int32_t FailedChecks;
    std::uint32_t TextSize;
  } Head{};
  std::string Text;
};

bool WriteFully(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// False at the end of the stream before size bytes came.
bool ReadFully(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// In the child: runs body with the checks that fail in it collected rather
// than reported there, since the child's own test result dies with it. The
// thread's own collector comes first, so that one the parent had set up
// (checks on expected failures) does not swallow the child's; the
// process-wide one takes the checks of threads the body starts.
TReport RunBody(const std::function<int()>& body) {
  using TCollector = ::testing::ScopedFakeTestPartResultReporter;
  TReport report;
  ::testing::TestPartResultArray failures;
  {
    const TCollector allThreads(TCollector::INTERCEPT_ALL_THREADS, &failures);
    const TCollector thisThread(TCollector::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    try {
      report.Head.Value = body();
      report.Head.End = TReport::TEnd::Returned;
    } catch (const std::exception& e) {
      report.Head.End = TReport::TEnd::Threw;
      report.Text = e.what();
    } catch (...) {
      report.Head.End = TReport::TEnd::Threw;
      report.Text = "an exception of an unknown type";
    }
  }
  for (int i = 0; i < failures.size(); ++i) {
    const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
    if (!failure.failed()) continue;
    ++report.Head.FailedChecks;
    report.Text += std::string(report.Text.empty() ? "" : "\n") + (failure.file_name() ? failure.file_name() : "?") +
                   ":" + std::to_string(failure.line_number()) + ": " + failure.message();
  }
  return report;
}

bool SendReport(int fd, TReport& report) {
  report.Head.TextSize = static_cast<std::uint32_t>(report.Text.size());
  return WriteFully(fd, &report.Head, sizeof report.Head) && WriteFully(fd, report.Text.data(), report.Text.size());
}

// False when the stream ends before a whole report.
bool ReceiveReport(int fd, TReport& report) {
  if (!ReadFully(fd, &report.Head, sizeof report.Head)) return false;
  report.Text.resize(report.Head.TextSize);
  return ReadFully(fd, report.Text.data(), report.Text.size());
}

// In the parent: the child's exception or failed checks as failures of the
// test. True when there were none.
bool Replay(const TReport& report, const char* who) {
  if (report.Head.End == TReport::TEnd::Threw) {
    ADD_FAILURE() << "the body threw in " << who << ": " << report.Text;
    return false;
  }
  if (report.Head.FailedChecks > 0) {
    ADD_FAILURE() << report.Head.FailedChecks << " check(s) failed in " << who << ":\n" << report.Text;
    return false;
  }
  return true;
}

// The exit status of the child; -1 when it cannot be had.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool EndedWell(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string HowItEnded(int status) {
  if (status == -1) return "cannot be waited for";
  if (WIFSIGNALED(status)) {
    return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status)) return "left with exit code " + std::to_string(WEXITSTATUS(status));
  return "ended with status " + std::to_string(status);
}

// A socket pair, both ends closed in a program started by exec. Sockets
// rather than a pipe, so that a write to a child gone already fails instead
// of raising SIGPIPE in the test program.
bool MakeChannel(int (&ends)[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) return true;
  ADD_FAILURE() << "no socket pair for a child process: " << std::strerror(errno);
  return false;
}

// Forks with the parent's buffered output written first, so that the child,
// which writes its own before it leaves, never repeats it.
pid_t Fork() {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) ADD_FAILURE() << "fork failed: " << std::strerror(errno);
  return pid;
}

[[noreturn]] void LeaveChild(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace

int RunInChildProcess(const std::function<int()>& body) {
  int ends[2];
  if (!MakeChannel(ends)) return -1;
  const pid_t pid = Fork();
  if (pid == 0) {
    ::close(ends[0]);
    TReport report = RunBody(body);
    LeaveChild(SendReport(ends[1], report) ? 0 : 1);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return -1;
  }
  TReport report;
  const bool reported = ReceiveReport(ends[0], report);
  ::close(ends[0]);
  const int status = Reap(pid);
  if (!reported) {
    ADD_FAILURE() << "the child process " << HowItEnded(status) << " before its body returned";
    return -1;
  }
  if (!EndedWell(status)) ADD_FAILURE() << "the child process " << HowItEnded(status) << " after its body returned";
  Replay(report, "the child process");
  return report.Head.End == TReport::TEnd::Returned ? report.Head.Value : -1;
}

THeldChild::THeldChild(const std::function<bool()>& step) {
  int ends[2];
  if (!MakeChannel(ends)) return;
  Pid = Fork();
  if (Pid == 0) {
    ::close(ends[0]);
    TReport report = RunBody([&step] { return step() ? 1 : 0; });
    if (!SendReport(ends[1], report)) LeaveChild(1);
    // Any byte, or the parent's end closing, lets the child go.
    char release = 0;
    while (::read(ends[1], &release, 1) < 0 && errno == EINTR) {}
    LeaveChild(0);
  }
  ::close(ends[1]);
  if (Pid < 0) {
    ::close(ends[0]);
    return;
  }
  Channel = ends[0];
}

THeldChild::~THeldChild() { Release(); }

bool THeldChild::Succeeded() {
  if (Answer) return *Answer;
  Answer = false;
  if (Channel < 0) return false;
  pollfd ready{Channel, POLLIN, 0};
  int n = 0;
  while ((n = ::poll(&ready, 1, AnswerWaitMs)) < 0 && errno == EINTR) {}
  TReport report;
  if (n == 0) {
    Hung = true;
  } else if (n == 1 && ReceiveReport(Channel, report)) {
    Answer = Replay(report, "the held child process") && report.Head.Value != 0;
  }
  return *Answer;
}

bool THeldChild::Release() {
  if (Pid < 0) return false;
  // A child that never answered may still be at its step and would not see
  // the release until it is done.
  Succeeded();
  if (Hung) {
    ADD_FAILURE() << "the held child process gave no answer in " << AnswerWaitMs / 1000 << " s";
    ::kill(Pid, SIGKILL);
  }
  // A child gone already makes the write fail, without a signal.
  const char release = 'x';
  WriteFully(Channel, &release, 1);
  ::close(Channel);
  Channel = -1;
  const int status = Reap(Pid);
  Pid = -1;
  if (Hung) return false;
  if (!EndedWell(status)) {
    ADD_FAILURE() << "the held child process " << HowItEnded(status);
    return false;
  }
  return true;
}

void TKillPoint::Pass() {
  if (Passed++ == At) ::kill(::getpid(), SIGKILL);
}

TChildEnd RunKillableChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    return TChildEnd::Failed;
  }
  if (pid == 0) {
    int code = 0;
    try {
      body();
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) {
    ADD_FAILURE() << "waitpid failed: " << std::strerror(errno);
    return TChildEnd::Failed;
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return TChildEnd::Killed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return TChildEnd::Finished;
  ADD_FAILURE() << "the child ended with status " << status;
  return TChildEnd::Failed;
}

}  // namespace brisel::testing_support
