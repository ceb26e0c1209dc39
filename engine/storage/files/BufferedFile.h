// The per-file block cache through which every table read and write goes.
//
// A table file (data, index, BLOB) is a header followed by fixed-size
// blocks numbered from 1; block n lies at GetFirstBlockOffset() +
// (n - 1) * GetBlockSize(). TBufferedFile is an engine file with a cache of
// TBuffer objects: an index by block number, a recently-used chain for
// replacement, pin counts, write-back of dirty buffers in runs of
// consecutive blocks, read-ahead in either direction, and the rule that a
// miss first asks whether another process changed the table, in which case
// the caches are dropped and the caller starts its operation again.
//
// The data, index and BLOB files derive from it and supply the geometry and
// the header through the abstract operations. The cache calls upwards only
// through two interfaces defined here: TBufferedFileOwner (the open table)
// and TBufferClient (the cursor).
//
//   TBuffer* b = nullptr;
//   if (!file.GetBuffer(&cursor, -1, record, true, 1, b)) return Restart();
//   ... read or change b->Data(), b->MarkDirty() ...
//   file.ReleaseBuffer(b);            // every true GetBuffer, exactly once
//   file.WriteDirtyBuffers(false);    // the table's flush
//
// A change that must be undoable as a whole (one record written with its
// index pages and BLOB blocks) runs between BeginChange and EndChange or
// UndoChange. Meanwhile replacement writes nothing back, and the first
// fetch of each block notes what undoing needs: nothing for a block that
// was absent or clean (the disk holds its content, so undo drops it) and a
// copy for one that was dirty (it holds earlier changes that undo keeps).
//
// Inside a transaction a savepoint takes back what the changes after a
// mark did while the transaction's earlier changes stay (a statement that
// fails). It rides on the undoable changes: every change after the mark
// runs between BeginChange and EndChange, and each change that ends hands
// the savepoint, for each block the savepoint does not hold yet, the
// block's state before it, which is its state at the mark: a copy of a
// block changed already in the transaction (cached, or read back from the
// spill file), none for one the table file holds as it was. Copies past
// the spill bound go to a private temporary file, as spilled blocks do.
//
// Each file also keeps the list of its dirty buffers, so that a flush, the
// plan of what a flush overwrites and the notes of an undoable change cost
// what changed, not what is cached: a buffer joins the list when it turns
// dirty while cached and leaves it when it turns clean or leaves the cache.
//
// Beside the recently-used chain runs a second chain of the buffers that
// replacement may take (clean and unpinned), in the same order, so that
// finding the least recently used of them does not walk past every dirty or
// pinned buffer: a result built in a transaction is all dirty, and a walk
// per new buffer made appending quadratic.
//
// A transaction's changed blocks are bounded in memory: once the cache
// holds SpillFactor times its limit and nothing is clean to replace, the
// least recently used changed blocks (none the change in progress noted)
// go to the file's spill file, a private temporary file that mirrors the
// table file's block layout. A miss looks there before the disk; the
// commit's plan and write-back take them from there; dropping the cache
// (rollback) forgets them. The table files themselves still see nothing
// before the commit. Within an undoable change a spilled block is simply
// absent: undo drops what the change made of it, and the spill file still
// holds the content from before the change.
//
// The cache itself takes no lock: the open table's users serialise access.
// Disk transfers hold the file object's access section around seek and
// transfer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/engine/MemoryBudget.h"
#include "engine/storage/files/EngineFile.h"

namespace brisel {

class TBufferedFile;

// Which undo the state a subclass keeps beside the blocks (its header)
// serves: one change, or the savepoint around changes.
enum class TUndoScope : std::uint8_t { Change = 0, Savepoint = 1 };

// The open table, as its files' caches see it.
class TBufferedFileOwner {
 public:
  virtual ~TBufferedFileOwner() = default;
  // In a transaction, replacement writes nothing back: dirty buffers stay
  // until commit or are dropped at rollback.
  virtual bool InTransaction() const = 0;
  // This process has written to the table since it opened it.
  virtual bool TableWritten() const = 0;
  virtual void MarkTableWritten() = 0;
  // The session's ForceBufferFlush setting.
  virtual bool ForceBufferFlush() const = 0;
  // For error messages.
  virtual std::string TableName() const = 0;
  virtual std::string DatabaseName() const = 0;
};

// The cursor that asks for a block.
class TBufferClient {
 public:
  virtual ~TBufferClient() = default;
  // The session's StrictChangeDetection: then a miss does not ask
  // CheckForChanges (the cursor compared the counters already).
  virtual bool StrictChangeDetection() const = 0;
  // Asked before a miss goes to disk. True when another process changed the
  // table; the table's caches have then been dropped.
  virtual bool CheckForChanges() = 0;
  // Blocks worth reading on a miss in direction (1 forward, any other but 0
  // backward): records for the data file, BLOB blocks for the BLOB file.
  virtual std::int32_t ReadAheadCount(std::uint8_t direction) = 0;
  virtual std::int32_t BlobReadAheadCount() = 0;
  // One finding of a verify or repair, as one log line.
  virtual void LogMessage(std::string_view message) = 0;
};

// One cached block: its decoded data, a dirty flag and a pin count.
class TBuffer {
 public:
  // Size := the owner's buffer size.
  explicit TBuffer(TBufferedFile& owner);
  virtual ~TBuffer() = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Copies the dirty flag, the block number and min(size, other size) bytes.
  virtual void Assign(const TBuffer& other);
  // Copies Size() bytes in and marks the buffer dirty.
  virtual void PutData(const void* source);
  virtual void GetData(void* dest) const;
  // Zero-fills the whole capacity and clears dirty (writing only the bytes
  // that a size since the last clear exposed: the rest are zero). Pages take the key
  // layout of index indexNumber (-1 and -128: none); others ignore it.
  virtual void Clear(std::int8_t indexNumber);
  // Takes the block image as read from disk (block-size bytes) and clears
  // dirty; subclasses decipher or decode.
  virtual void LoadImage(std::span<const std::uint8_t> image);
  // Produces the block image to write (block-size bytes) and clears dirty;
  // subclasses encipher or encode.
  virtual void StoreImage(std::span<std::uint8_t> image);
  // What a kind keeps of a block beside its bytes (a page's header): at
  // most MaxStateBytes written to into, answering how many; put back from
  // them. A note of parts of a block (TBufferedFile::NotePart) keeps it.
  static constexpr std::size_t MaxStateBytes = 32;
  virtual std::size_t SaveState(std::uint8_t* into) const;
  virtual void RestoreState(const std::uint8_t* from);
  // The other buffer's first Size() bytes equal this one's.
  virtual bool SameAs(const TBuffer& other) const;
  virtual bool SameData(const void* data) const;

