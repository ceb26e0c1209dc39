// Text import and export: values of every type through a file and back,
// the file's text, the error texts with their line and column, lines longer
// than a read block, and the cursor's order, range and filter deciding what
// is exported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "tests/engine/cursor/transfer/TransferTestSupport.h"
#include "tests/support/FileContents.h"

namespace brisel {
namespace {

using namespace testing_support;

// One field of every type a table stores.
std::vector<TFieldDefinition> KindFields() {
  // KindRows lists its values in this order, and the tests pick fields by their place here: index
  // 3 of a row is the BLOB Notes, and field number 7 is Ratio. Moving or inserting a field means
  // changing those places too.
  return {MakeField("ID", TDataType::Integer),
          MakeField("Name", TDataType::String, TSubType::None, 30),
          MakeField("Born", TDataType::Date),
          MakeField("Notes", TDataType::Blob, TSubType::Memo),
          MakeField("Flag", TDataType::Boolean),
          MakeField("Small", TDataType::SmallInt),
          MakeField("Ratio", TDataType::Float),
          MakeField("Amount", TDataType::Bcd, TSubType::None, 0, 2),
          MakeField("Code", TDataType::Bytes, TSubType::None, 4),
          MakeField("At", TDataType::Time),
          MakeField("Stamp", TDataType::Timestamp),
          MakeField("Count", TDataType::Word),
          MakeField("Big", TDataType::LargeInt)};
}

// Packs an amount into a 34-byte BCD image with 2 as the scale, the same 2 that KindFields gives
// Amount. The check does not stop the test, so a failed store is reported and the image is
// returned all the same.
TImage BcdBytes(Currency money) {
  TImage bytes(34);
  EXPECT_TRUE(StoreBcdValue(money, 2, bytes.data()));
  return bytes;
}

// Three records in the field order of KindFields: one with a value in each field, one with null
// everywhere but the ID, and one of edge values. The third has an empty string, which must come
// back as empty and not as null, next to zeros, a large negative float and the highest SmallInt.
// The -1 given for the Word field is the bit pattern of 65535.
std::vector<std::vector<TRaw>> KindRows() {
  // The first number is milliseconds of the day: 37,815,500 is 10:30:15.500. The half second shows
  // whether the zzz part of the time formats survives the trip.
  const double stamp = TimeStampToEngineTimestamp({37'815'500, 732131});
  return {
      {Int32Bytes(1), Bytes("say \"hi\", \"\" ok"), Int32Bytes(732131), Bytes("memo text"), Int16Bytes(1),
       Int16Bytes(-7), DoubleBytes(0.1), BcdBytes(123400), Bytes("AB1z"), Int32Bytes(37'815'500), DoubleBytes(stamp),
       Int16Bytes(-1), Int64Bytes(-9'000'000'000'000'123)},
      {Int32Bytes(2), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {Int32Bytes(3), Bytes(""), Int32Bytes(1), std::nullopt, Int16Bytes(0), Int16Bytes(32767), DoubleBytes(-1.5e300),
       BcdBytes(-5), Bytes("0000"), Int32Bytes(0), DoubleBytes(TimeStampToEngineTimestamp({999, 1})), Int16Bytes(0),
       Int64Bytes(0)},
  };
}

// Field numbers start at 1. Listing the fields in table order lets the same options serve the
// export and the import, since without a header line the nth value of a text line goes to the nth
// field listed.
TTransferOptions AllFields(TDataCursor& cursor, const std::string& fileName) {
  TTransferOptions options;
  options.FileName = fileName;
  for (std::int32_t n = 1; n <= cursor.GetFieldCount(); ++n) options.Fields.push_back(cursor.GetFieldDef(n));
  return options;
}

// The test framework builds a new fixture for each test, so each one starts with its own empty
// database and may reuse table names such as Simple or Kinds.
class TransferTest : public ::testing::Test {
 protected:
  TTransferDatabase Db;
};

// Exports one source table three times under different formats and imports each text into a new
// table with the same options. The file name stays the same, so each export must replace the
// earlier text; text added to the end would make the second import return more than 3.
TEST_F(TransferTest, EveryTypeRoundTripsThroughTheTextFile) {
  struct TFormat {
    char Delimiter;
    char Decimal;
    const char* DateFormat;
    const char* TimeFormat;
  };
  // The delimiter and the decimal character must differ within a format: with a comma for both,
  // -1,5 would split into two values. That is why the second format pairs the decimal comma with a
  // semicolon. The formats also vary the order of the date parts, a 12-hour clock with ampm, and
  // an hour without a leading zero.
  const std::vector<TFormat> formats = {
      {',', '.', "yyyy-mm-dd", "hh:nn:ss.zzz"},
      {';', ',', "dd.mm.yyyy", "hh:nn:ss.zzz ampm"},
      {'\t', '.', "mm/dd/yyyy", "h:nn:ss.zzz"},
  };
  Db.CreateTable("Kinds", KindFields());
  TDataCursor& source = Db.Open("Kinds");
  for (const auto& row : KindRows()) TTransferDatabase::Append(source, row);
  // The expected rows are read back from the source table, so both sides of the later comparison
  // have passed through storage and have the same form.
  std::vector<std::vector<TRaw>> expected = TTransferDatabase::Rows(source);
  ASSERT_EQ(expected.size(), 3u);
  // Proves that the memo was stored in the source, so that its absence from the copies comes from
  // the transfer and not from a failed append.
  EXPECT_EQ(expected[0][3], Bytes("memo text"));
  for (auto& row : expected) row[3] = std::nullopt;  // BLOBs travel as empty values

  int round = 0;
  for (const TFormat& format : formats) {
    const std::string copyName = "Copy" + std::to_string(++round);
    Db.CreateTable(copyName, KindFields());
    TTransferOptions options = AllFields(source, Db.PathOf("kinds.txt"));
    options.Delimiter = format.Delimiter;
    options.DecimalChar = format.Decimal;
    options.DateFormat = format.DateFormat;
    options.TimeFormat = format.TimeFormat;
    EXPECT_EQ(source.ExportTable(options), 3);
    TDataCursor& copy = Db.Open(copyName);
    EXPECT_EQ(copy.ImportTable(options), 3) << ReadFileText(options.FileName);
    EXPECT_EQ(TTransferDatabase::Rows(copy), expected) << format.DateFormat;
  }
}

// Append gets five values, so Ratio keeps its default, which is null. Born is null and Notes is a
// BLOB; both leave nothing between their delimiters, and the null Ratio at the end leaves a
// trailing comma. The quote inside a"b is doubled.
TEST_F(TransferTest, ExportWritesQuotedStringsBareValuesAndEmptyNullsAndBlobs) {
  Db.CreateTable("Kinds", KindFields());
  TDataCursor& cursor = Db.Open("Kinds");
  TTransferDatabase::Append(cursor, {Int32Bytes(7), Bytes("a\"b"), std::nullopt, Bytes("memo"), Int16Bytes(1)});
  TTransferOptions options;
  options.FileName = Db.PathOf("out.txt");
  options.HeaderLine = true;
  // Field 6 is left out on purpose: the header and the values must follow the list in the options,
  // not the table.
  for (std::int32_t n : {1, 2, 3, 4, 5, 7}) options.Fields.push_back(cursor.GetFieldDef(n));
  EXPECT_EQ(cursor.ExportTable(options), 1);
  EXPECT_EQ(ReadFileText(options.FileName), "ID,Name,Born,Notes,Flag,Ratio\r\n7,\"a\"\"b\",,,True,\r\n");
}

// Import texts into (ID integer, Name string(30), Ratio float); what each
// leaves in the table or the error it raises, with line and column.
struct TImportCase {
  const char* Name;
  std::string Text;
  bool HeaderLine;
  std::vector<std::string> Rows;  // "ID|Name|Ratio", "-" for null
  // 0 marks a text that must import without an error; the import must then return as many records
  // as Rows holds.
  int Code = 0;
  // When this is empty, the detail, line and column of the error are not compared, just its code.
  std::string Message = {};
  std::int32_t Line = 0;
  std::int32_t Column = 0;
};

// Fits the Simple table alone: the first value is read as an Int32, the second as text and the
// rest as doubles. Doubles get six decimals, so 1.5 becomes 1.500000. A null gives "-" and an
// empty string gives nothing, which keeps the two apart.
std::string RowText(const std::vector<TRaw>& row) {
  std::string text;
  for (std::size_t n = 0; n < row.size(); ++n) {
    if (n > 0) text += "|";
    if (!row[n]) {
      text += "-";
    } else if (n == 0) {
      text += std::to_string(LoadInt32(row[n]->data()));
    } else if (n == 1) {
      text.append(row[n]->begin(), row[n]->end());
    } else {
      text += std::to_string(LoadDouble(row[n]->data()));
    }
  }
  return text;
}

TEST_F(TransferTest, ImportTextsGiveTheirRecordsOrTheirErrorWithLineAndColumn) {
  // clang-format off
  const std::vector<TImportCase> cases = {
      {"quoted, bare and single-quoted values", "1,\"a \"\"b\"\"\",1.5\r\n2,'it''s',2\r\n", false,
       {"1|a \"b\"|1.500000", "2|it's|2.000000"}},
      {"blanks before values, doubled quotes in a bare value", "  3,  x\"\"y, 4\r\n", false, {"3|x\"y|4.000000"}},
      {"fewer values leave defaults, an empty line appends nothing", "4\r\n\r\n5,e\r\n", false,
       {"4|-|-", "5|e|-"}},
      {"a last line without a line end", "6,f,1\r\n7,g,2", false, {"6|f|1.000000", "7|g|2.000000"}},
      {"a header line names the columns", "Ratio,ID\r\n0.5,8\r\n", true, {"8|-|0.500000"}},
      {"more values than fields", "1,a,1\r\n2,b,2,3\r\n", false, {"1|a|1.000000"}, BRISEL_IMPORTERROR,
       "Invalid number of fields in import data", 2, 7},
      {"a value that does not convert", "1,a,1\r\n\r\n2,b,x1\r\n", false, {"1|a|1.000000"}, BRISEL_IMPORTERROR,
       "Invalid expression x1 found  in import data", 3, 5},
      {"CR without LF", "1,a\rb\r\n", false, {}, BRISEL_IMPORTERROR,
       "Expected \n but instead found b in import data", 1, 5},
      {"a quoted value open at the line end", "1,\"abc\r\n", false, {}, BRISEL_IMPORTERROR,
       "Missing \" in import data", 1, 3},
      {"a NUL byte before the end", std::string("1,a\r\n2,b", 8) + std::string(1, '\0') + "\r\n3\r\n", false,
       {"1|a|-"}, BRISEL_IMPORTERROR, "Invalid expression  found  in import data", 2, 4},
      {"a header line without a name", "\r\n1\r\n", true, {}, BRISEL_IMPORTERROR,
       "No fields specified in import data", 1, 2},
      {"a header name that is no field", "ID,Nothing\r\n", true, {}, BRISEL_OUTOFRANGE, "", 0, 0},
  };
  // clang-format on
  for (const TImportCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case makes the table anew and deletes it at the end of the pass, so the name is free
    // again and no records carry over.
    Db.CreateTable("Simple",
                   {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 30),
                    MakeField("Ratio", TDataType::Float)});
    TDataCursor& cursor = Db.Open("Simple");
    WriteFileText(Db.PathOf("in.txt"), c.Text);
    TTransferOptions options = AllFields(cursor, Db.PathOf("in.txt"));
    options.HeaderLine = c.HeaderLine;
    // With a header line the columns must come from the file, so the list starts empty. In the
    // case Ratio,ID they arrive in another order than the table's and without Name, which stays
    // null.
    if (c.HeaderLine) options.Fields.clear();
    if (c.Code == 0) {
      EXPECT_EQ(cursor.ImportTable(options), static_cast<std::int32_t>(c.Rows.size()));
    } else {
      // The error is caught here, and the cursor stays open, so the rows can be read afterwards in
      // both outcomes.
      const EBriselEngineError error = RaisedEngineError([&] { cursor.ImportTable(options); });
      EXPECT_EQ(error.ErrorCode, c.Code);
      if (!c.Message.empty()) {
        EXPECT_EQ(error.Detail, c.Message);
        EXPECT_EQ(error.Line, c.Line);
        EXPECT_EQ(error.Column, c.Column);
      }
    }
    std::vector<std::string> rows;
    for (const auto& row : TTransferDatabase::Rows(cursor)) rows.push_back(RowText(row));
    EXPECT_EQ(rows, c.Rows);
    // The table is closed before it is deleted. The cursor object itself stays in the database
    // helper's list until the test ends.
    cursor.CloseCursor(1);
    cursor.DeleteTable();
  }
}

TEST_F(TransferTest, NoFieldsIsAnErrorOfBothDirections) {
  Db.CreateTable("Simple", {MakeField("ID", TDataType::Integer)});
  TDataCursor& cursor = Db.Open("Simple");
  TTransferOptions options;
  options.FileName = Db.PathOf("none.txt");
  // The import gets an existing file with a valid line, so the empty field list is the one thing
  // left to complain about.
  WriteFileText(options.FileName, "1\r\n");
  const EBriselEngineError imported = RaisedEngineError([&] { cursor.ImportTable(options); });
  EXPECT_EQ(imported.ErrorCode, BRISEL_IMPORTERROR);
  EXPECT_EQ(imported.Detail, "No fields specified in import data");
  const EBriselEngineError exported = RaisedEngineError([&] { cursor.ExportTable(options); });
  EXPECT_EQ(exported.ErrorCode, BRISEL_EXPORTERROR);
  EXPECT_EQ(exported.Detail, "No fields specified for export data");
}

// Errors name their line in the file, wherever the read blocks fall; a line
// longer than a block is read whole.
TEST_F(TransferTest, LinesCountFromTheFileStartAndLongLinesAreReadWhole) {
  Db.CreateTable("Simple",
                 {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 30)});
  TDataCursor& cursor = Db.Open("Simple");
  std::string text;
  std::int32_t lines = 0;
  // Lines of 1000 bytes: blocks end inside lines; names are cut to the field.
  while (text.size() < 150'000) {
    const std::string line = std::to_string(++lines) + ",";
    text += line + std::string(998 - line.size(), 'n') + "\r\n";
  }
  text += "0," + std::string(200'000, 'x') + "\r\n";  // longer than three blocks
  text += "9,after\r\n";
  text += "bad\r\n";
  WriteFileText(Db.PathOf("long.txt"), text);
  TTransferOptions options = AllFields(cursor, Db.PathOf("long.txt"));
  const EBriselEngineError error = RaisedEngineError([&] { cursor.ImportTable(options); });
  EXPECT_EQ(error.Detail, "Invalid expression bad found  in import data");
  // Equals 153, the number in the whole file. A count restarted at a read block, or a long line
  // split into several, would give another number.
  EXPECT_EQ(error.Line, lines + 3);
  EXPECT_EQ(error.Column, 1);
  // The 152 lines before the bad one are appended and stay.
  EXPECT_EQ(cursor.GetRecordCount(), lines + 2);
}

// IDs 1 to 9 get the group ID modulo 4: 3 and 7 are in group 3, 2 and 6 in group 2, 1, 5 and 9 in
// group 1, 4 and 8 in group 0. The index sorts groups downwards, and records of one group come in
// the order they were appended. Range and filter then narrow the same export step by step.
TEST_F(TransferTest, ExportFollowsTheIndexOrderRangeAndFilter) {
  std::vector<TFieldDefinition> fields = {MakeField("ID", TDataType::Integer), MakeField("Grp", TDataType::Integer)};
  Db.CreateTable("Groups", fields,
                 {IndexOn(Numbered(fields), {2}, false, KeyCompression::None, {true}, false, "ByGrpDown")});
  TDataCursor& cursor = Db.Open("Groups");
  for (std::int32_t id = 1; id <= 9; ++id) TTransferDatabase::Append(cursor, {Int32Bytes(id), Int32Bytes(id % 4)});
  TTransferOptions options;
  options.FileName = Db.PathOf("groups.txt");
  options.Fields = {cursor.GetFieldDef(1)};
  auto exported = [&] {
    cursor.ExportTable(options);
    return ReadFileText(options.FileName);
  };
  cursor.Indexes().SetIndexNumber(1);
  EXPECT_EQ(exported(), "3\r\n7\r\n2\r\n6\r\n1\r\n5\r\n9\r\n4\r\n8\r\n");
  TImage low(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  TImage high = low;
  // The low bound is the end the index reaches first. As this index descends, low holds the
  // greater group 2 and high holds 1; both ends are included, so groups 2 and 1 remain.
  cursor.PutField(2, low, false, false, Int32Bytes(2));
  cursor.PutField(2, high, false, false, Int32Bytes(1));
  cursor.SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(exported(), "2\r\n6\r\n1\r\n5\r\n9\r\n");
  // The filter works on top of the range: of 2, 6, 1, 5, 9 it drops 2 and 1 and keeps the index
  // order.
  TFilter& filter = cursor.AddFilter(nullptr, "ID > 3", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  cursor.ActivateFilter(&filter);
  EXPECT_EQ(exported(), "6\r\n5\r\n9\r\n");
}

TEST_F(TransferTest, FileNamesFollowThePathRules) {
  Db.CreateTable("Simple", {MakeField("ID", TDataType::Integer)});
  TDataCursor& cursor = Db.Open("Simple");
  TTransferDatabase::Append(cursor, {Int32Bytes(5)});
  TTransferOptions options = AllFields(cursor, "");
  // Refused names: an empty one, one with a ".." part inside, one with a control character, one
  // that ends in a delimiter and so names no file, and a relative one that climbs up through a
  // backslash.
  for (const std::string& name : {std::string(""), Db.PathOf("sub/../x.txt"), Db.PathOf("a\tb.txt"), Db.PathOf("dir/"),
                                  std::string("..\\x.txt")}) {
    options.FileName = name;
    EXPECT_EQ(EngineErrorCode([&] { cursor.ExportTable(options); }), BRISEL_OSEACCES) << name;
  }
  // "\" is a delimiter; a file in the Memory folder stays in memory.
  std::string backslashed = Db.PathOf("back.txt");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  options.FileName = backslashed;
  EXPECT_EQ(cursor.ExportTable(options), 1);
  EXPECT_EQ(ReadFileText(Db.PathOf("back.txt")), "5\r\n");
  options.FileName = "Memory\\simple.txt";
  EXPECT_EQ(cursor.ExportTable(options), 1);
  // Nothing may appear on disk, yet the import that follows finds the text under the same name. It
  // appends the exported record to its own table, which makes two.
  EXPECT_FALSE(PathExists("Memory/simple.txt"));
  EXPECT_EQ(cursor.ImportTable(options), 1);
  EXPECT_EQ(cursor.GetRecordCount(), 2);
}

TEST_F(TransferTest, AFailingAppendOrFileEndsTheWorkAndLeavesWhatWasDone) {
  std::vector<TFieldDefinition> fields = {MakeField("ID", TDataType::Integer),
                                          MakeField("Name", TDataType::String, TSubType::None, 30)};
  Db.CreateTable("Unique", fields, {IndexOn(Numbered(fields), {1}, true, KeyCompression::None, {}, false, "ById")});
  TDataCursor& cursor = Db.Open("Unique");
  TTransferOptions options = AllFields(cursor, Db.PathOf("dup.txt"));
  WriteFileText(options.FileName, "1,a\r\n2,b\r\n1,c\r\n3,d\r\n");
  EXPECT_EQ(EngineErrorCode([&] { cursor.ImportTable(options); }), BRISEL_KEYVIOL);
  EXPECT_EQ(cursor.GetRecordCount(), 2);

  // A read that fails appends nothing and leaves the file free for the next
  // import.
  WriteFileText(options.FileName, "5,e\r\n");
  OsInjectFault(TOsCall::Read, EIO);
  EXPECT_EQ(EngineErrorCode([&] { cursor.ImportTable(options); }), BRISEL_READERR);
  // The fault must be cleared before the next import, which has to succeed on the same file.
  OsClearFaults();
  EXPECT_EQ(cursor.ImportTable(options), 1);

  // The export's second buffer fails to write: the file keeps the first,
  // which is the start of the whole export.
  Db.CreateTable("Many", fields);
  TDataCursor& many = Db.Open("Many");
  // Each line takes 26 bytes plus the digits of its ID, so 3000 records make 88,893 bytes: more
  // than one buffer of at most 65,535 bytes, less than two.
  for (std::int32_t id = 1; id <= 3000; ++id)
    TTransferDatabase::Append(many, {Int32Bytes(id), Bytes("some name of a person")});
  options.FileName = Db.PathOf("all.txt");
  std::vector<std::int32_t> progress;
  // The vector is captured by reference and the event stays set, so it must outlive the later,
  // failing export too.
  many.SetProgressEvent([&](std::int32_t percent) { progress.push_back(percent); });
  EXPECT_EQ(many.ExportTable(options), 3000);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  const std::string whole = ReadFileText(options.FileName);
  // Stops the test if the text would fit into one buffer, as the second write that is to fail
  // would then not happen.
  ASSERT_GT(whole.size(), 65535u);
  options.FileName = Db.PathOf("part.txt");
  // The first write goes through and the second fails, as the size of the partial file shows
  // below.
  OsInjectFault(TOsCall::Write, ENOSPC, 1, 1);
  EXPECT_EQ(EngineErrorCode([&] { many.ExportTable(options); }), BRISEL_WRITEERR);
  OsClearFaults();
  const std::string part = ReadFileText(options.FileName);
  // The lower bound shows that a nearly full buffer was written before the failure, the upper one
  // that nothing of the second buffer got into the file.
  EXPECT_GT(part.size(), 60000u);
  EXPECT_LE(part.size(), 65535u);
  EXPECT_EQ(whole.substr(0, part.size()), part);
  EXPECT_EQ(many.GetRecordCount(), 3000);
}

}  // namespace
}  // namespace brisel
