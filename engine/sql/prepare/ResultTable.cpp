// The result table of a canned SELECT: one field per result column, the
// hidden helper columns of AVG, STDDEV and INTERSECT, the primary index
// that orders the result and the index that finds equal groups or rows.
#include <algorithm>
#include <memory>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/prepare/ResultColumns.h"

namespace brisel {

namespace {

constexpr std::int32_t MaxOriginLength = 100;
// The primary index keeps one key field for RecordID, which makes every key
// unique and keeps rows of equal keys in the order they were added.
constexpr std::uint8_t MaxOrderKeys = MaxKeyFields - 1;

bool AddKeyField(TIndexDefinition& index, std::int32_t fieldNumber, bool descending) {
  if (index.KeyFieldCount >= MaxKeyFields) return false;
  index.KeyFields[index.KeyFieldCount] = static_cast<std::int16_t>(fieldNumber);
  index.DescFields[index.KeyFieldCount] = descending;
  ++index.KeyFieldCount;
  return true;
}

// A field of a lent definition made new. Assigning a fresh definition
// keeps the room of its names: each string takes the empty one's bytes.
void ResetField(TFieldDefinition& field) { field = TFieldDefinition{}; }

// What a result column keeps of its source field: its type, sizes, place
// and description. The caller sets every other member, so that the names,
// texts and origins it replaces are not copied first.
void TakeSourceShape(TFieldDefinition& field, const TFieldDefinition& source) {
  field.Description = source.Description;
  field.DataType = source.DataType;
  field.SubType = source.SubType;
  field.Size = source.Size;
  field.Scale = source.Scale;
  field.PhysicalSize = source.PhysicalSize;
  field.PhysicalScale = source.PhysicalScale;
  field.Offset = source.Offset;
  field.FoundPosition = source.FoundPosition;
}

// CopyLeftChars into the room target has.
void AssignLeftChars(std::string& target, std::string_view text, std::size_t count) {
  target.assign(text.substr(0, Utf8CutLength(text, count)));
}

// A hidden helper column numbered after the last field.
std::int32_t AddHiddenField(std::vector<TFieldDefinition>& fields, std::string_view name, TDataType type) {
  TFieldDefinition field;
  field.FieldNo = static_cast<std::int16_t>(fields.size() + 1);
  field.FieldName = std::string(name) + std::to_string(field.FieldNo);
  field.DataType = type;
  field.HiddenColumn = true;
  fields.push_back(std::move(field));
  return fields.back().FieldNo;
}

// The session knows the password of an encrypted result only while the
// table is made, unless it knew it before.
class TPasswordScope {
 public:
  TPasswordScope(TDataSession& session, bool encrypted, const std::string& password) : Session(session) {
    if (encrypted && !password.empty() && !session.HasPassword(password)) {
      session.AddPassword(password);
      Added = password;
    }
  }
  ~TPasswordScope() {
    if (!Added.empty()) Session.RemovePassword(Added);
  }
  TPasswordScope(const TPasswordScope&) = delete;
  TPasswordScope& operator=(const TPasswordScope&) = delete;

 private:
  TDataSession& Session;
  std::string Added;
};

// A result's definition. Its 32 index slots are made once per thread and
// lent to each result made there, which clears again only the slots it may
// have written (the primary index, a group or distinct index, the ones the
// check of the definition completes, the full-text one). Its fields stay,
// each with the room of its names: the next result sizes the list to its
// own columns and sets every field it keeps whole (ResetField), so that
// making a result of the usual few columns allocates no names. A result
// made while the thread's definition is lent (a statement run from within
// the making) gets one of its own.
class TDefinitionLease {
 public:
  TDefinitionLease() {
    thread_local TTableDefinition kept;
    thread_local bool lent = false;
    if (lent) {
      Own = std::make_unique<TTableDefinition>();
      return;
    }
    lent = true;
    Kept = &kept;
    Lent = &lent;
  }
  ~TDefinitionLease() {
    if (Kept == nullptr) return;
    // Copied from an empty one: each slot keeps the room of its name.
    static const TIndexDefinition empty{};
    const std::int32_t used = std::clamp(Kept->SecondaryIndexCount, 1, MaxSecondaryIndexes);
    for (std::int32_t n = 0; n <= used; ++n) Kept->Indexes[static_cast<std::size_t>(n)] = empty;
    Kept->Indexes[TextIndexNumber] = empty;
    Kept->SecondaryIndexCount = 0;
    *Lent = false;
  }
  TDefinitionLease(const TDefinitionLease&) = delete;
  TDefinitionLease& operator=(const TDefinitionLease&) = delete;