  TBufferedFile& Owner() const { return File; }
  bool Dirty() const { return IsDirty; }
  void MarkDirty() { SetDirty(true); }
  std::uint16_t PinCount() const { return Pins; }
  std::int32_t BlockNumber() const { return Block; }
  void SetBlockNumber(std::int32_t value) { Block = value; }
  // Grows the capacity with zeros when needed (never shrinks); 0 to 65535.
  // The size a record is fetched at is mostly the size it has.
  void SetBufferSize(std::int32_t value) {
    if (value != Used) Resize(value);
  }
  std::int32_t Size() const { return Used; }
  std::int32_t Capacity() const { return Grown; }
  // Memory for bytes at once, the size and the capacity as they were: a
  // buffer that is about to grow toward bytes (an index page being filled)
  // then never moves to larger memory and copies itself on the way. The
  // bytes past the capacity are neither zeroed nor touched until a size
  // shows them. The memory never shrinks.
  void Reserve(std::int32_t bytes);
  // Trades memory with other, a buffer of the same file: each keeps its
  // block, flags and places, and takes the other's bytes, size and
  // capacity (an index page that splits hands its memory to the half that
  // fills on).
  void SwapMemory(TBuffer& other);
  // The size the buffer can grow to without its bytes moving.
  std::int32_t Room() const {
    const auto memory = static_cast<std::int32_t>(Bytes.capacity());
    return Bytes.empty() ? std::max(memory, Grown) : memory;
  }
  // A buffer still without memory (every byte zero) takes its capacity down
  // to its size, so that a copy into it later zeroes nothing past the bytes
  // it copies; a larger size grows it again with zeros. A buffer with memory
  // keeps its capacity.
  void TrimCapacity();
  // Writable for Size() bytes.
  std::uint8_t* Data() {
    Untouched = false;
    if (Allocated() < Grown) Provide();
    return Bytes.data();
  }
  const std::uint8_t* Data() const {
    if (Allocated() < Grown) Provide();
    return Bytes.data();
  }
  void Pin();
  void Unpin();
  // Neighbours in the recently-used chain: toward the least recently used
  // end (Next) and toward the most recently used end (Prior).
  TBuffer* Next() const { return NextBuffer; }
  TBuffer* Prior() const { return PriorBuffer; }

 protected:
  // Every change of the dirty flag goes through here, so that the owner's
  // list of dirty buffers follows it.
  void SetDirty(bool value);
  // A subclass's header field given value, the buffer marked dirty only
  // when that changes it.
  template <typename TValue>
  void SetHeaderField(TValue& field, TValue value) {
    if (field == value) return;
    field = value;
    MarkDirty();
  }
  // Set by a kind whose LoadImage writes every byte of the size and keeps
  // nothing else of the buffer's state: a buffer taken for a block about to
  // be loaded then needs no clear while its size shows every byte a clear
  // would zero.
  bool LoadWritesAll = false;

 private:
  friend class TBufferedFile;

  [[noreturn]] static void PinnedTooOften();
  void Resize(std::int32_t value);
  std::int32_t Allocated() const { return static_cast<std::int32_t>(Bytes.size()); }
  // Memory for the capacity, the bytes it adds zero.
  void Provide() const;

