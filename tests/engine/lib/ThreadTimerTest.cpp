// TThreadTimer.
#include "engine/lib/ThreadTimer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace brisel;
using namespace std::chrono_literals;

namespace {

// Polls condition until it holds or limit has passed.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  // The steady clock is used so that a change of the system time cannot shorten or lengthen the
  // wait. The condition is tested before the limit, so one that already holds succeeds at once.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A stopped timer's thread may still be on its way out, so the count is polled, not read once. It
// covers the timers of the whole process, not one timer.
bool AllTimerThreadsEnded() {
  return WaitUntil([] { return TThreadTimer::LiveThreadCount() == 0; });
}

// Many tests take a live thread count of zero as proof that no call can follow. That works only if
// no other timer's thread is around, so each test must start and end with none.
class ThreadTimerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a leftover thread is reported
  // here and not as a puzzling failure later.
  void SetUp() override { ASSERT_TRUE(AllTimerThreadsEnded()) << "threads left by an earlier test"; }
  void TearDown() override { EXPECT_TRUE(AllTimerThreadsEnded()); }
};

// Counts calls; shared with the handler so that it outlives the timer.
struct TCalls {
  std::atomic<int> Count{0};
  // Running and MostAtOnce serve the overlap test: how many calls are inside the handler now, and
  // the highest number seen.
  std::atomic<int> Running{0};
  std::atomic<int> MostAtOnce{0};
  std::atomic<TThreadTimer*> LastSender{nullptr};
};

TThreadTimer::TNotifyEvent Counter(const std::shared_ptr<TCalls>& calls) {
  return [calls](TThreadTimer* sender) {
    // The sender is stored before the count goes up, so whoever sees the new count also sees its
    // sender.
    calls->LastSender = sender;
    calls->Count.fetch_add(1);
  };
}

// Holding a thread's creator back. std::thread starts its threads through
// pthread_create, and this definition in the test program comes first in
// symbol lookup. Once armed, the next creator does not return from it until
// the handler that the test names has returned (or a while has passed): a
// timer must be consistent before its new thread can call the handler.
std::mutex HoldMutex;
std::condition_variable HoldChanged;
// Both flags are guarded by HoldMutex. The first arms the hold for one thread creation; the second
// lets the held creator go on before its limit.
bool HoldNextCreator = false;
bool HeldHandlerReturned = false;

void HoldNextThreadCreator() {
  std::lock_guard lock(HoldMutex);
  HoldNextCreator = true;
  // Clears the release of an earlier test; otherwise the creator would not be held at all.
  HeldHandlerReturned = false;
}

void ReleaseHeldCreator() {
  {
    std::lock_guard lock(HoldMutex);
    HeldHandlerReturned = true;
  }
  HoldChanged.notify_all();
}

}  // namespace

// Every thread of the test program is created through here, including those of std::async; unless
// a hold is armed, the call is passed on with nothing added but a short lock.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
  using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT finds the definition after this one in lookup order, the real one; a plain lookup
  // could return this function and recurse. The static is set once, even when several threads
  // arrive together.
  static const auto realCreate = reinterpret_cast<TCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
  // The new thread is already running when the creator is held below, which gives its handler time
  // to act while the creator is still inside the timer's start.
  const int result = realCreate(thread, attributes, start, argument);
  std::unique_lock lock(HoldMutex);
  if (result == 0 && HoldNextCreator) {
    // Disarmed before the wait, because waiting gives up the mutex and another creator could
    // otherwise be held too.
    HoldNextCreator = false;
    // A fixed timer keeps its new thread from calling until the creator is
    // done, so the wait ends by its limit; that is the correct outcome.
    HoldChanged.wait_for(lock, 200ms, [] { return HeldHandlerReturned; });
  }
  return result;
}

