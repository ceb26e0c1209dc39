#include "engine/storage/files/FileLayer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/lib/EngineError.h"

namespace brisel {
namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// The position that Seek moves to; false when the sum overflows.
bool MovedPosition(std::int64_t from, std::int64_t offset, std::int64_t& result) {
  return !__builtin_add_overflow(from, offset, &result);
}

// The new position for origin, or nullopt-like false when it leaves the
// position unchanged.
bool SeekTarget(int origin, std::int64_t current, std::int64_t fileSize, std::int64_t offset, std::int64_t& result) {
  switch (origin) {
    case 0: result = offset; return true;
    case 1: return MovedPosition(current, offset, result);
    case 2: return MovedPosition(fileSize, offset, result);
    default: return false;
  }
}

// The negated engine code of the calling thread's last OS error, kept as
// the pending OS error of the next engine error.
std::int32_t OsFailure() { return -EngineErrors().SaveOSError(); }

// A transfer's byte count, or -1 with the OS error kept.
std::int32_t Transferred(std::int32_t count) {
  if (count >= 0) return count;
  OsFailure();
  return -1;
}

// The open for writing was refused, where reading may still be allowed.
bool IsWriteRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Ok, with the OS error kept when it is false.
bool Succeeded(bool ok) {
  if (!ok) OsFailure();
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// TBaseFile: handles, positions and the in-process lock list

std::int32_t TBaseFile::FindHandle(std::int32_t handle) const {
  // A file mostly has one handle, found without a search.
  if (Handles.size() == 1) return Handles.front().Number == handle ? 0 : -1;
  auto it = std::lower_bound(Handles.begin(), Handles.end(), handle,
                             [](const THandleRecord& r, std::int32_t n) { return r.Number < n; });
  if (it == Handles.end() || it->Number != handle) return -1;
  return static_cast<std::int32_t>(it - Handles.begin());
}

TBaseFile::THandleRecord* TBaseFile::HandleRecord(std::int32_t handle) {
  if (Handles.size() == 1) return Handles.front().Number == handle ? &Handles.front() : nullptr;
  const std::int32_t i = FindHandle(handle);
  return i < 0 ? nullptr : &Handles[static_cast<std::size_t>(i)];
}

std::int32_t TBaseFile::AddHandle() {
  if (LastHandle == INT32_MAX) return -BRISEL_OSEMFILE;
  Handles.push_back(THandleRecord{++LastHandle, 0});
  HandleCount.store(static_cast<std::int32_t>(Handles.size()), std::memory_order_release);
  return LastHandle;
}

bool TBaseFile::DropHandle(std::int32_t handle) {
  const std::int32_t i = FindHandle(handle);
  if (i < 0) return false;
  Handles.erase(Handles.begin() + i);
  HandleCount.store(static_cast<std::int32_t>(Handles.size()), std::memory_order_release);
  return true;
}

void TBaseFile::DropAllHandles() {
  Handles.clear();
  HandleCount.store(0, std::memory_order_release);
}

std::int64_t TBaseFile::GetSize() {
  TGuard guard(Access);
  return Size;
}

std::int32_t TBaseFile::CreateFile() {
  TGuard guard(Access);
  const std::int32_t handle = AddHandle();
  if (handle > 0) Size = 0;
  return handle;
}

std::int32_t TBaseFile::OpenFile() {
  TGuard guard(Access);
  return AddHandle();
}

bool TBaseFile::CloseFile(std::int32_t handle) {
  TGuard guard(Access);
  // As with a disk file, whose locks go with its one OS handle: an
  // in-memory file outlives its last close, its locks must not.
  if (DropHandle(handle) && OpenCount() == 0) {
    std::lock_guard locks(LockListSection);
    Locks.clear();
  }
  return true;
}

std::int32_t TBaseFile::RenameFile(std::string_view newName) {
  TGuard guard(Access);
  SetFileName(newName);
  return 0;
}

std::int32_t TBaseFile::DeleteFile() { return 0; }

std::int32_t TBaseFile::Read(std::int32_t handle, void*, std::int32_t count) {
  TGuard guard(Access);
  THandleRecord* h = HandleRecord(handle);
  if (h == nullptr) return 0;
  if (count < 0) return -1;
  if (h->Position < 0 || h->Position >= Size) return 0;
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(count, Size - h->Position));
  h->Position += n;
  return n;
}

std::int32_t TBaseFile::AdvanceWrite(THandleRecord& h, std::int32_t count) {
  if (count < 0 || h.Position < 0) return -1;
  if (count == 0) {
    Size = h.Position;
    return 0;
  }
  std::int64_t end = 0;
  if (!MovedPosition(h.Position, count, end)) return -1;
  Size = std::max(Size, end);
  h.Position = end;
  return count;
}

std::int32_t TBaseFile::Write(std::int32_t handle, const void* buffer, std::int32_t count) {
  TGuard guard(Access);
  THandleRecord* h = HandleRecord(handle);
  if (h == nullptr) return 0;
  return WriteFromPosition(*h, buffer, count);
}

std::int32_t TBaseFile::WriteFromPosition(THandleRecord& h, const void*, std::int32_t count) {
  return AdvanceWrite(h, count);
}

std::int32_t TBaseFile::ReadAt(std::int32_t handle, std::int64_t offset, void* buffer, std::int32_t count) {
  TGuard guard(Access);
  Seek(handle, 0, offset);
  return Read(handle, buffer, count);
}

std::int32_t TBaseFile::WriteAt(std::int32_t handle, std::int64_t offset, const void* buffer, std::int32_t count) {
  TGuard guard(Access);
  THandleRecord* h = HandleRecord(handle);
  if (h == nullptr) return offset == 0 ? 0 : -1;
  h->Position = offset;
  return WriteFromPosition(*h, buffer, count);
}

bool TBaseFile::Flush(std::int32_t) { return true; }

std::int64_t TBaseFile::Seek(std::int32_t handle, int origin, std::int64_t offset) {
  TGuard guard(Access);
  THandleRecord* h = HandleRecord(handle);
  if (h == nullptr) return 0;
  std::int64_t target = 0;
  if (SeekTarget(origin, h->Position, Size, offset, target)) h->Position = target;
  return h->Position;
}

std::int32_t TBaseFile::FindLock(std::int64_t offset) const {
  auto it = std::lower_bound(Locks.begin(), Locks.end(), offset,
                             [](const TLockRecord& r, std::int64_t o) { return r.Start < o; });
  const auto index = static_cast<std::int32_t>(it - Locks.begin());
  if (it != Locks.end() && it->Start == offset) return index;
  return -index - 1;
}

std::size_t TBaseFile::LockCount() const {
  std::lock_guard guard(LockListSection);
  return Locks.size();
}

std::optional<std::size_t> TBaseFile::FreeLockSlot(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || length < 1 || length - 1 > INT64_MAX - offset) return std::nullopt;
  const std::int64_t end = offset + (length - 1);
  const std::int32_t found = FindLock(offset);
  if (found >= 0) return std::nullopt;
  const auto at = static_cast<std::size_t>(-found - 1);
  if (at > 0 && Locks[at - 1].End >= offset) return std::nullopt;
  if (at < Locks.size() && end >= Locks[at].Start) return std::nullopt;
  return at;
}

