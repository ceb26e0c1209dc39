// Shared by OsLayer.cpp and OsFiles.cpp only: the fault-injection check.
#pragma once

#include <atomic>

#include "engine/lib/OsFaultInjection.h"

namespace brisel::os_private {

extern std::atomic<int> ArmedFaults;  // kinds with an injected failure pending

bool TakeFaultSlow(TOsCall call);

// True (errno set) when an injected failure is due for this call.
inline bool TakeFault(TOsCall call) {
  if (ArmedFaults.load(std::memory_order_relaxed) == 0) return false;
  return TakeFaultSlow(call);
}

}  // namespace brisel::os_private