TEST_F(ThreadTimerTest, HandlerDisablingItsTimerEndsItsCallsEvenAtTheFirstCall) {
  auto calls = std::make_shared<TCalls>();
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([calls](TThreadTimer* sender) {
    if (calls->Count.fetch_add(1) == 0) {
      sender->SetEnabled(false);
      ReleaseHeldCreator();
    }
  });
  // Armed directly before the start, so that the thread held is the timer's and no other.
  HoldNextThreadCreator();
  timer.SetEnabled(true);
  // Ends early on a second call, which is the failure looked for, and otherwise when the thread is
  // gone.
  ASSERT_TRUE(WaitUntil([&] { return calls->Count >= 2 || TThreadTimer::LiveThreadCount() == 0; }));
  EXPECT_EQ(calls->Count, 1) << "calls went on after the handler disabled its timer";
  EXPECT_FALSE(timer.HasThread());
  EXPECT_FALSE(timer.Enabled());
}

TEST_F(ThreadTimerTest, HandlerDestroyingItsTimerEndsItsCallsEvenAtTheFirstCall) {
  auto calls = std::make_shared<TCalls>();
  // Allocated by hand because the handler deletes it; after SetEnabled the test must not use the
  // object any more.
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([calls](TThreadTimer* sender) {
    calls->LastSender = sender;
    if (calls->Count.fetch_add(1) == 0) {
      delete sender;  // the creator must no longer touch it
      ReleaseHeldCreator();
    }
  });
  HoldNextThreadCreator();
  timer->SetEnabled(true);
  ASSERT_TRUE(AllTimerThreadsEnded());
  EXPECT_EQ(calls->Count, 1);
  // Compares the address only; the object is already destroyed.
  EXPECT_EQ(calls->LastSender.load(), timer);
}

TEST_F(ThreadTimerTest, Defaults) {
  TThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_FALSE(static_cast<bool>(timer.OnTimer()));
  EXPECT_FALSE(timer.HasThread());
  EXPECT_EQ(timer.ThreadStarts(), 0u);
}

TEST_F(ThreadTimerTest, ZeroIntervalStartsNoThreadUntilSet) {
  auto calls = std::make_shared<TCalls>();
  TThreadTimer timer;
  timer.SetInterval(0);
  timer.SetOnTimer(Counter(calls));
  timer.SetEnabled(true);
  // Being enabled is not enough: a thread also needs an interval above zero and a handler.
  // Whichever of the three comes last starts it.
  EXPECT_FALSE(timer.HasThread());
  EXPECT_EQ(TThreadTimer::LiveThreadCount(), 0);
  timer.SetInterval(5);
  EXPECT_TRUE(timer.HasThread());
  EXPECT_TRUE(WaitUntil([&] { return calls->Count >= 3; }));
  EXPECT_EQ(calls->LastSender.load(), &timer);
}

TEST_F(ThreadTimerTest, NoHandlerStartsNoThreadUntilAssigned) {
  auto calls = std::make_shared<TCalls>();
  TThreadTimer timer;
  timer.SetInterval(5);
  timer.SetEnabled(true);
  EXPECT_FALSE(timer.HasThread());
  timer.SetOnTimer(Counter(calls));
  EXPECT_TRUE(timer.HasThread());
  EXPECT_TRUE(WaitUntil([&] { return calls->Count >= 1; }));
  // Taking the handler away stops the thread, though the timer itself stays enabled.
  timer.SetOnTimer(nullptr);
  EXPECT_FALSE(timer.HasThread());
}

TEST_F(ThreadTimerTest, EqualValuesDoNotRestartButSetOnTimerAlwaysDoes) {
  auto calls = std::make_shared<TCalls>();
  TThreadTimer timer;
  timer.SetOnTimer(Counter(calls));
  timer.SetEnabled(true);
  ASSERT_EQ(timer.ThreadStarts(), 1u) << "SetOnTimer while disabled starts none; enabling starts one";
  const std::uint32_t starts = timer.ThreadStarts();
  timer.SetEnabled(true);
  // 1000 is the default, so nothing changes and the running wait goes on.
  timer.SetInterval(1000);
  EXPECT_EQ(timer.ThreadStarts(), starts);
  timer.SetInterval(999);
  EXPECT_EQ(timer.ThreadStarts(), starts + 1);
  // std::function values cannot be compared with each other, so even the timer's own handler
  // handed back counts as new and restarts the thread.
  timer.SetOnTimer(timer.OnTimer());
  EXPECT_EQ(timer.ThreadStarts(), starts + 2);
}