bool TBaseFile::LockRange(std::int64_t offset, std::int64_t length) {
  std::lock_guard guard(LockListSection);
  const std::optional<std::size_t> at = FreeLockSlot(offset, length);
  if (!at) return false;
  Locks.insert(Locks.begin() + static_cast<std::ptrdiff_t>(*at), TLockRecord{offset, offset + (length - 1), length});
  return true;
}

bool TBaseFile::RangeLockable(std::int64_t offset, std::int64_t length) {
  std::lock_guard guard(LockListSection);
  return FreeLockSlot(offset, length).has_value();
}

bool TBaseFile::UnlockRange(std::int64_t offset, std::int64_t) {
  std::lock_guard guard(LockListSection);
  const std::int32_t found = FindLock(offset);
  if (found < 0) return false;
  Locks.erase(Locks.begin() + found);
  return true;
}

std::int32_t TBaseFile::Resume(TResumeShare) { return -BRISEL_OSENOENT; }

void TBaseFile::Discard() {
  TGuard guard(Access);
  DropAllHandles();
  std::lock_guard locks(LockListSection);
  Locks.clear();
}

// ---------------------------------------------------------------------------
// TMemoryFile

namespace {

// Freed blocks kept for the next ones made, up to a megabyte. Never
// destroyed: memory files outlive every other static (the engine's
// registry), and a block may be freed on any thread.
struct TBlockPool {
  static constexpr std::size_t MaxBlocks = 16;
  std::mutex Section;
  std::vector<std::uint8_t*> Free;
};

// A new block's pages mapped in one call rather than a fault each as the
// block is first written. Only the whole pages inside the range; where the
// system cannot, the faults come as ever.
void MapPagesNow(std::uint8_t* bytes, std::size_t count) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + count) & ~(page - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  static_cast<void>(bytes);
  static_cast<void>(count);
#endif
}

