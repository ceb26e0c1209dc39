// Faults of the operating-system layer (engine/lib/OsFaultInjection.h) armed
// for one scope. The faults are process-wide, so one armed and never used
// by a test that stops at a failed assertion would hit the next test; the
// guard disarms every fault when it ends, however it was armed.
//
//   TOsFaultGuard faults;                  // a fixture member, declared last
//   faults.Inject(TOsCall::Write, ENOSPC); // or OsInjectFault(...) directly
//   EXPECT_EQ(EngineErrorCode([&] { file.Flush(); }), BRISEL_WRITEERR);
//
// Declared last in a fixture it ends first, so the fixture's files close
// with no fault armed.
#pragma once

#include "engine/lib/OsFaultInjection.h"

namespace brisel::testing_support {

// Holds no state of its own; the faults it arms are the process's, shared by
// all threads (see OsFaultInjection.h).
class TOsFaultGuard {
 public:
  TOsFaultGuard() = default;
  // Arms one fault at once: the next count calls of the kind fail with
  // errno error, after skip calls that pass.
  TOsFaultGuard(TOsCall call, int error, int count = 1, int skip = 0) { Inject(call, error, count, skip); }
  ~TOsFaultGuard() { OsClearFaults(); }
  TOsFaultGuard(const TOsFaultGuard&) = delete;
  TOsFaultGuard& operator=(const TOsFaultGuard&) = delete;

  void Inject(TOsCall call, int error, int count = 1, int skip = 0) { OsInjectFault(call, error, count, skip); }
  // Failures still pending for the kind of call.
  int Pending(TOsCall call) const { return OsPendingFaults(call); }
  // Disarms all faults before the scope ends.
  void Clear() { OsClearFaults(); }
};

}  // namespace brisel::testing_support
