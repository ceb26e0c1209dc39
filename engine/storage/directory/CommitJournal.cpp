#include "engine/storage/directory/CommitJournal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/crypto/Crc32.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

constexpr std::array<std::uint8_t, 8> Signature = {'B', 'J', 'R', 'N', 'L', '0', '0', '1'};
constexpr std::int32_t HeaderSize = 64;
constexpr std::size_t HeaderCheckedBytes = 24;
// Far beyond any journal's bytes: the committer's lock.
constexpr std::int64_t LockOffset = std::int64_t{1} << 62;
// The largest range a journal may name; the commit splits larger runs.
constexpr std::int32_t MaxRangeLength = 1 << 24;
constexpr std::int32_t CopyChunk = 1 << 20;
// The body reaches the journal in transfers of about this size: few
// enough system calls for a commit of many small blocks, bounded memory for
// a large one, and small enough that the old bytes read into it are still
// in the processor's cache when they are summed and written.
constexpr std::size_t BodyChunk = std::size_t{512} << 10;

// The header of a journal whose body holds entryCount entries in
// bodyLength bytes with checksum bodyCrc.
std::array<std::uint8_t, HeaderSize> HeaderBytes(std::uint32_t entryCount, std::int64_t bodyLength,
                                                 std::uint32_t bodyCrc) {
  std::array<std::uint8_t, HeaderSize> header{};
  std::copy(Signature.begin(), Signature.end(), header.begin());
  StoreUInt32(header.data() + 8, entryCount);
  StoreInt64(header.data() + 12, bodyLength);
  StoreUInt32(header.data() + 20, bodyCrc);
  StoreUInt32(header.data() + HeaderCheckedBytes, Crc32(0, header.data(), HeaderCheckedBytes));
  return header;
}

std::string FilePart(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Reads the journal body back, refusing anything a sound journal cannot
// hold; the whole body is checked before a byte of a table is written.
class TBodyReader {
 public:
  explicit TBodyReader(const std::vector<std::uint8_t>& body) : Body(body) {}

  bool AtEnd() const { return At == Body.size(); }
  const std::uint8_t* Take(std::size_t count) {
    if (count > Body.size() - At) throw std::runtime_error("commit journal body is damaged");
    const std::uint8_t* p = Body.data() + At;
    At += count;
    return p;
  }
  std::uint8_t Byte() { return *Take(1); }
  std::uint32_t UInt32() { return LoadUInt32(Take(4)); }
  std::int64_t Int64() { return LoadInt64(Take(8)); }

 private:
  const std::vector<std::uint8_t>& Body;
  std::size_t At = 0;
};

struct TJournalRange {
  std::int64_t Offset;
  const std::uint8_t* Bytes;
  std::int32_t Length;
};

struct TJournalEntry {
  std::string Name;
  std::int64_t OldSize;
  std::vector<TJournalRange> Ranges;
};

std::vector<TJournalEntry> ParseBody(const std::vector<std::uint8_t>& body, std::uint32_t entryCount) {
  TBodyReader reader(body);
  std::vector<TJournalEntry> entries;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    TJournalEntry entry;
    const std::uint8_t nameLength = reader.Byte();
    entry.Name.assign(reinterpret_cast<const char*>(reader.Take(nameLength)), nameLength);
    // Only a table file of this folder may be named.
    if (!IsValidTableName(entry.Name)) throw std::runtime_error("commit journal names a foreign file");
    entry.OldSize = reader.Int64();
    const std::uint32_t rangeCount = reader.UInt32();
    if (entry.OldSize < 0) throw std::runtime_error("commit journal body is damaged");
    for (std::uint32_t r = 0; r < rangeCount; ++r) {
      const std::int64_t offset = reader.Int64();
      const auto length = static_cast<std::int32_t>(reader.UInt32());
      if (offset < 0 || length <= 0 || length > MaxRangeLength || offset > entry.OldSize - length)
        throw std::runtime_error("commit journal body is damaged");
      entry.Ranges.push_back({offset, reader.Take(static_cast<std::size_t>(length)), length});
    }
    entries.push_back(std::move(entry));
  }
  if (!reader.AtEnd()) throw std::runtime_error("commit journal body is damaged");
  return entries;
}

}  // namespace

