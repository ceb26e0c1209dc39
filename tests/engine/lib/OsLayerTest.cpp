// Memory, critical sections, events, errors and system routines.
#include "engine/lib/OsLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"

using namespace brisel;

TEST(OsMemory, ResizeBufferFollowsThePart) {
  void* buffer = nullptr;
  // The size travels with the pointer: ResizeBuffer takes both by reference and updates them
  // together, so a null buffer goes with size 0.
  std::int32_t size = 0;

  ResizeBuffer(100, buffer, size, false);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(static_cast<unsigned char*>(buffer)[i], 0) << i;

  void* before = buffer;
  ResizeBuffer(50, buffer, size, false);  // shrinking not allowed: kept
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(size, 100);

  // Size zero frees the block even though the last argument is false, so that flag holds back a
  // shrink to a smaller positive size but not a release.
  ResizeBuffer(0, buffer, size, false);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);

  ResizeBuffer(0, buffer, size, false);  // again: nothing
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(OsMemory, ResizeBufferGrowsWithZeroTailAndShrinksWhenAllowed) {
  char* buffer = nullptr;
  std::int32_t size = 0;
  ResizeBuffer(16, buffer, size, false);
  // A fill other than zero lets the kept bytes be told from the zeroed tail after growing.
  std::memset(buffer, 'x', 16);
  ResizeBuffer(4096, buffer, size, false);
  ASSERT_EQ(size, 4096);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], 'x');
  for (int i = 16; i < 4096; ++i) ASSERT_EQ(buffer[i], 0) << i;

  ResizeBuffer(8, buffer, size, true);
  EXPECT_EQ(size, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], 'x');

  ResizeBuffer(-5, buffer, size, true);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(OsMemory, FreeMemAndNil) {
  int* p = nullptr;
  std::int32_t size = 0;
  ResizeBuffer(64, p, size, false);
  ASSERT_NE(p, nullptr);
  FreeMemAndNil(p);
  EXPECT_EQ(p, nullptr);
  FreeMemAndNil(p);  // nil: nothing
  EXPECT_EQ(p, nullptr);
}

TEST(OsMemory, RoundUpToMultiple) {
  EXPECT_EQ(RoundUpToMultiple(4096, 512), 4096);
  // 4097 is one past 8 * 512, so a ninth block is needed: 9 * 512 = 4608.
  EXPECT_EQ(RoundUpToMultiple(4097, 512), 4608);
  EXPECT_EQ(RoundUpToMultiple(0, 512), 0);
  EXPECT_EQ(RoundUpToMultiple(1, 1024), 1024);
  EXPECT_EQ(RoundUpToMultiple(7, 0), 7);
}

