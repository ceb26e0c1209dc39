// Shared by OsLayer.cpp and OsFiles.cpp only: the fault-injection check and
// the private folders whose names need no search without case.
#pragma once

#include <atomic>
#include <string>

#include "engine/lib/OsFaultInjection.h"

namespace brisel::os_private {

extern std::atomic<int> ArmedFaults;  // kinds with an injected failure pending

bool TakeFaultSlow(TOsCall call);

// True (errno set) when an injected failure is due for this call.
inline bool TakeFault(TOsCall call) {
  if (ArmedFaults.load(std::memory_order_relaxed) == 0) return false;
  return TakeFaultSlow(call);
}

// A folder OsCreatePrivateDirectory made: only this process makes names in
// it, always spelt as they are later asked for, so a name missing there is
// missing in any case and is not searched for by listing the folder (a
// result table's files are named several times per statement).
void AddPrivateFolder(const std::string& folder);
void RemovePrivateFolder(const std::string& folder);

}  // namespace brisel::os_private
