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
#include "engine/wire/TableMessages.h"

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

// A stream's mode from the wire: one the cursor knows.
TStreamMode StreamMode(std::uint8_t mode) {
  if (mode > static_cast<std::uint8_t>(TStreamMode::Server)) RaiseError(BRISEL_REMOTEINVREQUEST);
  return static_cast<TStreamMode>(mode);
}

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
void TDataRequests::NameTable(TDataCursor& cursor, const std::string& name) {
  cursor.SetTableName(CheckedTableName(name));
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
}

// --- table requests

void TDataRequests::CreateTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Create);
  const auto create = ReadMessage<TCreateTableRequest>(In);
  TTableDefinitionBlock block = ReadTableDefinitionBlock(In, false);
  NameTable(cursor, create.TableName);
  cursor.SetTemporary(create.Temporary);
  cursor.CreateTable(block.Attributes, block.Definition);
}

void TDataRequests::AlterTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Alter);
  NameTable(cursor, ReadMessage<TNamedTableRequest>(In).TableName);
  const TTableDefinitionBlock block = ReadTableDefinitionBlock(In, true);
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, block.Flags.Progress);
  AskAboutDataLoss(cursor, block.Flags.DataLost);
  // Whether it was done: an answer to a data-loss question may stop it,
  // which the client must not take for success.
  const bool done = cursor.AlterTable(
      block.Attributes, block.Definition,
      {.NoBackup = block.Flags.Option, .ProgressWanted = block.Flags.Progress, .DataLostWanted = block.Flags.DataLost});
  TAlterTableReply{.Done = done}.Write(Out);
}

void TDataRequests::RepairTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Maintain);
  const auto repair = ReadMessage<TRepairTableRequest>(In);
  NameTable(cursor, repair.TableName);
  const TRepairFlags flags{.VerifyOnly = repair.VerifyOnly,
                           .FixBlobVersions = repair.FixBlobVersions,
                           .StepProgressWanted = repair.StepProgress,
                           .LogWanted = repair.Log,
                           .ForceIndexRebuild = repair.ForceIndexRebuild};
  TCursorEvents events{cursor};
  ReportStepsOf(cursor, flags.StepProgressWanted, flags.LogWanted);
  TRepairTableReply{.Done = cursor.RepairTable(flags)}.Write(Out);
}

void TDataRequests::UpgradeTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Maintain);
  const auto upgrade = ReadMessage<TUpgradeTableRequest>(In);
  NameTable(cursor, upgrade.TableName);
  TCursorEvents events{cursor};
  ReportStepsOf(cursor, upgrade.StepProgress, upgrade.Log);
  cursor.UpgradeTable(upgrade.Log, upgrade.StepProgress);
}

void TDataRequests::EmptyTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Delete);
  RequireOpenTable(cursor);
  cursor.EmptyTable();
  WriteTableState(cursor);
}

void TDataRequests::DeleteTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Drop);
  NameTable(cursor, ReadMessage<TNamedTableRequest>(In).TableName);
  cursor.DeleteTable();
}

void TDataRequests::RenameTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Rename);
  const auto rename = ReadMessage<TRenameTableRequest>(In);
  NameTable(cursor, rename.TableName);
  CheckedTableName(rename.NewName);
  cursor.RenameTable(rename.NewName);
}

void TDataRequests::OptimizeTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Maintain);
  const auto optimize = ReadMessage<TOptimizeTableRequest>(In);
  NameTable(cursor, optimize.TableName);
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, optimize.Progress);
  // The number of records written, as the local call returns it.
  TOptimizeTableReply{.Written = cursor.OptimizeTable(optimize.IndexName, optimize.NoBackup, optimize.Progress)}.Write(
      Out);
}

void TDataRequests::CopyTable() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Create);
  const auto copy = ReadMessage<TCopyTableRequest>(In);
  CheckedTableName(copy.TableName);
  // The copy lands where the user may create tables, never in a folder the
  // client names.
  const std::string target = TargetDatabase(copy.DatabaseName, cursor.Directory());
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, copy.Progress);
  cursor.CopyTable(target, copy.TableName, copy.CopyIndexes, copy.Progress);
  WriteTableState(cursor);
}

