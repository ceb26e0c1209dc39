// The table maintenance requests: creating, restructuring, verifying,
// repairing, upgrading, emptying, deleting, renaming, optimizing and
// copying tables, building and dropping indexes, text files and table
// streams. Each checks the user's right on the cursor's database before it
// reads anything past the handle; names from the wire stay inside their
// database and paths inside the transfer folder.
#include <algorithm>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/definitions/TableDefinitionBlock.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleStringList.h"
#include "engine/lib/LocaleText.h"
#include "engine/server/CursorBlocks.h"
#include "engine/server/DataRequests.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"

namespace brisel {

namespace {

// The cursor's maintenance events stay this request's only.
struct TCursorEvents {
  TDataCursor& Cursor;
  ~TCursorEvents() {
    Cursor.SetStepProgressEvent({});
    Cursor.SetLogEvent({});
    Cursor.SetProgressEvent({});
    Cursor.SetDataLostEvent({});
    Cursor.Transfer().SetServerCallback({});
  }
};

}  // namespace

bool TDataRequests::HandleTableRequest(std::uint16_t code) {
  switch (code) {
    case REQUEST_CREATETABLE: CreateTable(); return true;
    case REQUEST_ALTERTABLE: AlterTable(); return true;
    case REQUEST_REPAIRTABLE: RepairTable(); return true;
    case REQUEST_UPGRADETABLE: UpgradeTable(); return true;
    case REQUEST_EMPTYTABLE: EmptyTable(); return true;
    case REQUEST_DELETETABLE: DeleteTable(); return true;
    case REQUEST_RENAMETABLE: RenameTable(); return true;
    case REQUEST_OPTIMIZETABLE: OptimizeTable(); return true;
    case REQUEST_COPYTABLE: CopyTable(); return true;
    case REQUEST_IMPORTTABLE: TransferTable(true); return true;
    case REQUEST_EXPORTTABLE: TransferTable(false); return true;
    case REQUEST_LOADFROMSTREAM: LoadFromStream(); return true;
    case REQUEST_SAVETOSTREAM: SaveToStream(); return true;
    case REQUEST_ADDPRIMARYINDEX: AddIndex(true); return true;
    case REQUEST_ADDSECONDARYINDEX: AddIndex(false); return true;
    case REQUEST_DELETEINDEX: DeleteIndex(false); return true;
    case REQUEST_DELETEALLINDEXES: DeleteIndex(true); return true;
    case REQUEST_TEXTINDEXPARAMS: TextIndexParams(); return true;
    default: return false;
  }
}

// --- shared steps

void TDataRequests::CheckTableName(std::string_view name) {
  if (!IsValidTableName(name) || name.find(':') != std::string_view::npos) RaiseError(BRISEL_REMOTEINVREQUEST);
}

std::string TDataRequests::TargetDatabase(const std::string& name, TDataDirectory& own) {
  std::string_view trimmed = name;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  if (trimmed.empty()) {
    CheckRight(own, TDatabaseRight::Create);
    return {};
  }
  // The client's own in-memory database: every right, as when it opens it.
  if (IsMemoryDirectory(trimmed)) return "Memory";
  TConfiguration& config = Connection.Server.Config();
  std::string path;
  if (!config.GetDatabaseDirectory(Session.UserName, trimmed, path))
    Connection.Refuse(BRISEL_REMOTENODB, {.DatabaseName = std::string(trimmed)});
  if ((config.GetDatabaseRights(Session.UserName, trimmed) & RightBit(TDatabaseRight::Create)) == 0)
    Connection.Refuse(BRISEL_REMOTENOTAUTH, {.UserName = Session.UserName, .DatabaseName = std::string(trimmed)});
  return path;
}

TDataCursor& TDataRequests::TableCursor(std::optional<TDatabaseRight> right) {
  TDataCursor& cursor = Session.Cursors.Get(In.UInt());
  // Maintenance closes, reopens or rebuilds the cursor's table.
  Use(&cursor, TServerSession::TUse::Replace);
  Use(&cursor.Directory(), TServerSession::TUse::Read);
  if (right) CheckRight(cursor.Directory(), *right);
  return cursor;
}

void TDataRequests::RestoreTablePosition(TDataCursor& cursor) {
  RequireOpenTable(cursor);
  ReadClientPosition(In, cursor);
}

void TDataRequests::WriteTableState(TDataCursor& cursor) { WriteCursorState(Out, cursor); }

// --- maintenance events as callbacks

void TDataRequests::ReportPercentOf(TDataCursor& cursor, bool progress) {
  if (progress) cursor.SetProgressEvent([this](std::int32_t percent) { ReportPercent(percent); });
}

void TDataRequests::AskAboutDataLoss(TDataCursor& cursor, bool dataLost) {
  if (!dataLost) return;
  cursor.SetDataLostEvent(
      [this](std::int32_t cause, std::string_view message, bool& continueForAll, bool& continueThis) {
        AskAboutLoss(static_cast<std::uint8_t>(cause), message, continueThis, continueForAll);
      });
}

// Each record of a client's changes that fails goes back to the client,
// whose answer decides as a local handler's would. No answer (the
// connection ended, the wait ran out) raises the record's error.
void TDataRequests::AskAboutRecordErrors(TDataCursor& cursor) {
  cursor.Transfer().SetServerCallback([this, &cursor](std::int32_t recordNo, std::vector<std::uint8_t>& record,
                                                      TServerRecordKind kind, const EBriselEngineError& error,
                                                      std::span<const std::uint8_t> current) {
    // The error itself goes too, so that the client's handler sees what a
    // local one would.
    auto answer = Connection.ServerCallback(TRecordErrorCallback{.Record = record,
                                                                 .Current = {current.begin(), current.end()},
                                                                 .RecordNo = recordNo,
                                                                 .RecordKind = static_cast<std::uint8_t>(kind),
                                                                 .Status = cursor.GetRecordStatus(record),
                                                                 .ErrorCode = error.ErrorCode,
                                                                 .Detail = error.Detail,
                                                                 .FieldName = error.FieldName,
                                                                 .IndexName = error.IndexName},
                                            true);
    if (!answer) return ServerAnswer::Raise;
    const auto told = ReadMessage<TRecordErrorAnswer>(*answer, record.size());
    // A retry carries the record as the client corrected it, of exactly
    // the record's size; one of another size is not a record of this table.
    if (told.Corrected) {
      if (told.Corrected->size() != record.size()) return ServerAnswer::Raise;
      std::copy(told.Corrected->begin(), told.Corrected->end(), record.begin());
    }
    return int{told.Action};
  });
}

void TDataRequests::ReportStepsOf(TDataCursor& cursor, bool progress, bool log) {
  if (progress)
    cursor.SetStepProgressEvent([this](std::string_view step, std::int32_t percent) {
      ReportStep(step, std::clamp(percent, 0, 100));
      return true;
    });
  if (log) cursor.SetLogEvent([this](std::string_view line) { ReportLine(line); });
}

// A table named by the request: the closed cursor takes the name and is
// made exclusive and writable, as maintenance needs it.
void TDataRequests::NameTable(TDataCursor& cursor) {
  const std::string name = In.Text();
  CheckTableName(name);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
}

// --- table requests

void TDataRequests::CreateTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Create);
  const std::string name = In.Text();
  CheckTableName(name);
  const bool temporary = In.Boolean();
  TTableDefinitionBlock block = ReadTableDefinitionBlock(In, false);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
  cursor.SetTemporary(temporary);
  cursor.CreateTable(block.Attributes, block.Definition);
}

