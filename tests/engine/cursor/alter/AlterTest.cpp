// Altering a table: the change decides whether definitions are rewritten
// in place, the changed indexes are rebuilt in the table's files, or every
// record is copied into a new table; values follow their fields by number
// and are converted; losses reach the data-lost event, whose handler may
// stop asking or abort; and whatever fails, aborts or is killed leaves the
// old table as it was. Adding and dropping single indexes, which change the
// table's files in place as the index rebuild does, are killed here too.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/alter/CursorAlter.h"
#include "engine/cursor/rebuild/CursorRebuild.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/formats/DataFile.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

// People with notes: ID 1, Grp 2, Name 3, Notes 4, Seq 5; indexes
// 1 ById unique, 2 ByGroup, 3 ByNameDown.

std::string NotesOf(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record) {
  bool isNull = true;
  cursor.GetField(fieldNo, record, isNull, {});
  if (isNull) return "(null)";
  return BlobText(cursor, fieldNo, record);
}

// 40 people: group id % 5, name "P<1000-id>", notes on three of four.
void Fill(TPeopleTable& t) {
  TDataCursor& cursor = t.NewCursor();
  AppendPeopleWithNotes(cursor, 40, [](std::int32_t id) { return id % 5; });
  cursor.CloseCursor(0);
  t.Cursors.clear();
}

// What a person row holds, by RecordID, read through the field positions
// given (ID, Grp, Name, Notes).
struct TRow {
  std::int32_t Id = 0;
  std::int64_t Group = 0;
  std::string Name;
  std::string NotesText;
  bool operator==(const TRow&) const = default;
};

using TRows = std::map<std::int32_t, TRow>;

struct TPositions {
  std::int32_t Id = 1, Group = 2, Name = 3, Notes = 4;
};

TRows Rows(TDataCursor& cursor, TPositions at = {}) {
  TRows rows;
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    TRow row;
    row.Id = IntegerField(cursor, at.Id, record);
    const TFieldDefinition& group = cursor.GetFieldDef(at.Group);
    const std::uint8_t* value = record.data() + group.Offset + 1;
    row.Group = group.DataType == TDataType::LargeInt ? LoadInt64(value) : LoadInt32(value);
    row.Name = reinterpret_cast<const char*>(record.data() + cursor.GetFieldDef(at.Name).Offset + 1);
    row.NotesText = NotesOf(cursor, at.Notes, record);
    rows[LoadInt32(record.data() + RecordOffsets::RecordID)] = row;
  }
  return rows;
}

class Alter : public ::testing::Test {
 protected:
  Alter() : T(PeopleWithNotesParams()) { Fill(T); }
  void TearDown() override { OsClearFaults(); }

  // The table's definition and attributes as they are now.
  TTableImage Image() {
    TDataCursor& cursor = T.NewCursor();
    TTableImage image = cursor.Rebuild().ImageOfOpenTable();
    cursor.CloseCursor(0);
    T.Cursors.clear();
    return image;
  }
  TRows CurrentRows(TPositions at = {}) {
    TDataCursor& cursor = T.NewCursor();
    TRows rows = Rows(cursor, at);
    cursor.CloseCursor(0);
    T.Cursors.clear();
    return rows;
  }
  TDataCursor& ClosedCursor() {
    T.Cursors.push_back(std::make_unique<TDataCursor>(*T.Db, false));
    TDataCursor& cursor = *T.Cursors.back();
    cursor.SetTableName("People");
    cursor.SetExclusive(true);
    return cursor;
  }

  // Alters the table as change says with the k-th write failing, for k in
  // steps of step until the alteration gets through: every failure leaves
  // the table's files and rows as they were.
  void ExpectWriteFaultsLeaveTheTable(int step, const std::function<void(TTableImage&)>& change) {
    const TRows rows = CurrentRows();
    const auto files = FolderFiles(T.Folder.Path);
    const auto bytes = TableFileBytes(T.Folder.Path, "People");
    bool succeeded = false;
    int failures = 0;
    for (int skip = 0; !succeeded && skip < 3000; skip += step) {
      SCOPED_TRACE("write fault after " + std::to_string(skip) + " writes");
      TTableImage image = Image();
      change(image);
      TDataCursor& cursor = ClosedCursor();
      OsInjectFault(TOsCall::Write, EIO, 1, skip);
      try {
        cursor.AlterTable(image.Attributes, image.Definition, {.NoBackup = true});
        succeeded = OsPendingFaults(TOsCall::Write) > 0;
      } catch (const EBriselEngineError&) {
        ++failures;
      }
      OsClearFaults();
      T.Cursors.clear();
      if (succeeded) break;
      ASSERT_EQ(FolderFiles(T.Folder.Path), files);
      ASSERT_EQ(TableFileBytes(T.Folder.Path, "People"), bytes);
      ASSERT_EQ(CurrentRows(), rows);
    }
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(succeeded);
  }
  // Alters the table into what change makes of its image.
  bool AlterWith(const std::function<void(TTableImage&)>& change, bool noBackup = false,
                 TCursorDataLostHandler onLost = {}) {
    TTableImage image = Image();
    image.Attributes.Overwrite = false;
    change(image);
    TDataCursor& cursor = ClosedCursor();
    if (onLost) cursor.SetDataLostEvent(std::move(onLost));
    const bool done = cursor.AlterTable(image.Attributes, image.Definition, {.NoBackup = noBackup});
    T.Cursors.clear();
    return done;
  }
  // The table as Fill made it, whatever an earlier case did to it.
  void Refill() {
    T.Cursors.clear();
    TDataCursor& reset = ClosedCursor();
    reset.DeleteTable();
    T.Cursors.clear();
    TDataTable& table = T.Db->CreateTable("People", false, PeopleWithNotesParams());
    T.Db->CloseTable(table, {});
    Fill(T);
  }
  // Verification of the table as it is on disk finds nothing wrong (its
  // findings otherwise fail the test).
  bool Verifies() {
    TDataCursor& cursor = ClosedCursor();
    std::string findings;
    cursor.SetLogEvent([&](std::string_view line) { findings += std::string(line) + "\n"; });
    const bool sound = cursor.RepairTable({.VerifyOnly = true});
    T.Cursors.clear();
    EXPECT_TRUE(sound) << findings;
    return sound;
  }
  bool BackupsExist() const {
    return PathExists(T.FilePath(".dbk")) || PathExists(T.FilePath(".ibk")) || PathExists(T.FilePath(".bbk"));
  }

