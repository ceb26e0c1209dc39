// TThreadTimer: an interval timer that needs no message loop.
// Each running timer owns one timer thread that waits for the interval and
// then calls the handler, on that thread. Used for the remote session's
// keep-alive ping and the database server's timers.
//
// Guarantees beyond the Part (which leaves them to the implementer):
// - A stop is never lost: stopping is a flag under the timer's mutex, checked
//   under the same mutex immediately before each handler call, so once a
//   restart, SetEnabled(false) or the destructor has returned, no handler
//   call of an earlier thread starts any more.
// - Calls never overlap: after a restart the new thread waits until a call
//   still running on an old thread has returned. A restart itself does not
//   wait (the Part's "the timer never waits for it").
// - Stopping (any setter that leaves the timer without a thread, and the
//   destructor) waits until a handler call running on another thread has
//   returned: once it returns, no handler code of the timer runs, and the
//   handler's objects may be freed. From inside its own handler a timer may
//   be stopped, changed or destroyed; then nothing waits. Do not stop or
//   destroy a timer while holding a lock that its handler takes: you would
//   wait for a handler that waits for you.
// - A timer records a new thread before the thread can call the handler, so
//   a handler that disables or destroys its own timer, also in the thread's
//   first call, ends every further call, and the setter that started the
//   thread does not touch the timer any more once the handler can run.
// - An exception that escapes the handler ends the timer's thread, as an
//   exception ending a platform thread's Execute did; handlers catch their own.
// The setters are called by one owning thread (the timer object has no lock
// of its own); the handler runs on the timer thread and does its own locking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace brisel {

class TThreadTimer {
 public:
  // OnTimer(sender); an empty function means "not assigned".
  using TNotifyEvent = std::function<void(TThreadTimer* sender)>;

  // Interval 1000 ms, disabled, no handler, no thread.
  TThreadTimer();
  // Disables the timer (stopping its thread and waiting for a running call
  // on another thread), then frees it. The thread ends on its own.
  ~TThreadTimer();

  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  std::int32_t Interval() const { return FInterval; }
  bool Enabled() const { return FEnabled; }
  const TNotifyEvent& OnTimer() const { return FOnTimer; }

  // Each stores a changed value and calls UpdateTimer; an equal value does
  // nothing. SetOnTimer always calls UpdateTimer (restarting the interval).
  void SetEnabled(bool value);
  void SetInterval(std::int32_t value);
  void SetOnTimer(TNotifyEvent handler);

  // Stops the current thread, if any; starts a new one when Enabled, the
  // Interval is not 0 and OnTimer is assigned; otherwise waits for a running
  // call (see above).
  void UpdateTimer();

  // Calls OnTimer with this timer as sender when it is assigned.
  void DoTimer();

  // Whether the timer is running (has a timer thread; one that an escaped
  // exception ended still counts until the next setter call).
  bool HasThread() const { return static_cast<bool>(FThread); }
  // How many timer threads this timer has started (for tests: a restart
  // shows as one more).
  std::uint32_t ThreadStarts() const { return FThreadStarts; }
  // Timer threads of the process that have not yet ended.
  static int LiveThreadCount();

  struct TCore;
  struct TThreadState;

 private:
  void StopThread();
  void WaitForRunningCall();

  std::int32_t FInterval = 1000;
  bool FEnabled = false;
  TNotifyEvent FOnTimer;
  std::shared_ptr<TCore> FCore;
  std::shared_ptr<TThreadState> FThread;  // the running timer thread, or none
  std::uint32_t FThreadStarts = 0;
};

}  // namespace brisel
