// Table definitions through the cursor: every check of a definition and
// what it normalises, the page size a definition needs, and the field
// lists of result sets.
#include "engine/cursor/definitions/CursorDefinitions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Supplies the database and its folder to the tests below. It creates no table itself: tests that
// open a cursor call CreateSampleTable first, while the definition checks work on a cursor that
// has just been given a name.
class TableDefinitions : public TDatabaseTest {};

}  // namespace

// Table-driven: each case alters a fresh, valid sample and states either the error it must raise
// or what the accepted definition must look like. Cases with two faults at once pin the order of
// the checks, since the error that comes back shows which check ran first.
TEST_F(TableDefinitions, EveryCheckRaisesItsErrorAndWhatPassesIsNormalised) {
  using TChange = std::function<void(TTableAttributes&, TTableDefinition&)>;
  using TThen = std::function<void(const TTableDefinition&)>;
  // Code 0 means the definition must pass, and then Then, if given, inspects the normalised
  // result. For a refused case FieldName and IndexName are compared as well, so leaving them out
  // demands that the error names no field or index.
  struct TCase {
    std::string What;
    TChange Change;
    int Code;
    std::string FieldName{};
    std::string IndexName{};
    TThen Then{};
  };
  // 70 characters, ten more than a field name keeps, and all alike after the first, so a cut name
  // can be compared with a plain substr.
  const std::string long70 = "L" + std::string(69, 'x');

  const std::vector<TCase> cases = {
      // The table's attributes, in the order they are checked.
      {"sample as it is", [](auto&, auto&) {}, 0},
      {"encrypted without password",
       [](TTableAttributes& a, auto&) {
         a.Encrypted = true;
         a.Password = "";
       },
       BRISEL_INVALIDPASSWORD},
      {"encrypted with blanks for a password",
       [](TTableAttributes& a, auto&) {
         a.Encrypted = true;
         // Blanks count as no password, because the text is trimmed before it is judged.
         a.Password = "   ";
       },
       BRISEL_INVALIDPASSWORD},
      {"password of 129 bytes",
       [](TTableAttributes& a, auto&) {
         a.Encrypted = true;
         a.Password = std::string(129, 'p');
       },
       BRISEL_INVALIDPASSWORD},
      {"password of 128 bytes between blanks",
       [](TTableAttributes& a, auto&) {
         a.Encrypted = true;
         // 131 bytes as given, 128 once trimmed. It passes although 129 bytes are refused, so the
         // length is measured after trimming.
         a.Password = "  " + std::string(128, 'p') + " ";
       },
       0},
      {"an unencrypted table's password is not looked at", [](TTableAttributes& a, auto&) { a.Password = ""; }, 0},
      {"password before locale",
       [](TTableAttributes& a, auto&) {
         // The password stays at its default, which the check already refuses; the bad locale
         // would raise its own error if it were looked at first.
         a.Encrypted = true;
         a.Locale = 0x9999;
       },
       BRISEL_INVALIDPASSWORD},
      {"locale not installed", [](TTableAttributes& a, auto&) { a.Locale = 0x9999; }, BRISEL_CANNOTLOADLDDRV},
      {"installed locale", [](TTableAttributes& a, auto&) { a.Locale = 0x0409; }, 0},
      {"locale before field count",
       [](TTableAttributes& a, TTableDefinition& d) {
         a.Locale = 0x9999;
         d.Fields.clear();
       },
       BRISEL_CANNOTLOADLDDRV},
      {"no fields", [](auto&, TTableDefinition& d) { d.Fields.clear(); }, BRISEL_FLDLIMIT},
      {"1025 fields",
       [](auto&, TTableDefinition& d) {
         d.Fields.clear();
         // Rebuilds the field list from scratch with distinct names and numbers, so the count is
         // the one thing left to refuse.
         for (std::int16_t n = 1; n <= 1025; ++n)
           d.Fields.push_back(Field(n, "F" + std::to_string(n), TDataType::Integer));
         d.SecondaryIndexCount = 0;
       },
       BRISEL_FLDLIMIT},
      {"1024 fields",
       [](auto&, TTableDefinition& d) {
         d.Fields.clear();
         for (std::int16_t n = 1; n <= 1024; ++n)
           d.Fields.push_back(Field(n, "F" + std::to_string(n), TDataType::Integer));
         // The sample's secondary index was made for the fields just removed; a count of 0 keeps
         // it out of the check, so the result depends on the 1024 fields alone.
         d.SecondaryIndexCount = 0;
       },
       0},
      {"page size 1023", [](TTableAttributes& a, auto&) { a.IndexPageSize = 1023; }, BRISEL_INDEXLIMIT},
      {"page size 16385", [](TTableAttributes& a, auto&) { a.IndexPageSize = 16385; }, BRISEL_INDEXLIMIT},
      {"page size 16384", [](TTableAttributes& a, auto&) { a.IndexPageSize = 16384; }, 0},
      {"31 secondary indexes, page size valid",
       [](auto&, TTableDefinition& d) { d.SecondaryIndexCount = 31; }, BRISEL_INDEXLIMIT},
      {"BLOB block size 63", [](TTableAttributes& a, auto&) { a.BlobBlockSize = 63; }, BRISEL_BLOBLIMIT},
      {"BLOB block size 65537", [](TTableAttributes& a, auto&) { a.BlobBlockSize = 65537; }, BRISEL_BLOBLIMIT},
      {"BLOB block sizes 64 and 65536 are the bounds", [](TTableAttributes& a, auto&) { a.BlobBlockSize = 65536; },
       0},
      {"BLOB block size before fields",
       [](TTableAttributes& a, TTableDefinition& d) {
         a.BlobBlockSize = 63;
         // An empty field name would raise its own error, so getting the block-size error shows
         // that the attributes are finished before the first field is looked at.
         d.Fields[0].FieldName = "";
       },
       BRISEL_BLOBLIMIT},

      // Field names.
      {"RecordID in lower case between blanks", [](auto&, TTableDefinition& d) { d.Fields[1].FieldName = " recordid "; },
       BRISEL_INVALIDFIELDNAME, "recordid"},
      {"RecordHash", [](auto&, TTableDefinition& d) { d.Fields[1].FieldName = "RECORDHASH"; },
       BRISEL_INVALIDFIELDNAME, "RECORDHASH"},
      {"blank name", [](auto&, TTableDefinition& d) { d.Fields[1].FieldName = "   "; }, BRISEL_INVALIDFIELDNAME, ""},
      {"name starting with a digit", [](auto&, TTableDefinition& d) { d.Fields[1].FieldName = "2nd"; },
       BRISEL_INVALIDFIELDNAME, "2nd"},
      {"later characters are not looked at", [](auto&, TTableDefinition& d) { d.Fields[1].FieldName = "_a b-c!"; }, 0,
       {}, {}, [](const TTableDefinition& d) { EXPECT_EQ(d.Fields[1].FieldName, "_a b-c!"); }},
      {"a name may start with a UTF-8 letter", [](auto&, TTableDefinition& d) { d.Fields[1].FieldName = "Ölfass"; },
       0},
      {"the same trimmed name in another case",
       [](auto&, TTableDefinition& d) { d.Fields[4].FieldName = "  NAME "; }, BRISEL_INVALIDFIELDNAME, "Name"},
      {"a 70-character name is cut to 60", [&](auto&, TTableDefinition& d) { d.Fields[1].FieldName = long70; }, 0,
       {}, {}, [&](const TTableDefinition& d) { EXPECT_EQ(d.Fields[1].FieldName, long70.substr(0, 60)); }},
      {"two long names alike in their first 60 characters",
       [&](auto&, TTableDefinition& d) {
         d.Fields[1].FieldName = long70;
         // 65 characters that differ from the other name just in what is cut off. Names are
         // compared after the cut, so the two collide, and the error gives the 60-character form.
         d.Fields[2].FieldName = long70.substr(0, 60) + "other";
       },
       BRISEL_INVALIDFIELDNAME, long70.substr(0, 60)},

      // Field numbers and types.
      {"two fields of one number", [](auto&, TTableDefinition& d) { d.Fields[2].FieldNo = 2; }, BRISEL_INVALIDFLDTYPE,
       "Name"},
      {"a field's name before its number",
       [](auto&, TTableDefinition& d) {
         // The first field, ID, now shares its number with the fourth field and its name with the
         // fifth. The name clash is reported although the number clash sits earlier in the list,
         // so a field is compared by name with the others before its number is considered.
         d.Fields[3].FieldNo = 1;
         d.Fields[4].FieldName = "id";
       },
       BRISEL_INVALIDFIELDNAME, "ID"},
      {"fields in their order",
       [](auto&, TTableDefinition& d) {
         // Here the first field has a number clash and the fourth a name clash with the fifth. The
         // number error on ID wins: one field gets both its checks before the next field's name is
         // examined.
         d.Fields[3].FieldNo = 1;
         d.Fields[4].FieldName = "Notes";
       },
       BRISEL_INVALIDFLDTYPE, "ID"},
      {"two fields numbered 65535 and two numbered 65534",
       [](auto&, TTableDefinition& d) {
         // The numbers of RecordID and RecordHash are exempt from the duplicate check: two pairs
         // share them and the definition passes, whereas two fields numbered 2 are refused above.
         d.Fields[2].FieldNo = d.Fields[3].FieldNo = RecordIDFieldNo;
         d.Fields[4].FieldNo = d.Fields[0].FieldNo = RecordHashFieldNo;
         d.Indexes[1] = Index("ByName", {RecordIDFieldNo});
       },
       0},
      {"no data type", [](auto&, TTableDefinition& d) { d.Fields[2].DataType = TDataType::None; },
       BRISEL_INVALIDFLDTYPE, "Code"},
      {"string of size 0", [](auto&, TTableDefinition& d) { d.Fields[1].Size = 0; }, BRISEL_INVALIDFLDTYPE, "Name"},
      {"string of size 513", [](auto&, TTableDefinition& d) { d.Fields[1].Size = 513; }, BRISEL_INVALIDFLDTYPE,
       "Name"},
      {"bytes of size 0", [](auto&, TTableDefinition& d) { d.Fields.push_back(Field(6, "B", TDataType::Bytes)); },
       BRISEL_INVALIDFLDTYPE, "B"},
      {"varbytes of size 513",
       [](auto&, TTableDefinition& d) {
         d.Fields.push_back(Field(6, "V", TDataType::VarBytes, TSubType::None, 513));
       },
       BRISEL_INVALIDFLDTYPE, "V"},
      {"wide string of size 300",
       [](auto&, TTableDefinition& d) {
         // A wide character takes two bytes, so 300 of them need 600, while the next case shows
         // that 300 single-byte characters are accepted.
         d.Fields[1].SubType = TSubType::WideChar;
         d.Fields[1].Size = 300;
       },
       BRISEL_INVALIDFLDTYPE, "Name"},
      {"string of size 300",
       [](auto&, TTableDefinition& d) {
         d.Fields[1].Size = 300;
         d.Indexes[1] = Index("ByName", {1});
       },
       0, {}, {}, [](const TTableDefinition& d) { EXPECT_EQ(d.Fields[1].PhysicalSize, 301); }},
      {"wide string of size 256",
       [](auto&, TTableDefinition& d) {
         // The largest wide string tried: 256 x 2 bytes of text and one more make the physical
         // size of 513.
         d.Fields[1].SubType = TSubType::WideChar;
         d.Fields[1].Size = 256;
         // A key on this field would take 513 + 1 = 514 bytes, beyond the 337 that the cases below
         // allow on 1024-byte pages. Keying on ID keeps the index from failing a case about field
         // sizes.
         d.Indexes[1] = Index("ByName", {1});
       },
       0, {}, {}, [](const TTableDefinition& d) { EXPECT_EQ(d.Fields[1].PhysicalSize, 513); }},

      // Value texts.
      {"integer default that is no number", [](auto&, TTableDefinition& d) { d.Fields[0].DefaultValue = "abc"; },
       BRISEL_INVALIDVCHKSTRUCT, "ID"},
      {"small integer minimum beyond its range", [](auto&, TTableDefinition& d) { d.Fields[2].MinValue = "70000"; },
       BRISEL_INVALIDVCHKSTRUCT, "Code"},
      {"BLOB maximum", [](auto&, TTableDefinition& d) { d.Fields[3].MaxValue = "1"; }, BRISEL_INVALIDVCHKSTRUCT,
       "Notes"},
      {"value texts that suit their types",
       [](auto&, TTableDefinition& d) {
         // One accepted text per kind of check: a whole number, a negative small integer, a
         // decimal for the field of scale 2, and free text for the string.
         d.Fields[0].DefaultValue = "42";
         d.Fields[2].MinValue = "-5";
         d.Fields[4].MaxValue = "12.50";
         d.Fields[1].DefaultValue = "anything";
       },
       0},

      // Compression and calculated fields.
      {"BLOB compressed at level 9", [](auto&, TTableDefinition& d) { d.Fields[3].Compression = 9; }, 0},
      {"BLOB compressed at level 10", [](auto&, TTableDefinition& d) { d.Fields[3].Compression = 10; },
       BRISEL_INVALIDFLDTYPE, "Notes"},
      {"integer compressed", [](auto&, TTableDefinition& d) { d.Fields[0].Compression = 1; }, BRISEL_INVALIDFLDTYPE,
       "ID"},
      {"calculated field where none is allowed", [](auto&, TTableDefinition& d) { d.Fields[2].Calculated = true; },
       BRISEL_INVALIDFLDTYPE, "Code"},

      // What passing fields become.
      {"sizes and scales that mean nothing are cleared, offsets follow",
       [](auto&, TTableDefinition& d) {
         // An integer has neither size nor scale, and the offset is deliberately wrong: the check
         // must clear the first two and work out the third anew instead of trusting the caller.
         d.Fields[0].Size = 10;
         d.Fields[0].Scale = 3;
         d.Fields[0].Offset = 999;
         d.Fields[1].FieldName = "  Name\t";
       },
       0, {}, {},
       [](const TTableDefinition& d) {
         EXPECT_EQ(d.Fields[0].Size, 0);
         EXPECT_EQ(d.Fields[0].Scale, 0);
         EXPECT_EQ(d.Fields[4].Scale, 2);
         EXPECT_EQ(d.Fields[4].PhysicalScale, 2);
         EXPECT_EQ(d.Fields[1].FieldName, "Name");
         // The first field starts at 25, behind the record's fixed part of 1 status byte, 4 for
         // the number, 4 for the RecordID and 16 for the hash. Each next offset adds the field's
         // physical size and a presence byte: 25 + 1 + 4 = 30, 30 + 1 + 21 = 52, 52 + 1 + 2 = 55,
         // 55 + 1 + 8 = 64.
         const std::vector<std::uint16_t> offsets = {25, 30, 52, 55, 64};
         const std::vector<std::uint16_t> sizes = {4, 21, 2, 8, 34};
         for (std::size_t i = 0; i < offsets.size(); ++i) {
           EXPECT_EQ(d.Fields[i].Offset, offsets[i]) << i;
           EXPECT_EQ(d.Fields[i].PhysicalSize, sizes[i]) << i;
         }
       }},

      // Secondary index names.
      {"index name starting with a digit", [](auto&, TTableDefinition& d) { d.Indexes[1].IndexName = "1st"; },
       BRISEL_INVALIDINDEXNAME, {}, "1st"},
      {"blank index name", [](auto&, TTableDefinition& d) { d.Indexes[1].IndexName = "  "; }, BRISEL_INVALIDINDEXNAME,
       {}, ""},
      {"two indexes of one trimmed name",
       [](auto&, TTableDefinition& d) {
         d.Indexes[2] = Index(" BYNAME ", {1});
         // The count has to cover slot 2, or the clash would go unnoticed, as the next case shows.
         // The error carries the first index's spelling, not the one of the clashing entry.
         d.SecondaryIndexCount = 2;
       },
       BRISEL_INDEXEXISTS, {}, "ByName"},
      {"indexes past the count are not looked at",
       [](auto&, TTableDefinition& d) { d.Indexes[2] = Index("1st", {99}); }, 0},

      // The primary index.
      {"primary index without key fields becomes the RecordID index",
       [](auto&, TTableDefinition& d) {
         // Name, direction and compression are all set to something else to show that a primary
         // index without key fields is replaced as a whole, not just completed.
         d.Indexes[0].IndexName = "Named";
         d.Indexes[0].Descending = true;
         d.Indexes[0].Compression = KeyCompression::Full;
       },
       0, {}, {}, [](const TTableDefinition& d) { EXPECT_EQ(d.Indexes[0], DefaultPrimaryIndexDefinition()); }},
      {"primary index is nameless and unique",
       [](auto&, TTableDefinition& d) { d.Indexes[0] = Index("Named", {1, 3}, false); }, 0, {}, {},
       [](const TTableDefinition& d) {
         EXPECT_EQ(d.Indexes[0].IndexName, "");
         EXPECT_TRUE(d.Indexes[0].Unique);
         // ID gives 4 + 1 bytes and Code 2 + 1. The index was passed as non-unique, but it is made
         // unique before its size is worked out, so no RecordID is added to the key.
         EXPECT_EQ(d.Indexes[0].KeySize, 5 + 3);
         EXPECT_EQ(d.Indexes[0].KeyFieldCount, 2);
       }},
      {"primary index on an unknown field", [](auto&, TTableDefinition& d) { d.Indexes[0] = Index("", {9}); },
       BRISEL_INVALIDIDXDESC, "9", "Primary"},

      // Key fields and key sizes.
      {"non-unique index on a 4-byte integer", [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("ByID", {1}, false); },
       0, {}, {},
       [](const TTableDefinition& d) {
         // Four bytes of integer, its presence byte, and the 4-byte RecordID that tells equal keys
         // apart in a non-unique index. That RecordID is not a key field, so the count below stays
         // at 1.
         EXPECT_EQ(d.Indexes[1].KeySize, 4 + 1 + 4);
         EXPECT_EQ(d.Indexes[1].KeyFieldCount, 1);
       }},
      {"key fields 3, 0, 5", [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("ByCode", {3, 0, 5}); },
       BRISEL_INVALIDIDXDESC, "0", "ByCode"},
      {"key fields 3, 0, 0 end after one field",
       [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("ByCode", {3, 0, 0}); }, 0, {}, {},
       [](const TTableDefinition& d) {
         // Zeros at the end of the list close it, and the count is taken from there. A zero with a
         // field number after it, as in the case before, is refused as field "0".
         EXPECT_EQ(d.Indexes[1].KeyFieldCount, 1);
         EXPECT_EQ(d.Indexes[1].KeySize, 2 + 1);
       }},
      {"RecordID and RecordHash in a key",
       [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("ByHash", {RecordHashFieldNo, RecordIDFieldNo, 2}); }, 0,
       {}, {}, [](const TTableDefinition& d) { EXPECT_EQ(d.Indexes[1].KeySize, 17 + 5 + 22); }},
      {"unknown key field", [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("ByName", {2, 77}); },
       BRISEL_INVALIDIDXDESC, "77", "ByName"},
      {"BLOB key field", [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("ByNotes", {2, 4}); },
       BRISEL_SEARCHCOLREQD, "Notes", "ByNotes"},
      {"index without key fields", [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("Empty", {}); },
       BRISEL_INVALIDKEY, {}, "Empty"},
      {"key of 337 bytes on 1024-byte pages",
       [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("Long", {AddString(d, 335)}); }, 0},
      {"key of 338 bytes on 1024-byte pages",
       [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("Long", {AddString(d, 336)}); }, BRISEL_INVALIDKEY, {},
       "Long"},
      {"the RecordID a non-unique key adds is not counted against the bound",
       [](auto&, TTableDefinition& d) { d.Indexes[1] = Index("Long", {AddString(d, 335)}, false); }, 0, {}, {},
       [](const TTableDefinition& d) { EXPECT_EQ(d.Indexes[1].KeySize, 337 + 4); }},
      {"key of 4106 bytes on 16384-byte pages",
       [](TTableAttributes& a, TTableDefinition& d) {
         a.IndexPageSize = 16384;
         d.Indexes[1] = Index("Long", {});
         // Seven strings of 512 give 7 x 514 = 3598 key bytes, and the last one of 506 adds 508,
         // which makes 4106. AddString appends the field to the definition and answers its number,
         // so the call order also fixes the field order.
         for (std::size_t i = 0; i < 7; ++i) d.Indexes[1].KeyFields[i] = AddString(d, 512);
         d.Indexes[1].KeyFields[7] = AddString(d, 506);
       },
       0, {}, {}, [](const TTableDefinition& d) { EXPECT_EQ(d.Indexes[1].KeySize, 4106); }},
      {"key of 4107 bytes on 16384-byte pages",
       [](TTableAttributes& a, TTableDefinition& d) {
         a.IndexPageSize = 16384;
         d.Indexes[1] = Index("Long", {});
         for (std::size_t i = 0; i < 7; ++i) d.Indexes[1].KeyFields[i] = AddString(d, 512);
         // One character more than the case above: 3598 + 509 = 4107, the first size refused on
         // 16384-byte pages.
         d.Indexes[1].KeyFields[7] = AddString(d, 507);
       },
       BRISEL_INVALIDKEY, {}, "Long"},

      // The full-text index.
      {"full-text index on a string and a memo",
       [](auto&, TTableDefinition& d) {
         d.Indexes[TextIndexNumber].KeyFields[0] = 2;
         d.Indexes[TextIndexNumber].KeyFields[1] = 4;
       },
       0, {}, {},
       [](const TTableDefinition& d) {
         const TIndexDefinition& text = d.Indexes[TextIndexNumber];
         EXPECT_EQ(text.IndexName, "Sys Text");
         // The key size is not summed from the key fields as for other indexes: the memo in this
         // list would not even be allowed in an ordinary key. Size, full compression and the
         // statistics flag are set by the check, and the count is taken from the list.
         EXPECT_EQ(text.KeySize, 68);
         EXPECT_EQ(text.Compression, KeyCompression::Full);
         EXPECT_TRUE(text.NoKeyStatistics);
         EXPECT_EQ(text.KeyFieldCount, 2);
       }},
      {"a table without full-text index still gets its definition", [](auto&, auto&) {}, 0, {}, {},
       [](const TTableDefinition& d) { EXPECT_EQ(d.Indexes[TextIndexNumber], EmptyTextIndexDefinition()); }},
      {"full-text index on an integer",
       [](auto&, TTableDefinition& d) { d.Indexes[TextIndexNumber].KeyFields[0] = 1; }, BRISEL_SEARCHCOLREQD, "ID",
       "Sys Text"},
      {"full-text index on RecordID",
       [](auto&, TTableDefinition& d) { d.Indexes[TextIndexNumber].KeyFields[0] = RecordIDFieldNo; },
       BRISEL_INVALIDIDXDESC, "65535", "Sys Text"},
      {"full-text key fields 2, 0, 4",
       [](auto&, TTableDefinition& d) {
         d.Indexes[TextIndexNumber].KeyFields[0] = 2;
         // Slot 1 keeps its 0, so the list has a gap. It is refused just as in a secondary index.
         d.Indexes[TextIndexNumber].KeyFields[2] = 4;
       },
       BRISEL_INVALIDIDXDESC, "0", "Sys Text"},
      {"secondary indexes before the full-text index",
       [](auto&, TTableDefinition& d) {
         // An integer in the full-text index and an unknown field in ByName are both errors; the
         // one for field 66 comes back, so the secondary indexes are checked first.
         d.Indexes[TextIndexNumber].KeyFields[0] = 1;
         d.Indexes[1] = Index("ByName", {66});
       },
       BRISEL_INVALIDIDXDESC, "66", "ByName"},
  };

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The cursor is never opened. The check needs no table on disk, and the name set here is what
    // a raised error must carry as its TableName.
    TDataCursor cursor(Db, false);
    cursor.SetTableName("Box");
    // Both sizes are the smallest accepted, as 1023 and 63 are refused above, so the unchanged
    // sample covers the lower bounds. Attributes and definition are rebuilt for each case because
    // the check and Change both write to them.
    TTableAttributes attributes{.IndexPageSize = 1024, .BlobBlockSize = 64};
    TTableDefinition definition = SampleDefinition();
    c.Change(attributes, definition);
    if (c.Code == 0) {
      // The definition is normalised in place, so Then sees what the check made of it, not what
      // the case passed in.
      EXPECT_EQ(EngineErrorCode([&] { cursor.Definitions().CheckTableDefinition(attributes, definition, false); }), 0);
      if (c.Then) c.Then(definition);
      continue;
    }
    const EBriselEngineError error =
        RaisedEngineError([&] { cursor.Definitions().CheckTableDefinition(attributes, definition, false); });
    EXPECT_EQ(error.ErrorCode, c.Code);
    // Compared even when the case names no field or index: the strings are then empty, and an
    // error that blamed one wrongly would fail here.
    EXPECT_EQ(error.FieldName, c.FieldName);
    EXPECT_EQ(error.IndexName, c.IndexName);
    EXPECT_EQ(error.TableName, "Box");
  }
}

