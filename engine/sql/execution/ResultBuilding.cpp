// Building the rows of a canned SELECT: the common row loop over the joined
// source rows, the five builders, the aggregate columns, running sums,
// HAVING and TOP. GROUP BY and DISTINCT keep their groups and rows in
// memory while they fit the budget of ResultMemory.h, and go through the
// result table's index beyond it.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/KeptVector.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/execution/AggregateValues.h"
#include "engine/sql/execution/ColumnFetching.h"
#include "engine/sql/execution/NegativeZeros.h"
#include "engine/sql/execution/ResultMemory.h"
#include "engine/sql/execution/RowBlobs.h"

namespace brisel {

namespace {

constexpr std::uint8_t BlobReadMode = 1;
constexpr std::uint8_t BlobWriteMode = 2;

using TRow = std::vector<std::uint8_t>;

// A value buffer large enough for any column value and the aggregate
// widenings.
TRow ValueBuffer(std::size_t fieldSize) { return TRow(std::max<std::size_t>(fieldSize, 64), 0); }

std::uint8_t KindOf(const TResultField& field) { return static_cast<std::uint8_t>(field.AggregateKind); }

// Keeps the result cursor's RecordIDs those of the source rows while a
// builder runs; cleared again on every way out.
class TKeptRecordIDs {
 public:
  TKeptRecordIDs(TDataCursor& cursor, bool keep) : Cursor(cursor), Kept(keep) {
    if (Kept) Cursor.SetKeepRecordIDs(true);
  }
  ~TKeptRecordIDs() {
    if (Kept) Cursor.SetKeepRecordIDs(false);
  }
  TKeptRecordIDs(const TKeptRecordIDs&) = delete;
  TKeptRecordIDs& operator=(const TKeptRecordIDs&) = delete;
  bool Active() const { return Kept; }

 private:
  TDataCursor& Cursor;
  bool Kept;
};

// Runs FreeSourceBlobs when a stored row is done with, also on errors.
class TSourceBlobsRelease {
 public:
  explicit TSourceBlobsRelease(TDataQuery& query) : Query(query) {}
  ~TSourceBlobsRelease() {
    try {
      Query.Runner.FreeSourceBlobs();
    } catch (...) {
      // The error that ended the row is the one to report.
    }
  }
  TSourceBlobsRelease(const TSourceBlobsRelease&) = delete;
  TSourceBlobsRelease& operator=(const TSourceBlobsRelease&) = delete;

 private:
  TDataQuery& Query;
};

// A stored field of the table's own whose bytes (a presence byte, then
// PhysicalSize bytes of value) lie within a record of recordSize bytes:
// reading its value comes to copying those bytes.
bool StoredValueField(const TFieldDefinition& field, std::size_t recordSize) {
  return field.FieldNo != RecordIDFieldNo && field.FieldNo != RecordHashFieldNo && field.DataType != TDataType::Blob &&
         field.Offset >= RecordOffsets::FirstField && std::size_t{field.Offset} + 1 + field.PhysicalSize <= recordSize;
}

// The value helpers come in two forms: by field number, and by the
// field's definition for loops that look it up once for several values.
// Each row of a builder writes and reads its aggregate columns several
// times, so a fixed-width value (no text, which writing trims, no Boolean,
// which writing normalises) of a table without calculated fields (which
// every write would follow) is copied as writing it would leave it.
void PutValue(TDataCursor& cursor, const TFieldDefinition& field, std::span<std::uint8_t> row,
              std::span<const std::uint8_t> value) {
  if (field.DataType != TDataType::String && field.DataType != TDataType::Boolean && !field.Calculated &&
      value.size() >= field.PhysicalSize && StoredValueField(field, row.size()) &&
      !cursor.Fields().HasCalculatedFields()) {
    std::uint8_t* out = row.data() + field.Offset;
    std::memcpy(out + 1, value.data(), field.PhysicalSize);
    out[0] = 1;
    return;
  }
  cursor.WriteFieldValue(field, row, false, false, value);
}

void PutValue(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> row,
              std::span<const std::uint8_t> value) {
  PutValue(cursor, cursor.GetPhysicalFieldDef(fieldNo), row, value);
}

void PutNull(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> row) {
  cursor.PutPhysicalField(fieldNo, row, true, std::nullopt);
}

// Reads field's value into value, zero-filled as far as any use of it
// reads (the field's size, and at least the widest aggregate value).
bool GetValue(const TDataCursor& cursor, const TFieldDefinition& field, std::span<const std::uint8_t> row,
              TRow& value) {
  const std::size_t size = std::max<std::size_t>(field.PhysicalSize, 64);
  if (value.size() < size) value.resize(size);
  if (size == 64 && StoredValueField(field, row.size())) {
    // The common widths as fixed-size copies: no call per value.
    const std::uint8_t* in = row.data() + field.Offset;
    std::memset(value.data(), 0, 64);
    switch (field.PhysicalSize) {
      case 4: std::memcpy(value.data(), in + 1, 4); break;
      case 8: std::memcpy(value.data(), in + 1, 8); break;
      default: std::memcpy(value.data(), in + 1, field.PhysicalSize); break;
    }
    return in[0] != 0;
  }
  std::fill_n(value.begin(), size, std::uint8_t{0});
  bool isNull = true;
  cursor.ReadFieldValue(field, row, isNull, value);
  return !isNull;
}

bool GetValue(const TDataCursor& cursor, std::int32_t fieldNo, std::span<const std::uint8_t> row, TRow& value) {
  return GetValue(cursor, cursor.GetPhysicalFieldDef(fieldNo), row, value);
}

// Writes bytes as the whole BLOB of field fieldNo in row (opened anew).
void WriteBlob(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> row,
               std::span<const std::uint8_t> bytes) {
  cursor.OpenBlob(fieldNo, row, {.Physical = true}, BlobWriteMode);
  if (!bytes.empty()) cursor.PutBlob(fieldNo, row, true, bytes, 0);
}

std::vector<std::uint8_t> ReadBlob(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> row) {
  const std::int32_t size = cursor.OpenBlob(fieldNo, row, {.Physical = true}, BlobReadMode);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(size, 0)));
  std::int32_t read = 0;
  if (size > 0) cursor.GetBlob(fieldNo, row, true, read, bytes, 0);
  bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
  return bytes;
}

void ReleaseRowBlobs(TDataQuery& query, std::span<std::uint8_t> row) { ReleaseRowBlobs(*query.Run.ResultCursor, row); }

// The text of a String value without its terminating zero.
std::span<const std::uint8_t> TextBytes(std::span<const std::uint8_t> value) {
  const std::size_t length = strnlen(reinterpret_cast<const char*>(value.data()), value.size());
  return value.first(length);
}

// Stores a computed or source value (not NULL) of type sourceType into
// field's column of row, as its aggregate kind wants it. columnDef: the
// column's definition when the caller has it at hand.
void StoreColumnValue(TDataQuery& query, const TResultField& field, TDataType sourceType, TRow& value,
                      std::span<std::uint8_t> row, const TFieldDefinition* columnDef = nullptr) {
  TDataCursor& result = *query.Run.ResultCursor;
  const std::int32_t column = field.ResultFieldNumber;
  if (field.ResultDataType == TDataType::Blob) {
    WriteBlob(result, column, row, TextBytes(value));
    return;
  }
  switch (field.AggregateKind) {
    case TAggregateKind::Avg: {
      PrepareAggregateValue(AggregateStepAvg, sourceType, value);
      PutValue(result, column, row, value);
      std::array<std::uint8_t, 8> one{};
      PrepareAggregateValue(AggregateStepCount, TDataType::Integer, one);
      PutValue(result, field.CountFieldNumber, row, one);
      break;
    }
    case TAggregateKind::StdDev: {
      PrepareAggregateValue(AggregateStepToFloat, sourceType, value);
      PutValue(result, field.SumFieldNumber, row, value);
      PrepareAggregateValue(AggregateStepSquare, TDataType::Float, value);
      PutValue(result, column, row, value);
      std::array<std::uint8_t, 8> one{};
      PrepareAggregateValue(AggregateStepCount, TDataType::Integer, one);
      PutValue(result, field.CountFieldNumber, row, one);
      break;
    }
    default:
      PrepareAggregateValue(KindOf(field), sourceType, value);
      PutValue(result, columnDef != nullptr ? *columnDef : result.GetPhysicalFieldDef(column), row, value);
      break;
  }
}

// Stores the value of a node that an evaluation left (NULL or not).
void StoreNodeValue(TDataQuery& query, const TResultField& field, const TExpToken& node, std::span<std::uint8_t> row) {
  TDataCursor& result = *query.Run.ResultCursor;
  if (field.ResultDataType == TDataType::Blob) {
    if (!node.IsNull) WriteBlob(result, field.ResultFieldNumber, row, BlobValueBytes(node));
    return;
  }
  if (node.IsNull) {
    PutNull(result, field.ResultFieldNumber, row);
    return;
  }
  TRow value = ValueBuffer(512);
  std::memcpy(value.data(), node.GetValue(), static_cast<std::size_t>(std::clamp(node.GetDataSize(), 0, 512)));
  StoreColumnValue(query, field, node.DataType, value, row);
}

// A COUNT column of a group row is a number, never NULL. The columns are
// looked up once for all the groups of a builder.
class TNullCounts {
 public:
  explicit TNullCounts(TDataQuery& query) : Result(*query.Run.ResultCursor) {
    for (const auto& field : query.Select.ResultFields) {
      if (field->AggregateKind == TAggregateKind::Count)
        Columns.push_back(&Result.GetPhysicalFieldDef(field->ResultFieldNumber));
    }
  }