TEST(OsCriticalSection, ReentrantForOwnerAndExclusiveForOthers) {
  TOsCriticalSection* section = OsAllocCriticalSection();
  ASSERT_NE(section, nullptr);
  OsInitCriticalSection(section);
  OsEnterCriticalSection(section);
  OsEnterCriticalSection(section);  // re-entrant

  // Starts as true so that the first EXPECT_FALSE also proves the probe thread ran. The probes
  // need a thread of their own, because try_lock from the owner would succeed on a re-entrant
  // section.
  std::atomic<bool> otherGotIt{true};
  std::thread([&] {
    otherGotIt = section->try_lock();
    if (otherGotIt) section->unlock();
  }).join();
  EXPECT_FALSE(otherGotIt);

  OsLeaveCriticalSection(section);
  std::thread([&] {
    otherGotIt = section->try_lock();
    if (otherGotIt) section->unlock();
  }).join();
  EXPECT_FALSE(otherGotIt) << "entered twice, left once: still held";

  OsLeaveCriticalSection(section);
  std::thread([&] {
    otherGotIt = section->try_lock();
    if (otherGotIt) section->unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);

  OsDeleteCriticalSection(section);
  OsFreeCriticalSection(section);
  EXPECT_EQ(section, nullptr);
}

TEST(OsEvent, ManualResetEvent) {
  TOsEvent* event = OsCreateEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(OsWaitForEvent(event, 0), OsWaitTimedOut);
  EXPECT_EQ(OsWaitForEvent(event, 10), OsWaitTimedOut);

  OsSetEvent(event);
  EXPECT_EQ(OsWaitForEvent(event, 0), OsWaitSignalled);
  EXPECT_EQ(OsWaitForEvent(event, 10), OsWaitSignalled) << "manual reset: stays signalled";
  // An endless wait is tried while the event is known to be signalled; otherwise the test would
  // hang.
  EXPECT_EQ(OsWaitForEvent(event, OsWaitInfinite), OsWaitSignalled);

  OsResetEvent(event);
  EXPECT_EQ(OsWaitForEvent(event, 0), OsWaitTimedOut);

  std::thread setter([&] { OsSetEvent(event); });
  // The setter may run before or after this wait begins; since the event stays signalled, both
  // orders succeed. The ten-second limit turns a lost signal into a failure instead of a hang.
  EXPECT_EQ(OsWaitForEvent(event, 10000), OsWaitSignalled);
  // The setter uses the event, so it must end before the event is closed.
  setter.join();

  OsCloseEvent(event);
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(OsWaitForEvent(nullptr, 0), OsWaitFailed);
}

TEST(OsErrors, LastErrorIsErrnoAndMapsThroughTheEngineTable) {
  OsSetLastError(EBUSY);  // a sharing violation
  EXPECT_EQ(OsLastError(), EBUSY);
  // The conversion takes no argument and reads the last error, so the error must be set right
  // before it; a library call in between could change errno.
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  OsSetLastError(EAGAIN);  // a lock violation
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  OsSetLastError(ENOENT);
  EXPECT_EQ(OsErrorToEngineError(), 11010);
  OsSetLastError(EMFILE);
  EXPECT_EQ(OsErrorToEngineError(), 11012);
  OsSetLastError(EBADF);
  EXPECT_EQ(OsErrorToEngineError(), 11014);
  OsSetLastError(ENOMEM);
  EXPECT_EQ(OsErrorToEngineError(), 11016);
  OsSetLastError(EXDEV);
  EXPECT_EQ(OsErrorToEngineError(), 11025);
  // The Part's "error 1" is Windows' invalid function, an error without a
  // row of its own; its Linux counterparts fall to 11047 likewise.
  OsSetLastError(EINVAL);
  EXPECT_EQ(OsErrorToEngineError(), 11047);
  OsSetLastError(ENOSYS);
  EXPECT_EQ(OsErrorToEngineError(), 11047);
  for (int e : {ENOENT, EACCES, EBUSY, EINVAL, EIO}) {
    OsSetLastError(e);
    EXPECT_EQ(OsErrorToEngineError(), EngineCodeForOsError(e));
  }
}

TEST(OsTicks, ElapsedTicksAbsorbsOneWrap) {
  // From 4294967000 to 2^32 are 296 ticks and 200 more follow, 496 in all; unsigned subtraction
  // gives this without a special case.
  EXPECT_EQ(ElapsedTicks(4294967000u, 200u), 496u);
  EXPECT_EQ(ElapsedTicks(100u, 350u), 250u);
  static_assert(ElapsedTicks(0xFFFFFFFFu, 0u) == 1u);

  const std::uint32_t start = OsTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint32_t elapsed = ElapsedTicks(start, OsTickCount());
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, 60000u);
}

TEST(OsSystem, GuidText) {
  std::set<std::string> seen;
  for (int n = 0; n < 100; ++n) {
    const std::string g = NewGuidText();
    // 32 hexadecimal digits, 4 dashes and 2 braces make 38; the fatal check also keeps the fixed
    // indexes below inside the string.
    ASSERT_EQ(g.size(), 38u) << g;
    EXPECT_EQ(g.front(), '{');
    EXPECT_EQ(g.back(), '}');
    for (std::size_t i = 1; i < 37; ++i) {
      // Groups of 8, 4, 4, 4 and 12 digits, shifted by one for the opening brace, put the dashes
      // here.
      if (i == 9 || i == 14 || i == 19 || i == 24) {
        EXPECT_EQ(g[i], '-') << g;
      } else {
        EXPECT_TRUE((g[i] >= '0' && g[i] <= '9') || (g[i] >= 'A' && g[i] <= 'F')) << g;
      }
    }
    EXPECT_EQ(g[15], '4') << "version 4: " << g;
    EXPECT_NE(std::string("89AB").find(g[20]), std::string::npos) << "variant: " << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(OsSystem, IdentifiersAndVersion) {
  EXPECT_EQ(OsCurrentProcessId(), static_cast<std::uint32_t>(::getpid()));
  const std::uint32_t mine = OsCurrentThreadId();
  std::uint32_t other = 0;
  // This thread is still alive while the other reads its identifier, so the system cannot give
  // both the same one.
  std::thread([&] { other = OsCurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, mine);
  EXPECT_EQ(OsPlatformId(), 2);
  EXPECT_GE(OsVersionNumber(), 3.0);  // a Linux kernel's major.minor
  EXPECT_FALSE(OsVersionNumber() == 4.0 && OsPlatformId() == 1) << "never the Windows 95 case";
  const std::string host = OsComputerName();
  EXPECT_FALSE(host.empty());
  EXPECT_LE(host.size(), 15u);
}

TEST(OsSystem, Directories) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(OsCurrentDirectory(), std::string(cwd));

  const char* old = std::getenv("TMPDIR");
  // Copied at once, because setenv and unsetenv may invalidate the text getenv points to.
  // Afterwards old serves just to tell a set variable from an unset one.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(OsTempDirectory(), "/var/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(OsTempDirectory(), "/tmp/");
  // Put back for later tests in this process; if it was unset before, it is already unset again.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}
