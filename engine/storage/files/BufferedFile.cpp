#include "engine/storage/files/BufferedFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/lib/EngineError.h"

namespace brisel {
namespace {

constexpr std::int32_t MaxBufferSize = 65535;
// Scratch memory up to this size stays allocated between transfers, so that
// a miss costs no allocation; larger scratch is freed after each transfer.
constexpr std::int32_t RetainedScratch = 256 * 1024;
// One write-back, spill or commit transfer covers at most this many bytes:
// the scratch that stays allocated. A commit that writes megabytes then
// reuses the same warm memory run after run; runs of megabytes took fresh
// memory for each one, and touching it the first time (a page fault per
// 4 KB) cost more than the copies and the calls saved.
constexpr std::int32_t MaxWriteRun = RetainedScratch;
// The most bytes a run of blocks read for copying out holds (GetRunImage).
constexpr std::int32_t MaxRunBytes = 1024 * 1024;
// A reader going straight on through runs may have each run read twice as
// many blocks as the last, up to this many bytes, past what the cache's
// read-ahead asks for (GetRunImage).
constexpr std::int32_t MaxRunGrowthBytes = RetainedScratch;
// Copies of dirty blocks kept for the next change's use.
constexpr std::size_t MaxSpareCopies = 32;
// The most memory the notes of parts keep from one change to the next.
constexpr std::size_t MaxRetainedPartBytes = 256 * 1024;
// How far along the recency chain, each way, a buffer that turned reusable
// looks for its place in the reusable chain before leaving the chain to be
// rebuilt.
constexpr int ReusablePlaceSearch = 32;
// How far from the least recently used end a spill looks for changed
// blocks it may move, per block it moves: the blocks a long change holds
// pinned or noted would otherwise be walked past at every new buffer.
constexpr std::size_t SpillSearchPerBlock = 4;

// The bytes of buffers a cache of limit buffers holds past its own limit:
// each buffer's bytes, its object and its place in the cache's index and
// lists. A data file's buffer is one record, often smaller than the rest.
std::int64_t CacheGrowthBytes(std::int32_t limit, std::int32_t ownLimit, std::int32_t bufferSize) {
  constexpr std::int64_t PerBuffer = sizeof(TBuffer) + 4 * sizeof(void*);
  return std::int64_t{std::max(limit - ownLimit, 0)} * (bufferSize + PerBuffer);
}

std::atomic<std::int32_t> SpillFactorInUse{TBufferedFile::DefaultSpillFactor};

}  // namespace

std::int32_t TBufferedFile::SpillFactor() { return SpillFactorInUse.load(std::memory_order_relaxed); }

void TBufferedFile::SetSpillFactor(std::int32_t factor) {
  SpillFactorInUse.store(std::max(factor, 1), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// TBuffer

TBuffer::TBuffer(TBufferedFile& owner) : File(owner) { SetBufferSize(owner.GetBufferSize()); }

void TBuffer::Resize(std::int32_t value) {
  if (value < 0 || value > MaxBufferSize) throw std::length_error("buffer size out of range");
  Grown = std::max(Grown, value);
  Used = value;
  Exposed = std::max(Exposed, value);
}

void TBuffer::Provide() const { Bytes.resize(static_cast<std::size_t>(Grown), 0); }

void TBuffer::Reserve(std::int32_t bytes) {
  if (bytes < 0 || bytes > MaxBufferSize) throw std::length_error("buffer size out of range");
  if (static_cast<std::size_t>(bytes) <= Bytes.capacity()) return;
  // Nothing shown since the last clear, every byte is zero: the memory is
  // given back rather than copied, and the new memory reads as zero until
  // a size shows it.
  if (Exposed == 0) std::vector<std::uint8_t>().swap(Bytes);
  Bytes.reserve(static_cast<std::size_t>(bytes));
}

void TBuffer::SwapMemory(TBuffer& other) {
  std::swap(Bytes, other.Bytes);
  std::swap(Used, other.Used);
  std::swap(Grown, other.Grown);
  std::swap(Exposed, other.Exposed);
  // Either may now hold bytes written before.
  Untouched = false;
  other.Untouched = false;
  ++File.ContentChanges;
  ++other.File.ContentChanges;
}

void TBuffer::TrimCapacity() {
  if (!Bytes.empty()) return;
  Grown = Used;
  Exposed = Used;
}

void TBuffer::PinnedTooOften() { throw std::overflow_error("buffer pinned too often"); }

// A buffer of size 0 (a damaged header's block size) may have no memory
// at all: memcpy and memcmp must not see its null pointer, even for no
// bytes.
void TBuffer::Assign(const TBuffer& other) {
  Block = other.Block;
  const std::int32_t count = std::min(Used, other.Used);
  if (count > 0 && Bytes.empty() && &other != this) {
    // No memory yet, so every byte is zero: the copy fills the front and
    // only the rest is zeroed.
    const std::uint8_t* from = other.Data();
    Bytes.reserve(static_cast<std::size_t>(Grown));
    Bytes.assign(from, from + count);
    Bytes.resize(static_cast<std::size_t>(Grown), 0);
  } else if (count > 0) {
    std::memcpy(Data(), other.Data(), static_cast<std::size_t>(count));
  }
  Untouched = false;
  ++File.ContentChanges;
  SetDirty(other.IsDirty);
}

void TBuffer::PutData(const void* source) {
  Untouched = false;
  if (Used > 0) std::memcpy(Data(), source, static_cast<std::size_t>(Used));
  SetDirty(true);
}

void TBuffer::GetData(void* dest) const {
  if (Used > 0) std::memcpy(dest, Data(), static_cast<std::size_t>(Used));
}

void TBuffer::Clear(std::int8_t) {
  // A cursor's scratch page is cleared on every empty position, and its
  // capacity may have grown to the largest page it ever held.
  // Past the memory every byte is zero already.
  if (!Untouched) std::fill_n(Bytes.begin(), std::min(Exposed, Allocated()), std::uint8_t{0});
  Exposed = Used;
  SetDirty(false);
}

void TBuffer::LoadImage(std::span<const std::uint8_t> image) {
  const std::size_t n = std::min(image.size(), static_cast<std::size_t>(Used));
  std::uint8_t* bytes = Data();
  if (n > 0) std::memcpy(bytes, image.data(), n);
  std::fill(bytes + n, bytes + Used, std::uint8_t{0});
  SetDirty(false);
}

void TBuffer::StoreImage(std::span<std::uint8_t> image) {
  const std::size_t n = std::min(image.size(), static_cast<std::size_t>(Used));
  if (n > 0) std::memcpy(image.data(), Data(), n);
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(n), image.end(), std::uint8_t{0});
  SetDirty(false);
}

std::size_t TBuffer::SaveState(std::uint8_t*) const { return 0; }

void TBuffer::RestoreState(const std::uint8_t*) {}

bool TBuffer::SameAs(const TBuffer& other) const {
  return other.Used >= Used && (Used == 0 || std::memcmp(Data(), other.Data(), static_cast<std::size_t>(Used)) == 0);
}

bool TBuffer::SameData(const void* data) const {
  return Used == 0 || std::memcmp(Data(), data, static_cast<std::size_t>(Used)) == 0;
}

// ---------------------------------------------------------------------------
// TBufferIndex

void TBufferIndex::Insert(std::unique_ptr<TBuffer> buffer) {
  const std::int32_t block = buffer->BlockNumber();
  if (block <= 0) throw std::logic_error("a cached block's number must be positive");
  if ((Count + 1) * 2 > Slots.size()) Grow();
  TSlot& home = Slots[Home(block)];
  if (home.Block == 0) {
    // A free home (mostly, for the next block appended) ends every run
    // through it: the block is not indexed, and lies nowhere nearer.
    home.Block = block;
    home.Distance = 0;
    home.Buffer = std::move(buffer);
  } else {
    // A block above every indexed one (the next block appended) cannot be
    // indexed already. Blocks a multiple of the table's size apart share
    // their homes: a cache that holds stretches of such blocks (the pages
    // a long transaction changed all over a file) would move a whole
    // stretch up a slot at each insert. A larger table gives them homes
    // of their own.
    while (!Place(block, buffer, block <= Highest, Slots.size() < MaxSlotsPerEntry * (Count + 1) ? MaxShift : 0))
      Grow();
  }
  ++Count;
  Highest = std::max(Highest, block);
}

bool TBufferIndex::Place(std::int32_t block, std::unique_ptr<TBuffer>& buffer, bool refuseIndexed,
                         std::size_t maxShift) {
  // The slots up to the first entry nearer its home than the block would
  // lie are those a look-up of the block passes: an indexed block would be
  // among them, and the block goes in there.
  std::size_t at = Home(block);
  std::uint32_t distance = 0;
  for (;; ++distance, at = (at + 1) & Mask) {
    TSlot& slot = Slots[at];
    if (slot.Block == 0) {
      slot.Block = block;
      slot.Distance = distance;
      slot.Buffer = std::move(buffer);
      return true;
    }
    if (refuseIndexed && slot.Block == block) throw std::logic_error("a block cached twice");
    if (slot.Distance < distance) break;
    if (maxShift > 0 && distance >= maxShift) return false;
  }
  // The rest of the run moves up a slot, each entry one farther from its
  // home, into the free slot that ends it.
  std::size_t free = (at + 1) & Mask;
  while (Slots[free].Block != 0) free = (free + 1) & Mask;
  if (maxShift > 0 && ((free - at) & Mask) > maxShift) return false;
  for (std::size_t to = free; to != at;) {
    const std::size_t from = (to - 1) & Mask;
    Slots[to].Block = Slots[from].Block;
    Slots[to].Distance = Slots[from].Distance + 1;
    Slots[to].Buffer = std::move(Slots[from].Buffer);
    to = from;
  }
  Slots[at].Block = block;
  Slots[at].Distance = distance;
  Slots[at].Buffer = std::move(buffer);
  return true;
}

std::unique_ptr<TBuffer> TBufferIndex::Extract(std::int32_t block) {
  if (Count == 0 || block > Highest) return nullptr;
  std::size_t hole = Home(block);
  for (std::uint32_t distance = 0; Slots[hole].Block != block; ++distance, hole = (hole + 1) & Mask) {
    if (Slots[hole].Block == 0 || Slots[hole].Distance < distance) return nullptr;
  }
  std::unique_ptr<TBuffer> taken = std::move(Slots[hole].Buffer);
  // The entries after it that lie past their homes each move one slot
  // back; the first free slot or entry at its home ends the shift.
  for (std::size_t next = (hole + 1) & Mask; Slots[next].Block != 0 && Slots[next].Distance > 0;
       next = (next + 1) & Mask) {
    Slots[hole] = std::move(Slots[next]);
    --Slots[hole].Distance;
    hole = next;
  }
  Slots[hole].Block = 0;
  Slots[hole].Distance = 0;
  Slots[hole].Buffer.reset();
  if (--Count == 0) Highest = 0;
  return taken;
}

void TBufferIndex::Allocate(std::size_t size) {
  std::vector<TSlot>(size).swap(Slots);
  Mask = size - 1;
  Bits = std::countr_zero(size);
}

void TBufferIndex::Grow() {
  std::vector<TSlot> old;
  old.swap(Slots);
  Allocate(old.empty() ? MinSlots : old.size() * 2);
  for (TSlot& slot : old)
    if (slot.Block != 0) Place(slot.Block, slot.Buffer, false, 0);
}

void TBufferIndex::Reset(bool keepRoom, std::size_t roomFor) {
  if (!keepRoom) {
    std::vector<TSlot>().swap(Slots);
    Mask = 0;
    Bits = 0;
  } else {
    // The room the entries being emptied grew the table to; a table
    // emptied already (by removals, or by an earlier emptying) keeps what
    // it has. Either within the bound.
    std::size_t room = MinSlots;
    while (room < MaxRetainedSlots && std::max(Count, roomFor) * 2 > room) room *= 2;
    if (Count == 0) room = std::max(room, std::min(Slots.size(), MaxRetainedSlots));
    if (Slots.size() > room) Allocate(room);
  }
  Count = 0;
  Highest = 0;
}

// ---------------------------------------------------------------------------
// TBufferedFile: set-up and the abstract slots' defaults

TBufferedFile::TBufferedFile(TDataEngine& engine, TBufferedFileOwner& table) : TEngineFile(engine), Owner(table) {}

// The engine file's destructor closes the handle, without raising.
TBufferedFile::~TBufferedFile() {
  if (IsOpen()) DropAllBuffers(false);
}

void TBufferedFile::Open() {
  if (IsOpen()) return;
  CutAt = -1;
  ForgetRun();
  TEngineFile::Open();
}

void TBufferedFile::Close() {
  if (Changing) FinishChange();
  if (IsOpen()) DropAllBuffers(false);
  ForgetSavepoint(true);
  SpareBuffers.clear();
  CutAt = -1;
  ForgetRun();
  RunMemory.reset();
  RunCapacity = 0;
  RunNext = RunLast = 0;
  Floor = 0;
  TEngineFile::Close();
}

void TBufferedFile::CreateFile() {
  CutAt = -1;
  ForgetRun();
  TEngineFile::CreateFile();
}

void TBufferedFile::CreateNewFile() {
  CutAt = -1;
  ForgetRun();
  TEngineFile::CreateNewFile();
}

void TBufferedFile::DecompressFromFile(std::string_view sourceName, const TFileProgress& progress, std::uint16_t step) {
  CutAt = -1;
  ForgetRun();
  TEngineFile::DecompressFromFile(sourceName, progress, step);
}

void TBufferedFile::DecompressFrom(TEngineFile& sourceFile, std::int64_t size, const TFileProgress& progress,
                                   std::uint16_t step) {
  CutAt = -1;
  ForgetRun();
  TEngineFile::DecompressFrom(sourceFile, size, progress, step);
}

void TBufferedFile::Write(const void* buffer, std::int32_t count) {
  // A write inside the header (the header itself) leaves the end where it
  // was; one that reaches past it, or a cut anywhere, may move it.
  if (CutAt >= 0 && (count <= 0 || Seek(1, 0) + count > CutAt)) CutAt = -1;
  ForgetRun();
  TEngineFile::Write(buffer, count);
}

void TBufferedFile::WriteAt(std::int64_t offset, const void* buffer, std::int32_t count) {
  if (CutAt >= 0 && (count <= 0 || offset + count > CutAt)) CutAt = -1;
  ForgetRun();
  TEngineFile::WriteAt(offset, buffer, count);
}

void TBufferedFile::RaiseTableError(std::uint16_t code) const {
  RaiseError(code, {.DatabaseName = Owner.DatabaseName(), .TableName = Owner.TableName()});
}

void TBufferedFile::BuffersCorrupt() {
  RaiseBuffersCorrupt();
  throw std::logic_error("RaiseBuffersCorrupt returned");
}

void TBufferedFile::CheckCanGrow() {
  if (GetSizeFromBlocks() > LockLayoutFor(Engine().Settings().LargeFileSupport).MaxTableFileSize) {
    RaiseTableError(BRISEL_TABLEFULL);
  }
}

std::int32_t TBufferedFile::GetReadAheadCount(TBufferClient*, std::uint8_t) { return 1; }

void TBufferedFile::ResetCache() {
  Limit = GetMaxBufferCount();
  ReadAheadLimit = std::max(1, GetMaxReadAhead());
  // A result spilling past its budget reads ahead as any table does.
  Limit = std::max(Limit, Floor);
  ChargeGrowth(Limit, false);
  // The index grows with what is cached, not with the limit: a limit sized
  // for hundreds of thousands of blocks would make every FreeAllBuffers of a
  // small table (a result table emptied per run) clear megabytes of buckets.
}

void TBufferedFile::EmptyFile() {
  // A file already cut back to its header is left alone: asking its size
  // costs far less than a truncation, and a query's result table, emptied
  // at every run, mostly holds nothing when it is emptied again.
  // Only an exclusive file cannot have grown through another process.
  const std::int64_t end = GetFirstBlockOffset();
  if (!(Exclusive() && CutAt == end) && GetSize() != end) {
    WriteAt(end, nullptr, 0);
    if (Owner.ForceBufferFlush()) Flush();
  }
  CutAt = end;
  Owner.MarkTableWritten();
}

std::int64_t TBufferedFile::BlockOffset(std::int32_t blockNumber) {
  return GetFirstBlockOffset() + static_cast<std::int64_t>(blockNumber - 1) * GetBlockSize();
}

std::int64_t TBufferedFile::GetSizeFromBlocks() {
  return GetFirstBlockOffset() + static_cast<std::int64_t>(GetBlockCount()) * GetBlockSize();
}

std::int32_t TBufferedFile::BufferLimitFor(std::int32_t maxBytes, std::int32_t maxCount, std::int32_t bufferSize,
                                           std::int32_t objectSize) {
  if (bufferSize <= 0) return std::max(1, maxCount);
  const std::int64_t fits = static_cast<std::int64_t>(maxBytes) / (static_cast<std::int64_t>(bufferSize) + objectSize);
  return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(fits, maxCount)));
}

