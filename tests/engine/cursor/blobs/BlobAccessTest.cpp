// BLOB access through the cursor: opening a record buffer's BLOB, reading,
// writing and sizing it in memory, and the chain of blocks that a post
// writes, as this process, another process and a failing write see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"

namespace brisel {
namespace {

using namespace testing_support;

// The memo field Notes of the people with notes.
constexpr std::int32_t Notes = 4;
// Access modes for the last argument of OpenBlob. PutBlob and TruncateBlob on a BLOB opened with
// ReadOnly do nothing and raise no error, so a test that means to write has to open with
// ReadWrite.
constexpr std::uint8_t ReadOnly = 1;
constexpr std::uint8_t ReadWrite = 2;

// n bytes that differ from block to block and from seed to seed.
TImage Pattern(std::size_t n, std::uint32_t seed) {
  TImage bytes(n);
  // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run. The added 1
  // gives seed 0 a state other than zero to start from.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    // The byte comes from bits 16 to 23 because the low bits of such a generator repeat quickly:
    // the lowest byte alone would come round every 256 steps. Two calls with the same seed agree
    // over the shorter length, so tests that compare an old and a new value use different seeds.
    bytes[i] = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// Words repeated: text that compresses well.
TImage Prose(std::size_t n) {
  static const std::string words = "the archive keeps every box of letters in order of arrival ";
  TImage bytes(n);
  // The index moves 7 places for every 5 bytes (0, 1, 2, 4, 5, 7, ...), so some letters are
  // skipped. The text has 59 characters, so the output comes round after 5 * 59 = 295 bytes, which
  // is what lets a long value compress far below its size.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(words[(i * 7 / 5) % words.size()]);
  return bytes;
}

// The sign of the result tells the state of the field in this buffer: positive is the first block
// of a stored chain, 0 is no chain, negative is the handle of a BLOB open in the cursor. The null
// flag is dropped; NotesNull asks for it.
std::int32_t FieldHandle(TDataCursor& cursor, std::span<const std::uint8_t> record) {
  bool isNull = true;
  std::array<std::uint8_t, 4> value{};
  cursor.GetField(Notes, record, isNull, value);
  return LoadInt32(value.data());
}

bool NotesNull(TDataCursor& cursor, std::span<const std::uint8_t> record) {
  bool isNull = true;
  // An empty span is enough here, since only the null flag is wanted.
  cursor.GetField(Notes, record, isNull, {});
  return isNull;
}

// The whole value of the open BLOB of record's Notes.
TImage ReadOpen(TDataCursor& cursor, std::span<const std::uint8_t> record) {
  // The BLOB must be open on this very buffer, or GetBlobSize raises BRISEL_INVALIDBLOBHANDLE. The
  // size is asked first because the length of the span passed to GetBlob sets how much is read.
  TImage bytes(static_cast<std::size_t>(cursor.GetBlobSize(Notes, record, false)));
  std::int32_t read = 0;
  cursor.GetBlob(Notes, record, false, read, bytes, 0);
  EXPECT_EQ(read, static_cast<std::int32_t>(bytes.size()));
  return bytes;
}

// Opens record's Notes read-write and makes value its whole content.
void WriteNotes(TDataCursor& cursor, std::span<std::uint8_t> record, const TImage& value) {
  cursor.OpenBlob(Notes, record, {}, ReadWrite);
  // Truncating comes before the write because PutBlob replaces only the bytes it is given: 20
  // bytes put over 120 would leave 100 old ones behind. The BLOB stays open on return, and the
  // caller frees it after posting.
  cursor.TruncateBlob(Notes, record, false, 0);
  cursor.PutBlob(Notes, record, false, value, 0);
}

// Inserts a person with notes; the cursor stands on it. Its record number.
std::int32_t InsertWithNotes(TDataCursor& cursor, std::int32_t id, const TImage& notes) {
  TImage record = TPeopleTable::Person(cursor, id, 1, "n");
  WriteNotes(cursor, record, notes);
  // The record is appended while the BLOB is still open, because the new value exists only in the
  // cursor's memory until then. Freeing it first would leave nothing to store.
  cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  cursor.FreeBlob(Notes, record, false, false);
  // The record number is read as four bytes that start at the second byte of the buffer.
  return LoadInt32(record.data() + 1);
}

// The record with this ID into record, the cursor on it.
bool FindPerson(TDataCursor& cursor, std::int32_t id, std::span<std::uint8_t> record) {
  // This leaves ById as the active index, so a test that cares about the active index has to set
  // its own after calling this or a helper built on it.
  cursor.SetIndexName("ById");
  // The key is a whole record image in which the ID is what counts; the group 0 and the empty name
  // are filler.
  TImage key = TPeopleTable::Person(cursor, id, 0, "");
  return cursor.FindKey(false, key.data(), record, 1, false, 0);
}

// The notes of person id as stored; nullopt when there is no such person.
std::optional<TImage> NotesOf(TDataCursor& cursor, std::int32_t id) {
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  // A missing person gives nullopt and a person with empty notes gives an empty image, so a
  // comparison can tell a deleted record from an emptied BLOB.
  if (!FindPerson(cursor, id, record)) return std::nullopt;
  cursor.OpenBlob(Notes, record, {}, ReadOnly);
  TImage value = ReadOpen(cursor, record);
  // Each open is paired with a free, so that repeated calls don't use up the cursor's limited
  // number of open BLOBs or disturb a test that counts them.
  cursor.FreeBlob(Notes, record, false, false);
  return value;
}

// Starts an edit of person id, rewrites the notes and posts.
void EditNotes(TDataCursor& cursor, std::int32_t id, const TImage& notes) {
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  // A failed ASSERT leaves only this helper, and the calling test runs on. The helper returns void
  // because the ASSERT macros need that.
  ASSERT_TRUE(FindPerson(cursor, id, record));
  // The edit starts before WriteNotes, because both work on the same buffer and WriteNotes puts
  // the handle of the open BLOB into it, which ModifyRecord then has to find there.
  ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
  WriteNotes(cursor, record, notes);
  cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  cursor.FreeBlob(Notes, record, false, false);
}

// A copy of a block's header values, so that the block itself can be released at once. Size in the
// first block is the stored size of the whole value, not of that block: it is 20 after a
// three-block value is cut to 20 bytes, and the compressed size when the field is compressed.
struct TBlockView {
  std::int32_t Next = 0;
  std::int32_t Size = 0;
  std::int32_t Version = 0;
  std::int32_t Used = 0;
};

TBlockView ViewBlock(TDataCursor& cursor, std::int32_t blockNo) {
  TBlock* block = nullptr;
  EXPECT_TRUE(cursor.Buffers().GetBlobBlock(blockNo, 1, 1, block));
  // EXPECT_TRUE doesn't stop the function, so a block that could not be read gives an empty view.
  // Its Next of 0 also ends a walk in ChainOf.
  if (block == nullptr) return {};
  // The values are copied out before the release, since the block belongs to the cursor's buffers
  // and is held only until then.
  const TBlockView view{block->GetNextBlock(), block->GetBlobSize(), block->GetBlobVersion(), block->GetDataSize()};
  cursor.Buffers().ReleaseBlobBlock(block);
  return view;
}

// The chain's block numbers from first, following the links.
std::vector<std::int32_t> ChainOf(TDataCursor& cursor, std::int32_t first) {
  std::vector<std::int32_t> chain;
  // Block numbers start at 1, so a link of 0 ends the chain. The limit of 1000 stops the walk if
  // damaged links form a loop.
  for (std::int32_t block = first; block != 0 && chain.size() < 1000; block = ViewBlock(cursor, block).Next)
    chain.push_back(block);
  return chain;
}

// The stored handle of person id's notes.
std::int32_t StoredHandleOf(TDataCursor& cursor, std::int32_t id) {
  // The record is read into a fresh buffer, so the result is the handle in the table even while
  // another buffer of the cursor has the same BLOB open. The cursor moves to this person.
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  EXPECT_TRUE(FindPerson(cursor, id, record));
  return FieldHandle(cursor, record);
}

// A cursor on People of folder as a new process sees it. For forked
// children, which leave with _exit, so nothing here is freed.
TDataCursor& PeopleOfNewProcess(const std::string& folder) {
  // A new engine of the child's own makes it read the table from disk instead of using what the
  // parent had cached when it forked.
  auto* engine = new TDataEngine;
  ActivateWithShortWaits(*engine);
  TDataSession& session = engine->CreateSession();
  // Few and short lock waits let a child that meets a lock held by the parent fail soon, instead
  // of holding up the parent that waits for it.
  session.SetLockRetryCount(2);
  session.SetLockWaitTime(1);
  session.SetStrictChangeDetection(true);
  TDataDirectory& directory = session.OpenDirectory("Archive", folder, false);
  auto* cursor = new TDataCursor(directory, false);
  cursor->SetTableName("People");
  cursor->OpenCursor(false, false);
  return *cursor;
}

// ---------------------------------------------------------------------------
// The open BLOB in memory

struct TEdgeCase {
  // Name goes into the failure trace. Run gets a table made for this case alone and a cursor on
  // it.
  const char* Name;
  std::function<void(TPeopleTable&, TDataCursor&)> Run;
};

// Each case starts from an empty table and inserts what it needs. The table itself is used where a
// case needs the path of a file; the others work through the cursor only.
const TEdgeCase EdgeCases[] = {
    {"opening twice and freeing once leaves the BLOB open",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       InsertWithNotes(c, 1, Pattern(100, 1));
       const std::int32_t stored = StoredHandleOf(c, 1);
       ASSERT_GT(stored, 0);
       TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
       ASSERT_TRUE(FindPerson(c, 1, record));
       EXPECT_EQ(c.OpenBlob(Notes, record, {}, ReadOnly), 100);
       // Opening replaces the stored handle in the buffer with a negative one. The second open
       // finds that handle and only raises the use count, so the handle stays the same and the
       // cursor still counts one open BLOB.
       const std::int32_t open = FieldHandle(c, record);
       EXPECT_LT(open, 0);
       EXPECT_EQ(c.OpenBlob(Notes, record, {}, ReadOnly), 100);
       EXPECT_EQ(FieldHandle(c, record), open);
       EXPECT_EQ(c.Blobs().OpenBlobCount(), 1u);
       c.FreeBlob(Notes, record, false, false);
       EXPECT_EQ(FieldHandle(c, record), open);
       EXPECT_EQ(ReadOpen(c, record), Pattern(100, 1));
       // The second free matches the second open, so the BLOB is really closed here and the buffer
       // gets its stored handle back.
       c.FreeBlob(Notes, record, false, false);
       EXPECT_EQ(FieldHandle(c, record), stored);
       EXPECT_FALSE(NotesNull(c, record));
       EXPECT_EQ(c.Blobs().OpenBlobCount(), 0u);
       // The buffer now holds a stored handle again, and reading calls accept only the handle of
       // an open BLOB.
       EXPECT_EQ(EngineErrorCode([&] { c.GetBlobSize(Notes, record, false); }), BRISEL_INVALIDBLOBHANDLE);
     }},
    {"a first block that claims more than the whole file is refused before anything is read",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       InsertWithNotes(c, 1, Pattern(100, 1));
       TBlock* block = nullptr;
       ASSERT_TRUE(c.Buffers().GetBlobBlock(StoredHandleOf(c, 1), 1, 1, block));
       // The claimed size is almost 2 GiB while the table has a few blocks of 64 bytes. Without a
       // check against the file, the open would try to allocate that much before it noticed the
       // chain was too short.
       block->SetBlobSize(0x7FFFFFF0);
       c.Buffers().ReleaseBlobBlock(block);
       TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
       ASSERT_TRUE(FindPerson(c, 1, record));
       EXPECT_EQ(EngineErrorCode([&] { c.OpenBlob(Notes, record, {}, ReadOnly); }), BRISEL_MEMOCORRUPT);
     }},
    {"a handle one past the last block is refused, and adds no block",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       InsertWithNotes(c, 1, Pattern(100, 1));
       const std::int32_t blocks = c.Definitions().GetBlobFileBlockCount();
       TRecord* stored = nullptr;
       ASSERT_TRUE(c.Buffers().GetRecordBuffer(1, false, 0, true, stored));
       // Blocks are numbered from 1, so a file of N blocks has the numbers 1 to N and N + 1 is the
       // smallest one out of range. The handle is stored one byte into the field's bytes, hence
       // the + 1 on the pointer.
       StoreInt32(stored->FieldBytes(c.GetPhysicalFieldDef(Notes)).data() + 1, blocks + 1);
       stored->MarkDirty();
       c.Buffers().ReleaseRecordBuffer(stored);
       TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
       ASSERT_TRUE(FindPerson(c, 1, record));
       EXPECT_EQ(EngineErrorCode([&] { c.OpenBlob(Notes, record, {}, ReadOnly); }), BRISEL_MEMOCORRUPT);
       // Asking the buffers for a block past the end must not extend the file, so the count is
       // compared after the refused open and again after the failed delete.
       EXPECT_EQ(c.Definitions().GetBlobFileBlockCount(), blocks);
       // Deleting the record frees no block past the end either.
       EXPECT_NE(EngineErrorCode([&] { c.DeleteRecord(record, true); }), 0);
       EXPECT_EQ(c.Definitions().GetBlobFileBlockCount(), blocks);
     }},
    {"writing beyond the end fills the gap with zeros",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       TImage record = TPeopleTable::Person(c, 1, 1, "n");
       EXPECT_EQ(c.OpenBlob(Notes, record, {}, ReadWrite), 0);
       // Opening for writing doesn't make the field non-null by itself; the first bytes written
       // do.
       EXPECT_TRUE(NotesNull(c, record));
       c.PutBlob(Notes, record, false, TImage{'a', 'b'}, 0);
       // The BLOB holds 2 bytes and the write starts at offset 5, so bytes 2 to 4 become zeros and
       // the size becomes 5 + 2 = 7.
       c.PutBlob(Notes, record, false, TImage{'c', 'd'}, 5);
       const TImage expected{'a', 'b', 0, 0, 0, 'c', 'd'};
       EXPECT_EQ(ReadOpen(c, record), expected);
       EXPECT_FALSE(NotesNull(c, record));
       c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
       c.FreeBlob(Notes, record, false, false);
       EXPECT_EQ(NotesOf(c, 1), expected);
     }},
    {"writing and truncating a BLOB opened for reading change nothing",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       InsertWithNotes(c, 1, Pattern(60, 2));
       TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
       ASSERT_TRUE(FindPerson(c, 1, record));
       c.OpenBlob(Notes, record, {}, ReadOnly);
       // Bytes 55 to 64 would both overwrite the tail and grow the value from 60 to 65, so either
       // effect would show in the comparison below.
       c.PutBlob(Notes, record, false, TImage(10, 'x'), 55);
       c.TruncateBlob(Notes, record, false, 3);
       EXPECT_EQ(ReadOpen(c, record), Pattern(60, 2));
       // Modified is checked as well as the bytes, because a flag set by an ignored write would be
       // wrong even with the content unchanged.
       EXPECT_FALSE(c.Blobs().FindOpenBlob(FieldHandle(c, record))->Modified);
     }},
    {"reading at or beyond the end reads nothing",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       TImage record = TPeopleTable::Person(c, 1, 1, "n");
       WriteNotes(c, record, TImage{1, 2, 3, 4, 5});
       struct {
         std::int32_t Offset;
         std::size_t Count;
         std::int32_t Read;
       } const reads[] = {{0, 5, 5}, {3, 10, 2}, {5, 3, 0}, {9, 3, 0}, {-1, 3, 0}};
       for (const auto& r : reads) {
         TImage into(r.Count, 0xEE);
         // The odd start value shows whether GetBlob sets the count itself, also when it reads
         // nothing.
         std::int32_t read = -7;
         c.GetBlob(Notes, record, false, read, into, r.Offset);
         EXPECT_EQ(read, r.Read) << "offset " << r.Offset;
       }
     }},
    {"the 129th open BLOB is refused",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       // Every buffer is a copy of one that has no BLOB open, so each open below takes a place of
       // its own. A copy of a buffer with an open BLOB would carry that BLOB's handle instead.
       std::vector<TImage> records(TCursorBlobs::MaxOpenBlobs + 1, TPeopleTable::Person(c, 1, 1, "n"));
       for (std::size_t n = 0; n < TCursorBlobs::MaxOpenBlobs; ++n) c.OpenBlob(Notes, records[n], {}, ReadWrite);
       EXPECT_EQ(EngineErrorCode([&] { c.OpenBlob(Notes, records.back(), {}, ReadWrite); }), BRISEL_OPENBLOBLIMIT);
       // Opening one that is open already only counts.
       EXPECT_EQ(c.OpenBlob(Notes, records[0], {}, ReadWrite), 0);
       // Freeing any one BLOB makes room again. BLOB 5 lies in the middle, so the place it leaves
       // has to be found and reused.
       c.FreeBlob(Notes, records[5], false, false);
       c.OpenBlob(Notes, records.back(), {}, ReadWrite);
       EXPECT_EQ(c.Blobs().OpenBlobCount(), TCursorBlobs::MaxOpenBlobs);
     }},
    {"a handle that designates no open BLOB is refused",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       TImage record = TPeopleTable::Person(c, 1, 1, "n");
       // This buffer is new and its BLOB has not been opened, so the three calls must refuse it
       // instead of opening it on their own.
       EXPECT_EQ(EngineErrorCode([&] { c.GetBlobSize(Notes, record, false); }), BRISEL_INVALIDBLOBHANDLE);
       EXPECT_EQ(EngineErrorCode([&] { c.PutBlob(Notes, record, false, TImage{1}, 0); }), BRISEL_INVALIDBLOBHANDLE);
       EXPECT_EQ(EngineErrorCode([&] { c.FreeBlob(Notes, record, false, false); }), BRISEL_INVALIDBLOBHANDLE);
       c.OpenBlob(Notes, record, {}, ReadWrite);
       TImage copy = record;
       c.FreeBlob(Notes, record, false, false);
       // copy still holds the freed BLOB's handle.
       EXPECT_EQ(EngineErrorCode([&] { c.OpenBlob(Notes, copy, {}, ReadOnly); }), BRISEL_INVALIDBLOBOFFSET);
       EXPECT_EQ(EngineErrorCode([&] { c.OpenBlob(2, record, {}, ReadOnly); }), BRISEL_NOTABLOB);
     }},
    {"a BLOB shrunk from three blocks to one keeps its chain",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       InsertWithNotes(c, 1, Pattern(120, 3));
       const std::int32_t first = StoredHandleOf(c, 1);
       const std::vector<std::int32_t> chain = ChainOf(c, first);
       // 120 bytes need three blocks here and 180 bytes need four further down, so a block of this
       // table holds between 45 and 59 bytes of data. Changing the sizes in this case means
       // counting the blocks again.
       ASSERT_EQ(chain.size(), 3u);
       const std::int32_t blocks = c.Definitions().GetBlobFileBlockCount();
       EditNotes(c, 1, Pattern(20, 4));
       EXPECT_EQ(StoredHandleOf(c, 1), first);
       // The two blocks that are no longer needed stay linked behind the first. What ends the
       // value is the size of 20 in the first block, not the end of the chain.
       EXPECT_EQ(ChainOf(c, first), chain);
       EXPECT_EQ(ViewBlock(c, first).Size, 20);
       EXPECT_EQ(c.Definitions().GetBlobFileBlockCount(), blocks);
       EXPECT_EQ(NotesOf(c, 1), Pattern(20, 4));
       // Growing again reuses the chain before it takes new blocks.
       EditNotes(c, 1, Pattern(180, 5));
       EXPECT_EQ(NotesOf(c, 1), Pattern(180, 5));
       const std::vector<std::int32_t> grown = ChainOf(c, first);
       ASSERT_EQ(grown.size(), 4u);
       // The first three blocks are the old ones in the old order, so the file grows by the one
       // block that was missing.
       EXPECT_TRUE(std::equal(chain.begin(), chain.end(), grown.begin()));
       EXPECT_EQ(c.Definitions().GetBlobFileBlockCount(), blocks + 1);
     }},
    {"an empty BLOB saves by setting the first block's size to 0",
     []([[maybe_unused]] TPeopleTable& t, TDataCursor& c) {
       InsertWithNotes(c, 1, Pattern(120, 6));
       // A second person gives the file a neighbouring chain, so the byte comparison also shows
       // that emptying one BLOB leaves another alone.
       InsertWithNotes(c, 2, Pattern(50, 7));
       const std::int32_t first = StoredHandleOf(c, 1);
       const std::string path = t.FilePath(".blb");
       const TBytes before = ReadWholeFile(path);
       EditNotes(c, 1, TImage{});
       const TBytes after = ReadWholeFile(path);
       ASSERT_EQ(after.size(), before.size());
       // Only the first block's stamp and total size differ, past the header.
       const std::size_t at = TableHeaderSize + static_cast<std::size_t>(first - 1) * 64;
       for (std::size_t i = TableHeaderSize; i < after.size(); ++i) {
         // The skipped range runs from the stamp through the four bytes of the total size. The
         // links and old data of the chain lie outside it and have to stay as they were.
         if (i >= at + BlockOffsets::BlobVersion && i < at + BlockOffsets::BlobSize + 4) continue;
         ASSERT_EQ(after[i], before[i]) << "byte " << i;
       }
       EXPECT_EQ(ViewBlock(c, first).Size, 0);
       EXPECT_EQ(NotesOf(c, 1), TImage{});
       EXPECT_EQ(NotesOf(c, 2), Pattern(50, 7));
       TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
       ASSERT_TRUE(FindPerson(c, 1, record));
       // An emptied BLOB counts as null when the record is read again, although its blocks are
       // still in the file.
       EXPECT_TRUE(NotesNull(c, record));
     }},
};

