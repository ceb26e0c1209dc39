// Optimizing a table in place and copying it: every live record arrives
// with its fields, BLOB contents, RecordID and hash; the optimized table
// holds its records in the order of the chosen index without deleted
// slots; and an operation that fails leaves the table's files as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/formats/DataFile.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

// The BLOB field's number, as Contents passes it to GetField and BlobText. The other fields are
// read by the literal numbers 1 to 3.
constexpr std::int32_t Notes = 4;

// What a record holds, for comparing tables.
struct TStored {
  std::int32_t RecordID = 0;
  TBytes Hash;
  std::int32_t Group = 0;
  std::string Name;
  // Left without a value for a null field, which keeps null apart from an empty text: a copy that
  // turned one into the other compares unequal.
  std::optional<std::string> NotesText;
  // The defaulted comparison takes in every member, so two tables are equal only if RecordIDs and
  // hashes match too, not just the visible fields.
  bool operator==(const TStored&) const = default;
};

// Every record by ID, read in the active index's order; the IDs in that
// order into order when given.
std::map<std::int32_t, TStored> Contents(TDataCursor& cursor, std::vector<std::int32_t>* order = nullptr) {
  std::map<std::int32_t, TStored> contents;
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  // Any result other than 0 ends the walk, an error code as much as the end of the table; a walk
  // cut short shows up as missing records in the comparison.
  while (cursor.GetNextRecord(record) == 0) {
    TStored stored;
    stored.RecordID = LoadInt32(record.data() + RecordOffsets::RecordID);
    stored.Hash.assign(record.begin() + RecordOffsets::RecordHash,
                       record.begin() + RecordOffsets::RecordHash + RecordHashSize);
    stored.Group = IntegerField(cursor, 2, record);
    // The text starts one byte after the field's offset and is read up to its terminating zero.
    stored.Name = reinterpret_cast<const char*>(record.data() + cursor.GetFieldDef(3).Offset + 1);
    bool isNull = true;
    // Only the null flag is wanted here, so the destination is empty; BlobText fetches the
    // contents afterwards.
    cursor.GetField(Notes, record, isNull, {});
    if (!isNull) stored.NotesText = BlobText(cursor, Notes, record);
    const std::int32_t id = IntegerField(cursor, 1, record);
    // A second record with the same ID would replace the first here and go unseen in the map. It
    // would still appear twice in order, and the tests that compare the physical record count
    // would notice it.
    contents[id] = stored;
    if (order != nullptr) order->push_back(id);
  }
  return contents;
}

// 120 people with notes of every length (some none), every third deleted.
void Fill(TPeopleTable& t) {
  TDataCursor& cursor = t.NewCursor();
  // IDs 1 to 5 give 2, 4, 1, 3, 0, and then the values repeat. As 5 and 3 share no factor, the
  // deletions below hit every one of these kinds of notes and also spare some of each.
  AppendPeopleWithNotes(cursor, 120, [](std::int32_t id) { return (id * 7) % 5; });
  cursor.SetIndexName("ById");
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  // Of 120 records 40 go and 80 stay, the count later tests expect. The deleted slots are what an
  // optimize has to squeeze out.
  while (cursor.GetNextRecord(record) == 0)
    if (IntegerField(cursor, 1, record) % 3 == 0) cursor.DeleteRecord(record, false);
}

// Each test starts from a freshly filled People table with 80 live records and deleted slots among
// them. T.Cursors owns the cursors that NewCursor and ClosedCursor hand out, so clearing it ends
// every reference to them. The tests clear it before they need the table exclusively or compare
// its files, and open new cursors afterwards to see what is really stored.
class Rebuild : public ::testing::Test {
 protected:
  Rebuild() : T(PeopleWithNotesParams()) { Fill(T); }
  // A test that stops early on a failed assertion may leave a fault armed, which would then strike
  // the next test.
  void TearDown() override { OsClearFaults(); }
  // A closed cursor on People set for exclusive use, as optimizing needs.
  TDataCursor& ClosedCursor() {
    // The cursor is held through a pointer, so the returned reference stays good when more cursors
    // are added and ends only when T.Cursors is cleared.
    T.Cursors.push_back(std::make_unique<TDataCursor>(*T.Db, false));
    TDataCursor& cursor = *T.Cursors.back();
    cursor.SetTableName("People");
    cursor.SetExclusive(true);
    return cursor;
  }
  TPeopleTable T;
};