  TTableDefinition& Definition() { return Kept != nullptr ? *Kept : *Own; }

 private:
  TTableDefinition* Kept = nullptr;
  bool* Lent = nullptr;
  std::unique_ptr<TTableDefinition> Own;
};

// The identity form's one column; its table keeps the default primary
// index on RecordID.
void LayOutIdentityField(std::vector<TFieldDefinition>& fields) {
  fields.resize(1);
  TFieldDefinition& identity = fields.front();
  ResetField(identity);
  identity.FieldNo = 1;
  identity.FieldName = "Identity";
  identity.DataType = TDataType::Integer;
}

// One field per result column, at its result field number: a plain column
// takes its source field's shape and its origin, a computed or aggregate
// one its computed type. blobBlockSize grows to the largest of the
// columns' source tables.
void LayOutColumnFields(const TSelectClauses& select, std::vector<TFieldDefinition>& fields,
                        std::int32_t& blobBlockSize) {
  fields.resize(select.ResultFields.size());
  // The database of the last source a column came from, told once.
  const TSourceTable* databaseSource = nullptr;
  std::string database;
  std::size_t databaseLength = 0;
  for (const auto& entry : select.ResultFields) {
    TResultField& column = *entry;
    const TSourceTable* source = column.SourceTable;
    if (source != nullptr) blobBlockSize = std::max(blobBlockSize, source->Cursor->GetBlobBlockSize());
    // Made in its place: a field of its own number, new.
    TFieldDefinition& field = fields[column.ResultFieldNumber - 1u];
    if (!column.Computed && column.AggregateKind == TAggregateKind::None && source != nullptr) {
      TakeSourceShape(field, source->Cursor->GetPhysicalFieldDef(column.FieldNumber));
    } else {
      ResetField(field);
      SetComputedFieldType(column, field);
    }
    field.FieldNo = static_cast<std::int16_t>(column.ResultFieldNumber);
    AssignLeftChars(field.FieldName, column.ResultName, MaxNameLength);
    field.Calculated = false;
    field.ExpressionSlot = 0;
    field.CharCase = 0;
    field.Required = false;
    field.DefaultValue.clear();
    field.MinValue.clear();
    field.MaxValue.clear();
    field.Compression = 0;
    field.HiddenColumn = column.Hidden;
    field.Origin.clear();
    field.SourceFieldNo = 0;
    field.SourceDatabase.clear();
    if (!column.Computed && source != nullptr) {
      field.Origin.append(source->TableName).append(".").append(column.ColumnName);
      if (field.Origin.size() > static_cast<std::size_t>(MaxOriginLength))
        field.Origin.resize(Utf8CutLength(field.Origin, static_cast<std::size_t>(MaxOriginLength)));
      if (source != databaseSource) {
        database = source->Directory->GetPath();
        databaseLength = Utf8CutLength(database, static_cast<std::size_t>(MaxOriginLength));
        databaseSource = source;
      }
      field.SourceDatabase.assign(database, 0, databaseLength);
    }
  }
}

// The hidden helper columns after the last field: the counts (and sums)
// of AVG and STDDEV, whose numbers their columns keep, and the mark of
// INTERSECT.
void AddHelperFields(const TDataQuery& query, TSelectClauses& select, std::vector<TFieldDefinition>& fields) {
  if (select.HasAvg || select.HasStdDev) {
    for (const auto& entry : select.ResultFields) {
      TResultField& column = *entry;
      if (column.AggregateKind == TAggregateKind::Avg) {
        column.CountFieldNumber =
            static_cast<std::uint16_t>(AddHiddenField(fields, "Sys__Avg__Count", TDataType::Integer));
      } else if (column.AggregateKind == TAggregateKind::StdDev) {
        column.CountFieldNumber =
            static_cast<std::uint16_t>(AddHiddenField(fields, "Sys__StdDev__Count", TDataType::Integer));
        column.SumFieldNumber =
            static_cast<std::uint16_t>(AddHiddenField(fields, "Sys__StdDev__Sum", TDataType::Float));
      }
    }
  }
  const bool intersects = std::any_of(query.SetQueries.begin(), query.SetQueries.end(), [](const auto& operand) {
    return operand->SetOperation == TSetOperation::Intersect || operand->SetOperation == TSetOperation::IntersectAll;
  });
  if (intersects) AddHiddenField(fields, "Sys__Intersect__Mark", TDataType::Boolean);
}

// The primary index's keys from ORDER BY, or without it from the driving
// table's primary key as far as the result holds its columns.
void AddOrderKeys(const TSelectClauses& select, const TSourceTable* first, TIndexDefinition& primary) {
  if (select.HasOrderBy) {
    bool allDescending = true;
    const std::size_t count = std::min<std::size_t>(select.OrderByFields.size(), MaxOrderKeys);
    for (std::size_t i = 0; i < count; ++i) {
      const TOrderByField& item = *select.OrderByFields[i];
      AddKeyField(primary, item.ColumnNumber, item.Descending);
      allDescending = allDescending && item.Descending;
    }
    primary.CaseInsensitive = select.OrderByNoCase;
    primary.Descending = count > 0 && allDescending;
    return;
  }
  if (first == nullptr) return;
  // The rows come in the order of the driving table's primary key as far
  // as the result holds its columns.
  const TIndexDefinition& sourcePrimary = first->Cursor->GetIndexDef(0);
  const std::size_t count = std::min<std::size_t>(sourcePrimary.KeyFieldCount, MaxKeyFields);
  for (std::size_t k = 0; k < count; ++k) {
    const std::int16_t key = sourcePrimary.KeyFields[k];
    if (key <= 0) continue;
    for (const auto& entry : select.ResultFields) {
      const TResultField& column = *entry;
      if (column.SourceTable == first && !column.Computed && column.FieldNumber == key &&
          primary.KeyFieldCount < MaxOrderKeys) {
        AddKeyField(primary, column.ResultFieldNumber, sourcePrimary.DescFields[k]);
      }
    }
  }
  primary.CaseInsensitive = sourcePrimary.CaseInsensitive;
}

// The index that finds equal groups ("GroupBy"; without ORDER BY the
// primary index orders by the groups too) or equal rows ("Distinct").
void AddGroupOrDistinctIndex(const TSelectClauses& select, bool aggregateOnly, TTableDefinition& definition) {
  TIndexDefinition& primary = definition.Indexes[0];
  if (select.HasGroupBy && !aggregateOnly) {
    TIndexDefinition& groups = definition.Indexes[1];
    groups.IndexName = "GroupBy";
    groups.Compression = KeyCompression::Full;
    for (const auto& item : select.GroupByFields) {
      if (!AddKeyField(groups, item->ColumnNumber, false)) break;
    }
    definition.SecondaryIndexCount = 1;
    if (!select.HasOrderBy) {
      // Ordered by the groups; a group index of every key field leaves
      // no room for RecordID, so the order stops one column short.
      primary = groups;
      primary.IndexName.clear();
      primary.KeyFieldCount = std::min(primary.KeyFieldCount, MaxOrderKeys);
      std::fill(primary.KeyFields.begin() + primary.KeyFieldCount, primary.KeyFields.end(), std::int16_t{0});
      std::fill(primary.DescFields.begin() + primary.KeyFieldCount, primary.DescFields.end(), false);
    }
  } else if (select.Distinct) {
    TIndexDefinition& distinct = definition.Indexes[1];
    distinct.IndexName = "Distinct";
    distinct.Compression = KeyCompression::DuplicateByte;
    AddKeyField(distinct, RecordHashFieldNo, false);
    definition.SecondaryIndexCount = 1;
  }
}

// RecordID ends the primary index: every key unique, rows of equal keys
// in the order they were added.
void EndPrimaryWithRecordID(TIndexDefinition& primary) {
  AddKeyField(primary, RecordIDFieldNo, false);
  primary.Unique = true;
  primary.Compression = KeyCompression::Full;
}

// The attributes the result table is created with.
TTableAttributes ResultAttributes(const TDataQuery& query, TDataCursor& cursor, TTableDefinition& definition,
                                  std::int32_t blobBlockSize) {
  TTableAttributes attributes = OptionAttributes(query.TableOptions);
  attributes.BlobBlockSize = blobBlockSize;
  attributes.LastAutoIncValue = -1;
  attributes.StopWords = std::vector<std::string>{};
  attributes.StayOpen = true;
  // A result nobody named is named by the memory directory as it is made
  // (a spare result keeps its name), which only this thread makes tables
  // in: nothing else has the name.
  const bool unnamed = query.Names.TargetTable.empty();
  attributes.Overwrite = unnamed;
  attributes.NamedByDirectory = unnamed;
  attributes.IndexPageSize =
      cursor.CalcIndexPageSize(definition.Fields, definition.Indexes, definition.SecondaryIndexCount);
  return attributes;
}

}  // namespace

void TQueryPreparation::CreateResultTable() {
  TDefinitionLease lease;
  TTableDefinition& definition = lease.Definition();
  std::int32_t blobBlockSize = static_cast<std::int32_t>(Query.TableOptions.BlobBlockSize);
  if (Select.SelectIdentity) {
    LayOutIdentityField(definition.Fields);
  } else {
    LayOutColumnFields(Select, definition.Fields, blobBlockSize);
    AddHelperFields(Query, Select, definition.Fields);
    AddOrderKeys(Select, Query.FirstSourceTable(), definition.Indexes[0]);
    AddGroupOrDistinctIndex(Select, Plan.AggregateOnly != 0, definition);
    EndPrimaryWithRecordID(definition.Indexes[0]);
  }

  TDataCursor& cursor = *Run.ResultCursor;
  cursor.SetExclusive(true);
  cursor.SetTemporary(Query.Names.TargetTable.empty());
  cursor.SetResultSet(true);
  TTableAttributes attributes = ResultAttributes(Query, cursor, definition, blobBlockSize);
  const TPasswordScope password(cursor.GetSession(), Query.TableOptions.Encrypted, Query.TableOptions.Password);
  if (!attributes.NamedByDirectory) {
    cursor.CreateTable(attributes, definition);
    return;
  }
  const auto showName = [&] {
    // Written into room the thread keeps: the cursor takes a copy.
    thread_local std::string display;
    display.assign("query (").append(cursor.TableName()).append(")");
    cursor.SetDisplayName(display);
  };
  try {
    cursor.CreateTable(attributes, definition);
  } catch (const EBriselEngineError&) {
    if (!cursor.TableName().empty()) {
      showName();
      throw;
    }
    // Refused before the directory named it: the error names the table,
    // which is named for it the usual way first.
    cursor.SetTableName(StripFileExt(Run.TargetDirectory->MakeTempTableName(), Statement.Parser.DataFileExtension));
    showName();
    attributes.NamedByDirectory = false;
    cursor.CreateTable(attributes, definition);
  }
  showName();
}

}  // namespace brisel