TBlockPool& BlockPool() {
  static TBlockPool* const pool = [] {
    auto* made = new TBlockPool;
    made->Free.reserve(TBlockPool::MaxBlocks);
    return made;
  }();
  return *pool;
}

}  // namespace

void TMemoryFile::TBlockReturn::operator()(std::uint8_t* block) const noexcept {
  if (block == nullptr) return;
  TBlockPool& pool = BlockPool();
  {
    std::lock_guard guard(pool.Section);
    if (pool.Free.size() < TBlockPool::MaxBlocks) {
      pool.Free.push_back(block);
      return;
    }
  }
  delete[] block;
}

TMemoryFile::TBlock TMemoryFile::NewBlock(bool mapNow) {
  TBlockPool& pool = BlockPool();
  {
    std::lock_guard guard(pool.Section);
    if (!pool.Free.empty()) {
      std::uint8_t* block = pool.Free.back();
      pool.Free.pop_back();
      return TBlock(block);
    }
  }
  TBlock block(new std::uint8_t[BlockSize]);
  if (mapNow) MapPagesNow(block.get(), BlockSize);
  return block;
}

TMemoryFile::TMemoryFile(TDiskName diskName) : DiskName(std::move(diskName)) {}

TMemoryFile::~TMemoryFile() { DropDisk(); }

void TMemoryFile::SetAllocatedSize(std::int64_t newSize) {
  if (newSize <= 0) {
    Blocks.clear();
    Allocated = 0;
    Charge.Set(0);
    DropDisk();
    return;
  }
  newSize = std::min(newSize, MaxSize);
  // The disk file grows as it is written, within the disk budget.
  if (Disk) {
    DiskCharge.Take(std::max(newSize, DiskCharge.Bytes()));
    return;
  }
  const std::size_t blocks = static_cast<std::size_t>((newSize + BlockSize - 1) / BlockSize);
  if (blocks <= Blocks.size()) return;
  const auto bytes = static_cast<std::int64_t>(blocks) * BlockSize;
  if (DiskName && Temporary() && !Charge.TryTake(bytes) && MoveToDisk(newSize)) return;
  // Left unfilled: Write zeroes whatever part of a block the file's size
  // comes to cover without being written (a hole), so only bytes that can
  // be read are ever touched.
  while (Blocks.size() < blocks) Blocks.push_back(NewBlock(!Blocks.empty()));
  Allocated = static_cast<std::int32_t>(Blocks.size() * BlockSize);
  Charge.Set(Allocated);
}

