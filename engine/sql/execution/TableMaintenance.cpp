// The statements that create, change, check or move whole tables. The work
// is the table layer's: each operation here sets up the statement's target
// cursor, tests IF [NOT] EXISTS, relays the table layer's progress,
// data-lost and log events to the statement's handlers and passes on what
// the parser collected and prepare built. The target cursor is closed
// between operations; an operation that opens it closes it again, also
// when it fails.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/query/TargetCloser.h"

namespace brisel {

namespace {

// The table layer's events an operation reports through.
enum TRelayEvents : std::uint8_t {
  PercentEvents = 1,
  DataLostEvents = 2,
  StepEvents = 4,
  LogEvents = 8,
};

// The statement's handlers, heard through the target cursor's events for
// as long as one operation runs.
class TEventRelays {
 public:
  TEventRelays(const TDataQuery& query, TDataCursor& cursor, std::uint8_t events) : Cursor(cursor) {
    TQueryStatement* owner = query.Statement.Owner;
    if (owner == nullptr) return;
    if ((events & PercentEvents) != 0)
      cursor.SetProgressEvent([owner](std::int32_t percent) { owner->DoProgress(percent); });
    if ((events & DataLostEvents) != 0) {
      cursor.SetDataLostEvent(
          [owner](std::int32_t cause, std::string_view message, bool& continueForAll, bool& continueThis) {
            owner->DoDataLost(static_cast<std::uint8_t>(cause), message, continueThis, continueForAll);
          });
    }
    if ((events & StepEvents) != 0) {
      cursor.SetStepProgressEvent([owner](std::string_view step, std::int32_t percent) {
        owner->DoSteppedProgress(step, static_cast<std::uint16_t>(percent));
        return true;
      });
    }
    if ((events & LogEvents) != 0) cursor.SetLogEvent([owner](std::string_view line) { owner->DoLog(line); });
  }
  ~TEventRelays() {
    Cursor.SetProgressEvent({});
    Cursor.SetDataLostEvent({});
    Cursor.SetStepProgressEvent({});
    Cursor.SetLogEvent({});
  }
  TEventRelays(const TEventRelays&) = delete;
  TEventRelays& operator=(const TEventRelays&) = delete;

