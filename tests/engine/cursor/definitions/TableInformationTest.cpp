// Table information through the cursor: record slots against records, the
// sizes of the files, the header's facts asked of a closed and of an open
// table, the headers the server sends, and index definitions changed under
// the active index.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Compares what a cursor reports about a table while closed with what it reports while open. Facts
// from the data header are available in both states, and AnswersOf gathers them so that whole sets
// can be compared at once. Record, page and block counts and the table size need the open table
// and are 0 without it, whereas the index and BLOB headers raise an error on a closed cursor. The
// last test changes an index definition while the cursor uses that index and checks that the
// cursor's key data follows.
class TableInformation : public TDatabaseTest {};

// What the data header tells through the cursor.
struct THeaderAnswers {
  std::string Description;
  double LastUpdated;
  bool Encrypted;
  std::string Password;
  TLocaleId Locale;
  std::uint16_t UserMajorVersion;
  std::uint16_t UserMinorVersion;
  std::int32_t LastAutoIncValue;
  std::int32_t BlobBlockSize;
  std::int32_t IndexPageSize;

  // The comparison covers each member, including an exact match of LastUpdated. That is sound
  // because both sides take the same stored stamp and nothing is calculated in between.
  friend bool operator==(const THeaderAnswers&, const THeaderAnswers&) = default;
};

THeaderAnswers AnswersOf(TDataCursor& cursor) {
  // The values fill the members in the order of their declaration. Neighbours of the same type,
  // such as the two versions or the three 32-bit numbers at the end, could be swapped without a
  // compile error, so a new member needs its getter at the same position.
  return {cursor.GetDescription(),      cursor.Definitions().GetLastUpdated(),
          cursor.GetEncrypted(),        cursor.GetPassword(),
          cursor.GetLocaleID(),         cursor.GetUserMajorVersion(),
          cursor.GetUserMinorVersion(), cursor.GetLastAutoIncValue(),
          cursor.GetBlobBlockSize(),    cursor.GetIndexPageSize()};
}

}  // namespace

TEST_F(TableInformation, DeletedRecordsStayRecordSlots) {
  CreateWithCursor(Db, "Box");
  TDataCursor cursor(Db, false);
  cursor.SetTableName("Box");
  cursor.SetExclusive(true);
  cursor.OpenCursor(false, false);
  TDataTable& table = *cursor.Table();
  for (std::int32_t id = 1; id <= 3; ++id) AppendRow(table, id);
  MarkDeleted(table, 2);
  table.FlushBuffers();
  cursor.CloseCursor(0);

  // Opening the table a second time, now shared, takes the counts from what was written to the
  // files.
  cursor.SetExclusive(false);
  cursor.OpenCursor(false, false);
  // Of three rows appended one is marked deleted, which leaves 2 records. Its slot is still part
  // of the file, so the physical count stays 3.
  EXPECT_EQ(cursor.Navigation().GetTotalRecordCount(), 2);
  EXPECT_EQ(cursor.Definitions().GetPhysicalRecordCount(), 3);
  EXPECT_EQ(cursor.GetIndexPageCount(), 4) << "three index pages and the full-text parameters' page";
  EXPECT_EQ(cursor.Definitions().GetBlobFileBlockCount(), 3);
  // The expected size is the sum over all files of the table, so GetTableSize may not leave out
  // the index or the BLOB file.
  std::int64_t onDisk = 0;
  for (const auto& [extension, bytes] : TableFileBytes(Folder.Path, "Box"))
    onDisk += static_cast<std::int64_t>(bytes.size());
  EXPECT_EQ(cursor.GetTableSize(), onDisk);

  // Closed, the counts and the size are the open table's only.
  cursor.CloseCursor(0);
  EXPECT_EQ(cursor.Definitions().GetPhysicalRecordCount(), 0);
  EXPECT_EQ(cursor.GetIndexPageCount(), 0);
  EXPECT_EQ(cursor.Definitions().GetBlobFileBlockCount(), 0);
  EXPECT_EQ(cursor.GetTableSize(), 0);
}