TEST(BlobAccess, EdgeCases) {
  for (const TEdgeCase& edge : EdgeCases) {
    SCOPED_TRACE(edge.Name);
    // A new table for each case keeps the damage some of them do from reaching the next. A failed
    // ASSERT inside Run ends that case only, and the loop goes on.
    TPeopleTable t(PeopleWithNotesParams());
    edge.Run(t, t.NewCursor());
  }
}

// Values of many sizes, in records inserted, posted and deleted in turn,
// read back through another cursor; a deleted record's slot and chain are
// taken by the next insert.
TEST(BlobAccess, ValuesSurviveInsertPostAndDelete) {
  TPeopleTable t(PeopleWithNotesParams());
  TDataCursor& writer = t.NewCursor();
  // The sizes 45, 46, 47 and 92, 93 lie around 46 and twice 46, to catch mistakes of one byte
  // where a value fills a block or spills into the next.
  const std::size_t sizes[] = {0, 1, 45, 46, 47, 92, 93, 500, 3000};
  std::int32_t id = 0;
  for (const std::size_t size : sizes) {
    ++id;
    InsertWithNotes(writer, id, Pattern(size, static_cast<std::uint32_t>(id)));
  }
  // The odd persons get another size: 1, 3 and 5 grow (0 to 47, 45 to 93, 47 to 3000 bytes), while
  // 7 and 9 shrink (93 to 1, 3000 to 46). For person 9 the index is (9 + 3) % 9 = 3, which is 46
  // bytes. Seeds from 101 up keep the new bytes apart from the old.
  for (std::int32_t n = 1; n <= id; n += 2) EditNotes(writer, n, Pattern(sizes[(n + 3) % 9], 100u + n));
  TDataCursor& reader = t.NewCursor();
  for (std::int32_t n = 1; n <= id; ++n) {
    SCOPED_TRACE(n);
    // This repeats the formula of the edit loop for odd persons and that of the insert loop for
    // even ones, so all three have to change together.
    const TImage expected = n % 2 == 1 ? Pattern(sizes[(n + 3) % 9], 100u + n) : Pattern(sizes[n - 1], n);
    EXPECT_EQ(NotesOf(reader, n), expected);
  }
  const std::int32_t blocks = writer.Definitions().GetBlobFileBlockCount();
  TImage record(static_cast<std::size_t>(writer.GetRecordSize()), 0);
  ASSERT_TRUE(FindPerson(writer, 8, record));
  // The handle is noted before the delete, as it can't be looked up through the record afterwards.
  const std::int32_t chain = FieldHandle(writer, record);
  writer.DeleteRecord(record, true);
  EXPECT_EQ(writer.Blobs().OpenBlobCount(), 0u);
  EXPECT_EQ(ViewBlock(writer, chain).Size, 0);
  InsertWithNotes(writer, 20, Pattern(200, 20));
  EXPECT_EQ(StoredHandleOf(writer, 20), chain);
  // Person 8 had 500 bytes, so its chain has room for the 200 of person 20 and the file must not
  // grow.
  EXPECT_EQ(writer.Definitions().GetBlobFileBlockCount(), blocks);
  EXPECT_EQ(NotesOf(reader, 20), Pattern(200, 20));
  // Person 9 is checked again because its record and chain were not part of the delete and the
  // insert.
  EXPECT_EQ(NotesOf(reader, 9), Pattern(sizes[3], 109));
  ExpectIndexesAgree(writer);
}