  TBufferedFile& File;
  bool IsDirty = false;
  // Dropped from the cache while pinned: freed by its last ReleaseBuffer.
  bool Orphaned = false;
  // Indexed by the owner: only such a buffer is listed when dirty (copies
  // and scratch pages of the same file never are).
  bool InCache = false;
  // Where the owner's dirty list holds this buffer; -1 when it does not.
  std::int32_t DirtySlot = -1;
  std::uint16_t Pins = 0;
  // The bytes the change PartMark noted of this block by parts; past the
  // block's size it is noted whole instead.
  std::uint16_t PartNoted = 0;
  std::int32_t Block = 0;
  std::int32_t Used = 0;
  // Every byte from here to the capacity is zero: nothing can have written
  // it since the last clear, writes staying within the size.
  std::int32_t Exposed = 0;
  // In the chain of reusable buffers (NextReusable). The flags and counts
  // of this object fill each other's padding: a cache's limit in buffers
  // follows the object's size.
  bool Reusable = false;
  // No byte has been written, nor handed out writable, since the buffer
  // was made: every byte is still the zero its sizing put there, and a
  // clear has nothing to fill. Never set again once cleared: a pointer
  // handed out before a clear may still be written after it.
  bool Untouched = true;
  // The capacity: the largest size the buffer had. Its memory comes (and
  // is zeroed) when a byte is first asked for, so that a buffer that is
  // never read nor written, such as a cursor's scratch page that stays
  // empty, costs no memory, and a copy zeroes only what it does not copy.
  // Until then every byte reads as zero.
  std::int32_t Grown = 0;
  mutable std::vector<std::uint8_t> Bytes;
  TBuffer* NextBuffer = nullptr;
  TBuffer* PriorBuffer = nullptr;
  // The number of the change that noted this buffer's state; 0 for none.
  std::uint32_t ChangeMark = 0;
  // The number of the change that fetched this buffer for parts
  // (GetBufferForParts) without noting it whole; 0 for none.
  std::uint32_t PartMark = 0;
  // The chain of reusable buffers (clean, unpinned, cached), in the order of
  // the recently-used chain (Reusable: in it).
  TBuffer* NextReusable = nullptr;
  TBuffer* PriorReusable = nullptr;
};

// The cached buffers by block number, owning them: open addressing with
// linear probing over a power-of-two table at most half full. A block's
// home is its number modulo the table's size, turned by a hash of the span
// it lies in (2^16 blocks, or the table's size when larger): neighbouring
// blocks take neighbouring slots, and a scan in block order reads its
// slots in a row. A cache at its limit that scans or appends holds a
// window of consecutive blocks, each new one taking the oldest one's place
// (a read ahead of half the limit puts its blocks in from the last); the
// table being at least twice the limit, such a window never collides with
// itself. Blocks of distant spans, and multiples of a large power of two,
// still spread. Runs of slots are kept in the order of how far each entry
// lies past its home (an insert passes an entry only while that lies
// farther from its own home, and moves the rest of the run up a slot). A
// look-up then stops at the first entry nearer its home than the look-up
// has come, and a removal moves back only the entries that lie past their
// homes: both cost the few slots around the block, not the length of its
// run. Block numbers are positive: a slot of block 0 is free. The index
// knows its highest block, so that a look-up of a block being appended
// past it probes nothing.
class TBufferIndex {
 public:
  TBufferIndex() = default;
  TBufferIndex(const TBufferIndex&) = delete;
  TBufferIndex& operator=(const TBufferIndex&) = delete;

  TBuffer* Find(std::int32_t block) const {
    // A block past the highest indexed (one being appended) needs no probe.
    if (Count == 0 || block > Highest) return nullptr;
    std::size_t i = Home(block);
    for (std::uint32_t distance = 0;; ++distance, i = (i + 1) & Mask) {
      const TSlot& slot = Slots[i];
      if (slot.Block == block) return slot.Buffer.get();
      if (slot.Block == 0 || slot.Distance < distance) return nullptr;
    }
  }
  bool Contains(std::int32_t block) const { return Find(block) != nullptr; }
  // Indexes buffer under its block number, which is not indexed yet.
  void Insert(std::unique_ptr<TBuffer> buffer);
  // Takes block's buffer out; empty when the block is not indexed.
  std::unique_ptr<TBuffer> Extract(std::int32_t block);
  std::int32_t Size() const { return static_cast<std::int32_t>(Count); }
  // Calls visit(const TBuffer&) for each indexed buffer, in no order.
  template <typename TVisit>
  void ForEach(TVisit&& visit) const {
    for (const TSlot& slot : Slots)
      if (slot.Block != 0) visit(*slot.Buffer);
  }
  // Empties the index, handing each buffer to take (which may keep it by
  // moving it away) and freeing what take leaves. With keepRoom the table
  // keeps the room the entries just emptied would grow it to again (a
  // result table emptied and refilled at every run of its statement does
  // not grow its index back step by step), up to MaxRetainedSlots, or
  // the room of roomFor entries when that is more; a larger table, or one
  // without keepRoom, is given back.
  template <typename TTake>
  void Clear(TTake&& take, bool keepRoom = true, std::size_t roomFor = 0) {
    // Each slot is freed as its buffer is taken, so that keeping the room
    // costs no second walk over the table.
    if (Count > 0)
      for (TSlot& slot : Slots)
        if (slot.Block != 0) {
          take(slot.Buffer);
          slot.Block = 0;
          slot.Distance = 0;
          slot.Buffer.reset();
        }
    Reset(keepRoom, roomFor);
  }
  // The slots the table has now; for tests.
  std::size_t Room() const { return Slots.size(); }
  // How many slots past its home block lies (0 when not indexed); for
  // tests.
  std::uint32_t DistanceFromHome(std::int32_t block) const {
    if (Count == 0 || block > Highest) return 0;
    std::size_t i = Home(block);
    for (std::uint32_t distance = 0;; ++distance, i = (i + 1) & Mask) {
      const TSlot& slot = Slots[i];
      if (slot.Block == block) return distance;
      if (slot.Block == 0 || slot.Distance < distance) return 0;
    }
  }
  // The most slots an emptied table keeps (1 MB).
  static constexpr std::size_t MaxRetainedSlots = std::size_t{1} << 16;

 private:
  // Distance is how far the slot lies past the block's home, kept beside
  // the block (in what would be padding) so that probes compare it without
  // hashing the block again.
  struct TSlot {
    std::int32_t Block = 0;
    std::uint32_t Distance = 0;
    std::unique_ptr<TBuffer> Buffer;
  };
  // Only asked while the table has slots (Bits at least 4).
  std::size_t Home(std::int32_t block) const {
    const auto number = static_cast<std::uint32_t>(block);
    const std::uint32_t turn = ((number >> (Bits > SpanBits ? Bits : SpanBits)) * 0x9E3779B9u) >> (32 - Bits);
    return static_cast<std::size_t>(number + turn) & Mask;
  }
  static constexpr int SpanBits = 16;
  static constexpr std::size_t MinSlots = 16;
  // Places the buffer of a block not indexed, in the order above, taking
  // it from buffer; with refuseIndexed, a block indexed already throws
  // std::logic_error. False, placing nothing, when the block would lie
  // maxShift slots or more past its home or more than maxShift entries
  // would move (0: no bound).
  bool Place(std::int32_t block, std::unique_ptr<TBuffer>& buffer, bool refuseIndexed, std::size_t maxShift);
  // How far an insert places a block past its home, and how many entries
  // it moves, while the table holds fewer than MaxSlotsPerEntry slots an
  // entry; beyond that the table grows first.
  static constexpr std::size_t MaxShift = 32;
  static constexpr std::size_t MaxSlotsPerEntry = 16;
  void Grow();
  // A table of size slots (a power of two), empty.
  void Allocate(std::size_t size);
  // Count entries are forgotten, their slots free already.
  void Reset(bool keepRoom, std::size_t roomFor = 0);

