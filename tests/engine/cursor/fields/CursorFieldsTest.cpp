// Field access through the cursor: what each write rule leaves in a record
// buffer and what reads back, with and without a table locale; lookups by
// position, number and name in the cursor's list and in the table's
// definitions, also while restructuring; and calculated fields evaluated on
// every write of another field.
#include "engine/cursor/fields/CursorFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/rebuild/CursorRebuild.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/Numeric.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

using DT = TDataType;
using ST = TSubType;

constexpr TLocaleId German = 0x407;
// What every byte of a record holds before a write: a presence byte that a
// write leaves alone keeps it, and is neither 0 nor 1.
constexpr std::uint8_t Untouched = 0xAB;

// In these tests CharCase 1 stores text in lower case and 2 in upper case. The field is taken by
// value, so the caller's definition stays as it was.
TFieldDefinition WithCharCase(TFieldDefinition field, std::uint8_t charCase) {
  field.CharCase = charCase;
  return field;
}

// One field per write rule.
std::vector<TFieldDefinition> RuleFields() {
  // The order here fixes the numbers the tests write as literals: ID is 1, Name 2, Amount 7, Notes
  // 8 and Wide 9. A field inserted anywhere but at the end would shift them and break the lookups
  // below.
  return Numbered({MakeField("ID", DT::Integer), MakeField("Name", DT::String, ST::None, 10),
                   MakeField("Code", DT::String, ST::FixedChar, 10),
                   WithCharCase(MakeField("Lower", DT::String, ST::None, 10), 1),
                   WithCharCase(MakeField("Upper", DT::String, ST::None, 10), 2), MakeField("Flag", DT::Boolean),
                   MakeField("Amount", DT::Integer), MakeField("Notes", DT::Blob, ST::Memo),
                   MakeField("Wide", DT::String, ST::WideChar, 4)});
}

// Amount and Name, the calculated columns of a query over them, and a memo.
std::vector<TFieldDefinition> ResultFields() {
  // Doubled is field 3, Quad 4, Tag 5, Notes 6 and NoNotes 7, and the calculated-field test uses
  // these numbers directly. Doubled has to stay ahead of Quad, because Quad is computed from it.
  return Numbered({MakeField("Amount", DT::Integer), MakeField("Name", DT::String, ST::None, 10),
                   MakeField("Doubled", DT::Integer), MakeField("Quad", DT::Integer),
                   MakeField("Tag", DT::String, ST::None, 12), MakeField("Notes", DT::Blob, ST::Memo),
                   MakeField("NoNotes", DT::Boolean)});
}

TBytes Bytes(std::initializer_list<int> values) {
  TBytes bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

TBytes TextBytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

TBytes Int32Bytes(std::int32_t value) {
  TBytes bytes(4);
  StoreInt32(bytes.data(), value);
  return bytes;
}

TBytes Int16Bytes(std::uint16_t value) {
  TBytes bytes(2);
  StoreUInt16(bytes.data(), value);
  return bytes;
}

TBytes WideBytes(std::u16string_view text) {
  TBytes bytes(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) StoreUInt16(&bytes[2 * i], text[i]);
  return bytes;
}

// A field's presence byte and value bytes as stored: value, zero-filled to
// size.
TBytes Stored(int presence, TBytes value, std::size_t size) {
  // The size counts value bytes only, so the padding is done before the presence byte goes in
  // front. Stored(1, "Box", 11) gives 12 bytes: 1, the three letters and eight zeros. A null is
  // written as an empty value, which becomes all zeros.
  value.resize(size, 0);
  value.insert(value.begin(), static_cast<std::uint8_t>(presence));
  return value;
}

// A BLOB field after a write: the handle, and the version stamp untouched.
TBytes StoredBlob(int presence, std::int32_t handle) {
  // The result is nine bytes: presence, a four-byte handle and four stamp bytes. The presence
  // argument may itself be Untouched, for a write that must leave that byte alone.
  TBytes bytes = Stored(presence, Int32Bytes(handle), 4);
  bytes.insert(bytes.end(), 4, Untouched);
  return bytes;
}

class FieldAccess : public TDatabaseTest {
 protected:
  void CreateTable(const std::string& name, std::vector<TFieldDefinition> fields, TLocaleId locale = 0) {
    TTableCreateParams params;
    params.Fields = std::move(fields);
    params.PrimaryIndex = DefaultPrimaryIndexDefinition();
    params.IndexPageSize = 1024;
    params.BlobBlockSize = 512;
    params.Locale = locale;
    TDataTable& table = Db.CreateTable(name, false, params);
    // The table is closed at once, so the reference is not used after this and each test reaches
    // the table by name through its own cursor.
    Db.CloseTable(table, {});
  }

  std::unique_ptr<TDataCursor> OpenCursor(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(Db, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false, false);
    return cursor;
  }
};

}  // namespace

