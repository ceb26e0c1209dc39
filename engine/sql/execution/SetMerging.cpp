// Merging the results of UNION, INTERSECT and EXCEPT operands into the
// result of the query that holds them.
//
// Equal rows are found through a temporary index "Merge" on the row digest
// (the record hash). The index is never unique: the result of the first
// operand may already hold equal rows, and a unique index built over them
// would lose or refuse records in the table layer. The operations without
// ALL, whose result is a set, instead remove equal rows from the result
// before they merge an operand, so that each distinct row stands once.
// Every operation that compares rows compares them with -0.0 made 0.0, as
// = does.
#include <cstring>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/execution/NegativeZeros.h"
#include "engine/sql/execution/RowBlobs.h"

namespace brisel {

namespace {

constexpr std::string_view MergeIndexName = "Merge";

using TRow = std::vector<std::uint8_t>;

bool IsDistinctOperation(TSetOperation operation) {
  return operation == TSetOperation::Union || operation == TSetOperation::Intersect ||
         operation == TSetOperation::Except;
}

bool IsIntersect(TSetOperation operation) {
  return operation == TSetOperation::Intersect || operation == TSetOperation::IntersectAll;
}

void CreateMergeIndex(TDataCursor& result) {
  TIndexDefinition merge;
  merge.IndexName = std::string(MergeIndexName);
  merge.Unique = false;
  merge.KeyFieldCount = 1;
  merge.KeyFields[0] = RecordHashFieldNo;
  merge.Compression = KeyCompression::DuplicateByte;
  result.AddSecondaryIndex(merge, false, 0, 0);
  result.SetIndexName(MergeIndexName);
}

void DropMergeIndex(TDataCursor& result) {
  if (result.IndexExists(MergeIndexName)) result.DeleteIndex(MergeIndexName);
  result.SetIndexNumber(0);
}

// Walks the Merge index and deletes every row equal to the row before it.
void RemoveEqualRows(TDataCursor& result) {
  TRow row(static_cast<std::size_t>(result.GetRecordSize()), 0);
  result.SetToBegin();
  bool havePrevious = false;
  TMD5Digest previous{};
  std::uint16_t status = result.GetNextRecord(row);
  while (status == 0) {
    const TMD5Digest hash = result.GetRecordHash(row);
    if (havePrevious && hash == previous) {
      // The cursor then stands on the row that followed.
      result.DeleteRecord(row, true);
      status = result.GetCurrentRecord(row);
      continue;
    }
    previous = hash;
    havePrevious = true;
    status = result.GetNextRecord(row);
  }
}

// Makes every negative zero of the result's rows zero, with the row's
// digest, before rows are compared by it.
void ClearNegativeZeros(TDataCursor& result, const TNegativeZeros& zeros) {
  if (!zeros.Any()) return;
  TRow row(static_cast<std::size_t>(result.GetRecordSize()), 0);
  result.SetToBegin();
  while (result.GetNextRecord(row) == 0) {
    if (!zeros.Clear(row)) continue;
    result.SetRecordHash(row, result.CalcRecordHash(row));
    result.ModifyRecord(row, {.Unlock = true, .SkipUniqueCheck = true});
  }
}

// The mark of an INTERSECT: the result table's last field.
std::int32_t MarkFieldNumber(const TDataCursor& result) { return result.GetFieldCount(); }

bool MarkIsSet(const TDataCursor& result, std::span<const std::uint8_t> row) {
  bool isNull = true;
  std::uint8_t value[2] = {};
  result.GetPhysicalField(MarkFieldNumber(result), row, isNull, value);
  return !isNull;
}

// Finds a row equal to row (by its stored digest) whose mark is not set.
// The search by key lands on any one of the equal rows, not the first: the
// rows after it are looked at, then those before it.
bool FindUnmarked(TDataCursor& result, std::span<std::uint8_t> row, TRow& found) {
  if (!result.FindRecordByKey(row.data(), found)) return false;
  const TMD5Digest hash = result.GetRecordHash(row);
  do {
    if (result.GetRecordHash(found) != hash) break;
    if (!MarkIsSet(result, found)) return true;
  } while (result.GetNextRecord(found) == 0);
  if (!result.FindRecordByKey(row.data(), found)) return false;
  while (result.GetPriorRecord(found) == 0 && result.GetRecordHash(found) == hash) {
    if (!MarkIsSet(result, found)) return true;
  }
  return false;
}

// Builds row from the current row of operand's result, column by column.
void BuildOperandRow(TDataQuery& query, TDataQuery& operand, std::span<const std::uint8_t> source,
                     std::span<std::uint8_t> row) {
  TDataCursor& result = *query.Run.ResultCursor;
  TDataCursor& from = *operand.Run.ResultCursor;
  result.InitRecordDefaults(row);
  const std::size_t visible = operand.VisibleColumnCount();
  for (std::size_t i = 0; i < visible && i < query.Select.ResultFields.size(); ++i) {
    const TResultField& sourceField = *operand.Select.ResultFields[i];
    const TResultField& field = *query.Select.ResultFields[i];
    // A live operand's rows are its table's own records.
    const std::int32_t sourceNumber =
        operand.Plan.LiveResult ? sourceField.FieldNumber : static_cast<std::int32_t>(sourceField.ResultFieldNumber);
    const TFieldDefinition& sourceDef = from.GetPhysicalFieldDef(sourceNumber);
    const TFieldDefinition& def = result.GetPhysicalFieldDef(field.ResultFieldNumber);
    if (sourceDef.DataType == TDataType::Blob) {
      bool isNull = true;
      std::uint8_t handle[16] = {};
      from.GetPhysicalField(sourceNumber, source, isNull, handle);
      if (isNull) continue;
      std::span<std::uint8_t> sourceRow(const_cast<std::uint8_t*>(source.data()), source.size());
      const std::int32_t size = from.OpenBlob(sourceNumber, sourceRow, {.Physical = true}, 1);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(size, 0)));
      std::int32_t read = 0;
      if (size > 0) from.GetBlob(sourceNumber, sourceRow, true, read, bytes, 0);
      from.FreeBlob(sourceNumber, sourceRow, false, true);
      result.OpenBlob(field.ResultFieldNumber, row, {.Physical = true}, 2);
      if (read > 0) result.PutBlob(field.ResultFieldNumber, row, true, std::span(bytes).first(read), 0);
      continue;
    }
    std::vector<std::uint8_t> value(std::max<std::size_t>({sourceDef.PhysicalSize, def.PhysicalSize, 64}), 0);
    bool isNull = true;
    from.GetPhysicalField(sourceNumber, source, isNull, value);
    if (isNull) continue;
    if (sourceDef.DataType != def.DataType || sourceDef.PhysicalSize != def.PhysicalSize) {
      if (!ConvertFieldValue(sourceDef.DataType, sourceDef.PhysicalSize, value, def.Scale, def.PhysicalSize,
                             def.DataType)) {
        query.RaiseError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
      }
    }
    result.PutPhysicalField(field.ResultFieldNumber, row, false, std::span<const std::uint8_t>(value));
  }
}