  std::vector<TSlot> Slots;
  std::size_t Mask = 0;
  // The table holds 2^Bits slots.
  int Bits = 0;
  std::size_t Count = 0;
  // No indexed block is higher (0 when none is indexed).
  std::int32_t Highest = 0;
};

// What the cache did, for tests and benchmarks.
struct TBufferCacheStats {
  std::int64_t Hits = 0;
  std::int64_t Misses = 0;
  std::int64_t Appends = 0;
  std::int64_t DiskReads = 0;   // read transfers
  std::int64_t BlocksRead = 0;  // whole blocks they brought
  std::int64_t DiskWrites = 0;  // write-back transfers
  std::int64_t BlocksWritten = 0;
  std::int64_t BlocksSpilled = 0;  // changed blocks written to the spill file
  std::int64_t SpillReads = 0;     // changed blocks read back from it
  // Walks of the whole cache to put the reusable chain in order again.
  std::int64_t ReusableRebuilds = 0;
  // Times a cache full of the blocks appended last, once written, set
  // every buffer aside for the next blocks.
  std::int64_t SetAside = 0;
};

class TBufferedFile : public TEngineFile {
 public:
  TBufferedFile(TDataEngine& engine, TBufferedFileOwner& table);
  ~TBufferedFile() override;

  TBufferedFileOwner& Table() const { return Owner; }
  // Grows whenever a buffer of this file may have changed: a load, a clear,
  // an assign, a dirty mark or a clean write-back, and whenever one leaves
  // the cache. A copy taken of a buffer at one count is still the buffer's
  // content while the count stays the same.
  std::uint64_t BufferStateCount() const { return StateCount; }
  // Grows whenever the bytes this object gives for the file may have come
  // to differ: a buffer marked dirty, assigned or dropped unwritten, every
  // buffer dropped (the next reads take what the file holds then), and
  // every write, truncation, open or close through the file (WriteStamp).
  // Loads and buffers leaving the cache unchanged do not move it: what a
  // reader gathered from the file's blocks holds while it stands (and
  // while the caller's locks keep every other writer out).
  std::uint64_t ContentStamp() const { return ContentChanges + WriteStamp(); }

  // Opens only when not open.
  void Open() override;
  // Frees every buffer (dirty ones too), then closes.
  void Close() override;
  // These pass on to the engine file; they also tell EmptyFile that the
  // file may no longer end where it last cut it.
  void CreateFile() override;
  void CreateNewFile() override;
  void DecompressFromFile(std::string_view sourceName, const TFileProgress& progress = {},
                          std::uint16_t step = 0) override;
  void DecompressFrom(TEngineFile& sourceFile, std::int64_t size, const TFileProgress& progress = {},
                      std::uint16_t step = 0) override;
  void Write(const void* buffer, std::int32_t count) override;
  void WriteAt(std::int64_t offset, const void* buffer, std::int32_t count) override;

  // --- what each kind of table file supplies

  // A new buffer of the file's kind.
  virtual std::unique_ptr<TBuffer> NewBufferObject() = 0;
  // Raises the file's corrupt-buffers error (8962, 8965 or 8963).
  virtual void RaiseBuffersCorrupt() = 0;
  // Before a block is appended; raises 9479 when the file may not grow.
  // This class checks the size against the engine's MaxTableFileSize.
  virtual void CheckCanGrow();
  // The block count grew by one; the header is modified.
  virtual void BlockAppended() = 0;
  virtual std::int32_t GetMaxBufferCount() = 0;
  virtual std::int32_t GetMaxReadAhead() = 0;
  virtual std::int32_t GetBlockSize() = 0;
  virtual std::int32_t GetBufferSize() = 0;
  virtual std::int64_t GetFirstBlockOffset() = 0;
  virtual std::int32_t GetBlockCount() = 0;
  virtual std::uint32_t GetChangeCount() = 0;
  // By how much the limit grows when nothing can be replaced.
  virtual std::uint8_t GetCapacityGrowth() = 0;
  // Blocks to read on a miss; this class answers 1.
  virtual std::int32_t GetReadAheadCount(TBufferClient* client, std::uint8_t direction);
  // After a create or open: the limit := GetMaxBufferCount, then the
  // maximum read-ahead := GetMaxReadAhead; then the limit rises to the
  // floor (SetLimitFloor), the read-ahead staying the file's own.
  virtual void ResetCache();
  virtual void ReadHeader() = 0;
  // When forced or modified: change counter + 1, write, mark the table
  // written. True when written.
  virtual bool WriteHeader(bool force) = 0;
  virtual void MarkHeaderModified() = 0;
  // Cuts the file after the header (at the first block), unless it ends
  // there already (an exclusive file that this object cut there and has
  // not written past since is known to, without asking the system);
  // subclasses then reset their header fields.
  virtual void EmptyFile();
  virtual void CheckHeader() = 0;
  virtual bool VerifyRepair(TBufferClient* client, bool verifyOnly) = 0;
  // Re-reads the header; true when its change counter differs.
  virtual bool HeaderChanged() = 0;

  // --- the cache