TEST_F(ThreadTimerTest, DisablingEndsTheThreadWithoutAnotherCall) {
  auto calls = std::make_shared<TCalls>();
  TThreadTimer timer;
  timer.SetInterval(2);
  timer.SetOnTimer(Counter(calls));
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return calls->Count >= 3; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.HasThread());
  // Disabling waits for a call in progress, so the count is final once SetEnabled has returned; a
  // later change would be a call too many.
  const int after = calls->Count;
  ASSERT_TRUE(AllTimerThreadsEnded());  // once it ended, no call can come
  EXPECT_EQ(calls->Count, after);
}

TEST_F(ThreadTimerTest, AStopIsNeverLost) {
  // Stops at random moments, also right at the end of a wait.
  std::mt19937 random(12345);
  for (int round = 0; round < 100; ++round) {
    auto calls = std::make_shared<TCalls>();
    TThreadTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer(Counter(calls));
    timer.SetEnabled(true);
    // Up to 3 ms against an interval of 1 ms, so the stop falls before the first call, during a
    // wait, at its end or within a call.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    if (round % 2) {
      timer.SetEnabled(false);
    } else {
      // An interval of zero is the other way to stop; both must hold to the same promise.
      timer.SetInterval(0);
    }
    const int after = calls->Count;
    ASSERT_TRUE(AllTimerThreadsEnded());
    ASSERT_EQ(calls->Count, after) << "round " << round;
  }
}

TEST_F(ThreadTimerTest, DestroyedTimerMakesNoFurtherCalls) {
  auto calls = std::make_shared<TCalls>();
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer(Counter(calls));
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return calls->Count >= 2; }));
  delete timer;
  const int after = calls->Count;
  ASSERT_TRUE(AllTimerThreadsEnded());
  EXPECT_EQ(calls->Count, after);
}

TEST_F(ThreadTimerTest, DestroyWaitsForARunningCall) {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false, finished = false;
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer*) {
    std::unique_lock lock(m);
    inside = true;
    cv.notify_all();
    // Waiting gives up the mutex, so the test thread can see inside and later set release while
    // the handler stays in its call.
    cv.wait(lock, [&] { return release; });
    finished = true;
  });
  timer->SetEnabled(true);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return inside; }));
  }
  // Deleted on another thread, since the delete is expected to block and this thread must still
  // release the handler.
  auto destroyed = std::async(std::launch::async, [&] { delete timer; });
  EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout) << "returned while the handler runs";
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  std::lock_guard lock(m);
  // Set by the handler's last statement, so the delete cannot have returned before the call was
  // over.
  EXPECT_TRUE(finished);
}

TEST_F(ThreadTimerTest, DisablingWaitsForARunningCallButARestartDoesNot) {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  int calls = 0;
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer*) {
    std::unique_lock lock(m);
    ++calls;
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  timer.SetEnabled(true);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return inside; }));
  }
  // Now the old thread is still in its call while a new one belongs to the timer, and the
  // disabling below has to wait for the old call although its thread was already replaced.
  timer.SetInterval(2);  // a restart returns at once, the call still running
  EXPECT_TRUE(timer.HasThread());
  auto stopped = std::async(std::launch::async, [&] { timer.SetEnabled(false); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout) << "returned while the handler runs";
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  std::lock_guard lock(m);
  EXPECT_EQ(calls, 1) << "the restarted thread waited for the old call and was then stopped";
}

TEST_F(ThreadTimerTest, HandlerMayDestroyItsTimer) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([done](TThreadTimer* sender) {
    // The handler goes on to use done after the timer is gone, so the running call needs a
    // function object that does not die with the timer.
    delete sender;  // must not wait for itself
    done->set_value();
  });
  timer->SetEnabled(true);
  EXPECT_EQ(finished.wait_for(10s), std::future_status::ready);
}

TEST_F(ThreadTimerTest, HandlerMayChangeItsTimer) {
  auto calls = std::make_shared<TCalls>();
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([calls](TThreadTimer* sender) {
    // fetch_add returns the old value, hence the + 1: the third call finds 2 and disables the
    // timer.
    if (calls->Count.fetch_add(1) + 1 == 3) sender->SetEnabled(false);  // one-shot after three
  });
  timer.SetEnabled(true);
  // The timer is read only once its thread has ended: until then its
  // handler may write it.
  ASSERT_TRUE(AllTimerThreadsEnded());
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(calls->Count, 3);
}

