// TThreadTimer and its timer threads.
//
// One mutex and condition variable per timer (TCore) guard the stop flags of
// all of the timer's threads, the running-call count and the back pointer to
// the timer. A thread (TTimerThread of the Part) is a detached std::thread
// that shares the core and its own state and frees both when it ends.
#include "engine/lib/ThreadTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brisel {

struct TThreadTimer::TCore {
  std::mutex Mutex;
  std::condition_variable Changed;
  TThreadTimer* Timer = nullptr;  // nil once the timer is destroyed
  int CallsRunning = 0;           // 0 or 1: calls never overlap
  std::thread::id CallingThread;  // the thread of the running call
};

struct TThreadTimer::TThreadState {
  bool Stop = false;  // under the core's mutex; never reset
  std::int32_t Interval = 0;
  TNotifyEvent Handler;  // the timer's handler when the thread started
};

namespace {

std::atomic<int> LiveThreads{0};

// TTimerThread.Execute: wait for the interval; a stop ends the loop; a
// time-out calls the handler unless a stop came first. The check of the
// stop flag and the start of the call are one step under the mutex, so a
// stop that arrives at any moment after a wait is not lost.
void TimerThreadMain(std::shared_ptr<TThreadTimer::TCore> core, std::shared_ptr<TThreadTimer::TThreadState> state) {
  {
    std::unique_lock lock(core->Mutex);
    const auto stopped = [&] { return state->Stop; };
    for (;;) {
      if (state->Interval < 0) {
        // A negative interval is, as a Windows wait time, practically endless.
        core->Changed.wait(lock, stopped);
        break;
      }
      if (core->Changed.wait_for(lock, std::chrono::milliseconds(state->Interval), stopped)) break;
      // A call of an older thread of this timer may still be running.
      core->Changed.wait(lock, [&] { return state->Stop || core->CallsRunning == 0; });
      if (state->Stop) break;
      ++core->CallsRunning;
      core->CallingThread = std::this_thread::get_id();
      TThreadTimer* sender = core->Timer;
      lock.unlock();
      bool failed = false;
      try {
        state->Handler(sender);
      } catch (...) {
        failed = true;
      }
      lock.lock();
      --core->CallsRunning;
      core->CallingThread = std::thread::id();
      core->Changed.notify_all();
      if (failed) break;
    }
  }
  state.reset();
  core.reset();
  LiveThreads.fetch_sub(1);
}

}  // namespace

TThreadTimer::TThreadTimer() : FCore(std::make_shared<TCore>()) { FCore->Timer = this; }

TThreadTimer::~TThreadTimer() {
  FEnabled = false;
  UpdateTimer();  // stops the thread and waits for a running call
  std::lock_guard guard(FCore->Mutex);
  FCore->Timer = nullptr;
}

void TThreadTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  UpdateTimer();
}

void TThreadTimer::SetInterval(std::int32_t value) {
  if (value == FInterval) return;
  FInterval = value;
  UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent handler) {
  FOnTimer = std::move(handler);
  UpdateTimer();
}

void TThreadTimer::StopThread() {
  if (!FThread) return;
  {
    std::lock_guard guard(FCore->Mutex);
    FThread->Stop = true;
  }
  FCore->Changed.notify_all();
  FThread.reset();
}

void TThreadTimer::WaitForRunningCall() {
  std::unique_lock lock(FCore->Mutex);
  const auto self = std::this_thread::get_id();
  FCore->Changed.wait(lock, [&] { return FCore->CallsRunning == 0 || FCore->CallingThread == self; });
}

void TThreadTimer::UpdateTimer() {
  StopThread();
  if (FInterval == 0 || !FEnabled || !FOnTimer) {
    // Stopped: no handler code of this timer runs once this returns (unless
    // it is the handler that stops its own timer).
    WaitForRunningCall();
    return;
  }
  auto state = std::make_shared<TThreadState>();
  state->Interval = FInterval;
  state->Handler = FOnTimer;
  // The new thread's first step takes the core's mutex, held here until the
  // timer records it: a handler that stops or frees its own timer then finds
  // the thread to stop, and nothing here touches the timer once the handler
  // can run.
  std::lock_guard guard(FCore->Mutex);
  LiveThreads.fetch_add(1);
  try {
    std::thread(TimerThreadMain, FCore, state).detach();
  } catch (...) {
    LiveThreads.fetch_sub(1);
    throw;
  }
  FThread = std::move(state);
  ++FThreadStarts;
}

void TThreadTimer::DoTimer() {
  if (FOnTimer) FOnTimer(this);
}

int TThreadTimer::LiveThreadCount() { return LiveThreads.load(); }

}  // namespace brisel