void MergeOperand(TDataQuery& query, TDataQuery& operand, const TNegativeZeros& zeros, TRow& row, TRow& found) {
  TDataCursor& result = *query.Run.ResultCursor;
  TDataCursor& from = *operand.Run.ResultCursor;
  const TSetOperation operation = operand.SetOperation;
  TRow source(static_cast<std::size_t>(from.GetRecordSize()), 0);
  from.SetToBegin();
  while (from.GetNextRecord(source) == 0) {
    if (from.GetRecordStatus(source) != 0) continue;
    BuildOperandRow(query, operand, source, row);
    if (operation == TSetOperation::UnionAll) {
      result.AppendRecord(row, {.KeepAutoInc = true, .SkipUniqueCheck = true, .ComputeHash = true});
      ReleaseRowBlobs(result, row);
      continue;
    }
    zeros.Clear(row);
    result.SetRecordHash(row, result.CalcRecordHash(row));
    switch (operation) {
      case TSetOperation::Union:
        if (!result.FindRecordByKey(row.data(), found))
          result.AppendRecord(row, {.KeepAutoInc = true, .SkipUniqueCheck = true});
        break;
      case TSetOperation::Intersect:
      case TSetOperation::IntersectAll:
        if (FindUnmarked(result, row, found)) {
          std::uint16_t mark = 1;
          std::uint8_t bytes[2];
          StoreUInt16(bytes, mark);
          result.PutPhysicalField(MarkFieldNumber(result), found, false, std::span<const std::uint8_t>(bytes));
          result.ModifyRecord(found, {.Unlock = true, .SkipUniqueCheck = true});
        }
        break;
      case TSetOperation::Except:
      case TSetOperation::ExceptAll:
        if (result.FindRecordByKey(row.data(), found)) result.DeleteRecord(found, true);
        break;
      default: break;
    }
    ReleaseRowBlobs(result, row);
  }
  if (!IsIntersect(operation)) return;
  // Rows no operand row matched leave; the marks are cleared for the next.
  result.SetToBegin();
  std::uint16_t status = result.GetNextRecord(found);
  while (status == 0) {
    if (!MarkIsSet(result, found)) {
      result.DeleteRecord(found, true);
      status = result.GetCurrentRecord(found);
      continue;
    }
    result.PutPhysicalField(MarkFieldNumber(result), found, true, std::nullopt);
    result.ModifyRecord(found, {.Unlock = true, .SkipUniqueCheck = true});
    status = result.GetNextRecord(found);
  }
}

}  // namespace

void TQueryRunner::MergeSetQueries() {
  if (Query.SetQueries.empty()) return;
  TDataCursor& result = *Run.ResultCursor;
  result.Resynchronize();
  TRow row(static_cast<std::size_t>(result.GetRecordSize()), 0);
  TRow found(row.size(), 0);
  const TNegativeZeros zeros(result);
  TSetOperation last = TSetOperation::None;
  for (const auto& operand : Query.SetQueries) {
    const TSetOperation operation = operand->SetOperation;
    if (operation == TSetOperation::UnionAll && last == TSetOperation::UnionAll) {
      MergeOperand(Query, *operand, zeros, row, found);
      continue;
    }
    // Rows of the first operand and of a UNION ALL came in as they were.
    if (operation != TSetOperation::UnionAll) ClearNegativeZeros(result, zeros);
    CreateMergeIndex(result);
    try {
      if (IsDistinctOperation(operation)) {
        RemoveEqualRows(result);
        result.SetIndexName(MergeIndexName);
      }
      MergeOperand(Query, *operand, zeros, row, found);
    } catch (...) {
      DropMergeIndex(result);
      throw;
    }
    DropMergeIndex(result);
    last = operation;
  }
  if (Select.TopCount != -1) {
    result.SetIndexNumber(0);
    while (result.GetRecordCount() > Select.TopCount) {
      result.SetToEnd();
      if (result.GetPriorRecord(row) != 0) break;
      result.DeleteRecord(row, true);
    }
  }
}

}  // namespace brisel
