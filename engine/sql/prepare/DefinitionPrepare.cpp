// Turning the column and index items of CREATE TABLE, CREATE INDEX and ALTER
// TABLE into the field and index definitions the table layer creates or
// restructures tables from. ALTER TABLE starts from the table's current
// definitions, applies the changes in statement order and notes whether
// anything differs.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/query/TargetCloser.h"

namespace brisel {

namespace {

// Case mapping keeps byte lengths: names of other lengths differ.
bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareShortText(a, b) == 0; }

// The definition in fields named name; fields.end() when none.
std::vector<TFieldDefinition>::iterator FindField(std::vector<TFieldDefinition>& fields, std::string_view name) {
  return std::find_if(fields.begin(), fields.end(),
                      [&](const TFieldDefinition& field) { return SameName(field.FieldName, name); });
}

// The field number an index column names among fields, from the first
// field on: a field of that name gives its number, and a column named like
// a built-in field gives that field's number unless the first field bears
// the name. Without any field nothing matches.
bool LookUpKeyField(std::span<const TFieldDefinition> fields, std::string_view name, std::int16_t& number) {
  for (const TFieldDefinition& field : fields) {
    if (SameName(field.FieldName, name)) {
      number = field.FieldNo;
      return true;
    }
    if (SameName(name, RecordIDFieldDefinition().FieldName)) {
      number = RecordIDFieldNo;
      return true;
    }
    if (SameName(name, RecordHashFieldDefinition().FieldName)) {
      number = RecordHashFieldNo;
      return true;
    }
  }
  return false;
}

// The open table's own field definitions: the cursor's field list carries
// each field's origin as a query result would, which a table must not
// store.
void TableFieldDefs(const TDataCursor& cursor, std::vector<TFieldDefinition>& fields) {
  for (std::int32_t position = 1; position <= cursor.Table()->GetFieldCount(); ++position)
    fields.push_back(cursor.GetPhysicalFieldDefByPosition(position));
}

TIndexDefinition DefaultPrimaryIndex() {
  TIndexDefinition index;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = RecordIDFieldNo;
  return index;
}

// The type, texts and flags of a new column; its number and place are the
// caller's.
TFieldDefinition NewFieldDefinition(const TCreateField& item, std::int16_t number) {
  TFieldDefinition field;
  field.FieldNo = number;
  field.FieldName = CopyLeftChars(item.Name, MaxNameLength);
  field.Description = CopyLeftChars(item.Description, MaxFieldTextLength);
  field.DataType = item.DataType;
  field.SubType = item.SubType;
  switch (item.DataType) {
    case TDataType::String:
    case TDataType::Bytes:
    case TDataType::VarBytes: field.Size = item.Size; break;
    case TDataType::Bcd: field.Scale = item.Scale; break;
    default: break;
  }
  field.Required = item.Required;
  field.CharCase = static_cast<std::uint8_t>(item.CharCase);
  field.MinValue = CopyLeftChars(item.MinText, MaxFieldTextLength);
  field.MaxValue = CopyLeftChars(item.MaxText, MaxFieldTextLength);
  field.DefaultValue = CopyLeftChars(item.DefaultText, MaxFieldTextLength);
  field.Compression = item.Compression;
  field.Calculated = false;
  return field;
}

}  // namespace

void TQueryPreparation::ClearFieldDefs() { Plan.FieldDefs.clear(); }

void TQueryPreparation::ClearIndexDefs() {
  Plan.IndexDefs.clear();
  Plan.TextIndexDef = TIndexDefinition{};
}

namespace {

// What the three prepares share: the statement's verifier for the errors
// at the items, the target cursor for the table layer's limits.
class TDefinitionBuilder {
 public:
  TDefinitionBuilder(TDataQuery& query, TDataCursor& target) : Query(query), Target(target) {}

  // index's key columns looked up among fields into definition, with the
  // direction flags unless textIndex.
  void SetKeyFields(const TCreateIndex& index, std::span<const TFieldDefinition> fields, TIndexDefinition& definition,
                    bool textIndex) const {
    // The definition holds MaxKeyFields key fields, as the table layer does.
    if (index.Columns.size() > static_cast<std::size_t>(MaxKeyFields)) Target.RaiseError(BRISEL_INDEXLIMIT);
    definition.KeyFieldCount = static_cast<std::uint8_t>(index.Columns.size());
    for (std::size_t i = 0; i < index.Columns.size(); ++i) {
      const TCreateIndexField& column = *index.Columns[i];
      if (!LookUpKeyField(fields, column.ColumnName, definition.KeyFields[i])) RaiseNoColumn(*column.Column);
      if (!textIndex && column.Descending) {
        definition.DescFields[i] = true;
        definition.Descending = true;
      }
    }
  }