TEST_F(FieldAccess, EachWriteRuleStoresAndReadsBack) {
  struct TCase {
    std::string Field;
    TFieldValue Value;
    // Passed on to both write calls. Among the cases it matters for Notes: handle -3 stores
    // presence 1 when this is false and 0 when it is true.
    bool Empty;
    // The presence byte and value bytes after the write; the built-in fields
    // have only their value bytes.
    TBytes Expected;
  };
  const std::string longText = "ABCDEFGHIJKLMN";
  // Nine letters and a two-byte character make 11 bytes for a field of 10. Cutting at byte 10
  // would leave half a character, so the expected value is the nine letters alone.
  const std::string cutInsideCharacter = "ABCDEFGHI\xC3\xA9";  // "é" would be bytes 10 and 11
  // The length is given because construction from a plain literal would stop at the zero byte and
  // drop "junk": 3 + 1 + 4 = 8.
  const std::string embeddedZero("Box\0junk", 8);
  const TBytes five = Int16Bytes(5);
  const TBytes zero = Int16Bytes(0);
  // One of the two bytes is zero and the other is not, so a write that tested just the low byte
  // would store false. The expected stored value is 1, as it is for 5.
  const TBytes highByte = Int16Bytes(0x100);
  const TBytes amount = Int32Bytes(1234);
  const TBytes openHandle = Int32Bytes(-3);
  const TBytes storedHandle = Int32Bytes(7);
  const TBytes wideSpaced = WideBytes(u"ab  ");
  const TBytes wideTooLong = WideBytes(u"abcdef");
  const TBytes wideBlank = WideBytes(u"  ");
  const TBytes newID = Int32Bytes(99);
  const TBytes untouchedID(4, Untouched);
  const TBytes untouchedHash(16, Untouched);

  // String sizes include a terminating zero, so a length of 10 takes 11 value bytes. A plain
  // string loses its trailing spaces and becomes null when nothing remains, while the FixedChar
  // field keeps them. Wide counts characters: four of them take eight bytes, plus one more byte,
  // which gives 9. A null clears the value bytes of the ordinary fields but leaves the handle and
  // stamp of Notes as they were. Writes to RecordID and RecordHash change nothing.
  const TCase cases[] = {
      {"Name", TextValue("Box  "), false, Stored(1, TextBytes("Box"), 11)},
      {"Code", TextValue("Box  "), false, Stored(1, TextBytes("Box  "), 11)},
      {"Name", TextValue("   "), false, Stored(0, {}, 11)},
      {"Name", TextValue(""), false, Stored(0, {}, 11)},
      {"Name", TextValue(longText), false, Stored(1, TextBytes("ABCDEFGHIJ"), 11)},
      {"Name", TextValue(cutInsideCharacter), false, Stored(1, TextBytes("ABCDEFGHI"), 11)},
      {"Name", TextValue(embeddedZero), false, Stored(1, TextBytes("Box"), 11)},
      {"Lower", TextValue("MiXeD \xC3\x84\xC3\xA4"), false, Stored(1, TextBytes("mixed \xC3\xA4\xC3\xA4"), 11)},
      {"Upper", TextValue("MiXeD \xC3\x84\xC3\xA4"), false, Stored(1, TextBytes("MIXED \xC3\x84\xC3\x84"), 11)},
      {"Flag", five, false, Stored(1, Int16Bytes(1), 2)},
      {"Flag", highByte, false, Stored(1, Int16Bytes(1), 2)},
      {"Flag", zero, false, Stored(1, Int16Bytes(0), 2)},
      {"Amount", amount, false, Stored(1, amount, 4)},
      {"Amount", std::nullopt, false, Stored(0, {}, 4)},
      {"Name", std::nullopt, false, Stored(0, {}, 11)},
      {"Notes", std::nullopt, false,
       Bytes({0, Untouched, Untouched, Untouched, Untouched, Untouched, Untouched, Untouched, Untouched})},
      {"Notes", openHandle, false, StoredBlob(1, -3)},
      {"Notes", openHandle, true, StoredBlob(0, -3)},
      {"Notes", storedHandle, true, StoredBlob(Untouched, 7)},
      {"Wide", wideSpaced, false, Stored(1, WideBytes(u"ab"), 9)},
      {"Wide", wideTooLong, false, Stored(1, WideBytes(u"abcd"), 9)},
      {"Wide", wideBlank, false, Stored(0, {}, 9)},
      {"RecordID", newID, false, untouchedID},
      {"RecordID", std::nullopt, false, untouchedID},
      {"RecordHash", std::nullopt, false, untouchedHash},
  };

  // Both tables must give the same bytes, so the case change of "Ä" and "ä" has to work without a
  // locale too. The names differ because both tables are created in one database.
  for (const TLocaleId locale : {TLocaleId{0}, German}) {
    const std::string name = locale == 0 ? "Plain" : "German";
    CreateTable(name, RuleFields(), locale);
    auto cursor = OpenCursor(name);
    ASSERT_EQ(cursor->Fields().Locale(), locale);
    for (const TCase& c : cases) {
      // Many cases share a field name, so the trace adds the case's index in the array, taken from
      // the difference of the two addresses.
      SCOPED_TRACE(name + " " + c.Field + " case " + std::to_string(&c - cases));
      const std::int32_t physicalNo = cursor->FindPhysicalFieldNumber(c.Field);
      // Zero means that no such field was found, while built-in fields have negative numbers.
      // Stopping here keeps the lookup in the next statement from raising an error instead.
      ASSERT_NE(physicalNo, 0);
      const TFieldDefinition& field = cursor->GetPhysicalFieldDef(physicalNo);
      const bool builtIn = physicalNo < 0;
      // A stored field's Offset points at its presence byte, so its width is one more than
      // PhysicalSize. Built-in fields have no such byte.
      const std::size_t width = field.PhysicalSize + (builtIn ? 0u : 1u);

      // Through the table's definitions, and (for stored fields) through
      // the cursor's list: the same bytes.
      TBytes record(static_cast<std::size_t>(cursor->GetRecordSize()), Untouched);
      cursor->PutPhysicalField(physicalNo, record, c.Empty, c.Value);
      EXPECT_EQ(TBytes(record.begin() + field.Offset, record.begin() + field.Offset + width), c.Expected);
      if (!builtIn) {
        TBytes again(record.size(), Untouched);
        cursor->PutField(cursor->GetFieldDefByName(c.Field).FieldNo, again, c.Empty, false, c.Value);
        // Whole records are compared, so a byte outside the field that only one of the two write
        // paths changed would show here.
        EXPECT_EQ(again, record);
      }

      // Read back: null exactly when the presence byte is 0; the value bytes
      // (a BLOB's handle only) even then.
      bool isNull = true;
      // The filler differs from the record's 0xAB, so bytes the read did not deliver can be told
      // from untouched record bytes it copied.
      TBytes value(field.PhysicalSize, 0xEE);
      cursor->GetPhysicalField(physicalNo, record, isNull, value);
      // Any presence byte but 0 counts as a value. After handle 7 is written to Notes the byte is
      // still 0xAB, and the field must read as not null.
      EXPECT_EQ(isNull, !builtIn && c.Expected[0] == 0);
      const std::size_t read = field.DataType == DT::Blob ? 4 : field.PhysicalSize;
      // Counting back from the end by PhysicalSize skips the presence byte where there is one. For
      // Notes that is 9 - 8, so the comparison starts at the handle and covers its four bytes; the
      // stamp must not be delivered.
      EXPECT_TRUE(std::equal(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(read),
                             c.Expected.end() - static_cast<std::ptrdiff_t>(field.PhysicalSize)));
      EXPECT_TRUE(std::all_of(value.begin() + static_cast<std::ptrdiff_t>(read), value.end(),
                              [](std::uint8_t b) { return b == 0xEE; }));
    }
  }
}

