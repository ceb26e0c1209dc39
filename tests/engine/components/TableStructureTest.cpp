// The table component's whole-table operations: the definition records it
// builds and reads back, byte for byte against the documented layout;
// creating and restructuring tables from its definitions (the records the
// files then hold, the data kept across a restructure); emptying,
// deleting, verifying and repairing; whether a table exists; and the
// semaphores another process contends for.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/CharClasses.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleStringList.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
using FT = TFieldType;
using IX = TIndexOption;

using TRecordBytes = std::vector<std::uint8_t>;

using testing_support::RaisedMessage;

std::int32_t RaisedEngineCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EBriselEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

// Records laid out by hand from the documented offsets.
void Put16(TRecordBytes& record, std::size_t at, std::int32_t value) {
  record[at] = static_cast<std::uint8_t>(value & 0xFF);
  record[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void PutText(TRecordBytes& record, std::size_t at, std::string_view text) {
  record[at] = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) record[at + 1 + i] = static_cast<std::uint8_t>(text[i]);
}

struct TFieldRecord {
  std::int32_t FieldNo = 1;
  std::string Name = "F";
  std::string Description{};
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::int32_t Size = 0;
  std::uint8_t Scale = 0;
  bool Required = false;
  std::uint8_t CharCase = 0;
  std::string Min{};
  std::string Max{};
  std::string Default{};
  std::uint8_t Compression = 0;
};

TRecordBytes ExpectedFieldRecord(const TFieldRecord& f) {
  TRecordBytes record(768, 0);
  Put16(record, 0, f.FieldNo);
  PutText(record, 2, f.Name);
  PutText(record, 63, f.Description);
  record[164] = f.Type;
  record[165] = f.SubType;
  Put16(record, 166, f.Size);
  record[168] = f.Scale;
  record[174] = f.Required ? 1 : 0;
  record[175] = f.CharCase;
  PutText(record, 176, f.Min);
  PutText(record, 277, f.Max);
  PutText(record, 378, f.Default);
  record[479] = f.Compression;
  return record;
}

struct TIndexRecord {
  std::string Name{};
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  std::uint8_t Compression = 0;
  std::vector<std::int16_t> Keys{};
  std::vector<bool> DescKeys{};
  bool NoKeyStatistics = false;
};

TRecordBytes ExpectedIndexRecord(const TIndexRecord& x) {
  TRecordBytes record(768, 0);
  PutText(record, 0, x.Name);
  record[126] = x.Descending ? 1 : 0;
  record[127] = x.CaseInsensitive ? 1 : 0;
  record[128] = x.Unique ? 1 : 0;
  record[129] = x.Compression;
  record[130] = static_cast<std::uint8_t>(x.Keys.size());
  for (std::size_t i = 0; i < x.Keys.size(); ++i) {
    record[131 + i] = i < x.DescKeys.size() && x.DescKeys[i] ? 1 : 0;
    Put16(record, 259 + 2 * i, x.Keys[i]);
  }
  record[515] = x.NoKeyStatistics ? 1 : 0;
  return record;
}

// A field record as the engine stores it, without what the engine works out
// itself (the value's size and place in the record).
TRecordBytes WithoutEngineFieldBytes(TRecordBytes record) {
  for (std::size_t at = 169; at < 174 && at < record.size(); ++at) record[at] = 0;
  return record;
}

TRecordBytes BuiltFieldRecord(std::string_view name, FT type, std::int32_t size, bool required = false,
                              std::string_view defaultValue = {}, std::string_view minValue = {},
                              std::string_view maxValue = {}, std::string_view description = {},
                              TFieldCharCase charCase = TFieldCharCase::fcNoChange, std::uint8_t compression = 0,
                              std::int32_t fieldNo = 1) {
  // Garbage first: every byte the record does not name must come out 0.
  TRecordBytes record(768, 0xAB);
  TBriselTable::BuildFieldDef(std::span<std::uint8_t, 768>(record.data(), 768), name, type, size, required,
                              defaultValue, minValue, maxValue, description, charCase, compression, fieldNo);
  return record;
}

// ---------------------------------------------------------------------------
// Definition records

struct TFieldTypeCase {
  const char* Name;
  FT Type;
  std::int32_t Size;
  std::uint8_t EngineType;
  std::uint8_t SubType;
  std::int32_t EngineSize;
  std::uint8_t Scale;
};

class FieldRecordTypes : public ::testing::TestWithParam<TFieldTypeCase> {};

TEST_P(FieldRecordTypes, CarryTheEngineTypeSizeAndScale) {
  const TFieldTypeCase& c = GetParam();
  const TRecordBytes expected = ExpectedFieldRecord(
      {.FieldNo = 1, .Name = "F", .Type = c.EngineType, .SubType = c.SubType, .Size = c.EngineSize, .Scale = c.Scale});
  EXPECT_EQ(BuiltFieldRecord("F", c.Type, c.Size), expected);
}

const TFieldTypeCase FieldTypeCases[] = {
    {"String", FT::ftString, 40, 1, 0, 40, 0},
    {"FixedChar", FT::ftFixedChar, 8, 1, 31, 8, 0},
    {"WideString", FT::ftWideString, 12, 1, 32, 12, 0},
    {"GuidAlwaysSized38", FT::ftGuid, 5, 1, 50, 38, 0},
    {"Date", FT::ftDate, 0, 2, 0, 0, 0},
    {"Blob", FT::ftBlob, 0, 3, 0, 0, 0},
    {"TypedBinary", FT::ftTypedBinary, 0, 3, 0, 0, 0},
    {"OraClob", FT::ftOraClob, 0, 3, 0, 0, 0},
    {"Memo", FT::ftMemo, 0, 3, 22, 0, 0},
    {"FmtMemo", FT::ftFmtMemo, 0, 3, 22, 0, 0},
    {"Graphic", FT::ftGraphic, 0, 3, 26, 0, 0},
    {"Boolean", FT::ftBoolean, 0, 4, 0, 0, 0},
    {"Smallint", FT::ftSmallint, 0, 5, 0, 0, 0},
    {"IntegerSizeIgnored", FT::ftInteger, 4, 6, 0, 0, 0},
    {"AutoInc", FT::ftAutoInc, 0, 6, 29, 0, 0},
    {"Float", FT::ftFloat, 0, 7, 0, 0, 0},
    {"Currency", FT::ftCurrency, 0, 7, 21, 0, 0},
    {"BcdSizeIsTheScale", FT::ftBCD, 4, 8, 0, 0, 4},
    {"Bytes", FT::ftBytes, 16, 9, 0, 16, 0},
    {"Time", FT::ftTime, 0, 10, 0, 0, 0},
    {"DateTime", FT::ftDateTime, 0, 11, 0, 0, 0},
    {"Word", FT::ftWord, 0, 12, 0, 0, 0},
    {"VarBytes", FT::ftVarBytes, 300, 15, 0, 300, 0},
    {"Cursor", FT::ftCursor, 0, 17, 0, 0, 0},
    {"Largeint", FT::ftLargeint, 0, 18, 0, 0, 0},
    {"ADT", FT::ftADT, 0, 20, 0, 0, 0},
    {"Array", FT::ftArray, 10, 21, 0, 0, 0},
    {"Reference", FT::ftReference, 0, 22, 0, 0, 0},
    {"DataSet", FT::ftDataSet, 0, 23, 0, 0, 0},
    {"VariantHasNoEngineType", FT::ftVariant, 0, 0, 0, 0, 0},
    {"TimeStampHasNoEngineType", FT::ftTimeStamp, 0, 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FieldRecordTypes, ::testing::ValuesIn(FieldTypeCases),
                         [](const ::testing::TestParamInfo<TFieldTypeCase>& param) { return param.param.Name; });

TEST(FieldRecord, HoldsEveryExtraAndCutsLongTexts) {
  const std::string longName(75, 'N');
  const std::string longText(130, 't');
  const TRecordBytes built = BuiltFieldRecord(longName, FT::ftString, 30, true, longText, "'A'", "'Z'", longText,
                                              TFieldCharCase::fcUpperCase, 7, 513);
  const TRecordBytes expected = ExpectedFieldRecord({.FieldNo = 513,
                                                     .Name = std::string(60, 'N'),
                                                     .Description = std::string(100, 't'),
                                                     .Type = 1,
                                                     .SubType = 0,
                                                     .Size = 30,
                                                     .Required = true,
                                                     .CharCase = 2,
                                                     .Min = "'A'",
                                                     .Max = "'Z'",
                                                     .Default = std::string(100, 't'),
                                                     .Compression = 7});
  EXPECT_EQ(built, expected);
  const TRecordBytes lower = BuiltFieldRecord("L", FT::ftString, 5, false, "", "", "", "", TFieldCharCase::fcLowerCase);
  EXPECT_EQ(lower[175], 1);
}

// A table that is never opened: its definitions are all the index records
// need.
class IndexRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table.EngineFieldDefs().AddWithNumber(1, "ID", FT::ftInteger);
    Table.EngineFieldDefs().AddWithNumber(2, "Grp", FT::ftInteger);
    Table.EngineFieldDefs().AddWithNumber(3, "Name", FT::ftString, 20);
  }
  TRecordBytes Built(std::string_view name, bool noKeyStatistics, TIndexCompression compression,
                     std::string_view descFields, TIndexOptions options, std::string_view fields) {
    TRecordBytes record(768, 0xCD);
    Table.BuildIndexDef(std::span<std::uint8_t, 768>(record.data(), 768), name, noKeyStatistics, compression,
                        descFields, options, fields);
    return record;
  }
  TBriselTable Table;
};