// ---------------------------------------------------------------------------
// The list and the chain

TBuffer* TBufferedFile::FindBuffer(std::int32_t blockNumber) const { return Buffers.Find(blockNumber); }

void TBufferedFile::LinkMostRecent(TBuffer* buffer) {
  buffer->PriorBuffer = nullptr;
  buffer->NextBuffer = MostRecentBuffer;
  if (MostRecentBuffer) MostRecentBuffer->PriorBuffer = buffer;
  MostRecentBuffer = buffer;
  if (!LeastRecentBuffer) LeastRecentBuffer = buffer;
  if (buffer->Reusable) UnlinkReusable(*buffer);
  if (Eligible(*buffer)) {
    buffer->Reusable = true;
    buffer->PriorReusable = nullptr;
    buffer->NextReusable = MostRecentReusable;
    if (MostRecentReusable) MostRecentReusable->PriorReusable = buffer;
    MostRecentReusable = buffer;
    if (!LeastRecentReusable) LeastRecentReusable = buffer;
  }
}

void TBufferedFile::UnlinkReusable(TBuffer& buffer) {
  if (!buffer.Reusable) return;
  if (buffer.PriorReusable)
    buffer.PriorReusable->NextReusable = buffer.NextReusable;
  else
    MostRecentReusable = buffer.NextReusable;
  if (buffer.NextReusable)
    buffer.NextReusable->PriorReusable = buffer.PriorReusable;
  else
    LeastRecentReusable = buffer.PriorReusable;
  buffer.NextReusable = buffer.PriorReusable = nullptr;
  buffer.Reusable = false;
}