TEST_F(FieldAccess, LookupsByPositionNumberAndName) {
  CreateTable("Rules", RuleFields());
  auto cursor = OpenCursor("Rules");

  EXPECT_EQ(cursor->GetFieldDefByName("aMoUnT").FieldName, "Amount");
  EXPECT_EQ(cursor->GetFieldDefByPosition(7).FieldName, "Amount");
  EXPECT_EQ(cursor->GetFieldDef(7).FieldName, "Amount");
  EXPECT_EQ(cursor->Fields().FindFieldDefByNumber(7).FieldName, "Amount");
  EXPECT_TRUE(cursor->FieldExists("NOTES"));
  EXPECT_FALSE(cursor->FieldExists("RecordID")) << "the built-in fields are not in the cursor's list";
  EXPECT_EQ(cursor->Fields().FindPhysicalFieldDef("recordid")->FieldNo, RecordIDFieldNo);
  EXPECT_EQ(cursor->FindPhysicalFieldNumber("RECORDHASH"), RecordHashFieldNo);
  EXPECT_EQ(cursor->FindPhysicalFieldNumber("notes"), 8);
  EXPECT_EQ(cursor->GetPhysicalFieldDefByPosition(RecordIDFieldNo).Offset, 5);
  // Addresses are compared: the lookup by name must return the table's own definition and not an
  // equal copy.
  EXPECT_EQ(cursor->GetSourceFieldDef("name"), &cursor->GetPhysicalFieldDef(2));
  // Lookups of the table's definitions that find nothing answer so.
  EXPECT_EQ(cursor->Fields().FindPhysicalFieldDef("Missing"), nullptr);
  EXPECT_EQ(cursor->FindPhysicalFieldNumber("Missing"), 0);
  EXPECT_EQ(cursor->FindPhysicalFieldDefByNumber(42), nullptr);
  EXPECT_FALSE(cursor->FieldExists("Missing"));

  EXPECT_EQ(cursor->GetFieldCount(), 9);
  EXPECT_EQ(cursor->GetBlobFieldCount(), 1);
  EXPECT_EQ(cursor->GetRecordSize(), cursor->Table()->GetPhysicalRecordSize());
  EXPECT_EQ(cursor->GetIndexDef(0).KeyFieldCount, DefaultPrimaryIndexDefinition().KeyFieldCount);

  // This is a copy, so the edits reach the table's definitions only through
  // UpdatePhysicalFieldDef. It serves again below as the argument of an update at a position that
  // does not exist.
  TFieldDefinition renamed = cursor->GetPhysicalFieldDef(2);
  renamed.FieldName = "Label";
  renamed.Description = "shown on the label";
  cursor->Fields().UpdatePhysicalFieldDef(2, renamed);
  EXPECT_EQ(cursor->FindPhysicalFieldNumber("Label"), 2);
  EXPECT_EQ(cursor->GetPhysicalFieldDef(2).Description, "shown on the label");
  EXPECT_EQ(cursor->GetFieldDef(2).FieldName, "Name") << "the cursor's list is a copy";

  // While restructuring, numbers are the FieldNo kept in the definitions:
  // here the list's ID and Amount have swapped numbers.
  cursor->Fields().MutableDefs()[0].FieldNo = 7;
  // MutableDefs counts from 0, so entries 0 and 6 are fields 1 and 7. Both are changed so that
  // each number still belongs to exactly one field.
  cursor->Fields().MutableDefs()[6].FieldNo = 1;
  cursor->SetRestructureFieldMap(true);
  EXPECT_EQ(cursor->GetFieldDef(7).FieldName, "ID");
  EXPECT_EQ(cursor->GetFieldDef(1).FieldName, "Amount");
  EXPECT_EQ(cursor->GetPhysicalFieldDef(7).FieldName, "Amount");
  TBytes record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
  // In this mode 7 selects the list's ID entry, whose data lies where the table's field 1 is. The
  // table's numbering is not affected, so the value 55 is read back as physical field 1.
  cursor->PutField(7, record, false, false, Int32Bytes(55));
  bool isNull = true;
  TBytes id(4);
  cursor->GetPhysicalField(1, record, isNull, id);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(id, Int32Bytes(55)) << "field number 7 of the list is the table's ID";

  // A position, number or name that is not there: 9985, naming it.
  struct TBadLookup {
    std::function<void()> Call;
    std::string Name;
  };
  // These run with the restructure mode still on. Nine fields make 1 to 9 the valid positions, so
  // 0 and 10 are the nearest misses on either side. The table's definitions also accept negative
  // numbers for built-in fields, which is why their case uses -3 where the list's uses -1.
  const TBadLookup bad[] = {
      {[&] { cursor->GetFieldDef(42); }, "42"},
      {[&] { cursor->GetPhysicalFieldDef(42); }, "42"},
      {[&] { cursor->Fields().FindFieldDefByNumber(0); }, "0"},
      {[&] { cursor->GetFieldDefByPosition(0); }, "0"},
      {[&] { cursor->GetFieldDefByPosition(10); }, "10"},
      {[&] { cursor->GetFieldDefByPosition(-1); }, "-1"},
      {[&] { cursor->GetPhysicalFieldDefByPosition(10); }, "10"},
      {[&] { cursor->GetPhysicalFieldDefByPosition(-3); }, "-3"},
      {[&] { cursor->GetFieldDefByName("Missing"); }, "Missing"},
      {[&] { cursor->GetSourceFieldDef("Missing"); }, "Missing"},
      {[&] { cursor->Fields().UpdatePhysicalFieldDef(10, renamed); }, "10"},
  };
  for (const TBadLookup& lookup : bad) {
    const EBriselEngineError error = RaisedEngineError(lookup.Call);
    EXPECT_EQ(error.ErrorCode, BRISEL_OUTOFRANGE) << lookup.Name;
    EXPECT_EQ(error.FieldName, lookup.Name);
    EXPECT_EQ(error.TableName, "Rules");
  }
  // Only the mode is switched back; the swapped FieldNo values stay in the list. The checks below
  // hold whichever of the two fields 7 selects, since both are four-byte integers.
  cursor->SetRestructureFieldMap(false);
  EXPECT_EQ(EngineErrorCode([&] { cursor->GetField(-1, record, isNull, {}); }), BRISEL_OUTOFRANGE)
      << "RecordID is read through the table's definitions";
  // An empty destination asks for the null flag alone and is accepted, unlike one that has bytes
  // but too few of them, as tested below.
  cursor->GetPhysicalField(RecordIDFieldNo, record, isNull, {});
  EXPECT_FALSE(isNull);

  // A value or destination too short for the field is the caller's
  // mistake; a field that lies outside the record, a damaged definition's.
  EXPECT_THROW(cursor->PutField(7, record, false, false, Int16Bytes(1)), std::length_error);
  TBytes shortValue(2);
  EXPECT_THROW(cursor->GetField(7, record, isNull, shortValue), std::length_error);
  // The integer needs five bytes from its offset, one for presence and four for the value, and
  // this record ends after two. The error is expected even when no value is fetched and when a
  // null is written.
  TBytes shortRecord(static_cast<std::size_t>(cursor->GetFieldDef(7).Offset) + 2);
  EXPECT_EQ(EngineErrorCode([&] { cursor->GetField(7, shortRecord, isNull, {}); }), BRISEL_FILECORRUPT);
  EXPECT_EQ(EngineErrorCode([&] { cursor->PutField(7, shortRecord, false, false, std::nullopt); }), BRISEL_FILECORRUPT);

  cursor->CloseCursor(1);
  EXPECT_EQ(cursor->GetFieldCount(), 0);
  EXPECT_EQ(cursor->GetRecordSize(), 0);
}