TEST_F(Rebuild, OptimizePacksTheTableInIndexOrderKeepingEveryRecord) {
  std::map<std::int32_t, TStored> before;
  std::vector<std::int32_t> groupOrder;
  std::int64_t sizeBefore = 0;
  {
    TDataCursor& cursor = T.NewCursor();
    before = Contents(cursor);
    cursor.SetIndexName("ByGroup");
    // The map is thrown away; what matters is the order of the IDs, including how the index orders
    // records within one group.
    Contents(cursor, &groupOrder);
    sizeBefore = cursor.GetTableSize();
    cursor.CloseCursor(0);
    // The optimize needs the table to itself, so every cursor on it has to be gone first.
    T.Cursors.clear();
  }
  std::vector<std::int32_t> percents;
  TDataCursor& cursor = ClosedCursor();
  cursor.SetProgressEvent([&](std::int32_t percent) { percents.push_back(percent); });
  // The result is the number of records carried over, 80 here. The last argument is true only in
  // this test, which is also the only one that listens for progress.
  EXPECT_EQ(cursor.OptimizeTable("ByGroup", false, true), static_cast<std::int32_t>(before.size()));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);

  // The old files are kept under the backup extensions.
  for (const char* extension : {".dbk", ".ibk", ".bbk"}) EXPECT_TRUE(PathExists(T.FilePath(extension))) << extension;
  TDataCursor& check = T.NewCursor();
  EXPECT_EQ(Contents(check), before);
  // As many physical records as live ones means that no deleted slot came along.
  EXPECT_EQ(check.Definitions().GetPhysicalRecordCount(), static_cast<std::int32_t>(before.size()));
  EXPECT_LT(check.GetTableSize(), sizeBefore);
  ExpectIndexesAgree(check);
  // Record order is now the order of the index it was optimized by.
  std::vector<std::int32_t> physical;
  check.SetIndexNumber(TDataCursor::RecordOrder);
  Contents(check, &physical);
  EXPECT_EQ(physical, groupOrder);
}

TEST_F(Rebuild, OptimizeWithoutBackupAndOfAnEmptyTable) {
  T.Cursors.clear();
  {
    TDataCursor& cursor = T.NewCursor(true);
    cursor.EmptyTable();
    cursor.CloseCursor(0);
    T.Cursors.clear();
  }
  // With no records to carry over the result is 0, and the second argument asks for no backup
  // files.
  EXPECT_EQ(ClosedCursor().OptimizeTable("", true, false), 0);
  for (const char* extension : {".dbk", ".ibk", ".bbk"}) EXPECT_FALSE(PathExists(T.FilePath(extension))) << extension;
  TDataCursor& check = T.NewCursor();
  EXPECT_EQ(check.GetRecordCount(), 0);
  // The index definitions have to survive even though no record passes through them.
  EXPECT_EQ(check.GetSecondaryIndexCount(), 3);
}

TEST_F(Rebuild, OptimizeRefusesWhatItCannotDoBeforeMakingAnyFile) {
  T.Cursors.clear();
  // Taken with no cursor open, as a baseline for all three refusals below.
  const std::set<std::string> files = FolderFiles(T.Folder.Path);
  TDataCursor& unknown = ClosedCursor();
  EXPECT_EQ(EngineErrorCode([&] { unknown.OptimizeTable("NoSuchIndex", false, false); }), BRISEL_INVALIDINDEXNAME);
  TDataCursor& shared = ClosedCursor();
  shared.SetExclusive(false);
  EXPECT_EQ(EngineErrorCode([&] { shared.OptimizeTable("", false, false); }), BRISEL_NEEDEXCLACCESS);
  TDataCursor& open = T.NewCursor(true);
  EXPECT_EQ(EngineErrorCode([&] { open.OptimizeTable("", false, false); }), BRISEL_TABLEOPEN);
  // Closed before the second listing so that both listings are taken with this cursor not open.
  open.CloseCursor(0);
  EXPECT_EQ(FolderFiles(T.Folder.Path), files);
}