  void Zero(std::span<std::uint8_t> row) {
    for (const TFieldDefinition* column : Columns) {
      if (GetValue(Result, *column, row, Value)) continue;
      std::fill(Value.begin(), Value.end(), 0);
      PutValue(Result, *column, row, Value);
    }
  }

 private:
  TDataCursor& Result;
  std::vector<const TFieldDefinition*> Columns;
  TRow Value;
};

// Only a table others may read (an INTO table) and the merge of set
// operations, which finds equal rows by it, need a row's digest; a
// temporary result is read through its fields.
bool RowDigestsWanted(const TDataQuery& query) {
  return !query.Names.TargetTable.empty() || !query.SetQueries.empty() || query.SetOperation != TSetOperation::None;
}

void AppendRow(TDataQuery& query, std::span<std::uint8_t> row, bool reposition, bool computeHash) {
  computeHash = computeHash && RowDigestsWanted(query);
  query.Run.ResultCursor->AppendRecord(
      row, {.Reposition = reposition, .KeepAutoInc = true, .SkipUniqueCheck = true, .ComputeHash = computeHash});
}

// What a row loop folds straight from the source rows: nothing, so every
// accepted candidate row is built.
struct TNoSourceFold {
  bool Active() const { return false; }
  void Take() {}
};

// The common row loop: every accepted candidate row is built in a and
// handed to store (a, b); limitFirst tests the row limit before the row is
// built. While fold is active (only where limitFirst), a candidate row goes
// to fold.Take() from its source rows instead, without being built.
// Answers False when the progress handler asked to stop; lastPercent is the
// last percent reported.
template <typename TStore, typename TFold = TNoSourceFold>
bool RunRowLoop(TDataQuery& query, TRow& a, TRow& b, bool limitFirst, std::int32_t& lastPercent, TStore&& store,
                TFold&& fold = TFold{}) {
  TSourceTable* driver = query.FirstSourceTable();
  TDataCursor& result = *query.Run.ResultCursor;
  const std::int32_t total = driver != nullptr ? driver->Cursor->GetRecordCount() : 0;
  std::int32_t done = 1;
  lastPercent = 0;
  std::int32_t count = 0;
  bool stop = false;
  const std::int32_t step = query.Statement.Owner != nullptr ? query.Statement.Owner->ProgressStepPercent() : 100;
  if (driver != nullptr && query.FirstRow()) {
    // Progress counts the driving table's records. Without joins every
    // candidate row after the first stands on a record of its own, so its
    // record number need not be asked.
    const bool joined = query.Sources.SourceTables.size() > 1;
    std::int32_t recordNo = joined ? driver->Cursor->GetPhysicalRecNo() : 0;
    bool firstRow = true;
    while (!stop) {
      bool nextRecord = !firstRow;
      firstRow = false;
      if (joined) {
        const std::int32_t current = driver->Cursor->GetPhysicalRecNo();
        nextRecord = current != recordNo;
        recordNo = current;
      }
      if (nextRecord) {
        const auto percent = static_cast<std::int32_t>(
            static_cast<std::uint16_t>(total > 0 ? static_cast<std::int64_t>(done) * 100 / total : 100));
        if (percent >= lastPercent + step) {
          stop = query.Runner.ReportQueryProgress(percent);
          lastPercent = percent;
        }
        ++done;
      }
      if ((query.Plan.HasScanCondition && !query.Runner.ScanConditionHolds()) ||
          (query.Run.HasRowCondition && !query.Runner.RowConditionHolds())) {
        query.Runner.FreeSourceBlobs();
        if (!query.NextRow()) break;
        continue;
      }
      if (limitFirst && query.Runner.RowLimitReached(count)) {
        query.Runner.FreeSourceBlobs();
        break;
      }
      if (limitFirst && fold.Active()) {
        {
          TSourceBlobsRelease release(query);
          fold.Take();
        }
        ++count;
        if (!query.NextRow()) break;
        continue;
      }
      result.InitRecordDefaults(a);
      query.FillResultRow(a);
      if (query.Select.HasComputedColumns) query.Runner.ComputeExpressionColumns(a);
      if (!limitFirst && query.Runner.RowLimitReached(count)) {
        query.Runner.FreeSourceBlobs();
        break;
      }
      {
        TSourceBlobsRelease release(query);
        store(a, b);
      }
      ++count;
      if (!query.NextRow()) break;
    }
  }
  return !stop;
}

void ReportFinished(TDataQuery& query, bool& stopped, std::int32_t lastPercent) {
  // The final 100 is reported once, unless the handler stopped the loop.
  if (!stopped && lastPercent != 100) stopped = query.Runner.ReportQueryProgress(100);
}

bool KeepsSourceRecordIDs(TDataQuery& query) {
  return query.Run.ResultCursor->IsDefaultPrimaryIndex() && query.Sources.SourceTables.size() == 1;
}

void SetOrderByIndexOnDriver(TDataQuery& query) {
  if (query.Select.HasOrderBy && query.Plan.OrderByIndexed && query.FirstSourceTable() != nullptr) {
    query.FirstSourceTable()->Cursor->SetIndexNumber(query.Plan.OrderByIndexNumber);
  }
}

bool AppendsWithoutTop(const TDataQuery& query) {
  return query.Select.TopCount == -1 || !query.SetQueries.empty() ||
         (query.Select.HasOrderBy && query.Plan.OrderByIndexed);
}

// Deletes the rows after the first TopCount in primary-index order.
void CutToTop(TDataQuery& query) {
  TDataCursor& result = *query.Run.ResultCursor;
  result.SetIndexNumber(0);
  if (query.Select.TopCount == -1 || !query.SetQueries.empty()) return;
  TRow row(static_cast<std::size_t>(result.GetRecordSize()), 0);
  while (result.GetRecordCount() > query.Select.TopCount) {
    result.SetToEnd();
    if (result.GetPriorRecord(row) != 0) break;
    result.DeleteRecord(row, true);
  }
}

// Finishing of DISTINCT and GROUP BY results: running sums, averages,
// expressions over aggregates, HAVING.
void FinishGroups(TDataQuery& query, TRow& a, TRow& b) {
  const TSelectClauses& select = query.Select;
  TDataCursor& result = *query.Run.ResultCursor;
  if (select.HasRunSum) {
    result.SetIndexNumber(0);
    result.SetToBegin();
    result.InitRecordDefaults(b);
    bool first = true;
    while (result.GetNextRecord(a) == 0) {
      if (first) {
        query.Runner.StartRunningSums(a, b);
        first = false;
      } else {
        query.Runner.AddRunningSums(a, b);
      }
      result.ModifyRecord(a, {.Unlock = true, .SkipUniqueCheck = true});
    }
  }
  if (select.HasAggregateExpression || select.HasAvg || select.HasStdDev) {
    result.SetIndexName("GroupBy");
    result.SetToBegin();
    while (result.GetNextRecord(a) == 0) {
      if (select.HasAvg || select.HasStdDev) query.Runner.FinishAverages(a);
      if (select.HasAggregateExpression) query.Runner.ComputeAggregateExpressions(a);
      result.ModifyRecord(a, {.Unlock = true, .SkipUniqueCheck = true});
    }
  }
  if (select.HavingGiven) {
    result.SetToBegin();
    // A deleted row leaves the cursor on the row that followed it.
    std::uint16_t status = result.GetNextRecord(a);
    while (status == 0) {
      if (query.Runner.EvaluateHaving(a)) {
        status = result.GetNextRecord(a);
      } else {
        result.DeleteRecord(a, true);
        status = result.GetCurrentRecord(a);
      }
    }
  }
}

// The result cursor's field definitions by field number, looked up once
// for all the rows of a builder: the result table's layout stays while its
// rows are built.
class TResultDefs {
 public:
  explicit TResultDefs(const TDataCursor& result) {
    const std::int32_t count = result.Table()->GetFieldCount();
    Defs.reserve(static_cast<std::size_t>(count));
    for (std::int32_t fieldNo = 1; fieldNo <= count; ++fieldNo) Defs.push_back(&result.GetPhysicalFieldDef(fieldNo));
  }
  const TFieldDefinition& operator[](std::int32_t fieldNo) const {
    return *Defs[static_cast<std::size_t>(fieldNo) - 1];
  }

 private:
  std::vector<const TFieldDefinition*> Defs;
};

// A LIST column's value of a group held in memory: Present once a value
// (even an empty one) came.
struct TListValue {
  bool Present = false;
  std::vector<std::uint8_t> Bytes;
};