  TPeopleTable T;
};

// Every change is judged against the table as it is; the way is what the
// least work that gives the new definition needs.
TEST_F(Alter, TheChangeDecidesTheWay) {
  struct TCase {
    const char* Name;
    std::function<void(TTableImage&)> Change;
    TAlterWay Way;
  };
  const std::vector<TCase> cases = {
      {"nothing", [](TTableImage&) {}, TAlterWay::UpdateInPlace},
      {"field renamed", [](TTableImage& i) { i.Definition.Fields[2].FieldName = "FullName"; },
       TAlterWay::UpdateInPlace},
      {"field described", [](TTableImage& i) { i.Definition.Fields[1].Description = "team"; },
       TAlterWay::UpdateInPlace},
      {"description and versions",
       [](TTableImage& i) {
         i.Attributes.Description = "people";
         i.Attributes.UserMajorVersion = 7;
       },
       TAlterWay::UpdateInPlace},
      {"index renamed", [](TTableImage& i) { i.Definition.Indexes[2].IndexName = "ByTeam"; }, TAlterWay::UpdateInPlace},
      {"field wider", [](TTableImage& i) { i.Definition.Fields[2].Size = 12; }, TAlterWay::Restructure},
      {"field type", [](TTableImage& i) { i.Definition.Fields[1].DataType = TDataType::LargeInt; },
       TAlterWay::Restructure},
      {"field required", [](TTableImage& i) { i.Definition.Fields[1].Required = true; }, TAlterWay::Restructure},
      {"field maximum", [](TTableImage& i) { i.Definition.Fields[1].MaxValue = "9"; }, TAlterWay::Restructure},
      {"field turned auto-increment", [](TTableImage& i) { i.Definition.Fields[1].SubType = TSubType::AutoInc; },
       TAlterWay::Restructure},
      {"field dropped",
       [](TTableImage& i) {
         i.Definition.Fields.pop_back();  // Seq, in no index
       },
       TAlterWay::Restructure},
      {"index page size", [](TTableImage& i) { i.Attributes.IndexPageSize = 2048; }, TAlterWay::Restructure},
      {"BLOB block size", [](TTableImage& i) { i.Attributes.BlobBlockSize = 128; }, TAlterWay::Restructure},
      {"encrypted",
       [](TTableImage& i) {
         i.Attributes.Encrypted = true;
         i.Attributes.Password = "secret";
       },
       TAlterWay::Restructure},
      {"index on another field", [](TTableImage& i) { i.Definition.Indexes[2].KeyFields[0] = 1; },
       TAlterWay::RebuildIndexes},
      {"index made unique", [](TTableImage& i) { i.Definition.Indexes[2].Unique = true; }, TAlterWay::RebuildIndexes},
      {"index dropped", [](TTableImage& i) { i.Definition.SecondaryIndexCount = 2; }, TAlterWay::RebuildIndexes},
      {"stop words", [](TTableImage& i) { i.Attributes.StopWords = std::vector<std::string>{"the"}; },
       TAlterWay::RebuildIndexes},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTableImage image = Image();
    c.Change(image);
    TDataCursor& cursor = T.NewCursor(true);
    cursor.Definitions().CheckTableDefinition(image.Attributes, image.Definition, false);
    const TTableImage current = cursor.Rebuild().ImageOfOpenTable();
    EXPECT_EQ(cursor.Alter().ChooseWay(current, image.Attributes, image.Definition), c.Way);
    cursor.CloseCursor(0);
    T.Cursors.clear();
  }
}

TEST_F(Alter, KeyFieldsMustNameAFieldOfTheNewList) {
  TTableImage image = Image();
  image.Definition.Indexes[2].KeyFields[0] = 9;
  TDataCursor& cursor = T.NewCursor(true);
  EXPECT_EQ(EngineErrorCode([&] {
              cursor.Alter().IndexDefChanged(image.Definition.Indexes[2], image.Definition.Indexes[2],
                                             image.Definition.Fields);
            }),
            BRISEL_OUTOFRANGE);
}