// Writing one record never touches the chain of a BLOB that is open on
// another record buffer of the cursor, and a record inserted from a copy of
// another one gets a chain of its own.
TEST(BlobAccess, RecordsNeverShareAChain) {
  TPeopleTable t(PeopleWithNotesParams());
  TDataCursor& c = t.NewCursor();
  InsertWithNotes(c, 1, Pattern(120, 1));
  TImage first(static_cast<std::size_t>(c.GetRecordSize()), 0);
  ASSERT_TRUE(FindPerson(c, 1, first));
  // This BLOB stays open until the end of the test. A post that wrote every open BLOB of the
  // cursor, instead of those of the buffer it was given, would put person 1's chain into the other
  // records.
  c.OpenBlob(Notes, first, {}, ReadOnly);

  TPeopleTable::Insert(c, 2, 1, "b");
  EXPECT_EQ(StoredHandleOf(c, 2), 0);
  TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
  ASSERT_TRUE(FindPerson(c, 2, record));
  ASSERT_EQ(c.GetCurrentRecord(record, true), 0);
  PutText(c, 3, record, "c");
  c.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  // Changing the name must leave person 2 without a chain; a handle here would belong to the BLOB
  // open on the other buffer.
  EXPECT_EQ(StoredHandleOf(c, 2), 0);
  EXPECT_EQ(NotesOf(c, 2), TImage{});
  ASSERT_TRUE(FindPerson(c, 2, record));
  // If person 2 shared the chain, this delete would empty person 1's notes, which the next line
  // would show.
  c.DeleteRecord(record, true);
  EXPECT_EQ(NotesOf(c, 1), Pattern(120, 1));

  // Saved as a new record: the open BLOB goes with it, into a chain of
  // the new record's own.
  TImage copy(static_cast<std::size_t>(c.GetRecordSize()), 0);
  // The buffer is filled from the table, so it holds the stored handle of person 1, and the open
  // below makes a second open BLOB beside the one on first.
  ASSERT_TRUE(FindPerson(c, 1, copy));
  c.OpenBlob(Notes, copy, {}, ReadWrite);
  PutInteger(c, 1, copy, 5);
  // Nothing was written to this BLOB, yet the append has to store it. Treating it as unchanged
  // would leave person 1's block number in the new record.
  c.AppendRecord(copy, {.Reposition = true, .ComputeHash = true});
  c.FreeBlob(Notes, copy, false, false);
  EXPECT_NE(StoredHandleOf(c, 5), StoredHandleOf(c, 1));
  EXPECT_EQ(NotesOf(c, 5), Pattern(120, 1));
  EditNotes(c, 5, Pattern(30, 9));
  EXPECT_EQ(NotesOf(c, 1), Pattern(120, 1));
  ASSERT_TRUE(FindPerson(c, 5, record));
  c.DeleteRecord(record, true);
  EXPECT_EQ(NotesOf(c, 1), Pattern(120, 1));
  // The open copy in memory still gives the value it was opened with, after posts and deletes
  // through the same cursor.
  EXPECT_EQ(ReadOpen(c, first), Pattern(120, 1));
  c.FreeBlob(Notes, first, false, false);
}