  // True with buffer pinned. False with buffer nullptr when, before going to
  // disk, the client found the table changed: every buffer was dropped, and
  // the caller starts its operation again without touching buffers it got
  // before (releasing them stays safe). Block count + 1 appends a cleared
  // block. direction: 0 none, 1 forward, any other backward.
  bool GetBuffer(TBufferClient* client, std::int8_t indexNumber, std::int32_t blockNumber, bool readAheadAllowed,
                 std::uint8_t direction, TBuffer*& buffer);
  // Appends a block (block count + 1) as GetBuffer does, pinned, for a
  // caller that writes every byte of the buffer's size before anything
  // reads it or the caller lets it go (a record stored whole). A buffer
  // of a kind whose load writes all it shows, showing nothing past its
  // size, then comes as it was instead of cleared: the caller's bytes
  // replace it all.
  TBuffer* AppendBuffer(std::int8_t indexNumber);
  // Unpins; nothing for nullptr. Inline: every block a cursor reads or
  // writes passes here.
  void ReleaseBuffer(TBuffer* buffer) {
    if (!buffer) return;
    buffer->Unpin();
    if (buffer->Orphaned && buffer->Pins == 0) ReleaseOrphan(buffer);
  }
  // --- a run of blocks read for copying out
  //
  // A reader that copies each block out at once and keeps no buffer (a
  // step to the neighbouring record in file order) needs no cached buffer
  // per block it reads ahead: its miss reads the blocks GetBuffer would
  // read ahead into one piece of memory, the run, and the blocks after it
  // are copied from there until the reader passes the run's end. The run
  // holds the blocks as the disk did when it was read, and is forgotten
  // whenever the disk could have changed under it or the cache is dropped
  // (anything written to the file or cutting it, an undo, a change of
  // another process found, a close). A block this process changed since
  // (cached changed, or spilled) is newer than its image and is read as
  // cached; any other block of the run is copied from its image, which a
  // clean buffer cached of it matches (both are what the disk held). So a
  // transaction's scan past the records it changed reads the others in
  // runs as well (without changed blocks a block of the run needs no
  // look-up); a miss of a block not changed, while no undoable change is
  // active, reads a run. One outside the run that is cached is GetBuffer's.
  //
  // The image of blockNumber (block-size bytes as the disk holds them, not
  // deciphered) from the run, reading a run at it first when it is not in
  // one, with read-ahead in direction (1 forward, any other but 0
  // backward) as GetBuffer reads ahead. True with image nullptr where the
  // caller takes GetBuffer's way instead (whose miss of a block in the run
  // loads it from there): the block is changed (cached changed, or spilled), or cached and not in the run, or not
  // within the blocks; a change is active, or no client or direction is given. False, image nullptr, when before going
  // to disk the client found the table changed, as GetBuffer answers. The image stays valid until the next call on the
  // file.
  bool GetRunImage(TBufferClient* client, std::int32_t blockNumber, std::uint8_t direction, const std::uint8_t*& image);
  // The blocks the run holds now; 0 when there is none. For tests.
  std::int32_t RunBlockCount() const { return RunCount; }

  // Writes dirty, unpinned buffers back, consecutive blocks in one transfer.
  // Outside making room a pinned dirty buffer is corruption. True when
  // anything was written.
  bool WriteDirtyBuffers(bool makingRoom);
  // Drops every buffer from the cache (dirty ones too); unpinned ones are
  // kept aside for reuse by the cache itself.
  void FreeAllBuffers();
  // Frees clean buffers down to the limit and sets the limit back; of the
  // buffers kept aside, only as many stay as the limit leaves room for.
  void TrimCache();
  // The cache holds at least count buffers before it replaces any: a
  // private result's memory budget (see TDataTable::KeepResultCached),
  // where it is larger than the file's own limit. The limit becomes the
  // larger of the two now (no less than the buffers cached) and at every
  // reset and trim; 0 gives the file its own limit alone. Closing the file
  // sets it back to 0. A count the memory budget current on the thread
  // will not hold (MemoryBudget.h) is halved until it does.
  void SetLimitFloor(std::int32_t count);
  std::int32_t LimitFloor() const { return Floor; }
  std::int64_t GetSizeFromBlocks();
  std::int64_t BlockOffset(std::int32_t blockNumber);

  // max(1, min(maxBytes div (bufferSize + objectSize), maxCount)); maxCount
  // (at least 1) when bufferSize is 0.
  static std::int32_t BufferLimitFor(std::int32_t maxBytes, std::int32_t maxCount, std::int32_t bufferSize,
                                     std::int32_t objectSize);

  // --- an undoable change

  // A change at a time: BeginChange while one is active throws
  // std::logic_error. EndChange keeps what the change did; UndoChange puts
  // each block the change fetched back as it was (a copy of a dirty one,
  // with its dirty flag, in the same buffer when still cached; any other
  // dropped without writing, a pinned one orphaned) and, in subclasses,
  // the header. Both do nothing without an active change.
  void BeginChange();
  void EndChange();
  void UndoChange();
  bool ChangeActive() const { return Changing; }
  // Before the change's own write-back: notes the dirty blocks the change
  // has not fetched, so that undoing a flushed change makes them dirty
  // again.
  void NoteUnfetchedDirtyBlocks();
  // A caller that changes only known parts of a block (a key count, the
  // entries from an insert's place on) fetches it for parts: as GetBuffer
  // (never reading ahead), except that a block holding earlier changes of
  // the transaction is not copied whole for the undo. Before each write
  // the caller notes what it changes with NotePart (those bytes, the size
  // and the kind's state), or the whole block with NoteWhole before a
  // change it cannot bound. A block the savepoint does not hold yet is
  // noted whole at the fetch, since the savepoint keeps its state at the
  // mark. Without a change both notes do nothing.
  bool GetBufferForParts(TBufferClient* client, std::int8_t indexNumber, std::int32_t blockNumber, TBuffer*& buffer);
  void NotePart(TBuffer& buffer, std::int32_t offset, std::int32_t length);
  void NoteWhole(TBuffer& buffer);
  // The bytes the change's notes of parts keep; for tests.
  std::size_t PartNoteBytes() const { return PartBytes.size(); }