TEST_F(Alter, RenamingAFieldRewritesTheDefinitionsInPlace) {
  const TRows before = CurrentRows();
  const auto filesBefore = FolderFiles(T.Folder.Path);
  const auto blobBytes = ReadWholeFile(T.FilePath(".blb"));
  ASSERT_TRUE(AlterWith([](TTableImage& i) {
    i.Definition.Fields[2].FieldName = "FullName";
    i.Definition.Indexes[2].IndexName = "ByTeam";
    i.Attributes.Description = "people";
  }));
  // No file was made or replaced; the BLOBs were not touched.
  EXPECT_EQ(FolderFiles(T.Folder.Path), filesBefore);
  EXPECT_EQ(ReadWholeFile(T.FilePath(".blb")), blobBytes);
  TDataCursor& cursor = T.NewCursor();
  EXPECT_EQ(cursor.GetFieldDef(3).FieldName, "FullName");
  EXPECT_EQ(cursor.GetIndexDef(2).IndexName, "ByTeam");
  EXPECT_EQ(cursor.GetDescription(), "people");
  EXPECT_EQ(Rows(cursor), before);
  ExpectIndexesAgree(cursor);
}

// Values follow their fields by number, whatever their new positions and
// types; RecordIDs, BLOBs and counters come along.
TEST_F(Alter, ARestructureCopiesEveryRecordByFieldNumber) {
  const TRows before = CurrentRows();
  std::int32_t lastRecordID = 0;
  {
    TDataCursor& cursor = T.NewCursor();
    lastRecordID = cursor.Table()->GetLastRecordID();
    cursor.CloseCursor(0);
    T.Cursors.clear();
  }
  std::vector<std::int32_t> percents;
  TTableImage image = Image();
  std::swap(image.Definition.Fields[0], image.Definition.Fields[2]);  // Name first, ID third
  image.Definition.Fields[1].DataType = TDataType::LargeInt;          // Grp
  image.Definition.Fields[0].Size = 12;                               // Name
  TDataCursor& cursor = ClosedCursor();
  cursor.SetProgressEvent([&](std::int32_t percent) { percents.push_back(percent); });
  ASSERT_TRUE(cursor.AlterTable(image.Attributes, image.Definition, {.ProgressWanted = true}));
  T.Cursors.clear();

  EXPECT_TRUE(PathExists(T.FilePath(".dbk")));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  TDataCursor& check = T.NewCursor();
  EXPECT_EQ(check.GetFieldDef(1).FieldName, "Name");
  EXPECT_EQ(check.GetFieldDef(1).FieldNo, 1);  // numbered by position again
  EXPECT_EQ(check.GetFieldDef(2).DataType, TDataType::LargeInt);
  EXPECT_EQ(check.GetFieldDef(3).FieldName, "ID");
  EXPECT_EQ(Rows(check, {.Id = 3, .Group = 2, .Name = 1, .Notes = 4}), before);
  EXPECT_EQ(check.Table()->GetLastRecordID(), lastRecordID);
  // The indexes moved with their fields.
  EXPECT_EQ(check.GetIndexDef(1).KeyFields[0], 3);
  EXPECT_EQ(check.GetIndexDef(3).KeyFields[0], 1);
  ExpectIndexesAgree(check);
}

TEST_F(Alter, TheAutoIncrementCounterIsKeptOrRaised) {
  struct TCase {
    std::int32_t Given;
    bool Restructure;
    std::int32_t Expected;  // 0: the table's own
  };
  // A restructure's counter is what the copied values raise it to (the
  // highest Seq is 40), unless the given value is higher.
  for (const TCase& c :
       {TCase{-1, false, 0}, TCase{-1, true, 0}, TCase{500, true, 500}, TCase{500, false, 500}, TCase{3, true, 40}}) {
    SCOPED_TRACE(std::to_string(c.Given) + (c.Restructure ? " restructure" : " in place"));
    TDataCursor& cursor = T.NewCursor();
    const std::int32_t own = cursor.Table()->GetLastAutoIncValue();
    cursor.CloseCursor(0);
    T.Cursors.clear();
    ASSERT_GE(own, 40);
    ASSERT_TRUE(AlterWith(
        [&](TTableImage& i) {
          i.Attributes.LastAutoIncValue = c.Given;
          if (c.Restructure) i.Definition.Fields[2].Size = i.Definition.Fields[2].Size + 1;
        },
        true));
    TDataCursor& check = T.NewCursor();
    EXPECT_EQ(check.Table()->GetLastAutoIncValue(), c.Expected == 0 ? own : c.Expected);
    check.CloseCursor(0);
    T.Cursors.clear();
  }
}

struct TLoss {
  std::int32_t Cause = 0;
  std::string Context;
  bool operator==(const TLoss&) const = default;
};