namespace {

// Parses and verifies text over the cursor's fields, as the SQL engine
// does for a calculated column.
std::unique_ptr<TExpToken> ParseOverFields(TDataCursor& cursor, const std::string& text) {
  TExpressionParser parser;
  parser.SetText(text, 1, 1);
  // The parser has to be moved to its first token before ParseExpression is called. The verifier
  // then fills each column token from the cursor's list, and the caller receives ownership of the
  // finished tree. The cursor is captured by reference, but the verifier that holds the callback
  // ends with this function.
  parser.NextToken();
  auto tree = parser.ParseExpression(ParseFlags::Predicates);
  TExpressionVerifier verifier;
  verifier.SetColumnCallback([&cursor](TExpToken& column) {
    // The existence check comes first because GetFieldDefByName raises an error for an unknown
    // name, while the callback reports one by returning false.
    if (!cursor.FieldExists(column.ColumnName)) return false;
    const TFieldDefinition& field = cursor.GetFieldDefByName(column.ColumnName);
    column.FieldNumber = static_cast<std::uint16_t>(field.FieldNo);
    column.DataType = field.DataType;
    column.SubType = field.SubType;
    column.Scale = field.PhysicalScale;
    column.SetDataSize(field.PhysicalSize);
    return true;
  });
  verifier.VerifyExpression(tree.get(), false, true);
  return tree;
}

}  // namespace

