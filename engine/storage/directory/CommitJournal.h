// The commit journal: what makes a commit all-or-nothing across its tables,
// also when a write fails midway or the committing process dies.
//
// A transaction keeps its changes in the tables' caches and writes them at
// commit, table after table. Before the first of those writes the commit
// saves, in one journal file per database folder, the bytes it is about to
// overwrite (every dirty block, each header, changed definitions) and each
// file's size, and flushes the journal to disk. Then it writes the tables,
// flushes them, and empties the journal. So at any moment either the
// journal is empty (nothing or everything of the commit is on disk) or it
// holds a complete before-image; writing those bytes back and cutting each
// file to its old size gives the state before the commit, byte for byte.
//
// Emptying is two steps: the header is zeroed and synced, which disarms
// the journal on disk, and only then is the file cut, which tells every
// process at a glance that it is empty. A commit is reported done only once
// the zeroed header is on disk: when that sync fails, the header is put
// back and the commit fails and is rolled back, so that no power failure
// can bring back a before-image of a commit its caller was told stands.
// The cut itself is not synced: a cut lost to a power failure leaves a
// journal whose header does not check, which is simply emptied.
//
// Journal file (the lock file's name with ".jnl"; kept, emptied after each
// commit), integers little-endian:
//
//   0   8   signature "BJRNL001"
//   8   4   file entry count
//   12  8   body length
//   20  4   CRC-32 of the body
//   24  4   CRC-32 of bytes 0..23
//   64  ..  body: per file: name length (1), name (file name only),
//           old size (8), range count (4), then per range: offset (8),
//           length (4), the old bytes
//
// The header is written after the body (or with it, in one transfer, when
// the journal is empty and the body fits one) and the two are flushed together
// before the first table write; the body's checksum in the header tells a
// journal that a crash tore from a complete one. So a journal that does not
// check is one whose commit never began writing tables, and is simply
// emptied.
//
// Who may roll a journal back: the committer holds a lock on the journal
// file for the whole commit (taken before any table band, so the order is
// transaction bytes, journal, bands). A journal that is not empty while no
// one holds that lock was left by a process that died mid-commit. A commit
// whose own write fails rolls back its journal at once.
//
// Who must look: every process, each time it gains the right to read or
// write a table (a read byte, a write lock outside a transaction, a
// transaction byte, the transaction region), after that lock is held and
// before it reads anything. Looking earlier is not enough: a process that
// waited for the lock may have been waiting for a committer that then died.
// What it finds (Check):
//   - an empty journal, or one whose header does not check (its commit never
//     began writing tables): the tables are sound;
//   - a journal whose lock is free: its committer is dead; the finder rolls
//     it back under the database write lock, having given up its own read
//     byte or band, which would keep that lock out;
//   - a journal whose lock is held and that names none of the table's files:
//     a live commit of other tables (a committer names only tables whose
//     bands or transaction bytes it holds, and this process holds this
//     table's), so the table is sound;
//   - a journal whose lock is held and that names the table: a dead commit
//     that another process is rolling back; the finder lets its read byte or
//     band go and waits.
//
// A reader that finds the table's change counter as it last read it skips
// the look: a commit writes each table's data header, its counter moved,
// before any other byte of the table, and a rollback puts the header back
// after every other byte, so a counter unchanged means no commit, finished
// or half done, has touched the table since.
//
// A process that may only read the folder never makes, locks or empties the
// journal: it only looks (CheckWithoutWriting), and refuses a table that a
// dead commit touched until a process that may write has put it back.
//
// A single change outside a transaction (a cursor's insert, post or delete,
// with the BLOBs it writes; an SQL statement outside a transaction commits
// one of its own) goes through the same journal: at its first flush the
// writer, holding its table's transaction byte and band, takes the journal
// lock (the commit order: transaction bytes, journal, bands; a commit that
// holds the journal waits only for the bands of tables whose transaction
// bytes it holds, never for this one) and records the flush's before-image
// as a commit does. A second flush of the same change appends its entries
// (what the first wrote, as it was then) and rewrites the header: rolled
// back from the end, the first entries win, so the table goes back to the
// state before the change. The change empties the journal when it stands,
// after its files are synced. A process that dies in it leaves a journal
// that names only its table, whose band it held: every reader, writer and
// open of that table finds and rolls it back as a dead commit's (above).
//
// A run of changes may give up their syncs (SetSyncsChanges): each change
// still goes through the journal as above, written but not synced, so that
// a process killed anywhere in it leaves it whole or undone for every
// other; only a power failure may lose or tear it. Such a change's journal
// is emptied by the cut alone: its header is zeroed only for the disk. A
// commit syncs either way. One such change needs no journal at all: one
// flushed once that writes its data file alone, the header changed only in
// its counter and time stamp, and one record lying within one page of the
// system's cache (a record edited in place, its keys unchanged). Its header
// goes first, then the record in one write, which the kernel makes whole
// or not at all: a process killed between the two leaves the counter moved
// and the record as it was, which every other process reads again and
// finds unchanged (TDataTable::FlushStandsAlone). Turning the syncs back on syncs the table files
// those changes wrote, then the journal as they left it, emptied.
//
// The syncs of a commit (or a synced change) are the fewest this journal
// allows: the before-image, once, before any table byte is overwritten;
// each table file written, once, before the journal is disarmed; and the
// disarmed header, once, before the commit is reported. Fewer would let a
// power failure tear a commit (the first two) or undo one reported done
// (the last). A file's sync that finds nothing written since its last one
// is no sync at all (TPhysicalFile::Flush).
//
// The memory database has no journal: its files die with the process.
// Not safe for concurrent use: one per directory, used on its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/files/EngineFile.h"