void TBufferedFile::BecameReusable(TBuffer& buffer) {
  if (buffer.Reusable || ReusableStale || !Eligible(buffer)) return;
  // Only a buffer in the recency chain has a place (a victim on its way to
  // another block joins when it is linked again).
  if (!buffer.PriorBuffer && MostRecentBuffer != &buffer) return;
  // Its place is just behind the nearest reusable buffer on the recent
  // side, or just ahead of the nearest on the older side, whichever a walk
  // both ways meets first; an end of the recency chain met on either side
  // places it at that end of the reusable chain. An unpin finds its place
  // within a few steps on the recent side (a buffer is touched when
  // pinned); a write-back cleans in block order, and a cache filled in that
  // order (appended, or read ahead) has each buffer's older neighbour
  // cleaned just before it.
  TBuffer* ahead = nullptr;
  TBuffer* behind = nullptr;
  TBuffer* towardRecent = buffer.PriorBuffer;
  TBuffer* towardOlder = buffer.NextBuffer;
  for (int steps = 0;; ++steps) {
    if (!towardRecent || towardRecent->Reusable) {
      ahead = towardRecent;
      behind = ahead ? ahead->NextReusable : MostRecentReusable;
      break;
    }
    if (!towardOlder || towardOlder->Reusable) {
      behind = towardOlder;
      ahead = behind ? behind->PriorReusable : LeastRecentReusable;
      break;
    }
    if (steps >= ReusablePlaceSearch) {
      ReusableStale = true;
      return;
    }
    towardRecent = towardRecent->PriorBuffer;
    towardOlder = towardOlder->NextBuffer;
  }
  buffer.PriorReusable = ahead;
  buffer.NextReusable = behind;
  if (ahead)
    ahead->NextReusable = &buffer;
  else
    MostRecentReusable = &buffer;
  if (behind)
    behind->PriorReusable = &buffer;
  else
    LeastRecentReusable = &buffer;
  buffer.Reusable = true;
}

void TBufferedFile::RebuildReusable() {
  ++Counters.ReusableRebuilds;
  MostRecentReusable = LeastRecentReusable = nullptr;
  for (TBuffer* b = MostRecentBuffer; b; b = b->NextBuffer) {
    b->Reusable = false;
    b->NextReusable = b->PriorReusable = nullptr;
    if (!Eligible(*b)) continue;
    b->Reusable = true;
    b->PriorReusable = LeastRecentReusable;
    if (LeastRecentReusable)
      LeastRecentReusable->NextReusable = b;
    else
      MostRecentReusable = b;
    LeastRecentReusable = b;
  }
  ReusableStale = false;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (buffer->Reusable) UnlinkReusable(*buffer);
  if (buffer->PriorBuffer)
    buffer->PriorBuffer->NextBuffer = buffer->NextBuffer;
  else if (MostRecentBuffer == buffer)
    MostRecentBuffer = buffer->NextBuffer;
  if (buffer->NextBuffer)
    buffer->NextBuffer->PriorBuffer = buffer->PriorBuffer;
  else if (LeastRecentBuffer == buffer)
    LeastRecentBuffer = buffer->PriorBuffer;
  buffer->NextBuffer = buffer->PriorBuffer = nullptr;
}

void TBufferedFile::MovePinnedToFront(TBuffer* buffer) {
  TBuffer* prior = buffer->PriorBuffer;
  if (!prior || buffer->Reusable) BuffersCorrupt();
  TBuffer* next = buffer->NextBuffer;
  prior->NextBuffer = next;
  if (next)
    next->PriorBuffer = prior;
  else
    LeastRecentBuffer = prior;
  buffer->PriorBuffer = nullptr;
  buffer->NextBuffer = MostRecentBuffer;
  MostRecentBuffer->PriorBuffer = buffer;
  MostRecentBuffer = buffer;
}

void TBufferedFile::ListDirty(TBuffer& buffer) {
  DirtyList.push_back(&buffer);
  buffer.DirtySlot = static_cast<std::int32_t>(DirtyList.size() - 1);
}

void TBufferedFile::UnlistDirty(TBuffer& buffer) {
  const auto slot = static_cast<std::size_t>(buffer.DirtySlot);
  if (slot >= DirtyList.size() || DirtyList[slot] != &buffer) BuffersCorrupt();
  TBuffer* last = DirtyList.back();
  DirtyList[slot] = last;
  last->DirtySlot = static_cast<std::int32_t>(slot);
  DirtyList.pop_back();
  buffer.DirtySlot = -1;
}

void TBufferedFile::Detach(TBuffer& buffer) {
  ++StateCount;
  if (buffer.DirtySlot >= 0) UnlistDirty(buffer);
  if (buffer.Reusable) UnlinkReusable(buffer);
  buffer.InCache = false;
}

TBuffer* TBufferedFile::FindVictim() {
  if (ReusableStale) RebuildReusable();
  return LeastRecentReusable;
}

TBuffer* TBufferedFile::NextVictim() { return FindVictim(); }

bool TBufferedFile::ReusableChainMatchesCache() {
  if (ReusableStale) RebuildReusable();
  TBuffer* expected = MostRecentBuffer;
  const TBuffer* prior = nullptr;
  for (TBuffer* r = MostRecentReusable; r; prior = r, r = r->NextReusable) {
    while (expected && !Eligible(*expected)) {
      if (expected->Reusable) return false;
      expected = expected->NextBuffer;
    }
    if (expected != r || !r->Reusable || r->PriorReusable != prior) return false;
    expected = expected->NextBuffer;
  }
  for (; expected; expected = expected->NextBuffer)
    if (Eligible(*expected) || expected->Reusable) return false;
  return LeastRecentReusable == prior;
}

TBuffer* TBufferedFile::AllocBuffer(std::int8_t indexNumber, std::int32_t blockNumber, bool filledWhole, bool pinned) {
  // Every caller has just found the block absent; the index's placement
  // still refuses a block cached twice.
  if (blockNumber <= 0) BuffersCorrupt();
  std::unique_ptr<TBuffer> reused;
  if (BufferCount() >= Limit) {
    TBuffer* victim = FindVictim();
    // A change's blocks reach the disk only through the table's flush,
    // which saves what it overwrites first.
    if (!victim && !Owner.InTransaction() && !Changing) {
      // A file in memory (a result filled past its cache) whose cache
      // holds nothing but the blocks appended last, each changed, would
      // hand them out one at a time, oldest first, to the next blocks
      // appended: once written they go aside all at once instead, as a
      // drop of the cache puts them, and those blocks take them from
      // there; a block read again comes back from memory. Their places in
      // the reusable chain are not looked for meanwhile. A file on disk
      // keeps the least recently used ones until they are replaced.
      const bool appended = InMemory() && AppendedRunCached(blockNumber);
      if (appended) ReusableStale = true;
      WriteDirtyBuffers(true);
      if (appended && DirtyList.empty()) {
        SetAsideAll();
      } else {
        victim = FindVictim();
      }
    }
    if (victim) {
      reused = Buffers.Extract(victim->Block);
      if (reused.get() != victim) BuffersCorrupt();
      Unlink(victim);
    } else if (BufferCount() >= Limit) {
      // A transaction's changed blocks stay in memory until the commit,
      // unless they pass the spill bound or the memory budget: then those
      // of a table file spill, and those that cannot are refused by the
      // budget (an undo goes on whatever it holds).
      const std::int32_t grown = Limit + GetCapacityGrowth();
      const bool spillable = Owner.InTransaction() && !Undoing && !InMemory();
      const bool pastBound =
          BufferCount() >= static_cast<std::int64_t>(std::max(GetMaxBufferCount(), Floor)) * SpillFactor();
      if (!(spillable &&
            (pastBound || !Growth.TryTake(CacheGrowthBytes(grown, GetMaxBufferCount(), GetBufferSize()))) &&
            SpillOldest())) {
        ChargeGrowth(grown, !Undoing);
        Limit = grown;
      }
    }
  }
  // The buffer is detached until it is indexed and linked, so a failure on
  // the way leaves the cache as it was (less a clean victim).
  if (!reused && !SpareBuffers.empty()) {
    // A buffer the cache held before its last FreeAllBuffers: no
    // allocation. Its size follows the file's now; the clear below zeroes
    // every byte it ever showed. The new size shows none (the clear comes
    // before anything writes the buffer), so it does not widen that clear:
    // a kept index page of a few entries is not zeroed as a whole block.
    reused = std::move(SpareBuffers.back());
    SpareBuffers.pop_back();
    const std::int32_t shown = reused->Exposed;
    reused->SetBufferSize(GetBufferSize());
    reused->Exposed = shown;
    reused->IsDirty = false;
    reused->Orphaned = false;
    reused->DirtySlot = -1;
  }
  if (!reused) {
    // Untouched since it was made: the clear below fills nothing.
    reused = NewBufferObject();
  }
  TBuffer* result = reused.get();
  // Clean already (a victim is, a kept or new one was made so); the load
  // that follows writes every byte up to the size, past which nothing
  // shows.
  if (!(filledWhole && result->LoadWritesAll && result->Exposed <= result->Used)) {
    result->Clear(indexNumber);
  } else {
    // Its bytes are about to change all the same.
    ++StateCount;
  }
  result->SetBlockNumber(blockNumber);
  result->ChangeMark = 0;
  result->PartMark = 0;
  Buffers.Insert(std::move(reused));
  result->InCache = true;
  // Pinned before it is linked, it never joins the reusable chain only to
  // leave it again.
  if (pinned) result->Pin();
  LinkMostRecent(result);
  return result;
}