  // --- a savepoint inside a transaction

  // One at a time: BeginSavepoint while one or a change is active throws
  // std::logic_error. RollBackToSavepoint puts every block changed
  // since the mark back as it stood then (a copy that the savepoint kept
  // in its temporary file goes back by way of the spill file), drops what
  // the table file still holds as it was, and puts the header back;
  // ReleaseSavepoint keeps the changes. Both end the savepoint and do
  // nothing without one; a change still active is undone first. A commit's
  // write-back and dropping the cache end it too.
  void BeginSavepoint();
  void ReleaseSavepoint();
  void RollBackToSavepoint();
  bool SavepointActive() const { return Savepoint.Active; }
  // Blocks the savepoint holds copies of, in memory and in its file.
  std::int32_t SavepointCopies() const { return Savepoint.Copies(); }
  std::int32_t SavepointCopiesInFile() const { return Savepoint.InFile; }

  // --- inspection

  std::int32_t BufferCount() const { return Buffers.Size(); }
  std::int32_t BufferLimit() const { return Limit; }
  std::int32_t MaxReadAhead() const { return ReadAheadLimit; }
  // The numbers of the dirty buffers and of the spilled blocks (within the
  // block count), ascending: what the next write-back will overwrite.
  std::vector<std::int32_t> DirtyBlocks();
  // DirtyBlocks is not empty, without listing them.
  bool HasDirtyBlocks() const { return !DirtyList.empty() || SpilledBits.Count() > 0; }
  // Changed blocks held in the spill file, not in memory.
  std::int32_t SpilledBlockCount() const { return SpilledBits.Count(); }
  // How many times its limit a file's cache may hold in a transaction
  // before the oldest changed blocks go to the spill file: the default,
  // unless a test or benchmark lowered it for the whole process, so that a
  // small transaction spills as a large one does. At least 1.
  static constexpr std::int32_t DefaultSpillFactor = 64;
  static std::int32_t SpillFactor();
  static void SetSpillFactor(std::int32_t factor);
  // The cached buffer of blockNumber, or nullptr; the chain is not touched.
  TBuffer* FindBuffer(std::int32_t blockNumber) const;
  TBuffer* MostRecent() const { return MostRecentBuffer; }
  TBuffer* LeastRecent() const { return LeastRecentBuffer; }
  const TBufferCacheStats& Stats() const { return Counters; }
  // Walks the whole cache and compares it with the dirty list: true when
  // the list holds exactly the cached dirty buffers, each once. For tests.
  bool DirtyListMatchesCache() const;
  // The buffer replacement takes next (the least recently used clean,
  // unpinned one), or nullptr.
  TBuffer* NextVictim();
  // Walks the recently-used chain: true when the chain of reusable buffers
  // holds exactly its clean, unpinned buffers, in its order. For tests.
  bool ReusableChainMatchesCache();

 protected:
  // Raises code naming the table and database.
  [[noreturn]] void RaiseTableError(std::uint16_t code) const;
  // What a subclass keeps beside the blocks for an undo (its header).
  virtual void SaveChangeState(TUndoScope) {}
  virtual void RestoreChangeState(TUndoScope) {}

