// The cursor's field list and the access to field values in record buffers.
//
// A table cursor's list is a copy of the table's definitions, made at open;
// a query result's list is installed by the SQL engine, which also hands
// each calculated column its parsed expression. The list, the record size,
// the table's locale and those expressions live here for the cursor's life
// between open and close.
//
// A field value in a record buffer is a presence byte (1 present, 0 null)
// at the field's Offset, then PhysicalSize bytes in the type's stored form;
// RecordID and RecordHash have no presence byte and are never null.
//
//   bool isNull = false;
//   std::array<std::uint8_t, 4> amount{};
//   fields.GetField(3, record, isNull, amount);
//   fields.PutField(2, record, false, false, TextValue("Box"));   // recalculates
//   fields.PutField(3, record, false, false, std::nullopt);       // null
//
// Two numberings are in use: the cursor's list ("GetField",
// "GetFieldDef": what the cursor shows) and the table's definitions
// ("physical": what is stored). A field number is its 1-based position,
// except while a table is restructured (RestructureFieldMap), when local
// lookups search the FieldNo kept in the definitions, so that fields keep
// their identity while their positions change.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/expr/ExpressionHost.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/locales/DataLocales.h"

namespace brisel {

class TCursorBlobs;
class TCursorState;
class TDataTable;
class TExpToken;

// A value to write: its bytes in the field type's stored form, or
// std::nullopt for null. A String's text ends at its first zero byte or at
// the end of the bytes (a two-byte-character String at its first zero
// character); a BLOB's value is its 4-byte handle; any other type needs its
// PhysicalSize bytes. A value or destination shorter than the field needs
// is a caller's mistake and throws std::length_error.
using TFieldValue = std::optional<std::span<const std::uint8_t>>;

// The bytes of text, as a String value.
inline TFieldValue TextValue(std::string_view text) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The evaluator reaches the fields of a record buffer through the private
// binding: the record context of an evaluation is the record's span.
class TCursorFields : private TExpressionBinding {
 public:
  // blobs: a calculated field's expression reads BLOB values through it.
  TCursorFields(const TCursorState& state, TCursorBlobs& blobs);
  ~TCursorFields() override;
  TCursorFields(const TCursorFields&) = delete;
  TCursorFields& operator=(const TCursorFields&) = delete;

  // Copies the open table's definitions and notes what they hold (autoinc,
  // constraints, defaults); sets origins unless the cursor is a result set.
  // Expressions of an earlier list are freed.
  void BuildFieldList();
  void ClearFieldList();
  // A closing cursor's list goes to its table for the next cursor's
  // (TDataTable::KeepSpareFieldList); the list is then empty.
  void GiveFieldListTo(TDataTable& table);

  const std::vector<TFieldDefinition>& Defs() const { return FieldDefs; }
  std::vector<TFieldDefinition>& MutableDefs() { return FieldDefs; }
  std::int32_t FieldCount() const { return static_cast<std::int32_t>(FieldDefs.size()); }
  // The length of a record buffer of this cursor.
  std::int32_t RecordSize() const { return BufferSize; }
  void SetRecordSize(std::int32_t value) { BufferSize = value; }
  TLocaleId Locale() const { return LocaleId; }
  // The locale's 256-byte collation table; nullptr for locale 0.
  const TCollationTable* Collation() const { return CollationTable; }
  // Takes the locale (and its collation) of the open table.
  void SetLocale(TLocaleId locale);

  bool HasConstraints() const { return Constraints; }
  bool HasDefaults() const { return Defaults; }
  bool HasCalculatedFields() const { return CalculatedFields; }
  void SetHasCalculatedFields(bool value) { CalculatedFields = value; }
  bool HasAutoInc() const { return AutoInc; }

  // --- calculated fields

  // Makes the field at position of the list a calculated one, computed
  // from tree (owned from now on, replacing an earlier one) whenever
  // another field of a record buffer is written. The tree is verified: its
  // column nodes carry the table's field numbers in FieldNumber, and its
  // result has the field's data type. 9985 for a position outside the list.
  void SetCalculatedExpression(std::int32_t position, std::unique_ptr<TExpToken> tree);
  // The tree of the field at position; nullptr when it has none.
  TExpToken* CalculatedExpression(std::int32_t position) const;
  // Evaluates every calculated field that has a tree, in list order, into
  // record (so a field sees what earlier ones got in the same pass); a null
  // result stores null. Nothing without calculated fields or while a
  // field value is being read for an evaluation. Errors of the evaluator
  // propagate.
  void CalcFields(std::span<std::uint8_t> record);
  // The evaluator's source of field values: node (a column) receives the
  // value of the table's field number node.FieldNumber in record, with its
  // null flag. A BLOB gives its whole data, read through an engine's
  // opening that leaves record as it is (a memo followed by a zero byte);
  // a null one an empty value (a memo a single zero byte). Always true.
  bool GetCalcFieldValue(std::span<const std::uint8_t> record, TExpToken& node);