// A trigger reads the old value through the before-image; the post or
// delete closes what it opened, on success and on failure alike.
TEST(BlobAccess, TriggersReadTheOldValueAndLeaveNothingOpen) {
  // Declared before the table, because the trigger handler holds a reference to it and the table
  // with its engine is destroyed first.
  std::vector<TImage> seen;
  TPeopleTable t(PeopleWithNotesParams(), [&](TDataEngine& engine) {
    engine.SetTriggerHandler([&](TTriggerKind kind, TDataSession&, TDataDirectory*, TDataCursor* cursor, std::int32_t,
                                 std::span<std::uint8_t>, std::span<std::uint8_t> oldRecord) {
      if (kind != TTriggerKind::BeforeUpdate && kind != TTriggerKind::BeforeDelete) return;
      // The handler doesn't free what it opens. That is the point of the test: the post or delete
      // that called it has to do so, and the open counts below check it.
      const std::int32_t size = cursor->OpenBlob(Notes, oldRecord, {.Physical = true}, ReadOnly);
      TImage value(static_cast<std::size_t>(size));
      std::int32_t read = 0;
      cursor->GetBlob(Notes, oldRecord, true, read, value, 0);
      seen.push_back(value);
    });
  });
  TDataCursor& c = t.NewCursor();
  InsertWithNotes(c, 1, Pattern(100, 1));
  InsertWithNotes(c, 2, Pattern(10, 2));
  EditNotes(c, 1, Pattern(50, 3));
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0u);
  // A post that fails (a duplicate key) closes them too.
  TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
  ASSERT_TRUE(FindPerson(c, 2, record));
  ASSERT_EQ(c.GetCurrentRecord(record, true), 0);
  // Person 2 takes the ID of person 1, so the post fails on the key after the trigger has already
  // opened the old value.
  PutInteger(c, 1, record, 1);
  EXPECT_EQ(EngineErrorCode([&] { c.ModifyRecord(record, {.Unlock = true, .Reposition = true}); }), BRISEL_KEYVIOL);
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0u);
  // A failed post leaves the edit in progress, so it is cancelled before the cursor moves on.
  c.CancelRecord();
  ASSERT_TRUE(FindPerson(c, 1, record));
  c.DeleteRecord(record, true);
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0u);
  // The two inserts add nothing. The values come in the order of the calls: the edit of 1, the
  // failed post of 2, and the delete of 1, which sees the 50 bytes of the edit.
  EXPECT_EQ(seen, (std::vector<TImage>{Pattern(100, 1), Pattern(10, 2), Pattern(50, 3)}));
}