TEST_F(Rebuild, AFailingOptimizeLeavesTheTableAsItWas) {
  T.Cursors.clear();
  const auto files = FolderFiles(T.Folder.Path);
  const auto bytes = TableFileBytes(T.Folder.Path, "People");
  bool succeeded = false;
  int failures = 0;
  // Each round lets seven more writes through before the failing one: 0, 7, 14 and so on, until
  // the optimize finishes before its fault is reached.
  for (int skip = 0; !succeeded && skip < 2000; skip += 7) {
    SCOPED_TRACE("write fault after " + std::to_string(skip) + " writes");
    TDataCursor& cursor = ClosedCursor();
    OsInjectFault(TOsCall::Write, EIO, 1, skip);
    try {
      cursor.OptimizeTable("ById", true, false);
      // A fault still pending was never hit, so the optimize ran undisturbed. Had it returned
      // normally after a failed write, this stays false and the byte comparison below would catch
      // the changed table.
      succeeded = OsPendingFaults(TOsCall::Write) > 0;
    } catch (const EBriselEngineError&) {
      ++failures;
    }
    OsClearFaults();
    // The table has now been rightly rewritten, so the comparisons with the old bytes no longer
    // apply.
    if (succeeded) break;
    ASSERT_EQ(FolderFiles(T.Folder.Path), files);
    ASSERT_EQ(TableFileBytes(T.Folder.Path, "People"), bytes);
    T.Cursors.clear();
  }
  // Without this the test could pass with no write ever having failed.
  EXPECT_GT(failures, 0);
}

TEST_F(Rebuild, AKilledOptimizeLeavesTheOldTableOrTheNewOne) {
  std::map<std::int32_t, TStored> contents;
  std::vector<std::int32_t> oldOrder;
  std::vector<std::int32_t> newOrder;
  {
    TDataCursor& cursor = T.NewCursor();
    contents = Contents(cursor);
    cursor.SetIndexNumber(TDataCursor::RecordOrder);
    // The physical order tells the two outcomes apart, since the contents are the same before and
    // after. An optimize by ByGroup must turn oldOrder into newOrder.
    Contents(cursor, &oldOrder);
    cursor.SetIndexName("ByGroup");
    Contents(cursor, &newOrder);
  }
  T.Cursors.clear();
  const auto before = FolderBytes(T.Folder.Path);
  // The fixed seed gives the same series of kill points in every run of the test, so a failure can
  // be repeated.
  std::mt19937 random(20261213);
  // Rename is listed twice to be drawn in two runs out of five on average.
  const TOsCall killPoints[] = {TOsCall::Write, TOsCall::Flush, TOsCall::Rename, TOsCall::Rename, TOsCall::Delete};
  int outcomes[2] = {0, 0};
  for (int run = 0; run < 40; ++run) {
    const TOsCall call = killPoints[random() % std::size(killPoints)];
    // Writes are many, so the kill falls after 0 to 39 of them; for the other calls it falls after
    // 0 to 5.
    const int skip = static_cast<int>(random() % (call == TOsCall::Write ? 40 : 6));
    const bool noBackup = run % 2 == 0;
    SCOPED_TRACE("run " + std::to_string(run) + ": call " + std::to_string(static_cast<int>(call)) + ", skip " +
                 std::to_string(skip));
    const TChildEnd end = RunKillableChild([&] {
      TDataDirectory& db = DirectoryOfNewProcess(T.Folder.Path);
      TDataCursor cursor(db, false);
      cursor.SetTableName("People");
      cursor.SetExclusive(true);
      // Armed only once the cursor is set up, so that the count of skipped calls begins with the
      // optimize itself.
      OsInjectFault(call, OsFaultKillsProcess, 1, skip);
      cursor.OptimizeTable("ByGroup", noBackup, false);
    });
    ASSERT_NE(end, TChildEnd::Failed);
    {
      // Opening the table in this process is what settles a half-done replacement; the checks
      // below find neither the marker nor a made copy left.
      TDataCursor& check = T.NewCursor();
      EXPECT_EQ(Contents(check), contents);
      ExpectIndexesAgree(check);
      std::vector<std::int32_t> physical;
      check.SetIndexNumber(TDataCursor::RecordOrder);
      Contents(check, &physical);
      const bool isNew = physical == newOrder;
      EXPECT_TRUE(isNew || physical == oldOrder);
      ++outcomes[isNew ? 1 : 0];
      EXPECT_FALSE(PathExists(T.FilePath(".rpl")));
      EXPECT_EQ(MadeTableFiles(T.Folder.Path), std::vector<std::string>{}) << "the copy the killed process made";
    }
    T.Cursors.clear();
    if (HasFailure()) return;
    // Every run starts from the same files, whichever table the last one ended with. The cursors
    // are cleared first so that none is open on files being replaced.
    RestoreFolder(T.Folder.Path, before);
  }
  // Both outcomes must have occurred, or the kills all fell on one side of the switch and proved
  // nothing about the other.
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);
}