void TBufferedFile::RemoveBuffer(TBuffer* buffer) {
  if (Buffers.Find(buffer->Block) != buffer) BuffersCorrupt();
  Unlink(buffer);
  Detach(*buffer);
  Buffers.Extract(buffer->Block);
}

void TBufferedFile::FreeAllBuffers() { DropAllBuffers(true); }

void TBufferedFile::DropAllBuffers(bool keepSpares) {
  ++ContentChanges;
  ForgetRun();
  LetGoOfBuffers(keepSpares);
  ForgetSpilled(!keepSpares);
  ForgetSavepoint(!keepSpares);
}

void TBufferedFile::LetGoOfBuffers(bool keepSpares) {
  ++StateCount;
  // Unpinned buffers wait as spares, up to the cache's limit, for the
  // next ones the cache makes: a result table emptied at every run of its
  // statement fills the same number of buffers again. The index keeps the
  // room they would take in it (those set aside before too), so that
  // refilling does not grow it back.
  const auto keep = keepSpares ? static_cast<std::size_t>(std::max(Limit, 0)) : std::size_t{0};
  const std::size_t kept = std::min(keep, SpareBuffers.size() + static_cast<std::size_t>(BufferCount()));
  Buffers.Clear(
      [this, keep](std::unique_ptr<TBuffer>& buffer) {
        buffer->InCache = false;
        buffer->DirtySlot = -1;
        buffer->NextBuffer = buffer->PriorBuffer = nullptr;
        buffer->Reusable = false;
        buffer->NextReusable = buffer->PriorReusable = nullptr;
        if (buffer->Pins > 0) {
          // Its user still holds it: freed by the matching ReleaseBuffer.
          buffer->Orphaned = true;
          Orphans.push_back(std::move(buffer));
        } else if (SpareBuffers.size() < keep) {
          SpareBuffers.push_back(std::move(buffer));
        }
      },
      keepSpares, kept);
  DirtyList.clear();
  MostRecentBuffer = LeastRecentBuffer = nullptr;
  MostRecentReusable = LeastRecentReusable = nullptr;
  ReusableStale = false;
}

bool TBufferedFile::AppendedRunCached(std::int32_t blockNumber) {
  // Every cached buffer changed, the most recent the block before the one
  // appended and the least recent as far back as the cache holds buffers:
  // blocks appended one after another, nothing read among them since.
  const std::int32_t count = BufferCount();
  return count > 0 && static_cast<std::int32_t>(DirtyList.size()) == count && MostRecentBuffer != nullptr &&
         LeastRecentBuffer != nullptr && blockNumber == GetBlockCount() + 1 &&
         MostRecentBuffer->Block == blockNumber - 1 && LeastRecentBuffer->Block == blockNumber - count;
}

void TBufferedFile::SetAsideAll() {
  // Clean and unpinned, every buffer holds what the file holds: none is
  // lost, and the content stays as it was.
  ++Counters.SetAside;
  LetGoOfBuffers(true);
}

void TBufferedFile::ReleaseOrphan(TBuffer* buffer) {
  auto it = std::find_if(Orphans.begin(), Orphans.end(), [&](const auto& b) { return b.get() == buffer; });
  if (it != Orphans.end()) Orphans.erase(it);
}

void TBufferedFile::SetLimitFloor(std::int32_t count) {
  // A floor past the file's own limit counts against the memory budget: one
  // the budget will not hold is halved until it does, or until it is no
  // more than that limit (0 then).
  const std::int32_t own = GetMaxBufferCount();
  Floor = std::max(count, 0);
  while (Floor > own && !Growth.TryTake(CacheGrowthBytes(std::max(Floor, BufferCount()), own, GetBufferSize())))
    Floor = Floor / 2 > own ? Floor / 2 : 0;
  Limit = std::max({own, Floor, BufferCount()});
  ChargeGrowth(Limit, false);
}

void TBufferedFile::TrimCache() {
  const std::int32_t limit = std::max(GetMaxBufferCount(), Floor);
  while (BufferCount() > limit) {
    TBuffer* victim = FindVictim();
    if (!victim) {
      if (Changing) break;
      WriteDirtyBuffers(true);
      victim = FindVictim();
      if (!victim) break;
    }
    RemoveBuffer(victim);
  }
  // The buffers kept aside count as cached: together within the limit.
  const auto room = static_cast<std::size_t>(std::max(limit - BufferCount(), 0));
  if (SpareBuffers.size() > room) SpareBuffers.resize(room);
  Limit = std::max(BufferCount(), limit);
  ChargeGrowth(Limit, false);
}

void TBufferedFile::ChargeGrowth(std::int32_t limit, bool mayRefuse) {
  const std::int64_t bytes = CacheGrowthBytes(limit, GetMaxBufferCount(), GetBufferSize());
  if (mayRefuse) {
    Growth.Take(bytes);
  } else {
    Growth.Set(bytes);
  }
}

// ---------------------------------------------------------------------------
// Scratch memory

std::uint8_t* TBufferedFile::Scratch(std::unique_ptr<std::uint8_t[]>& memory, std::int32_t& capacity,
                                     std::int32_t size) {
  if (size > capacity) {
    memory.reset();
    capacity = 0;
    memory = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
    capacity = size;
  }
  return memory.get();
}

void TBufferedFile::ReleaseScratch(std::unique_ptr<std::uint8_t[]>& memory, std::int32_t& capacity) {
  if (capacity > RetainedScratch) {
    memory.reset();
    capacity = 0;
  }
}

// ---------------------------------------------------------------------------
// Getting a block

bool TBufferedFile::GetBuffer(TBufferClient* client, std::int8_t indexNumber, std::int32_t blockNumber,
                              bool readAheadAllowed, std::uint8_t direction, TBuffer*& buffer) {
  buffer = nullptr;
  if (blockNumber <= 0) BuffersCorrupt();
  const std::int32_t blockCount = GetBlockCount();

  if (static_cast<std::int64_t>(blockNumber) == static_cast<std::int64_t>(blockCount) + 1) {
    buffer = AppendBlock(indexNumber, blockNumber, false);
    return true;
  }

  // The block fetched last is asked again often (a record read field by
  // field); any other is one look-up away.
  TBuffer* hit = MostRecentBuffer;
  if (!hit || hit->Block != blockNumber) hit = Buffers.Find(blockNumber);
  if (hit) {
    if (Changing && hit->ChangeMark != ChangeNumber) {
      // A block changed earlier in the transaction and fetched for parts
      // waits for its parts' notes, unless the savepoint still needs its
      // state whole.
      if (FetchingParts && hit->IsDirty && !(Savepoint.Active && !Savepoint.Held.Has(blockNumber))) {
        if (hit->PartMark != ChangeNumber) {
          hit->PartMark = ChangeNumber;
          hit->PartNoted = 0;
        }
      } else {
        NoteBlock(blockNumber, hit);
      }
    }
    // Pinned first: a pinned buffer is out of the reusable chain, so
    // moving it to the recent end touches the recency chain alone.
    hit->Pin();
    if (hit != MostRecentBuffer) MovePinnedToFront(hit);
    ++Counters.Hits;
    buffer = hit;
    return true;
  }

  ++Counters.Misses;
  if (Spilled(blockNumber)) {
    // Only a transaction spills, and others cannot change its tables.
    TBuffer* loaded = LoadSpilled(indexNumber, blockNumber);
    if (Changing) {
      // The spill file keeps the content until the change ends, which is
      // enough for the change's own undo; a savepoint needs it longer,
      // since the block may spill again after the change.
      NoteBlock(blockNumber, Savepoint.Active && !Savepoint.Held.Has(blockNumber) ? loaded : nullptr);
      loaded->ChangeMark = ChangeNumber;
    }
    loaded->Pin();
    buffer = loaded;
    return true;
  }
  // A block of the run is as good as cached (GetRunImage): it is loaded
  // from there, without a read or a look for changes.
  TBuffer* read =
      RunHolds(blockNumber)
          ? LoadBlock(indexNumber, blockNumber,
                      {RunMemory.get() + static_cast<std::ptrdiff_t>(blockNumber - RunFirst) * RunBlockBytes,
                       static_cast<std::size_t>(RunBlockBytes)})
          : nullptr;
  if (read == nullptr) {
    if (client && !client->StrictChangeDetection() && client->CheckForChanges()) {
      // The table normally dropped the caches already; this file's own
      // buffers go in any case, since they may be stale.
      FreeAllBuffers();
      return false;
    }
    read = ReadBlocks(indexNumber, blockNumber, direction,
                      readAheadAllowed ? ReadCount(client, blockNumber, direction) : 1);
  }
  if (!read) BuffersCorrupt();
  if (Changing) {
    NoteBlock(blockNumber, nullptr);
    read->ChangeMark = ChangeNumber;
  }
  read->Pin();
  buffer = read;
  return true;
}