namespace brisel {

class TDataDirectory;
class TDataTable;
struct TFileWritePlan;
struct TSavedFile;

class TCommitJournal {
 public:
  static constexpr std::string_view JournalExtension = ".jnl";

  explicit TCommitJournal(TDataDirectory& directory);
  ~TCommitJournal();
  TCommitJournal(const TCommitJournal&) = delete;
  TCommitJournal& operator=(const TCommitJournal&) = delete;

  // The journal of a folder: path + the lock file's name with ".jnl".
  static std::string JournalFileName(const std::string& path, const std::string& lockFileName);

  // Opens the journal, making it when it is missing, so that each look for
  // a dead commit is one size query of an open file rather than a search of
  // the folder. Raises nothing: a journal that cannot be made now is made by
  // the first commit.
  void Prepare() noexcept;

  // Rolls back a journal that a dead process left, when there is one; cheap
  // when the journal is empty.
  void RecoverIfHot();

  // What an interrupted commit means for the caller, which has just gained
  // the right to read or write table (nullptr: every table) and holds the
  // lock that gives it (see above). Cheap when the journal is empty.
  enum class TCheck {
    // Nothing of a dead commit touches what the caller may read.
    Clear,
    // A dead process left the journal: this object now holds its lock. The
    // caller gives up its read byte or band, then calls RecoverHeld.
    Orphaned,
    // Another process is rolling back a dead commit of the table: the
    // caller gives up its read byte or band and looks again later.
    Busy,
  };
  TCheck Check(TDataTable* table);
  // The same look for a process that may only read the folder, which can
  // neither take the journal's lock nor roll anything back: Orphaned means
  // that a dead commit touched the table and waits for a process that may
  // write; nothing is taken or changed.
  TCheck CheckWithoutWriting(TDataTable* table);
  // After Orphaned: rolls the journal back (under the database write lock
  // when it had begun writing tables) and gives its lock back, also when
  // that fails.
  void RecoverHeld();

  // --- a commit: Begin, Record, (the tables write), Finish, End