// Emptying is all or nothing: killed at any of its file calls, the table
// holds its rows or none, opens, verifies, and nothing of the work stays
// beside it.
TEST_F(Rebuild, AKilledEmptyLeavesTheOldRowsOrNone) {
  std::map<std::int32_t, TStored> contents;
  {
    TDataCursor& cursor = T.NewCursor();
    contents = Contents(cursor);
  }
  T.Cursors.clear();
  const std::set<std::string> files = FolderFiles(T.Folder.Path);
  int outcomes[2] = {0, 0};
  KillAtEachFileCall(
      T.Folder.Path,
      {TOsCall::Create, TOsCall::Write, TOsCall::Truncate, TOsCall::Flush, TOsCall::Close, TOsCall::Delete,
       TOsCall::Rename},
      [&](const TKillAt& kill) {
        TDataCursor cursor(DirectoryOfNewProcess(T.Folder.Path), false);
        cursor.SetTableName("People");
        cursor.SetExclusive(true);
        cursor.OpenCursor(false, false);
        // Armed after the open, so the calls counted are those of emptying and closing the table.
        kill.Arm();
        cursor.EmptyTable();
        cursor.CloseCursor(0);
      },
      [&] {
        std::map<std::int32_t, TStored> now;
        // An engine error while reopening becomes a code that the assertion can report, with 0
        // meaning none was raised.
        ASSERT_EQ(EngineErrorCode([&] { now = Contents(T.NewCursor()); }), 0);
        EXPECT_TRUE(now.empty() || now == contents);
        ++outcomes[now.empty() ? 1 : 0];
        ExpectIndexesAgree(*T.Cursors.back());
        T.Cursors.clear();
        // The verifying cursor is exclusive, which is why the reading one was cleared just before.
        EXPECT_TRUE(ClosedCursor().RepairTable({.VerifyOnly = true}));
        T.Cursors.clear();
        EXPECT_EQ(FolderFiles(T.Folder.Path), files);
      },
      100);
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);
}