 private:
  TDataCursor& Cursor;
};

// The closed target cursor, its open settings those of one operation:
// exclusive as asked, every other setting off.
TDataCursor& PreparedTarget(const TDataQuery& query, bool exclusive) {
  TDataCursor& cursor = *query.Run.ResultCursor;
  if (cursor.IsOpen()) cursor.CloseCursor(0);
  cursor.SetExclusive(exclusive);
  cursor.SetReadOnly(false);
  cursor.SetResultSet(false);
  cursor.SetSqlSource(false);
  cursor.SetTemporary(false);
  cursor.SetPrivateOpen(false);
  cursor.SetPrivateCopy(false);
  cursor.SetOpenForRestructure(false);
  cursor.SetRestructureFieldMap(false);
  cursor.SetKeepRecordIDs(false);
  cursor.SetNoTriggers(false);
  cursor.SetSkipChangeCheck(false);
  return cursor;
}

bool TargetExists(const TDataQuery& query) {
  return query.Run.TargetDirectory->TableExists(query.Run.ResultCursor->TableName(), false, false);
}

// With IF EXISTS, a missing table is no error: the statement does nothing.
bool SkippedAsMissing(const TDataQuery& query) { return query.Names.IfExists && !TargetExists(query); }

TTableAttributes TableAttributes(const TDataQuery& query) {
  const TTableOptions& options = query.TableOptions;
  TTableAttributes attributes = OptionAttributes(options);
  attributes.IndexPageSize = static_cast<std::int32_t>(options.IndexPageSize);
  attributes.BlobBlockSize = static_cast<std::int32_t>(options.BlobBlockSize);
  attributes.LastAutoIncValue = options.LastAutoInc;
  // Without any text-index clause the table layer keeps its own (or its
  // default) parameters: no stop-word list, empty character sets.
  if (options.StopWordsGiven || options.SpaceCharsGiven || options.IncludeCharsGiven) {
    attributes.StopWords = options.StopWords;
    attributes.SpaceChars = options.SpaceChars;
    attributes.IncludeChars = options.IncludeChars;
  }
  return attributes;
}

// A fresh copy each time: the table layer normalises the definition it is
// given, and a statement may run again.
TTableDefinition TableDefinition(const TDataQuery& query) {
  TTableDefinition definition;
  definition.Fields = query.Plan.FieldDefs;
  const auto& indexes = query.Plan.IndexDefs;
  for (std::size_t n = 0; n < indexes.size(); ++n) definition.Indexes[n] = indexes[n];
  definition.SecondaryIndexCount = indexes.empty() ? 0 : static_cast<std::int32_t>(indexes.size() - 1);
  definition.Indexes[TextIndexNumber] = query.Plan.TextIndexDef;
  return definition;
}

// The options of EXPORT and IMPORT on the open cursor: the named columns
// in the order given, or every field of the table.
TTransferOptions TransferOptions(const TDataQuery& query, TDataCursor& cursor) {
  const TTransferClauses& clauses = query.Transfer;
  TTransferOptions options;
  options.FileName = query.Names.FileName;
  options.Delimiter = clauses.Delimiter;
  options.HeaderLine = clauses.WithHeaders;
  options.DecimalChar = clauses.DecimalSeparator;
  options.DateFormat = clauses.DateFormat;
  options.TimeFormat = clauses.TimeFormat;
  if (clauses.Columns.has_value()) {
    if (clauses.Columns->size() > static_cast<std::size_t>(MaxFieldCount)) cursor.RaiseError(BRISEL_FLDLIMIT);
    for (const std::string& name : *clauses.Columns) options.Fields.push_back(cursor.GetFieldDefByName(name));
  } else {
    for (std::int32_t position = 1; position <= cursor.GetFieldCount(); ++position)
      options.Fields.push_back(cursor.GetFieldDefByPosition(position));
  }
  return options;
}

enum class TTransferDirection { Export, Import };

// EXPORT and IMPORT: the target opened (exclusively only when the statement
// asks), the column list taken, the rows moved and counted.
void TransferRows(TDataQuery& query, TTransferDirection direction) {
  TDataCursor& cursor = PreparedTarget(query, query.Names.Exclusive);
  if (SkippedAsMissing(query)) return;
  cursor.OpenCursor(false, false);
  const TTargetCloser closer(cursor);
  const TTransferOptions options = TransferOptions(query, cursor);
  const TEventRelays relays(query, cursor, PercentEvents);
  query.Run.RowsAffected =
      direction == TTransferDirection::Export ? cursor.ExportTable(options) : cursor.ImportTable(options);
}

}  // namespace

void TQueryRunner::ExecuteCreateTable() {
  TDataCursor& cursor = PreparedTarget(Query, true);
  if (Query.Names.IfNotExists && TargetExists(Query)) return;
  TTableDefinition definition = TableDefinition(Query);
  cursor.CreateTable(TableAttributes(Query), definition);
}

void TQueryRunner::ExecuteAlterTable() {
  if (!Plan.DefinitionChanged) return;
  TDataCursor& cursor = PreparedTarget(Query, true);
  if (SkippedAsMissing(Query)) return;
  const TEventRelays relays(Query, cursor, PercentEvents | DataLostEvents);
  cursor.AlterTable(TableAttributes(Query), TableDefinition(Query),
                    {.NoBackup = Query.TableOptions.NoBackup, .ProgressWanted = true, .DataLostWanted = true});
}

void TQueryRunner::ExecuteEmptyTable() {
  TDataCursor& cursor = PreparedTarget(Query, true);
  if (SkippedAsMissing(Query)) return;
  cursor.OpenCursor(false, false);
  const TTargetCloser closer(cursor);
  Run.RowsAffected = cursor.GetRecordCount();
  cursor.EmptyTable();
}

void TQueryRunner::ExecuteOptimizeTable() {
  TDataCursor& cursor = PreparedTarget(Query, true);
  if (SkippedAsMissing(Query)) return;
  const TEventRelays relays(Query, cursor, PercentEvents);
  Run.RowsAffected = cursor.OptimizeTable(Query.Names.IndexName, Query.TableOptions.NoBackup, true);
}

void TQueryRunner::ExecuteExportTable() { TransferRows(Query, TTransferDirection::Export); }

void TQueryRunner::ExecuteImportTable() { TransferRows(Query, TTransferDirection::Import); }

void TQueryRunner::ExecuteVerifyTable() {
  TDataCursor& cursor = PreparedTarget(Query, true);
  if (SkippedAsMissing(Query)) return;
  const TEventRelays relays(Query, cursor, StepEvents | LogEvents);
  cursor.RepairTable({.VerifyOnly = true, .StepProgressWanted = true, .LogWanted = true});
}

void TQueryRunner::ExecuteRepairTable() {
  TDataCursor& cursor = PreparedTarget(Query, true);
  if (SkippedAsMissing(Query)) return;
  const TEventRelays relays(Query, cursor, StepEvents | LogEvents);
  cursor.RepairTable(
      {.StepProgressWanted = true, .LogWanted = true, .ForceIndexRebuild = Query.Transfer.ForceIndexRebuild});
}

void TQueryRunner::ExecuteUpgradeTable() {
  TDataCursor& cursor = PreparedTarget(Query, true);
  if (SkippedAsMissing(Query)) return;
  const TEventRelays relays(Query, cursor, StepEvents | LogEvents);
  cursor.UpgradeTable(true, true);
}

void TQueryRunner::ExecuteDropTable() {
  TDataCursor& cursor = PreparedTarget(Query, true);
  if (SkippedAsMissing(Query)) return;
  cursor.DeleteTable();
}

void TQueryRunner::ExecuteRenameTable() {
  TDataCursor& cursor = PreparedTarget(Query, true);
  if (SkippedAsMissing(Query)) return;
  cursor.RenameTable(Query.Names.NewTableName);
}

void TQueryRunner::ExecuteCreateIndex() {
  TDataCursor& cursor = PreparedTarget(Query, false);
  TIndexDefinition definition = Plan.IndexDefs.back();
  cursor.OpenCursor(false, false);
  {
    const TTargetCloser closer(cursor);
    // The existence test needs no exclusive use: a shared open sees the
    // index as well.
    if (Query.Names.IfNotExists && cursor.IndexExists(definition.IndexName)) return;
  }
  cursor.SetExclusive(true);
  cursor.OpenCursor(false, false);
  const TTargetCloser closer(cursor);
  const TEventRelays relays(Query, cursor, PercentEvents | DataLostEvents);
  cursor.AddSecondaryIndex(definition, false, 1, 1);
}

void TQueryRunner::ExecuteDropIndex() {
  TDataCursor& cursor = PreparedTarget(Query, true);
  cursor.OpenCursor(false, false);
  const TTargetCloser closer(cursor);
  if (CompareShortText(Query.Names.IndexName, "PRIMARY") == 0) {
    // The empty name removes a primary key of the table's own.
    if (!Query.Names.IfExists || !cursor.IsDefaultPrimaryIndex()) cursor.DeleteIndex({});
    return;
  }
  if (!Query.Names.IfExists || cursor.IndexExists(Query.Names.IndexName)) cursor.DeleteIndex(Query.Names.IndexName);
}

}  // namespace brisel