std::int32_t TBufferedFile::ReadCount(TBufferClient* client, std::int32_t blockNumber, std::uint8_t direction) {
  if (direction == 0) return 1;
  std::int64_t count = GetReadAheadCount(client, direction);
  if (direction == 1)
    count = std::min<std::int64_t>(count, static_cast<std::int64_t>(GetBlockCount()) + 1 - blockNumber);
  else
    count = std::min<std::int64_t>(count, blockNumber);
  count = std::min<std::int64_t>(count, ReadAheadLimit);
  count = std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max() / std::max(1, GetBlockSize()));
  return static_cast<std::int32_t>(std::max<std::int64_t>(count, 1));
}

bool TBufferedFile::GetRunImage(TBufferClient* client, std::int32_t blockNumber, std::uint8_t direction,
                                const std::uint8_t*& image) {
  image = nullptr;
  if (client == nullptr || direction == 0 || Changing || blockNumber <= 0) return true;
  // A block this process changed (cached changed, or spilled) is newer than
  // the disk and the run: it is read as cached. Any other is on disk as a
  // run read it, and a clean buffer cached of it holds the same. Without
  // changed blocks a block of the run is taken without a look-up.
  const TBuffer* cached = nullptr;
  if (HasDirtyBlocks() || !RunHolds(blockNumber)) {
    if (Spilled(blockNumber)) return true;
    cached = MostRecentBuffer;
    if (cached == nullptr || cached->Block != blockNumber) cached = Buffers.Find(blockNumber);
    if (cached != nullptr && cached->IsDirty) return true;
  }
  if (RunHolds(blockNumber)) {
    ++Counters.Hits;
    image = RunMemory.get() + static_cast<std::ptrdiff_t>(blockNumber - RunFirst) * RunBlockBytes;
    return true;
  }
  const std::int32_t blockSize = GetBlockSize();
  if (blockSize <= 0 || blockNumber > GetBlockCount()) return true;
  if (cached != nullptr) return true;
  {
    // GetBuffer's miss, the blocks going into the run instead of buffers.
    ++Counters.Misses;
    if (!client->StrictChangeDetection() && client->CheckForChanges()) {
      FreeAllBuffers();
      return false;
    }
    // A run the size of a large cache's read-ahead would hold megabytes
    // beside the cache: it reads as far as a bounded piece of memory.
    const std::int32_t asked = ReadCount(client, blockNumber, direction);
    std::int32_t count = asked;
    // The read-ahead counts buffers, each with its object beside the block
    // (a cache of 32 KB reads ahead 85 records of 64 bytes): a scan of a
    // table in runs that size made a transfer per few kilobytes. A reader
    // that goes straight on from where the last run ended, asking all the
    // read-ahead gives, has each run read twice as many blocks as the last,
    // up to a bounded piece of memory; one that stops early read little.
    const bool forward = direction == 1;
    const std::int64_t left = forward ? static_cast<std::int64_t>(GetBlockCount()) + 1 - blockNumber : blockNumber;
    if (blockNumber == RunNext && forward == RunForward && asked >= std::min<std::int64_t>(ReadAheadLimit, left)) {
      const std::int64_t grown = std::min<std::int64_t>(
          {2 * static_cast<std::int64_t>(RunLast), left, std::max(1, MaxRunGrowthBytes / blockSize)});
      count = static_cast<std::int32_t>(std::max<std::int64_t>(count, grown));
    }
    count = std::min(count, std::max(1, MaxRunBytes / blockSize));
    const std::int32_t first = forward ? blockNumber : blockNumber - count + 1;
    const std::int32_t size = count * blockSize;
    ForgetRun();
    if (size > RunCapacity) {
      RunMemory.reset();
      RunCapacity = 0;
      RunMemory = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
      RunCapacity = size;
    }
    const std::int32_t n = ReadAt(BlockOffset(first), RunMemory.get(), size, true);
    ++Counters.DiskReads;
    if (n < size && !ShortReadAllowed()) RaiseFileError(BRISEL_READERR);
    const std::int32_t whole = n / blockSize;
    Counters.BlocksRead += whole;
    // The requested block missing from what was read: as ReadBlocks finds it.
    if (blockNumber - first >= whole) BuffersCorrupt();
    RunFirst = first;
    RunCount = whole;
    RunBlockBytes = blockSize;
    RunLast = count;
    RunForward = forward;
    RunNext = forward ? first + whole : first - 1;
  }
  image = RunMemory.get() + static_cast<std::ptrdiff_t>(blockNumber - RunFirst) * blockSize;
  return true;
}

TBuffer* TBufferedFile::AppendBuffer(std::int8_t indexNumber) {
  const std::int32_t blockCount = GetBlockCount();
  if (blockCount == std::numeric_limits<std::int32_t>::max()) BuffersCorrupt();
  return AppendBlock(indexNumber, blockCount + 1, true);
}

TBuffer* TBufferedFile::AppendBlock(std::int8_t indexNumber, std::int32_t blockNumber, bool filledWhole) {
  CheckCanGrow();
  TBuffer* stale = FindBuffer(blockNumber);
  if (Changing && (!stale || stale->ChangeMark != ChangeNumber)) NoteBlock(blockNumber, stale);
  // A block past the end left from an earlier append holds nothing.
  if (Spilled(blockNumber)) SetSpilled(blockNumber, false);
  if (stale) {
    if (stale->Pins > 0) BuffersCorrupt();
    RemoveBuffer(stale);
  }
  TBuffer* appended = AllocBuffer(indexNumber, blockNumber, filledWhole, true);
  try {
    BlockAppended();
  } catch (...) {
    appended->Unpin();
    RemoveBuffer(appended);
    throw;
  }
  ++Counters.Appends;
  appended->ChangeMark = ChangeNumber;
  return appended;
}

bool TBufferedFile::ShortReadAllowed() const {
  // Blocks appended in the cache by this process may not be on disk yet.
  return (Exclusive() || Owner.InTransaction()) && Owner.TableWritten();
}

TBuffer* TBufferedFile::ReadBlocks(std::int8_t indexNumber, std::int32_t blockNumber, std::uint8_t direction,
                                   std::int32_t count) {
  const std::int32_t blockSize = GetBlockSize();
  if (blockSize <= 0) BuffersCorrupt();
  const bool forward = direction <= 1;
  const std::int32_t first = forward ? blockNumber : blockNumber - count + 1;
  const std::int32_t size = count * blockSize;

  struct TReadWindow {
    TBufferedFile& File;
    ~TReadWindow() {
      File.ReadOffset = 0;
      File.ReadSize = 0;
      File.ReleaseScratch(File.ReadMemory, File.ReadCapacity);
    }
  } window{*this};
  std::uint8_t* memory = Scratch(ReadMemory, ReadCapacity, size);
  ReadOffset = BlockOffset(first);
  ReadSize = size;

  const std::int32_t n = ReadAt(ReadOffset, memory, size, true);
  ++Counters.DiskReads;
  if (n < size && !ShortReadAllowed()) RaiseFileError(BRISEL_READERR);
  const std::int32_t whole = n / blockSize;
  Counters.BlocksRead += whole;

  // The requested block is handled last, so that it ends most recent.
  TBuffer* requested = nullptr;
  auto load = [&](std::int32_t i) {
    const std::int32_t block = first + i;
    // The disk holds an older image of a spilled block (the requested one
    // never is: it was looked for there first).
    if (Spilled(block)) return;
    TBuffer* b = LoadBlock(indexNumber, block,
                           std::span<const std::uint8_t>(memory + static_cast<std::ptrdiff_t>(i) * blockSize,
                                                         static_cast<std::size_t>(blockSize)));
    if (block == blockNumber) requested = b;
  };
  if (forward) {
    for (std::int32_t i = whole - 1; i >= 0; --i) load(i);
  } else {
    for (std::int32_t i = 0; i < whole; ++i) load(i);
  }
  return requested;
}

TBuffer* TBufferedFile::LoadBlock(std::int8_t indexNumber, std::int32_t blockNumber,
                                  std::span<const std::uint8_t> image) {
  TBuffer* b = FindBuffer(blockNumber);
  const bool fresh = b == nullptr;
  if (fresh) {
    b = AllocBuffer(indexNumber, blockNumber, true);
  } else if (b->Pins > 0 || b->IsDirty) {
    return b;  // its user's or its own newer content stays
  }
  try {
    b->LoadImage(image);
  } catch (...) {
    // Half-decoded content must not be served later; the block was clean.
    RemoveBuffer(b);
    throw;
  }
  return b;
}

// ---------------------------------------------------------------------------
// Writing back