  // --- field values

  // isNull, and with a non-empty destination the value bytes (4 for a
  // BLOB: the handle; PhysicalSize otherwise; copied also when null).
  void GetField(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool& isNull,
                std::span<std::uint8_t> value) const;
  // Writes value (std::nullopt: null) into the field, then recalculates
  // unless the field is itself calculated. empty: an open BLOB's handle
  // stands for an empty value. calculated: the write comes from the
  // evaluation (other writes to a calculated field are ignored).
  void PutField(std::int32_t fieldNo, std::span<std::uint8_t> record, bool empty, bool calculated,
                const TFieldValue& value);
  // The same through the table's definitions.
  void GetPhysicalField(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool& isNull,
                        std::span<std::uint8_t> value) const;
  void PutPhysicalField(std::int32_t fieldNo, std::span<std::uint8_t> record, bool empty, const TFieldValue& value);

  // Reads the field definition describes; value as for GetField. 8962 when
  // the definition places the field outside record.
  void ReadFieldValue(const TFieldDefinition& definition, std::span<const std::uint8_t> record, bool& isNull,
                      std::span<std::uint8_t> value) const;
  // Writes as PutField does, through definition.
  void WriteFieldValue(const TFieldDefinition& definition, std::span<std::uint8_t> record, bool empty, bool calculated,
                       const TFieldValue& value);

  // --- field definitions (references stay valid until the list or the
  // table's definitions change)

  // By position in the list, or by FieldNo while restructuring.
  const TFieldDefinition& GetFieldDef(std::int32_t fieldNo) const;
  // The same in the table's definitions.
  const TFieldDefinition& GetPhysicalFieldDef(std::int32_t fieldNo) const;
  // Positions 1 .. FieldCount(); 9985 otherwise.
  const TFieldDefinition& GetFieldDefByPosition(std::int32_t position) const;
  // The first entry of the list with that FieldNo; 9985 when none.
  const TFieldDefinition& FindFieldDefByNumber(std::int32_t fieldNo) const;
  // The table's definition at position; -1 and -2 give RecordID and
  // RecordHash. 9985 otherwise.
  const TFieldDefinition& GetPhysicalFieldDefByPosition(std::int32_t position) const;
  // The table's definition with that FieldNo; nullptr when none.
  const TFieldDefinition* FindPhysicalFieldDefByNumber(std::int32_t fieldNo) const;
  // The first entry of the list of that name, compared without regard to
  // case; 9985 naming it when none.
  const TFieldDefinition& GetFieldDefByName(std::string_view name) const;
  bool FieldExists(std::string_view name) const;
  // The table's definition of that name ("RecordID" and "RecordHash"
  // included); nullptr when none.
  const TFieldDefinition* FindPhysicalFieldDef(std::string_view name) const;
  // The table's position of that name: -1 and -2 for the built-in fields, 0
  // when none.
  std::int32_t FindPhysicalFieldNumber(std::string_view name) const;
  // The table's definition of the source field of the named field of the
  // list; nullptr when it has none (SourceFieldNo 0).
  const TFieldDefinition* GetSourceFieldDef(std::string_view name) const;
  // Copies the names, numbers, subtype, description, required flag and
  // value texts of definition into the table's definition at position;
  // type, size and offset stay. 9985 for a position outside the table.
  void UpdatePhysicalFieldDef(std::int32_t position, const TFieldDefinition& definition);
  // Index n: 0 primary, 1-30 secondary, 31 full-text; another n throws
  // std::out_of_range.
  const TIndexDefinition& GetIndexDef(std::int32_t n) const;

  // The table's record size, field count and BLOB field count; 0 while the
  // cursor is closed.
  std::int32_t GetRecordSize() const;
  std::int32_t GetFieldCount() const;
  std::int32_t GetBlobFieldCount() const;

 private:
  // The open table; 8709 while the cursor is closed.
  TDataTable& OpenTable() const;
  [[noreturn]] void RaiseFieldNumber(std::int32_t fieldNo) const;
  void WriteString(const TFieldDefinition& definition, std::span<std::uint8_t> field,
                   std::span<const std::uint8_t> value) const;
  // recordContext: the std::span<const std::uint8_t> of the record.
  void GetColumnValue(const void* recordContext, TExpToken& column) override;

  const TCursorState& State;
  TCursorBlobs& Blobs;
  std::vector<TFieldDefinition> FieldDefs;
  // The parsed expression of each calculated field, by list position - 1;
  // shorter than the list when the last fields have none.
  std::vector<std::unique_ptr<TExpToken>> Expressions;
  std::int32_t BufferSize = 0;
  TLocaleId LocaleId = 0;
  const TCollationTable* CollationTable = nullptr;
  bool Constraints = false;
  bool Defaults = false;
  bool CalculatedFields = false;
  bool AutoInc = false;
  // Set while a field value is read for an evaluation, so that reading it
  // never starts another.
  bool Duziderov = false;
};

}  // namespace brisel