  TIndexDefinition IndexDefinition(const TCreateIndex& index, std::span<const TFieldDefinition> fields) const {
    TIndexDefinition definition;
    definition.IndexName = CopyLeftChars(index.Name, MaxNameLength);
    definition.Unique = index.Unique;
    definition.CaseInsensitive = index.NoCase;
    definition.Compression = static_cast<std::uint8_t>(index.Compression);
    definition.NoKeyStatistics = index.NoKeyStatistics;
    SetKeyFields(index, fields, definition, false);
    return definition;
  }

  TIndexDefinition TextIndexDefinition(const TCreateIndex& index, std::span<const TFieldDefinition> fields) const {
    TIndexDefinition definition;
    definition.IndexName = std::string(TextIndexName);
    definition.Compression = static_cast<std::uint8_t>(TIndexCompression::Full);
    definition.NoKeyStatistics = true;
    SetKeyFields(index, fields, definition, true);
    return definition;
  }

  // Room for one more field definition, else the table layer's limit.
  void CheckFieldRoom(std::size_t count) const {
    if (count >= static_cast<std::size_t>(MaxFieldCount)) Target.RaiseError(BRISEL_FLDLIMIT);
  }
  // Room for one more index slot: the primary index and the secondary ones
  // (the last slot is the full-text index's).
  void CheckIndexRoom(std::size_t count) const {
    if (count > static_cast<std::size_t>(MaxSecondaryIndexes)) Target.RaiseError(BRISEL_INDEXLIMIT);
  }

  [[noreturn]] void RaiseNoColumn(const TExpToken& node) const {
    Query.Statement.Verifier.RaiseExpectedKind(node, {TExpKind::Column});
  }
  [[noreturn]] void RaiseDuplicateColumn(const TCreateField& item) const {
    Query.Statement.Verifier.RaiseErrorAt(*item.NameNode, "Duplicate " + item.Name + " column not allowed");
  }
  [[noreturn]] void RaisePrimaryRedefined(const TCreateIndex& index) const {
    Query.Statement.Verifier.Errors.Raise("Cannot REDEFINE an existing primary index using the ADD keyword", index.Line,
                                          index.Column);
  }
  // The statement's column and index items.
  const TDefinitionItems& Items() const { return Query.Definitions; }