// Combines the aggregate columns of candidate row into groupRow. LIST
// values go into lists (one per LIST column, in column order) when given,
// else into groupRow's BLOBs. defs: the result's definitions when the
// caller keeps them.
void AccumulateRow(TDataQuery& query, std::span<const std::uint8_t> row, std::span<std::uint8_t> groupRow,
                   std::vector<TListValue>* lists, const TResultDefs* defs) {
  TDataCursor& result = *query.Run.ResultCursor;
  const auto defOf = [&](std::int32_t fieldNo) -> const TFieldDefinition& {
    return defs != nullptr ? (*defs)[fieldNo] : result.GetPhysicalFieldDef(fieldNo);
  };
  std::size_t listNo = 0;
  // Reused from row to row: a row loop runs on its statement's thread.
  thread_local TRow source;
  thread_local TRow target;
  for (const auto& field : query.Select.ResultFields) {
    if (field->AggregateKind == TAggregateKind::None) continue;
    const std::int32_t column = field->ResultFieldNumber;
    const TFieldDefinition& def = defOf(column);
    if (field->AggregateKind == TAggregateKind::List) {
      std::span<std::uint8_t> candidate(const_cast<std::uint8_t*>(row.data()), row.size());
      TListValue* list = lists != nullptr ? &(*lists)[listNo++] : nullptr;
      if (!GetValue(result, def, row, source)) continue;
      const std::vector<std::uint8_t> bytes = ReadBlob(result, column, candidate);
      if (list != nullptr) {
        list->Bytes.insert(list->Bytes.end(), field->ListSeparator.begin(), field->ListSeparator.end());
        list->Bytes.insert(list->Bytes.end(), bytes.begin(), bytes.end());
        list->Present = true;
        continue;
      }
      const std::int32_t size = result.OpenBlob(column, groupRow, {.Physical = true}, BlobWriteMode);
      const std::string& separator = field->ListSeparator;
      std::vector<std::uint8_t> added(separator.begin(), separator.end());
      added.insert(added.end(), bytes.begin(), bytes.end());
      if (!added.empty()) result.PutBlob(column, groupRow, true, added, std::max(size, 0));
      continue;
    }
    const bool sourcePresent = GetValue(result, def, row, source);
    const bool targetPresent = GetValue(result, def, groupRow, target);
    if (sourcePresent) {
      CombineAggregateValue(KindOf(*field), field->ResultDataType, !targetPresent, target, source, field->ResultScale,
                            query.TableOptions.LocaleID);
      PutValue(result, def, groupRow, target);
    } else if (field->AggregateKind == TAggregateKind::Count) {
      PutValue(result, def, groupRow, target);
    }
    bool lastPresent = sourcePresent;
    if (field->AggregateKind == TAggregateKind::StdDev) {
      const TFieldDefinition& sumDef = defOf(field->SumFieldNumber);
      lastPresent = GetValue(result, sumDef, row, source);
      const bool sumPresent = GetValue(result, sumDef, groupRow, target);
      if (lastPresent) {
        CombineAggregateValue(AggregateStepSum, TDataType::Float, !sumPresent, target, source, 0,
                              query.TableOptions.LocaleID);
        PutValue(result, sumDef, groupRow, target);
      }
    }
    if ((field->AggregateKind == TAggregateKind::Avg || field->AggregateKind == TAggregateKind::StdDev) &&
        lastPresent) {
      const TFieldDefinition& countDef = defOf(field->CountFieldNumber);
      const bool countPresent = GetValue(result, countDef, groupRow, target);
      CombineAggregateValue(AggregateStepCount, TDataType::Integer, !countPresent, target, {}, 0, 0);
      PutValue(result, countDef, groupRow, target);
    }
  }
}

// The fold of a single group straight from its source rows. When every
// aggregate column is a SUM, MIN, MAX, AVG or COUNT of a stored source
// column (or COUNT(*)) whose values go into and out of a result row as
// plain bytes, and no other column is computed per row, the candidate rows
// after the first need no result row: each column's source value is
// prepared as filling the row would store it, cut to the column's width as
// reading it back would give it, and combined into the group's running
// value, which stays in a buffer of its own until the last row is in. The
// group row then holds what filling each row and AccumulateRow would have
// left in it; the columns other than aggregates keep the first row's
// values, as there.
class TDirectFold {
 public:
  explicit TDirectFold(TDataQuery& query) : Query(query) {
    TDataCursor& result = *query.Run.ResultCursor;
    if (result.Table() == nullptr || result.Fields().HasCalculatedFields() || query.Plan.UpdatesBlob) return;
    const auto recordSize = static_cast<std::size_t>(result.GetRecordSize());
    // PutValue and GetValue copy such a field's bytes as they are.
    const auto plainBytes = [recordSize](const TFieldDefinition& def) {
      return def.DataType != TDataType::String && def.DataType != TDataType::Boolean && !def.Calculated &&
             def.PhysicalSize <= ValueBytes && StoredValueField(def, recordSize);
    };
    Columns.reserve(query.Select.ResultFields.size());
    for (const auto& entry : query.Select.ResultFields) {
      const TResultField& field = *entry;
      if (field.Computed) {
        // An expression over aggregates is computed once, on the group row.
        if (field.OverAggregates && field.AggregateKind == TAggregateKind::None) continue;
        return;
      }
      if (field.SourceTable == nullptr || field.SourceTable->Cursor == nullptr ||
          field.ResultDataType == TDataType::Blob) {
        return;
      }
      const TFieldDefinition& source = field.SourceTable->Cursor->GetPhysicalFieldDef(field.FieldNumber);
      if (source.DataType == TDataType::Blob) return;
      switch (field.AggregateKind) {
        case TAggregateKind::None: continue;
        case TAggregateKind::Sum:
        case TAggregateKind::Min:
        case TAggregateKind::Max:
        case TAggregateKind::Avg:
        case TAggregateKind::Count: break;
        default: return;
      }
      TColumn& column = Columns.emplace_back();
      column.Field = &field;
      column.Source = &source;
      column.Target = &result.GetPhysicalFieldDef(field.ResultFieldNumber);
      if (!plainBytes(*column.Target)) return;
      const std::size_t width = column.Target->PhysicalSize;
      column.SourceInRecord = source.FieldNo != RecordIDFieldNo && source.FieldNo != RecordHashFieldNo &&
                              source.Offset >= RecordOffsets::FirstField && source.PhysicalSize <= ValueBytes;
      // Where bytes past the column's width may be other than zero: a
      // value read from its record and prepared (widened to 8 bytes at
      // most), and what combining writes (its type's width, a count 4, a
      // BCD record more than a narrow field holds).
      column.CutCandidate = width < std::max<std::size_t>(source.PhysicalSize, 8);
      // What PrepareAggregateValue changes of a SUM, MIN, MAX or AVG value:
      // the sums' small integers, widened.
      column.Widens = (field.AggregateKind == TAggregateKind::Sum || field.AggregateKind == TAggregateKind::Avg) &&
                      (source.DataType == TDataType::SmallInt || source.DataType == TDataType::Word ||
                       source.DataType == TDataType::Integer);
      column.CutValue = field.ResultDataType == TDataType::Bcd ||
                        width < static_cast<std::size_t>(std::max(FixedValueWidth(field.ResultDataType), 4));
      if (field.AggregateKind == TAggregateKind::Avg) {
        column.CountTarget = &result.GetPhysicalFieldDef(field.CountFieldNumber);
        if (!plainBytes(*column.CountTarget)) return;
        column.CutCount = column.CountTarget->PhysicalSize < 4;
      }
    }
    // Each running value stands for a column of its own.
    for (std::size_t i = 0; i < Columns.size(); ++i) {
      for (std::size_t j = 0; j < Columns.size(); ++j) {
        const TColumn& a = Columns[i];
        const TColumn& b = Columns[j];
        if ((i != j && a.Target == b.Target) || a.Target == b.CountTarget ||
            (i != j && a.CountTarget != nullptr && a.CountTarget == b.CountTarget)) {
          return;
        }
      }
    }
    Foldable = true;
  }
  TDirectFold(const TDirectFold&) = delete;
  TDirectFold& operator=(const TDirectFold&) = delete;

  bool Usable() const { return Foldable; }
  bool Active() const { return Started; }

  // The group row after the first candidate row: the running values start
  // from it.
  void Start(std::span<const std::uint8_t> groupRow) {
    if (!Foldable) return;
    TDataCursor& result = *Query.Run.ResultCursor;
    if (Scratch.size() < ValueBytes) Scratch.resize(ValueBytes);
    for (TColumn& column : Columns) {
      column.Value.Present = GetValue(result, *column.Target, groupRow, Scratch);
      std::copy_n(Scratch.begin(), ValueBytes, column.Value.Bytes.begin());
      if (column.CountTarget != nullptr) {
        column.Count.Present = GetValue(result, *column.CountTarget, groupRow, Scratch);
        std::copy_n(Scratch.begin(), ValueBytes, column.Count.Bytes.begin());
      }
    }
    Started = true;
  }

  // Combines the current source rows into the running values.
  void Take() {
    const TLocaleId locale = Query.TableOptions.LocaleID;
    for (TColumn& column : Columns) {
      const TResultField& field = *column.Field;
      const TSourceTable& table = *field.SourceTable;
      // A table without a row leaves the column NULL, also for COUNT(*).
      const bool present = !table.AtEnd && !table.RecordBuffer.empty() && ReadCandidate(column, table.RecordBuffer);
      if (present && field.AggregateKind == TAggregateKind::Count) {
        // CombineAggregateValue's count, on a value buffer that always
        // holds it.
        StoreInt32(column.Value.Bytes.data(), LoadInt32(column.Value.Bytes.data()) + 1);
        column.Value.Settle(column.CutValue, column.Target->PhysicalSize);
      } else if (present) {
        CombineAggregateValue(KindOf(field), field.ResultDataType, !column.Value.Present, column.Value.Bytes, Candidate,
                              field.ResultScale, locale);
        column.Value.Settle(column.CutValue, column.Target->PhysicalSize);
      } else if (field.AggregateKind == TAggregateKind::Count) {
        // The value as it was, written back.
        column.Value.Settle(false, 0);
      }
      if (column.CountTarget != nullptr && present) {
        StoreInt32(column.Count.Bytes.data(), LoadInt32(column.Count.Bytes.data()) + 1);
        column.Count.Settle(column.CutCount, column.CountTarget->PhysicalSize);
      }
    }
  }