void TDataRequests::AlterTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Alter);
  NameTable(cursor);
  const TTableDefinitionBlock block = ReadTableDefinitionBlock(In, true);
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, block.Flags.Progress);
  AskAboutDataLoss(cursor, block.Flags.DataLost);
  // Whether it was done: an answer to a data-loss question may stop it,
  // which the client must not take for success.
  Out.Boolean(cursor.AlterTable(block.Attributes, block.Definition, block.Flags.Option, block.Flags.Progress,
                                block.Flags.DataLost));
}

void TDataRequests::RepairTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Maintain);
  NameTable(cursor);
  TRepairFlags flags;
  flags.VerifyOnly = In.Boolean();
  flags.FixBlobVersions = In.Boolean();
  flags.StepProgressWanted = In.Boolean();
  flags.LogWanted = In.Boolean();
  flags.ForceIndexRebuild = In.Boolean();
  TCursorEvents events{cursor};
  ReportStepsOf(cursor, flags.StepProgressWanted, flags.LogWanted);
  Out.Boolean(cursor.RepairTable(flags));
}

void TDataRequests::UpgradeTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Maintain);
  NameTable(cursor);
  const bool progress = In.Boolean();
  const bool log = In.Boolean();
  TCursorEvents events{cursor};
  ReportStepsOf(cursor, progress, log);
  cursor.UpgradeTable(log, progress);
}

void TDataRequests::EmptyTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Delete);
  RequireOpenTable(cursor);
  cursor.EmptyTable();
  WriteTableState(cursor);
}

void TDataRequests::DeleteTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Drop);
  NameTable(cursor);
  cursor.DeleteTable();
}

void TDataRequests::RenameTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Rename);
  NameTable(cursor);
  const std::string newName = In.Text();
  CheckTableName(newName);
  cursor.RenameTable(newName);
}

void TDataRequests::OptimizeTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Maintain);
  NameTable(cursor);
  const std::string indexName = In.Text();
  const bool noBackup = In.Boolean();
  const bool progress = In.Boolean();
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, progress);
  // The number of records written, as the local call returns it.
  Out.Int(cursor.OptimizeTable(indexName, noBackup, progress));
}

void TDataRequests::CopyTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Create);
  const std::string databaseName = In.Text();
  const std::string tableName = In.Text();
  const bool copyIndexes = In.Boolean();
  const bool progress = In.Boolean();
  CheckTableName(tableName);
  // The copy lands where the user may create tables, never in a folder the
  // client names.
  const std::string target = TargetDatabase(databaseName, cursor.Directory());
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, progress);
  cursor.CopyTable(target, tableName, copyIndexes, progress);
  WriteTableState(cursor);
}