// A record discarded while indexes are built leaves no key in the indexes
// given, an empty chain and its slot on the free chain, and the active
// index as it was.
TEST(BlobAccess, DiscardedRecordLeavesNoKeyNoDataAndAFreeSlot) {
  TPeopleTable t(PeopleWithNotesParams());
  TDataCursor& c = t.NewCursor(true);
  for (std::int32_t id = 1; id <= 5; ++id) InsertWithNotes(c, id, Pattern(100, id));
  const std::int32_t chain = StoredHandleOf(c, 3);
  TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
  ASSERT_TRUE(FindPerson(c, 3, record));
  const std::int32_t recordNo = c.GetPhysicalRecNo();
  // Set after the lookups, which make ById active. Starting from another index shows whether
  // DiscardRecord puts back the one it found.
  c.SetIndexName("ByGroup");
  const std::uint8_t active = c.Keys().ActiveIndex();
  TRecord* slot = nullptr;
  ASSERT_TRUE(c.Buffers().GetRecordBuffer(recordNo, false, 0, true, slot));
  // The second argument is the number of indexes to clear the record's key from: the secondary
  // ones and one more for the primary, so here all of them.
  c.Blobs().DiscardRecord(*slot, c.GetSecondaryIndexCount() + 1);
  c.Buffers().ReleaseRecordBuffer(slot);
  EXPECT_EQ(c.Keys().ActiveIndex(), active);
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0u);
  EXPECT_EQ(ViewBlock(c, chain).Size, 0);
  EXPECT_EQ(NotesOf(c, 3), std::nullopt);
  ExpectIndexesAgree(c);
  // The discarded slot is now at the head of the free chain, where the next insert looks first.
  EXPECT_EQ(c.Buffers().GetNextFreeRecord(), recordNo);
  for (std::int32_t id : {1, 2, 4, 5}) EXPECT_EQ(NotesOf(c, id), Pattern(100, id)) << id;
}