// Each kind of loss reaches the handler with what it concerns; once the
// handler stops asking, later losses pass unreported and the alteration
// completes without what was lost.
TEST_F(Alter, LossesAreReportedWithTheirCauseUntilTheHandlerStopsAsking) {
  struct TCase {
    const char* Name;
    std::function<void(TTableImage&)> Change;
    TLoss Expected;
    std::int32_t RecordsAfter;
  };
  const std::vector<TCase> cases = {
      {"field dropped",
       [](TTableImage& i) { i.Definition.Fields.erase(i.Definition.Fields.begin() + 4); },  // Seq
       {3, "Seq"},
       40},
      {"value does not convert",
       [](TTableImage& i) { i.Definition.Fields[2].DataType = TDataType::Integer; },
       {4, "Name"},
       40},
      {"BLOB into a number",
       [](TTableImage& i) { i.Definition.Fields[3].DataType = TDataType::Integer; },
       {4, "Notes"},
       40},
      {"unique over duplicates", [](TTableImage& i) { i.Definition.Indexes[2].Unique = true; }, {1, "ByGroup"}, 5},
      {"value above the new maximum", [](TTableImage& i) { i.Definition.Fields[1].MaxValue = "2"; }, {2, "Grp"}, 24},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TLoss> losses;
    ASSERT_TRUE(AlterWith(c.Change, true, [&](std::int32_t cause, std::string_view context, bool& stopAsking, bool&) {
      losses.push_back({cause, std::string(context)});
      stopAsking = losses.size() == 2;
    }));
    EXPECT_EQ(losses, (std::vector<TLoss>{c.Expected, c.Expected}));
    TDataCursor& check = T.NewCursor();
    EXPECT_EQ(check.GetRecordCount(), c.RecordsAfter);
    ExpectIndexesAgree(check);
    check.CloseCursor(0);
    // The next case starts from a table of 40 people again.
    Refill();
  }
}

TEST_F(Alter, WithoutAHandlerEveryLossIsAccepted) {
  ASSERT_TRUE(AlterWith([](TTableImage& i) { i.Definition.Indexes[2].Unique = true; }, true));
  TDataCursor& check = T.NewCursor();
  EXPECT_EQ(check.GetRecordCount(), 5);
}

// An abort or a failure at any point leaves the old table whole: its
// files byte for byte, no other file left behind.
TEST_F(Alter, AnAbortLeavesTheTableAsItWas) {
  const std::vector<std::pair<const char*, std::function<void(TTableImage&)>>> changes = {
      {"value does not convert", [](TTableImage& i) { i.Definition.Fields[2].DataType = TDataType::Integer; }},
      // Duplicates would go with their BLOBs: the data and BLOB files stay
      // as they were too, not only the index file.
      {"unique over duplicates", [](TTableImage& i) { i.Definition.Indexes[2].Unique = true; }},
  };
  const auto files = FolderFiles(T.Folder.Path);
  const auto bytes = TableFileBytes(T.Folder.Path, "People");
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    std::int32_t asked = 0;
    EXPECT_FALSE(
        AlterWith(change, false, [&](std::int32_t, std::string_view, bool&, bool& goOn) { goOn = ++asked < 3; }));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(FolderFiles(T.Folder.Path), files);
    EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), bytes);
  }
}

TEST_F(Alter, AFailingRestructureLeavesTheTableAsItWas) {
  ExpectWriteFaultsLeaveTheTable(5,
                                 [](TTableImage& image) { image.Definition.Fields[1].DataType = TDataType::LargeInt; });
}

// Definitions rewritten in place go out in the headers' writes; one that
// fails leaves a table that opens with every record, under the old
// definitions or the new ones.
TEST_F(Alter, AFailingUpdateInPlaceLeavesATableThatOpens) {
  const TRows rows = CurrentRows();
  bool succeeded = false;
  int failures = 0;
  for (int skip = 0; !succeeded && skip < 100; ++skip) {
    SCOPED_TRACE("write fault after " + std::to_string(skip) + " writes");
    TTableImage image = Image();
    image.Definition.Fields[2].FieldName = "Name" + std::to_string(skip);
    image.Attributes.Description = "try " + std::to_string(skip);
    TDataCursor& cursor = ClosedCursor();
    OsInjectFault(TOsCall::Write, EIO, 1, skip);
    try {
      cursor.AlterTable(image.Attributes, image.Definition, {.NoBackup = true});
      succeeded = OsPendingFaults(TOsCall::Write) > 0;
    } catch (const EBriselEngineError&) {
      ++failures;
    }
    OsClearFaults();
    T.Cursors.clear();
    ASSERT_EQ(CurrentRows(), rows);
  }
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(succeeded);
}

TEST_F(Alter, RefusesWhatItCannotDoBeforeTouchingAFile) {
  const auto files = FolderFiles(T.Folder.Path);
  const auto bytes = TableFileBytes(T.Folder.Path, "People");
  TTableImage image = Image();
  TDataCursor& shared = ClosedCursor();
  shared.SetExclusive(false);
  EXPECT_EQ(EngineErrorCode([&] { shared.AlterTable(image.Attributes, image.Definition, {.NoBackup = true}); }),
            BRISEL_NEEDEXCLACCESS);
  TDataCursor& open = T.NewCursor(true);
  EXPECT_EQ(EngineErrorCode([&] { open.AlterTable(image.Attributes, image.Definition, {.NoBackup = true}); }),
            BRISEL_TABLEOPEN);
  open.CloseCursor(0);
  image.Definition.Fields[1].FieldName = image.Definition.Fields[0].FieldName;
  TDataCursor& cursor = ClosedCursor();
  EXPECT_EQ(EngineErrorCode([&] { cursor.AlterTable(image.Attributes, image.Definition, {.NoBackup = true}); }),
            BRISEL_INVALIDFIELDNAME);
  T.Cursors.clear();
  EXPECT_EQ(FolderFiles(T.Folder.Path), files);
  EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), bytes);
}

std::vector<std::string> WordsOf(const TLocaleStringList& list) {
  std::vector<std::string> words;
  for (std::size_t n = 0; n < list.Count(); ++n) words.push_back(list[n]);
  return words;
}