TEST_F(TableDefinitions, CalculatedFieldsPassWhereAllowed) {
  TDataCursor cursor(Db, false);
  std::vector<TFieldDefinition> fields = SampleDefinition().Fields;
  fields[2].Calculated = true;
  fields[3].Offset = 1234;
  // The first argument decides whether offsets are assigned, the last whether calculated fields
  // are allowed. The first call therefore validates the list and leaves the deliberately wrong
  // 1234 alone.
  cursor.Definitions().CheckFieldDefs(false, fields, true);
  EXPECT_EQ(fields[3].Offset, 1234) << "offsets are kept when not assigned";
  cursor.Definitions().CheckFieldDefs(true, fields, true);
  // Code would have taken 3 bytes and put Notes at 55; being calculated it is skipped, and Notes
  // moves up to 52, where Code would have started.
  EXPECT_EQ(fields[3].Offset, 25 + 5 + 22) << "a calculated field takes no room in the record";
}

// The cases come in pairs one character apart, on either side of a step. 254 characters make a
// 256-byte key and fit 4096, 255 make 257 and need 8192; the next step lies between 512 and 513
// bytes.
TEST_F(TableDefinitions, PageSizeSuitsTheLongestKey) {
  struct TCase {
    std::uint16_t StringSize;
    // Here the RecordID of a non-unique key does count: 250 + 2 + 4 = 256 still fits 4096, and 251
    // does not. The bound in CheckTableDefinition leaves those 4 bytes out, so the two
    // calculations must not be merged.
    bool Unique;
    std::int32_t PageSize;
  };
  // A string of size n makes a key of n + 2 bytes, 4 more when not unique.
  const TCase cases[] = {
      {254, true, 4096}, {255, true, 8192},  {250, false, 4096}, {251, false, 8192},
      {510, true, 8192}, {511, true, 16384}, {506, false, 8192}, {507, false, 16384},
  };
  TDataCursor cursor(Db, false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.StringSize) + (c.Unique ? " unique" : " non-unique"));
    TTableDefinition definition = SampleDefinition();
    // AddString appends to the field list, which is why the definition is built anew for each case
    // and the field is found at the back afterwards. The long index goes into slot 2, so the
    // result must come from the longest key and not from the first.
    definition.Indexes[2] = Index("Long", {AddString(definition, c.StringSize)}, c.Unique);
    definition.SecondaryIndexCount = 2;
    EXPECT_EQ(cursor.CalcIndexPageSize(definition.Fields, definition.Indexes, definition.SecondaryIndexCount),
              c.PageSize);
    EXPECT_EQ(definition.Fields.back().PhysicalSize, c.StringSize + 1);
  }

  // The primary index is completed first; unknown fields count nothing.
  TTableDefinition definition = SampleDefinition();
  // Neither number exists in the sample. The calculation skips them without an error, unlike
  // CheckTableDefinition, and ends at the 4096 that short keys get.
  definition.Indexes[1] = Index("Unknown", {99, 98});
  EXPECT_EQ(cursor.CalcIndexPageSize(definition.Fields, definition.Indexes, 1), 4096);
  EXPECT_EQ(definition.Indexes[0], DefaultPrimaryIndexDefinition());
  // The call above has replaced the primary index by the default one, so it is emptied again
  // before its key fields are filled in by hand.
  definition.Indexes[0] = Index("", {});
  // 31 x 17 = 527 bytes, past the 512 that still fit 8192. With a secondary count of 0 the primary
  // index alone decides the page size.
  for (std::size_t i = 0; i < 31; ++i) definition.Indexes[0].KeyFields[i] = RecordHashFieldNo;
  EXPECT_EQ(cursor.CalcIndexPageSize(definition.Fields, definition.Indexes, 0), 16384) << "31 x 17 bytes";
}