  // Writes the running values that changed into the group row.
  void Finish(std::span<std::uint8_t> groupRow) {
    if (!Started) return;
    Started = false;
    TDataCursor& result = *Query.Run.ResultCursor;
    for (TColumn& column : Columns) {
      if (column.Value.Written) PutValue(result, *column.Target, groupRow, column.Value.Bytes);
      if (column.Count.Written) PutValue(result, *column.CountTarget, groupRow, column.Count.Bytes);
    }
  }

 private:
  static constexpr std::size_t ValueBytes = 64;

  // A running value as the group row's column holds it: written back, it
  // is present, its bytes past the column's width read back as zeros.
  struct TRunning {
    std::array<std::uint8_t, ValueBytes> Bytes{};
    bool Present = false;
    bool Written = false;
    void Settle(bool cut, std::size_t width) {
      if (cut) std::fill(Bytes.begin() + static_cast<std::ptrdiff_t>(width), Bytes.end(), std::uint8_t{0});
      Present = true;
      Written = true;
    }
  };
  struct TColumn {
    const TResultField* Field = nullptr;
    const TFieldDefinition* Source = nullptr;
    const TFieldDefinition* Target = nullptr;
    // An average's count of values.
    const TFieldDefinition* CountTarget = nullptr;
    TRunning Value;
    TRunning Count;
    // The source value's bytes lie in its record as GetValue copies them.
    bool SourceInRecord = false;
    bool CutCandidate = false;
    bool Widens = false;
    bool CutValue = false;
    bool CutCount = false;
  };

  // Whether the candidate row's column would be present (a COUNT(*) always
  // is); its value, prepared and cut to the column's width as the row would
  // give it back, in Candidate. A count reads no value: combining it only
  // counts.
  bool ReadCandidate(const TColumn& column, const std::vector<std::uint8_t>& record) {
    const TResultField& field = *column.Field;
    const TFieldDefinition& source = *column.Source;
    const bool count = field.AggregateKind == TAggregateKind::Count;
    const std::size_t width = column.Target->PhysicalSize;
    if (column.SourceInRecord && std::size_t{source.Offset} + 1 + source.PhysicalSize <= record.size()) {
      // GetValue's way, here in the loop: a call each would cost as much.
      const std::uint8_t* in = record.data() + source.Offset;
      const bool present = in[0] != 0 || field.CountStar;
      if (!present || count) return present;
      Candidate.fill(0);
      switch (source.PhysicalSize) {
        case 4: std::memcpy(Candidate.data(), in + 1, 4); break;
        case 8: std::memcpy(Candidate.data(), in + 1, 8); break;
        default: std::memcpy(Candidate.data(), in + 1, source.PhysicalSize); break;
      }
      if (column.Widens) PrepareAggregateValue(KindOf(field), source.DataType, Candidate);
      if (column.CutCandidate)
        std::fill(Candidate.begin() + static_cast<std::ptrdiff_t>(width), Candidate.end(), std::uint8_t{0});
      return true;
    }
    const bool present = GetValue(*field.SourceTable->Cursor, source, record, Scratch) || field.CountStar;
    if (!present || count) return present;
    PrepareAggregateValue(KindOf(field), source.DataType, Scratch);
    std::copy_n(Scratch.begin(), width, Candidate.begin());
    std::fill(Candidate.begin() + static_cast<std::ptrdiff_t>(width), Candidate.end(), std::uint8_t{0});
    return true;
  }

  TDataQuery& Query;
  std::vector<TColumn> Columns;
  // Reused from fold to fold: a row loop runs on its statement's thread.
  static inline thread_local TRow KeptScratch;
  TRow& Scratch = KeptScratch;
  std::array<std::uint8_t, ValueBytes> Candidate{};
  bool Foldable = false;
  bool Started = false;
};

}  // namespace

void TQueryRunner::FreeSourceBlobs() {
  if (!Plan.UpdatesBlob) return;
  for (const auto& table : Sources.SourceTables) {
    if (table->Cursor == nullptr || table->RecordBuffer.empty()) continue;
    table->Cursor->SyncBlobHandles(table->RecordBuffer, false, true);
    table->Cursor->FreeAllBlobs(true, false);
  }
}

bool TQueryRunner::RowLimitReached(std::int32_t count) const {
  if (Query.MaxRowCount >= 0 && count >= Query.MaxRowCount) return true;
  const TSelectClauses& select = Select;
  return select.TopCount != -1 && Query.SetQueries.empty() && !select.HavingGiven && !select.HasGroupBy &&
         !select.Distinct && (!select.HasOrderBy || Plan.OrderByIndexed) && count == select.TopCount;
}

bool TQueryRunner::ScanConditionHolds() {
  if (Plan.ScanCondition == nullptr) return true;
  TFetchSourceColumn columns;
  const TEvaluationContext context{
      .Columns = &columns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions};
  if (!Run.ScanSplit) return EvaluateCondition(*Plan.ScanCondition, context);
  // The driving table's parts were tested before its joins.
  for (TExpToken* part : Run.JoinedConditions) {
    if (!EvaluateCondition(*part, context)) return false;
  }
  return true;
}

bool TQueryRunner::RowConditionHolds() {
  if (Run.RowCondition == nullptr) return true;
  TFetchSourceColumn columns;
  return EvaluateCondition(
      *Run.RowCondition,
      {.Columns = &columns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions});
}

bool TQueryRunner::EvaluateHaving(std::span<const std::uint8_t> row) {
  if (Select.HavingTree == nullptr) return true;
  TFetchResultColumn columns(*Run.ResultCursor, row);
  return EvaluateCondition(
      *Select.HavingTree,
      {.Columns = &columns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions});
}

void TQueryRunner::PlanColumnCopies() {
  TDataCursor& result = *Run.ResultCursor;
  ColumnCopies.clear();
  ColumnCopies.reserve(Select.ResultFields.size());
  ColumnCopiesFor = &result;
  // A calculated field of the result would have to follow every write.
  bool anyCalculated = false;
  for (const TFieldDefinition& def : result.Fields().Defs()) anyCalculated = anyCalculated || def.Calculated;
  for (const auto& entry : Select.ResultFields) {
    const TResultField& field = *entry;
    if (field.Computed || field.SourceTable == nullptr) continue;
    TColumnCopy& copy = ColumnCopies.emplace_back();
    copy.Field = &field;
    copy.Source = &field.SourceTable->Cursor->GetPhysicalFieldDef(field.FieldNumber);
    copy.Target = &result.GetPhysicalFieldDef(field.ResultFieldNumber);
    const TFieldDefinition& from = *copy.Source;
    const TFieldDefinition& to = *copy.Target;
    const auto builtIn = [](const TFieldDefinition& def) {
      return def.FieldNo == RecordIDFieldNo || def.FieldNo == RecordHashFieldNo;
    };
    // Booleans are normalised and BLOBs copied by value on the way in;
    // two-byte text is re-encoded.
    copy.Direct = !anyCalculated && field.AggregateKind == TAggregateKind::None && !field.CountStar && !builtIn(from) &&
                  !builtIn(to) && from.DataType == to.DataType && from.SubType == to.SubType &&
                  from.PhysicalSize == to.PhysicalSize && to.CharCase == 0 && field.ResultDataType == to.DataType &&
                  to.DataType != TDataType::Blob && to.DataType != TDataType::Boolean &&
                  !(to.DataType == TDataType::String && to.SubType == TSubType::WideChar) &&
                  from.Offset >= RecordOffsets::FirstField && to.Offset >= RecordOffsets::FirstField;
  }
  PlanRowCopy();
}

void TQueryRunner::PlanRowCopy() {
  RowCopy = {};
  if (ColumnCopies.empty()) return;
  // The columns by their place in the result record: each must start where
  // the one before ends, in both records, so that the run holds their
  // bytes and no others.
  const TSourceTable* source = ColumnCopies.front().Field->SourceTable;
  for (const TColumnCopy& copy : ColumnCopies) {
    if (!copy.Direct || copy.Field->SourceTable != source) return;
  }
  // A few columns are sorted in place, without an allocation.
  constexpr std::size_t FewColumns = 16;
  std::array<const TColumnCopy*, FewColumns> few{};
  std::vector<const TColumnCopy*> many;
  std::span<const TColumnCopy*> byPlace;
  if (ColumnCopies.size() <= FewColumns) {
    byPlace = std::span<const TColumnCopy*>(few.data(), ColumnCopies.size());
  } else {
    many.resize(ColumnCopies.size());
    byPlace = many;
  }
  for (std::size_t i = 0; i < ColumnCopies.size(); ++i) byPlace[i] = &ColumnCopies[i];
  std::sort(byPlace.begin(), byPlace.end(),
            [](const TColumnCopy* a, const TColumnCopy* b) { return a->Target->Offset < b->Target->Offset; });
  const std::size_t sourceFrom = byPlace.front()->Source->Offset;
  const std::size_t targetFrom = byPlace.front()->Target->Offset;
  std::size_t length = 0;
  for (const TColumnCopy* copy : byPlace) {
    if (copy->Source->Offset != sourceFrom + length || copy->Target->Offset != targetFrom + length) return;
    length += std::size_t{copy->Target->PhysicalSize} + 1;
  }
  RowCopy = {.Source = source, .SourceFrom = sourceFrom, .TargetFrom = targetFrom, .Length = length};
}