// BLOBs opened with all of a record's are only read: a post of the buffer
// keeps the record's chain, and closing the record's BLOBs gives the
// buffer its stored handles back.
TEST(BlobAccess, BlobsOpenedWithTheRecordAreReadOnly) {
  TPeopleTable t(PeopleWithNotesParams());
  TDataCursor& c = t.NewCursor();
  InsertWithNotes(c, 1, Pattern(120, 1));
  const std::int32_t chain = StoredHandleOf(c, 1);
  TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
  ASSERT_TRUE(FindPerson(c, 1, record));
  ASSERT_EQ(c.GetCurrentRecord(record, true), 0);
  c.OpenAllBlobs(record, false);
  EXPECT_LT(FieldHandle(c, record), 0);
  // Ignored without an error, because OpenAllBlobs opens for reading; the next line still finds
  // the 120 old bytes.
  c.PutBlob(Notes, record, false, TImage{1, 2, 3}, 0);
  EXPECT_EQ(ReadOpen(c, record), Pattern(120, 1));
  PutText(c, 3, record, "renamed");
  c.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  EXPECT_EQ(StoredHandleOf(c, 1), chain);
  EXPECT_EQ(NotesOf(c, 1), Pattern(120, 1));
  // The post doesn't close the caller's BLOB, even one opened with the whole record. It stays open
  // until CloseRecordBlobs puts the stored handle back into the buffer.
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 1u);
  c.Blobs().CloseRecordBlobs(record, false);
  EXPECT_EQ(FieldHandle(c, record), chain);
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0u);
}

// A post stores the value compressed and gives it back whole; the caller's
// BLOB, still open after the post, keeps the bytes it wrote.
TEST(BlobAccess, CompressedFieldsRoundTrip) {
  TPeopleTable t(PeopleWithNotesParams(6));
  TDataCursor& cursor = t.NewCursor();
  const TImage prose = Prose(20000);
  // Noise hardly compresses at all, so it covers the case where compressing gains nothing, next to
  // prose, where it gains much.
  const TImage noise = Pattern(3000, 9);
  TImage record = TPeopleTable::Person(cursor, 1, 1, "n");
  WriteNotes(cursor, record, prose);
  cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  // Read after the post and before the free: the compressed bytes that went to the file must not
  // have replaced the plain ones in memory.
  EXPECT_EQ(ReadOpen(cursor, record), prose);
  cursor.FreeBlob(Notes, record, false, false);
  const TBlockView first = ViewBlock(cursor, StoredHandleOf(cursor, 1));
  EXPECT_GT(first.Size, 0);
  // 20000 bytes that repeat every 295 must come to less than a tenth of their size, which shows
  // that the field was really compressed and not just stored.
  EXPECT_LT(first.Size, 2000);
  InsertWithNotes(cursor, 2, noise);
  InsertWithNotes(cursor, 3, TImage{});
  TDataCursor& reader = t.NewCursor();
  EXPECT_EQ(NotesOf(reader, 1), prose);
  EXPECT_EQ(NotesOf(reader, 2), noise);
  EXPECT_EQ(NotesOf(reader, 3), TImage{});
  EditNotes(cursor, 1, Prose(300));
  EXPECT_EQ(NotesOf(reader, 1), Prose(300));
}