// A disk that fails before the empty table is decided on fails the empty
// with its error and leaves the table as it was, its cursor still open on
// it; one that lets it through leaves the cursor open on the empty table.
TEST_F(Rebuild, AFailedEmptyLeavesTheTableAsItWas) {
  using TContents = std::map<std::int32_t, TStored>;
  const TOsCall calls[] = {TOsCall::Create, TOsCall::Write, TOsCall::Flush};
  for (const TOsCall call : calls) {
    // Filled again after the last kind of call emptied it.
    if (T.NewCursor().GetRecordCount() == 0) Fill(T);
    const std::map<std::int32_t, TStored> contents = Contents(T.NewCursor());
    T.Cursors.clear();
    bool emptied = false;
    int failures = 0;
    // The first failing call moves one further each round, until the empty gets through in spite
    // of the faults.
    for (int skip = 0; !emptied && skip < 100; ++skip) {
      SCOPED_TRACE("failing from call " + std::to_string(static_cast<int>(call)) + " number " + std::to_string(skip));
      TDataCursor& cursor = T.NewCursor(true);
      std::uint16_t error = 0;
      {
        // Up to 1000 calls fail from the chosen one on, like a disk that stays bad. The guard's
        // scope ends before the checks, which need a working disk.
        TOsFaultGuard disk(call, EIO, 1000, skip);
        error = EngineErrorCode([&] { cursor.EmptyTable(); });
      }
      emptied = error == 0;
      if (!emptied) ++failures;
      ASSERT_TRUE(cursor.IsOpen());
      // The same cursor is read first, then a new one below, so that neither the cursor's own
      // state nor the stored files can be wrong unnoticed.
      EXPECT_EQ(Contents(cursor), emptied ? TContents{} : contents);
      T.Cursors.clear();
      const std::map<std::int32_t, TStored> now = Contents(T.NewCursor());
      EXPECT_EQ(now, emptied ? TContents{} : contents);
      T.Cursors.clear();
      EXPECT_TRUE(ClosedCursor().RepairTable({.VerifyOnly = true}));
      T.Cursors.clear();
      if (HasFailure()) return;
    }
    EXPECT_TRUE(emptied);
    EXPECT_GT(failures, 0);
  }
}

TEST_F(Rebuild, AReplacementMarkerIsTrustedOnlyWhenWholeAndForThisFolder) {
  T.Cursors.clear();
  const auto before = TableFileBytes(T.Folder.Path, "People");
  struct TCase {
    const char* What;
    const char* Marker;
    // True if the marker is dropped and the table opens as it was, false if the open is refused
    // with BRISEL_OSEACCES.
    bool Opens;
  };
  // The first and last cases lack the closing end line of their replace part. The third is whole
  // but its name leads out of the folder, and that is the one refused.
  const TCase cases[] = {
      {"cut short before its last line", "replace 1\nGone\ndelete\ndib\n", true},
      {"not a marker at all", "\x01\x02garbage", true},
      {"naming a table outside the folder", "replace 1\n../Elsewhere\ndelete\ndib\nend\n", false},
      {"a build naming no made table", "build 1\nPeople\nend\n", true},
      {"a build whose replacement was cut short", "build 1\n1_2_3\nend\nreplace 1\n1_2_3\ndelete\ndib\n", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileText(T.FilePath(".rpl"), c.Marker);
    if (c.Opens) {
      TDataCursor& cursor = T.NewCursor();
      EXPECT_EQ(cursor.GetRecordCount(), 80);
      EXPECT_FALSE(PathExists(T.FilePath(".rpl")));
    } else {
      // The refused open is not expected to remove the marker, so the test does it; otherwise the
      // next case would not start clean.
      EXPECT_EQ(EngineErrorCode([&] { T.NewCursor(); }), BRISEL_OSEACCES);
      ::unlink(T.FilePath(".rpl").c_str());
    }
    T.Cursors.clear();
    EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), before);
  }
}

// The marker and the files put in place keep the folder's letter case
// whatever case the optimize was given, so that an opener that finds the
// data file under its own name may trust there is no marker without
// listing the folder.
TEST_F(Rebuild, AKilledOptimizeThroughAnotherLetterCaseIsCompletedByEveryOpener) {
  std::map<std::int32_t, TStored> contents;
  {
    TDataCursor& cursor = T.NewCursor();
    contents = Contents(cursor);
  }
  T.Cursors.clear();
  const auto before = FolderBytes(T.Folder.Path);
  for (int skip = 0; skip < 6; ++skip) {
    SCOPED_TRACE("killed at rename " + std::to_string(skip));
    const TChildEnd end = RunKillableChild([&] {
      TDataDirectory& db = DirectoryOfNewProcess(T.Folder.Path);
      TDataCursor cursor(db, false);
      // The files are named People, so the optimize is given a name that differs from them only in
      // case.
      cursor.SetTableName("PEOPLE");
      cursor.SetExclusive(true);
      OsInjectFault(TOsCall::Rename, OsFaultKillsProcess, 1, skip);
      cursor.OptimizeTable("ByGroup", true, false);
    });
    ASSERT_NE(end, TChildEnd::Failed);
    // Looked at before anything reopens the table, so this sees the names the killed process left.
    // The comparison is case-sensitive, so the People files do not match.
    for (const auto& [name, bytes] : FolderBytes(T.Folder.Path)) EXPECT_FALSE(name.starts_with("PEOPLE")) << name;
    {
      TDataCursor& check = T.NewCursor();
      EXPECT_EQ(Contents(check), contents);
      ExpectIndexesAgree(check);
      EXPECT_FALSE(PathExists(T.FilePath(".rpl")));
    }
    T.Cursors.clear();
    if (HasFailure()) return;
    RestoreFolder(T.Folder.Path, before);
  }
}

