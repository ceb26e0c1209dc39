// The row writers of INSERT, UPDATE and DELETE: they write into the target
// table (source table 1) through its cursor, count the rows affected,
// report progress, and unless the caller already has a transaction open,
// work in a transaction of their own on the target table alone that they
// commit in chunks and always end. Inside the caller's transaction a writer
// that fails is taken back whole through a savepoint of the target table.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/execution/ColumnFetching.h"
#include "engine/sql/execution/RowBlobs.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

using TRow = std::vector<std::uint8_t>;

// A value that is not a BLOB is copied into a buffer this large.
constexpr std::size_t ValueBufferSize = 513;

std::int32_t ProgressPercent(std::int32_t done, std::int32_t total) {
  return total > 0 ? static_cast<std::int32_t>(static_cast<std::int64_t>(done) * 100 / total) : 100;
}

// Stores the evaluated value node into field's column of the target's
// record buffer. An UPDATE empties a BLOB before it writes it, since the
// buffer holds the row's stored BLOB.
void StoreValue(TDataQuery& query, const TUpdateField& field, const TUpdateValue& value, const TExpToken& node,
                bool update) {
  TSourceTable& target = *query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  const std::span<std::uint8_t> record(target.RecordBuffer);
  const std::int32_t fieldNo = field.FieldNumber;
  const TFieldDefinition& definition = cursor.GetPhysicalFieldDef(fieldNo);
  const bool blob = definition.DataType == TDataType::Blob;
  if (blob && (update || !node.IsNull)) {
    cursor.OpenBlob(fieldNo, record, {.Physical = true}, TCursorBlobs::ReadWriteMode);
    if (update) cursor.TruncateBlob(fieldNo, record, true, 0);
    if (node.IsNull) return;
    const std::span<const std::uint8_t> bytes = BlobValueBytes(node);
    if (!bytes.empty()) cursor.PutBlob(fieldNo, record, true, bytes, 0);
    return;
  }
  if (node.IsNull) {
    cursor.PutPhysicalField(fieldNo, record, true, std::nullopt);
    return;
  }
  // Every row of an UPDATE comes through here: a value of the usual width
  // takes the buffer on the stack, a wider column the vector.
  std::array<std::uint8_t, ValueBufferSize> shortBuffer{};
  TRow longBuffer;
  std::span<std::uint8_t> buffer(shortBuffer);
  if (definition.PhysicalSize > ValueBufferSize) {
    longBuffer.assign(definition.PhysicalSize, 0);
    buffer = longBuffer;
  }
  const auto size = static_cast<std::size_t>(std::clamp<std::int32_t>(node.GetDataSize(), 0, ValueBufferSize));
  std::memcpy(buffer.data(), node.GetValue(),
              std::min<std::size_t>(size, static_cast<std::size_t>(node.GetBufferSize())));
  if (node.DataType != definition.DataType &&
      !ConvertFieldValue(node.DataType, static_cast<std::uint16_t>(size), buffer, definition.Scale,
                         definition.PhysicalSize, definition.DataType)) {
    query.RaiseError("Internal error: type mismatch between column " + field.ColumnName + " and constant value " +
                     value.Text + (update ? " in UPDATE statement" : " in INSERT statement"));
  }
  cursor.PutPhysicalField(fieldNo, record, false, std::span<const std::uint8_t>(buffer));
}

// Appends the row built in the target's record buffer, then lets go of
// the openings of the BLOBs its values were written through: the append
// saved them, and a cursor holds only so many.
void AppendTargetRow(TDataQuery& query) {
  TSourceTable& target = *query.FirstSourceTable();
  target.Cursor->AppendRecord(target.RecordBuffer, {.Reposition = true, .ComputeHash = true});
  ReleaseRowBlobs(*target.Cursor, target.RecordBuffer);
}

// The transaction of one writer. Inside a caller's transaction it only
// counts, and marks a savepoint of the target table: an error that leaves
// early takes back everything the writer did, while the caller's earlier
// work stays for its COMMIT or ROLLBACK. Otherwise it opens a transaction
// on the target table, commits it every CommitInterval rows without ending
// it, and ends it: committed when the rows are done, rolled back when
// stopped or when an error leaves early, so that only the chunks committed
// before stay.
class TWriterTransaction {
 public:
  explicit TWriterTransaction(TDataQuery& query)
      : Query(query), Cursor(*query.FirstSourceTable()->Cursor), Directory(Cursor.Directory()) {
    const TTableOptions& options = query.TableOptions;
    if (Directory.InTransaction()) {
      // Chunked commits would commit the caller's own earlier work with the
      // statement's rows, which its ROLLBACK could no longer undo.
      if (options.CommitIntervalGiven) {
        query.RaiseError("COMMIT INTERVAL cannot be used while a transaction is already in progress");
      }
      Savepoint = Cursor.Table();
      if (Savepoint != nullptr) Savepoint->BeginSavepoint();
      return;
    }
    Interval = query.Runner.CommitInterval();
    Directory.StartTransaction(false, {Cursor.TableName()});
    Own = true;
  }
  ~TWriterTransaction() {
    // Left before Run (or Finish) took it: an error between the rows.
    if (Savepoint != nullptr) {
      try {
        Savepoint->RollBackToSavepoint();
      } catch (...) {
        // Half put back, the statement would be half there: the caller's
        // transaction goes whole instead.
        try {
          Directory.Rollback(false);
        } catch (...) {
          // Its files are as before the transaction either way.
        }
      }
    }
    if (!Own) return;
    try {
      Directory.Rollback(false);
    } catch (...) {
      // The error that ended the writer is the one to report.
    }
  }
  TWriterTransaction(const TWriterTransaction&) = delete;
  TWriterTransaction& operator=(const TWriterTransaction&) = delete;