bool TBufferedFile::WriteDirtyBuffers(bool makingRoom) {
  // Making room happens outside transactions, which spill nothing. A flush
  // writes the spilled blocks first: a block read back from the spill file
  // and changed again is cached dirty, newer than its spilled image, which
  // is passed over while the cached block is dirty and must not follow it
  // onto the disk once it is clean.
  // What a savepoint holds describes the cache before the write: a commit
  // ends it.
  if (!makingRoom) ForgetSavepoint(false);
  const bool wroteSpilled = !makingRoom && SpilledBits.Count() > 0 && WriteSpilledBlocks();
  return WriteCachedBuffers(makingRoom) || wroteSpilled;
}

bool TBufferedFile::WriteCachedBuffers(bool makingRoom) {
  WriteList.clear();
  for (TBuffer* b : DirtyList) {
    if (b->Pins > 0) {
      if (!makingRoom) BuffersCorrupt();
      continue;
    }
    // A dirty buffer inside the read in progress stays dirty: once clean,
    // the read would refresh it with the older bytes on disk.
    if (ReadSize > 0) {
      const std::int64_t offset = BlockOffset(b->Block);
      if (offset >= ReadOffset && offset < ReadOffset + ReadSize) continue;
    }
    WriteList.push_back(b);
  }
  if (WriteList.empty()) return false;
  // Every dirty buffer going out, the list is emptied at once rather than
  // a buffer at a time as each turns clean; one not written after all is
  // listed again below.
  const bool everyDirty = WriteList.size() == DirtyList.size();
  if (everyDirty) {
    for (TBuffer* b : WriteList) b->DirtySlot = -1;
    DirtyList.clear();
  }
  // Blocks appended since the last write-back joined the list in order.
  const auto byBlock = [](const TBuffer* a, const TBuffer* b) { return a->Block < b->Block; };
  if (!std::is_sorted(WriteList.begin(), WriteList.end(), byBlock))
    std::sort(WriteList.begin(), WriteList.end(), byBlock);

  const std::int32_t blockSize = GetBlockSize();
  if (blockSize <= 0) BuffersCorrupt();
  const std::size_t maxRun = static_cast<std::size_t>(std::max(1, MaxWriteRun / blockSize));
  struct TWriteScratch {
    TBufferedFile& File;
    ~TWriteScratch() { File.ReleaseScratch(File.WriteMemory, File.WriteCapacity); }
  } scratch{*this};

  std::size_t i = 0;
  while (i < WriteList.size()) {
    std::size_t j = i + 1;
    while (j < WriteList.size() && j - i < maxRun && WriteList[j]->Block == WriteList[j - 1]->Block + 1) ++j;
    const auto runBlocks = static_cast<std::int32_t>(j - i);
    std::uint8_t* memory = Scratch(WriteMemory, WriteCapacity, runBlocks * blockSize);
    try {
      for (std::size_t k = i; k < j; ++k) {
        WriteList[k]->StoreImage(std::span<std::uint8_t>(memory + static_cast<std::ptrdiff_t>(k - i) * blockSize,
                                                         static_cast<std::size_t>(blockSize)));
      }
      WriteAt(BlockOffset(WriteList[i]->Block), memory, runBlocks * blockSize);
    } catch (...) {
      // Not on disk: the run stays dirty, so no later replacement drops it,
      // and so do the runs after it, in the dirty list again.
      for (std::size_t k = i; k < (everyDirty ? WriteList.size() : j); ++k) WriteList[k]->SetDirty(true);
      WriteList.clear();
      throw;
    }
    ++Counters.DiskWrites;
    Counters.BlocksWritten += runBlocks;
    Owner.MarkTableWritten();
    i = j;
  }
  WriteList.clear();
  return true;
}

std::vector<std::int32_t> TBufferedFile::DirtyBlocks() {
  std::vector<std::int32_t> blocks;
  if (SpilledBits.Count() == 0) {
    blocks.reserve(DirtyList.size());
    for (const TBuffer* b : DirtyList) blocks.push_back(b->Block);
    std::sort(blocks.begin(), blocks.end());
    return blocks;
  }
  // The spilled blocks and the cached dirty ones, a word of bits at a time:
  // ascending as they come, each once, with no look-up per spilled block.
  // A spilled block past the block count holds nothing, and is not
  // written.
  const TBlockBits dirty = CachedDirtyBits();
  blocks.reserve(DirtyList.size() + static_cast<std::size_t>(SpilledBits.Count()));
  SpilledBits.ForEachWith(dirty, GetBlockCount(), [&](std::int32_t n) { blocks.push_back(n); });
  return blocks;
}

// ---------------------------------------------------------------------------
// The spill file

void TBufferedFile::TBlockBits::Set(std::int32_t blockNumber, bool value) {
  const auto bit = static_cast<std::size_t>(blockNumber);
  if (bit / 64 >= Words.size()) {
    if (!value) return;
    Words.resize(std::max(bit / 64 + 1, Words.size() * 2), 0);
  }
  std::uint64_t& word = Words[bit / 64];
  const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
  if (((word & mask) != 0) == value) return;
  word ^= mask;
  Members += value ? 1 : -1;
}

std::int32_t TBufferedFile::TBlockBits::NextFrom(std::int32_t from, std::int32_t last, const TBlockBits* except) const {
  last = static_cast<std::int32_t>(std::min<std::int64_t>(last, static_cast<std::int64_t>(Words.size()) * 64 - 1));
  for (std::int64_t n = std::max(from, 0); n <= last;) {
    const auto w = static_cast<std::size_t>(n) / 64;
    std::uint64_t word = Words[w];
    if (except != nullptr && w < except->Words.size()) word &= ~except->Words[w];
    word >>= n % 64;
    if (word == 0) {
      n = (n / 64 + 1) * 64;
      continue;
    }
    n += std::countr_zero(word);
    return n > last ? 0 : static_cast<std::int32_t>(n);
  }
  return 0;
}

void TBufferedFile::TBlockBits::Clear() {
  std::fill(Words.begin(), Words.end(), std::uint64_t{0});
  Members = 0;
}

void TBufferedFile::TBlockBits::Release() {
  std::vector<std::uint64_t>().swap(Words);
  Members = 0;
}

TBufferedFile::TBlockBits TBufferedFile::CachedDirtyBits() const {
  TBlockBits bits;
  for (const TBuffer* b : DirtyList) bits.Set(b->Block, true);
  return bits;
}

std::unique_ptr<TEngineFile> TBufferedFile::MakeTemporaryFile() {
  auto file = std::make_unique<TEngineFile>(Engine());
  file->SetTemporary(true);
  // A name another thread took between the choice and the create is
  // chosen again.
  for (int attempt = 0; !file->IsOpen(); ++attempt) {
    try {
      file->SetFileName(Engine().GetUniqueFileName(Engine().PrivateTempFolder(), ".spl", false));
      file->CreateNewFile();
    } catch (const EBriselEngineError&) {
      if (attempt == 3) return nullptr;
    }
  }
  return file;
}

bool TBufferedFile::SpillOldest() {
  const std::int32_t blockSize = GetBlockSize();
  if (blockSize <= 0) return false;
  // Without a spill file the transaction keeps its blocks in memory, as it
  // would without a bound.
  if (!SpillFile) SpillFile = MakeTemporaryFile();
  if (!SpillFile) return false;
  // A batch a time, so that a transfer carries many blocks and a spill
  // serves many new buffers.
  const auto batch = static_cast<std::size_t>(std::clamp(Limit / 16, 1, std::max(1, MaxWriteRun / blockSize)));
  std::vector<TBuffer*>& chosen = SpillList;
  chosen.clear();
  std::size_t looked = 0;
  for (TBuffer* b = LeastRecentBuffer; b && chosen.size() < batch && looked < batch * SpillSearchPerBlock;
       b = b->PriorBuffer, ++looked) {
    // The change in progress must find what it noted where it left it.
    if (b->IsDirty && b->Pins == 0 && !(Changing && (b->ChangeMark == ChangeNumber || b->PartMark == ChangeNumber)))
      chosen.push_back(b);
  }
  if (chosen.empty()) return false;
  std::sort(chosen.begin(), chosen.end(), [](const TBuffer* a, const TBuffer* b) { return a->Block < b->Block; });
  struct TWriteScratch {
    TBufferedFile& File;
    ~TWriteScratch() { File.ReleaseScratch(File.WriteMemory, File.WriteCapacity); }
  } scratch{*this};
  bool spilled = false;
  for (std::size_t i = 0; i < chosen.size();) {
    std::size_t j = i + 1;
    while (j < chosen.size() && chosen[j]->Block == chosen[j - 1]->Block + 1) ++j;
    const auto runBlocks = static_cast<std::int32_t>(j - i);
    std::uint8_t* memory = Scratch(WriteMemory, WriteCapacity, runBlocks * blockSize);
    // Out of the recency chain first: a buffer that turns clean in it
    // would look for its place among the reusable ones, find none amid the
    // changed ones, and have the whole chain walked again at the next
    // victim search.
    for (std::size_t k = i; k < j; ++k) Unlink(chosen[k]);
    try {
      for (std::size_t k = i; k < j; ++k)
        chosen[k]->StoreImage(std::span<std::uint8_t>(memory + static_cast<std::ptrdiff_t>(k - i) * blockSize,
                                                      static_cast<std::size_t>(blockSize)));
      SpillFile->WriteAt(BlockOffset(chosen[i]->Block), memory, runBlocks * blockSize);
    } catch (const EBriselEngineError&) {
      // Not spilled: the run stays in memory, changed, and so does the rest.
      for (std::size_t k = i; k < j; ++k) {
        chosen[k]->SetDirty(true);
        LinkMostRecent(chosen[k]);
      }
      return spilled;
    }
    for (std::size_t k = i; k < j; ++k) {
      TBuffer* b = chosen[k];
      SetSpilled(b->Block, true);
      Detach(*b);
      SpareBuffers.push_back(Buffers.Extract(b->Block));
    }
    Counters.BlocksSpilled += runBlocks;
    spilled = true;
    i = j;
  }
  return spilled;
}

