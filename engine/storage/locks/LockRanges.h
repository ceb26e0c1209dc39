// The byte ranges of a database directory's lock file that stand for its
// locks, computed from the engine's lock layout (EngineSettings.h), which
// activation fixes for the large-file switch. T is the layout's
// LockFileTop, D = TransLockBase = T - 65535, B = TableWriteLockBase =
// D - 4096:
//
//   directory band           D                     65535 bytes
//   transaction byte of s    D - s                 1         (s = 1..4096)
//   transaction region       D - 4096              4096      (all slots)
//   band of slot s           B - s * 65535         65535
//   write region             B - 4096 * 65535      4096 * 65535 (all bands)
//   workstations' band       2^30                  65535     (HolderBand)
//   servers' band            2^30 + 65536          65535
//
// so the ranges lie just below T, far beyond the slot list the file holds,
// and T itself is never locked. Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/storage/engine/EngineSettings.h"

namespace brisel {

struct TLockRange {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  friend bool operator==(const TLockRange&, const TLockRange&) = default;
};

// A reader takes one byte of it; the slot-list writer takes all of it.
TLockRange DirectoryBand(const TLockLayout& layout);
// Held by a writer outside a transaction, or by a transaction, on slot s.
TLockRange TransactionByte(const TLockLayout& layout, std::int32_t slot);
// The database transaction lock: every slot's transaction byte at once.
TLockRange TransactionRegion(const TLockLayout& layout);
// A table reader takes one byte of it, the table writer all of it.
TLockRange TableBand(const TLockLayout& layout, std::int32_t slot);
// The database write lock: every slot's band at once.
TLockRange WriteRegion(const TLockLayout& layout);
// The last byte of slot s's band, which no reader's draw locks: a writer
// held off the band marks its wait there, so that readers about to keep the
// table for long let it go first.
TLockRange WaitingWriterByte(const TLockLayout& layout, std::int32_t slot);

// Who has the folder open, by kind: a workstation (an engine in local mode)
// or a database server serving it. Each holder keeps one byte of its kind's
// band for as long as it has the folder open, so that the other kind,
// which may name its lock file otherwise, finds it there. The offsets are
// fixed, the same in both lock layouts: far beyond any slot list and far
// below the lowest range either layout locks.
TLockRange HolderBand(bool server);

// The byte that a reader's draw p (1..65534) locks in the band at
// bandOffset; the band's last byte is never one.
constexpr std::int64_t RandomByteOffset(std::int64_t bandOffset, std::uint16_t p) { return bandOffset + p - 1; }

// The engine's lock wait: one try, then after each refusal (counted) a call
// of beforeRetry (a reader draws another byte there) and a sleep of
// waitTime milliseconds, until the count passes retryCount. So a lock is
// tried retryCount + 1 times; a retry count of 0 means one try and no sleep.
template <class TTry, class TBeforeRetry>
bool TryLockWithRetries(std::int32_t retryCount, std::int32_t waitTime, TTry&& tryLock, TBeforeRetry&& beforeRetry) {
  for (std::int32_t retries = 0;;) {
    if (tryLock()) return true;
    beforeRetry();
    if (++retries > retryCount) return false;
    if (waitTime > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitTime));
  }
}

}  // namespace brisel