namespace {

// Copies a column's value from the source record to the result row as
// writing it by value would leave it (the null byte, then the value). False
// when that needs the value's way: a text that writing would cut or trim,
// or bytes outside a record.
bool CopyColumnBytes(const TFieldDefinition& from, const TFieldDefinition& to, std::span<const std::uint8_t> source,
                     std::span<std::uint8_t> row) {
  const std::size_t size = to.PhysicalSize;
  if (std::size_t{from.Offset} + 1 + size > source.size() || std::size_t{to.Offset} + 1 + size > row.size())
    return false;
  const std::uint8_t* in = source.data() + from.Offset;
  std::uint8_t* out = row.data() + to.Offset;
  if (to.DataType != TDataType::String) {
    // The common widths as fixed-size copies (no call per value): the
    // presence byte and the value, zeros for a null one.
    const bool present = in[0] != 0;
    out[0] = present ? 1 : 0;
    switch (size) {
      case 4: {
        std::uint32_t word = 0;
        if (present) std::memcpy(&word, in + 1, 4);
        std::memcpy(out + 1, &word, 4);
        return true;
      }
      case 8: {
        std::uint64_t word = 0;
        if (present) std::memcpy(&word, in + 1, 8);
        std::memcpy(out + 1, &word, 8);
        return true;
      }
      default:
        if (present) {
          std::memcpy(out + 1, in + 1, size);
        } else {
          std::memset(out + 1, 0, size);
        }
        return true;
    }
  }
  if (in[0] == 0) {
    out[0] = 0;
    std::memset(out + 1, 0, size);
    return true;
  }
  // A text is stored with room for its terminating zero, without trailing
  // blanks (but in a fixed-length field), and null when empty.
  const std::size_t length = strnlen(reinterpret_cast<const char*>(in + 1), size);
  if (length >= size || (length > 0 && in[length] == ' ' && to.SubType != TSubType::FixedChar)) return false;
  std::memcpy(out + 1, in + 1, length);
  std::memset(out + 1 + length, 0, size - length);
  out[0] = length > 0 ? 1 : 0;
  return true;
}

}  // namespace

void TQueryRunner::FillResultRow(std::span<std::uint8_t> row) {
  TDataCursor& result = *Run.ResultCursor;
  if (ColumnCopiesFor != &result) PlanColumnCopies();
  if (RowCopy.Source != nullptr && !RowCopy.Source->AtEnd &&
      RowCopy.SourceFrom + RowCopy.Length <= RowCopy.Source->RecordBuffer.size() &&
      RowCopy.TargetFrom + RowCopy.Length <= row.size()) {
    // The run in one copy; then each column as CopyColumnBytes leaves it:
    // a null one's value zero, the presence byte 1, a text cut at its
    // terminating zero and null when empty. A text that needs the value's
    // way starts again from the zeros a new row holds there.
    std::memcpy(row.data() + RowCopy.TargetFrom, RowCopy.Source->RecordBuffer.data() + RowCopy.SourceFrom,
                RowCopy.Length);
    for (const TColumnCopy& copy : ColumnCopies) {
      const TFieldDefinition& to = *copy.Target;
      const std::size_t size = to.PhysicalSize;
      std::uint8_t* out = row.data() + to.Offset;
      if (out[0] == 0) {
        std::memset(out + 1, 0, size);
        continue;
      }
      out[0] = 1;
      if (to.DataType != TDataType::String) continue;
      const std::size_t length = strnlen(reinterpret_cast<const char*>(out + 1), size);
      if (length >= size || (length > 0 && out[length] == ' ' && to.SubType != TSubType::FixedChar)) {
        std::memset(out, 0, size + 1);
        FillColumn(copy, row, false);
        continue;
      }
      std::memset(out + 1 + length, 0, size - length);
      out[0] = length > 0 ? 1 : 0;
    }
    return;
  }
  for (const TColumnCopy& copy : ColumnCopies) {
    // A byte copy from a source row at hand needs none of FillColumn's
    // other ways.
    if (copy.Direct) {
      const TSourceTable& source = *copy.Field->SourceTable;
      const TFieldDefinition& to = *copy.Target;
      const std::size_t size = to.PhysicalSize;
      const std::size_t from = copy.Source->Offset;
      if (!source.AtEnd && from + 1 + size <= source.RecordBuffer.size() &&
          std::size_t{to.Offset} + 1 + size <= row.size()) {
        if (to.DataType != TDataType::String) {
          // CopyColumnBytes's way for a fixed-width value, here in the loop:
          // most columns are one, and a call each would cost as much.
          const std::uint8_t* in = source.RecordBuffer.data() + from;
          std::uint8_t* out = row.data() + to.Offset;
          const bool present = in[0] != 0;
          out[0] = present ? 1 : 0;
          if (size == 4) {
            std::uint32_t word = 0;
            if (present) std::memcpy(&word, in + 1, 4);
            std::memcpy(out + 1, &word, 4);
          } else if (size == 8) {
            std::uint64_t word = 0;
            if (present) std::memcpy(&word, in + 1, 8);
            std::memcpy(out + 1, &word, 8);
          } else if (present) {
            std::memcpy(out + 1, in + 1, size);
          } else {
            std::memset(out + 1, 0, size);
          }
          continue;
        }
        if (CopyColumnBytes(*copy.Source, to, source.RecordBuffer, row)) continue;
      }
    }
    FillColumn(copy, row, true);
  }
}

void TQueryRunner::FillColumn(const TColumnCopy& copy, std::span<std::uint8_t> row, bool asBytes) {
  TDataCursor& result = *Run.ResultCursor;
  // Reused from row to row: a row loop runs on its statement's thread.
  thread_local TRow value;
  const TResultField& field = *copy.Field;
  TSourceTable& source = *field.SourceTable;
  const std::int32_t fieldNo = field.FieldNumber;
  if (source.AtEnd || source.RecordBuffer.empty()) {
    // A left join's table without a row: a direct column's NULL written as
    // writing NULL leaves it (no calculated field of the result follows a
    // direct column), without a call per column of every unmatched row.
    const TFieldDefinition& to = *copy.Target;
    if (copy.Direct && std::size_t{to.Offset} + 1 + to.PhysicalSize <= row.size()) {
      std::uint8_t* out = row.data() + to.Offset;
      out[0] = 0;
      std::memset(out + 1, 0, to.PhysicalSize);
      return;
    }
    PutNull(result, field.ResultFieldNumber, row);
    return;
  }
  if (asBytes && copy.Direct && CopyColumnBytes(*copy.Source, *copy.Target, source.RecordBuffer, row)) return;
  const TFieldDefinition& sourceField = *copy.Source;
  if (sourceField.DataType == TDataType::Blob) {
    bool isNull = true;
    std::array<std::uint8_t, 16> handle{};  // only whether it is null is wanted
    source.Cursor->GetPhysicalField(fieldNo, source.RecordBuffer, isNull, handle);
    if (isNull) {
      PutNull(result, field.ResultFieldNumber, row);
      return;
    }
    if (field.ResultDataType != TDataType::Blob) {
      // Of a BLOB only COUNT takes a value: that one came.
      if (field.AggregateKind == TAggregateKind::Count) {
        value.assign(AggregateValueBytes, 0);
        StoreColumnValue(Query, field, TDataType::Integer, value, row, copy.Target);
      }
      return;
    }
    TPassingBlobValues passing;
    std::vector<std::uint8_t> bytes =
        source.Cursor->Blobs().ReadBlobValue(fieldNo, source.RecordBuffer, true, TCursorBlobs::ReadMode);
    passing.Count(bytes.size());
    // A window's values stay in memory up to a bound: no chain of the
    // result's BLOB file is written for them and read back by the reader.
    if (HoldsWindowBlobs) {
      TCursorBlobs& held = result.Blobs();
      if (held.HeldBytes() + bytes.size() <= std::min(StreamWindowHeldBytes, ResultMemoryBudget())) {
        held.HoldBlobValue(field.ResultFieldNumber, row, std::move(bytes));
        return;
      }
    }
    WriteBlob(result, field.ResultFieldNumber, row, bytes);
    return;
  }
  const bool present = GetValue(*source.Cursor, sourceField, source.RecordBuffer, value);
  if (!present && !field.CountStar) {
    PutNull(result, field.ResultFieldNumber, row);
    return;
  }
  StoreColumnValue(Query, field, sourceField.DataType, value, row, copy.Target);
}

void TQueryRunner::ComputeExpressionColumns(std::span<std::uint8_t> row) {
  TFetchSourceColumn columns;
  for (const auto& field : Select.ResultFields) {
    if (!field->Computed || field->OverAggregates || field->Expression() == nullptr) continue;
    TExpToken& expression = *field->Expression();
    EvaluateExpression(
        expression,
        {.Columns = &columns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions});
    StoreNodeValue(Query, *field, expression, row);
  }
}

void TQueryRunner::ComputeAggregateExpressions(std::span<std::uint8_t> row) {
  TFetchResultColumn columns(*Run.ResultCursor, row);
  for (const auto& field : Select.ResultFields) {
    if (!field->OverAggregates || field->Expression() == nullptr) continue;
    TExpToken& expression = *field->Expression();
    EvaluateExpression(
        expression,
        {.Columns = &columns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions});
    TDataCursor& result = *Run.ResultCursor;
    if (field->ResultDataType != TDataType::Blob && !expression.IsNull) {
      TRow value = ValueBuffer(512);
      std::memcpy(value.data(), expression.GetValue(),
                  static_cast<std::size_t>(std::clamp(expression.GetDataSize(), 0, 512)));
      PutValue(result, field->ResultFieldNumber, row, value);
    } else {
      StoreNodeValue(Query, *field, expression, row);
    }
  }
}

void TQueryRunner::AccumulateAggregates(std::span<const std::uint8_t> row, std::span<std::uint8_t> groupRow) {
  AccumulateRow(Query, row, groupRow, nullptr, nullptr);
}

