// The cursor object: names, opening shared, exclusive and on read-only
// files, the index a new cursor stands on, change detection through a
// second cursor and a second process, and what closing takes away.
#include "engine/cursor/DataCursor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

class Cursors : public TDatabaseTest {
 protected:
  void SetUp() override { CreateSampleTable(Db, "Box"); }
};

}  // namespace

TEST_F(Cursors, NamesAreFileNamesWithoutFolderOrExtension) {
  TDataCursor cursor(Db, false);
  EXPECT_EQ(Db.CursorCount(), 1u);
  struct TCase {
    std::string Given;
    std::string Stored;
  };
  const TCase cases[] = {
      {"Box", "Box"},
      {"/elsewhere/Box.dat", "Box"},
      {"../../Box.DAT", "Box"},
      {"Box.idx", "Box.idx"},
      {std::string(70, 'x'), std::string(60, 'x')},
      {"C:\\data\\Box.dat", "Box"},
      {"Memory:Box", "Box"},
      {"Box.dat.dat", "Box.dat"},
      {"Box.", "Box."},
      {"folder.d/Box", "Box"},
      // 60 bytes end inside the two-byte character: it goes whole.
      {std::string(59, 'x') + "\xC3\xA9y", std::string(59, 'x')},
      {std::string(58, 'x') + "\xC3\xA9y", std::string(58, 'x') + "\xC3\xA9"},
  };
  for (const TCase& c : cases) {
    cursor.SetTableName(c.Given);
    EXPECT_EQ(cursor.TableName(), c.Stored) << c.Given;
  }
  cursor.SetTableName("Box");
  EXPECT_EQ(cursor.GetDisplayName(), "Box");
  cursor.SetDisplayName("Boxes.dat");
  EXPECT_EQ(cursor.GetDisplayName(), "Boxes");

  cursor.OpenCursor(false, false);
  EXPECT_EQ(EngineErrorCode([&] { cursor.SetTableName("Other"); }), BRISEL_TABLEOPEN);
  cursor.SetDisplayName("Shown");
  const EBriselEngineError error = RaisedEngineError([&] { cursor.RaiseError(BRISEL_RECLOCKFAILED); });
  EXPECT_EQ(error.TableName, "Shown");
  EXPECT_EQ(error.DatabaseName, Db.GetDisplayName());
}

TEST_F(Cursors, OpeningBuildsTheFieldListAndChoosesTheIndex) {
  TDataCursor cursor(Db, false);
  cursor.SetTableName("Box");
  cursor.OpenCursor(false, false);
  cursor.OpenCursor(false, false);  // open already: nothing
  ASSERT_TRUE(cursor.IsOpen());
  EXPECT_EQ(cursor.Fields().FieldCount(), 5);
  EXPECT_EQ(cursor.Fields().Defs()[1].FieldName, "Name");
  EXPECT_EQ(cursor.Fields().Defs()[1].Origin, "Box.Name");
  EXPECT_EQ(cursor.Fields().Defs()[1].SourceDatabase, Folder.Path);
  EXPECT_EQ(cursor.Fields().RecordSize(), cursor.Table()->GetPhysicalRecordSize());
  EXPECT_EQ(cursor.Keys().ActiveIndex(), 0);
  EXPECT_EQ(cursor.Keys().KeySize(), 5);
  EXPECT_TRUE(cursor.Navigation().BeforeFirst());
  EXPECT_FALSE(cursor.ReadOnly());
  EXPECT_EQ(cursor.Table()->OpenCount(), 1);

  TDataCursor source(Db, false);
  source.SetTableName("Box");
  source.SetSqlSource(true);
  source.OpenCursor(false, false);
  EXPECT_EQ(source.Keys().ActiveIndex(), TDataCursor::RecordOrder);
  EXPECT_EQ(source.Table(), cursor.Table());
  EXPECT_EQ(cursor.Table()->OpenCount(), 2);

  // Handlers set while open go with the close.
  int progress = 0;
  cursor.SetProgressEvent([&](std::int32_t) { ++progress; });
  cursor.DoProgress(10);
  cursor.CloseCursor(1);
  cursor.CloseCursor(1);  // closed already: nothing
  cursor.DoProgress(20);
  EXPECT_EQ(progress, 1);
  EXPECT_EQ(cursor.Table(), nullptr);
  EXPECT_EQ(cursor.Fields().FieldCount(), 0);
  EXPECT_EQ(cursor.Keys().ActiveIndex(), TDataCursor::NoIndexChosen);

  // A cursor can be opened again, and freeing an open one closes it.
  cursor.OpenCursor(false, false);
  {
    TDataCursor third(Db, false);
    third.SetTableName("Box");
    third.OpenCursor(false, false);
    EXPECT_EQ(Db.CursorCount(), 3u);
  }
  EXPECT_EQ(Db.CursorCount(), 2u);
  EXPECT_EQ(cursor.Table()->OpenCount(), 2);
}