struct TIndexRecordCase {
  const char* Name;
  std::string IndexName;
  bool NoKeyStatistics;
  TIndexCompression Compression;
  std::string DescFields;
  TIndexOptions Options;
  std::string Fields;
  TIndexRecord Expected;
};

const TIndexRecordCase IndexRecordCases[] = {
    {"PrimaryIsNotStored", "", false, TIndexCompression::icNone, "", IX::ixPrimary, "ID", {.Keys = {1}}},
    {"UniqueCaseInsensitiveNamed",
     "ByName",
     false,
     TIndexCompression::icDuplicateByte,
     "",
     TIndexOptions{IX::ixUnique, IX::ixCaseInsensitive},
     "Name",
     {.Name = "ByName", .CaseInsensitive = true, .Unique = true, .Compression = 1, .Keys = {3}}},
    {"DescendingOnOneOfTwo",
     "ByGroupName",
     true,
     TIndexCompression::icFull,
     "Name",
     IX::ixDescending,
     "Grp;Name",
     {.Name = "ByGroupName",
      .Descending = true,
      .Compression = 3,
      .Keys = {2, 3},
      .DescKeys = {false, true},
      .NoKeyStatistics = true}},
    {"NamesIgnoreCaseAndBlanks",
     "X",
     false,
     TIndexCompression::icTrailingByte,
     "",
     {},
     " name ; GRP",
     {.Name = "X", .Compression = 2, .Keys = {3, 2}}},
    {"BuiltInFields",
     "Sys",
     false,
     TIndexCompression::icNone,
     "recordhash",
     {},
     "RecordID;recordhash;ID",
     {.Name = "Sys", .Keys = {-1, -2, 1}, .DescKeys = {false, true, false}}},
    {"AFieldTwiceDescendsTwice",
     "Twice",
     false,
     TIndexCompression::icNone,
     "Grp",
     {},
     "Grp;Name;Grp",
     {.Name = "Twice", .Keys = {2, 3, 2}, .DescKeys = {true, false, true}}},
    {"ExpressionAndNonMaintainedAreNotStored",
     "E",
     false,
     TIndexCompression::icNone,
     "",
     TIndexOptions{IX::ixExpression, IX::ixNonMaintained},
     "ID",
     {.Name = "E", .Keys = {1}}},
    {"NoFields",
     "Sys Text",
     true,
     TIndexCompression::icFull,
     "",
     {},
     "",
     {.Name = "Sys Text", .Compression = 3, .NoKeyStatistics = true}},
};