 private:
  TDataQuery& Query;
  TDataCursor& Target;
};

// option keeps the table's current value unless the statement gave one;
// true when it did.
template <typename T, typename U>
bool TakeUnlessGiven(bool given, T& option, U current) {
  if (!given) option = static_cast<T>(current);
  return given;
}

// Fills in the options ALTER TABLE leaves alone from the open table; true
// when the statement gives any.
bool TakeTableOptions(TTableOptions& options, TDataCursor& cursor) {
  bool changed = options.EncryptedGiven;
  if (!options.EncryptedGiven) {
    options.Encrypted = cursor.GetEncrypted();
    options.Password = cursor.GetPassword();
  }
  changed |= TakeUnlessGiven(options.LocaleGiven, options.LocaleID, cursor.GetLocaleID());
  changed |= TakeUnlessGiven(options.IndexPageSizeGiven, options.IndexPageSize, cursor.GetIndexPageSize());
  changed |= TakeUnlessGiven(options.BlobBlockSizeGiven, options.BlobBlockSize, cursor.GetBlobBlockSize());
  changed |= TakeUnlessGiven(options.DescriptionGiven, options.Description, cursor.GetDescription());
  changed |= TakeUnlessGiven(options.UserMajorVersionGiven, options.UserMajorVersion, cursor.GetUserMajorVersion());
  changed |= TakeUnlessGiven(options.UserMinorVersionGiven, options.UserMinorVersion, cursor.GetUserMinorVersion());
  if (options.StopWordsGiven || options.SpaceCharsGiven || options.IncludeCharsGiven) changed = true;
  // LAST AUTOINC is the one option whose value tells that it was given:
  // no text makes it negative.
  if (options.LastAutoInc >= 0) changed = true;
  return changed;
}

// target takes value when the item gives one; true when it does.
template <typename T, typename U>
bool TakeIfGiven(bool given, T& target, const U& value) {
  if (given) target = static_cast<T>(value);
  return given;
}

// field as a REDEFINE item leaves it: the field keeps its number, and what
// the item gives replaces. True when the item gives anything but a place.
bool RedefineField(const TCreateField& item, TFieldDefinition& field) {
  bool changed = false;
  if (item.DataType != TDataType::None) {
    field.DataType = item.DataType;
    field.SubType = item.SubType;
    field.Size =
        item.DataType == TDataType::String || item.DataType == TDataType::Bytes || item.DataType == TDataType::VarBytes
            ? item.Size
            : 0;
    field.Scale = item.DataType == TDataType::Bcd ? item.Scale : 0;
    changed = true;
  }
  if (!item.NewName.empty()) {
    field.FieldName = CopyLeftChars(item.NewName, MaxNameLength);
    changed = true;
  }
  changed |= TakeIfGiven(item.DescriptionGiven, field.Description, CopyLeftChars(item.Description, MaxFieldTextLength));
  changed |= TakeIfGiven(item.CharCaseGiven, field.CharCase, item.CharCase);
  changed |= TakeIfGiven(item.RequiredGiven, field.Required, item.Required);
  changed |= TakeIfGiven(item.DefaultGiven, field.DefaultValue, CopyLeftChars(item.DefaultText, MaxFieldTextLength));
  changed |= TakeIfGiven(item.MinGiven, field.MinValue, CopyLeftChars(item.MinText, MaxFieldTextLength));
  changed |= TakeIfGiven(item.MaxGiven, field.MaxValue, CopyLeftChars(item.MaxText, MaxFieldTextLength));
  changed |= TakeIfGiven(item.CompressionGiven, field.Compression, item.Compression);
  field.Calculated = false;
  return changed;
}

// Applies the column items of ALTER TABLE, in statement order, to fields
// (the table's current definitions); true when fields differ.
bool AlterFields(const TDefinitionBuilder& builder, const std::vector<std::unique_ptr<TCreateField>>& items,
                 std::vector<TFieldDefinition>& fields) {
  bool changed = false;
  std::int16_t maxNumber = 0;
  for (const TFieldDefinition& field : fields) maxNumber = std::max(maxNumber, field.FieldNo);
  for (const auto& item : items) {
    const auto found = FindField(fields, item->Name);
    if (item->IsAdd) {
      if (found != fields.end()) {
        if (item->IfNotExists) continue;
        builder.RaiseDuplicateColumn(*item);
      }
      builder.CheckFieldRoom(fields.size());
      changed = true;
      // A new field takes a number no field ever had, whatever its place.
      item->FieldNumber = static_cast<std::uint16_t>(++maxNumber);
      const std::size_t position =
          item->Position > 0 && item->Position <= fields.size() + 1 ? item->Position - 1u : fields.size();
      fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(position), NewFieldDefinition(*item, maxNumber));
      continue;
    }
    if (found == fields.end()) {
      if (item->IfExists) continue;
      builder.RaiseNoColumn(*item->NameNode);
    }
    if (item->IsDrop) {
      changed = true;
      fields.erase(found);
      continue;
    }
    TFieldDefinition field = *found;
    item->FieldNumber = static_cast<std::uint16_t>(field.FieldNo);
    const auto from = static_cast<std::size_t>(found - fields.begin());
    std::size_t to = from;
    if (item->Position > 0) to = std::min<std::size_t>(item->Position, fields.size()) - 1;
    if (to != from) changed = true;
    if (RedefineField(*item, field)) changed = true;
    fields.erase(found);
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(to), field);
  }
  return changed;
}