void TQueryRunner::FinishAverages(std::span<std::uint8_t> row) {
  TDataCursor& result = *Run.ResultCursor;
  TRow value;
  TRow count;
  for (const auto& field : Select.ResultFields) {
    const std::int32_t column = field->ResultFieldNumber;
    if (field->AggregateKind == TAggregateKind::Avg) {
      if (!GetValue(result, column, row, value)) continue;
      const std::int32_t n = GetValue(result, field->CountFieldNumber, row, count) ? LoadInt32(count.data()) : 0;
      FinishAverageValue(field->ResultDataType, value, n, field->ResultScale);
      PutValue(result, column, row, value);
    } else if (field->AggregateKind == TAggregateKind::StdDev) {
      TRow sum;
      if (!GetValue(result, field->SumFieldNumber, row, sum)) continue;
      const std::int32_t n = GetValue(result, field->CountFieldNumber, row, count) ? LoadInt32(count.data()) : 0;
      const double sumOfSquares = GetValue(result, column, row, value) ? LoadDouble(value.data()) : 0;
      StoreDouble(value.data(), StandardDeviation(LoadDouble(sum.data()), sumOfSquares, n));
      PutValue(result, column, row, value);
    }
  }
}

void TQueryRunner::StartRunningSums(std::span<const std::uint8_t> row, std::span<std::uint8_t> carry) {
  TDataCursor& result = *Run.ResultCursor;
  TRow value;
  for (const auto& field : Select.ResultFields) {
    if (field->AggregateKind != TAggregateKind::RunSum) continue;
    if (GetValue(result, field->ResultFieldNumber, row, value))
      PutValue(result, field->ResultFieldNumber, carry, value);
  }
}

void TQueryRunner::AddRunningSums(std::span<std::uint8_t> row, std::span<std::uint8_t> carry) {
  TDataCursor& result = *Run.ResultCursor;
  TRow value;
  TRow total;
  for (const auto& field : Select.ResultFields) {
    if (field->AggregateKind != TAggregateKind::RunSum) continue;
    const std::int32_t column = field->ResultFieldNumber;
    const bool carried = GetValue(result, column, carry, total);
    if (GetValue(result, column, row, value)) {
      if (carried) {
        AddRunningSumValue(field->ResultDataType, total, value, field->ResultScale);
      } else {
        total = value;
      }
      PutValue(result, column, carry, total);
    }
    if (carried) PutValue(result, column, row, total);
  }
}

void TQueryRunner::InsertTopRow(std::span<std::uint8_t> row, std::span<std::uint8_t> spare) {
  TDataCursor& result = *Run.ResultCursor;
  const std::uint8_t previous = result.Keys().ActiveIndex();
  struct TRestoreIndex {
    TDataCursor& Cursor;
    std::uint8_t Index;
    ~TRestoreIndex() {
      try {
        Cursor.SetIndexNumber(Index);
      } catch (...) {
        // The error that ended the row is the one to report.
      }
    }
  } restore{result, previous};
  result.SetIndexNumber(0);
  if (result.GetRecordCount() < Select.TopCount) {
    AppendRow(Query, row, false, true);
    return;
  }
  result.SeekKey(row.data(), static_cast<std::int32_t>(Select.OrderByFields.size()));
  if (result.GetRecNo() > Select.TopCount) return;
  AppendRow(Query, row, false, true);
  result.SetToEnd();
  if (result.GetPriorRecord(spare) == 0) result.DeleteRecord(spare, true);
}

namespace {

// The two row buffers of a fill, kept by the thread for its next fill.
thread_local TRow KeptFillRow;
thread_local TRow KeptSpareRow;

// The row loop of plain and distinct rows, which may keep the source
// RecordIDs and read the driver in the ORDER BY index: store(row, spare,
// append) keeps one candidate row, appending it unless a TOP keeps only the
// first rows of the ordering. Answers whether the loop ran to its end.
template <typename TStore>
bool RunRowsInSourceOrder(TDataQuery& query, std::int32_t& lastPercent, TStore store) {
  TDataCursor& result = *query.Run.ResultCursor;
  const auto size = static_cast<std::size_t>(result.GetRecordSize());
  TKeptVector<std::uint8_t> keptA(KeptFillRow);
  TKeptVector<std::uint8_t> keptB(KeptSpareRow);
  TRow& a = keptA.Items;
  TRow& b = keptB.Items;
  a.assign(size, 0);
  b.assign(size, 0);
  TKeptRecordIDs kept(result, KeepsSourceRecordIDs(query));
  SetOrderByIndexOnDriver(query);
  const bool append = AppendsWithoutTop(query);
  return RunRowLoop(query, a, b, false, lastPercent, [&](TRow& row, TRow& spare) {
    if (kept.Active()) {
      const TSourceTable& driver = *query.FirstSourceTable();
      result.SetRecordID(row, driver.Cursor->GetRecordID(driver.RecordBuffer));
    }
    store(row, spare, append);
    ReleaseRowBlobs(query, row);
  });
}

// The rows of a temporary result nobody else reads (plain rows, and the
// groups gathered in memory) are appended without their index keys, which
// go in once after the last row (also after a stop; a failed fill empties
// the table anyway). The rows and their order through the index are those
// of appending each with its keys: the primary index ends in RecordID,
// which keeps equal keys in the order they came. Nothing reads the result
// through an index until Finish. A table that cannot be filled so gets
// each row appended, without moving the cursor onto it.
class TDeferredKeys {
 public:
  // heldBlobs: every row appended holds in each BLOB field no value or one
  // the result cursor holds, until Finish (TCursorWriting::CanFill).
  TDeferredKeys(TDataQuery& query, bool append, bool heldBlobs = false)
      : Query(query),
        Writing(query.Run.ResultCursor->Writing()),
        Active(append && query.Names.TargetTable.empty() && !RowDigestsWanted(query) && Writing.CanFill(heldBlobs)) {}
  ~TDeferredKeys() {
    try {
      if (Active) Writing.IndexFilledRecords();
    } catch (...) {
      // The fill's own error is the one to report.
    }
  }
  TDeferredKeys(const TDeferredKeys&) = delete;
  TDeferredKeys& operator=(const TDeferredKeys&) = delete;

  void Append(std::span<std::uint8_t> row) {
    if (Active) {
      Writing.FillRecord(row);
    } else {
      AppendRow(Query, row, false, true);
    }
  }
  void Finish() {
    if (!Active) return;
    Active = false;
    Writing.IndexFilledRecords();
  }

 private:
  TDataQuery& Query;
  TCursorWriting& Writing;
  bool Active;
};

// The groups of a GROUP BY gathered in memory while they fit the memory
// budget: each source row then only finds its group in a map instead of
// rewriting the group's row in the result table. The group rows are
// written once at the end, in the order the groups came, so that they get
// the RecordIDs (and with them the order among equal keys) they would have
// got from the table's way. When the budget runs out (or a key cannot be
// kept exactly), the groups so far are written and the rest goes the
// table's way. The rows stand one after another in blocks, by slot, so
// that a new group moves none that came before it.
//
// While the groups come in ascending key order (a driving table read in the
// order of the grouped column), a row either belongs to the last group or
// starts one that cannot have come before: the last group is then complete
// and goes into the table at once, so that only its row is held, and its
// key is found without a lookup. Only the written groups' keys are kept,
// in their (ascending) order: once a key comes out of order, a row of a
// written group goes the table's way, and the other groups are gathered as
// above.
class TMemoryGroups {
 public:
  TMemoryGroups(TDataQuery& query, TNullCounts& counts)
      : Query(query), Result(*query.Run.ResultCursor), Counts(counts) {
    const TCursorKeys& keys = Result.Keys();
    Gathering = ResultMemoryBudget() > 0 && keys.ActiveIndex() != 0 && keys.ActiveIndex() != TDataCursor::RecordOrder &&
                keys.IndexName() == "GroupBy" && Result.GetRecordCount() == 0;
    for (const auto& field : query.Select.ResultFields) {
      // A BLOB column other than a LIST would have to be held open.
      if (field->ResultDataType == TDataType::Blob && field->AggregateKind != TAggregateKind::List) Gathering = false;
      if (field->AggregateKind == TAggregateKind::List) ListColumns.push_back(field->ResultFieldNumber);
    }
    if (!Gathering) return;
    const std::size_t keyLength = keys.KeySize() - (keys.Unique() ? 0 : KeySuffixSize);
    KeyLength = keyLength;
    // Text compared in the table's collation may be equal in other bytes.
    bool collated = false;
    if (Result.Fields().Locale() != 0) {
      for (std::size_t i = 0; i < keys.KeyFieldCount(); ++i) {
        const TFieldDefinition* def = keys.KeyFieldDefs()[i];
        if (def != nullptr && def->DataType == TDataType::String && def->SubType != TSubType::WideChar) collated = true;
      }
    }
    if (collated) {
      Order = [this, keyLength](const std::uint8_t* a, const std::uint8_t* b) {
        return Result.CompareKeys(a, b, static_cast<std::int32_t>(keyLength));
      };
    } else {
      Order = [keyLength](const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, keyLength); };
    }
    Keys = std::make_unique<TResultKeyMap>(keyLength, collated ? Order : TResultKeyMap::TKeyOrder{});
    Defs.emplace(Result);
    Blank.resize(static_cast<std::size_t>(Result.GetRecordSize()));
    Result.InitRecordDefaults(Blank);
    RowsPerBlock = std::max<std::size_t>(1, BlockBytes / std::max<std::size_t>(1, Blank.size()));
    // A LIST value is gathered by slot; the ordered way keeps none.
    InOrder = ListColumns.empty();
  }
  TMemoryGroups(const TMemoryGroups&) = delete;
  TMemoryGroups& operator=(const TMemoryGroups&) = delete;