TEST_F(IndexRecordTest, MatchesTheDocumentedLayoutByteForByte) {
  for (const TIndexRecordCase& c : IndexRecordCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Built(c.IndexName, c.NoKeyStatistics, c.Compression, c.DescFields, c.Options, c.Fields),
              ExpectedIndexRecord(c.Expected));
  }
}

TEST_F(IndexRecordTest, TakesAtMost128KeyFieldsAndCutsTheName) {
  std::string fields;
  for (int i = 0; i < 130; ++i) fields += (i % 2 == 0 ? "ID;" : "Grp;");
  TIndexRecord expected{.Name = std::string(60, 'i')};
  for (int i = 0; i < 128; ++i) expected.Keys.push_back(i % 2 == 0 ? 1 : 2);
  EXPECT_EQ(Built(std::string(70, 'i'), false, TIndexCompression::icNone, "", {}, fields),
            ExpectedIndexRecord(expected));
}

TEST_F(IndexRecordTest, AnUnknownFieldIsRefused) {
  EXPECT_EQ(RaisedMessage([&] { Built("X", false, TIndexCompression::icNone, "", {}, "ID;Nope"); }),
            "Field 'Nope' not found");
  EXPECT_EQ(RaisedMessage([&] { Built("X", false, TIndexCompression::icNone, "Gone", {}, "ID"); }),
            "Field 'Gone' not found");
}

TEST_F(IndexRecordTest, ReadsBackWhatWasBuilt) {
  struct TCase {
    std::int32_t IndexNo;
    TBriselTable::TIndexDefValues Values;
  };
  const TCase cases[] = {
      {0, {"", "ID", "", IX::ixPrimary, TIndexCompression::icNone, false}},
      {0, {"", "Grp;RecordID", "", TIndexOptions{IX::ixPrimary, IX::ixUnique}, TIndexCompression::icNone, false}},
      {1,
       {"ByGroupName", "Grp;Name", "Name", TIndexOptions{IX::ixDescending, IX::ixCaseInsensitive},
        TIndexCompression::icFull, true}},
      {2, {"ByHash", "RecordHash", "", IX::ixUnique, TIndexCompression::icTrailingByte, false}},
      {31, {"Sys Text", "Name", "", {}, TIndexCompression::icFull, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Values.Name + " " + c.Values.Fields);
    const TBriselTable::TIndexDefValues& v = c.Values;
    const TRecordBytes record = Built(v.Name, v.NoKeyStatistics, v.Compression, v.DescFields, v.Options, v.Fields);
    const TBriselTable::TIndexDefValues read =
        Table.ReadIndexDef(std::span<const std::uint8_t, 768>(record.data(), 768), c.IndexNo);
    EXPECT_EQ(read.Name, v.Name);
    EXPECT_EQ(read.Fields, v.Fields);
    EXPECT_EQ(read.DescFields, v.DescFields);
    EXPECT_EQ(read.Options.Raw(), v.Options.Raw());
    EXPECT_EQ(read.Compression, v.Compression);
    EXPECT_EQ(read.NoKeyStatistics, v.NoKeyStatistics);
  }
}

TEST_F(IndexRecordTest, ReadingLeavesOutNumbersBeyondTheDefinitions) {
  TRecordBytes record = ExpectedIndexRecord({.Name = "Odd", .Keys = {2, 9, 3}, .DescKeys = {false, true, true}});
  const TBriselTable::TIndexDefValues read =
      Table.ReadIndexDef(std::span<const std::uint8_t, 768>(record.data(), 768), 4);
  EXPECT_EQ(read.Fields, "Grp;Name");
  EXPECT_EQ(read.DescFields, "Name");
  EXPECT_TRUE(read.Options.Empty());
}

// ---------------------------------------------------------------------------
// Tables on a folder

class StructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = TBriselEngine::NewInstance();
    Session = &GetDefaultSession();
    Session->SetLockRetryCount(0);
    Session->SetLockWaitTime(0);
    Database = new TBriselDatabase(Session);
    Database->SetDatabaseName("StructDb");
    Database->SetDirectory(Folder.Path);
  }
  void TearDown() override {
    Tables.clear();
    TBriselEngine::FreeInstance();
  }

  TBriselTable& NewTable(std::string_view tableName) {
    Tables.push_back(std::make_unique<TBriselTable>());
    TBriselTable& table = *Tables.back();
    table.SetDatabaseName("StructDb");
    table.SetTableName(tableName);
    return table;
  }

  // Boxes: ID integer (required, 1 to 1000), Label string(30) upper case
  // with a default and a description, Notes memo compressed; the primary
  // index on ID, ByLabel on Label.
  static void DescribeBoxes(TBriselTable& boxes) {
    boxes.EngineFieldDefs().Add("ID", FT::ftInteger, 0, true, "", "1", "1000");
    boxes.EngineFieldDefs().Add("Label", FT::ftString, 30, false, "'NEW'", "", "", "The box's label",
                                TFieldCharCase::fcUpperCase);
    boxes.EngineFieldDefs().Add("Notes", FT::ftMemo, 0, false, "", "", "", "", TFieldCharCase::fcNoChange, 5);
    boxes.IndexDefs().Add("", "ID", IX::ixPrimary);
    boxes.IndexDefs().Add("ByLabel", "Label", {}, "", TIndexCompression::icDuplicateByte);
  }

  static void CreateAsTheApplicationDoes(TBriselTable& table, std::string_view textFields = {}) {
    table.CreateTable(0, 1, 0, false, "", "Storage Box Audit Control", 4096, 512, 0, textFields);
  }
  static void AlterAsTheApplicationDoes(TBriselTable& table) {
    table.AlterTable(0, 1, 0, false, "", "", 4096, 512, -1, "", nullptr, "", "", false);
  }

  bool HasTableFiles(std::string_view table) {
    for (const std::string& name : FolderFiles(Folder.Path)) {
      if (name.starts_with(std::string(table) + ".")) return true;
    }
    return false;
  }

  // A cursor on the table as the database component opens the folder.
  void WithCursor(std::string_view table, const std::function<void(TDataCursor&)>& body) {
    Database->Open();
    {
      TDataCursor cursor(*Database->DataDirectory(), false);
      cursor.SetTableName(table);
      cursor.OpenCursor(false, false);
      body(cursor);
      cursor.CloseCursor(0);
    }
    Database->Close();
  }

  TRecordBytes DataFileFieldRecord(std::string_view table, std::int32_t position) {
    return BytesAt(ReadWholeFile(Folder / (std::string(table) + ".dat")),
                   TableHeaderSize + 768 * static_cast<std::size_t>(position), 768);
  }
  TRecordBytes IndexFileRecord(std::string_view table, std::int32_t slot) {
    TRecordBytes record = BytesAt(ReadWholeFile(Folder / (std::string(table) + ".idx")),
                                  IndexDefinitionsOffset + 768 * static_cast<std::size_t>(slot), 768);
    // The key size is the engine's to work out.
    if (record.size() == 768) record[61] = record[62] = 0;
    return record;
  }

  void AddBox(TBriselTable& boxes, std::int32_t id, std::string_view label, std::string_view notes) {
    boxes.Append();
    boxes.FieldByName("ID")->SetAsInteger(id);
    boxes.FieldByName("Label")->SetAsString(label);
    boxes.FieldByName("Notes")->SetAsString(notes);
    boxes.Post();
  }

  std::vector<std::string> Column(TBriselTable& table, std::string_view name) {
    std::vector<std::string> values;
    for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(name)->AsString());
    return values;
  }

  TTempFolder Folder;
  TBriselEngine* Engine = nullptr;
  TBriselSession* Session = nullptr;
  TBriselDatabase* Database = nullptr;
  std::vector<std::unique_ptr<TBriselTable>> Tables;
};