bool TMemoryFile::MoveToDisk(std::int64_t newSize) {
  DiskCharge.Take(std::max(newSize, Size));
  auto disk = std::make_unique<TPhysicalFile>();
  disk->SetTemporary(true);
  std::int32_t handle = 0;
  // A name another thread took between the choice and the create is
  // chosen again.
  for (int attempt = 0; handle <= 0 && attempt < 4; ++attempt) {
    try {
      disk->SetFileName(DiskName());
    } catch (const std::exception&) {
      DiskCharge.Set(0);
      return false;
    }
    handle = disk->CreateNewFile();
  }
  if (handle <= 0) {
    DiskCharge.Set(0);
    return false;
  }
  // The bytes the file holds; those past its size are never read.
  for (std::size_t block = 0; block < Blocks.size() && static_cast<std::int64_t>(block) * BlockSize < Size; ++block) {
    const std::int64_t at = static_cast<std::int64_t>(block) * BlockSize;
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(BlockSize, Size - at));
    if (disk->WriteAt(handle, at, Blocks[block].get(), count) != count) {
      disk->CloseFile(handle);
      disk->DeleteFile();
      DiskCharge.Set(0);
      return false;
    }
  }
  Blocks.clear();
  Allocated = 0;
  Charge.Set(0);
  Disk = std::move(disk);
  DiskHandle = handle;
  return true;
}

void TMemoryFile::DropDisk() noexcept {
  if (!Disk) return;
  // What it holds is never read again: a close or delete that fails costs
  // only disk space until the process's folder goes.
  Disk->CloseFile(DiskHandle);
  Disk->DeleteFile();
  Disk.reset();
  DiskHandle = 0;
  DiskCharge.Set(0);
}

bool TMemoryFile::CutDisk(std::int64_t newSize) {
  if (newSize <= BlockSize && Charge.TryTake(BlockSize)) {
    TBlock block = NewBlock(false);
    const auto count = static_cast<std::int32_t>(newSize);
    if (Disk->ReadAt(DiskHandle, 0, block.get(), count) == count) {
      DropDisk();
      Blocks.push_back(std::move(block));
      Allocated = BlockSize;
      return true;
    }
    Charge.Set(0);
  }
  if (Disk->WriteAt(DiskHandle, newSize, nullptr, 0) != 0) return false;
  DiskCharge.Set(newSize);
  return true;
}

std::int32_t TMemoryFile::DeleteFile() {
  TGuard guard(AccessSection());
  DropDisk();
  return TBaseFile::DeleteFile();
}

bool TMemoryFile::CopyOut(std::int64_t from, void* buffer, std::int32_t count) const {
  if (Disk) {
    const std::int32_t n = Disk->ReadAt(DiskHandle, from, buffer, count);
    if (n < 0) return false;
    // Never short: the disk file is written (or zeroed) up to the size.
    std::memset(static_cast<std::uint8_t*>(buffer) + n, 0, static_cast<std::size_t>(count - n));
    return true;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const auto block = static_cast<std::size_t>(from / BlockSize);
    const auto at = static_cast<std::int32_t>(from % BlockSize);
    const std::int32_t n = std::min(count, BlockSize - at);
    std::memcpy(out, Blocks[block].get() + at, static_cast<std::size_t>(n));
    out += n;
    from += n;
    count -= n;
  }
  return true;
}

bool TMemoryFile::CopyIn(std::int64_t to, const void* buffer, std::int32_t count) {
  if (Disk) return Disk->WriteAt(DiskHandle, to, buffer, count) == count;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    const auto block = static_cast<std::size_t>(to / BlockSize);
    const auto at = static_cast<std::int32_t>(to % BlockSize);
    const std::int32_t n = std::min(count, BlockSize - at);
    std::memcpy(Blocks[block].get() + at, in, static_cast<std::size_t>(n));
    in += n;
    to += n;
    count -= n;
  }
  return true;
}