  // Runs the writer's rows; an error out of them takes back what the
  // writer did before it leaves. When a savepoint's take-back fails, the
  // caller's transaction is rolled back whole, and the error says so
  // (10234, with the writer's own error): the caller is in no transaction
  // any more, and a statement it runs next would stand alone.
  template <class TRows>
  void Run(TRows&& rows) {
    try {
      rows();
    } catch (...) {
      TDataTable* table = std::exchange(Savepoint, nullptr);
      if (table == nullptr) throw;
      const std::exception_ptr writerError = std::current_exception();
      try {
        table->RollBackToSavepoint();
      } catch (...) {
        RollBackWhole(writerError);
      }
      throw;
    }
  }

  void RowWritten(std::int32_t count) {
    if (!Own) {
      Query.Run.RowsAffected = count;
      return;
    }
    if (count % Interval != 0) return;
    Directory.Commit({.ForceFlush = Query.TableOptions.Flush, .KeepTransaction = true});
    Cursor.SaveChangeCounters();
    Query.Run.RowsAffected = count;
    if (Query.OnWriterCommit) Query.OnWriterCommit(count);
  }

  void Finish(bool stopped, std::int32_t count) {
    if (Savepoint != nullptr) {
      Savepoint->ReleaseSavepoint();
      Savepoint = nullptr;
    }
    if (!Own) return;
    Own = false;
    if (stopped) {
      Directory.Rollback(false);
      return;
    }
    // A commit that fails rolls back by itself.
    Directory.Commit({.ForceFlush = Query.TableOptions.Flush});
    Query.Run.RowsAffected = count;
    if (Query.OnWriterCommit) Query.OnWriterCommit(count);
  }

 private:
  // After a failed take-back: half put back, the statement would be half
  // there, so the caller's transaction goes whole instead.
  [[noreturn]] void RollBackWhole(const std::exception_ptr& writerError) {
    try {
      Directory.Rollback(false);
    } catch (...) {
      // Its files are as before the transaction either way.
    }
    std::string message = "unknown error";
    try {
      std::rethrow_exception(writerError);
    } catch (const std::exception& error) {
      message = error.what();
    } catch (...) {}
    RaiseError(BRISEL_TRANSROLLEDBACK, {.DatabaseName = Directory.GetDisplayName(), .ErrorMessage = message});
  }

  TDataQuery& Query;
  TDataCursor& Cursor;
  TDataDirectory& Directory;
  std::int32_t Interval = 1;
  bool Own = false;
  // The target table, marked in the caller's transaction until Finish.
  TDataTable* Savepoint = nullptr;
};

// SuppressTargetRefresh for as long as a writer runs, on every way out.
class TTargetRefreshSuppression {
 public:
  explicit TTargetRefreshSuppression(TDataQuery& query) : Query(query) { Query.Runner.SuppressTargetRefresh(true); }
  ~TTargetRefreshSuppression() { Query.Runner.SuppressTargetRefresh(false); }
  TTargetRefreshSuppression(const TTargetRefreshSuppression&) = delete;
  TTargetRefreshSuppression& operator=(const TTargetRefreshSuppression&) = delete;

 private:
  TDataQuery& Query;
};

// The progress of a writer's loop over its candidate rows.
class TWriterProgress {
 public:
  TWriterProgress(TDataQuery& query, std::int32_t total)
      : Query(query), Total(total), Step(query.FirstSourceTable()->Cursor->GetProgressStep()) {}

  // One more candidate row; True when the handler asked to stop.
  bool Next() {
    const std::int32_t percent = ProgressPercent(Done, Total);
    ++Done;
    if (percent < LastPercent + Step) return false;
    LastPercent = percent;
    return Query.Runner.ReportQueryProgress(percent);
  }
  void Finished(bool stopped) {
    if (!stopped && LastPercent != 100) Query.Runner.ReportQueryProgress(100);
  }