TEST_F(StructureTest, CreateTableWritesTheFieldRecordsItBuilds) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  CreateAsTheApplicationDoes(boxes);
  EXPECT_EQ(boxes.Database(), nullptr) << "the database is given back";

  EXPECT_EQ(WithoutEngineFieldBytes(DataFileFieldRecord("Boxes", 0)),
            ExpectedFieldRecord({.FieldNo = 1, .Name = "ID", .Type = 6, .Required = true, .Min = "1", .Max = "1000"}));
  EXPECT_EQ(WithoutEngineFieldBytes(DataFileFieldRecord("Boxes", 1)),
            ExpectedFieldRecord({.FieldNo = 2,
                                 .Name = "Label",
                                 .Description = "The box's label",
                                 .Type = 1,
                                 .Size = 30,
                                 .CharCase = 2,
                                 .Default = "'NEW'"}));
  EXPECT_EQ(WithoutEngineFieldBytes(DataFileFieldRecord("Boxes", 2)),
            ExpectedFieldRecord({.FieldNo = 3, .Name = "Notes", .Type = 3, .SubType = 22, .Compression = 5}));
  EXPECT_EQ(IndexFileRecord("Boxes", 0), ExpectedIndexRecord({.Unique = true, .Keys = {1}}));
  EXPECT_EQ(IndexFileRecord("Boxes", 1), ExpectedIndexRecord({.Name = "ByLabel", .Compression = 1, .Keys = {2}}));
  for (int i = 0; i < boxes.EngineFieldDefs().Count(); ++i)
    EXPECT_EQ(boxes.EngineFieldDefs().Items(i)->FieldNo(), i + 1);

  boxes.Open();
  AddBox(boxes, 1, "first", "n1");
  EXPECT_EQ(boxes.FieldByName("Label")->AsString(), "FIRST");
  boxes.Close();
  EXPECT_TRUE(boxes.TableExists());
}

TEST_F(StructureTest, ATableWithoutIndexesHasTheRecordIDPrimaryIndexOnly) {
  TBriselTable& plain = NewTable("Plain");
  plain.EngineFieldDefs().Add("Text", FT::ftString, 10);
  CreateAsTheApplicationDoes(plain);
  WithCursor("Plain", [](TDataCursor& cursor) {
    EXPECT_EQ(cursor.GetSecondaryIndexCount(), 0);
    EXPECT_EQ(cursor.GetIndexDef(0).KeyFieldCount, 1);
    EXPECT_EQ(cursor.GetIndexDef(0).KeyFields[0], RecordIDFieldNo);
    EXPECT_TRUE(cursor.GetIndexDef(0).Unique);
  });
  plain.UpdateIndexDefs();
  ASSERT_EQ(plain.IndexDefs().Count(), 1);
  EXPECT_EQ(plain.IndexDefs().Items(0)->Fields(), "RecordID");
}