// A file on disk: its identity (a new file has another) and its bytes.
struct TFileState {
  ino_t Inode = 0;
  TBytes Bytes;
};

TFileState FileState(const std::string& name) {
  struct stat status {};
  EXPECT_EQ(::stat(name.c_str(), &status), 0) << name;
  return {status.st_ino, ReadWholeFile(name)};
}

TBytes Tail(const TBytes& bytes, std::size_t count) {
  return TBytes(bytes.end() - static_cast<std::ptrdiff_t>(std::min(count, bytes.size())), bytes.end());
}

// Each way shows in the files: definitions in place leave the records and
// BLOBs alone; an index rebuild writes the index file in place and keeps
// the data and BLOB files with their records' bytes; a full copy makes new
// files and keeps the old ones as backups.
TEST_F(Alter, EachWayShowsInTheTableFiles) {
  struct TCase {
    const char* Name;
    std::function<void(TTableImage&)> Change;
    TAlterWay Way;
  };
  const std::vector<TCase> cases = {
      {"in place",
       [](TTableImage& i) {
         i.Definition.Fields[2].FieldName = "FullName";
         i.Definition.Indexes[2].IndexName = "ByTeam";
       },
       TAlterWay::UpdateInPlace},
      {"index rebuild", [](TTableImage& i) { i.Definition.Indexes[2].KeyFields[0] = 3; }, TAlterWay::RebuildIndexes},
      {"full copy", [](TTableImage& i) { i.Definition.Fields[1].DataType = TDataType::LargeInt; },
       TAlterWay::Restructure},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Refill();
    std::size_t recordBytes = 0;
    {
      TDataCursor& cursor = T.NewCursor();
      recordBytes = static_cast<std::size_t>(cursor.Table()->GetPhysicalRecordCount()) *
                    static_cast<std::size_t>(cursor.Table()->GetPhysicalRecordSize());
      cursor.CloseCursor(0);
      T.Cursors.clear();
    }
    const TRows rows = CurrentRows();
    const auto files = FolderFiles(T.Folder.Path);
    const TFileState data = FileState(T.FilePath(".dat"));
    const TFileState index = FileState(T.FilePath(".idx"));
    const TFileState blob = FileState(T.FilePath(".blb"));
    ASSERT_TRUE(AlterWith(c.Change));

    const TFileState dataAfter = FileState(T.FilePath(".dat"));
    const TFileState indexAfter = FileState(T.FilePath(".idx"));
    const TFileState blobAfter = FileState(T.FilePath(".blb"));
    const bool copied = c.Way == TAlterWay::Restructure;
    EXPECT_EQ(dataAfter.Inode != data.Inode, copied);
    EXPECT_EQ(indexAfter.Inode != index.Inode, copied);
    EXPECT_EQ(blobAfter.Inode != blob.Inode, copied);
    if (!copied) {
      EXPECT_EQ(Tail(dataAfter.Bytes, recordBytes), Tail(data.Bytes, recordBytes));
      EXPECT_EQ(blobAfter.Bytes, blob.Bytes);
    }
    if (c.Way == TAlterWay::RebuildIndexes) {
      EXPECT_NE(indexAfter.Bytes, index.Bytes);
    }
    std::set<std::string> expected = files;
    if (c.Way != TAlterWay::UpdateInPlace) expected.insert("People.ibk");
    if (copied) expected.insert({"People.dbk", "People.bbk"});
    EXPECT_EQ(FolderFiles(T.Folder.Path), expected);
    EXPECT_EQ(CurrentRows(), rows);
    EXPECT_TRUE(Verifies());
  }
}