  bool Gathers() const { return Gathering; }

  // Takes candidate row into its group. False when the row has to go the
  // table's way: the groups so far are in the table then.
  bool Take(TRow& row) {
    if (row.size() != Blank.size()) return Stop();
    if (Result.BuildKey(row.data(), Key.data()) != TFieldKeyStatus::Exact) return Stop();
    if (InOrder) {
      const int order = Open.empty() ? 1 : Order(Key.data(), Last.data());
      if (order == 0) {
        AccumulateRow(Query, row, Open, nullptr, &*Defs);
        ReleaseRowBlobs(Query, row);
        return true;
      }
      if (order > 0) {
        if (!Keys->Reserve(KeyLength)) return Stop();
        WriteOpen();
        Counts.Zero(row);
        Open.assign(row.begin(), row.end());
        std::copy_n(Key.begin(), KeyLength, Last.begin());
        WrittenKeys.insert(WrittenKeys.end(), Key.begin(), Key.begin() + static_cast<std::ptrdiff_t>(KeyLength));
        ReleaseRowBlobs(Query, row);
        return true;
      }
      LeaveOrder();
    }
    // The group's row is in the table already.
    if (Written()) return false;
    const std::int32_t slot = Keys->Find(Key);
    if (slot >= 0) {
      std::vector<TListValue>* lists = ListColumns.empty() ? nullptr : &Lists[static_cast<std::size_t>(slot)];
      std::size_t before = 0;
      if (lists != nullptr) {
        for (const TListValue& list : *lists) before += list.Bytes.size();
      }
      AccumulateRow(Query, row, GroupRow(static_cast<std::size_t>(slot)), lists, &*Defs);
      ReleaseRowBlobs(Query, row);
      if (lists == nullptr) return true;
      std::size_t after = 0;
      for (const TListValue& list : *lists) after += list.Bytes.size();
      // The row is in its group already; only later rows go the table's way.
      if (!Keys->Grow(after - before)) Stop();
      return true;
    }
    if (!Keys->Add(Key, row.size())) return Stop();
    Counts.Zero(row);
    if (GroupCount % RowsPerBlock == 0) {
      Blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(RowsPerBlock * row.size()));
    }
    std::copy(row.begin(), row.end(), GroupRow(GroupCount).begin());
    ++GroupCount;
    if (ListColumns.empty()) {
      ReleaseRowBlobs(Query, row);
      return true;
    }
    std::vector<TListValue>& lists = Lists.emplace_back(ListColumns.size());
    std::size_t listBytes = 0;
    for (std::size_t n = 0; n < ListColumns.size(); ++n) {
      TListValue& list = lists[n];
      list.Present = GetValue(Result, ListColumns[n], row, Scratch);
      if (list.Present) list.Bytes = ReadBlob(Result, ListColumns[n], row);
      listBytes += list.Bytes.size();
    }
    ReleaseRowBlobs(Query, row);
    if (!Keys->Grow(listBytes)) Stop();
    return true;
  }

  // Writes the groups gathered (once) and stops gathering. Answers False,
  // so that the row that stopped it goes the table's way.
  bool Stop() {
    if (!Gathering) return false;
    Gathering = false;
    LeaveOrder();
    // Rows that go the table's way next find their groups through the
    // index: the keys are in once the last group is.
    TDeferredKeys keys(Query, true);
    for (std::size_t slot = 0; slot < GroupCount; ++slot) {
      const std::span<std::uint8_t> group = GroupRow(slot);
      for (std::size_t n = 0; n < ListColumns.size(); ++n) {
        // The row still names the candidate's BLOB, long let go of: the
        // column starts again from a new row's.
        const TFieldDefinition& def = Result.GetPhysicalFieldDef(ListColumns[n]);
        std::copy_n(Blank.begin() + def.Offset, std::size_t{def.PhysicalSize} + 1, group.begin() + def.Offset);
        const TListValue& list = Lists[slot][n];
        if (list.Present) WriteBlob(Result, ListColumns[n], group, list.Bytes);
      }
      keys.Append(group);
      ReleaseRowBlobs(Query, group);
    }
    keys.Finish();
    Blocks.clear();
    Lists.clear();
    GroupCount = 0;
    WrittenKeys = {};
    return false;
  }

 private:
  static constexpr std::size_t BlockBytes = std::size_t{64} << 10;

  std::span<std::uint8_t> GroupRow(std::size_t slot) {
    return {Blocks[slot / RowsPerBlock].get() + (slot % RowsPerBlock) * Blank.size(), Blank.size()};
  }

  // The last group of the ordered way is complete: its row goes into the
  // table.
  void WriteOpen() {
    if (Open.empty()) return;
    if (!Filled) Filled.emplace(Query, true);
    Filled->Append(Open);
    ReleaseRowBlobs(Query, Open);
    Open.clear();
  }

  // Whether Key is a group of the ordered way's, written to the table.
  bool Written() const {
    if (WrittenKeys.empty() || Order(Key.data(), Last.data()) > 0) return false;
    if (KeyLength == 0) return true;
    std::size_t low = 0;
    std::size_t high = WrittenKeys.size() / KeyLength;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (Order(WrittenKeys.data() + middle * KeyLength, Key.data()) < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low < WrittenKeys.size() / KeyLength && Order(WrittenKeys.data() + low * KeyLength, Key.data()) == 0;
  }

  // Ends the ordered way: the last group is written and the keys of the
  // written groups go in, so that the table's way finds them.
  void LeaveOrder() {
    if (!InOrder) return;
    InOrder = false;
    WriteOpen();
    if (Filled) Filled->Finish();
    Filled.reset();
  }

  TDataQuery& Query;
  TDataCursor& Result;
  TNullCounts& Counts;
  bool Gathering = false;
  std::vector<std::int32_t> ListColumns;
  std::unique_ptr<TResultKeyMap> Keys;
  std::optional<TResultDefs> Defs;
  // The group rows, each of the result's record size, by slot
  // (RowsPerBlock to a block); the LIST values of each group by slot when
  // there are LIST columns.
  std::vector<std::unique_ptr<std::uint8_t[]>> Blocks;
  std::size_t RowsPerBlock = 1;
  std::vector<std::vector<TListValue>> Lists;
  std::size_t GroupCount = 0;
  TRow Blank;
  TRow Scratch;
  std::array<std::uint8_t, MaxIndexKeySize> Key{};
  // The order of the index's keys (equal: one group), over KeyLength
  // bytes.
  TResultKeyMap::TKeyOrder Order;
  std::size_t KeyLength = 0;
  // The ordered way: the last group's row (empty before the first) and
  // key; the groups before it are in the table, their index keys waiting
  // in Filled. The keys of the groups it took (the last one's too), one
  // after another in ascending order, counted in the map's budget.
  bool InOrder = false;
  TRow Open;
  std::array<std::uint8_t, MaxIndexKeySize> Last{};
  std::vector<std::uint8_t> WrittenKeys;
  std::optional<TDeferredKeys> Filled;
};

// The distinct rows of the result table, kept in memory in front of its
// Distinct index while they fit the memory budget: a repeated row is
// refused by the map, without its record hash or a lookup in the table.
// The map holds exactly the bytes the record hash is made of, so two rows
// it tells apart are told apart by the index too. Once a row does not fit,
// rows the map does not know go the table's way again.
class TMemoryDistinctRows {
 public:
  // append: every new row is appended (no TOP over an ordering that may
  // take rows out of the table again).
  TMemoryDistinctRows(TDataQuery& query, bool append) : Result(*query.Run.ResultCursor) {
    if (!append || ResultMemoryBudget() == 0 || Result.GetRecordCount() != 0) return;
    const auto length = static_cast<std::size_t>(Result.GetRecordSize());
    if (Result.Table()->GetBlobFieldCount() == 0 && !Result.ResultSet()) {
      if (length > RecordOffsets::FirstField) Ranges.emplace_back(RecordOffsets::FirstField, length);
    } else {
      for (const TFieldDefinition& field : Result.Fields().Defs()) {
        if (field.DataType == TDataType::Blob || field.HiddenColumn) continue;
        const std::size_t end = std::size_t{field.Offset} + field.PhysicalSize + 1;
        if (end <= length) Ranges.emplace_back(field.Offset, end);
      }
    }
    std::size_t keyLength = 0;
    for (const auto& [from, to] : Ranges) keyLength += to - from;
    Key.resize(keyLength);
    Rows = std::make_unique<TResultKeyMap>(keyLength, nullptr);
    Complete = true;
  }
  TMemoryDistinctRows(const TMemoryDistinctRows&) = delete;
  TMemoryDistinctRows& operator=(const TMemoryDistinctRows&) = delete;

  // True when row is in the table already for certain.
  bool Known(std::span<const std::uint8_t> row) {
    if (Rows == nullptr) return false;
    std::size_t at = 0;
    for (const auto& [from, to] : Ranges) {
      std::copy(row.begin() + static_cast<std::ptrdiff_t>(from), row.begin() + static_cast<std::ptrdiff_t>(to),
                Key.begin() + static_cast<std::ptrdiff_t>(at));
      at += to - from;
    }
    return Rows->Find(Key) >= 0;
  }

  // After Known(row) said no: True when row is not in the table either
  // (every row of the table is known); it is known from now on when it
  // fits.
  bool NewForCertain() {
    if (!Complete) return false;
    if (!Rows->Add(Key, 0)) Complete = false;
    return true;
  }