TBuffer* TBufferedFile::LoadSpilled(std::int8_t indexNumber, std::int32_t blockNumber) {
  const std::int32_t blockSize = GetBlockSize();
  if (blockSize <= 0 || !SpillFile) BuffersCorrupt();
  TBuffer* b = AllocBuffer(indexNumber, blockNumber, true);
  struct TReadScratch {
    TBufferedFile& File;
    ~TReadScratch() { File.ReleaseScratch(File.ReadMemory, File.ReadCapacity); }
  } scratch{*this};
  try {
    std::uint8_t* memory = Scratch(ReadMemory, ReadCapacity, blockSize);
    SpillFile->ReadAt(BlockOffset(blockNumber), memory, blockSize, false);
    b->LoadImage(std::span<const std::uint8_t>(memory, static_cast<std::size_t>(blockSize)));
  } catch (...) {
    // The spill file still holds the block.
    RemoveBuffer(b);
    throw;
  }
  // It differs from the table file's block until the commit writes it.
  b->MarkDirty();
  ++Counters.SpillReads;
  return b;
}

bool TBufferedFile::WriteSpilledBlocks() {
  const std::int32_t blockSize = GetBlockSize();
  if (blockSize <= 0) BuffersCorrupt();
  const std::int32_t maxRun = std::max(1, MaxWriteRun / blockSize);
  struct TWriteScratch {
    TBufferedFile& File;
    ~TWriteScratch() { File.ReleaseScratch(File.WriteMemory, File.WriteCapacity); }
  } scratch{*this};
  // A block past the block count holds nothing, and is not written; one
  // the cache holds dirty is newer there.
  const std::int32_t last = GetBlockCount();
  const TBlockBits newer = CachedDirtyBits();
  const auto nextToWrite = [&](std::int64_t from) {
    return from > last ? 0 : SpilledBits.NextFrom(static_cast<std::int32_t>(from), last, &newer);
  };
  bool wrote = false;
  for (std::int32_t first = nextToWrite(1); first != 0;) {
    std::int32_t next = nextToWrite(std::int64_t{first} + 1);
    std::int32_t runBlocks = 1;
    while (next == first + runBlocks && runBlocks < maxRun) {
      ++runBlocks;
      next = nextToWrite(std::int64_t{next} + 1);
    }
    std::uint8_t* memory = Scratch(WriteMemory, WriteCapacity, runBlocks * blockSize);
    // On a failure every spilled block stays, for the rollback to drop.
    SpillFile->ReadAt(BlockOffset(first), memory, runBlocks * blockSize, false);
    WriteAt(BlockOffset(first), memory, runBlocks * blockSize);
    ++Counters.DiskWrites;
    Counters.BlocksWritten += runBlocks;
    Owner.MarkTableWritten();
    wrote = true;
    first = next;
  }
  ForgetSpilled(false);
  return wrote;
}

void TBufferedFile::ForgetSpilled(bool closeFile) {
  const bool held = SpilledBits.Count() > 0;
  SpilledBits.Release();
  if (!SpillFile) return;
  // What the file holds is never read again: a cut or close that fails
  // costs only disk space until the process ends.
  try {
    if (closeFile) {
      SpillFile->Close();
      SpillFile.reset();
    } else if (held) {
      SpillFile->WriteAt(0, nullptr, 0);
    }
  } catch (const EBriselEngineError&) {
    if (closeFile) SpillFile.reset();
  }
}

bool TBufferedFile::DirtyListMatchesCache() const {
  std::size_t dirty = 0;
  bool matches = true;
  Buffers.ForEach([&](const TBuffer& buffer) {
    const TBuffer* b = &buffer;
    if (!b->InCache || Buffers.Find(b->Block) != b) matches = false;
    const bool listed = b->DirtySlot >= 0 && static_cast<std::size_t>(b->DirtySlot) < DirtyList.size() &&
                        DirtyList[static_cast<std::size_t>(b->DirtySlot)] == b;
    if (listed != b->IsDirty || (!b->IsDirty && b->DirtySlot != -1)) matches = false;
    if (b->IsDirty) ++dirty;
  });
  if (!matches) return false;
  for (const auto& orphan : Orphans)
    if (orphan->InCache || orphan->DirtySlot != -1) return false;
  return dirty == DirtyList.size();
}

// ---------------------------------------------------------------------------
// An undoable change

void TBufferedFile::BeginChange() {
  if (Changing) throw std::logic_error("a change is already active on " + FileName());
  // The number 0 marks buffers no change has noted.
  if (++ChangeNumber == 0) ChangeNumber = 1;
  ChangedBlocks.clear();
  SaveChangeState(TUndoScope::Change);
  Changing = true;
}

void TBufferedFile::NoteBlock(std::int32_t blockNumber, TBuffer* cached) {
  std::unique_ptr<TBuffer> copy;
  if (cached) {
    cached->ChangeMark = ChangeNumber;
    if (cached->IsDirty) {
      if (SpareCopies.empty()) {
        copy = NewBufferObject();
      } else {
        copy = std::move(SpareCopies.back());
        SpareCopies.pop_back();
      }
      copy->SetBufferSize(cached->Size());
      copy->Assign(*cached);
    }
  }
  ChangedBlocks.push_back({blockNumber, std::move(copy)});
}

void TBufferedFile::NoteUnfetchedDirtyBlocks() {
  if (!Changing) return;
  for (TBuffer* b : DirtyList)
    if (b->ChangeMark != ChangeNumber) NoteBlock(b->Block, b);
}

bool TBufferedFile::GetBufferForParts(TBufferClient* client, std::int8_t indexNumber, std::int32_t blockNumber,
                                      TBuffer*& buffer) {
  FetchingParts = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FetchingParts};
  return GetBuffer(client, indexNumber, blockNumber, false, 0, buffer);
}

void TBufferedFile::NotePart(TBuffer& buffer, std::int32_t offset, std::int32_t length) {
  if (!Changing || buffer.ChangeMark == ChangeNumber) return;
  // Not fetched for parts in this change: noted whole.
  if (buffer.PartMark != ChangeNumber) {
    NoteBlock(buffer.Block, &buffer);
    return;
  }
  const std::int32_t size = buffer.Size();
  const std::int32_t from = std::clamp(offset, 0, size);
  const std::int32_t to =
      std::clamp(static_cast<std::int64_t>(offset) + std::max(length, 0), std::int64_t{from}, std::int64_t{size});
  TChangedBlock part{buffer.Block, nullptr};
  part.PartSize = size;
  part.Offset = from;
  part.Length = static_cast<std::int32_t>(to) - from;
  part.PartAt = PartBytes.size();
  std::uint8_t state[TBuffer::MaxStateBytes];
  part.StateLength = static_cast<std::uint32_t>(buffer.SaveState(state));
  // Many changes to one block in a change (the words of one text, a batch
  // of keys) keep no more of it by parts than the block holds: past that
  // the block is noted whole, once, and its later parts not at all. Undone
  // in reverse, the whole note puts back the block as the parts left it
  // and they the rest. The first part is kept whatever its length (with
  // the state it may pass the size of a block nearly all of which it
  // holds): most blocks are changed once in a change.
  const std::int32_t noted = buffer.PartNoted + part.Length + static_cast<std::int32_t>(part.StateLength);
  if (buffer.PartNoted > 0 && noted > size) {
    NoteBlock(buffer.Block, &buffer);
    return;
  }
  buffer.PartNoted = static_cast<std::uint16_t>(std::min<std::int32_t>(noted, UINT16_MAX));
  PartBytes.insert(PartBytes.end(), state, state + part.StateLength);
  if (part.Length > 0) {
    const std::uint8_t* bytes = buffer.Data() + from;
    PartBytes.insert(PartBytes.end(), bytes, bytes + part.Length);
  }
  ChangedBlocks.push_back(std::move(part));
}

void TBufferedFile::NoteWhole(TBuffer& buffer) {
  if (Changing && buffer.ChangeMark != ChangeNumber) NoteBlock(buffer.Block, &buffer);
}

void TBufferedFile::DropBuffer(TBuffer* buffer) {
  // Its block is read again as the file holds it.
  ++ContentChanges;
  if (buffer->Pins == 0) {
    RemoveBuffer(buffer);
    return;
  }
  if (Buffers.Find(buffer->Block) != buffer) BuffersCorrupt();
  Unlink(buffer);
  Detach(*buffer);
  buffer->Orphaned = true;
  Orphans.push_back(Buffers.Extract(buffer->Block));
}