TEST_F(FieldAccess, CalculatedFieldsFollowEveryWrite) {
  CreateTable("Result", ResultFields());
  auto cursor = OpenCursor("Result");
  TCursorFields& fields = cursor->Fields();
  fields.SetCalculatedExpression(3, ParseOverFields(*cursor, "Amount * 2"));
  // Quad comes after Doubled in the list, so it sees Doubled's new value.
  fields.SetCalculatedExpression(4, ParseOverFields(*cursor, "Doubled * 2"));
  fields.SetCalculatedExpression(5, ParseOverFields(*cursor, "Name + '#'"));
  ASSERT_TRUE(fields.HasCalculatedFields());
  ASSERT_TRUE(cursor->GetFieldDef(3).Calculated);

  std::unique_ptr<TRecord> buffer = cursor->Buffers().CreateRecordBuffer();
  // The span points into the buffer, and the helpers below read through it, so the buffer must
  // live as long as they are used.
  const std::span<std::uint8_t> record = RecordBytes(*buffer);
  auto integer = [&](std::int32_t fieldNo) -> std::optional<std::int32_t> {
    bool isNull = true;
    TBytes value(4);
    cursor->GetField(fieldNo, record, isNull, value);
    return isNull ? std::nullopt : std::optional(LoadInt32(value.data()));
  };
  auto text = [&](std::int32_t fieldNo) {
    bool isNull = true;
    TBytes value(cursor->GetFieldDef(fieldNo).PhysicalSize);
    cursor->GetField(fieldNo, record, isNull, value);
    // The string is built up to the first zero byte, so it relies on the terminator that the
    // field's PhysicalSize has room for.
    return isNull ? std::string("(null)") : std::string(reinterpret_cast<const char*>(value.data()));
  };

  // One write runs the whole chain: 21 gives Doubled 42, and Quad then takes the new 42 and gives
  // 84. Name has not been written yet, so Tag is just "#".
  cursor->PutField(1, record, false, false, Int32Bytes(21));
  EXPECT_EQ(integer(3), 42);
  EXPECT_EQ(integer(4), 84);
  EXPECT_EQ(text(5), "#") << "a null text concatenates as an empty one";
  cursor->PutField(2, record, false, false, TextValue("Box"));
  EXPECT_EQ(text(5), "Box#");

  // A calculated field takes only the evaluation's values.
  cursor->PutField(3, record, false, false, Int32Bytes(5));
  EXPECT_EQ(integer(3), 42);
  // The fourth argument marks the write as the evaluation's own. Without it the 5 above was
  // dropped; with it the 5 is stored, and Quad keeps 84 where a recalculation would have given 10.
  cursor->PutField(3, record, false, true, Int32Bytes(5));
  EXPECT_EQ(integer(3), 5);
  EXPECT_EQ(integer(4), 84) << "a calculated write recalculates nothing";

  // A null passes through arithmetic, from Amount to Doubled and on to Quad. Text concatenation
  // treats it as empty instead, so Tag is not affected.
  cursor->PutField(1, record, false, false, std::nullopt);
  EXPECT_EQ(integer(3), std::nullopt);
  EXPECT_EQ(integer(4), std::nullopt);
  EXPECT_EQ(text(5), "Box#");

  // A memo without a value reads as null; one with a value is read whole
  // from its BLOB, here the one the caller has open and not posted.
  fields.SetCalculatedExpression(7, ParseOverFields(*cursor, "Notes IS NULL"));
  // Name plays no part in the new expression; writing it is just a way to have the calculated
  // fields evaluated.
  cursor->PutField(2, record, false, false, TextValue("Memo"));
  auto flag = [&] {
    bool isNull = true;
    TBytes value(2);
    cursor->GetField(7, record, isNull, value);
    EXPECT_FALSE(isNull);
    return value;
  };
  EXPECT_EQ(flag(), Int16Bytes(1));
  fields.SetCalculatedExpression(7, ParseOverFields(*cursor, "Notes LIKE '%box%'"));
  cursor->OpenBlob(6, record, {}, 2);
  for (const auto& [notes, matches] : {std::pair{"a box of letters", 1}, std::pair{"crates", 0}}) {
    // Truncating first matters because the second text is shorter. Written over the 16 bytes of "a
    // box of letters", "crates" would leave ten old bytes behind, and the size check after the
    // loop would find 16 instead of 6.
    cursor->TruncateBlob(6, record, false, 0);
    cursor->PutBlob(6, record, false, TextBytes(notes), 0);
    cursor->PutField(2, record, false, false, TextValue("Memo"));
    EXPECT_EQ(flag(), Int16Bytes(static_cast<std::uint16_t>(matches))) << notes;
  }
  EXPECT_EQ(cursor->GetBlobSize(6, record, false), 6) << "the caller's BLOB stays open";
  // A handle that designates no open BLOB fails the write that would
  // recalculate.
  EXPECT_EQ(EngineErrorCode([&] { cursor->PutField(6, record, false, false, Int32Bytes(-1000)); }),
            BRISEL_INVALIDBLOBOFFSET);
}

