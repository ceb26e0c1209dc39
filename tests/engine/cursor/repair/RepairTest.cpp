// Verify and repair of a table through the cursor: each kind of damage,
// made to a good table behind the engine's back or through its caches,
// gives its own log lines and false; verify leaves the files as they were;
// repair followed by verify gives true, with every index agreeing with the
// records and every record's words in the full-text index; a repair that
// fails part way leaves the table as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleStringList.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"

namespace brisel {
namespace {

using namespace testing_support;

// Field numbers follow the order in which RepairTableParams pushes the fields. The people table
// brings four (the tests use 1 as the ID, 2 as the group, 3 as Name, 4 as Seq), so Title becomes 5
// and Doc 6. A field put in before them would shift both constants and the hard-coded numbers in
// the cases.
constexpr std::int32_t TitleField = 5;
constexpr std::int32_t DocField = 6;
constexpr std::int32_t RowCount = 30;
// A BLOB block holds 64 - 18 bytes: a document of 150 bytes takes four.
constexpr std::int32_t DocSize = 150;
// Must stay in step with BlobBlockSize in RepairTableParams. Three blocks hold 138 bytes, so the
// fourth carries the last 12 of a 150-byte document. Cases that break a chain after its second
// block expect 2 x 46 = 92 bytes to survive.
constexpr std::int32_t BlockData = 46;

// The people table with a title in the full-text index and a document
// BLOB.
TTableCreateParams RepairTableParams() {
  TTableCreateParams params = PeopleTableParams();
  params.Fields.push_back(MakeField("Title", TDataType::String, TSubType::None, 40));
  params.Fields.push_back(MakeField("Doc", TDataType::Blob));
  // Numbered runs after both fields were pushed, because the text index below names its field by
  // number and the cases look fields up by the same numbers.
  params.Fields = Numbered(params.Fields);
  params.TextIndex = EmptyTextIndexDefinition();
  params.TextIndex.KeyFieldCount = 1;
  params.TextIndex.KeyFields[0] = TitleField;
  params.BlobBlockSize = 64;
  return params;
}

// Gives two words from a small shared vocabulary and one that belongs to the row alone: row 10
// gives "the alpha w10", row 5 "epsilon beta w5". Shared words put several records under one word
// in the text index, while the last word tells rows apart.
std::string Title(std::int32_t row) {
  static const char* const words[] = {"alpha", "beta", "gamma", "delta", "the", "epsilon"};
  return std::string(words[row % 6]) + " " + words[(row + 2) % 6] + " w" + std::to_string(row);
}

// Byte i is (row + i) modulo 256, so documents of neighbouring rows differ at every position and a
// block taken from the wrong chain shows at once. Large arguments wrap: Doc(100001) starts at 161
// and Doc(200001) at 65.
TImage Doc(std::int32_t row) {
  TImage bytes(DocSize);
  for (std::int32_t i = 0; i < DocSize; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(row + i);
  return bytes;
}

// Rows with ID 10 x row; every third has a document. Rows 5 and 12 are
// deleted, so the free-record chain holds two records.
constexpr std::int32_t DeletedRows[] = {5, 12};

// True for rows 3, 6 ... 30, which makes ten documents of four blocks. Row 12 is one of them and
// is deleted again in SetUp; the other deleted row, 5, never had a document.
bool HasDoc(std::int32_t row) { return row % 3 == 0; }

// Filled by the callbacks while RepairTable runs. A run that throws hands back no result at all,
// so tests of failing runs catch the exception instead of looking here.
struct TRunResult {
  // Tells what the run found, not what it left: a repair that mended everything it reported still
  // gives false. That is why the tests follow a repair with a separate verify.
  bool Sound = false;
  std::vector<std::string> Lines;
  // Step name and percentage in the order they were reported, repeats included.
  std::vector<std::pair<std::string, std::int32_t>> Steps;

  // The lines between the first ("... started at") and the last.
  std::vector<std::string> Findings() const {
    // With exactly two lines, start and end, the result is empty, which is what a sound table
    // gives. With fewer there is no pair to strip, so the lines are returned as they are and a
    // comparison with an empty list fails visibly.
    if (Lines.size() < 2) return Lines;
    return {Lines.begin() + 1, Lines.end() - 1};
  }
};

// Builds a fresh table for every test and offers the tools to damage it. The members are public
// because the damage cases are plain lambdas outside the class that call them through a reference
// to the fixture.
class TRepairFixture : public ::testing::Test {
 public:
  TRepairFixture() : T(RepairTableParams()) {}

  void SetUp() override {
    TDataCursor& c = T.NewCursor(true);
    // Rows are appended in order to an empty table before anything is deleted, so record n holds
    // row n. The cases rely on this when they name a physical record number and expect it in a log
    // line.
    for (std::int32_t row = 1; row <= RowCount; ++row) {
      TImage record = TPeopleTable::Person(c, row * 10, row % 4, "n" + std::to_string(row));
      PutText(c, TitleField, record, Title(row));
      if (HasDoc(row)) {
        // The document is written into the record's BLOB field before the append, so the appended
        // record already carries the reference to its first block.
        c.OpenBlob(DocField, record, {.Physical = true}, 2);
        const TImage doc = Doc(row);
        c.PutBlob(DocField, record, true, doc, 0);
      }
      c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
      // Opened BLOBs are let go after each row, before the next record buffer takes this one's
      // place.
      c.FreeAllBlobs(true, false);
    }
    // Deleting comes after the last append; otherwise a later row would be put into a freed record
    // and the numbering record n = row n would be lost. It leaves 28 live rows in 30 physical
    // records.
    for (std::int32_t row : DeletedRows) {
      TImage record = FindId(c, row * 10);
      c.DeleteRecord(record, true);
    }
    // Closed here because the runs and Damage ask for the table exclusively, and a repair is
    // refused while another cursor has it open.
    c.CloseCursor(0);
  }

  // Finds a row by its ID through the index, so it also serves as a check that the index leads to
  // the record. It leaves the cursor on ById and on that record, which callers use when they go on
  // to modify it.
  static TImage FindId(TDataCursor& c, std::int32_t id) {
    c.SetIndexName("ById");
    // The search compares one field, so the group 0 and the empty name in this key record play no
    // part.
    TImage key = TPeopleTable::Person(c, id, 0, "");
    TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
    EXPECT_TRUE(c.FindKey(false, key.data(), record, 1, false, 0)) << id;
    return record;
  }

  // Makes one verify or repair on a new cursor that is exclusive and deliberately not opened:
  // RepairTable answers an open cursor with BRISEL_TABLEOPEN and a shared one with
  // BRISEL_NEEDEXCLACCESS. Engine errors pass through to the caller, and the cursor goes out of
  // scope on either path, so the next run can have the table.
  TRunResult Run(bool verifyOnly, bool force = false, bool fixBlobVersions = false) {
    TRunResult result;
    TDataCursor cursor(*T.Db, false);
    cursor.SetTableName("People");
    cursor.SetExclusive(true);
    // Both callbacks hold a reference to the local result, which outlives the cursor because it is
    // declared first. The line is copied since a string_view need not stay valid after the call.
    cursor.SetLogEvent([&](std::string_view line) { result.Lines.emplace_back(line); });
    cursor.SetStepProgressEvent([&](std::string_view step, std::int32_t percent) {
      result.Steps.emplace_back(std::string(step), percent);
      return true;
    });
    result.Sound =
        cursor.RepairTable({.VerifyOnly = verifyOnly, .FixBlobVersions = fixBlobVersions, .ForceIndexRebuild = force});
    return result;
  }

  // Damage that needs writes in every file: a record, a BLOB chain, the
  // indexes (an emptied and rebuilt index file) and the header.
  void DamageEveryFile() {
    // Record 3 doubles RecordID 2, the chain of record 6 leaves the file after its first block,
    // and the header claims 40 records where 28 are live. Each failing or killed repair starts
    // from this state, so the work it has to undo touches the data, index and BLOB files.
    Damage([](TDataCursor& c, TDataTable& table) {
      WithRecord(c, 3, [](TRecord& r) { r.SetRecordID(2); });
      WithBlock(c, FirstDocBlock(c, 6), [](TBlock& b) { b.SetNextBlock(100000); });
      table.SetRecordCount(40);
    });
  }

  // Works on the table through an exclusive cursor's caches, then writes
  // them out.
  void Damage(const std::function<void(TDataCursor&, TDataTable&)>& change) {
    // The cursor here is separate from the ones under test and is closed before returning, so a
    // later run sees the damage in the files and not in some shared cache.
    TDataCursor cursor(*T.Db, false);
    cursor.SetTableName("People");
    cursor.SetExclusive(true);
    cursor.SetOpenForRestructure(true);
    cursor.OpenCursor(false, false);
    change(cursor, *cursor.Table());
    // Flushing with the headers forced is what gets a changed header value, such as a record count
    // set through the table, into the file even when no ordinary write would have followed.
    cursor.Table()->FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
    cursor.CloseCursor(0);
  }

  // The record's bytes in the table's cache (changes are the caller's to
  // mark).
  static void WithRecord(TDataCursor& c, std::int32_t recordNo, const std::function<void(TRecord&)>& change) {
    TRecord* record = nullptr;
    // An ASSERT leaves this helper alone, not the test calling it: on a failed fetch the change is
    // skipped and the caller goes on.
    ASSERT_TRUE(c.Buffers().GetRecordBuffer(recordNo, false, 0, true, record));
    change(*record);
    // Marking the record dirty makes the flush in Damage write it. The stored hash is left
    // untouched, so a change to data bytes shows as a checksum error unless the callback also
    // calls SetRecordHash.
    record->MarkDirty();
    c.Buffers().ReleaseRecordBuffer(record);
  }

  // Reads the number of the first block of the record's document from its BLOB field. The number
  // lies one byte into the field; BlobReferenceBeyondTheFile writes its false number to the same
  // place. Call it for rows that have a document, that is multiples of 3.
  static std::int32_t FirstDocBlock(TDataCursor& c, std::int32_t recordNo) {
    TRecord* record = nullptr;
    EXPECT_TRUE(c.Buffers().GetRecordBuffer(recordNo, false, 0, true, record));
    const std::int32_t first = LoadInt32(record->FieldBytes(c.GetPhysicalFieldDef(DocField)).data() + 1);
    c.Buffers().ReleaseRecordBuffer(record);
    return first;
  }

  // Serves for looking as well as for changing: several cases call it just to read GetNextBlock
  // and walk along a chain. The block number is passed by value, so a callback may overwrite the
  // variable that held it.
  static void WithBlock(TDataCursor& c, std::int32_t blockNo, const std::function<void(TBlock&)>& change) {
    TBlock* block = nullptr;
    ASSERT_TRUE(c.Buffers().GetBlobBlock(blockNo, 1, 1, block));
    change(*block);
    c.Buffers().ReleaseBlobBlock(block);
  }

  // What a sound table shows to an ordinary shared cursor: indexes that
  // agree with the records, every record's title words in the full-text
  // index, and documents that read back whole or not at all.
  void ExpectSoundTable() {
    // A new shared cursor reads the files as an ordinary user of the table would, after the
    // exclusive run has closed them.
    TDataCursor& c = T.NewCursor();
    ExpectIndexesAgree(c);
    for (std::int32_t n = 1; n <= c.Table()->GetPhysicalRecordCount(); ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(c.Buffers().GetRecordBuffer(n, false, 0, true, record));
      // Deleted records still lie in the file, but their words were taken from the index, so
      // looking for them would fail on a sound table.
      if (record->GetStatus() != RecordStatus::Deleted) {
        EXPECT_TRUE(c.TextIndex().VerifyTextIndexWords(*record)) << "record " << n;
      }
      c.Buffers().ReleaseRecordBuffer(record);
    }
    // Has to be closed again, because tests go on with exclusive runs after this check.
    c.CloseCursor(0);
  }

  TPeopleTable T;
};

// ---------------------------------------------------------------------------
// One damage each

// Where the stored definition of field 3 (Name) begins in the data file.
constexpr std::size_t NameDefinition = TableHeaderSize + 2 * FieldDefinitionSize;

// Counts by reading the status of every physical record instead of asking the header. Compared
// with GetRecordCount it shows that the header and the records agree, which the header alone could
// not.
std::int32_t LiveRowCount(TDataCursor& c) {
  std::int32_t live = 0;
  for (std::int32_t n = 1; n <= c.Table()->GetPhysicalRecordCount(); ++n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(c.Buffers().GetRecordBuffer(n, false, 0, true, record));
    // EXPECT does not leave the function, so a failed fetch is recorded above and the record is
    // passed over here.
    if (record == nullptr) continue;
    if (record->GetStatus() != RecordStatus::Deleted) ++live;
    c.Buffers().ReleaseRecordBuffer(record);
  }
  return live;
}

// Returns the whole document, sized by what OpenBlob reports, so a chain that was cut gives a
// shorter image and not one padded with zeros. An empty document gives an empty image, and no read
// is made for it.
TImage BlobBytes(TDataCursor& c, std::int32_t fieldNo, TImage& record) {
  const std::int32_t size = c.OpenBlob(fieldNo, record, {.Physical = true}, 1);
  TImage read(static_cast<std::size_t>(size));
  std::int32_t count = 0;
  if (size > 0) c.GetBlob(fieldNo, record, true, count, read, 0);
  // Frees the BLOBs of the cursor so that the next record read through it starts without any open.
  c.FreeAllBlobs(true, false);
  return read;
}

// The index file built again from the data file holds every index the
// table had (the test's check of a sound table shows that they agree with
// the records).
void ExpectEveryIndexKept(TRepairFixture& f) {
  // Compares names as well as the count, because a rebuild that lost its definitions could still
  // leave an index file that passes verify. The count of 3 leaves out the full-text index, which
  // the log calls Sys Text.
  TDataCursor& c = f.T.NewCursor();
  EXPECT_EQ(c.GetSecondaryIndexCount(), 3);
  for (const char* name : {"ById", "ByGroup", "ByNameDown"}) EXPECT_TRUE(c.IndexExists(name)) << name;
}

// One way of damaging the table and what each run has to say about it. Lines are compared in full
// and in order, so a new check in the engine that speaks up for one of these damages makes its
// case fail until the line is added.
struct TDamageCase {
  const char* Name;
  // Runs on the closed, sound table from SetUp and must leave it closed. Damage goes through the
  // engine's caches; PatchFile writes bytes straight into a file.
  std::function<void(TRepairFixture&)> Damage;
  std::vector<std::string> VerifyLines;
  std::vector<std::string> RepairLines;
  // What the repair left beyond a sound table.
  std::function<void(TRepairFixture&)> AfterRepair;
};

// Found by GoogleTest through the argument's namespace when it prints a parameter. Without it the
// struct would be shown as a dump of its bytes.
void PrintTo(const TDamageCase& damage, std::ostream* out) { *out << damage.Name; }

// Joins the fixture with the parameter, so a case's lambdas receive the running test itself as
// their TRepairFixture.
class RepairDamage : public TRepairFixture, public ::testing::WithParamInterface<TDamageCase> {};

// Record n holds row n (RecordID n) until a row is deleted; rows 3, 6, 9 ...
// have documents.
const TDamageCase DamageCases[] = {
    {"DuplicateRecordID",
     [](TRepairFixture& f) {
       // Records are met in physical order, so record 2 keeps RecordID 2 and record 3 is the one
       // reported. Its index entries were made under RecordID 3 and no longer fit it, hence the
       // second line.
       f.Damage(
           [](TDataCursor& c, TDataTable&) { TRepairFixture::WithRecord(c, 3, [](TRecord& r) { r.SetRecordID(2); }); });
     },
     {"Record ID 2 for physical record # 3 is invalid", "Indexes do not match record data and are invalid"},
     {"Record ID 2 for physical record # 3 is invalid, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     [](TRepairFixture& f) {
       TDataCursor& c = f.T.NewCursor();
       const TImage record = TRepairFixture::FindId(c, 30);
       // The header's counter stands at 30, so the new RecordID is 31. The counter moves with it,
       // which is why no line about the next available record ID is expected.
       EXPECT_EQ(c.GetRecordID(record), RowCount + 1);
     }},
    {"ZeroRecordID",
     [](TRepairFixture& f) {
       f.Damage(
           [](TDataCursor& c, TDataTable&) { TRepairFixture::WithRecord(c, 7, [](TRecord& r) { r.SetRecordID(0); }); });
     },
     {"Record ID 0 for physical record # 7 is invalid", "Indexes do not match record data and are invalid"},
     {"Record ID 0 for physical record # 7 is invalid, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     {}},
    {"DuplicateRecordIDAtTheCounter",
     [](TRepairFixture& f) {
       // The header's last RecordID is 30, the highest a record holds.
       f.Damage([](TDataCursor& c, TDataTable&) {
         // Record 29 takes 30 and is met before the rightful owner, so record 30 is the one
         // reported and given a new number. The walk goes by position and does not know which of
         // the two had the number first.
         TRepairFixture::WithRecord(c, 29, [](TRecord& r) { r.SetRecordID(30); });
       });
     },
     {"Record ID 30 for physical record # 30 is invalid", "Indexes do not match record data and are invalid"},
     {"Record ID 30 for physical record # 30 is invalid, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     {}},
    {"DuplicateRecordIDsPastTheCounterAndBelowOne",
     [](TRepairFixture& f) {
       f.Damage([](TDataCursor& c, TDataTable&) {
         // Record 3 keeps 5000 as its first holder and record 4 is given 31.
         for (const std::int32_t recordNo : {3, 4})
           TRepairFixture::WithRecord(c, recordNo, [](TRecord& r) { r.SetRecordID(5000); });
         // Record 7 keeps -7: a negative RecordID is accepted as long as it is not used twice.
         // Record 8 gets 32, and that is the counter value the last line complains about, being
         // below 5000.
         for (const std::int32_t recordNo : {7, 8})
           TRepairFixture::WithRecord(c, recordNo, [](TRecord& r) { r.SetRecordID(-7); });
       });
     },
     // Each second record gets the next RecordIDs after the counter's 30;
     // the counter lies below the 5000 the records hold.
     {"Record ID 5000 for physical record # 4 is invalid", "Record ID -7 for physical record # 8 is invalid",
      "Indexes do not match record data and are invalid", "Invalid next available record ID of 32"},
     {"Record ID 5000 for physical record # 4 is invalid, error fixed",
      "Record ID -7 for physical record # 8 is invalid, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed",
      "Invalid next available record ID of 32, error fixed"},
     {}},
    {"DataChangedWithoutItsHash",
     [](TRepairFixture& f) {
       // Seq is in no index: only the hash tells.
       f.Damage([](TDataCursor& c, TDataTable&) {
         // One bit of the value is turned and WithRecord does not renew the hash. The repair has
         // no means to tell the old value, so what it mends is the hash, and the changed data
         // stays.
         TRepairFixture::WithRecord(c, 4, [&](TRecord& r) { r.FieldBytes(c.GetPhysicalFieldDef(4))[1] ^= 1; });
       });
     },
     {"Checksum for physical record # 4 (logical record ID of 4) is invalid and the data is most likely corrupted"},
     {"Checksum for physical record # 4 (logical record ID of 4) is invalid and the data is most likely corrupted, "
      "error fixed"},
     {}},
    {"BlobBlockPointsToItself",
     [](TRepairFixture& f) {
       f.Damage([](TDataCursor& c, TDataTable&) {
         // Record 6's chain runs first, second, third, fourth. With the second linked to itself
         // the walk meets a block it has already counted, reports it and stops there, short of the
         // 150 bytes the document should have; that shortfall gives the size line.
         const std::int32_t first = TRepairFixture::FirstDocBlock(c, 6);
         std::int32_t second = 0;
         TRepairFixture::WithBlock(c, first, [&](TBlock& b) { second = b.GetNextBlock(); });
         TRepairFixture::WithBlock(c, second, [&](TBlock& b) { b.SetNextBlock(second); });
       });
     },
     {"Recursive intra-block pointer in BLOB file for physical record # 6 (logical record ID of 6)",
      "BLOB size mismatch in BLOB file for physical record # 6 (logical record ID of 6)"},
     {"Recursive intra-block pointer in BLOB file for physical record # 6 (logical record ID of 6), error fixed",
      "BLOB size mismatch in BLOB file for physical record # 6 (logical record ID of 6), error fixed"},
     [](TRepairFixture& f) {
       // Cut after the last good block: the first two blocks are kept.
       TDataCursor& c = f.T.NewCursor();
       TImage record = TRepairFixture::FindId(c, 60);
       c.OpenBlob(DocField, record, {.Physical = true}, 1);
       // Two whole blocks of 46 make 92 bytes. The size is asserted before the read because the
       // buffer below is made for exactly that many.
       ASSERT_EQ(c.GetBlobSize(DocField, record, true), 2 * BlockData);
       TImage read(2 * BlockData);
       std::int32_t count = 0;
       c.GetBlob(DocField, record, true, count, read, 0);
       const TImage doc = Doc(6);
       EXPECT_EQ(read, TImage(doc.begin(), doc.begin() + 2 * BlockData));
       c.FreeAllBlobs(true, false);
     }},
    {"BlobChainLeavesTheFile",
     [](TRepairFixture& f) {
       f.Damage([](TDataCursor& c, TDataTable&) {
         // Ten documents of four blocks fill about forty blocks, so 100000 lies far outside the
         // file. Unlike the block that points to itself, this link is refused for its value alone,
         // before anything is read through it.
         TRepairFixture::WithBlock(c, TRepairFixture::FirstDocBlock(c, 9), [](TBlock& b) { b.SetNextBlock(100000); });
       });
     },
     {"Invalid intra-block pointer in BLOB file for physical record # 9 (logical record ID of 9)",
      "BLOB size mismatch in BLOB file for physical record # 9 (logical record ID of 9)"},
     {"Invalid intra-block pointer in BLOB file for physical record # 9 (logical record ID of 9), error fixed",
      "BLOB size mismatch in BLOB file for physical record # 9 (logical record ID of 9), error fixed"},
     {}},
    {"BlobChainRunsIntoAnotherRecordsChain",
     [](TRepairFixture& f) {
       // Record 6's second block links to the third block of record 3's
       // chain: the two would share its last two blocks.
       f.Damage([](TDataCursor& c, TDataTable&) {
         std::int32_t second = 0;
         std::int32_t other = 0;
         TRepairFixture::WithBlock(c, TRepairFixture::FirstDocBlock(c, 6),
                                   [&](TBlock& b) { second = b.GetNextBlock(); });
         TRepairFixture::WithBlock(c, TRepairFixture::FirstDocBlock(c, 3),
                                   [&](TBlock& b) { other = b.GetNextBlock(); });
         // The same variable is the block to fetch and the place for the answer. The number was
         // handed over before the callback runs, so on return it has moved from the second block
         // of record 3's chain to the third.
         TRepairFixture::WithBlock(c, other, [&](TBlock& b) { other = b.GetNextBlock(); });
         TRepairFixture::WithBlock(c, second, [&](TBlock& b) { b.SetNextBlock(other); });
       });
     },
     {"Recursive intra-block pointer in BLOB file for physical record # 6 (logical record ID of 6)",
      "BLOB size mismatch in BLOB file for physical record # 6 (logical record ID of 6)"},
     {"Recursive intra-block pointer in BLOB file for physical record # 6 (logical record ID of 6), error fixed",
      "BLOB size mismatch in BLOB file for physical record # 6 (logical record ID of 6), error fixed"},
     [](TRepairFixture& f) {
       // Record 3 keeps its document whole; record 6 keeps what is its own.
       TDataCursor& c = f.T.NewCursor();
       TImage record = TRepairFixture::FindId(c, 30);
       // Record 3 is walked before record 6, so the shared blocks count as its own and nothing is
       // reported for it. The fault lies with the chain that arrives second.
       EXPECT_EQ(BlobBytes(c, DocField, record), Doc(3));
       record = TRepairFixture::FindId(c, 60);
       const TImage doc = Doc(6);
       EXPECT_EQ(BlobBytes(c, DocField, record), TImage(doc.begin(), doc.begin() + 2 * BlockData));
     }},
    {"BlobBlockOfWrongSize",
     [](TRepairFixture& f) {
       f.Damage([](TDataCursor& c, TDataTable&) {
         // The first block then claims 40 bytes although three more follow it, and a block in the
         // middle of a chain has to be full at 46. The size line follows because the chain no
         // longer adds up to the document's 150 bytes.
         TRepairFixture::WithBlock(c, TRepairFixture::FirstDocBlock(c, 3),
                                   [](TBlock& b) { b.SetDataSize(BlockData - 6); });
       });
     },
     {"Invalid block size in BLOB file for physical record # 3 (logical record ID of 3)",
      "BLOB size mismatch in BLOB file for physical record # 3 (logical record ID of 3)"},
     {"Invalid block size in BLOB file for physical record # 3 (logical record ID of 3), error fixed",
      "BLOB size mismatch in BLOB file for physical record # 3 (logical record ID of 3), error fixed"},
     {}},
    {"BlobOfAnotherVersion",
     [](TRepairFixture& f) {
       f.Damage([](TDataCursor& c, TDataTable&) {
         // The block's version no longer fits the one kept with the record, so the reference is
         // taken as leading to some other document. BlobVersionsAreTakenFromTheRecordsWhenAsked
         // makes the same damage and keeps the document by asking for FixBlobVersions.
         TRepairFixture::WithBlock(c, TRepairFixture::FirstDocBlock(c, 15),
                                   [](TBlock& b) { b.SetBlobVersion(b.GetBlobVersion() + 7); });
       });
     },
     {"Invalid BLOB offset in BLOB file for physical record # 15 (logical record ID of 15)"},
     {"Invalid BLOB offset in BLOB file for physical record # 15 (logical record ID of 15), error fixed"},
     [](TRepairFixture& f) {
       TDataCursor& c = f.T.NewCursor();
       TImage record = TRepairFixture::FindId(c, 150);
       bool isNull = false;
       TImage value(16);
       c.GetField(DocField, record, isNull, value);
       // Without that option the repair gives up the reference, and the field reads as null
       // instead of showing a document that may not be this record's.
       EXPECT_TRUE(isNull);
     }},
    {"BlobReferenceBeyondTheFile",
     [](TRepairFixture& f) {
       // Block 5000 is past the end of the file, so the reference fails before any chain is walked
       // and there is no line about links or size. The record's hash is not renewed here, and yet
       // no checksum line is expected.
       f.Damage([](TDataCursor& c, TDataTable&) {
         TRepairFixture::WithRecord(
             c, 18, [&](TRecord& r) { StoreInt32(r.FieldBytes(c.GetPhysicalFieldDef(DocField)).data() + 1, 5000); });
       });
     },
     {"Invalid BLOB offset into BLOB file for physical record # 18 (logical record ID of 18)"},
     // The repair line has no blank before its parenthesis.
     {"Invalid BLOB offset into BLOB file for physical record # 18(logical record ID of 18), error fixed"},
     {}},
    {"FreeRecordChainHeadOutsideTheFile",
     [](TRepairFixture& f) {
       // The bytes are little-endian: 0x0F, 0x27 is 0x270F, or 9999, in a file of 30 records.
       // Patching the closed file leaves no cached header that could write the good value back.
       PatchFile(f.T.FilePath(".dat"), DataHeaderOffsets::NextFreeRecord, {0x0F, 0x27, 0, 0});
     },
     {"Invalid next free record pointer"},
     {"Invalid next free record pointer, error fixed"},
     [](TRepairFixture& f) {
       // The chain is whole again: new records fill the deleted ones.
       TDataCursor& c = f.T.NewCursor();
       const std::int32_t a = TPeopleTable::Insert(c, 1001, 1, "new");
       const std::int32_t b = TPeopleTable::Insert(c, 1002, 1, "new");
       // Insert gives back the physical record it used. The pair is sorted before comparing, so
       // the case does not depend on which end of the chain is used first.
       EXPECT_EQ((std::vector<std::int32_t>{std::min(a, b), std::max(a, b)}), (std::vector<std::int32_t>{5, 12}));
       // Still 30: both new rows went into freed records and the file did not grow.
       EXPECT_EQ(c.Table()->GetPhysicalRecordCount(), RowCount);
     }},
    {"MissingIndexEntry",
     [](TRepairFixture& f) {
       f.Damage([](TDataCursor& c, TDataTable&) {
         TRecord* record = nullptr;
         ASSERT_TRUE(c.Buffers().GetRecordBuffer(7, false, 0, true, record));
         // SelectIndex decides which index KeySize, BuildKey and RemoveKey work on, so it has to
         // come first. The key is built while the record buffer is held, and the buffer is
         // released before the tree is changed.
         c.Keys().SelectIndex(2);
         TKey key(c.Keys().KeySize());
         c.BuildKey(record->Data(), key.data());
         c.Buffers().ReleaseRecordBuffer(record);
         c.BTree().RemoveKey(key.data());
       });
     },
     {"Indexes do not match record data and are invalid"},
     {"Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     {}},
    {"ExtraIndexEntry",
     [](TRepairFixture& f) {
       // A key of a deleted record: every live record still finds its own.
       f.Damage([](TDataCursor& c, TDataTable&) {
         // The bytes of a deleted record remain in the file, so its old key can still be built.
         // The index then has 29 entries for 28 live rows: looking up each live record finds
         // nothing wrong, and the surplus shows only when the entries themselves are accounted
         // for.
         TRecord* record = nullptr;
         ASSERT_TRUE(c.Buffers().GetRecordBuffer(12, false, 0, true, record));
         c.Keys().SelectIndex(1);
         TKey key(c.Keys().KeySize());
         c.BuildKey(record->Data(), key.data());
         c.Buffers().ReleaseRecordBuffer(record);
         c.AddKey(key.data(), 12);
       });
     },
     {"Indexes do not match record data and are invalid"},
     {"Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     {}},
    {"IndexEntriesLinkingEachOthersRecords",
     [](TRepairFixture& f) {
       // Both keys are there, each pointing at the other's record.
       f.Damage([](TDataCursor& c, TDataTable&) {
         // Both keys are removed before either is added back with the record numbers crossed. The
         // number of entries and the keys stay as they were, so a check that counts, or asks only
         // whether a key exists, would pass; the record an entry leads to must be compared.
         c.Keys().SelectIndex(2);
         std::vector<TKey> keys;
         for (const std::int32_t recordNo : {7, 8}) {
           TRecord* record = nullptr;
           ASSERT_TRUE(c.Buffers().GetRecordBuffer(recordNo, false, 0, true, record));
           keys.emplace_back(c.Keys().KeySize());
           c.BuildKey(record->Data(), keys.back().data());
           c.Buffers().ReleaseRecordBuffer(record);
           c.BTree().RemoveKey(keys.back().data());
         }
         c.AddKey(keys[0].data(), 8);
         c.AddKey(keys[1].data(), 7);
       });
     },
     {"Indexes do not match record data and are invalid"},
     {"Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     {}},
    {"TextIndexWordTheRecordDoesNotHave",
     [](TRepairFixture& f) {
       // Every word of every record is there; one word too many.
       f.Damage([](TDataCursor& c, TDataTable&) {
         TRecord* record = nullptr;
         ASSERT_TRUE(c.Buffers().GetRecordBuffer(10, false, 0, true, record));
         // Taken while the buffer is held, since word keys carry the RecordID and not just the
         // physical number given to AddKey below.
         const std::int32_t recordID = record->GetRecordID();
         c.Buffers().ReleaseRecordBuffer(record);
         c.Keys().SelectIndex(TextIndexNumber);
         TKey key(c.Keys().KeySize());
         // No title contains "zeta", so the entry is foreign to record 10, whose title is "the
         // alpha w10". VerifyTextIndexWords on each record would not notice it, because every word
         // it looks for is there.
         c.TextIndex().BuildWordKey(key.data(), TitleField, "zeta", recordID);
         c.AddKey(key.data(), 10);
       });
     },
     {"Indexes do not match record data and are invalid"},
     {"Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     {}},
    {"MissingTextIndexWords",
     [](TRepairFixture& f) {
       f.Damage([](TDataCursor& c, TDataTable&) {
         TRecord* record = nullptr;
         ASSERT_TRUE(c.Buffers().GetRecordBuffer(10, false, 0, true, record));
         // Takes out the words of a record that stays live, leaving the data file and the other
         // indexes in agreement with each other.
         c.TextIndex().RemoveTextIndexWords(*record);
         c.Buffers().ReleaseRecordBuffer(record);
       });
     },
     {"Indexes do not match record data and are invalid"},
     {"Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     {}},
    {"DamagedTextIndexParameters",
     [](TRepairFixture& f) {
       f.Damage([](TDataCursor& c, TDataTable& table) {
         // Stored parameters first, then their page scribbled over.
         TLocaleStringList stopWords;
         // A single stop word of the test's own is stored first, so that a page of parameters
         // exists to be damaged and its contents are not the defaults the repair is expected to
         // fall back to.
         stopWords.Add("GAMMA");
         c.TextIndex().SetTextIndexParams(&stopWords, c.GetTextIndexSpaceChars(), c.GetTextIndexIncludeChars());
         c.TextIndex().SaveTextIndexParams();
         TBuffer* page = nullptr;
         // GetTextDataRoot is asked after the save, when the parameters have their page. Marked
         // dirty, the overwritten page goes to the file with the flush in Damage.
         ASSERT_TRUE(table.GetIndexPage(nullptr, TextIndexNumber, page, c.BTree().GetTextDataRoot()));
         std::fill_n(page->Data(), 16, std::uint8_t{0xEE});
         page->MarkDirty();
         table.ReleaseIndexPage(page);
       });
     },
     {"Invalid or corrupt text indexing parameters in index", "Indexes do not match record data and are invalid"},
     {"Invalid or corrupt text indexing parameters in index, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     [](TRepairFixture& f) {
       // The engine's defaults took their place.
       TDataCursor& c = f.T.NewCursor();
       TLocaleStringList stopWords;
       TCharSet space;
       TCharSet include;
       // The expected values are asked of the engine, not spelled out, so the case holds when the
       // defaults change.
       TDataEngine::GetDefaultTextIndexParams(stopWords, space, include);
       EXPECT_EQ(c.GetTextIndexStopWords().Count(), stopWords.Count());
       EXPECT_EQ(c.GetTextIndexSpaceChars(), space);
     }},
    {"IndexFreePageHeadOutsideTheFile",
     [](TRepairFixture& f) {
       PatchFile(f.T.FilePath(".idx"), TableHeaderOffsets::FreeChainHead, {0x0F, 0x27, 0, 0});
     },
     {"Invalid free index page pointer", "Indexes do not match record data and are invalid"},
     {"Invalid free index page pointer, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     {}},
    {"BlankFieldName",
     [](TRepairFixture& f) {
       PatchFile(f.T.FilePath(".dat"), TableHeaderSize + 2 * FieldDefinitionSize + FieldDefOffsets::FieldName, {0});
     },
     {"Invalid field name (blank) for field # 3 in table header"},
     {"Invalid field name (blank) for field # 3 in table header, error fixed"},
     [](TRepairFixture& f) {
       TDataCursor& c = f.T.NewCursor();
       // The old name is gone from the file, so the repair makes one from the field's number.
       // Indexes and the text index still work afterwards, as the check of a sound table has shown
       // by now.
       EXPECT_EQ(c.GetFieldDef(3).FieldName, "Repaired_Fld3");
     }},
    {"RecordCountTooHigh",
     [](TRepairFixture& f) {
       // The true count is 28, since the two deleted rows do not count. A repair recounts the live
       // records and writes what it found.
       PatchFile(f.T.FilePath(".dat"), DataHeaderOffsets::RecordCount, {31, 0, 0, 0});
     },
     {"Invalid total record count of 31"},
     {"Invalid total record count of 31, error fixed"},
     {}},
    {"LastAutoIncBelowTheRecords",
     [](TRepairFixture& f) {
       PatchFile(f.T.FilePath(".dat"), DataHeaderOffsets::LastAutoIncValue, {2, 0, 0, 0});
     },
     {"Invalid next available auto-increment value of 2"},
     {"Invalid next available auto-increment value of 2, error fixed"},
     [](TRepairFixture& f) {
       TDataCursor& c = f.T.NewCursor();
       // The highest auto-increment value among the records is 30, and that becomes the counter.
       // Left at 2, the next rows would have been given values already in use.
       EXPECT_EQ(c.Table()->GetLastAutoIncValue(), RowCount);
     }},
    {"LastRecordIDBelowTheRecords",
     [](TRepairFixture& f) {
       PatchFile(f.T.FilePath(".dat"), DataHeaderOffsets::LastRecordID, {9, 0, 0, 0});
     },
     {"Invalid next available record ID of 9"},
     {"Invalid next available record ID of 9, error fixed"},
     [](TRepairFixture& f) {
       TDataCursor& c = f.T.NewCursor();
       EXPECT_EQ(c.Table()->GetLastRecordID(), RowCount);
     }},
    {"PhysicalRecordCountWrong",
     [](TRepairFixture& f) {
       // The header claims 99 records while the file holds 30. A reader trusting it would walk
       // past the end, so this has to be put right for the record walk to have its proper range.
       PatchFile(f.T.FilePath(".dat"), DataHeaderOffsets::NextRecordNo, {99, 0, 0, 0});
     },
     {"Physical record count not correct"},
     {"Physical record count not correct, error fixed"},
     {}},
    {"RecordIDZeroWhileTheCounterLiesBelowTheRecords",
     [](TRepairFixture& f) {
       // The counter starts at 2, so the search for a free number tries 3, 4 and so on and finds
       // the first one unused at 20.
       PatchFile(f.T.FilePath(".dat"), DataHeaderOffsets::LastRecordID, {2, 0, 0, 0});
       f.Damage([](TDataCursor& c, TDataTable&) {
         TRepairFixture::WithRecord(c, 20, [](TRecord& r) { r.SetRecordID(0); });
       });
     },
     // The counter's next values up to 19 belong to records met before: the
     // record gets 20 back, and keeps its place in the primary index.
     {"Record ID 0 for physical record # 20 is invalid", "Invalid next available record ID of 20"},
     {"Record ID 0 for physical record # 20 is invalid, error fixed",
      "Invalid next available record ID of 20, error fixed"},
     [](TRepairFixture& f) {
       TDataCursor& c = f.T.NewCursor();
       EXPECT_EQ(c.GetRecordCount(), RowCount - 2);
       EXPECT_EQ(c.GetRecordID(TRepairFixture::FindId(c, 200)), 20);
       // Records 21 to 30 come after the mended one and carry higher numbers, so a counter of 20
       // is still too low. The repair reports it and raises it to 30.
       EXPECT_EQ(c.Table()->GetLastRecordID(), RowCount);
     }},
    {"DuplicateRecordIDWhileTheCounterIsBelowZero",
     [](TRepairFixture& f) {
       // Four bytes of 0xFF are -1 as a signed counter, so the numbers tried are 0, 1, 2 and then
       // 3. Record 3 thus returns to the number its index entries were made with, and no line
       // about the indexes is expected.
       PatchFile(f.T.FilePath(".dat"), DataHeaderOffsets::LastRecordID, {0xFF, 0xFF, 0xFF, 0xFF});
       f.Damage(
           [](TDataCursor& c, TDataTable&) { TRepairFixture::WithRecord(c, 3, [](TRecord& r) { r.SetRecordID(2); }); });
     },
     // The counter passes 0, which is no RecordID, and 1 and 2, which are
     // taken: the record gets 3 back.
     {"Record ID 2 for physical record # 3 is invalid", "Invalid next available record ID of 3"},
     {"Record ID 2 for physical record # 3 is invalid, error fixed",
      "Invalid next available record ID of 3, error fixed"},
     [](TRepairFixture& f) {
       TDataCursor& c = f.T.NewCursor();
       EXPECT_EQ(c.GetRecordID(TRepairFixture::FindId(c, 30)), 3);
     }},
    // Name (string of 8, in index ByNameDown) is field 3 at offset 35; its
    // value ends at 44, the record at 104.
    {"FieldOffsetPastTheRecordEnd",
     [](TRepairFixture& f) {
       // The record is 104 bytes long, so 104 is the first offset outside it. Reading the name by
       // the stored value would leave the record.
       PatchFile(f.T.FilePath(".dat"), NameDefinition + FieldDefOffsets::Offset, {104, 0});
     },
     // The records are read by the offset a repair gives the field: they
     // are sound, and so are their keys.
     {"Invalid field offset for field Name in table header"},
     {"Invalid field offset for field Name in table header, error fixed"},
     {}},
    {"FieldSizeThatWouldMoveTheLaterFields",
     [](TRepairFixture& f) { PatchFile(f.T.FilePath(".dat"), NameDefinition + FieldDefOffsets::Size, {12}); },
     // The offsets after it and the record length say 8.
     {"Invalid field length for field Name in table header (12)"},
     {"Invalid field length for field Name in table header (12), error fixed"},
     [](TRepairFixture& f) {
       TDataCursor& c = f.T.NewCursor();
       EXPECT_EQ(c.GetFieldDef(3).Size, 8);
       EXPECT_EQ(c.GetRecordSize(), 104);
       EXPECT_EQ(c.GetRecordCount(), RowCount - 2);
       const TImage record = TRepairFixture::FindId(c, 70);
       // Record 7 has group 7 % 4 = 3. Its field lies before Name; the later ones are covered by
       // the record length and by the check of the sound table, which reads the titles.
       EXPECT_EQ(IntegerField(c, 2, record), 7 % 4);
       EXPECT_EQ(LiveRowCount(c), RowCount - 2);
     }},
    {"IndexFileOfAnOlderVersion",
     [](TRepairFixture& f) { PatchFile(f.T.FilePath(".idx"), TableHeaderOffsets::Version, {5}); },
     {"Invalid version of 5 in index header", "Indexes do not match record data and are invalid"},
     {"Invalid version of 5 in index header, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     ExpectEveryIndexKept},
    {"IndexFileOfAnUnknownVersion",
     [](TRepairFixture& f) { PatchFile(f.T.FilePath(".idx"), TableHeaderOffsets::Version, {0}); },
     {"Invalid version of 0 in index header", "Indexes do not match record data and are invalid"},
     {"Invalid version of 0 in index header, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     ExpectEveryIndexKept},
    {"IndexFileWithAForeignSignature",
     [](TRepairFixture& f) { PatchFile(f.T.FilePath(".idx"), TableHeaderOffsets::SignatureDigest + 3, {0xA5}); },
     {"Invalid signature in index header", "Indexes do not match record data and are invalid"},
     {"Invalid signature in index header, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     ExpectEveryIndexKept},
    {"BlobFileOfAnOlderVersion",
     [](TRepairFixture& f) { PatchFile(f.T.FilePath(".blb"), TableHeaderOffsets::Version, {4}); },
     {"Invalid version of 4 in BLOB header"},
     {"Invalid version of 4 in BLOB header, error fixed"},
     [](TRepairFixture& f) {
       TDataCursor& c = f.T.NewCursor();
       TImage record = TRepairFixture::FindId(c, 90);
       EXPECT_EQ(BlobBytes(c, DocField, record), Doc(9));
     }},
    {"IndexFileCutShortOfItsPages",
     [](TRepairFixture& f) {
       const TBytes index = ReadWholeFile(f.T.FilePath(".idx"));
       // Makes sure that there are pages enough to lose, so that the cut below cannot reach into
       // the header.
       ASSERT_GT(index.size(), static_cast<std::size_t>(FirstIndexPageOffset + 3 * 1024));
       // Pages here are 1024 bytes. Taking three of them and 10 bytes more also tears the page
       // before, so the file no longer ends on a page boundary.
       WriteWholeFile(f.T.FilePath(".idx"), TBytes(index.begin(), index.end() - 3 * 1024 - 10));
     },
     // Its last pages cannot be read: that is damage, not a failing disk.
     // With the count mended, the roots in the lost pages point nowhere.
     {"Physical index page count not correct", "Indexes do not match record data and are invalid"},
     {"Physical index page count not correct, error fixed", "Invalid root page pointer for index ById, error fixed",
      "Invalid root page pointer for index ByGroup, error fixed",
      "Invalid root page pointer for index ByNameDown, error fixed",
      "Invalid root page pointer for index Sys Text, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     ExpectEveryIndexKept},
    {"IndexPageSizeLost",
     [](TRepairFixture& f) {
       // A page size of 0 leaves the table without a way to find any page in the index file,
       // although that file itself is whole. What the repair can still go by is the file's length
       // and its own count of pages.
       PatchFile(f.T.FilePath(".dat"), DataHeaderOffsets::IndexPageSize, {0, 0, 0, 0});
     },
     {"Invalid index page size of 0 in table header", "Indexes do not match record data and are invalid"},
     {"Invalid index page size of 0 in table header, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     [](TRepairFixture& f) {
       // The index file's length and page count give the size it had.
       EXPECT_EQ(f.T.NewCursor().GetIndexPageSize(), 1024);
       ExpectEveryIndexKept(f);
     }},
    {"IndexPageSizeLostAndTheIndexFileCutShort",
     [](TRepairFixture& f) {
       // 0xE8, 0x03 is 1000, a value that is not zero and still no valid page size, so a check for
       // zero alone would let it pass.
       PatchFile(f.T.FilePath(".dat"), DataHeaderOffsets::IndexPageSize, {0xE8, 0x03, 0, 0});
       const TBytes index = ReadWholeFile(f.T.FilePath(".idx"));
       ASSERT_GT(index.size(), 100u);
       // Short of 100 bytes, the file's length no longer fits its page count, so the old size of
       // 1024 cannot be worked out from them. This is what separates the case from the one before,
       // where the size is recovered.
       WriteWholeFile(f.T.FilePath(".idx"), TBytes(index.begin(), index.end() - 100));
     },
     {"Invalid index page size of 1000 in table header", "Indexes do not match record data and are invalid"},
     {"Invalid index page size of 1000 in table header, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
     [](TRepairFixture& f) {
       // The size a new table with these keys gets.
       EXPECT_EQ(f.T.NewCursor().GetIndexPageSize(), 4096);
       ExpectEveryIndexKept(f);
     }},
};

// Takes each damage through verify, repair and verify again. The order matters: the first verify
// must run on the untouched damage, and its finding nothing to change is what lets the repair
// start from the same bytes.
TEST_P(RepairDamage, IsReportedLeftAloneByVerifyAndRepaired) {
  const TDamageCase& damage = GetParam();
  damage.Damage(*this);
  // Read after the damage was made, so it is the damaged state that verify has to leave alone,
  // byte for byte in the table's files.
  const auto damaged = TableFileBytes(T.Folder.Path, "People");

  const TRunResult verify = Run(true);
  EXPECT_FALSE(verify.Sound);
  EXPECT_EQ(verify.Findings(), damage.VerifyLines);
  EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), damaged) << "verify wrote to the table";

  const TRunResult repair = Run(false);
  // False although everything was mended, since the answer is about what was found. The next run
  // is what proves the repair.
  EXPECT_FALSE(repair.Sound);
  EXPECT_EQ(repair.Findings(), damage.RepairLines);

  const TRunResult again = Run(true);
  EXPECT_TRUE(again.Sound);
  EXPECT_EQ(again.Findings(), std::vector<std::string>{});
  // Verify's own word is not enough: these checks read the table through an ordinary cursor, by
  // code other than the verification.
  ExpectSoundTable();
  if (damage.AfterRepair) damage.AfterRepair(*this);
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairDamage, ::testing::ValuesIn(DamageCases),
                         [](const ::testing::TestParamInfo<TDamageCase>& caseInfo) { return caseInfo.param.Name; });

TEST_F(TRepairFixture, AStoredPhysicalSizeIsTakenFromTheFieldsTypeAndSize) {
  // The stored physical size of a field is derived from its type and size,
  // which every check recomputes: the records are hashed and keyed by the
  // recomputed one, and a repair writes it.
  // One byte: the hash would leave out all but the first letter of each
  // name.
  PatchFile(T.FilePath(".dat"), NameDefinition + FieldDefOffsets::PhysicalSize, {1, 0});
  // Taken before the verify so that a silent correction of the stored size would show. Verify
  // finds the table sound and must still not write the derived value.
  const auto damaged = TableFileBytes(T.Folder.Path, "People");
  const TRunResult verify = Run(true);
  EXPECT_TRUE(verify.Sound);
  EXPECT_EQ(verify.Findings(), std::vector<std::string>{});
  EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), damaged) << "verify wrote to the table";

  const TRunResult repair = Run(false);
  EXPECT_TRUE(repair.Sound);
  EXPECT_EQ(repair.Findings(), std::vector<std::string>{});
  // A string of 8 takes 9 bytes in the record, stored as {9, 0}. The repair wrote it without
  // reporting anything, because no reading of the table had depended on the stored 1.
  EXPECT_EQ(BytesAt(ReadWholeFile(T.FilePath(".dat")), NameDefinition + FieldDefOffsets::PhysicalSize, 2),
            (TBytes{9, 0}));
  const TRunResult again = Run(true);
  EXPECT_TRUE(again.Sound);
  EXPECT_EQ(again.Findings(), std::vector<std::string>{});
  ExpectSoundTable();
}

TEST_F(TRepairFixture, ACounterThatWouldHaveToHoldItsLastValueCannotBeFixed) {
  // Seq (auto-increment) of record 9 holds the last value a counter has;
  // its hash agrees.
  Damage([](TDataCursor& c, TDataTable&) {
    WithRecord(c, 9, [&](TRecord& r) {
      const std::span<std::uint8_t> bytes(r.Data(), static_cast<std::size_t>(r.Size()));
      // 2147483647 is the highest value of a signed 32-bit integer, so no next value could follow
      // it. The hash is computed after the value is in place; the other way round a checksum line
      // would hide what is tested here.
      PutInteger(c, 4, bytes, 2147483647);
      r.SetRecordHash(c.CalcRecordHash(bytes));
    });
  });
  const TRunResult verify = Run(true);
  // The header still says 30, below the value the record holds, so verify sees an ordinary counter
  // that is too low. Only the repair finds out that raising it leads nowhere.
  EXPECT_EQ(verify.Findings(), std::vector<std::string>{"Invalid next available auto-increment value of 30"});
  const TRunResult repair = Run(false);
  EXPECT_FALSE(repair.Sound);
  EXPECT_EQ(repair.Findings(),
            std::vector<std::string>{"Invalid next available auto-increment value of 30, error cannot be fixed"});
  // The message now names 2147483647: the repair did raise the counter to the highest value
  // present, but a counter at its limit stays reported.
  EXPECT_EQ(Run(true).Findings(),
            std::vector<std::string>{"Invalid next available auto-increment value of 2147483647"});
}

TEST_F(TRepairFixture, AnIndexCountAboveTheMostKeepsTheIndexesThatAreThere) {
  // Every open refuses the index file; the repair reads the 30 definitions
  // a table may have and keeps the sound ones.
  PatchFile(T.FilePath(".idx"), IndexHeaderOffsets::IndexCount, {200});
  EXPECT_EQ(EngineErrorCode([&] { T.NewCursor(); }), BRISEL_HEADERCORRUPT);
  // Leaves no cursor from the refused open that could stand in the way of the exclusive run.
  T.Cursors.clear();
  const TRunResult verify = Run(true);
  EXPECT_FALSE(verify.Sound);
  ASSERT_FALSE(verify.Findings().empty());
  // The first and last lines are fixed; those between depend on what the surplus definitions
  // happen to contain and are left open.
  EXPECT_EQ(verify.Findings().front(), "Invalid secondary index count of 200 in index header");
  EXPECT_EQ(verify.Findings().back(), "Indexes do not match record data and are invalid");

  const TRunResult repair = Run(false);
  EXPECT_FALSE(repair.Sound);
  ASSERT_FALSE(repair.Findings().empty());
  EXPECT_EQ(repair.Findings().front(), "Invalid secondary index count of 200 in index header, error fixed");
  EXPECT_TRUE(Run(true).Sound);
  ExpectSoundTable();
  ExpectEveryIndexKept(*this);
}

// ---------------------------------------------------------------------------
// Sound tables, forced rebuilds, records that must go

TEST_F(TRepairFixture, ASoundTableLogsOnlyItsStartAndEndAndReportsEachStepAsItGrows) {
  // With the clock held still, the start and end lines carry the same time as the text made below,
  // and both can be compared in full.
  const TTestClock clock(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0));
  // With four steps a report needs a growth of 25 points. Of 30 records, the 8th gives 26, the
  // 16th 53 and the 24th 80; the 15th gives 50, one short of 26 + 25. Three indexes give 33, 66
  // and 100.
  T.Session->SetProgressSteps(4);
  const std::string now = FormatDateTime("c", LocalNow(), DefaultFormatSettings());
  for (const bool verifyOnly : {true, false}) {
    SCOPED_TRACE(verifyOnly ? "verify" : "repair");
    const TRunResult run = Run(verifyOnly);
    EXPECT_TRUE(run.Sound);
    const std::string title = std::string(verifyOnly ? "Verification" : "Repair") + " of table People ";
    EXPECT_EQ(run.Lines, (std::vector<std::string>{title + "started at " + now, title + "completed at " + now}));
    const std::string verb = verifyOnly ? "Verifying" : "Repairing";
    // A step is reported when it grew by a quarter since its last report,
    // and once more at 100; 30 records, 3 secondary indexes.
    EXPECT_EQ(run.Steps,
              (std::vector<std::pair<std::string, std::int32_t>>{{verb + " headers", 0},
                                                                 {verb + " headers", 100},
                                                                 {verb + " record, index, and BLOB data", 26},
                                                                 {verb + " record, index, and BLOB data", 53},
                                                                 {verb + " record, index, and BLOB data", 80},
                                                                 {verb + " record, index, and BLOB data", 100},
                                                                 {verb + " index data", 33},
                                                                 {verb + " index data", 66},
                                                                 {verb + " index data", 100}}));
  }
  ExpectSoundTable();
}

TEST_F(TRepairFixture, TheRecordWalkReadsTheDataFileInRunsNotARecordAtATime) {
  for (const bool verifyOnly : {true, false}) {
    SCOPED_TRACE(verifyOnly ? "verify" : "repair");
    const std::string verb = verifyOnly ? "Verifying" : "Repairing";
    TDataCursor cursor(*T.Db, false);
    cursor.SetTableName("People");
    cursor.SetExclusive(true);
    // The data file's read transfers from the end of the header step to
    // the end of the record walk.
    std::int64_t before = -1;
    std::int64_t reads = -1;
    cursor.SetStepProgressEvent([&](std::string_view step, std::int32_t percent) {
      // The count of reads is taken inside the callback, while the run has the table open. The
      // difference between two reports leaves out what the header step read.
      const std::int64_t now = cursor.Table()->DataFile().Stats().DiskReads;
      if (step == verb + " headers" && percent == 100) before = now;
      if (step == verb + " record, index, and BLOB data" && percent == 100) reads = now - before;
      return true;
    });
    EXPECT_TRUE(cursor.RepairTable({.VerifyOnly = verifyOnly}));
    // Still -1 if the header step was never reported under this name, which would make the
    // difference below meaningless.
    ASSERT_GE(before, 0);
    EXPECT_GE(reads, 1);
    // At most 7 reads for 30 records. Reading record by record would take about 30 and fail, while
    // the exact size of a run is left free.
    EXPECT_LE(reads, RowCount / 4);
  }
}

TEST_F(TRepairFixture, EmptyAndRewrittenDocumentsAreSound) {
  TDataCursor& c = T.NewCursor();
  // An empty document, and documents shortened and lengthened in place.
  TImage record = TPeopleTable::Person(c, 7001, 1, "e");
  c.OpenBlob(DocField, record, {.Physical = true}, 2);
  // An empty document is not the same as a null field: the BLOB was opened for writing and given
  // zero bytes. The check must not take the missing content for a broken chain.
  c.PutBlob(DocField, record, true, TImage{}, 0);
  c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  c.FreeAllBlobs(true, false);
  // The rows are 3, 6 and 9, which had 150 bytes each. Row 3 is emptied, row 6 now needs one of
  // its four blocks, and row 9 needs nine, since eight blocks hold just 368 of the 400 bytes.
  for (const auto& [id, size] : {std::pair{30, 0}, std::pair{60, 20}, std::pair{90, 400}}) {
    record = FindId(c, id);
    // The record is fetched as the current one before its BLOB is changed, and ModifyRecord ends
    // the change with Unlock set.
    ASSERT_EQ(c.GetCurrentRecord(record, true), 0);
    c.OpenBlob(DocField, record, {.Physical = true}, 2);
    c.TruncateBlob(DocField, record, true, 0);
    if (size > 0) c.PutBlob(DocField, record, true, TImage(static_cast<std::size_t>(size), 9), 0);
    c.ModifyRecord(record, {.Unlock = true, .Reposition = true});
    c.FreeAllBlobs(true, false);
  }
  c.CloseCursor(0);
  // A shortened document keeps its old blocks linked past its size.
  for (const bool verifyOnly : {true, false}) {
    const TRunResult run = Run(verifyOnly);
    EXPECT_TRUE(run.Sound);
    EXPECT_EQ(run.Findings(), std::vector<std::string>{});
  }
  TDataCursor& check = T.NewCursor();
  record = FindId(check, 60);
  check.OpenBlob(DocField, record, {.Physical = true}, 1);
  // Read after a repair has passed over the table: the size recorded for the document holds, and
  // the repair did not lengthen it to match the blocks still linked behind.
  EXPECT_EQ(check.GetBlobSize(DocField, record, true), 20);
  check.FreeAllBlobs(true, false);
}

TEST_F(TRepairFixture, BlobVersionsAreTakenFromTheRecordsWhenAsked) {
  Damage([](TDataCursor& c, TDataTable&) {
    WithBlock(c, FirstDocBlock(c, 15), [](TBlock& b) { b.SetBlobVersion(b.GetBlobVersion() + 7); });
  });
  const auto damaged = TableFileBytes(T.Folder.Path, "People");
  // Verify only looks, whatever it is asked to fix.
  EXPECT_TRUE(Run(true, false, true).Sound);
  // The verify before this was asked to fix versions too and called the table sound. With that
  // option a differing version is no finding, so only the file bytes can show that nothing was
  // written.
  EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), damaged);
  const TRunResult repair = Run(false, false, true);
  EXPECT_TRUE(repair.Sound);
  EXPECT_EQ(repair.Findings(), std::vector<std::string>{});
  // Asked without the option, so a version that still differed would be reported. This shows that
  // the repair wrote the versions and did not just overlook them.
  EXPECT_TRUE(Run(true).Sound);
  TDataCursor& c = T.NewCursor();
  TImage record = FindId(c, 150);
  c.OpenBlob(DocField, record, {.Physical = true}, 1);
  TImage read(DocSize);
  std::int32_t count = 0;
  c.GetBlob(DocField, record, true, count, read, 0);
  // The document is whole, where the BlobOfAnotherVersion case loses it to the same damage.
  EXPECT_EQ(read, Doc(15));
  c.FreeAllBlobs(true, false);
}

TEST_F(TRepairFixture, AForcedRebuildOfASoundTableRebuildsQuietlyAndStaysSound) {
  // Keys removed from one index would be found by the checks; forced, the
  // checks are skipped and the rebuild puts them back without a word.
  Damage([](TDataCursor& c, TDataTable&) {
    // Index 3 alone loses the keys of three live records; an unforced run would report that the
    // indexes do not match.
    c.Keys().SelectIndex(3);
    for (std::int32_t n : {1, 2, 3}) {
      TRecord* record = nullptr;
      ASSERT_TRUE(c.Buffers().GetRecordBuffer(n, false, 0, true, record));
      TKey key(c.Keys().KeySize());
      c.BuildKey(record->Data(), key.data());
      c.Buffers().ReleaseRecordBuffer(record);
      c.BTree().RemoveKey(key.data());
    }
  });
  const TRunResult run = Run(false, true);
  EXPECT_TRUE(run.Sound);
  EXPECT_EQ(run.Findings(), std::vector<std::string>{});
  // The quiet log would look the same had nothing been done, so the step report is the evidence
  // that the rebuild ran to its end.
  EXPECT_TRUE(std::any_of(run.Steps.begin(), run.Steps.end(),
                          [](const auto& step) { return step.first == "Rebuilding indexes" && step.second == 100; }));
  ExpectSoundTable();
}

TEST_F(TRepairFixture, RepairDeletesARecordThatDuplicatesAUniqueKey) {
  // Record 9 takes record 8's ID with a matching hash, as a crash between
  // the record and its keys could leave it.
  Damage([](TDataCursor& c, TDataTable&) {
    WithRecord(c, 9, [&](TRecord& r) {
      const std::span<std::uint8_t> bytes(r.Data(), static_cast<std::size_t>(r.Size()));
      // Record 9 held ID 90 and now says 80, like record 8. The hash is renewed to match, so the
      // checksum gives no hint and the trouble comes out only through the unique index.
      PutInteger(c, 1, bytes, 80);
      r.SetRecordHash(c.CalcRecordHash(bytes));
    });
  });
  const TRunResult verify = Run(true);
  EXPECT_FALSE(verify.Sound);
  EXPECT_EQ(verify.Findings(), std::vector<std::string>{"Indexes do not match record data and are invalid"});

  const TRunResult repair = Run(false);
  EXPECT_FALSE(repair.Sound);
  EXPECT_EQ(repair.Findings(),
            (std::vector<std::string>{
                "Indexes do not match record data and are invalid, starting to fix indexes",
                "Error rebuilding index keys for physical record # 9 (logical record ID of 9), error fixed but "
                "physical record deleted",
                "Invalid indexes fixed", "Invalid total record count of 28, error fixed"}));
  EXPECT_TRUE(Run(true).Sound);
  ExpectSoundTable();
  TDataCursor& c = T.NewCursor();
  // 30 rows less the two deleted in SetUp and record 9 leave 27. Record 8 was keyed first in the
  // rebuild and keeps the ID; the repair's last line corrects the header from 28.
  EXPECT_EQ(c.GetRecordCount(), RowCount - 3);
  // Its document's blocks went back to the free chain: a new document
  // reuses them instead of growing the file.
  const std::int32_t blocks = c.Table()->GetBlobBlockCount();
  // The new document of 150 bytes needs four blocks, as many as record 9 gave up, so the block
  // count taken just before must not move.
  TImage record = TPeopleTable::Person(c, 5000, 1, "x");
  c.OpenBlob(DocField, record, {.Physical = true}, 2);
  c.PutBlob(DocField, record, true, Doc(1), 0);
  c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  c.FreeAllBlobs(true, false);
  EXPECT_EQ(c.Table()->GetBlobBlockCount(), blocks);
}

TEST_F(TRepairFixture, RepairRelinksEveryDeletedRecordWhateverTheOldChainSaid) {
  // A deleted record that links to a live one: verify cannot see it, but
  // repair builds the chain from the records.
  Damage([](TDataCursor& c, TDataTable&) { WithRecord(c, 12, [](TRecord& r) { r.SetNextFreeRecord(3); }); });
  // True, because nothing counted as a finding: the chain is written anew from the records marked
  // deleted whether or not the old one was good.
  EXPECT_TRUE(Run(false).Sound);
  TDataCursor& c = T.NewCursor();
  std::vector<std::int32_t> reused;
  for (std::int32_t id : {2001, 2002, 2003}) reused.push_back(TPeopleTable::Insert(c, id, 1, "new"));
  // Records 12 and 5 come from the rebuilt chain and 31 is new at the end of the file. Had the
  // false link been kept, live record 3 could have been handed out for a new row.
  EXPECT_EQ(reused, (std::vector<std::int32_t>{12, 5, RowCount + 1}));
  ExpectIndexesAgree(c);
}

TEST_F(TRepairFixture, AnIndexRebuildKeepsTheStoredTextIndexParameters) {
  Damage([](TDataCursor& c, TDataTable&) {
    TLocaleStringList stopWords;
    stopWords.Add("GAMMA");
    // The parameters live in the index file, which a forced rebuild empties. They must be read
    // before that and written back, or the text index would be built with the defaults.
    c.TextIndex().SetTextIndexParams(&stopWords, c.GetTextIndexSpaceChars(), c.GetTextIndexIncludeChars());
    c.TextIndex().SaveTextIndexParams();
  });
  EXPECT_TRUE(Run(false, true).Sound);
  TDataCursor& c = T.NewCursor();
  // Asserted, not merely expected, since the next line reads element 0. A count other than 1 would
  // mean that the defaults took over.
  ASSERT_EQ(c.GetTextIndexStopWords().Count(), 1u);
  EXPECT_EQ(c.GetTextIndexStopWords()[0], "GAMMA");
  c.CloseCursor(0);
  ExpectSoundTable();
}

TEST_F(TRepairFixture, AnEmptyTableIsCheckedAgainstZero) {
  // Emptying goes through the engine, so the result is a sound table with no records. The first
  // verify shows that a walk over nothing finds nothing wrong.
  Damage([](TDataCursor& c, TDataTable&) { c.EmptyTable(); });
  EXPECT_TRUE(Run(true).Sound);
  // Claims 2 records where there are none. The count has to be compared even though the record
  // walk never takes a step.
  PatchFile(T.FilePath(".dat"), DataHeaderOffsets::RecordCount, {2, 0, 0, 0});
  const TRunResult verify = Run(true);
  EXPECT_FALSE(verify.Sound);
  EXPECT_EQ(verify.Findings(), std::vector<std::string>{"Invalid total record count of 2"});
  EXPECT_FALSE(Run(false).Sound);
  EXPECT_TRUE(Run(true).Sound);
  ExpectSoundTable();
}

TEST_F(TRepairFixture, TheRunNeedsAClosedExclusiveCursorAndRepairAWritableOne) {
  struct TGuardCase {
    const char* Name;
    bool VerifyOnly;
    bool Exclusive;
    bool ReadOnly;
    bool Opened;
    // Another cursor of the session has the table open.
    bool InUse;
    std::uint16_t Error;
  };
  // Verify needs the table exclusively just as repair does, but not for writing, so the last case,
  // a read-only verify, is the one that must go through.
  const TGuardCase cases[] = {
      {"verify shared", true, false, false, false, false, BRISEL_NEEDEXCLACCESS},
      {"repair shared", false, false, false, false, false, BRISEL_NEEDEXCLACCESS},
      {"repair read-only", false, true, true, false, false, BRISEL_OSEACCES},
      {"verify open", true, true, false, true, false, BRISEL_TABLEOPEN},
      {"repair in use", false, true, false, false, true, BRISEL_OSEACCES},
      {"verify read-only", true, true, true, false, false, 0},
  };
  const auto before = TableFileBytes(T.Folder.Path, "People");
  for (const TGuardCase& guard : cases) {
    SCOPED_TRACE(guard.Name);
    std::unique_ptr<TDataCursor> other;
    if (guard.InUse) {
      // Open and shared in the same session, so the refusal of the repair comes from within this
      // process. The test after this one does the same with another process.
      other = std::make_unique<TDataCursor>(*T.Db, false);
      other->SetTableName("People");
      other->OpenCursor(false, false);
    }
    TDataCursor cursor(*T.Db, false);
    cursor.SetTableName("People");
    cursor.SetExclusive(guard.Exclusive);
    cursor.SetReadOnly(guard.ReadOnly);
    if (guard.Opened) cursor.OpenCursor(false, false);
    EXPECT_EQ(EngineErrorCode([&] { static_cast<void>(cursor.RepairTable({.VerifyOnly = guard.VerifyOnly})); }),
              guard.Error);
    cursor.CloseCursor(0);
    // Checked after each case: a refused run must not have begun any work, and the allowed verify
    // must not write.
    EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), before);
  }
}

TEST_F(TRepairFixture, NoOtherProcessHasTheTableWhileItIsRepaired) {
  // Another process that has it open keeps the repair out.
  {
    THeldChild holder([&] {
      // Allocated and never freed on purpose. The table must stay open in the child after this
      // lambda has returned, and a local cursor would have closed it.
      TDataCursor& c = *new TDataCursor(DirectoryOfNewProcess(T.Folder.Path), false);
      c.SetTableName("People");
      c.OpenCursor(false, false);
      return true;
    });
    ASSERT_TRUE(holder.Succeeded());
    const auto before = TableFileBytes(T.Folder.Path, "People");
    // Any error will do here. What counts is that the repair did not run and, below, that the
    // files kept their bytes.
    EXPECT_NE(EngineErrorCode([&] { static_cast<void>(Run(false)); }), 0);
    EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), before);
  }
  // And a repair under way keeps every other process out, at every stage.
  std::vector<std::string> stepsTried;
  TDataCursor cursor(*T.Db, false);
  cursor.SetTableName("People");
  cursor.SetExclusive(true);
  cursor.SetStepProgressEvent([&](std::string_view step, std::int32_t) {
    // Each step is tried once, at its first report; starting a child process for every percentage
    // would add nothing.
    if (std::find(stepsTried.begin(), stepsTried.end(), step) != stepsTried.end()) return true;
    stepsTried.emplace_back(step);
    const int opened = InChildProcess([&] {
      TDataCursor& c = *new TDataCursor(DirectoryOfNewProcess(T.Folder.Path), false);
      c.SetTableName("People");
      // Gives 1 if the table could be opened and 0 if it was refused, so 0 is the wanted answer.
      // The child runs while the repair waits inside its callback, with its hold on the table in
      // force.
      return EngineErrorCode([&] { c.OpenCursor(false, false); }) == 0 ? 1 : 0;
    });
    EXPECT_EQ(opened, 0) << step;
    return true;
  });
  EXPECT_TRUE(cursor.RepairTable({.ForceIndexRebuild = true}));
  // Guards against a test that passes because the callback was never reached: a forced repair goes
  // through three different steps.
  EXPECT_EQ(stepsTried.size(), 3u);
}

// ---------------------------------------------------------------------------
// Failures

struct TFailureCase {
  // The kind of system call to fail and the errno it is made to fail with. Name becomes part of
  // the test's name.
  const char* Name;
  TOsCall Call;
  int Error;
};

void PrintTo(const TFailureCase& fault, std::ostream* out) { *out << fault.Name; }

class RepairFailure : public TRepairFixture, public ::testing::WithParamInterface<TFailureCase> {};

// Lets one call of the given kind fail, further into the repair each round, until a round gets
// through. No round restores the table: each depends on the failed repair before it having put the
// damaged files back exactly.
TEST_P(RepairFailure, LeavesTheTableAsItWasAndRepairableLater) {
  const TFailureCase& fault = GetParam();
  DamageEveryFile();
  const auto damaged = TableFileBytes(T.Folder.Path, "People");
  const TRunResult reference = Run(true);
  ASSERT_FALSE(reference.Sound);

  bool succeeded = false;
  int failures = 0;
  // With skip at 0 the first call fails, at 1 the second, and so on. Once skip exceeds the number
  // of such calls, none fails and the repair succeeds. The limit of 600 only keeps the loop from
  // running forever.
  for (int skip = 0; !succeeded && skip < 600; ++skip) {
    SCOPED_TRACE(std::string(fault.Name) + " fault after " + std::to_string(skip) + " calls");
    {
      // The guard ends with this inner block, so reading the files back and verifying below are
      // not hit by the fault.
      TOsFaultGuard guard(fault.Call, fault.Error, 1, skip);
      try {
        static_cast<void>(Run(false));
        succeeded = true;
      } catch (const EBriselEngineError&) {}
    }
    if (succeeded) break;
    ++failures;
    // Asserted, because a table that changed here would make every later round start from the
    // wrong state.
    ASSERT_EQ(TableFileBytes(T.Folder.Path, "People"), damaged);
    for (const char* copy : {"People.dat.dbk", "People.idx.ibk", "People.blb.bbk"})
      EXPECT_FALSE(PathExists(T.Folder.Path + copy)) << copy;
    const TRunResult verify = Run(true);
    ASSERT_EQ(verify.Findings(), reference.Findings());
    // It opens as it did before the repair.
    T.NewCursor().CloseCursor(0);
  }
  ASSERT_TRUE(succeeded) << "the repair never got past the fault";
  // If the fault never struck, the very first round would succeed and nothing would have been
  // tested.
  EXPECT_GT(failures, 0) << "no call of the kind failed the repair";
  EXPECT_TRUE(Run(true).Sound);
  ExpectSoundTable();
}

// The rows a table must still hold, by the ID field: every row not
// deleted, each once, whatever its RecordID became.
std::multiset<std::int32_t> LiveRowIds(TDataCursor& c) {
  // A multiset, so that a row held twice is noticed as well as a missing one. Rows are told by the
  // ID field, since a repair may give records new RecordIDs.
  std::multiset<std::int32_t> ids;
  for (std::int32_t n = 1; n <= c.Table()->GetPhysicalRecordCount(); ++n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(c.Buffers().GetRecordBuffer(n, false, 0, true, record));
    if (record == nullptr) continue;
    if (record->GetStatus() != RecordStatus::Deleted) {
      // The bytes are copied out of the cache buffer, which may be reused once it is released.
      TImage bytes(record->Data(), record->Data() + record->Size());
      ids.insert(IntegerField(c, 1, bytes));
    }
    c.Buffers().ReleaseRecordBuffer(record);
  }
  return ids;
}

TEST_F(TRepairFixture, AKilledRepairLeavesTheDamagedTableOrTheRepairedOne) {
  DamageEveryFile();
  const auto damaged = TableFileBytes(T.Folder.Path, "People");
  const TRunResult reference = Run(true);
  ASSERT_FALSE(reference.Sound);
  // The 28 IDs from 10 to 300 without 50 and 120. They hold for the damaged table and the repaired
  // one alike, as the damage does not touch the ID field.
  std::multiset<std::int32_t> rows;
  for (std::int32_t row = 1; row <= RowCount; ++row)
    if (std::find(std::begin(DeletedRows), std::end(DeletedRows), row) == std::end(DeletedRows)) rows.insert(row * 10);
  // A shared open gives the table its slot in the folder's lock file, so
  // that putting the folder back does not take the slot away.
  T.NewCursor().CloseCursor(0);
  T.Cursors.clear();
  // Taken of the whole folder, not just the table's files, so that a round's copies and markers
  // are removed as well when it is put back.
  const auto before = FolderBytes(T.Folder.Path);

  // Each log line and step report of the repair is a point to die at.
  int outcomes[2] = {0, 0};
  // Starts as Killed just to enter the loop. A child that finishes did not reach its point, which
  // means that every point has been tried.
  TChildEnd end = TChildEnd::Killed;
  for (int at = 0; end == TChildEnd::Killed && at < 200; ++at) {
    SCOPED_TRACE("killed at point " + std::to_string(at));
    end = RunKillableChild([&] {
      TDataCursor cursor(DirectoryOfNewProcess(T.Folder.Path), false);
      cursor.SetTableName("People");
      cursor.SetExclusive(true);
      // One counter is shared by both callbacks, so the points are numbered through log lines and
      // step reports in the order they come.
      TKillPoint kill(at);
      cursor.SetLogEvent([&](std::string_view) { kill.Pass(); });
      cursor.SetStepProgressEvent([&](std::string_view, std::int32_t) {
        kill.Pass();
        return true;
      });
      static_cast<void>(cursor.RepairTable({}));
    });
    ASSERT_NE(end, TChildEnd::Failed);
    {
      // Opening the table puts back whatever the killed repair left half
      // done.
      TDataCursor& c = T.NewCursor();
      // Opening comes before any comparison of the files, because it is the open that finishes or
      // undoes the interrupted work.
      EXPECT_EQ(LiveRowIds(c), rows);
      T.Cursors.clear();
    }
    const bool old = TableFileBytes(T.Folder.Path, "People") == damaged;
    // Either outcome is right; what is ruled out is a mixture. Where the change from the one to
    // the other happens is left to the engine.
    ++outcomes[old ? 0 : 1];
    const TRunResult verify = Run(true);
    if (old)
      EXPECT_EQ(verify.Findings(), reference.Findings());
    else
      EXPECT_TRUE(verify.Sound) << "neither the damaged table nor the repaired one";
    for (const char* left : {"People.rpl", "People.dat.dbk", "People.idx.ibk", "People.blb.bbk"})
      EXPECT_FALSE(PathExists(T.Folder.Path + left)) << left;
    if (HasFailure()) return;
    // Without this the first round that ends with a repaired table would leave nothing to repair
    // for those after it.
    RestoreFolder(T.Folder.Path, before);
  }
  EXPECT_EQ(end, TChildEnd::Finished) << "the repair had more points than tried";
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);
}

TEST_F(TRepairFixture, ARestoreMarkerIsFollowedOnlyWhenWholeAndNotWhileItsRepairRuns) {
  const auto sound = TableFileBytes(T.Folder.Path, "People");
  // Copies as a repair makes them, then the table changed behind them.
  for (const auto& [extension, backup] : {std::pair{".dat", ".dbk"}, {".idx", ".ibk"}, {".blb", ".bbk"}}) {
    TEngineFile own(T.Db->Engine());
    own.SetFileName(T.FilePath(extension));
    own.Open();
    own.CompressToFile(T.FilePath(std::string(extension) + backup), 0);
  }
  Damage([](TDataCursor&, TDataTable& table) { table.SetRecordCount(40); });
  const auto changed = TableFileBytes(T.Folder.Path, "People");
  // Opened once before the folder is recorded, so that anything an ordinary open adds to it is
  // already there and is not mistaken for an effect of the marker.
  T.NewCursor().CloseCursor(0);
  T.Cursors.clear();
  const auto before = FolderBytes(T.Folder.Path);
  struct TCase {
    const char* What;
    const char* Marker;
    bool Restores;
    // The copies the marker names go (put back, or never whole).
    bool CopiesGo;
  };
  // Only a marker with its closing "end" is acted on. One that names the three copies but lacks
  // the end restores nothing, yet its copies go. One that is cut inside a line, or names a file
  // that is not this table's copy, leaves the copies where they are.
  const TCase cases[] = {
      {"whole", "restore 1\nd People.dat.dbk\ni People.idx.ibk\nb People.blb.bbk\nend\n", true, true},
      {"cut short", "restore 1\nd People.dat.dbk\ni People.idx.ibk\nb People.blb.bbk\n", false, true},
      {"cut inside a line", "restore 1\nd People.dat.d", false, false},
      {"unknown file", "restore 1\nd People.dat.dbk\nx People.idx.ibk\nb People.blb.bbk\nend\n", false, false},
      {"copy outside the folder", "restore 1\nd ../People.dat.dbk\nend\n", false, false},
      {"not the table's copy", "restore 1\nd People.idx.ibk\n", false, false},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.What);
    WriteFileText(T.FilePath(".rpl"), each.Marker);
    T.NewCursor().CloseCursor(0);
    T.Cursors.clear();
    // A record count of 40 marks the changed table, so a restore shows as a return to the sound
    // bytes, and a marker wrongly followed would show the same way.
    EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), each.Restores ? sound : changed);
    EXPECT_FALSE(PathExists(T.FilePath(".rpl")));
    EXPECT_EQ(PathExists(T.FilePath(".dat.dbk")), !each.CopiesGo);
    EXPECT_EQ(PathExists(T.FilePath(".idx.ibk")), !each.CopiesGo);
    // Brings back the copies and the changed table for the next case, since a followed marker uses
    // them up.
    RestoreFolder(T.Folder.Path, before);
  }

  // A marker held by a repair still running: another opener leaves it
  // alone.
  WriteFileText(T.FilePath(".rpl"), "restore 1\nd People.dat.dbk\ni People.idx.ibk\nb People.blb.bbk\nend\n");
  {
    THeldChild holder([&] {
      TEngineFile& marker = *new TEngineFile(DirectoryOfNewProcess(T.Folder.Path).Engine());
      marker.SetFileName(T.FilePath(".rpl"));
      marker.Open();
      // Locking the first byte of the marker is how a running repair shows that it is alive. The
      // file object is left allocated so that the lock lasts until the child is released.
      return marker.LockRange(true, 0, 1);
    });
    ASSERT_TRUE(holder.Succeeded());
    // The opener gets in with error 0 and does not wait, as the byte at offset 0 is the only one
    // locked. Compare AnOpenerWaitsForTheOneWhoPutsADeadRepairsCopiesBack, where offset 1 is held
    // too.
    EXPECT_EQ(InChildProcess([&] {
                TDataCursor c(DirectoryOfNewProcess(T.Folder.Path), false);
                c.SetTableName("People");
                return EngineErrorCode([&] { c.OpenCursor(false, false); });
              }),
              0);
    EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), changed);
    EXPECT_TRUE(PathExists(T.FilePath(".rpl")));
  }
  // Its process gone, the next opener restores.
  T.NewCursor().CloseCursor(0);
  T.Cursors.clear();
  // The marker is the same as before; what changed is that nobody holds it, so it now counts as
  // the trace of a dead repair and is followed.
  EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), sound);
}

// What a repair killed anywhere leaves once the table was opened again:
// the damaged table or the repaired one, and nothing of the work beside
// it (no copy, no part of one, no marker).
TEST_F(TRepairFixture, AKilledRepairLeavesNothingBesideTheTableWhateverFileCallItDiesAt) {
  DamageEveryFile();
  const auto damaged = TableFileBytes(T.Folder.Path, "People");
  const TRunResult reference = Run(true);
  T.NewCursor().CloseCursor(0);
  T.Cursors.clear();
  // Names only, taken after an ordinary open and close, so the files that using the table creates
  // belong to the expected set.
  const std::set<std::string> files = FolderFiles(T.Folder.Path);
  KillAtEachFileCall(
      T.Folder.Path,
      {TOsCall::Create, TOsCall::Write, TOsCall::Flush, TOsCall::Close, TOsCall::Delete, TOsCall::Truncate},
      [&](const TKillAt& kill) {
        TDataCursor cursor(DirectoryOfNewProcess(T.Folder.Path), false);
        cursor.SetTableName("People");
        cursor.SetExclusive(true);
        // Armed after the cursor is set up, so the calls counted are those of the repair and not
        // those of starting the process and its directory.
        kill.Arm();
        static_cast<void>(cursor.RepairTable({}));
      },
      [&] {
        T.NewCursor().CloseCursor(0);
        T.Cursors.clear();
        // Comparing the full set of names also catches a partly written copy or a temporary file
        // under a name this test does not know.
        EXPECT_EQ(FolderFiles(T.Folder.Path), files);
        if (TableFileBytes(T.Folder.Path, "People") == damaged)
          EXPECT_EQ(Run(true).Findings(), reference.Findings());
        else
          EXPECT_TRUE(Run(true).Sound) << "neither the damaged table nor the repaired one";
      });
}

// One process putting back the copies a dead repair left holds the marker
// as the repair did; an opener coming meanwhile must wait for it, not take
// it for the repair still at work and use the files being put back.
TEST_F(TRepairFixture, AnOpenerWaitsForTheOneWhoPutsADeadRepairsCopiesBack) {
  const auto sound = TableFileBytes(T.Folder.Path, "People");
  for (const auto& [extension, backup] : {std::pair{".dat", ".dbk"}, {".idx", ".ibk"}, {".blb", ".bbk"}}) {
    TEngineFile own(T.Db->Engine());
    own.SetFileName(T.FilePath(extension));
    own.Open();
    own.CompressToFile(T.FilePath(std::string(extension) + backup), 0);
  }
  // The table then says 40 while the copies say 28, which lets the record count alone tell whether
  // the opener saw the table before or after it was put back.
  Damage([](TDataCursor&, TDataTable& table) { table.SetRecordCount(40); });
  T.NewCursor().CloseCursor(0);
  T.Cursors.clear();
  WriteFileText(T.FilePath(".rpl"), "restore 1\nd People.dat.dbk\ni People.idx.ibk\nb People.blb.bbk\nend\n");
  THeldChild finisher([&] {
    TEngineFile& marker = *new TEngineFile(DirectoryOfNewProcess(T.Folder.Path).Engine());
    marker.SetFileName(T.FilePath(".rpl"));
    marker.Open();
    // Holds the bytes at offsets 1 and 0. A repair at work holds just the one at 0 and openers
    // pass it by; the one at 1 tells them that files are being put back and that they have to
    // wait.
    return marker.LockRange(true, 1, 1) && marker.LockRange(true, 0, 1);
  });
  ASSERT_TRUE(finisher.Succeeded());
  // The finisher is done (its process gone without a word, as one killed
  // is) a moment after the opener came.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // When the finisher goes, its locks go too, with the marker still there and nothing restored.
    // The waiting opener therefore has to do the restoring itself.
    finisher.Release();
  });
  std::int32_t count = 0;
  const std::uint16_t error = EngineErrorCode([&] { count = T.NewCursor().GetRecordCount(); });
  // Joined before the checks, since destroying a thread that is still joinable would end the whole
  // test program.
  release.join();
  EXPECT_EQ(error, 0);
  // 28 and not 40: the opener read the header after the copies were back. Getting 40 would mean
  // that it had gone ahead without waiting.
  EXPECT_EQ(count, RowCount - static_cast<std::int32_t>(std::size(DeletedRows)));
  T.Cursors.clear();
  EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), sound);
  EXPECT_FALSE(PathExists(T.FilePath(".rpl")));
}

// Writers in two processes insert rows with documents and count each one
// acknowledged; a repair in a third is killed at random moments again and
// again. Every acknowledged row must be there at the end, once, with its
// document, in a table that verifies.
TEST_F(TRepairFixture, AKilledRepairLosesNothingOfWritersBesideIt) {
  T.NewCursor().CloseCursor(0);
  T.Cursors.clear();
  const std::set<std::string> files = FolderFiles(T.Folder.Path);
  // The stop file and the acknowledgements live in a folder of their own, so the final comparison
  // of the table's folder is not disturbed by them.
  TTempFolder notes;
  const std::string stopFile = notes.Path + "stop";
  const auto ackFile = [&](int writer) { return notes.Path + "acks-" + std::to_string(writer); };
  // Writer 1 uses 100001 and up, writer 2 200001 and up, and with at most 2000 rows each they
  // cannot meet. The rows from SetUp end at 300, so an ID of 100000 or more marks a writer's row.
  const auto rowId = [](int writer, std::int32_t n) { return writer * 100000 + n; };
  // The refusals a writer or a repair must expect while the other has the table. They are tried
  // again; any other engine error counts as a failure.
  const auto refused = [](const EBriselEngineError& error) {
    return error.ErrorCode == BRISEL_OSEACCES || IsLockWait(static_cast<std::uint16_t>(error.ErrorCode));
  };
  std::vector<std::unique_ptr<THeldChild>> writers;
  for (int writer = 1; writer <= 2; ++writer) {
    // The writer's number is captured by value because the loop goes on changing it.
    writers.push_back(std::make_unique<THeldChild>([&, writer] {
      TDataDirectory& db = DirectoryOfNewProcess(T.Folder.Path);
      const int acks = ::open(ackFile(writer).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      for (std::int32_t n = 1; n <= 2000 && !PathExists(stopFile); ++n) {
        const std::int32_t id = rowId(writer, n);
        for (int attempt = 1;; ++attempt) {
          try {
            // A new cursor for each attempt, so every try opens the table afresh. That open is
            // also where a writer meets, and clears up, what a killed repair left.
            TDataCursor c(db, false);
            c.SetTableName("People");
            c.OpenCursor(false, false);
            TImage record = TPeopleTable::Person(c, id, writer, "w" + std::to_string(id));
            c.OpenBlob(DocField, record, {.Physical = true}, 2);
            c.PutBlob(DocField, record, true, Doc(id), 0);
            c.AppendRecord(record, {.ComputeHash = true});
            c.FreeAllBlobs(true, false);
            c.CloseCursor(0);
            break;
          } catch (const EBriselEngineError& error) {
            // With 200 microseconds between them, 5000 attempts give the other side at least a
            // second before the writer gives up.
            if (!refused(error) || attempt >= 5000) {
              ADD_FAILURE() << "writer " << writer << ", row " << n << ": " << error.what();
              return false;
            }
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const std::string line = std::to_string(n) + "\n";
        // Written straight to the file, with no buffer in between, and not before the cursor was
        // closed without an error. A line in this file therefore stands for a row the engine had
        // accepted.
        if (::write(acks, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
      }
      return true;
    }));
  }
  // Counts bytes, not rows, which is enough to see whether the writers are moving.
  const auto acknowledged = [&] {
    std::size_t total = 0;
    for (int writer = 1; writer <= 2; ++writer) total += ReadWholeFile(ackFile(writer)).size();
    return total;
  };
  // A fixed seed repeats the same choice of calls and skips in every run of the test; how they
  // fall between the writers' work still varies.
  std::mt19937 random(20261217);
  const TOsCall calls[] = {TOsCall::Write, TOsCall::Flush, TOsCall::Create, TOsCall::Close, TOsCall::Delete};
  int killed = 0;
  for (int run = 0; run < 16; ++run) {
    const TOsCall call = calls[random() % std::size(calls)];
    // Writes may be let through up to 59 times before the kill, the other calls up to 7 times.
    const int skip = static_cast<int>(random() % (call == TOsCall::Write ? 60 : 8));
    SCOPED_TRACE("run " + std::to_string(run));
    const TChildEnd end = RunKillableChild([&] {
      TDataCursor cursor(DirectoryOfNewProcess(T.Folder.Path), false);
      cursor.SetTableName("People");
      cursor.SetExclusive(true);
      // Set once, outside the retry loop, so calls made in refused attempts also count towards the
      // kill and it may come while the repair is still trying to get the table.
      OsInjectFault(call, OsFaultKillsProcess, 1, skip);
      for (int attempt = 1;; ++attempt) {
        try {
          static_cast<void>(cursor.RepairTable({}));
          return;
        } catch (const EBriselEngineError& error) {
          if (!refused(error) || attempt >= 5000) throw;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    ASSERT_NE(end, TChildEnd::Failed);
    // A repair that needs fewer calls than were skipped simply finishes, so not every run has to
    // end in a kill.
    if (end == TChildEnd::Killed) ++killed;
    // The writers go on right after the kill, as the next openers.
    const std::size_t seen = acknowledged();
    // A line has at most five bytes, so 8 bytes more mean that at least two further rows were
    // accepted since the kill. The wait is bounded by the number of turns, as the writers may
    // already have written their last row.
    for (int wait = 0; wait < 2000 && acknowledged() < seen + 8; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Each writer looks for this file before its next row, so it finishes and acknowledges the row
  // in hand first.
  WriteFileText(stopFile, "");
  for (auto& writer : writers) {
    EXPECT_TRUE(writer->Succeeded());
    writer->Release();
  }
  EXPECT_GT(killed, 0);

  std::map<std::int32_t, TImage> docs;
  std::multiset<std::int32_t> ids;
  {
    TDataCursor& c = T.NewCursor();
    for (std::int32_t n = 1; n <= c.Table()->GetPhysicalRecordCount(); ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(c.Buffers().GetRecordBuffer(n, false, 0, true, record));
      TImage bytes(record->Data(), record->Data() + record->Size());
      const bool live = record->GetStatus() != RecordStatus::Deleted;
      c.Buffers().ReleaseRecordBuffer(record);
      if (!live) continue;
      const std::int32_t id = IntegerField(c, 1, bytes);
      ids.insert(id);
      // The documents are read here, while the table is open, and compared later against the
      // acknowledgements. Rows from SetUp are left out, as many of them have none.
      if (id >= 100000) docs[id] = BlobBytes(c, DocField, bytes);
    }
    T.Cursors.clear();
  }
  std::size_t rows = 0;
  for (int writer = 1; writer <= 2; ++writer) {
    std::istringstream lines(ReadFileText(ackFile(writer)));
    // Checks run from the acknowledgements to the table. A row that was stored but whose writer
    // had not yet noted it is no error and is not looked for.
    for (std::int32_t n = 0; lines >> n; ++rows) {
      const std::int32_t id = rowId(writer, n);
      // Exactly one: 0 would be a lost row, and 2 one that came back twice after a restore and a
      // further attempt.
      EXPECT_EQ(ids.count(id), 1u) << "row " << id;
      // A row without a document gives an empty image here and fails against the 150 bytes of Doc.
      EXPECT_EQ(docs[id], Doc(id)) << "the document of row " << id;
    }
  }
  EXPECT_GT(rows, 0u);
  const TRunResult verify = Run(true);
  EXPECT_TRUE(verify.Sound) << ::testing::PrintToString(verify.Findings());
  EXPECT_EQ(FolderFiles(T.Folder.Path), files) << "left beside the table";
}

// A full disk on writing and a device error on reading. The second also shows that a read failing
// with EIO ends the repair and is not mistaken for damage to be mended, unlike the pages missing
// in IndexFileCutShortOfItsPages.
const TFailureCase FailureCases[] = {
    {"Write", TOsCall::Write, ENOSPC},
    {"Read", TOsCall::Read, EIO},
};

INSTANTIATE_TEST_SUITE_P(Calls, RepairFailure, ::testing::ValuesIn(FailureCases),
                         [](const ::testing::TestParamInfo<TFailureCase>& caseInfo) { return caseInfo.param.Name; });

}  // namespace
}  // namespace brisel