 private:
  TDataCursor& Result;
  // The byte ranges of a record that its hash is made of.
  std::vector<std::pair<std::size_t, std::size_t>> Ranges;
  std::unique_ptr<TResultKeyMap> Rows;
  std::vector<std::uint8_t> Key;
  bool Complete = false;
};

}  // namespace

bool TQueryRunner::BuildPlainRows() {
  std::int32_t lastPercent = 0;
  TDeferredKeys keys(Query, AppendsWithoutTop(Query));
  bool stopped = !RunRowsInSourceOrder(Query, lastPercent, [&](TRow& row, TRow& spare, bool append) {
    if (append) {
      keys.Append(row);
    } else {
      InsertTopRow(row, spare);
    }
  });
  keys.Finish();
  ReportFinished(Query, stopped, lastPercent);
  return !stopped;
}

void TQueryRunner::StreamRows(bool start) {
  TDataCursor& result = *Run.ResultCursor;
  // The result table is empty here: the values the last window held go.
  result.Blobs().ReleaseHeldValues();
  struct THolding {
    bool& Flag;
    ~THolding() { Flag = false; }
  } holding{HoldsWindowBlobs};
  HoldsWindowBlobs = true;
  if (start) {
    Run.StreamedRows = 0;
    Run.StreamRowPending = Query.FirstRow();
  } else if (!Run.StreamRowPending) {
    // The source cursors stand on the row handed over last: the step from
    // it reads the tables as this window's read locks show them, so a row
    // changed, added or deleted since the last window is seen as it is now.
    Run.StreamRowPending = Query.NextRowAfterPause();
  }
  TKeptVector<std::uint8_t> kept(KeptFillRow);
  TRow& row = kept.Items;
  row.assign(static_cast<std::size_t>(result.GetRecordSize()), 0);
  TKeptRecordIDs sourceIDs(result, KeepsSourceRecordIDs(Query));
  // The rows go straight into the table, their keys added at the end, while
  // their BLOB values are held; from the first row with a BLOB open on the
  // result cursor (a value written into the result table's BLOB file) on,
  // they go the table's way, which saves it.
  TDeferredKeys keys(Query, true, true);
  std::int32_t stored = 0;
  bool full = false;
  while (Run.StreamRowPending) {
    if ((Plan.HasScanCondition && !ScanConditionHolds()) || (Run.HasRowCondition && !RowConditionHolds())) {
      FreeSourceBlobs();
    } else if (RowLimitReached(Run.StreamedRows)) {
      FreeSourceBlobs();
      Run.StreamRowPending = false;
      break;
    } else {
      result.InitRecordDefaults(row);
      Query.FillResultRow(row);
      if (Select.HasComputedColumns) ComputeExpressionColumns(row);
      {
        TSourceBlobsRelease release(Query);
        if (sourceIDs.Active()) {
          const TSourceTable& driver = *Query.FirstSourceTable();
          result.SetRecordID(row, driver.Cursor->GetRecordID(driver.RecordBuffer));
        }
        if (result.Blobs().OpenBlobCount() > 0) keys.Finish();
        keys.Append(row);
        ReleaseRowBlobs(Query, row);
      }
      ++stored;
      ++Run.StreamedRows;
      // No row is read ahead: one read now would be handed over in the
      // next window as this window's state had it.
      full = stored == StreamWindowRows;
      if (full) break;
    }
    Run.StreamRowPending = Query.NextRow();
  }
  keys.Finish();
  if (full) Run.StreamRowPending = false;
  Run.Streaming = full || Run.StreamRowPending;
}

bool TQueryRunner::BuildDistinctRows() {
  TDataCursor& result = *Run.ResultCursor;
  std::int32_t lastPercent = 0;
  const TNegativeZeros zeros(result);
  TMemoryDistinctRows memory(Query, AppendsWithoutTop(Query));
  // While the map knows every row, no lookup reads the Distinct index:
  // the rows go in without their keys until the map first cannot tell.
  TDeferredKeys keys(Query, AppendsWithoutTop(Query));
  bool stopped = !RunRowsInSourceOrder(Query, lastPercent, [&](TRow& row, TRow& spare, bool append) {
    zeros.Clear(row);
    if (memory.Known(row)) return;
    result.SetRecordHash(row, result.CalcRecordHash(row));
    if (!memory.NewForCertain()) {
      keys.Finish();
      if (result.FindRecordByKey(row.data(), spare)) return;
    }
    if (append) {
      keys.Append(row);
    } else {
      InsertTopRow(row, spare);
    }
  });
  keys.Finish();
  if (!stopped) CutToTop(Query);
  ReportFinished(Query, stopped, lastPercent);
  return !stopped;
}

bool TQueryRunner::BuildGroupedRows() {
  TDataCursor& result = *Run.ResultCursor;
  TRow a(static_cast<std::size_t>(result.GetRecordSize()), 0);
  TRow b(a.size(), 0);
  std::int32_t lastPercent = 0;
  TNullCounts counts(Query);
  TMemoryGroups memory(Query, counts);
  bool stopped = !RunRowLoop(Query, a, b, false, lastPercent, [&](TRow& row, TRow& group) {
    if (memory.Gathers() && memory.Take(row)) return;
    if (result.FindRecordByKey(row.data(), group)) {
      AccumulateAggregates(row, group);
      result.ModifyRecord(group, {.Unlock = true, .SkipUniqueCheck = true});
      ReleaseRowBlobs(Query, row);
      ReleaseRowBlobs(Query, group);
      return;
    }
    counts.Zero(row);
    AppendRow(Query, row, true, true);
    ReleaseRowBlobs(Query, row);
  });
  // A stopped loop keeps the groups so far, as the table's way does.
  memory.Stop();
  if (!stopped) FinishGroups(Query, a, b);
  if (!stopped) CutToTop(Query);
  ReportFinished(Query, stopped, lastPercent);
  return !stopped;
}

bool TQueryRunner::BuildSingleGroupRow() {
  TDataCursor& result = *Run.ResultCursor;
  TKeptVector<std::uint8_t> keptA(KeptFillRow);
  TKeptVector<std::uint8_t> keptB(KeptSpareRow);
  TRow& a = keptA.Items;
  TRow& b = keptB.Items;
  a.assign(static_cast<std::size_t>(result.GetRecordSize()), 0);
  b.assign(a.size(), 0);
  result.InitRecordDefaults(b);
  TNullCounts counts(Query);
  std::optional<TResultDefs> defs;
  std::int32_t lastPercent = 0;
  bool stopped = false;
  bool anyRow = false;
  TSourceTable* driver = Query.FirstSourceTable();
  if (Plan.SingleAggregateByIndex != 0 && driver != nullptr && !Select.ResultFields.empty()) {
    const TResultField& field = *Select.ResultFields.front();
    if (field.AggregateKind == TAggregateKind::Count) {
      TRow count(8, 0);
      StoreInt32(count.data(), driver->Cursor->GetRecordCount());
      PutValue(result, field.ResultFieldNumber, b, count);
      anyRow = true;
    } else {
      TDataCursor& cursor = *driver->Cursor;
      cursor.SetIndexNumber(Plan.SingleAggregateIndexNumber);
      const bool descending = cursor.GetIndexDef(Plan.SingleAggregateIndexNumber).DescFields[0];
      const bool forwards = (field.AggregateKind == TAggregateKind::Min) != descending;
      TRow value;
      for (bool found = forwards ? Query.FirstRow() : Query.LastRow(); found;
           found = forwards ? Query.NextRow() : Query.PriorRow()) {
        if (!GetValue(cursor, field.FieldNumber, driver->RecordBuffer, value)) continue;
        FillResultRow(b);
        if (Select.HasComputedColumns) ComputeExpressionColumns(b);
        anyRow = true;
        break;
      }
      // Without a WHERE no other step of this statement's runs reads the
      // driver, and the next run selects this index again: it stays, which
      // spares a change of index and the search for the position twice a
      // run. A WHERE's filters are applied to the driver in record order.
      if (Select.HasWhere) cursor.SetIndexNumber(TDataCursor::RecordOrder);
    }
  } else {
    TDirectFold fold(Query);
    // Only the fold of many rows through result rows looks the definitions up.
    if (result.Table() != nullptr && !fold.Usable()) defs.emplace(result);
    stopped = !RunRowLoop(
        Query, a, b, true, lastPercent,
        [&](TRow& row, TRow& group) {
          if (!anyRow) {
            group = row;
            counts.Zero(group);
            anyRow = true;
            fold.Start(group);
          } else {
            AccumulateRow(Query, row, group, nullptr, defs ? &*defs : nullptr);
            ReleaseRowBlobs(Query, row);
          }
        },
        fold);
    fold.Finish(b);
  }
  if (!anyRow) counts.Zero(b);
  if (!stopped) {
    if (Select.HasAvg || Select.HasStdDev) FinishAverages(b);
    if (Select.HasAggregateExpression) ComputeAggregateExpressions(b);
    // The cursor need not stand on the row: the run positions the result
    // anew once it is built. A merge of set operations reads on from here.
    AppendRow(Query, b, !Query.SetQueries.empty(), true);
    ReportFinished(Query, stopped, lastPercent);
  }
  return !stopped;
}

bool TQueryRunner::BuildIdentityRow() {
  TDataCursor& result = *Run.ResultCursor;
  TRow row(static_cast<std::size_t>(result.GetRecordSize()), 0);
  result.InitRecordDefaults(row);
  TRow value(8, 0);
  StoreInt32(value.data(), result.GetSession().LastAutoIncValue());
  PutValue(result, 1, row, value);
  AppendRow(Query, row, false, true);
  return true;
}

}  // namespace brisel
