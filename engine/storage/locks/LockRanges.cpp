/*
 * Turns a lock layout and a slot number into offset and length pairs by arithmetic alone; no lock
 * is taken here.
 */
#include "engine/storage/locks/LockRanges.h"

namespace brisel {

TLockRange DirectoryBand(const TLockLayout& layout) { return {layout.TransLockBase, layout.DirectoryLockSize}; }

TLockRange TransactionByte(const TLockLayout& layout, std::int32_t slot) { return {layout.TransLockBase - slot, 1}; }

TLockRange TransactionRegion(const TLockLayout& layout) {
  return {layout.TransLockBase - layout.MaxTableSlots, layout.MaxTableSlots};
}

TLockRange TableBand(const TLockLayout& layout, std::int32_t slot) {
  return {layout.TableWriteLockBase - slot * layout.TableWriteLockSize, layout.TableWriteLockSize};
}

TLockRange WaitingWriterByte(const TLockLayout& layout, std::int32_t slot) {
  const TLockRange band = TableBand(layout, slot);
  // For slot 1 the band ends just below TableWriteLockBase, so this byte is TableWriteLockBase -
  // 1.
  return {band.Offset + band.Length - 1, 1};
}

TLockRange WriteRegion(const TLockLayout& layout) {
  return {layout.TableWriteLockBase - layout.AllTableLocksSize, layout.AllTableLocksSize};
}

TLockRange HolderBand(bool server) {
  constexpr std::int64_t WorkstationBand = std::int64_t{1} << 30;
  // Offset 2^30 + 65535 lies between the two bands and belongs to neither.
  return {server ? WorkstationBand + 65536 : WorkstationBand, 65535};
}

}  // namespace brisel