TEST_F(Rebuild, OpeningAndReadingATableListsNoFolder) {
  T.Cursors.clear();
  // The counter is read after setup, so only listings made by the open, the read and the close
  // below can change it.
  const long long listings = OsFolderListings();
  {
    TDataCursor& cursor = T.NewCursor();
    EXPECT_EQ(Contents(cursor).size(), 80u);
  }
  T.Cursors.clear();
  EXPECT_EQ(OsFolderListings(), listings);
}

TEST_F(Rebuild, CopyWritesTheLiveRecordsIntoAnotherDatabase) {
  TDataCursor& source = T.NewCursor();
  const std::map<std::int32_t, TStored> contents = Contents(source);
  TTempFolder elsewhere;
  struct TCase {
    std::string Database;
    bool Indexes;
  };
  // A second folder and the in-memory database get the indexes too; the source's own database gets
  // a copy without them.
  const TCase cases[] = {{elsewhere.Path, true}, {"\\Memory\\", true}, {"", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("into '" + c.Database + "'");
    source.CopyTable(c.Database, "Copied", c.Indexes, false);
    TDataDirectory& target = c.Database.empty()
                                 ? *T.Db
                                 : (c.Database == elsewhere.Path ? T.Session->OpenDirectory("", elsewhere.Path, false)
                                                                 : T.Session->OpenDirectory("Memory", "", false));
    {
      // The inner scope destroys this cursor before its directory is closed below.
      TDataCursor copy(target, false);
      copy.SetTableName("Copied");
      copy.OpenCursor(false, false);
      EXPECT_EQ(Contents(copy), contents);
      EXPECT_EQ(copy.GetSecondaryIndexCount(), c.Indexes ? 3 : 0);
      EXPECT_EQ(copy.Definitions().GetPhysicalRecordCount(), static_cast<std::int32_t>(contents.size()));
      ExpectIndexesAgree(copy);
      copy.CloseCursor(0);
    }
    // The source's own directory stays open, as the fixture and the source cursor still use it.
    if (&target != T.Db) T.Session->CloseDirectory(target, false);
  }
  // The source is left alone.
  EXPECT_EQ(Contents(source), contents);
}

TEST_F(Rebuild, CopyTakesTheFieldsTheCursorShows) {
  // An SQL result shows fewer columns than its table holds.
  TDataCursor& source = T.NewCursor();
  // Read while the cursor still shows all the fields, because Contents needs fields 1 to 4.
  const std::map<std::int32_t, TStored> contents = Contents(source);
  TFieldDefinition name = source.GetPhysicalFieldDef(3);
  // Physical field 3 becomes the only field shown and so takes number 1.
  name.FieldNo = 1;
  source.SetFieldDefs(std::vector<TFieldDefinition>{name});
  source.CopyTable("", "Names", false, false);
  TDataCursor copy(*T.Db, false);
  copy.SetTableName("Names");
  copy.OpenCursor(false, false);
  ASSERT_EQ(copy.GetFieldCount(), 1);
  EXPECT_EQ(copy.GetFieldDef(1).FieldName, "Name");
  // Showing fewer fields must not lose records: all 80 live ones arrive.
  EXPECT_EQ(copy.Definitions().GetPhysicalRecordCount(), static_cast<std::int32_t>(contents.size()));
  copy.CloseCursor(0);
}

}  // namespace
}  // namespace brisel
