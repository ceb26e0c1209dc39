// The cursor's field list and the access to field values in record buffers.
//
// A table cursor's list is a copy of the table's definitions, made at open;
// a query result's list is installed by the SQL engine. The list, the
// record size and the table's locale live here for the cursor's life
// between open and close. Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/locales/DataLocales.h"

namespace brisel {

class TDataCursor;

class TCursorFields {
 public:
  explicit TCursorFields(TDataCursor& cursor) : Cursor(cursor) {}
  TCursorFields(const TCursorFields&) = delete;
  TCursorFields& operator=(const TCursorFields&) = delete;

  // Copies the open table's definitions and notes what they hold (autoinc,
  // constraints, defaults); sets origins unless the cursor is a result set.
  void BuildFieldList();
  void ClearFieldList();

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

 private:
  TDataCursor& Cursor;
  std::vector<TFieldDefinition> FieldDefs;
  std::int32_t BufferSize = 0;
  TLocaleId LocaleId = 0;
  const TCollationTable* CollationTable = nullptr;
  bool Constraints = false;
  bool Defaults = false;
  bool CalculatedFields = false;
  bool AutoInc = false;
};

}  // namespace brisel