// Only the changed, added or dropped indexes are touched: the others keep
// their pages.
TEST_F(Alter, AnIndexRebuildBuildsOnlyTheChangedIndexes) {
  struct TCase {
    const char* Name;
    std::function<void(TTableImage&)> Change;
    std::int32_t Count;
    std::vector<std::int32_t> Kept;
  };
  const std::vector<TCase> cases = {
      {"key field changed", [](TTableImage& i) { i.Definition.Indexes[2].KeyFields[0] = 3; }, 3, {0, 1, 3}},
      {"index added",
       [](TTableImage& i) {
         i.Definition.Indexes[4] =
             IndexOn(i.Definition.Fields, {2, 1}, true, KeyCompression::None, {true}, false, "ByGroupAndId");
         i.Definition.SecondaryIndexCount = 4;
       },
       4,
       {0, 1, 2, 3}},
      {"index dropped", [](TTableImage& i) { i.Definition.SecondaryIndexCount = 2; }, 2, {0, 1, 2}},
      {"stop words only",
       [](TTableImage& i) {
         i.Attributes.StopWords = std::vector<std::string>{"and", "the"};
       },
       3,
       {0, 1, 2, 3}},
      {"primary index changed",
       [](TTableImage& i) {
         i.Definition.Indexes[0] = IndexOn(i.Definition.Fields, {1}, true, KeyCompression::None, {}, false, "");
       },
       3,
       {1, 2, 3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Refill();
    const TRows rows = CurrentRows();
    std::vector<std::int32_t> roots;
    {
      TDataCursor& cursor = T.NewCursor();
      for (std::int32_t n = 0; n <= 3; ++n) roots.push_back(cursor.Table()->GetIndexRootPage(n));
      cursor.CloseCursor(0);
      T.Cursors.clear();
    }
    {
      TTableImage image = Image();
      c.Change(image);
      TDataCursor& cursor = T.NewCursor(true);
      cursor.Definitions().CheckTableDefinition(image.Attributes, image.Definition, false);
      EXPECT_EQ(cursor.Alter().ChooseWay(cursor.Rebuild().ImageOfOpenTable(), image.Attributes, image.Definition),
                TAlterWay::RebuildIndexes);
      cursor.CloseCursor(0);
      T.Cursors.clear();
    }
    TTableImage wanted = Image();
    c.Change(wanted);
    if (!wanted.Attributes.StopWords.has_value()) wanted.Attributes.StopWords = WordsOf(wanted.StopWords);
    ASSERT_TRUE(AlterWith(c.Change, true));
    TDataCursor& check = T.NewCursor();
    EXPECT_EQ(check.GetSecondaryIndexCount(), c.Count);
    for (const std::int32_t n : c.Kept)
      EXPECT_EQ(check.Table()->GetIndexRootPage(n), roots[static_cast<std::size_t>(n)]) << "index " << n;
    EXPECT_EQ(Rows(check), rows);
    ExpectIndexesAgree(check);
    EXPECT_EQ(WordsOf(check.GetTextIndexStopWords()), *wanted.Attributes.StopWords);
    check.CloseCursor(0);
    T.Cursors.clear();
    EXPECT_TRUE(Verifies());
    // Nothing of the work stays beside the table.
    for (const char* extension : {".rpl", ".ibk", ".dat.dbk", ".blb.bbk"})
      EXPECT_FALSE(PathExists(T.FilePath(extension))) << extension;
  }
}

TEST_F(Alter, AFailingIndexRebuildLeavesTheTableAsItWas) {
  // Duplicates go with their BLOBs: all three files change. Every write
  // fails once, the copies' among them.
  ExpectWriteFaultsLeaveTheTable(1, [](TTableImage& image) { image.Definition.Indexes[2].Unique = true; });
  EXPECT_EQ(CurrentRows().size(), 5U);
}

// A record that an index cannot key (a BCD value that is not well formed)
// is lost with cause 0 and no context, by either way; the table left has
// indexes that agree with its records.
TEST(AlterDataLost, ARecordThatCannotBeKeyedIsLostWithCauseZero) {
  struct TCase {
    const char* Name;
    bool Restructure;
  };
  for (const TCase& c : {TCase{"index rebuild", false}, TCase{"full copy", true}}) {
    SCOPED_TRACE(c.Name);
    TTableCreateParams params = PeopleTableParams();
    params.Fields.push_back(MakeField("Amount", TDataType::Bcd, TSubType::None, 0, 2));
    params.Fields = Numbered(params.Fields);
    TPeopleTable t(params);
    {
      TDataCursor& cursor = t.NewCursor();
      std::array<std::uint8_t, BcdRecordSize> malformed{};
      malformed[0] = 99;  // more digits than a BCD holds
      for (std::int32_t id = 1; id <= 20; ++id) {
        TImage record = TPeopleTable::Person(cursor, id, id % 3, "P" + std::to_string(id));
        if (id % 5 == 0) cursor.PutField(5, record, false, false, std::span<const std::uint8_t>(malformed));
        cursor.AppendRecord(record, {.ComputeHash = true});
      }
      cursor.CloseCursor(0);
      t.Cursors.clear();
    }
    TDataCursor& cursor = t.NewCursor();
    TTableImage image = cursor.Rebuild().ImageOfOpenTable();
    cursor.CloseCursor(0);
    t.Cursors.clear();
    image.Definition.Indexes[4] =
        IndexOn(image.Definition.Fields, {5}, false, KeyCompression::None, {}, false, "ByAmount");
    image.Definition.SecondaryIndexCount = 4;
    if (c.Restructure) image.Definition.Fields[2].Size = image.Definition.Fields[2].Size + 2;

    std::vector<TLoss> losses;
    TDataCursor alter(*t.Db, false);
    alter.SetTableName("People");
    alter.SetExclusive(true);
    alter.SetDataLostEvent([&](std::int32_t cause, std::string_view context, bool&, bool&) {
      losses.push_back({cause, std::string(context)});
    });
    ASSERT_TRUE(alter.AlterTable(image.Attributes, image.Definition, {.NoBackup = true}));
    EXPECT_EQ(losses, std::vector<TLoss>(4, TLoss{0, ""}));
    TDataCursor& check = t.NewCursor();
    EXPECT_EQ(check.GetRecordCount(), 16);
    EXPECT_EQ(check.GetSecondaryIndexCount(), 4);
    ExpectIndexesAgree(check);
  }
}

// A process killed anywhere in an alteration, at a file call or between
// records, leaves a table that opens and verifies, holding the old
// contents or the new ones.
TEST_F(Alter, AKilledAlterationLeavesTheOldTableOrTheNewOne) {
  struct TCase {
    const char* Name;
    std::function<void(TTableImage&)> Change;
    // Whether the table that opened is the new one.
    std::function<bool(TDataCursor&)> IsNew;
    // The handler aborts at the third loss: the old table comes back.
    bool Aborts = false;
  };
  const TRows rows = CurrentRows();
  const std::vector<TCase> cases = {
      // The duplicates go (no handler accepts every loss): 5 people stay.
      {"index rebuild", [](TTableImage& i) { i.Definition.Indexes[2].Unique = true; },
       [](TDataCursor& check) { return check.GetRecordCount() == 5; }},
      {"full copy", [](TTableImage& i) { i.Definition.Fields[1].DataType = TDataType::LargeInt; },
       [](TDataCursor& check) { return check.GetFieldDef(2).DataType == TDataType::LargeInt; }},
      {"aborted index rebuild", [](TTableImage& i) { i.Definition.Indexes[2].Unique = true; },
       [](TDataCursor& check) { return check.GetRecordCount() == 5; }, true},
  };
  const auto before = FolderBytes(T.Folder.Path);
  std::mt19937 random(20261213);
  const TOsCall killCalls[] = {TOsCall::Write, TOsCall::Flush, TOsCall::Rename, TOsCall::Delete, TOsCall::Create};
  for (const TCase& c : cases) {
    TTableImage image = Image();
    c.Change(image);
    int outcomes[2] = {0, 0};
    for (int run = 0; run < 24; ++run) {
      // A third of the runs die between records, the others at a file call.
      const bool betweenRecords = run % 3 == 0;
      const TOsCall call = killCalls[random() % std::size(killCalls)];
      const int skip = static_cast<int>(random() % (call == TOsCall::Write ? 200 : 6));
      const std::int32_t percent = static_cast<std::int32_t>(random() % 100);
      const bool noBackup = run % 2 == 0;
      SCOPED_TRACE(std::string(c.Name) + ", run " + std::to_string(run) + ": " +
                   (betweenRecords
                        ? "at " + std::to_string(percent) + "%"
                        : "call " + std::to_string(static_cast<int>(call)) + ", skip " + std::to_string(skip)));
      const TChildEnd end = RunKillableChild([&] {
        TDataDirectory& db = DirectoryOfNewProcess(T.Folder.Path);
        TDataCursor cursor(db, false);
        cursor.SetTableName("People");
        cursor.SetExclusive(true);
        if (betweenRecords)
          cursor.SetProgressEvent([&](std::int32_t reached) {
            if (reached >= percent) ::raise(SIGKILL);
          });
        else
          OsInjectFault(call, OsFaultKillsProcess, 1, skip);
        std::int32_t losses = 0;
        if (c.Aborts)
          cursor.SetDataLostEvent([&](std::int32_t, std::string_view, bool&, bool& goOn) { goOn = ++losses < 3; });
        cursor.AlterTable(image.Attributes, image.Definition, {.NoBackup = noBackup});
      });
      ASSERT_NE(end, TChildEnd::Failed);
      Verifies();
      {
        TDataCursor& check = T.NewCursor();
        const bool isNew = c.IsNew(check);
        if (isNew) {
          ++outcomes[1];
        } else {
          ++outcomes[0];
          EXPECT_EQ(Rows(check), rows);
        }
        ExpectIndexesAgree(check);
        check.CloseCursor(0);
        T.Cursors.clear();
        EXPECT_FALSE(PathExists(T.FilePath(".rpl")));
        EXPECT_EQ(MadeTableFiles(T.Folder.Path), std::vector<std::string>{}) << "the copy the killed process made";
      }
      if (HasFailure()) return;
      RestoreFolder(T.Folder.Path, before);
    }
    EXPECT_GT(outcomes[0], 0) << c.Name;
    EXPECT_EQ(outcomes[1] > 0, !c.Aborts) << c.Name;
  }
}

// Adding and dropping indexes, and an alteration that rebuilds them in the
// table's files, are all or nothing: a process killed at any of their file
// calls leaves a table that opens and verifies with every row, the indexes
// changed whole or not at all, and nothing of the work beside it (a kept
// backup of the old index file aside).
TEST_F(Alter, AnIndexChangeKilledAtAnyFileCallIsWholeOrNotDone) {
  struct TCase {
    const char* Name;
    // On an exclusive cursor, closed.
    std::function<void(TDataCursor&)> Change;
    // Whether the table is the changed one.
    std::function<bool(TDataCursor&)> Changed;
    // The rows the changed table holds (the duplicates of a unique index
    // go): 40 or 5.
    std::size_t RowCount = 40;
    bool KeepsBackup = false;
  };
  const auto addIndex = [](std::vector<std::int16_t> keys, bool unique) {
    return [keys, unique](TDataCursor& cursor) {
      cursor.OpenCursor(false, false);
      TIndexDefinition index =
          IndexOn(PeopleWithNotesParams().Fields, keys, unique, KeyCompression::None, {}, false, "Added");
      cursor.AddSecondaryIndex(index, false, 0, 0);
    };
  };
  const auto indexCount = [](std::int32_t count) {
    return [count](TDataCursor& check) { return check.GetSecondaryIndexCount() == count; };
  };
  TTableImage unique = Image();
  unique.Definition.Indexes[2].Unique = true;
  const std::vector<TCase> cases = {
      {"create index", addIndex({3, 1}, false), indexCount(4)},
      {"create unique index", addIndex({2}, true), indexCount(4), 5},
      {"drop index",
       [](TDataCursor& cursor) {
         cursor.OpenCursor(false, false);
         cursor.DeleteIndex("ByGroup");
       },
       indexCount(2)},
      {"alter rebuilding an index, old index kept",
       [&unique](TDataCursor& cursor) { cursor.AlterTable(unique.Attributes, unique.Definition, {}); },
       [](TDataCursor& check) { return check.GetRecordCount() == 5; }, 5, true},
  };
  const TRows rows = CurrentRows();
  const std::set<std::string> files = FolderFiles(T.Folder.Path);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int outcomes[2] = {0, 0};
    KillAtEachFileCall(
        T.Folder.Path,
        {TOsCall::Create, TOsCall::Write, TOsCall::Flush, TOsCall::Truncate, TOsCall::Close, TOsCall::Delete,
         TOsCall::Rename},
        [&](const TKillAt& kill) {
          TDataCursor cursor(DirectoryOfNewProcess(T.Folder.Path), false);
          cursor.SetTableName("People");
          cursor.SetExclusive(true);
          kill.Arm();
          c.Change(cursor);
        },
        [&] {
          Verifies();
          TDataCursor& check = T.NewCursor();
          const bool changed = c.Changed(check);
          ++outcomes[changed ? 1 : 0];
          if (changed) {
            EXPECT_EQ(Rows(check).size(), c.RowCount);
          } else {
            EXPECT_EQ(Rows(check), rows);
            EXPECT_EQ(check.GetSecondaryIndexCount(), 3);
          }
          ExpectIndexesAgree(check);
          check.CloseCursor(0);
          T.Cursors.clear();
          std::set<std::string> left = FolderFiles(T.Folder.Path);
          // A process killed once the change was whole may have had no time
          // to keep it.
          if (changed && c.KeepsBackup) left.erase("People.ibk");
          EXPECT_EQ(left, files);
        });
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1], 0);
    if (HasFailure()) return;
  }
}