TEST_F(StructureTest, APrimaryIndexGivenLaterMakesTheSameTable) {
  TBriselTable& first = NewTable("First");
  DescribeBoxes(first);
  CreateAsTheApplicationDoes(first);

  TBriselTable& later = NewTable("Later");
  DescribeBoxes(later);
  later.IndexDefs().Clear();
  later.IndexDefs().Add("ByLabel", "Label", {}, "", TIndexCompression::icDuplicateByte, true);
  later.IndexDefs().Add("", "ID", IX::ixPrimary);
  CreateAsTheApplicationDoes(later);

  EXPECT_EQ(later.IndexDefs().Items(0)->Options().Raw(), TIndexOptions(IX::ixPrimary).Raw());
  EXPECT_EQ(later.IndexDefs().Items(1)->Name(), "ByLabel");
  EXPECT_FALSE(later.IndexDefs().Items(1)->NoKeyStatistics()) << "a rebuilt list keeps no key statistics flag";
  EXPECT_EQ(later.IndexDefs().Items(1)->Compression(), TIndexCompression::icDuplicateByte);
  for (std::int32_t slot : {0, 1, 2, 31}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(IndexFileRecord("Later", slot), IndexFileRecord("First", slot));
  }
  WithCursor("Later", [](TDataCursor& cursor) { EXPECT_EQ(cursor.GetSecondaryIndexCount(), 1); });
}

TEST_F(StructureTest, TwoPrimaryIndexesAreRefusedAndNothingIsMade) {
  for (int firstAt : {0, 1}) {
    SCOPED_TRACE(firstAt);
    TBriselTable& twice = NewTable("Twice");
    twice.EngineFieldDefs().Add("ID", FT::ftInteger);
    twice.EngineFieldDefs().Add("Code", FT::ftInteger);
    if (firstAt == 1) twice.IndexDefs().Add("ByCode", "Code");
    twice.IndexDefs().Add("", "ID", IX::ixPrimary);
    twice.IndexDefs().Add("Other", "Code", IX::ixPrimary);
    EXPECT_EQ(RaisedMessage([&] { CreateAsTheApplicationDoes(twice); }), "Only one primary index allowed per table");
    EXPECT_EQ(twice.Database(), nullptr);
    EXPECT_FALSE(twice.TableExists());
    EXPECT_FALSE(HasTableFiles("Twice"));
  }
}

TEST_F(StructureTest, IndexesOnTheBuiltInFields) {
  TBriselTable& sys = NewTable("Sys");
  sys.EngineFieldDefs().Add("Code", FT::ftInteger);
  sys.IndexDefs().Add("ByHash", "RecordHash", IX::ixUnique);
  sys.IndexDefs().Add("ByCodeId", "Code;recordid", IX::ixUnique);
  CreateAsTheApplicationDoes(sys);
  EXPECT_EQ(IndexFileRecord("Sys", 1), ExpectedIndexRecord({.Name = "ByHash", .Unique = true, .Keys = {-2}}));
  EXPECT_EQ(IndexFileRecord("Sys", 2), ExpectedIndexRecord({.Name = "ByCodeId", .Unique = true, .Keys = {1, -1}}));
  sys.IndexDefs().SetUpdated(false);
  sys.UpdateIndexDefs();
  ASSERT_EQ(sys.IndexDefs().Count(), 3);
  EXPECT_EQ(sys.IndexDefs().Items(2)->Fields(), "Code;RecordID");
}

TEST_F(StructureTest, AnIndexOnAMissingFieldMakesNothing) {
  TBriselTable& bad = NewTable("Bad");
  bad.EngineFieldDefs().Add("Code", FT::ftInteger);
  bad.IndexDefs().Add("ByName", "Name");
  EXPECT_EQ(RaisedMessage([&] { CreateAsTheApplicationDoes(bad); }), "Field 'Name' not found");
  EXPECT_EQ(bad.Database(), nullptr);
  EXPECT_FALSE(HasTableFiles("Bad"));
}

TEST_F(StructureTest, AnExistingTableIsNotMadeAgain) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  CreateAsTheApplicationDoes(boxes);
  boxes.Open();
  AddBox(boxes, 1, "kept", "");
  boxes.Close();
  EXPECT_EQ(RaisedEngineCode([&] { CreateAsTheApplicationDoes(boxes); }), 13060);
  EXPECT_EQ(boxes.Database(), nullptr);
  boxes.Open();
  EXPECT_EQ(Column(boxes, "Label"), (std::vector<std::string>{"KEPT"}));
  EXPECT_EQ(RaisedMessage([&] { CreateAsTheApplicationDoes(boxes); }),
            "Cannot perform this operation on an open dataset");
}

TEST_F(StructureTest, TheFullTextIndexTakesTheGivenFields) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  CreateAsTheApplicationDoes(boxes, "Notes;Label");
  EXPECT_EQ(IndexFileRecord("Boxes", 31),
            ExpectedIndexRecord({.Name = "Sys Text", .Compression = 3, .Keys = {3, 2}, .NoKeyStatistics = true}));
  EXPECT_EQ(boxes.GetTextIndexFields(), "Notes;Label");
  boxes.Open();
  EXPECT_EQ(boxes.GetTextIndexFields(), "Notes;Label");
  boxes.Close();

  TBriselTable& plain = NewTable("Plain");
  DescribeBoxes(plain);
  CreateAsTheApplicationDoes(plain);
  EXPECT_EQ(plain.GetTextIndexFields(), "");
}

