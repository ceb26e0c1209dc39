#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace brisel::testing_support {

namespace {

// How long a held child may take over its step before the parent stops
// waiting; only a step that hangs comes near it.
constexpr int AnswerWaitMs = 30000;

// Failed checks of the running test so far, in this process.
int FailedChecks() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return 0;
  const ::testing::TestResult* result = test->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}

// What a child tells its parent about the body: how it ended, its number,
// and the message of an exception.
struct TChildReport {
  enum class TEnd : int { Returned = 1, Threw = 2 } End;
  int Value;
  int FailedChecks;
  char Message[240];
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

// The exit status of the child; -1 when it cannot be had.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string HowItEnded(int status) {
  if (status == -1) return "cannot be waited for: " + std::string(std::strerror(errno));
  if (WIFSIGNALED(status)) {
    return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status)) return "left with exit code " + std::to_string(WEXITSTATUS(status));
  return "ended with status " + std::to_string(status);
}

// A socket pair, both ends closed in a program started by exec. Sockets
// rather than a pipe, so that a write to a child already gone fails instead
// of raising SIGPIPE in the test program.
bool MakeChannel(int (&ends)[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) return true;
  ADD_FAILURE() << "no socket pair for a child process: " << std::strerror(errno);
  return false;
}

// Forks with the parent's buffered output written first, so that the child,
// which flushes its own output before it leaves, never repeats it.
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
    TChildReport report{};
    const int failedBefore = FailedChecks();
    try {
      report.Value = body();
      report.End = TChildReport::TEnd::Returned;
    } catch (const std::exception& e) {
      report.End = TChildReport::TEnd::Threw;
      std::snprintf(report.Message, sizeof report.Message, "%s", e.what());
    } catch (...) {
      report.End = TChildReport::TEnd::Threw;
      std::snprintf(report.Message, sizeof report.Message, "an exception of an unknown type");
    }
    report.FailedChecks = FailedChecks() - failedBefore;
    LeaveChild(WriteFully(ends[1], &report, sizeof report) ? 0 : 1);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return -1;
  }
  TChildReport report{};
  const bool reported = ReadFully(ends[0], &report, sizeof report);
  ::close(ends[0]);
  const int status = Reap(pid);
  if (!reported) {
    ADD_FAILURE() << "the child process " << HowItEnded(status) << " before its body returned";
    return -1;
  }
  if (report.FailedChecks > 0) ADD_FAILURE() << report.FailedChecks << " check(s) failed in the child process";
  if (report.End == TChildReport::TEnd::Threw) {
    ADD_FAILURE() << "the body threw in the child process: " << report.Message;
    return -1;
  }
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child process " << HowItEnded(status) << " after its body returned";
  }
  return report.Value;
}

THeldChild::THeldChild(const std::function<bool()>& step) {
  int ends[2];
  if (!MakeChannel(ends)) return;
  Pid = Fork();
  if (Pid == 0) {
    ::close(ends[0]);
    const int failedBefore = FailedChecks();
    bool succeeded = false;
    try {
      succeeded = step();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the step threw in the held child process: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "the step threw in the held child process\n");
    }
    const char answer = succeeded && FailedChecks() == failedBefore ? 'y' : 'n';
    if (!WriteFully(ends[1], &answer, 1)) LeaveChild(1);
    // Any byte, or the parent's end closing, lets the child go.
    char release = 0;
    while (::read(ends[1], &release, 1) < 0 && errno == EINTR) {
    }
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
  while ((n = ::poll(&ready, 1, AnswerWaitMs)) < 0 && errno == EINTR) {
  }
  char answer = 0;
  if (n == 0) {
    Hung = true;
  } else if (n == 1 && ReadFully(Channel, &answer, 1)) {
    Answer = answer == 'y';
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
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the held child process " << HowItEnded(status);
    return false;
  }
  return true;
}

}  // namespace brisel::testing_support