void TBufferedFile::FinishChange() {
  for (TChangedBlock& changed : ChangedBlocks) RecycleCopy(std::move(changed.Before));
  ChangedBlocks.clear();
  PartBytes.clear();
  if (PartBytes.capacity() > MaxRetainedPartBytes) PartBytes.shrink_to_fit();
  Changing = false;
}

void TBufferedFile::RecycleCopy(std::unique_ptr<TBuffer> copy) {
  if (copy && SpareCopies.size() < MaxSpareCopies) SpareCopies.push_back(std::move(copy));
}

void TBufferedFile::EndChange() {
  if (!Changing) return;
  if (Savepoint.Active) KeepChangeForSavepoint();
  FinishChange();
}

void TBufferedFile::UndoChange() {
  if (!Changing) return;
  ForgetRun();
  struct TUndoing {
    bool& Flag;
    explicit TUndoing(bool& flag) : Flag(flag) { Flag = true; }
    ~TUndoing() { Flag = false; }
  } undoing{Undoing};
  // Latest first: a block noted twice (clean, replaced, fetched again) ends
  // as its first note says.
  for (auto it = ChangedBlocks.rbegin(); it != ChangedBlocks.rend(); ++it) {
    TBuffer* cached = FindBuffer(it->Block);
    if (it->PartSize >= 0) {
      // A block noted by parts stays cached, changed, until the change
      // ends: neither spilled nor replaced.
      if (!cached) BuffersCorrupt();
      const std::uint8_t* at = PartBytes.data() + it->PartAt;
      cached->SetBufferSize(it->PartSize);
      cached->RestoreState(at);
      if (it->Length > 0)
        std::memcpy(cached->Data() + it->Offset, at + it->StateLength, static_cast<std::size_t>(it->Length));
      cached->MarkDirty();
      continue;
    }
    if (!it->Before) {
      if (cached) DropBuffer(cached);
      continue;
    }
    if (!cached) cached = AllocBuffer(-1, it->Block);
    cached->SetBufferSize(it->Before->Size());
    cached->Assign(*it->Before);
  }
  RestoreChangeState(TUndoScope::Change);
  FinishChange();
}

// ---------------------------------------------------------------------------
// A savepoint

void TBufferedFile::BeginSavepoint() {
  if (Savepoint.Active || Changing) throw std::logic_error("a savepoint cannot begin on " + FileName());
  SaveChangeState(TUndoScope::Savepoint);
  Savepoint.Active = true;
}

void TBufferedFile::KeepChangeForSavepoint() {
  // A block noted twice (clean, replaced, fetched again) was as its first
  // note says.
  for (TChangedBlock& changed : ChangedBlocks) {
    // A block noted by parts was held already (GetBuffer).
    if (Savepoint.Held.Has(changed.Block)) continue;
    if (changed.PartSize >= 0) BuffersCorrupt();
    Savepoint.Held.Set(changed.Block, true);
    if (changed.Before)
      Savepoint.Blocks.push_back({changed.Block, std::move(changed.Before)});
    else
      Savepoint.WithoutCopy.Set(changed.Block, true);
  }
  // Copies beyond the bound of changed blocks a cache holds in memory go to
  // the file, a batch at a time, as the changed blocks themselves spill.
  // Most changes of a statement leave no copy: the bound is asked only
  // when copies wait in memory.
  const std::int32_t inMemory = Savepoint.Copies() - Savepoint.InFile;
  if (inMemory == 0 || InMemory()) return;
  const std::int64_t bound = static_cast<std::int64_t>(std::max(GetMaxBufferCount(), Floor)) * SpillFactor();
  if (inMemory > bound) MoveCopiesToFile(static_cast<std::size_t>(std::max<std::int64_t>(1, bound / 16)));
}

void TBufferedFile::MoveCopiesToFile(std::size_t count) {
  const std::int32_t blockSize = GetBlockSize();
  if (blockSize <= 0) return;
  if (!Savepoint.File) Savepoint.File = MakeTemporaryFile();
  if (!Savepoint.File) return;
  count = std::min(count, static_cast<std::size_t>(std::max(1, MaxWriteRun / blockSize)));
  std::vector<TSavedBlock*> chosen;
  std::size_t next = Savepoint.CopiesMovedUpTo;
  for (; next < Savepoint.Blocks.size() && chosen.size() < count; ++next)
    if (Savepoint.Blocks[next].Copy) chosen.push_back(&Savepoint.Blocks[next]);
  if (chosen.empty()) return;
  struct TWriteScratch {
    TBufferedFile& File;
    ~TWriteScratch() { File.ReleaseScratch(File.WriteMemory, File.WriteCapacity); }
  } scratch{*this};
  const auto size = static_cast<std::int32_t>(chosen.size()) * blockSize;
  std::uint8_t* memory = Scratch(WriteMemory, WriteCapacity, size);
  for (std::size_t k = 0; k < chosen.size(); ++k)
    chosen[k]->Copy->StoreImage(std::span<std::uint8_t>(memory + static_cast<std::ptrdiff_t>(k) * blockSize,
                                                        static_cast<std::size_t>(blockSize)));
  try {
    Savepoint.File->WriteAt(static_cast<std::int64_t>(Savepoint.InFile) * blockSize, memory, size);
  } catch (const EBriselEngineError&) {
    // The copies stay in memory, as changed as the blocks they were taken
    // of.
    for (TSavedBlock* saved : chosen) saved->Copy->MarkDirty();
    return;
  }
  for (TSavedBlock* saved : chosen) {
    saved->FileSlot = Savepoint.InFile++;
    RecycleCopy(std::move(saved->Copy));
  }
  Savepoint.CopiesMovedUpTo = next;
}

void TBufferedFile::RestoreSaved(TSavedBlock& saved) {
  TBuffer* cached = FindBuffer(saved.Block);
  if (saved.Copy) {
    if (!cached) cached = AllocBuffer(-1, saved.Block);
    cached->SetBufferSize(saved.Copy->Size());
    cached->Assign(*saved.Copy);
    // The copy was taken of a block the table file does not hold so.
    cached->MarkDirty();
    SetSpilled(saved.Block, false);
    return;
  }
  if (cached) DropBuffer(cached);
  SetSpilled(saved.Block, false);
  if (saved.FileSlot < 0) return;
  // The content goes back to the spill file, from where the block is read
  // when next asked for, so that putting back a large statement costs no
  // memory.
  const std::int32_t blockSize = GetBlockSize();
  if (blockSize <= 0) BuffersCorrupt();
  struct TReadScratch {
    TBufferedFile& File;
    ~TReadScratch() { File.ReleaseScratch(File.ReadMemory, File.ReadCapacity); }
  } scratch{*this};
  std::uint8_t* memory = Scratch(ReadMemory, ReadCapacity, blockSize);
  Savepoint.File->ReadAt(saved.FileSlot * blockSize, memory, blockSize, false);
  if (!SpillFile) SpillFile = MakeTemporaryFile();
  if (SpillFile) {
    try {
      SpillFile->WriteAt(BlockOffset(saved.Block), memory, blockSize);
      SetSpilled(saved.Block, true);
      return;
    } catch (const EBriselEngineError&) {
      // Kept in memory instead, as an unspillable changed block is.
    }
  }
  TBuffer* b = AllocBuffer(-1, saved.Block, true);
  try {
    b->LoadImage(std::span<const std::uint8_t>(memory, static_cast<std::size_t>(blockSize)));
  } catch (...) {
    RemoveBuffer(b);
    throw;
  }
  b->MarkDirty();
}

void TBufferedFile::RollBackToSavepoint() {
  ForgetRun();
  if (!Savepoint.Active) return;
  UndoChange();
  struct TUndoing {
    TBufferedFile& File;
    explicit TUndoing(TBufferedFile& file) : File(file) { File.Undoing = true; }
    ~TUndoing() {
      File.Undoing = false;
      File.ForgetSavepoint(false);
    }
  } undoing{*this};
  ++StateCount;
  for (TSavedBlock& saved : Savepoint.Blocks) RestoreSaved(saved);
  Savepoint.WithoutCopy.ForEach([&](std::int32_t block) {
    TSavedBlock saved{block, nullptr};
    RestoreSaved(saved);
  });
  RestoreChangeState(TUndoScope::Savepoint);
}

void TBufferedFile::ReleaseSavepoint() { ForgetSavepoint(false); }

void TBufferedFile::ForgetSavepoint(bool closeFile) {
  if (Savepoint.Active) {
    for (TSavedBlock& saved : Savepoint.Blocks) RecycleCopy(std::move(saved.Copy));
    Savepoint.Blocks.clear();
    // Keeping the words: the next statement's savepoint reuses them.
    Savepoint.Held.Clear();
    Savepoint.WithoutCopy.Clear();
    Savepoint.CopiesMovedUpTo = 0;
    Savepoint.Active = false;
  }
  const bool held = Savepoint.InFile > 0;
  Savepoint.InFile = 0;
  if (!Savepoint.File) return;
  // As the spill file's: what the file holds is never read again.
  try {
    if (closeFile) {
      Savepoint.File->Close();
      Savepoint.File.reset();
    } else if (held) {
      Savepoint.File->WriteAt(0, nullptr, 0);
    }
  } catch (const EBriselEngineError&) {
    if (closeFile) Savepoint.File.reset();
  }
}

}  // namespace brisel