 private:
  TDataQuery& Query;
  std::int32_t Total;
  std::int32_t Step;
  std::int32_t Done = 1;
  std::int32_t LastPercent = 0;
};

// The conditions that the WHERE analysis left for each candidate row.
bool RowQualifies(TDataQuery& query) {
  if (query.Plan.HasScanCondition && !query.Runner.ScanConditionHolds()) return false;
  if (query.Run.HasRowCondition && !query.Runner.RowConditionHolds()) return false;
  return true;
}

// The filters and join order of UPDATE and DELETE, and their plan lines.
void ApplyConditions(TDataQuery& query) {
  if (query.Select.HasWhere) {
    if (query.GeneratePlan()) query.WriteWherePlanHeader();
    query.ApplyWhereConditions(true);
  }
  if (query.Select.HasJoins) query.OptimizeJoinOrder();
  if (query.Select.HasWhere) query.ApplyWhereConditions(false);
  if (query.Plan.HasScanCondition) query.Runner.WriteScanConditionSection();
}

// The row loop of UPDATE and DELETE over the joined rows of the target, in
// the writer's own transaction unless the caller has one open. Progress
// counts records of the target, not joined rows. writeRow(current record
// number, transaction, rows written) handles the current row, counts what
// it writes, and answers whether a next row was found.
template <class TWriteRow>
void WriteTargetRows(TDataQuery& query, TWriteRow&& writeRow) {
  ApplyConditions(query);
  TDataCursor& cursor = *query.FirstSourceTable()->Cursor;
  TWriterTransaction transaction(query);
  TTargetRefreshSuppression suppression(query);
  query.Run.RowsAffected = 0;
  std::int32_t count = 0;
  TWriterProgress progress(query, cursor.GetRecordCount());
  bool stopped = false;
  transaction.Run([&] {
    if (!query.FirstRow()) return;
    std::int32_t recordNo = cursor.GetPhysicalRecNo();
    for (;;) {
      const std::int32_t current = cursor.GetPhysicalRecNo();
      if (current != recordNo) {
        recordNo = current;
        stopped = progress.Next();
        if (stopped) break;
      }
      if (!writeRow(current, transaction, count)) break;
    }
  });
  transaction.Finish(stopped, count);
  progress.Finished(stopped);
}

}  // namespace

std::int32_t TQueryRunner::CommitInterval() const {
  if (Query.TableOptions.CommitIntervalGiven) {
    return static_cast<std::int32_t>(
        std::clamp<std::uint32_t>(Query.TableOptions.CommitInterval, 1, std::numeric_limits<std::int32_t>::max()));
  }
  const TDataCursor& cursor = *Query.FirstSourceTable()->Cursor;
  const TEngineSettings& settings = cursor.Engine().Settings();
  const std::int64_t recordSize = std::max(cursor.GetRecordSize(), 1);
  const std::int64_t bySize = 2 * static_cast<std::int64_t>(settings.MaxTableDataBufferSize) / recordSize;
  // A record larger than twice the buffer setting still commits row by row.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      std::min<std::int64_t>(bySize, settings.MaxTableDataBufferCount), 1, std::numeric_limits<std::int32_t>::max()));
}

void TQueryRunner::SuppressTargetRefresh(bool on) {
  const TSourceTable& target = *Query.FirstSourceTable();
  const TDataDirectory& directory = target.Cursor->Directory();
  for (const auto& table : Sources.SourceTables) {
    TDataCursor* cursor = table->Cursor.get();
    if (cursor == nullptr || &cursor->Directory() != &directory) continue;
    if (CompareShortText(cursor->TableName(), target.Cursor->TableName()) == 0) cursor->SetSkipChangeCheck(on);
  }
}

void TQueryRunner::EvaluateValue(TExpToken& token) {
  EvaluateExpression(
      token, {.Columns = nullptr, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions});
}

void TQueryRunner::EvaluateValueFromRow(TDataQuery& query, std::span<const std::uint8_t> row, TExpToken& token) {
  if (query.Plan.LiveResult) {
    // A live result is its source table's cursor: the value's copy of the
    // column's expression reads the source columns from the row.
    TSourceTable& source = *query.FirstSourceTable();
    if (source.RecordBuffer.empty()) source.AllocRecordBuffer();
    std::copy_n(row.begin(), std::min(row.size(), source.RecordBuffer.size()), source.RecordBuffer.begin());
    TFetchSourceColumn columns;
    EvaluateExpression(
        token, {.Columns = &columns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions});
    return;
  }
  TFetchResultColumn columns(*query.Run.ResultCursor, row);
  EvaluateExpression(
      token, {.Columns = &columns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions});
}

void TQueryRunner::EvaluateValueFromSources(TExpToken& token) {
  TFetchSourceColumn columns;
  EvaluateExpression(
      token, {.Columns = &columns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions});
}