// indexes := the table's primary and secondary indexes, the primary one as
// the index items of ALTER TABLE leave it; true when there are any.
bool AlterPrimaryIndex(const TDefinitionBuilder& builder, const TDataCursor& cursor,
                       std::span<const TFieldDefinition> fields, std::vector<TIndexDefinition>& indexes) {
  const std::int32_t secondaryCount = cursor.GetSecondaryIndexCount();
  for (std::int32_t n = 0; n <= secondaryCount; ++n) indexes.push_back(cursor.GetIndexDef(n));
  bool primaryDropped = false;
  const auto& items = builder.Items().CreateIndexes;
  for (const auto& index : items) {
    if (index->IsDrop) {
      indexes.front() = DefaultPrimaryIndex();
      primaryDropped = true;
      continue;
    }
    if (index->IsAdd && !cursor.IsDefaultPrimaryIndex() && !primaryDropped) builder.RaisePrimaryRedefined(*index);
    indexes.front() = builder.IndexDefinition(*index, fields);
  }
  return !items.empty();
}

}  // namespace

void TQueryPreparation::PrepareCreateTable() {
  ClearFieldDefs();
  ClearIndexDefs();
  OpenTarget();
  const TDefinitionBuilder builder(Query, *Run.ResultCursor);
  std::vector<TFieldDefinition>& fields = Plan.FieldDefs;
  for (const auto& item : Query.Definitions.CreateFields) {
    builder.CheckFieldRoom(fields.size());
    item->FieldNumber = static_cast<std::uint16_t>(fields.size() + 1);
    fields.push_back(NewFieldDefinition(*item, static_cast<std::int16_t>(item->FieldNumber)));
  }
  // The primary key takes slot 0: a PRIMARY KEY (the one index item without
  // a name) wherever it stands, else the first UNIQUE column's index, else
  // the index on RecordID. The other items follow in statement order.
  const auto& items = Query.Definitions.CreateIndexes;
  std::vector<TIndexDefinition>& indexes = Plan.IndexDefs;
  const auto primary = std::find_if(items.begin(), items.end(), [](const auto& index) { return index->Name.empty(); });
  const auto first = primary != items.end() ? primary : items.begin();
  indexes.push_back(first != items.end() ? builder.IndexDefinition(**first, fields) : DefaultPrimaryIndex());
  for (auto index = items.begin(); index != items.end(); ++index) {
    if (index == first) continue;
    builder.CheckIndexRoom(indexes.size());
    indexes.push_back(builder.IndexDefinition(**index, fields));
  }
  if (Query.Definitions.TextIndex)
    Plan.TextIndexDef = builder.TextIndexDefinition(*Query.Definitions.TextIndex, fields);
}

TDataCursor& TQueryPreparation::ExclusiveTarget() {
  ClearFieldDefs();
  ClearIndexDefs();
  OpenTarget();
  TDataCursor& cursor = *Run.ResultCursor;
  cursor.SetExclusive(true);
  return cursor;
}

void TQueryPreparation::PrepareCreateIndex() {
  TDataCursor& cursor = ExclusiveTarget();
  cursor.OpenCursor(false, false);
  const TTargetCloser closer(cursor);
  std::vector<TFieldDefinition> fields;
  TableFieldDefs(cursor, fields);
  const TDefinitionBuilder builder(Query, cursor);
  Plan.IndexDefs.push_back(builder.IndexDefinition(*Query.Definitions.CreateIndexes.front(), fields));
}

void TQueryPreparation::PrepareAlterTable() {
  TDataCursor& cursor = ExclusiveTarget();
  if (Query.Names.IfExists && !Run.TargetDirectory->TableExists(cursor.TableName(), false, false)) return;
  cursor.OpenCursor(false, false);
  const TTargetCloser closer(cursor);
  const TDefinitionBuilder builder(Query, cursor);

  bool changed = TakeTableOptions(Query.TableOptions, cursor);
  std::vector<TFieldDefinition>& fields = Plan.FieldDefs;
  TableFieldDefs(cursor, fields);
  if (AlterFields(builder, Query.Definitions.CreateFields, fields)) changed = true;
  if (AlterPrimaryIndex(builder, cursor, fields, Plan.IndexDefs)) changed = true;
  Plan.TextIndexDef = cursor.GetIndexDef(TextIndexNumber);
  if (Query.Definitions.TextIndex) {
    Plan.TextIndexDef = builder.TextIndexDefinition(*Query.Definitions.TextIndex, fields);
    changed = true;
  }
  // Set only: nothing here clears a change an earlier prepare noted.
  if (changed) Plan.DefinitionChanged = true;
}

}  // namespace brisel