// Zero-fills [from, to) of the allocated blocks or the disk file: the bytes
// a growing file covers without writing them (past its old size, including
// bytes once cut off by a truncation) read back as zeros.
bool TMemoryFile::ZeroRange(std::int64_t from, std::int64_t to) {
  if (Disk) {
    static constexpr std::uint8_t Zeros[BlockSize] = {};
    for (; from < to; from += BlockSize) {
      const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(BlockSize, to - from));
      if (Disk->WriteAt(DiskHandle, from, Zeros, count) != count) return false;
    }
    return true;
  }
  to = std::min<std::int64_t>(to, Allocated);
  while (from < to) {
    const auto block = static_cast<std::size_t>(from / BlockSize);
    const auto at = static_cast<std::int32_t>(from % BlockSize);
    const std::int64_t n = std::min<std::int64_t>(to - from, BlockSize - at);
    std::memset(Blocks[block].get() + at, 0, static_cast<std::size_t>(n));
    from += n;
  }
  return true;
}

std::int32_t TMemoryFile::CreateFile() {
  TGuard guard(AccessSection());
  SetAllocatedSize(0);
  return TBaseFile::CreateFile();
}

bool TMemoryFile::Park(std::int32_t handle) {
  // The object stays listed and others may open it meanwhile: parked is the
  // holder's state, not the object's, and the handle simply closes.
  TGuard guard(AccessSection());
  if (FindHandle(handle) < 0 || Exclusive() || Temporary()) return false;
  return CloseFile(handle);
}

std::int32_t TMemoryFile::Resume(TResumeShare) {
  TGuard guard(AccessSection());
  ResumedSize = Size;
  return AddHandle();
}

std::int32_t TMemoryFile::Read(std::int32_t handle, void* buffer, std::int32_t count) {
  TGuard guard(AccessSection());
  const std::int32_t n = TBaseFile::Read(handle, buffer, count);
  if (n > 0 && !CopyOut(HandleRecord(handle)->Position - n, buffer, n)) return -1;
  return n;
}

std::int32_t TMemoryFile::WriteFromPosition(THandleRecord& h, const void* buffer, std::int32_t count) {
  if (count < 0 || h.Position < 0) return -1;
  // Refused before any bookkeeping: the blocks cannot hold a longer file.
  if (h.Position > MaxSize - count) return -1;
  // The room first: a budget that refuses it leaves the file as it was.
  if (count == 0 && Disk && h.Position < Size) {
    if (!CutDisk(h.Position)) return -1;
  } else {
    const std::int64_t end = count == 0 ? h.Position : std::max(Size, h.Position + count);
    if (count == 0 || end > Allocated) SetAllocatedSize(end);
  }
  const std::int64_t oldSize = Size;
  const std::int32_t n = AdvanceWrite(h, count);
  // The bytes past the size are undefined (never written, or cut off).
  if (count == 0) {
    if (Size > oldSize && !ZeroRange(oldSize, Size)) return -1;
    return n;
  }
  if (n != count) return n;
  const std::int64_t start = h.Position - count;
  if (start > oldSize && !ZeroRange(oldSize, start)) return -1;
  if (!CopyIn(start, buffer, count)) return -1;
  return n;
}

// ---------------------------------------------------------------------------
// TPhysicalFile

// Deactivation and destruction close without a listener: the registry and
// the engine files, which report a failed close, are gone by then.
TPhysicalFile::~TPhysicalFile() { CloseOsHandle(); }

bool TPhysicalFile::CloseOsHandle() {
  if (OsHandle == InvalidOsHandle) return true;
  const bool closed = OsCloseFile(OsHandle);
  OsHandle = InvalidOsHandle;
  const bool written = Written;
  Written = false;
  Unsynced = true;
  return Succeeded(closed || !written);
}

std::int64_t TPhysicalFile::GetSize() {
  TGuard guard(AccessSection());
  if (OsHandle == InvalidOsHandle) return 0;
  const std::int64_t size = OsSeekFile(OsHandle, 2, 0);
  Succeeded(size >= 0);
  return size;
}