void TDataRequests::TransferTable(bool import) {
  // Writing a table's records to a file gives them away as reading does.
  TDataCursor& cursor = TableCursor(import ? TDatabaseRight::Insert : TDatabaseRight::Read);
  RestoreTablePosition(cursor);
  auto transfer = ReadMessage<TTransferTableRequest>(In);
  TTransferOptions options;
  options.FileName = TransferPath(transfer.FileName);
  const TTransferUse use(Connection.Server.TransferFiles(), options.FileName, transfer.FileName, Session.UserName,
                         import ? TTransferAccess::Read : TTransferAccess::Replace,
                         TransferWriter(cursor.Directory(), TTransferKind::Text));
  options.Delimiter = transfer.Delimiter;
  options.Fields = std::move(transfer.Fields);
  options.DateFormat = std::move(transfer.DateFormat);
  options.TimeFormat = std::move(transfer.TimeFormat);
  options.DecimalChar = transfer.DecimalChar;
  options.HeaderLine = transfer.HeaderLine;
  options.ProgressWanted = transfer.Progress;
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, options.ProgressWanted);
  TTransferTableReply{.Done = import ? cursor.ImportTable(options) : cursor.ExportTable(options)}.Write(Out);
  WriteTableState(cursor);
}

void TDataRequests::LoadFromStream() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Insert);
  RestoreTablePosition(cursor);
  const auto load = ReadMessage<TLoadStreamRequest>(In, Connection.ClientVersion());
  const TStreamMode mode = StreamMode(load.Mode);
  // A client's changes replace and delete records as well as add them.
  if (mode == TStreamMode::Server) {
    CheckRight(cursor.Directory(), TDatabaseRight::Update);
    CheckRight(cursor.Directory(), TDatabaseRight::Delete);
  }
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, load.Progress);
  if (mode == TStreamMode::Server && load.ReportErrors) AskAboutRecordErrors(cursor);
  cursor.LoadFromStream(load.Stream, false, load.Progress, mode);
  WriteTableState(cursor);
}

void TDataRequests::SaveToStream() {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Read);
  RestoreTablePosition(cursor);
  const auto save = ReadMessage<TSaveStreamRequest>(In, Connection.ClientVersion());
  const TStreamMode mode = StreamMode(save.Mode);
  TCursorEvents events{cursor};
  ReportPercentOf(cursor, save.Progress);
  TSaveStreamReply reply{.Stream = cursor.SaveToStream(save.Progress, mode)};
  // A stream larger than a reply can carry fails here, not at the client.
  if (reply.Stream.size() > static_cast<std::size_t>(MaxMessageSize) - 1024) RaiseError(BRISEL_SAVESTREAMERROR);
  reply.Write(Out);
  WriteTableState(cursor);
}

void TDataRequests::AddIndex(bool primary) {
  TDataCursor& cursor = TableCursor(TDatabaseRight::Create);
  RestoreTablePosition(cursor);
  auto add = ReadMessage<TAddIndexRequest>(In, Connection.ClientVersion());
  TIndexDefinition& definition = add.Index;
  for (std::uint8_t k = 0; k < definition.KeyFieldCount; ++k) {
    const std::int16_t n = definition.KeyFields[k];
    if (n == 0 || n > cursor.GetFieldCount() || n < RecordHashFieldNo) RaiseError(BRISEL_REMOTEINVREQUEST);
  }
  const bool progress = add.Progress;
  const bool dataLost = add.DataLost;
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
    cursor.DeleteIndex(ReadMessage<TDeleteIndexRequest>(In).IndexName);
  WriteTableState(cursor);
}

void TDataRequests::TextIndexParams() {
  TDataCursor& cursor = TableCursor(std::nullopt);
  RequireOpenTable(cursor);
  cursor.LoadTextIndexParams();
  const TLocaleStringList& list = cursor.GetTextIndexStopWords();
  std::vector<std::string> words;
  words.reserve(list.Count());
  for (std::size_t i = 0; i < list.Count(); ++i) words.push_back(list[i]);
  WriteTextIndexParams(Out, words, cursor.GetTextIndexSpaceChars(), cursor.GetTextIndexIncludeChars());
}

}  // namespace brisel