void TDataRequests::TransferTable(bool import) {
  // Writing a table's records to a file gives them away as reading does.
  TDataCursor& cursor = TableCursor(import ? TDatabaseRight::Insert : TDatabaseRight::Read);
  RestoreTablePosition(cursor);
  TTransferOptions options;
  options.FileName = TransferPath(In.Text());
  options.Delimiter = static_cast<char>(In.Byte());
  const std::uint16_t count = In.Word();
  if (count > MaxWireFields) RaiseError(BRISEL_REMOTEINVREQUEST);
  options.Fields.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) options.Fields.push_back(ReadFieldDefinition(In));
  options.DateFormat = In.Text();
  options.TimeFormat = In.Text();
  options.DecimalChar = static_cast<char>(In.Byte());
  options.HeaderLine = In.Boolean();
  options.ProgressWanted = In.Boolean();
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, options.ProgressWanted);
  const std::int32_t done = import ? cursor.ImportTable(options) : cursor.ExportTable(options);
  Out.Int(done);
  WriteTableState(cursor);
}

void TDataRequests::LoadFromStream() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Insert);
  RestoreTablePosition(cursor);
  const std::int32_t size = In.Int();
  const auto bytes = In.Field(static_cast<std::size_t>(MaxMessageSize));
  if (size < 0 || static_cast<std::size_t>(size) != bytes.size()) RaiseError(BRISEL_REMOTEINVREQUEST);
  const bool withOptions = Connection.ClientVersion() >= FirstWithStreamOptions;
  const std::uint8_t option = withOptions ? In.Byte() : 0;
  if (option > static_cast<std::uint8_t>(TStreamMode::Server)) RaiseError(BRISEL_REMOTEINVREQUEST);
  const bool progress = In.Boolean();
  const bool reportErrors = withOptions && !In.AtEnd() && In.Boolean();
  const auto mode = static_cast<TStreamMode>(option);
  // A client's changes replace and delete records as well as add them.
  if (mode == TStreamMode::Server) {
    CheckRight(cursor.Directory(), TDatabaseRight::Update);
    CheckRight(cursor.Directory(), TDatabaseRight::Delete);
  }
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, progress);
  if (mode == TStreamMode::Server && reportErrors) AskAboutRecordErrors(cursor);
  cursor.LoadFromStream(bytes, false, progress, mode);
  WriteTableState(cursor);
}

void TDataRequests::SaveToStream() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Read);
  RestoreTablePosition(cursor);
  const std::uint8_t option = Connection.ClientVersion() >= FirstWithStreamOptions ? In.Byte() : 0;
  if (option > static_cast<std::uint8_t>(TStreamMode::Server)) RaiseError(BRISEL_REMOTEINVREQUEST);
  const bool progress = In.Boolean();
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, progress);
  const std::vector<std::uint8_t> stream = cursor.SaveToStream(progress, static_cast<TStreamMode>(option));
  // A stream larger than a reply can carry fails here, not at the client.
  if (stream.size() > static_cast<std::size_t>(MaxMessageSize) - 1024) RaiseError(BRISEL_SAVESTREAMERROR);
  Out.Int(static_cast<std::int32_t>(stream.size()));
  Out.Field(stream);
  WriteTableState(cursor);
}

void TDataRequests::AddIndex(bool primary) {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Create);
  RestoreTablePosition(cursor);
  TIndexDefinition definition = ReadIndexDefinition(In);
  for (std::uint8_t k = 0; k < definition.KeyFieldCount; ++k) {
    const std::int16_t n = definition.KeyFields[k];
    if (n == 0 || n > cursor.GetFieldCount() || n < RecordHashFieldNo) RaiseError(BRISEL_REMOTEINVREQUEST);
  }
  const bool progress = In.Boolean();
  const bool dataLost = Connection.ClientVersion() >= FirstAskedAboutIndexDataLoss && In.Boolean();
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, progress);
  AskAboutDataLoss(cursor, dataLost);
  if (primary)
    cursor.AddPrimaryIndex(definition, false, progress, dataLost);
  else
    cursor.AddSecondaryIndex(definition, false, progress, dataLost);
  WriteTableState(cursor);
}

void TDataRequests::DeleteIndex(bool all) {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Drop);
  RestoreTablePosition(cursor);
  if (all)
    cursor.DeleteAllIndexes();
  else
    cursor.DeleteIndex(In.Text());
  WriteTableState(cursor);
}

void TDataRequests::TextIndexParams() {
  TDataCursor& cursor = TableCursor(std::nullopt);
  cursor.LoadTextIndexParams();
  const TLocaleStringList& list = cursor.GetTextIndexStopWords();
  std::vector<std::string> words;
  words.reserve(list.Count());
  for (std::size_t i = 0; i < list.Count(); ++i) words.push_back(list[i]);
  WriteTextIndexParams(Out, words, cursor.GetTextIndexSpaceChars(), cursor.GetTextIndexIncludeChars());
}

}  // namespace brisel