TEST_F(TableInformation, ClosedAndOpenTablesAnswerAlike) {
  struct TCase {
    std::string Table;
    TTableAttributes Attributes;
    std::string Password;
  };
  // The first table keeps the default attributes, the second sets its own. Its page and block
  // sizes are multiples of 8, so creation does not round them and they can be compared as given.
  const TCase cases[] = {
      {"Box", {.Description = "Plain"}, ""},
      {"Vault",
       {.Locale = 0x0407,
        .UserMajorVersion = 2,
        .UserMinorVersion = 5,
        .Encrypted = true,
        .Password = "secret",
        .Description = "Locked away",
        .IndexPageSize = 2048,
        .BlobBlockSize = 1024,
        .LastAutoIncValue = 17},
       "secret"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    CreateWithCursor(Db, c.Table, c.Attributes);
    TDataCursor closed(Db, false);
    closed.SetTableName(c.Table);
    const THeaderAnswers answers = AnswersOf(closed);
    EXPECT_EQ(answers.Description, c.Attributes.Description);
    EXPECT_EQ(answers.Encrypted, c.Attributes.Encrypted);
    EXPECT_EQ(answers.Password, c.Password);
    EXPECT_EQ(answers.Locale, c.Attributes.Locale);
    EXPECT_EQ(answers.UserMajorVersion, c.Attributes.UserMajorVersion);
    EXPECT_EQ(answers.UserMinorVersion, c.Attributes.UserMinorVersion);
    // A last value below 0 is answered as 0, while the 17 of the second case comes back unchanged.
    EXPECT_EQ(answers.LastAutoIncValue, std::max(c.Attributes.LastAutoIncValue, 0));
    EXPECT_EQ(answers.BlobBlockSize, c.Attributes.BlobBlockSize);
    EXPECT_EQ(answers.IndexPageSize, c.Attributes.IndexPageSize);
    // The time of creation cannot be known in advance, so it is only checked for being set.
    EXPECT_GT(answers.LastUpdated, 0.0);

    TDataCursor open(Db, false);
    open.SetTableName(c.Table);
    open.OpenCursor(false, false);
    // The comparison includes the time stamp, so opening the table must not change it.
    EXPECT_EQ(AnswersOf(open), answers);

    // A write stamps the header; a closed cursor reads the stamp the open
    // table holds.
    open.Table()->WriteLock();
    AppendRow(*open.Table(), 1);
    open.Table()->FlushBuffers();
    open.Table()->WriteUnlock();
    EXPECT_EQ(closed.Definitions().GetLastUpdated(), open.Definitions().GetLastUpdated());
    // The two cursors are compared with each other and not with the earlier answers, whose time
    // stamp the write has made out of date.
    EXPECT_EQ(AnswersOf(closed), AnswersOf(open));
  }
}

TEST_F(TableInformation, HeadersForTheServerComeFromTheOpenTable) {
  TTableDefinition withoutBlobs = SampleDefinition();
  // The fourth field, at position 3, is the BLOB field. Once it is gone the fifth moves into its
  // place and has to be renumbered from 5 to 4, because field numbers follow the order from 1
  // without gaps.
  withoutBlobs.Fields.erase(withoutBlobs.Fields.begin() + 3);
  withoutBlobs.Fields[3].FieldNo = 4;
  CreateWithCursor(Db, "Box");
  CreateWithCursor(Db, "Plain", {}, withoutBlobs);
  const TTableHeader zero{};
  for (const std::string name : {"Box", "Plain"}) {
    SCOPED_TRACE(name);
    TDataCursor cursor(Db, false);
    cursor.SetTableName(name);
    TTableHeader header{};
    // A closed cursor is refused with the code for missing exclusive access, yet the plain
    // OpenCursor below is enough for the same calls to succeed.
    EXPECT_EQ(EngineErrorCode([&] { cursor.Definitions().GetIndexHeader(header); }), BRISEL_NEEDEXCLACCESS);
    EXPECT_EQ(EngineErrorCode([&] { cursor.Definitions().GetBlobHeader(header); }), BRISEL_NEEDEXCLACCESS);
    cursor.OpenCursor(false, false);
    cursor.Definitions().GetIndexHeader(header);
    EXPECT_EQ(header[TableHeaderOffsets::Version], CurrentTableVersion);
    EXPECT_EQ(BytesAt(TBytes(header.begin(), header.end()), TableHeaderOffsets::SignatureDigest, 16),
              TBytes(Engine.SignatureDigest().begin(), Engine.SignatureDigest().end()));
    EXPECT_EQ(header[IndexHeaderOffsets::IndexCount], 1);
    // The header is filled with a value that is not zero, so the check for Plain proves that
    // GetBlobHeader clears all of it, and the check for Box cannot pass on bytes left by the index
    // header.
    header.fill(0xEE);
    cursor.Definitions().GetBlobHeader(header);
    if (name == "Plain")
      EXPECT_EQ(header, zero) << "no BLOB fields, no BLOB header";
    else
      EXPECT_EQ(header[TableHeaderOffsets::Version], CurrentTableVersion);
  }
}

TEST_F(TableInformation, IndexDefinitionsChangedUnderTheActiveIndexAreReloaded) {
  CreateWithCursor(Db, "Box");
  TDataCursor cursor(Db, false);
  // The cursor has no table yet, and the question is answered with false instead of an error.
  EXPECT_FALSE(cursor.IndexExists("ByName")) << "closed";
  cursor.SetTableName("Box");
  cursor.SetExclusive(true);
  cursor.OpenCursor(false, false);
  cursor.Keys().SelectIndex(1);

  // The definition is taken over whole and only its name is changed, so the update acts as a pure
  // rename of the active index.
  TIndexDefinition renamed = cursor.Table()->GetIndexDef(1);
  renamed.IndexName = "ByLabel";
  cursor.Definitions().UpdateIndexDef(1, renamed);
  EXPECT_EQ(cursor.Keys().IndexName(), "ByLabel");
  EXPECT_TRUE(cursor.IndexExists("bylabel"));
  EXPECT_FALSE(cursor.IndexExists("ByName"));

  TIndexDefinition byCode = Index("ByCode", {3, 1}, false);
  byCode.KeyFieldCount = 2;
  // The sum is 12, and the cursor must report this size once the definition is replaced. Its name,
  // first key field and uniqueness have to follow as well, since index 1 is still the active one.
  byCode.KeySize = 3 + 5 + 4;
  cursor.RedefineIndex(1, byCode);
  EXPECT_EQ(cursor.Keys().IndexName(), "ByCode");
  EXPECT_EQ(cursor.Keys().KeySize(), 12);
  EXPECT_EQ(cursor.Keys().KeyFields()[0], 3);
  EXPECT_FALSE(cursor.Keys().Unique());

  // Another index than the active one changes nothing of the cursor's.
  cursor.Keys().SelectIndex(0);
  cursor.RedefineIndex(1, Index("ByName", {2}));
  EXPECT_EQ(cursor.Keys().IndexName(), "");
  EXPECT_EQ(cursor.Keys().KeySize(), 5);
  EXPECT_EQ(cursor.Table()->GetIndexDef(1).IndexName, "ByName");
}