// A field's SourceDatabase is the database folder's path cut to 100 bytes,
// never inside a character, and its Origin "Table.Field" cut the same way.
// Two folders (and table names) whose names differ by one byte put each cut
// once inside a two-byte character and once between two of them.
TEST_F(Cursors, FieldSourcesAreCutAtACharacterBoundary) {
  // The longest prefix of text of at most 100 bytes that ends between
  // characters.
  const auto cutAt100 = [](const std::string& text) {
    std::size_t n = std::min<std::size_t>(text.size(), 100);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
  };
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";
  const std::string folderNames[] = {accents, "x" + accents};
  std::set<std::size_t> cutLengths;
  for (const std::string& folderName : folderNames) {
    // 50 or 51 bytes: the origin's cut, too, falls once inside a character.
    const std::string tableName(50 + cutLengths.size(), 'B');
    const std::string path = Folder.Path + "/" + folderName;
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << errno;
    TDataDirectory& deep = Session.OpenDirectory("Deep" + std::to_string(cutLengths.size()), path, false);
    TTableCreateParams params = SampleTableParams(false);
    params.Fields[1].FieldName = "N" + accents.substr(0, 56);
    deep.CloseTable(deep.CreateTable(tableName, false, params), {});

    TDataCursor cursor(deep, false);
    cursor.SetTableName(tableName);
    cursor.OpenCursor(false, false);
    for (const TFieldDefinition& field : cursor.Fields().Defs()) {
      SCOPED_TRACE(field.FieldName);
      EXPECT_EQ(field.SourceDatabase, cutAt100(path));
      EXPECT_EQ(field.Origin, cutAt100(tableName + "." + field.FieldName));
    }
    cutLengths.insert(cursor.Fields().Defs()[0].SourceDatabase.size());
  }
  // (A temporary folder of 98 bytes or more leaves no accent to cut.)
  if (Folder.Path.size() < 98) {
    EXPECT_EQ(cutLengths.size(), 2u) << "one path cut inside a character, one between two";
  }
}

// A closing cursor leaves its field list to the table, and the next
// cursor's list is assigned over it: whatever the last list held when it
// closed (changed definitions, one too many or too few), the next is the
// list a cursor of its name and kind builds from nothing.
TEST_F(Cursors, AFieldListLeftToTheTableCarriesNothingToTheNext) {
  // Keeps the table, and with it the list left to it, between the cursors.
  TDataCursor holder(Db, false);
  holder.SetTableName("Box");
  holder.OpenCursor(false, false);
  TDataTable& table = *holder.Table();
  const std::string longText(40, 'q');
  struct TCase {
    std::string Name;
    bool ResultSet;
    bool SqlSource;
    // The list left behind: one definition more than the table's, or one
    // fewer.
    bool LeftLonger;
  };
  const TCase cases[] = {
      {"Box", false, false, true},
      {"box", false, true, false},
      {"Box", true, false, false},
      {"Box", true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + (c.ResultSet ? " result set" : "") + (c.SqlSource ? " source" : "") +
                 (c.LeftLonger ? " after a longer list" : " after a shorter list"));
    const auto openLike = [&](TDataCursor& cursor) {
      cursor.SetTableName(c.Name);
      cursor.SetResultSet(c.ResultSet);
      cursor.SetSqlSource(c.SqlSource);
      cursor.OpenCursor(false, false);
    };
    std::vector<TFieldDefinition> fresh;
    bool constraints = false;
    bool defaults = false;
    {
      (void)table.TakeSpareFieldList();
      TDataCursor reference(Db, false);
      openLike(reference);
      fresh = reference.Fields().Defs();
      constraints = reference.Fields().HasConstraints();
      defaults = reference.Fields().HasDefaults();
    }
    {
      // Takes up the list the reference left, and leaves it changed.
      TDataCursor changed(Db, false);
      changed.SetTableName("Box");
      changed.OpenCursor(false, false);
      std::vector<TFieldDefinition>& defs = changed.Fields().MutableDefs();
      for (TFieldDefinition& field : defs) {
        field.FieldNo = static_cast<std::int16_t>(field.FieldNo + 100);
        field.FieldName += longText;
        field.Description = longText;
        field.MinValue = longText;
        field.MaxValue = longText;
        field.DefaultValue = longText;
        field.Size = 999;
        field.Required = true;
        field.Calculated = true;
        field.ExpressionSlot = 7;
        field.HiddenColumn = true;
        field.Origin = longText;
        field.SourceFieldNo = 55;
        field.FoundPosition = 9;
        field.SourceDatabase = longText;
      }
      if (c.LeftLonger)
        defs.push_back(defs.back());
      else
        defs.pop_back();
    }
    TDataCursor next(Db, false);
    openLike(next);
    EXPECT_TRUE(next.Fields().Defs() == fresh);
    EXPECT_EQ(next.Fields().FieldCount(), 5);
    EXPECT_EQ(next.Fields().HasConstraints(), constraints);
    EXPECT_EQ(next.Fields().HasDefaults(), defaults);
  }
}

