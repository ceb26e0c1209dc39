// The fork helpers: what reaches the parent of the body's number, of its
// checks and exceptions, and of a child that dies; and what a held child
// keeps until it is released.
#include "tests/support/ChildProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/lib/OsFiles.h"
#include "engine/lib/OsLayer.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

TEST(InChildProcess, GivesTheBodysNumber) {
  EXPECT_EQ(InChildProcess([] { return 0; }), 0);
  EXPECT_EQ(InChildProcess([] { return 7; }), 7);
  EXPECT_EQ(InChildProcess([] { return 1000; }), 1000) << "more than an exit code holds";
  EXPECT_EQ(InChildProcess([] {}), 0) << "a body that returns nothing";
}

TEST(InChildProcess, WhatTheBodyChangesStaysInTheChild) {
  int value = 1;
  EXPECT_EQ(InChildProcess([&] { return value++ + 10; }), 11);
  EXPECT_EQ(value, 1);
}

// Each way a child can go wrong is a failure of the parent's test that says
// what happened, and -1 where the body gave no number.
TEST(InChildProcess, TroubleInTheChildFailsTheTest) {
  int result = 0;
  EXPECT_NONFATAL_FAILURE(result = InChildProcess([] { return ::raise(SIGKILL); }), "was ended by signal 9");
  EXPECT_EQ(result, -1);
  EXPECT_NONFATAL_FAILURE(result = InChildProcess([]() -> int { throw std::runtime_error("disk on fire"); }),
                          "the body threw in the child process: disk on fire");
  EXPECT_EQ(result, -1);
  EXPECT_NONFATAL_FAILURE(result = InChildProcess([] { ::_exit(3); }), "left with exit code 3 before its body");
  EXPECT_EQ(result, -1);
}

TEST(InChildProcess, ChecksThatFailInTheChildFailTheTest) {
  int result = 0;
  EXPECT_NONFATAL_FAILURE(result = InChildProcess([] {
                            EXPECT_EQ(1 + 1, 3) << "arithmetic in the child";
                            return 5;
                          }),
                          "arithmetic in the child");
  EXPECT_EQ(result, 5) << "the body's number still comes back";
  EXPECT_NONFATAL_FAILURE(InChildProcess([] {
                            ASSERT_TRUE(false) << "stopped early";
                            std::abort();
                          }),
                          "stopped early");
}

// The child leaves with _exit: handlers the parent registered with atexit
// do not run in it (they might remove the parent's files).
int AtExitSignal = -1;
void SignalAtExit() {
  if (AtExitSignal >= 0) (void)!::write(AtExitSignal, "x", 1);
}

TEST(InChildProcess, TheChildRunsNoneOfTheParentsExitHandlers) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::atexit(SignalAtExit);
  AtExitSignal = ends[1];
  EXPECT_EQ(InChildProcess([] { return 0; }), 0);
  AtExitSignal = -1;
  ::close(ends[1]);
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "nothing was written";
  ::close(ends[0]);
}

class HeldChild : public ::testing::Test {
 protected:
  TTempFolder Folder;
  const std::string Name = Folder / "held.dat";
};

TEST_F(HeldChild, KeepsWhatItsStepTookUntilReleased) {
  WriteWholeFile(Name, {});
  const TOsHandle mine = OsOpenFile(Name, {});
  ASSERT_NE(mine, InvalidOsHandle);
  THeldChild holder([&] {
    const TOsHandle h = OsOpenFile(Name, {});
    return h != InvalidOsHandle && OsLockFile(h, 100, 1);
  });
  ASSERT_TRUE(holder.Succeeded());
  EXPECT_TRUE(holder.Succeeded()) << "the answer is kept";
  EXPECT_FALSE(OsLockFile(mine, 100, 1)) << "held by the child";
  EXPECT_TRUE(holder.Release());
  EXPECT_FALSE(holder.Release()) << "once only";
  EXPECT_TRUE(OsLockFile(mine, 100, 1)) << "gone with the child";
  OsCloseFile(mine);
}

TEST_F(HeldChild, AStepThatAnswersFalseIsNoFailure) {
  THeldChild holder([] { return false; });
  EXPECT_FALSE(holder.Succeeded());
  EXPECT_TRUE(holder.Release());
}

TEST_F(HeldChild, TroubleInTheStepFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        THeldChild holder([]() -> bool { throw std::runtime_error("no lock today"); });
        EXPECT_FALSE(holder.Succeeded());
      },
      "the body threw in the held child process: no lock today");
  EXPECT_NONFATAL_FAILURE(
      {
        THeldChild holder([] {
          EXPECT_TRUE(false) << "checked in the step";
          return true;
        });
        EXPECT_FALSE(holder.Succeeded()) << "a failed check is no success";
      },
      "checked in the step");
  EXPECT_NONFATAL_FAILURE(
      {
        THeldChild holder([] { return ::raise(SIGKILL) == 0; });
        EXPECT_FALSE(holder.Succeeded());
        EXPECT_FALSE(holder.Release());
      },
      "was ended by signal 9");
}

// Releasing one held child does not depend on the others: each gets its
// own word, not the end of a channel that a later child holds a copy of.
TEST_F(HeldChild, ChildrenAreReleasedInAnyOrder) {
  WriteWholeFile(Name, {});
  auto lockStep = [&](std::int64_t offset) {
    return [this, offset] {
      const TOsHandle h = OsOpenFile(Name, {});
      return h != InvalidOsHandle && OsLockFile(h, offset, 1);
    };
  };
  THeldChild first(lockStep(1));
  THeldChild second(lockStep(2));
  ASSERT_TRUE(first.Succeeded());
  ASSERT_TRUE(second.Succeeded());
  EXPECT_TRUE(first.Release());
  EXPECT_EQ(InChildProcess([&] { return OsLockFile(OsOpenFile(Name, {}), 1, 1) ? 0 : 1; }), 0);
  EXPECT_EQ(InChildProcess([&] { return OsLockFile(OsOpenFile(Name, {}), 2, 1) ? 0 : 1; }), 1);
  EXPECT_TRUE(second.Release());
}

}  // namespace
