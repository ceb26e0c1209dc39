// Giving an existing table a new definition: a new field list, index list,
// full-text parameters and attributes. The change decides the work: a
// change of names, descriptions or header attributes only rewrites the
// definitions in place; a change of the records' layout (a field's type,
// size or constraints, the field count, the locale, page or block sizes,
// encryption) makes a new table into which every record is copied field by
// field and converted, which then takes the old table's place. A change of
// the indexes or full-text parameters alone rebuilds the changed indexes in
// the table's own files (a full-text index that must be built again still
// takes the copy, which gives the same table).
//
//   TTableDefinition definition = ...;       // fields keep their numbers
//   cursor.SetTableName("Box");
//   cursor.SetExclusive(true);
//   cursor.SetDataLostEvent(...);             // optional
//   const bool done = cursor.AlterTable(attributes, definition, {});
//
// Fields are matched by number, never by name or position. A value that is
// lost on the way (a dropped field, a value that does not convert, a record
// that breaks a unique index or a constraint) is reported through the
// cursor's data-lost event, whose handler may stop asking or abort; an
// abort (or any failure) leaves the old table as it was. Indexes are
// rebuilt with copies of all three files beside the table, made under the
// table's restore marker (TTableCopies): a process killed midway leaves the
// old table to whoever opens it next, and nothing beside it.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/cursor/CursorFlags.h"
#include "engine/cursor/definitions/CursorDefinitions.h"

namespace brisel {

class TDataCursor;
struct TTableImage;

// Why a value or a record did not survive an alteration.
enum class TDataLostCause : std::int32_t {
  Unknown = 0,
  KeyViolation = 1,
  ValidityCheckFail = 2,
  FieldDeletion = 3,
  FieldConversion = 4,
};

// How much work an alteration takes.
enum class TAlterWay : std::uint8_t { UpdateInPlace, RebuildIndexes, Restructure };

class TCursorAlter {
 public:
  explicit TCursorAlter(TDataCursor& cursor) : Cursor(cursor) {}
  TCursorAlter(const TCursorAlter&) = delete;
  TCursorAlter& operator=(const TCursorAlter&) = delete;

  // The closed, exclusive, writable cursor's table given definition and
  // attributes (a LastAutoIncValue of -1 keeps the table's; no stop-word
  // list or an empty character set keeps the table's). Without NoBackup a
  // rebuilt table's old files stay under the backup extensions. False when
  // the data-lost handler aborted: the table is then as it was.
  bool AlterTable(const TTableAttributes& attributes, const TTableDefinition& definition, const TAlterFlags& flags);

  // The way an alteration of the open table into (checked) definition with
  // attributes takes; attributes carry the effective full-text parameters.
  TAlterWay ChooseWay(const TTableImage& current, const TTableAttributes& attributes,
                      const TTableDefinition& definition);

  // The two definitions differ in what the stored values depend on; a new
  // name, description or subtype does not count, except that a field
  // without subtype turning auto-increment does.
  static bool FieldDefChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField);
  // The index's keys would differ; fields is the new field list, whose
  // numbers the new key fields name (9985 for one that names none).
  bool IndexDefChanged(const TIndexDefinition& current, const TIndexDefinition& next,
                       std::span<const TFieldDefinition> fields);

 private:
  // The index way on the open table: false when the data-lost handler
  // aborted, the table then as it was.
  bool RebuildIndexes(const TTableImage& current, const TTableAttributes& attributes,
                      const TTableDefinition& definition, bool noBackup);
  TDataCursor& Cursor;
};

}  // namespace brisel