TEST_F(Cursors, ExclusiveAndReadOnlyRules) {
  TDataCursor exclusive(Db, false);
  exclusive.SetTableName("Box");
  exclusive.SetExclusive(true);
  exclusive.OpenCursor(false, false);
  EXPECT_EQ(exclusive.Table()->TableLocks(), nullptr);
  TDataCursor shared(Db, false);
  shared.SetTableName("Box");
  EXPECT_EQ(EngineErrorCode([&] { shared.OpenCursor(false, false); }), BRISEL_OSEACCES);
  EXPECT_FALSE(shared.IsOpen());
  EXPECT_EQ(shared.Table(), nullptr);
  // An exclusive cursor never sees changes: no one else can make them.
  exclusive.Table()->MarkHeadersModified({.Data = true});
  EXPECT_FALSE(exclusive.TableChanged());
  exclusive.CloseCursor(1);

  // A file that may only be read makes a read-only cursor.
  TOsFaultGuard faults(TOsCall::Open, EACCES);  // the data file's open for writing
  shared.OpenCursor(false, false);
  faults.Clear();
  EXPECT_TRUE(shared.ReadOnly());
  EXPECT_TRUE(shared.Table()->ReadOnly());
  shared.CloseCursor(1);
}

TEST_F(Cursors, ChangesThroughAnotherCursorOrProcessAreDetected) {
  TDataCursor reader(Db, false);
  reader.SetTableName("Box");
  reader.OpenCursor(false, false);
  EXPECT_FALSE(reader.TableChanged());

  // Another cursor of the session writes: the shared table's counters move.
  TDataCursor writer(Db, false);
  writer.SetTableName("Box");
  writer.OpenCursor(false, false);
  TDataTable& table = *writer.Table();
  table.WriteLock();
  AppendRow(table, 1);
  table.FlushBuffers();
  table.WriteUnlock();
  EXPECT_TRUE(reader.TableChanged());
  reader.CheckTableChanged();
  EXPECT_FALSE(reader.TableChanged());
  EXPECT_EQ(reader.Navigation().RangeLast(), 1) << "the range follows the table";

  // Another process writes: seen once the header is read again.
  ASSERT_EQ(InChildProcess([&] {
              TDataDirectory& other = DirectoryOfNewProcess(Folder.Path);
              TDataTable& t = other.OpenTable("Box", "Box", {.CheckHeaders = true});
              t.WriteLock();
              AppendRow(t, 2);
              t.FlushBuffers();
              t.WriteUnlock();
            }),
            0);
  EXPECT_FALSE(reader.TableChanged()) << "nothing read the header yet";
  Session.SetStrictChangeDetection(true);
  reader.CheckTableChanged();
  reader.ReadUnlock();
  EXPECT_FALSE(reader.TableChanged());
  EXPECT_EQ(reader.Navigation().RangeLast(), 2);
  EXPECT_EQ(reader.Table()->TableLocks()->Flags(), 0) << "the read lock went with ReadUnlock";
}