// In the in-memory database, whose files die with the process, the index
// way needs no marker; an abort still puts all three files back, and
// nothing of the work stays in the database.
TEST_F(Alter, AnIndexRebuildInTheMemoryDatabase) {
  TDataDirectory& memory = T.Session->OpenDirectory("Memory", "", false);
  TDataTable& created = memory.CreateTable("People", false, PeopleWithNotesParams());
  memory.CloseTable(created, {});
  const auto cursorOn = [&](bool open) {
    auto cursor = std::make_unique<TDataCursor>(memory, false);
    cursor->SetTableName("People");
    cursor->SetExclusive(true);
    if (open) cursor->OpenCursor(false, false);
    return cursor;
  };
  TRows rows;
  TTableImage image;
  {
    auto cursor = cursorOn(true);
    AppendPeopleWithNotes(*cursor, 40, [](std::int32_t id) { return id % 5; });
    rows = Rows(*cursor);
    image = cursor->Rebuild().ImageOfOpenTable();
    cursor->CloseCursor(0);
  }
  image.Attributes.Overwrite = false;
  image.Definition.Indexes[2].Unique = true;
  for (const bool aborts : {true, false}) {
    SCOPED_TRACE(aborts ? "aborted" : "completed");
    auto cursor = cursorOn(false);
    std::int32_t losses = 0;
    cursor->SetDataLostEvent(
        [&](std::int32_t, std::string_view, bool&, bool& goOn) { goOn = !aborts || ++losses < 3; });
    EXPECT_EQ(cursor->AlterTable(image.Attributes, image.Definition, {}), !aborts);
    auto check = cursorOn(true);
    if (aborts) {
      EXPECT_EQ(Rows(*check), rows);
    } else {
      EXPECT_EQ(check->GetRecordCount(), 5);
      EXPECT_TRUE(check->GetIndexDef(2).Unique);
    }
    ExpectIndexesAgree(*check);
    check->CloseCursor(0);
    // As a full copy keeps no backup there, neither does the index way.
    for (const char* copy : {"People.ibk", "People.dat.dbk", "People.blb.bbk", "People.rpl"})
      EXPECT_FALSE(T.Engine.FileExists(memory.GetPath() + copy, true)) << copy;
  }
  T.Session->CloseDirectory(memory, false);
}