TEST_F(StructureTest, TheFullTextParametersGoToTheEngine) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  const std::vector<std::string> stopWords{"the", "box"};
  boxes.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "Notes", &stopWords, " -", "_#");
  WithCursor("Boxes", [](TDataCursor& cursor) {
    const TLocaleStringList& words = cursor.GetTextIndexStopWords();
    ASSERT_EQ(words.Count(), 2U);
    const TCharSet spaces = cursor.GetTextIndexSpaceChars();
    EXPECT_EQ(spaces.count(), 2U);
    EXPECT_TRUE(spaces.test('-'));
    const TCharSet includes = cursor.GetTextIndexIncludeChars();
    EXPECT_EQ(includes.count(), 2U);
    EXPECT_TRUE(includes.test('#'));
  });

  // Empty texts and no list leave the engine's own defaults.
  TBriselTable& plain = NewTable("Plain");
  DescribeBoxes(plain);
  CreateAsTheApplicationDoes(plain, "Notes");
  WithCursor("Plain", [](TDataCursor& cursor) {
    EXPECT_EQ(cursor.GetTextIndexSpaceChars(), DefaultWordSeparatorSet());
    EXPECT_EQ(cursor.GetTextIndexIncludeChars(), DefaultWordCharSet());
  });
}

TEST_F(StructureTest, WithoutItsOwnDefinitionsATableIsMadeFromThePlatformOnes) {
  TBriselTable& plain = NewTable("Plain");
  plain.FieldDefs().Add("Code", FT::ftInteger, 0, true);
  plain.FieldDefs().Add("Name", FT::ftString, 12, false);
  plain.IndexDefs().Add("ByName", "Name", IX::ixCaseInsensitive);
  CreateAsTheApplicationDoes(plain);
  ASSERT_EQ(plain.EngineFieldDefs().Count(), 2);
  EXPECT_EQ(WithoutEngineFieldBytes(DataFileFieldRecord("Plain", 0)),
            ExpectedFieldRecord({.FieldNo = 1, .Name = "Code", .Type = 6, .Required = true}));
  EXPECT_EQ(WithoutEngineFieldBytes(DataFileFieldRecord("Plain", 1)),
            ExpectedFieldRecord({.FieldNo = 2, .Name = "Name", .Type = 1, .Size = 12}));
  EXPECT_EQ(IndexFileRecord("Plain", 1), ExpectedIndexRecord({.Name = "ByName", .CaseInsensitive = true, .Keys = {2}}));
}

TEST_F(StructureTest, AlterTableKeepsTheDataOfEveryField) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  CreateAsTheApplicationDoes(boxes);
  boxes.Open();
  AddBox(boxes, 1, "alpha", "first notes");
  AddBox(boxes, 2, "beta", "second notes");
  boxes.Close();

  // The definitions read back from the table carry the engine's extras.
  TBriselTable& reread = NewTable("Boxes");
  reread.FieldDefs().Update();
  ASSERT_EQ(reread.EngineFieldDefs().Count(), 3);
  EXPECT_EQ(reread.EngineFieldDefs().Find("Label")->Description(), "The box's label");
  EXPECT_EQ(reread.EngineFieldDefs().Find("Label")->CharCase(), TFieldCharCase::fcUpperCase);
  EXPECT_EQ(reread.EngineFieldDefs().Find("Label")->DefaultValue(), "'NEW'");
  EXPECT_EQ(reread.EngineFieldDefs().Find("Notes")->Compression(), 5);
  EXPECT_EQ(reread.EngineFieldDefs().Find("ID")->FieldNo(), 1);

  // The fields in a new order, Label renamed, a new field numbered 0.
  TBriselTable& upgrade = NewTable("Boxes");
  upgrade.EngineFieldDefs().AddWithNumber(3, "Notes", FT::ftMemo);
  upgrade.EngineFieldDefs().AddWithNumber(1, "ID", FT::ftInteger, 0, true);
  upgrade.EngineFieldDefs().Add("Shelf", FT::ftInteger, 0, false, "7");
  upgrade.EngineFieldDefs().AddWithNumber(2, "Title", FT::ftString, 30);
  upgrade.IndexDefs().Add("ByTitle", "Title");
  upgrade.IndexDefs().Add("ByShelf", "Shelf;ID");
  upgrade.IndexDefs().Add("", "ID", IX::ixPrimary);
  AlterAsTheApplicationDoes(upgrade);
  EXPECT_EQ(upgrade.EngineFieldDefs().Find("Shelf")->FieldNo(), 4);
  EXPECT_EQ(upgrade.EngineFieldDefs().Find("Notes")->FieldNo(), 3);
  EXPECT_EQ(upgrade.IndexDefs().Items(0)->Name(), "");
  EXPECT_EQ(upgrade.Database(), nullptr);
  // The new table numbers its fields by their places again.
  EXPECT_EQ(WithoutEngineFieldBytes(DataFileFieldRecord("Boxes", 2)),
            ExpectedFieldRecord({.FieldNo = 3, .Name = "Shelf", .Type = 6, .Default = "7"}));

  TBriselTable& after = NewTable("Boxes");
  after.SetIndexName("ByShelf");
  after.Open();
  EXPECT_EQ(Column(after, "ID"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column(after, "Title"), (std::vector<std::string>{"ALPHA", "BETA"}));
  EXPECT_EQ(Column(after, "Notes"), (std::vector<std::string>{"first notes", "second notes"}));
  EXPECT_EQ(after.Fields().Fields(0)->FieldName(), "Notes");
}

TEST_F(StructureTest, AlterTableReportsTheDataItLoses) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  CreateAsTheApplicationDoes(boxes);
  boxes.Open();
  AddBox(boxes, 1, "same", "");
  AddBox(boxes, 2, "same", "");
  boxes.Close();
  boxes.IndexDefs().Find("ByLabel")->SetOptions(IX::ixUnique);
  std::vector<std::string> lost;
  boxes.OnDataLost = [&](TObject*, TDataLossCause, std::string_view message, bool& continueOn, bool& stopAsking) {
    lost.emplace_back(message);
    continueOn = true;
    stopAsking = true;
  };
  AlterAsTheApplicationDoes(boxes);
  EXPECT_EQ(lost.size(), 1U);
  boxes.Open();
  EXPECT_EQ(Column(boxes, "ID"), (std::vector<std::string>{"1"}));
}