 private:
  // A block the change fetched: its state before, a copy when it was
  // dirty, none when undo simply drops it; or a part of it (PartSize not
  // negative): the size it had, and at PartAt of PartBytes its state
  // (StateLength bytes) and then the Length bytes it held from Offset.
  struct TChangedBlock {
    std::int32_t Block;
    std::unique_ptr<TBuffer> Before;
    std::int32_t PartSize = -1;
    std::int32_t Offset = 0;
    std::int32_t Length = 0;
    std::uint32_t StateLength = 0;
    std::size_t PartAt = 0;
  };
  // A block's state at the savepoint's mark: a copy in memory, or at
  // FileSlot of the savepoint's file, or neither when the table file holds
  // it (or it lay past the end).
  struct TSavedBlock {
    std::int32_t Block;
    std::unique_ptr<TBuffer> Copy;
    std::int64_t FileSlot = -1;
  };
  // One bit per block number, grown as blocks join, and how many are set.
  class TBlockBits {
   public:
    bool Has(std::int32_t blockNumber) const {
      const auto bit = static_cast<std::size_t>(blockNumber);
      return Members > 0 && bit / 64 < Words.size() && (Words[bit / 64] >> (bit % 64) & 1) != 0;
    }
    void Set(std::int32_t blockNumber, bool value);
    std::int32_t Count() const { return Members; }
    // The first member from `from` to `last` that except (when given)
    // does not hold, or 0 when there is none.
    std::int32_t NextFrom(std::int32_t from, std::int32_t last, const TBlockBits* except = nullptr) const;
    // Empties the set, keeping its words.
    void Clear();
    // Empties the set and frees its words.
    void Release();
    // visit(blockNumber) for each member, ascending; visit may take members
    // out.
    template <typename TVisit>
    void ForEach(TVisit visit) const {
      for (std::size_t w = 0; w < Words.size(); ++w)
        for (std::uint64_t word = Words[w]; word != 0; word &= word - 1)
          visit(static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
    }

    // visit(blockNumber) for each member of this set up to last and each
    // of other, ascending, once; a word at a time.
    template <typename TVisit>
    void ForEachWith(const TBlockBits& other, std::int32_t last, TVisit visit) const {
      const std::size_t words = std::max(Words.size(), other.Words.size());
      const auto lastWord = static_cast<std::size_t>(std::max(last, 0)) / 64;
      for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t mine = w < Words.size() && w <= lastWord ? Words[w] : 0;
        if (w == lastWord && last % 64 != 63) mine &= (std::uint64_t{2} << (last % 64)) - 1;
        if (last < 0) mine = 0;
        for (std::uint64_t word = mine | (w < other.Words.size() ? other.Words[w] : 0); word != 0; word &= word - 1)
          visit(static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
      }
    }

   private:
    std::vector<std::uint64_t> Words;
    std::int32_t Members = 0;
  };
  // The savepoint: the blocks it holds, each once, with their bits; those
  // the table file holds as they were (no copy, the most of a statement's
  // first change of a transaction's blocks) by their bits alone, the others
  // in Blocks; how many of these have their copy in its file.
  struct TSavepoint {
    bool Active = false;
    std::vector<TSavedBlock> Blocks;
    TBlockBits Held;
    TBlockBits WithoutCopy;
    std::int32_t InFile = 0;
    // No copy before this place in Blocks is in memory.
    std::size_t CopiesMovedUpTo = 0;
    std::unique_ptr<TEngineFile> File;
    std::int32_t Copies() const { return static_cast<std::int32_t>(Blocks.size()); }
  };
  void NoteBlock(std::int32_t blockNumber, TBuffer* cached);
  void FinishChange();
  // The ending change's notes of blocks the savepoint does not hold yet go
  // to the savepoint.
  void KeepChangeForSavepoint();
  // A copy, or nullptr, recycled for the next change's notes.
  void RecycleCopy(std::unique_ptr<TBuffer> copy);
  // Writes up to count of the oldest copies still in memory to the
  // savepoint's file in one transfer; when the file cannot be made or
  // written they stay in memory.
  void MoveCopiesToFile(std::size_t count);
  // Puts saved back as the block's content (RollBackToSavepoint).
  void RestoreSaved(TSavedBlock& saved);
  // Ends the savepoint; with closeFile its file goes too.
  void ForgetSavepoint(bool closeFile);
  // A private temporary file of the engine's for spilled blocks or the
  // savepoint's copies; nullptr when none can be made.
  std::unique_ptr<TEngineFile> MakeTemporaryFile();
  // Out of the cache without writing; a pinned one waits as an orphan.
  void DropBuffer(TBuffer* buffer);
  // FreeAllBuffers, keeping unpinned buffers aside and the index's room
  // only with keepSpares.
  void DropAllBuffers(bool keepSpares);
  // Every buffer out of the index, the chains and the dirty list; the
  // unpinned ones aside (with keepSpares, up to the limit), the pinned
  // ones orphaned.
  void LetGoOfBuffers(bool keepSpares);
  // The cache holds only changed buffers, the blocks appended last before
  // blockNumber, which is being appended.
  bool AppendedRunCached(std::int32_t blockNumber);
  // Every buffer, clean and unpinned, goes aside for the next ones.
  void SetAsideAll();
  friend class TBuffer;
  void ListDirty(TBuffer& buffer);
  void UnlistDirty(TBuffer& buffer);
  // The buffer leaves the index (freed or orphaned), so it leaves the list.
  void Detach(TBuffer& buffer);