// A float field takes no NaN or infinity as a new value (by either
// numbering), with the conversion error and the record untouched; the
// evaluation's writes and the writes of stored values carry what they are
// given, so that a table that holds one from before still reads, optimizes
// and alters.
TEST_F(FieldAccess, AFloatTakesNoNaNOrInfinityAsANewValueButKeepsAStoredOne) {
  const auto floatBytes = [](double value) {
    TBytes bytes(8);
    StoreDouble(bytes.data(), value);
    return bytes;
  };
  const auto conversionMessage = [](const std::function<void()>& write) -> std::string {
    try {
      write();
    } catch (const EConvertError& error) {
      return error.what();
    }
    // An empty result means that nothing was thrown, and it matches none of the expected messages.
    // Exceptions of other types pass through and fail the test.
    return "";
  };
  CreateTable("Scores", Numbered({MakeField("ID", DT::Integer), MakeField("Score", DT::Float)}));
  auto cursor = OpenCursor("Scores");
  const TFieldDefinition& score = cursor->GetFieldDefByName("Score");
  const std::int32_t scoreNo = cursor->FindPhysicalFieldNumber("Score");
  const std::size_t width = score.PhysicalSize + 1u;

  // The sign of a NaN is not reported, so both give the same message, while the sign of an
  // infinity is.
  const std::pair<double, std::string> refused[] = {
      {std::numeric_limits<double>::quiet_NaN(), "'NAN' is not a valid floating point value"},
      {-std::numeric_limits<double>::quiet_NaN(), "'NAN' is not a valid floating point value"},
      {std::numeric_limits<double>::infinity(), "'INF' is not a valid floating point value"},
      {-std::numeric_limits<double>::infinity(), "'-INF' is not a valid floating point value"},
  };
  for (const auto& [value, message] : refused) {
    SCOPED_TRACE(message);
    TBytes record(static_cast<std::size_t>(cursor->GetRecordSize()), Untouched);
    // The copy is compared after both attempts, so a refused write may not change even the
    // presence byte.
    const TBytes before = record;
    EXPECT_EQ(conversionMessage(
                  [&, value = value] { cursor->PutField(score.FieldNo, record, false, false, floatBytes(value)); }),
              message);
    EXPECT_EQ(
        conversionMessage([&, value = value] { cursor->PutPhysicalField(scoreNo, record, false, floatBytes(value)); }),
        message);
    EXPECT_EQ(record, before);
  }
  // These are the limits of what is accepted: the largest and smallest finite values, the smallest
  // subnormal and negative zero. The comparison is by bytes, so the sign of -0.0 must survive,
  // which a numeric comparison would not notice.
  for (const double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::denorm_min(), -0.0, 2.5}) {
    TBytes record(static_cast<std::size_t>(cursor->GetRecordSize()), Untouched);
    cursor->PutField(score.FieldNo, record, false, false, floatBytes(value));
    EXPECT_EQ(TBytes(record.begin() + score.Offset, record.begin() + score.Offset + width),
              Stored(1, floatBytes(value), 8))
        << value;
  }

  // A NaN already in a record: the evaluation's write and the write of a
  // stored value keep it, and the table goes on through a rebuild and an
  // alteration with it.
  const TBytes nan = floatBytes(std::numeric_limits<double>::quiet_NaN());
  std::unique_ptr<TRecord> buffer = cursor->Buffers().CreateRecordBuffer();
  const std::span<std::uint8_t> record = RecordBytes(*buffer);
  cursor->PutField(score.FieldNo, record, false, true, nan);
  EXPECT_EQ(TBytes(record.begin() + score.Offset + 1, record.begin() + score.Offset + width), nan);
  // Clearing removes the NaN left by the evaluation's write, so the appended record can have it
  // only from WriteFieldValue. That call takes the field's definition instead of a number.
  cursor->ClearRecordBuffer(record);
  cursor->PutField(1, record, false, false, Int32Bytes(1));
  cursor->WriteFieldValue(score, record, false, false, nan);
  cursor->AppendRecord(record, {.ComputeHash = true});
  // The image is taken while the cursor is open and kept for the alteration below. The cursor is
  // then closed and released, because the optimizing and altering cursors ask for exclusive use.
  // The reference to the Score definition must not be used after that.
  TTableImage image = cursor->Rebuild().ImageOfOpenTable();
  cursor->CloseCursor(0);
  cursor.reset();

  // Each call opens a new cursor, so the value comes from the table as it is then and not from an
  // earlier buffer. Closing it again leaves the table free for the next exclusive cursor. The
  // field is looked up by name each time because the table is rebuilt between calls.
  const auto storedScore = [&] {
    auto reader = OpenCursor("Scores");
    std::unique_ptr<TRecord> row = reader->Buffers().CreateRecordBuffer();
    reader->SetToBegin();
    EXPECT_EQ(reader->GetNextRecord(RecordBytes(*row)), 0);
    bool isNull = true;
    TBytes value(8);
    reader->GetField(reader->GetFieldDefByName("Score").FieldNo, RecordBytes(*row), isNull, value);
    EXPECT_FALSE(isNull);
    reader->CloseCursor(0);
    return value;
  };
  EXPECT_EQ(storedScore(), nan);
  {
    // The enclosing block ends the exclusive cursor before storedScore opens the table again; the
    // alteration below is scoped the same way.
    TDataCursor optimizer(Db, false);
    optimizer.SetTableName("Scores");
    optimizer.SetExclusive(true);
    EXPECT_EQ(optimizer.OptimizeTable("", true, false), 1);
  }
  EXPECT_EQ(storedScore(), nan) << "after optimizing";
  {
    image.Definition.Fields.push_back(MakeField("Extra", DT::Integer));
    // ID is 1 and Score 2, so the added field takes the next number. The existing fields keep
    // theirs, and the record's Score has to come through the alteration byte for byte.
    image.Definition.Fields.back().FieldNo = 3;
    TDataCursor alter(Db, false);
    alter.SetTableName("Scores");
    alter.SetExclusive(true);
    EXPECT_TRUE(alter.AlterTable(image.Attributes, image.Definition, {.NoBackup = true}));
  }
  EXPECT_EQ(storedScore(), nan) << "after altering";
}