TEST_F(StructureTest, IndexDefinitionsReadBackKeepCompressionAndStatisticsThroughAnAlter) {
  struct TExpected {
    const char* Name;
    const char* Fields;
    TIndexCompression Compression;
    bool NoKeyStatistics;
    std::uint8_t FileCompression;
  };
  const TExpected expected[] = {
      {"", "ID", TIndexCompression::icTrailingByte, false, 2},
      {"ByLabel", "Label", TIndexCompression::icFull, false, 3},
      {"ByLabelID", "Label;ID", TIndexCompression::icDuplicateByte, true, 1},
      {"Plain", "ID;Label", TIndexCompression::icNone, true, 0},
  };
  TBriselTable& boxes = NewTable("Boxes");
  boxes.EngineFieldDefs().Add("ID", FT::ftInteger, 0, true);
  boxes.EngineFieldDefs().Add("Label", FT::ftString, 30);
  for (const TExpected& e : expected) {
    const bool primary = std::string_view(e.Name).empty();
    boxes.IndexDefs().Add(e.Name, e.Fields, primary ? TIndexOptions{IX::ixPrimary} : TIndexOptions{}, "", e.Compression,
                          e.NoKeyStatistics);
  }
  CreateAsTheApplicationDoes(boxes);

  const auto checkReadBack = [&](const char* when) -> TBriselTable& {
    SCOPED_TRACE(when);
    TBriselTable& reread = NewTable("Boxes");
    reread.UpdateIndexDefs();
    EXPECT_EQ(reread.IndexDefs().Count(), 4);
    for (std::size_t i = 0; i < std::size(expected) && i < static_cast<std::size_t>(reread.IndexDefs().Count()); ++i) {
      const TBriselIndexDef& def = *reread.IndexDefs().Items(static_cast<int>(i));
      SCOPED_TRACE(def.Name());
      EXPECT_EQ(def.Name(), expected[i].Name);
      EXPECT_EQ(def.Fields(), expected[i].Fields);
      EXPECT_EQ(def.Compression(), expected[i].Compression);
      EXPECT_EQ(def.NoKeyStatistics(), expected[i].NoKeyStatistics);
      EXPECT_EQ(IndexFileRecord("Boxes", static_cast<std::int32_t>(i))[129], expected[i].FileCompression);
    }
    return reread;
  };
  TBriselTable& reread = checkReadBack("created");
  // A column added to the definitions read back: the indexes stay as they
  // were.
  reread.EngineFieldDefs().Add("Shelf", FT::ftInteger);
  AlterAsTheApplicationDoes(reread);
  checkReadBack("altered");
  TBriselTable& after = NewTable("Boxes");
  after.FieldDefs().Update();
  EXPECT_NE(after.EngineFieldDefs().Find("Shelf"), nullptr);
}

TEST_F(StructureTest, EmptyTableOnAnOpenAndAClosedTable) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  CreateAsTheApplicationDoes(boxes);
  boxes.Open();
  AddBox(boxes, 1, "a", "x");
  AddBox(boxes, 2, "b", "y");
  EXPECT_THROW(boxes.EmptyTable(), EBriselEngineError) << "a shared table is not emptied";
  EXPECT_EQ(Column(boxes, "ID"), (std::vector<std::string>{"1", "2"}));
  boxes.Close();

  boxes.SetExclusive(true);
  boxes.Open();
  boxes.First();
  boxes.EmptyTable();
  EXPECT_TRUE(boxes.Active());
  EXPECT_TRUE(boxes.IsEmpty());
  EXPECT_TRUE(Column(boxes, "ID").empty());
  AddBox(boxes, 3, "c", "z");
  EXPECT_EQ(Column(boxes, "ID"), (std::vector<std::string>{"3"}));
  boxes.Close();

  boxes.EmptyTable();
  EXPECT_EQ(boxes.Database(), nullptr);
  boxes.Open();
  EXPECT_TRUE(boxes.IsEmpty());
}

TEST_F(StructureTest, EmptyTableOfAnOpenTableFinishesItsEditFirst) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  CreateAsTheApplicationDoes(boxes);
  boxes.SetExclusive(true);
  boxes.Open();
  AddBox(boxes, 1, "a", "x");
  boxes.Append();
  boxes.FieldByName("ID")->SetAsInteger(2);
  boxes.EmptyTable();
  EXPECT_EQ(boxes.State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(boxes.IsEmpty());
}

TEST_F(StructureTest, DeleteTableTakesTheFilesOfAClosedTableOnly) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  CreateAsTheApplicationDoes(boxes);
  boxes.Open();
  EXPECT_EQ(RaisedMessage([&] { boxes.DeleteTable(); }), "Cannot perform this operation on an open dataset");
  boxes.Close();
  boxes.DeleteTable();
  EXPECT_EQ(boxes.Database(), nullptr);
  EXPECT_FALSE(boxes.TableExists());
  EXPECT_FALSE(HasTableFiles("Boxes"));
}

TEST_F(StructureTest, TableExists) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  EXPECT_FALSE(boxes.TableExists());
  CreateAsTheApplicationDoes(boxes);
  EXPECT_TRUE(boxes.TableExists());
  EXPECT_EQ(boxes.Database(), nullptr);
  EXPECT_FALSE(NewTable("Missing").TableExists());
  EXPECT_FALSE(NewTable("").TableExists());

  // An open table answers from its state, not from the files.
  boxes.Open();
  std::filesystem::remove(Folder / "Boxes.dat");
  EXPECT_TRUE(boxes.TableExists());
  boxes.Close();
  EXPECT_FALSE(boxes.TableExists());
}