// The same value goes through a plain and a compressed field, so that long chains and large
// buffers are covered in both ways of storing.
TEST(BlobAccess, TenMegabytesWithAndWithoutCompression) {
  for (const std::uint8_t compression : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(int{compression});
    TPeopleTable t(PeopleWithNotesParams(compression, 8192));
    TDataCursor& cursor = t.NewCursor();
    TImage value = Pattern(10 * 1024 * 1024, 11);
    // Half of it compressible.
    std::fill(value.begin() + 5 * 1024 * 1024, value.end(), std::uint8_t{'z'});
    InsertWithNotes(cursor, 1, value);
    TDataCursor& reader = t.NewCursor();
    EXPECT_EQ(NotesOf(reader, 1), value);
    // The value is 10485760 bytes. Compressed, the noisy half stays near 5242880 and the half of
    // equal bytes nearly vanishes, so the limit of three quarters, 7864320, leaves room for
    // overhead. The size times 3 is 31457280, well within 32 bits.
    const std::int32_t stored = ViewBlock(reader, StoredHandleOf(reader, 1)).Size;
    if (compression == 0)
      EXPECT_EQ(stored, static_cast<std::int32_t>(value.size()));
    else
      EXPECT_LT(stored, static_cast<std::int32_t>(value.size()) * 3 / 4);
  }
}

// ---------------------------------------------------------------------------
// Other processes

TEST(BlobAccessProcesses, PostedChainIsReadByAnotherProcess) {
  TPeopleTable t(PeopleWithNotesParams());
  TDataCursor& writer = t.NewCursor();
  const std::size_t sizes[] = {0, 30, 46, 500, 4000};
  for (std::size_t n = 0; n < std::size(sizes); ++n)
    InsertWithNotes(writer, static_cast<std::int32_t>(n + 1), Pattern(sizes[n], static_cast<std::uint32_t>(n)));
  // Person 4 goes from 500 bytes to 70, so the child also reads a chain that is longer than its
  // value.
  EditNotes(writer, 4, Pattern(70, 44));
  // The writer's cursor stays open in the parent, so the child sees what the posts themselves
  // wrote, not what closing the table might add. An exit code of 0 means that no expectation
  // failed in the child.
  EXPECT_EQ(InChildProcess([&] {
              TDataCursor& reader = PeopleOfNewProcess(t.Folder.Path);
              for (std::size_t n = 0; n < std::size(sizes); ++n) {
                const TImage expected = n == 3 ? Pattern(70, 44) : Pattern(sizes[n], static_cast<std::uint32_t>(n));
                EXPECT_EQ(NotesOf(reader, static_cast<std::int32_t>(n + 1)), expected) << "person " << n + 1;
              }
            }),
            0);
}

// The record this cursor read is rewritten or deleted by another process
// before the BLOB is opened: the stamps differ, and the open reads the
// record again.
TEST(BlobAccessProcesses, RewriteByAnotherProcessIsDetectedByTheStamp) {
  TPeopleTable t(PeopleWithNotesParams());
  // Every read looks at the table on disk, not at what this process cached.
  t.CursorSession().SetStrictChangeDetection(true);
  TDataCursor& cursor = t.NewCursor();
  InsertWithNotes(cursor, 1, Pattern(100, 1));
  InsertWithNotes(cursor, 2, Pattern(100, 2));
  TImage first(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  // This only gives the second buffer the same size; each one gets its own record below.
  TImage second = first;
  ASSERT_TRUE(FindPerson(cursor, 1, first));
  ASSERT_TRUE(FindPerson(cursor, 2, second));
  // The stamp as this buffer saw it before the other process rewrote the notes.
  const std::int32_t version = cursor.Buffers().GetBlobFieldVersion(Notes, first, false);

  EXPECT_EQ(InChildProcess([&] {
              TDataCursor& other = PeopleOfNewProcess(t.Folder.Path);
              EditNotes(other, 1, Pattern(150, 11));
              TImage record(static_cast<std::size_t>(other.GetRecordSize()), 0);
              ASSERT_TRUE(FindPerson(other, 2, record));
              other.DeleteRecord(record, true);
            }),
            0);

  // The buffer still holds the old record, in which the notes had 100 bytes. A size of 150 shows
  // that the open went back to the table.
  EXPECT_EQ(cursor.OpenBlob(Notes, first, {}, ReadOnly), 150);
  EXPECT_EQ(ReadOpen(cursor, first), Pattern(150, 11));
  // The reread also refreshed the caller's buffer, so its stamp now matches the new chain.
  EXPECT_NE(cursor.Buffers().GetBlobFieldVersion(Notes, first, false), version);
  cursor.FreeBlob(Notes, first, false, false);
  // Reading the record again finds it gone, so the open fails, and the count below shows that the
  // failed open left nothing behind.
  EXPECT_EQ(EngineErrorCode([&] { cursor.OpenBlob(Notes, second, {}, ReadOnly); }), BRISEL_KEYORRECDELETED);
  EXPECT_EQ(cursor.Blobs().OpenBlobCount(), 0u);
}

// ---------------------------------------------------------------------------
// Failing writes

enum class TChangeKind { Insert, Post, Delete };

// A change with BLOB data that fails at any read or write leaves the table
// files byte for byte as before; the same change then succeeds.
TEST(BlobAccessFailure, FailedChangeLeavesFilesAsTheyWere) {
  const struct {
    const char* Name;
    TOsCall Call;
    int Error;
  } faults[] = {{"read", TOsCall::Read, EIO}, {"write", TOsCall::Write, ENOSPC}};
  for (const auto& fault : faults) {
    for (const TChangeKind kind : {TChangeKind::Insert, TChangeKind::Post, TChangeKind::Delete}) {
      SCOPED_TRACE(std::string(fault.Name) + " " + std::to_string(static_cast<int>(kind)));
      TPeopleTable t(PeopleWithNotesParams());
      {
        TDataCursor& setup = t.NewCursor();
        // The sizes run from 37 to 310 bytes, so the table has chains of different lengths when
        // the faults strike.
        for (std::int32_t id = 1; id <= 40; ++id) InsertWithNotes(setup, id, Pattern(30 + 7 * id, id));
      }
      // Taken once for all rounds: as long as the change fails the files must equal this, so every
      // round starts from the same table.
      const auto before = TableFileBytes(t.Folder.Path, "People");
      bool succeeded = false;
      int failures = 0;
      // Each round lets one more call through before the fault, so the failure moves step by step
      // through the change until the change finishes without meeting it. The limit of 200 keeps
      // the loop from running on if that doesn't happen.
      for (int skip = 0; !succeeded && skip < 200; ++skip) {
        SCOPED_TRACE(skip);
        TDataCursor& cursor = t.NewCursor();
        // Buffers filled by earlier rounds would spare the change its reads, and a read fault
        // would then have nothing to strike.
        cursor.Writing().DiscardBuffers({.Trim = true, .ReloadHeaders = true, .ReloadIndexDefinitions = true});
        TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
        if (kind == TChangeKind::Insert) {
          record = TPeopleTable::Person(cursor, 100, 1, "new");
          WriteNotes(cursor, record, Pattern(300, 77));
        } else {
          ASSERT_TRUE(FindPerson(cursor, 20, record));
          if (kind == TChangeKind::Post) {
            ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
            WriteNotes(cursor, record, Pattern(400, 78));
          }
        }
        // Armed only now, so that the fault hits the change itself and not the lookup or the edit
        // that prepare it.
        OsInjectFault(fault.Call, fault.Error, 1, skip);
        try {
          switch (kind) {
            case TChangeKind::Insert: cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true}); break;
            case TChangeKind::Post: cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true}); break;
            case TChangeKind::Delete: cursor.DeleteRecord(record, true); break;
          }
          succeeded = true;
        } catch (const EBriselEngineError&) {}
        // Cleared before anything else, because the comparison below reads the table files and
        // would run into a fault still waiting.
        OsClearFaults();
        if (succeeded) break;
        ++failures;
        ASSERT_EQ(TableFileBytes(t.Folder.Path, "People"), before);
        // A failed post leaves the edit open. It is ended here and the BLOBs are freed, so that
        // this cursor holds nothing that could hinder the next round's.
        if (kind == TChangeKind::Post) cursor.CancelRecord();
        cursor.FreeAllBlobs(true, false);
      }
      ASSERT_TRUE(succeeded);
      // At least one round must have failed, otherwise the fault was not reached and the
      // comparisons above never ran.
      EXPECT_GT(failures, 0);
      TDataCursor& check = t.NewCursor();
      ExpectIndexesAgree(check);
      switch (kind) {
        case TChangeKind::Insert: EXPECT_EQ(NotesOf(check, 100), Pattern(300, 77)); break;
        case TChangeKind::Post: EXPECT_EQ(NotesOf(check, 20), Pattern(400, 78)); break;
        case TChangeKind::Delete: EXPECT_EQ(NotesOf(check, 20), std::nullopt); break;
      }
      // Person 21, inserted right after the person that was changed, must still have its 30 + 7 *
      // 21 = 177 bytes.
      EXPECT_EQ(NotesOf(check, 21), Pattern(30 + 7 * 21, 21));
    }
  }
}