  [[noreturn]] void BuffersCorrupt();
  void LinkMostRecent(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  // A pinned buffer (so out of the reusable chain) that is not the most
  // recent becomes the most recent.
  void MovePinnedToFront(TBuffer* buffer);
  TBuffer* FindVictim();
  // The reusable chain follows pins, the dirty flag and the recency chain.
  bool Eligible(const TBuffer& buffer) const {
    return buffer.InCache && !buffer.IsDirty && buffer.Pins == 0 && !buffer.Orphaned;
  }
  void UnlinkReusable(TBuffer& buffer);
  // buffer became reusable where it stands in the recency chain.
  void BecameReusable(TBuffer& buffer);
  void RebuildReusable();
  // A cleared buffer for blockNumber, in the list and at the recent end:
  // new while below the limit, else the least recently used clean and
  // unpinned one, else new with the limit raised. With filledWhole (a
  // load, or a caller that overwrites every byte of the size), a buffer
  // whose load writes all it shows is left for that writer to fill. With
  // pinned it comes pinned, never having joined the reusable chain.
  TBuffer* AllocBuffer(std::int8_t indexNumber, std::int32_t blockNumber, bool filledWhole = false,
                       bool pinned = false);
  // The append of GetBuffer and AppendBuffer: blockNumber is the block
  // count + 1.
  TBuffer* AppendBlock(std::int8_t indexNumber, std::int32_t blockNumber, bool filledWhole);
  // The last ReleaseBuffer of a buffer dropped while pinned frees it.
  void ReleaseOrphan(TBuffer* buffer);
  // Blocks a miss at blockNumber reads in direction (0: only the block).
  std::int32_t ReadCount(TBufferClient* client, std::int32_t blockNumber, std::uint8_t direction);
  // The run is of no more use (see GetRunImage); its memory stays.
  void ForgetRun() { RunCount = 0; }
  bool RunHolds(std::int32_t blockNumber) const {
    return RunCount > 0 && blockNumber >= RunFirst && blockNumber - RunFirst < RunCount;
  }
  // --- the spill file
  bool Spilled(std::int32_t blockNumber) const { return SpilledBits.Has(blockNumber); }
  void SetSpilled(std::int32_t blockNumber, bool value) { SpilledBits.Set(blockNumber, value); }
  // Moves least recently used changed buffers to the spill file, keeping
  // their objects as spares; false when it moved none (none can go, or the
  // spill file cannot be written).
  bool SpillOldest();
  // The spilled block, loaded back into the cache, dirty and unpinned.
  TBuffer* LoadSpilled(std::int8_t indexNumber, std::int32_t blockNumber);
  // Writes the spilled blocks that the cache does not hold newer to the
  // table file; true when it wrote any.
  bool WriteSpilledBlocks();
  // The blocks of the cached dirty buffers, as bits: what the cache holds
  // newer than the spill file.
  TBlockBits CachedDirtyBits() const;
  // WriteDirtyBuffers's write of the cached dirty buffers.
  bool WriteCachedBuffers(bool makingRoom);
  // Forgets every spilled block; with closeFile the spill file goes too.
  void ForgetSpilled(bool closeFile);
  void RemoveBuffer(TBuffer* buffer);
  TBuffer* ReadBlocks(std::int8_t indexNumber, std::int32_t blockNumber, std::uint8_t direction, std::int32_t count);
  TBuffer* LoadBlock(std::int8_t indexNumber, std::int32_t blockNumber, std::span<const std::uint8_t> image);
  bool ShortReadAllowed() const;
  std::uint8_t* Scratch(std::unique_ptr<std::uint8_t[]>& memory, std::int32_t& capacity, std::int32_t size);
  void ReleaseScratch(std::unique_ptr<std::uint8_t[]>& memory, std::int32_t& capacity);
  // The buffers the cache may hold past its own limit (GetMaxBufferCount)
  // count against the memory budget current when it first grew (a server
  // session's, MemoryBudget.h); mayRefuse: growing is refused first when
  // the budget would not hold it.
  void ChargeGrowth(std::int32_t limit, bool mayRefuse);

  TBufferedFileOwner& Owner;
  // Where EmptyFile last left the end of the file, while nothing has
  // written past it or moved the end since; -1 when unknown.
  std::int64_t CutAt = -1;
  // Every cached buffer by block number. Write-back sorts what it selects,
  // so blocks still reach the disk in block order; a hash keeps a miss from
  // shifting thousands of entries of a sorted array.
  TBufferIndex Buffers;
  TBuffer* MostRecentBuffer = nullptr;
  TBuffer* LeastRecentBuffer = nullptr;
  std::int32_t Limit = 0;
  std::int32_t Floor = 0;
  TMemoryCharge Growth;  // Limit past GetMaxBufferCount (ChargeGrowth)
  std::int32_t ReadAheadLimit = 1;
  // The read in progress: a dirty buffer inside it is not written back.
  std::int64_t ReadOffset = 0;
  std::int32_t ReadSize = 0;
  std::unique_ptr<std::uint8_t[]> ReadMemory;
  std::int32_t ReadCapacity = 0;
  std::unique_ptr<std::uint8_t[]> WriteMemory;
  std::int32_t WriteCapacity = 0;
  // The run (GetRunImage): RunCount blocks of RunBlockBytes from RunFirst,
  // their images one after another in RunMemory.
  std::unique_ptr<std::uint8_t[]> RunMemory;
  std::int32_t RunCapacity = 0;
  std::int32_t RunFirst = 0;
  std::int32_t RunCount = 0;
  std::int32_t RunBlockBytes = 0;
  // Where a reader going straight on needs its next run (the block past
  // the last run read, in its direction), and how many blocks that run
  // read: kept when the run is forgotten, so that a scan's runs grow.
  std::int32_t RunNext = 0;
  std::int32_t RunLast = 0;
  bool RunForward = true;
  std::vector<TBuffer*> WriteList;
  // The buffers a spill chose, kept between spills: a transaction past its
  // bound spills a batch per few new buffers.
  std::vector<TBuffer*> SpillList;
  // Every cached dirty buffer, in no order; each knows its slot, so joining
  // and leaving cost the same whatever the cache holds.
  std::vector<TBuffer*> DirtyList;
  std::vector<std::unique_ptr<TBuffer>> Orphans;
  // Buffers FreeAllBuffers let go of, for AllocBuffer to take before it
  // makes new ones; none once the file is closed, and no more than a trim
  // leaves room for.
  std::vector<std::unique_ptr<TBuffer>> SpareBuffers;
  TBuffer* MostRecentReusable = nullptr;
  TBuffer* LeastRecentReusable = nullptr;
  // Set when a buffer turned reusable far from any other (a write-back
  // cleaning many at once): the chain is rebuilt by one walk when next
  // asked, instead of a search per buffer.
  bool ReusableStale = false;
  TBufferCacheStats Counters;
  bool Changing = false;
  std::uint32_t ChangeNumber = 0;
  std::uint64_t StateCount = 0;
  std::uint64_t ContentChanges = 0;
  std::vector<TChangedBlock> ChangedBlocks;
  // The bytes of the change's notes of parts.
  std::vector<std::uint8_t> PartBytes;
  // GetBuffer serves GetBufferForParts.
  bool FetchingParts = false;
  // Copies of earlier changes kept for reuse, so a change in a long
  // transaction does not allocate one per dirty block it fetches.
  std::vector<std::unique_ptr<TBuffer>> SpareCopies;
  // An undo puts blocks back: nothing may spill meanwhile.
  bool Undoing = false;
  // The blocks whose latest content lies in the spill file (unless the
  // cache holds the block, which is then newer).
  TBlockBits SpilledBits;
  std::unique_ptr<TEngineFile> SpillFile;
  TSavepoint Savepoint;
};

inline void TBuffer::Pin() {
  if (Pins == UINT16_MAX) PinnedTooOften();
  ++Pins;
  if (Reusable) File.UnlinkReusable(*this);
}

inline void TBuffer::Unpin() {
  if (Pins == 0) return;
  if (--Pins == 0 && InCache && !IsDirty) File.BecameReusable(*this);
}

inline void TBuffer::SetDirty(bool value) {
  ++File.StateCount;
  const bool was = IsDirty;
  IsDirty = value;
  if (value) {
    ++File.ContentChanges;
    if (InCache && DirtySlot < 0) File.ListDirty(*this);
    if (Reusable) File.UnlinkReusable(*this);
  } else {
    if (DirtySlot >= 0) File.UnlistDirty(*this);
    if (was && InCache) File.BecameReusable(*this);
  }
}

}  // namespace brisel