// A table whose data header counts records it does not have.
class DamagedTableTest : public StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    TBriselTable& boxes = NewTable("Boxes");
    DescribeBoxes(boxes);
    CreateAsTheApplicationDoes(boxes);
    boxes.Open();
    for (std::int32_t id = 1; id <= 5; ++id) AddBox(boxes, id, "box", "");
    boxes.Close();
    boxes.SetDatabaseFlag(TBriselDBDataSet::MaintenanceFlag, true);
    {
      TDataCursor cursor(*boxes.Database()->DataDirectory(), false);
      cursor.SetTableName("Boxes");
      cursor.SetExclusive(true);
      cursor.SetOpenForRestructure(true);
      cursor.OpenCursor(false, false);
      cursor.Table()->SetRecordCount(40);
      cursor.Table()->FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
      cursor.CloseCursor(0);
    }
    boxes.SetDatabaseFlag(TBriselDBDataSet::MaintenanceFlag, false);
  }
};

TEST_F(DamagedTableTest, VerifyReportsItAndRepairMendsIt) {
  TBriselTable& boxes = NewTable("Boxes");
  std::vector<std::string> verifyLog;
  int verifySteps = 0;
  boxes.OnVerifyLog = [&](TObject*, std::string_view line) { verifyLog.emplace_back(line); };
  boxes.OnVerifyProgress = [&](TObject*, std::string_view, std::uint16_t) { ++verifySteps; };
  const TBytes before = ReadWholeFile(Folder / "Boxes.dat");
  EXPECT_FALSE(boxes.VerifyTable());
  EXPECT_EQ(boxes.Database(), nullptr);
  EXPECT_EQ(ReadWholeFile(Folder / "Boxes.dat"), before) << "verifying changes nothing";
  EXPECT_GT(verifyLog.size(), 2U);
  EXPECT_GT(verifySteps, 0);

  std::vector<std::string> repairLog;
  boxes.OnRepairLog = [&](TObject*, std::string_view line) { repairLog.emplace_back(line); };
  EXPECT_FALSE(boxes.RepairTable(false)) << "the table was not sound";
  EXPECT_GT(repairLog.size(), 2U);
  verifyLog.clear();
  EXPECT_TRUE(boxes.VerifyTable());
  EXPECT_TRUE(boxes.RepairTable(true));
  boxes.Open();
  EXPECT_EQ(boxes.RecordCount(), 5);
  EXPECT_EQ(RaisedMessage([&] { boxes.VerifyTable(); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(RaisedMessage([&] { boxes.RepairTable(false); }), "Cannot perform this operation on an open dataset");
}

TEST_F(StructureTest, VerifyOfAMissingTableRaisesAndGivesTheDatabaseBack) {
  TBriselTable& missing = NewTable("Missing");
  EXPECT_THROW(missing.VerifyTable(), EBriselEngineError);
  EXPECT_EQ(missing.Database(), nullptr);
  EXPECT_THROW(missing.DeleteTable(), EBriselEngineError);
  EXPECT_EQ(missing.Database(), nullptr);
}

// ---------------------------------------------------------------------------
// Semaphores

TEST_F(StructureTest, ProcessesContendForSemaphoreSlots) {
  TBriselTable& boxes = NewTable("Boxes");
  DescribeBoxes(boxes);
  CreateAsTheApplicationDoes(boxes);
  EXPECT_EQ(RaisedMessage([&] { boxes.LockSemaphore(1); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(RaisedMessage([&] { boxes.UnlockSemaphore(1); }), "Cannot perform this operation on a closed dataset");

  const std::string folder = Folder.Path;
  // Another running copy: one attempt, no waiting.
  const auto otherCopy = [&folder](std::int32_t slot) {
    return [&folder, slot] {
      TDataDirectory& directory = DirectoryOfNewProcess(folder);
      directory.Session().SetLockRetryCount(0);
      auto* cursor = new TDataCursor(directory, false);
      cursor->SetTableName("Boxes");
      cursor->OpenCursor(false, false);
      return cursor->LockSemaphore(slot);
    };
  };
  THeldChild holder(otherCopy(5));
  ASSERT_TRUE(holder.Succeeded());

  boxes.Open();
  EXPECT_FALSE(boxes.LockSemaphore(5)) << "held by the other process";
  EXPECT_TRUE(boxes.LockSemaphore(6));
  EXPECT_FALSE(boxes.LockSemaphore(6)) << "held by this session already";
  {
    THeldChild taker(otherCopy(6));
    EXPECT_FALSE(taker.Succeeded());
  }
  EXPECT_FALSE(boxes.UnlockSemaphore(5)) << "not held here";
  EXPECT_FALSE(boxes.UnlockSemaphore(7));
  EXPECT_TRUE(boxes.UnlockSemaphore(6));
  EXPECT_FALSE(boxes.UnlockSemaphore(6));
  {
    THeldChild taker(otherCopy(6));
    EXPECT_TRUE(taker.Succeeded());
  }
  for (std::int32_t outside : {0, -1, 1 << 30}) EXPECT_FALSE(boxes.LockSemaphore(outside)) << outside;

  holder.Release();
  EXPECT_TRUE(boxes.LockSemaphore(5)) << "the other process has ended";
  // Closing gives every held slot back.
  boxes.Close();
  THeldChild after(otherCopy(5));
  EXPECT_TRUE(after.Succeeded());
}

}  // namespace
}  // namespace brisel