// A change that failed at a write was undone in the table; the same change
// done again with the same record buffer and open BLOB stores the BLOB.
TEST(BlobAccessFailure, ChangeDoneAgainAfterAFailureStoresTheBlob) {
  for (const TChangeKind kind : {TChangeKind::Insert, TChangeKind::Post, TChangeKind::Delete}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TPeopleTable t(PeopleWithNotesParams());
    {
      TDataCursor& setup = t.NewCursor();
      for (std::int32_t id = 1; id <= 30; ++id) InsertWithNotes(setup, id, Pattern(90, id));
      // Person 99 is touched by no change and is checked in every round.
      InsertWithNotes(setup, 99, Pattern(90, 99));
    }
    bool succeeded = false;
    int failures = 0;
    for (int skip = 0; !succeeded && skip < 100; ++skip) {
      SCOPED_TRACE(skip);
      TDataCursor& cursor = t.NewCursor();
      // Here every round ends with the change stored, so each one needs a person of its own: 100,
      // 101, ... for inserts and 1, 2, ... for posts and deletes. With 30 people set up, the loop
      // has to succeed before skip reaches 30.
      const std::int32_t id = kind == TChangeKind::Insert ? 100 + skip : 1 + skip;
      const TImage notes = Pattern(200, 500u + static_cast<std::uint32_t>(skip));
      TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
      if (kind == TChangeKind::Insert) {
        record = TPeopleTable::Person(cursor, id, 1, "new");
        WriteNotes(cursor, record, notes);
      } else {
        ASSERT_TRUE(FindPerson(cursor, id, record));
        if (kind == TChangeKind::Post) {
          ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
          WriteNotes(cursor, record, notes);
        }
      }
      // One closure serves both attempts, so the second runs with exactly the same buffer, cursor
      // and open BLOB as the first.
      const auto change = [&] {
        switch (kind) {
          case TChangeKind::Insert: cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true}); break;
          case TChangeKind::Post: cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true}); break;
          case TChangeKind::Delete: cursor.DeleteRecord(record, true); break;
        }
      };
      OsInjectFault(TOsCall::Write, ENOSPC, 1, skip);
      try {
        change();
        succeeded = true;
      } catch (const EBriselEngineError&) {}
      OsClearFaults();
      if (!succeeded) {
        ++failures;
        // Nothing is cancelled, reopened or rewritten in between. The failed attempt must
        // therefore have left the edit, the buffer's handle and the BLOB's modified state fit for
        // a second try. An exception here is not caught and fails the test.
        change();
      }
      TDataCursor& check = t.NewCursor();
      EXPECT_EQ(NotesOf(check, id), kind == TChangeKind::Delete ? std::nullopt : std::optional<TImage>(notes));
      // Nobody has the ID 50: the setup uses 1 to 30 and 99, and inserts start at 100.
      EXPECT_EQ(NotesOf(check, 50), std::nullopt);
      EXPECT_EQ(NotesOf(check, 99), Pattern(90, 99));
      ExpectIndexesAgree(check);
    }
    // Without a single failure the second attempt would not have been tried at all.
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
}  // namespace brisel