TEST_F(TableDefinitions, ResultSetFieldListsTakeCalculatedFieldsAtTheEnd) {
  CreateSampleTable(Db, "Box");
  TDataCursor cursor(Db, false);
  cursor.SetTableName("Box");
  cursor.OpenCursor(false, false);
  // Taken before the list changes: the calculated fields are expected to start exactly here,
  // behind the stored part of the record.
  const std::int32_t stored = cursor.Fields().RecordSize();
  ASSERT_FALSE(cursor.Fields().HasCalculatedFields());

  // A copy of the installed list, so editing it leaves the cursor untouched until SetFieldDefs is
  // called.
  std::vector<TFieldDefinition> fields = cursor.Fields().Defs();
  TFieldDefinition total = Field(6, "  Total ", TDataType::Float);
  total.Calculated = true;
  TFieldDefinition label = Field(7, "Label", TDataType::String, TSubType::None, 10);
  label.Calculated = true;
  fields.push_back(total);
  fields.push_back(label);
  // Wrong on purpose: if SetFieldDefs recomputed the offsets of stored fields, this value would
  // vanish.
  fields[1].Offset = 999;

  // A faulty list changes nothing.
  std::vector<TFieldDefinition> faulty = fields;
  // Clashes with the first field, ID, in another case. The fault is in the last entry, so the
  // checks after it show that nothing is installed until the whole list has passed.
  faulty[6].FieldName = "id";
  EXPECT_EQ(EngineErrorCode([&] { cursor.SetFieldDefs(faulty); }), BRISEL_INVALIDFIELDNAME);
  EXPECT_EQ(cursor.Fields().FieldCount(), 5);
  EXPECT_EQ(cursor.Fields().RecordSize(), stored);

  cursor.SetFieldDefs(fields);
  const std::vector<TFieldDefinition>& installed = cursor.Fields().Defs();
  ASSERT_EQ(installed.size(), 7u);
  EXPECT_EQ(installed[1].Offset, 999) << "stored fields keep their offsets";
  EXPECT_EQ(installed[5].FieldName, "Total");
  EXPECT_EQ(installed[5].Offset, stored);
  // Total takes 8 bytes and its presence byte, so Label follows 9 bytes later. Label itself needs
  // 10 + 1 bytes and a presence byte, which brings the record to stored + 21.
  EXPECT_EQ(installed[6].Offset, stored + 8 + 1);
  EXPECT_EQ(cursor.Fields().RecordSize(), stored + 8 + 1 + 11 + 1);
  EXPECT_TRUE(cursor.Fields().HasCalculatedFields());
}