// While a process works in the table's files it holds their restore marker:
// another process finds the table as it was and does not put anything
// back under the work. Once that process is gone, the next opener
// completes the marker (here, with no copies made yet, only removes it).
TEST_F(Alter, ARestoreMarkerIsLeftToTheProcessWorkingUnderIt) {
  const TRows rows = CurrentRows();
  const auto bytes = TableFileBytes(T.Folder.Path, "People");
  {
    THeldChild worker([&] {
      TDataDirectory& db = DirectoryOfNewProcess(T.Folder.Path);
      static std::unique_ptr<TEngineFile> marker;
      std::vector<TDataDirectory::TRestoreCopy> copies;
      for (const char kind : {'i', 'd', 'b'}) copies.push_back({kind, db.TableCopyName("People", kind)});
      marker = db.MarkTableRestore("People", copies);
      return marker != nullptr;
    });
    ASSERT_TRUE(worker.Succeeded());
    EXPECT_TRUE(PathExists(T.FilePath(".rpl")));
    EXPECT_TRUE(T.Db->TableExists("People", false, false));
    EXPECT_TRUE(PathExists(T.FilePath(".rpl")));
    EXPECT_TRUE(worker.Release());
  }
  EXPECT_EQ(CurrentRows(), rows);
  EXPECT_FALSE(PathExists(T.FilePath(".rpl")));
  EXPECT_EQ(TableFileBytes(T.Folder.Path, "People"), bytes);
}

}  // namespace
}  // namespace brisel