std::int32_t TPhysicalFile::CreateFile() {
  TGuard guard(AccessSection());
  if (OsHandle != InvalidOsHandle) return -BRISEL_OSEACCES;
  // A temporary file never replaces an existing one: the name was chosen
  // free, and a file that appeared there since is someone else's.
  return AdoptCreatedHandle(Temporary() ? OsCreateNewFile(FileName(), true, Hidden())
                                        : OsCreateFile(FileName(), false, Hidden()));
}

std::int32_t TPhysicalFile::CreateNewFile() {
  TGuard guard(AccessSection());
  if (OsHandle != InvalidOsHandle) return -BRISEL_OSEACCES;
  return AdoptCreatedHandle(OsCreateNewFile(FileName(), false, Hidden()));
}

std::int32_t TPhysicalFile::AdoptCreatedHandle(TOsHandle created) {
  OsHandle = created;
  if (OsHandle == InvalidOsHandle) return OsFailure();
  OsReadOnly = false;
  Written = true;
  SetReadOnly(false);
  const std::int32_t handle = TBaseFile::CreateFile();
  if (handle < 0) CloseOsHandle();
  return handle;
}

std::int32_t TPhysicalFile::OpenFile() {
  TGuard guard(AccessSection());
  if (OsHandle == InvalidOsHandle) {
    IsReadOnlyByAttribute = false;
    const int attribute = OsFileReadOnlyState(FileName());
    if (attribute == 255) return OsFailure();
    if (attribute == 1) {
      SetReadOnly(true);
      IsReadOnlyByAttribute = true;
    }
    OsHandle = OsOpenFile(
        FileName(), {.ReadOnly = ReadOnly(), .Exclusive = Exclusive(), .Temporary = Temporary(), .Hidden = Hidden()});
    if (OsHandle == InvalidOsHandle) {
      // Only a refusal to write falls back to reading: a sharing refusal
      // that ended just before the second try must not pass for one.
      if (ReadOnly() || !IsWriteRefusal(errno)) return OsFailure();
      OsHandle = OsOpenFile(FileName(),
                            {.ReadOnly = true, .Exclusive = Exclusive(), .Temporary = Temporary(), .Hidden = Hidden()});
      if (OsHandle == InvalidOsHandle) return OsFailure();
      SetReadOnly(true);
    }
    OsReadOnly = ReadOnly();
  } else if (OsReadOnly) {
    // The OS handle that every engine handle shares cannot write.
    SetReadOnly(true);
  }
  const std::int32_t handle = AddHandle();
  if (handle < 0 && OpenCount() == 0) CloseOsHandle();
  return handle;
}

bool TPhysicalFile::CloseFile(std::int32_t handle) {
  TGuard guard(AccessSection());
  DropHandle(handle);
  return OpenCount() > 0 || CloseOsHandle();
}

std::int32_t TPhysicalFile::RenameFile(std::string_view newName) {
  TGuard guard(AccessSection());
  if (!OsRenameFile(FileName(), newName)) return OsFailure();
  SetFileName(newName);
  return 0;
}

std::int32_t TPhysicalFile::DeleteFile() {
  TGuard guard(AccessSection());
  return OsDeleteFile(FileName()) ? 0 : OsFailure();
}

std::int32_t TPhysicalFile::Read(std::int32_t handle, void* buffer, std::int32_t count) {
  TGuard guard(AccessSection());
  THandleRecord* h = HandleRecord(handle);
  if (h == nullptr) return 0;
  if (count < 0) return -1;
  if (h->Position < 0) return 0;
  const std::int32_t n = Transferred(OsReadFileAt(OsHandle, h->Position, buffer, count));
  if (n > 0) h->Position += n;
  return n;
}