void TQueryRunner::ExecuteInsertValues() {
  Run.RowsAffected = 0;
  TSourceTable& target = *Query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  cursor.InitRecordDefaults(target.RecordBuffer);
  const auto& fields = Query.Definitions.UpdateFields;
  const auto& values = Query.Definitions.UpdateValues;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TExpToken& expression = *values[i]->Expression;
    EvaluateValue(expression);
    StoreValue(Query, *fields[i], *values[i], expression, false);
  }
  AppendTargetRow(Query);
  Run.RowsAffected = 1;
}

void TQueryRunner::ExecuteInsertSelect() {
  TDataQuery& source = *Query.SubQueries.front();
  TDataCursor& result = *source.Run.ResultCursor;
  TRow row(static_cast<std::size_t>(result.GetRecordSize()), 0);
  TSourceTable& target = *Query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  TWriterTransaction transaction(Query);
  Run.RowsAffected = 0;
  std::int32_t count = 0;
  TWriterProgress progress(Query, result.GetRecordCount());
  bool stopped = false;
  const auto& fields = Query.Definitions.UpdateFields;
  const auto& values = Query.Definitions.UpdateValues;
  transaction.Run([&] {
    try {
      result.SetToBegin();
      while (result.GetNextRecord(row) == 0) {
        stopped = progress.Next();
        if (stopped) break;
        if (result.GetRecordStatus(row) == 1) continue;
        cursor.InitRecordDefaults(target.RecordBuffer);
        {
          // The target table's own growth, in the append, is charged.
          TPassingBlobValues passing;
          std::size_t passed = 0;
          for (std::size_t i = 0; i < fields.size(); ++i) {
            TExpToken& expression = *values[i]->Expression;
            EvaluateValueFromRow(source, row, expression);
            if (expression.DataType == TDataType::Blob && !expression.IsNull) {
              passed += BlobValueBytes(expression).size();
              passing.Count(passed);
            }
            StoreValue(Query, *fields[i], *values[i], expression, false);
          }
        }
        AppendTargetRow(Query);
        transaction.RowWritten(++count);
      }
    } catch (...) {
      try {
        ReleaseRowBlobs(cursor, target.RecordBuffer);
      } catch (...) {
        // The error that ended the writer is the one to report.
      }
      throw;
    }
  });
  transaction.Finish(stopped, count);
  progress.Finished(stopped);
}

void TQueryRunner::ExecuteUpdate() {
  TSourceTable& target = *Query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  const auto& fields = Query.Definitions.UpdateFields;
  const auto& values = Query.Definitions.UpdateValues;
  std::int32_t lastUpdated = -1;
  WriteTargetRows(Query, [&](std::int32_t current, TWriterTransaction& transaction, std::int32_t& count) {
    // Without joins a row that the update moved forward in the active
    // index can come back as a later row: it is not updated again.
    if (RowQualifies(Query) && (Select.HasJoins || current != lastUpdated)) {
      try {
        cursor.GetCurrentRecord(target.RecordBuffer, true);
        for (std::size_t i = 0; i < fields.size(); ++i) {
          TExpToken& expression = *values[i]->Expression;
          EvaluateValueFromSources(expression);
          StoreValue(Query, *fields[i], *values[i], expression, true);
        }
        // The cursor stays where the row stood, so that the next row is
        // the one after it even when the change takes the row out of the
        // filters or moves it in the index.
        cursor.ModifyRecord(target.RecordBuffer, {.Unlock = true});
      } catch (...) {
        try {
          cursor.CancelRecord();
        } catch (...) {
          // The error of the row is the one to report.
        }
        throw;
      }
      // The row as stored, hash included, for the joined rows that read
      // and change it next and for the BLOBs written through it. Without
      // either the buffer holds the values stored, and the next row is
      // read over it before anything looks at it.
      if (Select.HasJoins || Plan.UpdatesBlob) cursor.GetCurrentRecord(target.RecordBuffer, false);
      lastUpdated = cursor.GetPhysicalRecNo();
      transaction.RowWritten(++count);
    }
    FreeSourceBlobs();
    return Query.NextRow();
  });
}

void TQueryRunner::ExecuteDelete() {
  TSourceTable& target = *Query.FirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  WriteTargetRows(Query, [&](std::int32_t, TWriterTransaction& transaction, std::int32_t& count) {
    if (RowQualifies(Query)) {
      // Left where the row stood, the cursor reads on with the row after.
      cursor.DeleteRecord(target.RecordBuffer, false);
      transaction.RowWritten(++count);
      FreeSourceBlobs();
      return Query.FirstRowFromCurrent();
    }
    FreeSourceBlobs();
    return Query.NextRow();
  });
}

}  // namespace brisel