TCommitJournal::TCommitJournal(TDataDirectory& directory) : Directory(directory), Journal(directory.Engine()) {
  Journal.SetFileName(JournalFileName(directory.GetPath(), directory.Engine().LockFileName()));
}

TCommitJournal::~TCommitJournal() {
  End();
  try {
    Journal.Close();
  } catch (const EBriselEngineError&) {
    // Only an emptied journal is ever closed after a write.
  }
}

std::string TCommitJournal::JournalFileName(const std::string& path, const std::string& lockFileName) {
  return path + StripFileExt(lockFileName, {}) + std::string(JournalExtension);
}

bool TCommitJournal::OpenJournal(bool create) {
  if (Journal.IsOpen()) return true;
  TDataEngine& engine = Directory.Engine();
  if (!engine.FileExists(Journal.FileName(), false)) {
    if (!create) return false;
    try {
      Journal.CreateNewFile();
      // Made exclusively only so that no two processes make it; it is then
      // shared like every other open of it.
      Journal.Close();
    } catch (const EBriselEngineError& error) {
      if (error.ErrorCode != BRISEL_OSEACCES) throw;
    }
  }
  Journal.SetExclusive(false);
  // Its maker holds it exclusively from the moment it has its name until it
  // closes it, a moment later; an open in that moment (another session or
  // process coming to the folder at once) waits it out.
  constexpr int MakerWaits = 200;
  for (int wait = 0;; ++wait) {
    try {
      Journal.Open();
      return true;
    } catch (const EBriselEngineError& error) {
      if (error.ErrorCode != BRISEL_OSEACCES || wait == MakerWaits) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool TCommitJournal::TryLock() {
  if (Locked) return true;
  Locked = Journal.LockRange(true, LockOffset, 1);
  return Locked;
}

void TCommitJournal::End() noexcept {
  if (Locked) Journal.LockRange(false, LockOffset, 1);
  Locked = false;
  Journal.Syncing = true;
}

void TCommitJournal::Truncate() {
  Journal.Seek(0, 0);
  Journal.Write(nullptr, 0);
  ForgetRecorded();
  Journal.Flush();
}

void TCommitJournal::ForgetRecorded() noexcept {
  RecordedEntries = 0;
  RecordedLength = 0;
  RecordedCrc = 0;
}

bool TCommitJournal::ReadValid(std::vector<std::uint8_t>& body) {
  const std::int64_t size = Journal.GetSize();
  if (size < HeaderSize) return false;
  std::array<std::uint8_t, HeaderSize> header{};
  Journal.ReadAt(0, header.data(), HeaderSize, false);
  if (!std::equal(Signature.begin(), Signature.end(), header.begin())) return false;
  if (Crc32(0, header.data(), HeaderCheckedBytes) != LoadUInt32(header.data() + HeaderCheckedBytes)) return false;
  const std::int64_t bodyLength = LoadInt64(header.data() + 12);
  if (bodyLength < 0 || bodyLength > size - HeaderSize) return false;
  body.resize(static_cast<std::size_t>(bodyLength));
  for (std::int64_t at = 0; at < bodyLength; at += CopyChunk) {
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(CopyChunk, bodyLength - at));
    Journal.ReadAt(HeaderSize + at, body.data() + at, count, false);
  }
  return Crc32(0, body.data(), body.size()) == LoadUInt32(header.data() + 20);
}

void TCommitJournal::RollBackUnderWriteLock() {
  TDataDirectoryLocks& locks = *Directory.DirectoryLocks();
  // No one may read the half-written tables while they are put back.
  locks.WriteLockAll();
  try {
    RollBack();
  } catch (...) {
    locks.WriteUnlockAll();
    throw;
  }
  locks.WriteUnlockAll();
}

void TCommitJournal::Prepare() noexcept {
  try {
    OpenJournal(true);
  } catch (const EBriselEngineError&) {
    // Looked for by name until a commit makes it.
  }
}

void TCommitJournal::RecoverIfHot() {
  if (Locked) return;
  if (!OpenJournal(false) || Journal.GetSize() == 0) return;
  // Held: its committer is alive and finishes or rolls back itself.
  if (!TryLock()) return;
  try {
    if (Journal.GetSize() > 0) RollBackUnderWriteLock();
  } catch (...) {
    End();
    throw;
  }
  End();
}

bool TCommitJournal::HeaderValid(std::uint32_t& entryCount) {
  std::array<std::uint8_t, HeaderSize> header{};
  if (Journal.ReadAt(0, header.data(), HeaderSize, true) < HeaderSize) return false;
  if (!std::equal(Signature.begin(), Signature.end(), header.begin())) return false;
  if (Crc32(0, header.data(), HeaderCheckedBytes) != LoadUInt32(header.data() + HeaderCheckedBytes)) return false;
  entryCount = LoadUInt32(header.data() + 8);
  return true;
}

bool TCommitJournal::Touches(TDataTable* table) {
  try {
    std::uint32_t entryCount = 0;
    if (!HeaderValid(entryCount)) return false;
    if (table == nullptr) return true;
    std::vector<std::string> names;
    for (TEngineFile* file :
         {static_cast<TEngineFile*>(&table->DataFile()), static_cast<TEngineFile*>(&table->IndexFile()),
          static_cast<TEngineFile*>(&table->BlobFile())})
      if (!file->FileName().empty()) names.push_back(FilePart(file->FileName()));
    // Only the entries' heads are read: the old bytes are stepped over.
    std::int64_t at = HeaderSize;
    std::array<std::uint8_t, 1 + 255 + 12> head{};
    for (std::uint32_t i = 0; i < entryCount; ++i) {
      const std::int32_t got = Journal.ReadAt(at, head.data(), static_cast<std::int32_t>(head.size()), true);
      if (got < 1 || got < 1 + head[0] + 12) return true;
      const std::string name(reinterpret_cast<const char*>(head.data() + 1), head[0]);
      if (std::any_of(names.begin(), names.end(),
                      [&](const std::string& own) { return CompareShortText(own, name) == 0; }))
        return true;
      const std::uint32_t rangeCount = LoadUInt32(head.data() + 1 + head[0] + 8);
      at += 1 + head[0] + 12;
      for (std::uint32_t r = 0; r < rangeCount; ++r) {
        std::uint8_t range[12];
        if (Journal.ReadAt(at, range, 12, true) < 12) return true;
        const std::uint32_t length = LoadUInt32(range + 8);
        if (length == 0 || length > static_cast<std::uint32_t>(MaxRangeLength)) return true;
        at += 12 + static_cast<std::int64_t>(length);
      }
    }
    return false;
  } catch (const EBriselEngineError&) {
    return true;
  }
}

TCommitJournal::TCheck TCommitJournal::Check(TDataTable* table) {
  if (Locked) return TCheck::Clear;
  if (!OpenJournal(false) || Journal.GetSize() == 0) return TCheck::Clear;
  if (!TryLock()) return Touches(table) ? TCheck::Busy : TCheck::Clear;
  if (Journal.GetSize() == 0) {
    End();
    return TCheck::Clear;
  }
  // Its committer is dead. Rolling it back needs every band; when this
  // process holds another table's, the journal is left to the next process
  // unless this table needs it.
  const TDataTableLocks* own = table != nullptr ? table->TableLocks() : nullptr;
  if (Directory.DirectoryLocks()->HoldsBandsBesides(own) && !Touches(table)) {
    End();
    return TCheck::Clear;
  }
  return TCheck::Orphaned;
}

TCommitJournal::TCheck TCommitJournal::CheckWithoutWriting(TDataTable* table) {
  try {
    if (!OpenJournal(false) || Journal.GetSize() == 0 || !Touches(table)) return TCheck::Clear;
    // Held: a commit still writing, or a writer putting a dead one back.
    if (!Journal.RangeLockable(LockOffset, 1)) return TCheck::Busy;
    // Its committer may have finished between the looks: only a journal
    // still there, with no one holding it, is a dead commit's.
    std::uint32_t entryCount = 0;
    return Journal.GetSize() > 0 && HeaderValid(entryCount) ? TCheck::Orphaned : TCheck::Clear;
  } catch (const EBriselEngineError&) {
    // A journal this process may not even read cannot be judged; the tables
    // are read as they stand, as before the journal existed.
    return TCheck::Clear;
  }
}

void TCommitJournal::RecoverHeld() {
  try {
    std::uint32_t entryCount = 0;
    if (Journal.GetSize() > 0) {
      // A commit that never began writing tables leaves nothing to put back.
      if (HeaderValid(entryCount))
        RollBackUnderWriteLock();
      else
        Truncate();
    }
  } catch (...) {
    End();
    throw;
  }
  End();
}

void TCommitJournal::Begin() {
  OpenJournal(true);
  const TEngineSettings& settings = Directory.Engine().Settings();
  if (!TryLockWithRetries(
          settings.TableTransLockRetryCount, settings.TableTransLockWaitTime, [&] { return TryLock(); }, [] {}))
    RaiseError(BRISEL_TRANSLOCK, {.DatabaseName = Directory.GetDisplayName()});
  try {
    if (Journal.GetSize() > 0) RollBackUnderWriteLock();
  } catch (...) {
    End();
    throw;
  }
  ForgetRecorded();
}

void TCommitJournal::BeginChange() {
  OpenJournal(true);
  const TEngineSettings& settings = Directory.Engine().Settings();
  bool held = TryLockWithRetries(
      settings.TableWriteLockRetryCount, settings.TableWriteLockWaitTime, [&] { return TryLock(); }, [] {});
  if (held && Journal.GetSize() > 0) {
    End();
    held = false;
  }
  if (!held) RaiseError(BRISEL_WRITELOCK, {.DatabaseName = Directory.GetDisplayName()});
  ForgetRecorded();
  // A change that is not synced gains nothing from a synced journal: the
  // journal still orders its writes for every other process, which is all
  // that a killed writer needs. End gives the journal its syncs back.
  Journal.Syncing = SyncChanges;
}

bool TCommitJournal::Record(const std::vector<TDataTable*>& tables) {
  std::vector<TFileWritePlan> plan;
  for (TDataTable* table : tables) {
    std::vector<TFileWritePlan> files = table->PlanCachedWrite(MaxRangeLength);
    std::move(files.begin(), files.end(), std::back_inserter(plan));
  }
  if (plan.empty()) return false;
  AppendEntries(plan,
                [&](std::size_t file, std::size_t range, std::int64_t from, std::int32_t count, std::uint8_t* to) {
                  plan[file].File->ReadAt(plan[file].Ranges[range].Offset + from, to, count, false);
                });
  return true;
}

bool TCommitJournal::RecordImage(const std::vector<TSavedFile>& image) {
  if (image.empty()) return false;
  std::vector<TFileWritePlan> plan;
  plan.reserve(image.size());
  for (const TSavedFile& file : image) {
    TFileWritePlan& entry = plan.emplace_back(TFileWritePlan{file.File, file.OldSize, {}});
    for (const TSavedRange& range : file.Ranges) {
      // A flush saves its ranges in one piece each, never more than a
      // journal range holds.
      if (range.Bytes.empty() || range.Bytes.size() > static_cast<std::size_t>(MaxRangeLength))
        throw std::logic_error("a saved range does not fit the commit journal");
      entry.Ranges.push_back({range.Offset, static_cast<std::int64_t>(range.Bytes.size())});
    }
  }
  AppendEntries(plan,
                [&](std::size_t file, std::size_t range, std::int64_t from, std::int32_t count, std::uint8_t* to) {
                  std::memcpy(to, image[file].Ranges[range].Bytes.data() + from, static_cast<std::size_t>(count));
                });
  return true;
}

void TCommitJournal::AppendEntries(const std::vector<TFileWritePlan>& plan, const TOldBytes& oldBytes) {
  // The body first, then the header that makes it count (or both in one
  // transfer, below). The body is gathered in one buffer of at most
  // BodyChunk bytes and written each time it fills: a range longer than
  // what is left of it is put in piece by piece, so that a commit of a
  // whole large table costs one pass over its old bytes and bounded memory.
  // What an earlier Record of the same commit or change saved stays in
  // front: until the new header is written the old one, whose length ends
  // before the new entries, is the one that counts.
  std::int64_t at = HeaderSize + RecordedLength;
  std::uint32_t crc = RecordedCrc;
  std::size_t bodySize = 0;
  for (const TFileWritePlan& file : plan) {
    bodySize += 1 + FilePart(file.File->FileName()).size() + 12;
    for (const TFileRange& range : file.Ranges) bodySize += 12 + static_cast<std::size_t>(range.Length);
  }
  // An empty journal gets its header in the same transfer as a body that
  // fits one: the header's checksum of the body tells a torn transfer, and
  // the two are flushed together either way. The header's place comes
  // first in the buffer until then.
  const bool headerFirst = RecordedLength == 0 && bodySize <= BodyChunk;
  const std::size_t headerRoom = headerFirst ? HeaderSize : 0;
  const std::size_t capacity = headerRoom + std::min(bodySize, BodyChunk);
  // Every byte of it is written before it is sent: no need to clear it.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::size_t used = headerRoom;
  auto writePending = [&] {
    if (used == 0) return;
    Journal.WriteAt(at, buffer.get(), static_cast<std::int32_t>(used));
    crc = Crc32(crc, buffer.get(), used);
    at += static_cast<std::int64_t>(used);
    used = 0;
  };
  // Puts count bytes in, fill(to, from, part) giving part of them from
  // the from'th on.
  auto putEach = [&](std::size_t count, const auto& fill) {
    for (std::size_t from = 0; from < count;) {
      if (used == capacity) writePending();
      const std::size_t part = std::min(count - from, capacity - used);
      fill(buffer.get() + used, from, part);
      used += part;
      from += part;
    }
  };
  auto put = [&](const std::uint8_t* bytes, std::size_t count) {
    putEach(count, [&](std::uint8_t* to, std::size_t from, std::size_t part) { std::memcpy(to, bytes + from, part); });
  };
  for (std::size_t f = 0; f < plan.size(); ++f) {
    const TFileWritePlan& file = plan[f];
    const std::string name = FilePart(file.File->FileName());
    std::uint8_t fixed[12];
    const auto nameLength = static_cast<std::uint8_t>(name.size());
    put(&nameLength, 1);
    put(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    StoreInt64(fixed, file.OldSize);
    StoreUInt32(fixed + 8, static_cast<std::uint32_t>(file.Ranges.size()));
    put(fixed, 12);
    for (std::size_t r = 0; r < file.Ranges.size(); ++r) {
      const TFileRange& range = file.Ranges[r];
      StoreInt64(fixed, range.Offset);
      StoreUInt32(fixed + 8, static_cast<std::uint32_t>(range.Length));
      put(fixed, 12);
      putEach(static_cast<std::size_t>(range.Length), [&](std::uint8_t* to, std::size_t from, std::size_t part) {
        oldBytes(f, r, static_cast<std::int64_t>(from), static_cast<std::int32_t>(part), to);
      });
    }
  }
  const auto entries = RecordedEntries + static_cast<std::uint32_t>(plan.size());
  if (headerFirst) {
    const auto bodyLength = static_cast<std::int64_t>(used - HeaderSize);
    crc = Crc32(crc, buffer.get() + HeaderSize, used - HeaderSize);
    const auto header = HeaderBytes(entries, bodyLength, crc);
    std::copy(header.begin(), header.end(), buffer.get());
    Journal.WriteAt(0, buffer.get(), static_cast<std::int32_t>(used));
    at += bodyLength;
  } else {
    writePending();
    if (RecordedLength > 0) Journal.Flush();
    WriteHeader(entries, at - HeaderSize, crc);
  }
  Journal.Flush();
  RecordedEntries = entries;
  RecordedLength = at - HeaderSize;
  RecordedCrc = crc;
}

void TCommitJournal::WriteHeader(std::uint32_t entryCount, std::int64_t bodyLength, std::uint32_t bodyCrc) {
  const auto header = HeaderBytes(entryCount, bodyLength, bodyCrc);
  Journal.WriteAt(0, header.data(), HeaderSize);
}

void TCommitJournal::Finish() {
  constexpr std::array<std::uint8_t, HeaderSize> cleared{};
  // A change that is not synced promises nothing of the disk: the cut alone
  // empties its journal for every process, and the header is zeroed only
  // when the cut fails.
  if (Journal.Syncing) {
    // Whatever the disk holds of the journal after a failed sync, the old
    // header may be among it: the commit stands only once the zeroed one
    // is known to be there.
    try {
      Journal.WriteAt(0, cleared.data(), HeaderSize);
      Journal.Flush();
    } catch (...) {
      // Whole again, the journal serves the caller's rollback (or, when
      // that fails, the next process's). A header that cannot even be
      // written back leaves nothing better: the first failure is the one
      // to report.
      try {
        WriteHeader(RecordedEntries, RecordedLength, RecordedCrc);
      } catch (const EBriselEngineError&) {}
      throw;
    }
  }
  ForgetRecorded();
  // Disarmed, the journal can no longer put the old bytes back: the commit
  // has happened. The cut spares every later look a read of the header;
  // one that fails leaves a journal the next look empties.
  try {
    Journal.Seek(0, 0);
    Journal.Write(nullptr, 0);
  } catch (const EBriselEngineError&) {
    // Not synced, the zeroed header disarms it instead; when even that
    // fails this raises, and the caller rolls the change back.
    if (!Journal.Syncing) Journal.WriteAt(0, cleared.data(), HeaderSize);
  }
}

bool TCommitJournal::SyncsChanges(const TDataDirectory& directory) {
  return directory.Journal == nullptr || directory.Journal->SyncChanges;
}

void TCommitJournal::SetSyncsChanges(TDataDirectory& directory, bool value) {
  TCommitJournal* journal = directory.Journal.get();
  if (journal == nullptr || journal->SyncChanges == value) return;
  journal->SyncChanges = value;
  if (!value || journal->UnsyncedFiles.empty()) return;
  const std::vector<std::string> files = std::move(journal->UnsyncedFiles);
  journal->UnsyncedFiles.clear();
  for (const std::string& name : files)
    if (TEngineFile* file = directory.FindOpenTableFile(name)) file->Flush();
  // The tables first: until the journal's last emptying is on disk too, a
  // power failure may bring back the last change's before-image, which
  // puts back that change alone, whole.
  if (journal->Journal.IsOpen()) journal->Journal.Flush();
}

void TCommitJournal::NoteUnsynced(TDataTable& table) {
  for (TEngineFile* file : {static_cast<TEngineFile*>(&table.DataFile()), static_cast<TEngineFile*>(&table.IndexFile()),
                            static_cast<TEngineFile*>(&table.BlobFile())}) {
    if (!file->IsOpen() ||
        std::find(UnsyncedFiles.begin(), UnsyncedFiles.end(), file->FileName()) != UnsyncedFiles.end())
      continue;
    UnsyncedFiles.push_back(file->FileName());
  }
}

void TCommitJournal::RollBack() {
  std::vector<std::uint8_t> body;
  if (!ReadValid(body)) {
    // Its commit never began writing tables.
    Truncate();
    return;
  }
  std::array<std::uint8_t, HeaderSize> header{};
  Journal.ReadAt(0, header.data(), HeaderSize, false);
  std::vector<TJournalEntry> entries;
  try {
    entries = ParseBody(body, LoadUInt32(header.data() + 8));
  } catch (const std::runtime_error&) {
    RaiseError(BRISEL_HEADERCORRUPT, {.DatabaseName = Directory.GetDisplayName(), .TableName = Journal.FileName()});
  }
  // Backwards: a table's data file is its first entry and its header its
  // first range, so the header, with the change counter that readers
  // compare, goes back after every other byte of the table (the readers'
  // shortcut in TDataTable::ReadLock relies on it). Each file is cut to its
  // old size first; every range lies within it.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const TJournalEntry& entry = *e;
    const std::string name = Directory.GetPath() + entry.Name;
    // A file this process has open (the commit's own tables) is written
    // through that open; any other is opened here.
    TEngineFile* file = Directory.FindOpenTableFile(name);
    TEngineFile own(Directory.Engine());
    if (file == nullptr) {
      own.SetFileName(name);
      if (!own.Exists()) continue;
      own.Open();
      file = &own;
    }
    file->Seek(0, entry.OldSize);
    file->Write(nullptr, 0);
    for (auto range = entry.Ranges.rbegin(); range != entry.Ranges.rend(); ++range)
      file->WriteAt(range->Offset, range->Bytes, range->Length);
    file->Flush();
    if (file == &own) own.Close();
  }
  Truncate();
  std::vector<std::string> names;
  for (const TJournalEntry& entry : entries) names.push_back(Directory.GetPath() + entry.Name);
  Directory.FilesRolledBack(names);
}

std::vector<std::string> TCommitJournal::RecordedFiles() {
  std::vector<std::string> names;
  std::vector<std::uint8_t> body;
  if (!OpenJournal(false) || !ReadValid(body)) return names;
  std::array<std::uint8_t, HeaderSize> header{};
  Journal.ReadAt(0, header.data(), HeaderSize, false);
  for (const TJournalEntry& entry : ParseBody(body, LoadUInt32(header.data() + 8))) names.push_back(entry.Name);
  return names;
}

}  // namespace brisel