TEST_F(ThreadTimerTest, RestartsNeverOverlapCalls) {
  auto calls = std::make_shared<TCalls>();
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([calls](TThreadTimer*) {
    const int now = calls->Running.fetch_add(1) + 1;
    int most = calls->MostAtOnce;
    // Raises the maximum without losing another thread's update: a failed exchange loads the
    // current value into most, and the loop ends once that is no longer below now.
    while (now > most && !calls->MostAtOnce.compare_exchange_weak(most, now)) {}
    // Longer than the 500 microseconds between restarts, so several restarts fall into one call,
    // and a thread that did not wait for its predecessor would show up as a second running call.
    std::this_thread::sleep_for(2ms);  // a slow handler
    calls->Running.fetch_sub(1);
    calls->Count.fetch_add(1);
  });
  timer.SetEnabled(true);
  for (int i = 0; i < 200; ++i) {
    timer.SetInterval(1 + i % 2);  // a new thread each time
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_TRUE(WaitUntil([&] { return calls->Count >= 5; }));
  timer.SetEnabled(false);
  ASSERT_TRUE(AllTimerThreadsEnded());
  EXPECT_EQ(calls->MostAtOnce, 1);
  // The first round sets the interval of 1 that is already there and restarts nothing; the other
  // 199 changes and the enabling make 200 starts.
  EXPECT_GE(timer.ThreadStarts(), 200u);
}

TEST_F(ThreadTimerTest, DoTimerCallsTheHandlerHere) {
  TThreadTimer timer;
  timer.DoTimer();  // no handler: nothing
  std::thread::id where;
  TThreadTimer* sender = nullptr;
  timer.SetOnTimer([&](TThreadTimer* s) {
    where = std::this_thread::get_id();
    sender = s;
  });
  EXPECT_FALSE(timer.HasThread()) << "not enabled";
  // The call is made directly on this thread, even though the timer is disabled, so the plain
  // variables need no lock.
  timer.DoTimer();
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_EQ(sender, &timer);
}

TEST_F(ThreadTimerTest, HandlerRunsOnTheTimerThread) {
  std::promise<std::thread::id> where;
  std::atomic<bool> once{false};
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer*) {
    // A promise can be set only once and would throw at the second call, so later calls skip it.
    if (!once.exchange(true)) where.set_value(std::this_thread::get_id());
  });
  timer.SetEnabled(true);
  auto f = where.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
  timer.SetEnabled(false);
}

TEST_F(ThreadTimerTest, ExceptionInHandlerEndsTheThread) {
  auto calls = std::make_shared<TCalls>();
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([calls](TThreadTimer*) {
    calls->Count.fetch_add(1);
    // An exception leaving the function of a std::thread would end the whole process, so the
    // timer's thread has to catch it; it then ends and makes no second call.
    throw std::runtime_error("handler failed");
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(AllTimerThreadsEnded());
  EXPECT_EQ(calls->Count, 1);
}

TEST_F(ThreadTimerTest, IntervalIsMeasuredFromTheEndOfTheCall) {
  std::atomic<int> count{0};
  std::chrono::steady_clock::time_point ends[2];
  std::chrono::steady_clock::time_point starts[2];
  TThreadTimer timer;
  timer.SetInterval(20);
  timer.SetOnTimer([&](TThreadTimer*) {
    const int n = count.load();
    if (n < 2) starts[n] = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(30ms);
    if (n < 2) ends[n] = std::chrono::steady_clock::now();
    // Raised last, after the times are stored, so that a test thread that sees 2 can read both
    // entries. Calls after the second leave the arrays alone.
    count.fetch_add(1);
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return count >= 2; }));
  timer.SetEnabled(false);
  // Measured from the start of the call, the 20 ms would be over before the 30 ms handler returns
  // and the gap would be almost nothing. One millisecond is allowed for the clock readings.
  EXPECT_GE(starts[1] - ends[0], 19ms) << "a full interval after the previous call ended";
}