  // Takes the journal lock (10229 when it cannot be had) and rolls back a
  // journal left by a dead process.
  void Begin();
  // Saves what writing the tables' cached changes will overwrite and
  // flushes it; after an earlier Record of the same commit or change, adds
  // to what that saved. False when they have nothing to write (the journal
  // then stays as it was).
  bool Record(const std::vector<TDataTable*>& tables);
  // The same for a change's first flush, from the before-image the change
  // read already for its own undo (each file's data file first, its ranges
  // in order): nothing is read twice. False when it names no file.
  bool RecordImage(const std::vector<TSavedFile>& image);
  // The commit is on disk: disarms the journal (its header zeroed and
  // synced), then cuts it. Once the zeroed header is on disk the commit
  // stands, and a failure of the cut only leaves a journal that the next
  // look empties. When zeroing or its sync fails, the header is written
  // back and this raises: the caller rolls back, so the commit is reported
  // failed with nothing of it left. A change that is not synced is only
  // cut (its header zeroed, unsynced, when the cut fails).
  void Finish();
  // Writes the saved bytes back and cuts the files to their old sizes, then
  // empties the journal. Raises when that fails (the journal then stays for
  // the next process).
  void RollBack();
  // Gives the journal lock back.
  void End() noexcept;

  // --- a single change outside a transaction: BeginChange, Record at each
  // of its flushes (the first one's before-image, then what each later one
  // overwrites, appended), Finish; or, when the change is undone, Finish
  // once its files are put back (or End alone, leaving the journal to roll
  // them back, when that failed), then End.

  // Takes the journal lock while the caller holds its table's band (10227
  // when it cannot be had). A journal found full was left by a process that
  // died after this one's look for dead commits, and names other tables
  // only: rolling it back needs every band, so the change is refused
  // (10227, the lock given back) and the next write lock rolls it back.
  void BeginChange();

  // Whether a change outside a transaction in the directory is synced
  // when it stands: on unless turned off; always on for a directory
  // without a journal (the memory database, a remote one), which has
  // nothing to sync here. Turned back on, syncs what the changes wrote
  // meanwhile (9218 when that fails; the changes stand either way).
  static bool SyncsChanges(const TDataDirectory& directory);
  static void SetSyncsChanges(TDataDirectory& directory, bool value);
  // Notes the table's files as written by a change that was not synced.
  void NoteUnsynced(TDataTable& table);
  bool ChangesSynced() const { return SyncChanges; }

  // The table files the journal names (for tests).
  std::vector<std::string> RecordedFiles();

 private:
  // Opens the journal when it exists (or, with create, makes it); false
  // when it does not exist.
  bool OpenJournal(bool create);
  bool TryLock();
  void RollBackUnderWriteLock();
  // True when the journal holds a complete before-image; its body in body.
  bool ReadValid(std::vector<std::uint8_t>& body);
  // True when the header checks: a commit that may have begun writing
  // tables. Its entry count in entryCount.
  bool HeaderValid(std::uint32_t& entryCount);
  // Whether the journal's commit wrote (or may have written) one of the
  // table's files; any file for nullptr. A journal that changes or cannot
  // be read while it is scanned counts as naming it.
  bool Touches(TDataTable* table);
  void Truncate();
  // Appends an entry per file of plan to the body, each range's old bytes
  // put in place by oldBytes(file, range, from, count, to) in pieces (count
  // bytes from the from'th of the range), and writes the header that makes
  // them count; flushed as the changes sync.
  using TOldBytes =
      std::function<void(std::size_t file, std::size_t range, std::int64_t from, std::int32_t count, std::uint8_t* to)>;
  void AppendEntries(const std::vector<TFileWritePlan>& plan, const TOldBytes& oldBytes);
  // Writes the header of a journal whose body holds entryCount entries in
  // bodyLength bytes with checksum bodyCrc.
  void WriteHeader(std::uint32_t entryCount, std::int64_t bodyLength, std::uint32_t bodyCrc);
  void ForgetRecorded() noexcept;

  // The journal file, whose syncs a change that is not synced gives up.
  class TJournalFile : public TEngineFile {
   public:
    using TEngineFile::TEngineFile;
    void Flush() override {
      if (Syncing) TEngineFile::Flush();
    }
    bool Syncing = true;
  };

  TDataDirectory& Directory;
  TJournalFile Journal;
  bool Locked = false;
  bool SyncChanges = true;
  // The table files written by changes that were not synced, by name.
  std::vector<std::string> UnsyncedFiles;
  // What the journal holds of the commit or change under way: the entries
  // and bytes of its body and their checksum; all zero while it is empty.
  std::uint32_t RecordedEntries = 0;
  std::int64_t RecordedLength = 0;
  std::uint32_t RecordedCrc = 0;
};

}  // namespace brisel