TEST_F(TableDefinitions, FieldOriginsNameTableFieldAndDatabase) {
  // Long enough that, with the dot and the 50-character field name set below, the origin would be
  // 60 + 1 + 50 = 111 characters and has to be cut to 100.
  const std::string longName(60, 'T');
  CreateSampleTable(Db, longName);
  TDataCursor cursor(Db, false);
  cursor.SetTableName(longName);
  // Has to come before OpenCursor: the origins are still empty after opening, as the next check
  // confirms, so what the loop finds was written by SetFieldOrigins.
  cursor.SetResultSet(true);
  cursor.OpenCursor(false, false);
  ASSERT_EQ(cursor.Fields().Defs()[1].Origin, "") << "a result set's fields have no origin yet";
  // Renames the field in the cursor's own list and not in the table, which is enough because the
  // origin is built from the list's current names.
  cursor.Fields().MutableDefs()[1].FieldName = std::string(50, 'N');
  cursor.SetFieldOrigins();
  for (const TFieldDefinition& field : cursor.Fields().Defs()) {
    SCOPED_TRACE(field.FieldName);
    // For the renamed field this keeps 39 of its 50 letters; the shorter names come through whole.
    EXPECT_EQ(field.Origin, (longName + "." + field.FieldName).substr(0, 100));
    EXPECT_LE(field.Origin.size(), 100u);
    EXPECT_EQ(field.SourceFieldNo, field.FieldNo);
    EXPECT_EQ(field.SourceDatabase, Folder.Path);
  }
  EXPECT_EQ(cursor.Fields().RecordSize(), cursor.Table()->GetPhysicalRecordSize()) << "no calculated field";
}