std::int32_t TPhysicalFile::ReadAt(std::int32_t handle, std::int64_t offset, void* buffer, std::int32_t count) {
  TGuard guard(AccessSection());
  THandleRecord* h = HandleRecord(handle);
  if (h == nullptr) return 0;
  h->Position = offset;
  if (count < 0) return -1;
  if (offset < 0) return 0;
  const std::int32_t n = Transferred(OsReadFileAt(OsHandle, offset, buffer, count));
  if (n > 0) h->Position += n;
  return n;
}

std::int32_t TPhysicalFile::WriteFromPosition(THandleRecord& h, const void* buffer, std::int32_t count) {
  std::int64_t end = 0;
  if (count < 0 || h.Position < 0 || !MovedPosition(h.Position, count, end)) {
    errno = EINVAL;
    return Transferred(-1);
  }
  // A failed transfer may have changed the file too.
  Written = true;
  Unsynced = true;
  if (count == 0) return Succeeded(OsTruncateFileAt(OsHandle, h.Position)) ? 0 : -1;
  const std::int32_t n = Transferred(OsWriteFileAt(OsHandle, h.Position, buffer, count));
  if (n > 0) h.Position += n;
  return n;
}

bool TPhysicalFile::Flush(std::int32_t) {
  TGuard guard(AccessSection());
  if (OsHandle == InvalidOsHandle) return false;
  if (!Unsynced) return true;
  if (!Succeeded(OsFlushFile(OsHandle))) return false;
  Unsynced = false;
  return true;
}

std::int64_t TPhysicalFile::Seek(std::int32_t handle, int origin, std::int64_t offset) {
  TGuard guard(AccessSection());
  THandleRecord* h = HandleRecord(handle);
  if (h == nullptr) return 0;
  std::int64_t size = 0;
  if (origin == 2) {
    size = OsSeekFile(OsHandle, 2, 0);
    if (!Succeeded(size >= 0)) return -1;
  }
  std::int64_t target = 0;
  if (SeekTarget(origin, h->Position, size, offset, target)) h->Position = target;
  return h->Position;
}

bool TPhysicalFile::LockRange(std::int64_t offset, std::int64_t length) {
  TGuard guard(AccessSection());
  return OsHandle != InvalidOsHandle && Succeeded(OsLockFile(OsHandle, offset, length));
}

bool TPhysicalFile::RangeLockable(std::int64_t offset, std::int64_t length) {
  TGuard guard(AccessSection());
  return OsHandle != InvalidOsHandle && Succeeded(OsRangeLockable(OsHandle, offset, length));
}

bool TPhysicalFile::UnlockRange(std::int64_t offset, std::int64_t length) {
  TGuard guard(AccessSection());
  return OsHandle != InvalidOsHandle && Succeeded(OsUnlockFile(OsHandle, offset, length));
}

bool TPhysicalFile::Park(std::int32_t handle) {
  TGuard guard(AccessSection());
  if (IsParked || OsHandle == InvalidOsHandle || OpenCount() != 1 || FindHandle(handle) < 0 || Written || Exclusive() ||
      Temporary())
    return false;
  // A disk file's locks are its OS handle's, never in the object's own list:
  // OsParkFile refuses a handle that holds one.
  if (!OsParkFile(OsHandle)) return false;
  DropHandle(handle);
  IsParked = true;
  return true;
}

std::int32_t TPhysicalFile::Resume(TResumeShare share) {
  TGuard guard(AccessSection());
  if (!IsParked || OsHandle == InvalidOsHandle) return -BRISEL_OSENOENT;
  if (!OsResumeFile(OsHandle, FileName(), &ResumedSize, share)) return OsFailure();
  IsParked = false;
  const std::int32_t handle = AddHandle();
  if (handle < 0) CloseOsHandle();
  return handle;
}

void TPhysicalFile::Discard() {
  TGuard guard(AccessSection());
  TBaseFile::Discard();
  CloseOsHandle();
}

}  // namespace brisel
