// The remote half's whole-table operations (RemoteCursor.h): creating,
// deleting, emptying and renaming tables, indexes, optimize, copy, repair,
// alter and upgrade, text files and table streams. Each first makes the
// checks a client makes before it sends anything (the same the local half
// makes up front), then sends one request; the server's progress, log and
// data-loss questions reach the cursor's own events while it works.
#include <algorithm>

#include "engine/cursor/RemoteCursor.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/definitions/TableDefinitionBlock.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/lib/EngineError.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/TableMessages.h"

namespace brisel {

// A stream load hears about the records the server could not apply (kind
// 8); every other question goes where the cursor's requests send them.
std::vector<std::uint8_t> TRemoteCursor::LoadCall(const TFieldWriter& fields) {
  KeepBlock({}, 0, false);
  return Link().Request(REQUEST_LOADFROMSTREAM, fields.Payload(), true,
                        [this](std::uint16_t kind, std::span<const std::uint8_t> payload) {
                          if (kind != CallbackRecordError) return Callback(kind, payload);
                          TFieldReader r(payload);
                          return TRemoteSessionLink::TCallbackAnswer{.Answered = true, .Fields = RecordErrorAnswer(r)};
                        });
}

// A record of a server-mode stream load that the server could not apply:
// the cursor's server callback decides (no callback: the load fails). The
// server tells the error after the record's values; a retry sends the
// record back as the callback corrected it.
std::vector<std::uint8_t> TRemoteCursor::RecordErrorAnswer(TFieldReader& r) {
  static_assert(TRecordErrorAnswer::Retry == ServerAnswer::Retry);
  const auto size = static_cast<std::size_t>(Cursor.GetRecordSize());
  const auto told = ReadMessage<TRecordErrorCallback>(r, Link().ServerVersion(), size);
  TErrorContext context;
  context.ErrorCode = told.ErrorCode > 0 && told.ErrorCode <= 0xFFFF ? static_cast<std::uint16_t>(told.ErrorCode)
                                                                     : BRISEL_LOADSTREAMERROR;
  context.ErrorMessage = told.Detail;
  context.FieldName = told.FieldName;
  context.IndexName = told.IndexName;
  TRecordErrorAnswer answer{.Action = ServerAnswer::Raise};
  TFieldWriter w;
  const TServerCallback& callback = Cursor.Transfer().GetServerCallback();
  if (callback && told.RecordKind <= static_cast<std::uint8_t>(TServerRecordKind::Delete) &&
      told.Record.size() == size) {
    std::vector<std::uint8_t> values = told.Record;
    context.DatabaseName = Cursor.Directory().GetDisplayName();
    context.TableName = Cursor.GetDisplayName();
    const EBriselEngineError error(context.ErrorCode, context);
    const int action =
        callback(told.RecordNo, values, static_cast<TServerRecordKind>(told.RecordKind), error, told.Current);
    answer.Action = static_cast<std::uint8_t>(std::clamp(action, 0, 255));
    if (answer.Action == TRecordErrorAnswer::Retry) {
      values.resize(size, 0);
      answer.Corrected = std::move(values);
    }
  }
  answer.Write(w);
  return w.Payload();
}

void TRemoteCursor::CheckRebuild(bool writes) const {
  Cursor.Definitions().CommitBeforeMaintenance();
  Cursor.Definitions().CheckClosed();
  Cursor.Definitions().CheckExclusive();
  if (writes) Cursor.Definitions().CheckWritable();
}

void TRemoteCursor::CheckIndexChange(bool withCommit) const {
  if (withCommit) Cursor.Definitions().CommitBeforeMaintenance();
  Cursor.Definitions().CheckExclusive();
  Cursor.Definitions().CheckWritable();
}

TFieldWriter TRemoteCursor::PositionRequest() {
  TFieldWriter w = Begin();
  WritePosition(w);
  return w;
}

void TRemoteCursor::ReadStateOf(const std::vector<std::uint8_t>& reply) {
  TFieldReader r(reply);
  ReadState(r);
}

void TRemoteCursor::CreateTable(const TTableAttributes& attributes, TTableDefinition& definition) {
  TFieldWriter w = Begin();
  TCreateTableRequest{.TableName = Cursor.TableName(), .Temporary = Cursor.Temporary()}.Write(w);
  WriteTableDefinitionBlock(w, attributes, definition, {}, false);
  Call(REQUEST_CREATETABLE, w, true);
}

void TRemoteCursor::DeleteTable() {
  TFieldWriter w = Begin();
  TNamedTableRequest{.TableName = Cursor.TableName()}.Write(w);
  Call(REQUEST_DELETETABLE, w, true);
}

void TRemoteCursor::EmptyTable() {
  TFieldWriter w = Begin();
  ReadStateOf(Call(REQUEST_EMPTYTABLE, w, true));
}

void TRemoteCursor::RenameTable(std::string_view newName) {
  TFieldWriter w = Begin();
  TRenameTableRequest{.TableName = Cursor.TableName(), .NewName = std::string(newName)}.Write(w);
  Call(REQUEST_RENAMETABLE, w, true);
}

void TRemoteCursor::AddPrimaryIndex(TIndexDefinition& definition, bool /*discardSilently*/, std::uint8_t progressWanted,
                                    std::uint8_t dataLostWanted) {
  CheckIndexChange(true);
  // The primary index is always unique.
  definition.Unique = true;
  AddIndex(REQUEST_ADDPRIMARYINDEX, definition, progressWanted != 0, dataLostWanted != 0);
}

void TRemoteCursor::AddSecondaryIndex(TIndexDefinition& definition, bool /*discardSilently*/,
                                      std::uint8_t progressWanted, std::uint8_t dataLostWanted) {
  CheckIndexChange(true);
  AddIndex(REQUEST_ADDSECONDARYINDEX, definition, progressWanted != 0, dataLostWanted != 0);
}

void TRemoteCursor::AddIndex(std::uint16_t code, const TIndexDefinition& definition, bool progress, bool dataLost) {
  TFieldWriter w = PositionRequest();
  TAddIndexRequest{.Index = definition, .Progress = progress, .DataLost = dataLost}.Write(w, Link().ServerVersion());
  ReadStateOf(Call(code, w, true));
  // A changed index list drops the range, as the server's twin did.
  Cursor.Navigation().Range().ClearRange();
}

void TRemoteCursor::DeleteIndex(std::string_view name) {
  CheckIndexChange(false);
  TFieldWriter w = PositionRequest();
  TDeleteIndexRequest{.IndexName = std::string(name)}.Write(w);
  ReadStateOf(Call(REQUEST_DELETEINDEX, w, true));
  // A changed index list drops the range, as the server's twin did.
  Cursor.Navigation().Range().ClearRange();
}

void TRemoteCursor::DeleteAllIndexes() {
  CheckIndexChange(false);
  ReadStateOf(Call(REQUEST_DELETEALLINDEXES, PositionRequest(), true));
  // A changed index list drops the range, as the server's twin did.
  Cursor.Navigation().Range().ClearRange();
}

std::int32_t TRemoteCursor::OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted) {
  CheckRebuild(true);
  TFieldWriter w = Begin();
  TOptimizeTableRequest{.TableName = Cursor.TableName(),
                        .IndexName = std::string(indexName),
                        .NoBackup = noBackup,
                        .Progress = progressWanted}
      .Write(w);
  const std::vector<std::uint8_t> reply = Call(REQUEST_OPTIMIZETABLE, w, true);
  TFieldReader r(reply);
  return ReadMessage<TOptimizeTableReply>(r).Written;
}

void TRemoteCursor::CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes,
                              bool progressWanted) {
  Cursor.Definitions().CommitBeforeMaintenance();
  TFieldWriter w = Begin();
  TCopyTableRequest{.DatabaseName = std::string(databaseName),
                    .TableName = std::string(tableName),
                    .CopyIndexes = copyIndexes,
                    .Progress = progressWanted}
      .Write(w);
  ReadStateOf(Call(REQUEST_COPYTABLE, w, true));
}

bool TRemoteCursor::RepairTable(const TRepairFlags& flags) {
  CheckRebuild(!flags.VerifyOnly);
  TFieldWriter w = Begin();
  TRepairTableRequest{.TableName = Cursor.TableName(),
                      .VerifyOnly = flags.VerifyOnly,
                      .FixBlobVersions = flags.FixBlobVersions,
                      .StepProgress = flags.StepProgressWanted,
                      .Log = flags.LogWanted,
                      .ForceIndexRebuild = flags.ForceIndexRebuild}
      .Write(w);
  const std::vector<std::uint8_t> reply = Call(REQUEST_REPAIRTABLE, w, !flags.VerifyOnly);
  TFieldReader r(reply);
  return ReadMessage<TRepairTableReply>(r).Done;
}

bool TRemoteCursor::AlterTable(const TTableAttributes& givenAttributes, const TTableDefinition& givenDefinition,
                               const TAlterFlags& flags) {
  CheckRebuild(true);
  TTableAttributes attributes = givenAttributes;
  attributes.IndexPageSize = (attributes.IndexPageSize + 7) / 8 * 8;
  attributes.BlobBlockSize = (attributes.BlobBlockSize + 7) / 8 * 8;
  TTableDefinition definition = givenDefinition;
  Cursor.Definitions().CheckTableDefinition(attributes, definition, false);
  TFieldWriter w = Begin();
  TNamedTableRequest{.TableName = Cursor.TableName()}.Write(w);
  WriteTableDefinitionBlock(
      w, attributes, definition,
      {.Option = flags.NoBackup, .Progress = flags.ProgressWanted, .DataLost = flags.DataLostWanted}, true);
  // False when a data-loss answer stopped it, as locally.
  const std::vector<std::uint8_t> reply = Call(REQUEST_ALTERTABLE, w, true);
  TFieldReader r(reply);
  return ReadMessage<TAlterTableReply>(r).Done;
}

void TRemoteCursor::UpgradeTable(bool logWanted, bool stepProgressWanted) {
  CheckRebuild(true);
  TFieldWriter w = Begin();
  TUpgradeTableRequest{.TableName = Cursor.TableName(), .StepProgress = stepProgressWanted, .Log = logWanted}.Write(w);
  Call(REQUEST_UPGRADETABLE, w, true);
}

std::int32_t TRemoteCursor::TransferTable(std::uint16_t code, const TTransferOptions& options) {
  TFieldWriter w = PositionRequest();
  // More columns than a table has fields are refused before they go.
  if (options.Fields.size() > static_cast<std::size_t>(MaxFieldCount)) Cursor.RaiseError(BRISEL_FLDLIMIT);
  TTransferTableRequest{.FileName = options.FileName,
                        .Delimiter = options.Delimiter,
                        .Fields = options.Fields,
                        .DateFormat = options.DateFormat,
                        .TimeFormat = options.TimeFormat,
                        .DecimalChar = options.DecimalChar,
                        .HeaderLine = options.HeaderLine,
                        .Progress = options.ProgressWanted}
      .Write(w);
  // An export changes no table: it may be sent again.
  const std::vector<std::uint8_t> reply = Call(code, w, code == REQUEST_IMPORTTABLE);
  TFieldReader r(reply);
  const auto done = ReadMessage<TTransferTableReply>(r);
  ReadState(r);
  return done.Done;
}

std::int32_t TRemoteCursor::ImportTable(const TTransferOptions& options) {
  return TransferTable(REQUEST_IMPORTTABLE, options);
}

std::int32_t TRemoteCursor::ExportTable(const TTransferOptions& options) {
  return TransferTable(REQUEST_EXPORTTABLE, options);
}

std::vector<std::uint8_t> TRemoteCursor::SaveToStream(bool progressWanted, TStreamMode mode) {
  TFieldWriter w = PositionRequest();
  TSaveStreamRequest{.Mode = static_cast<std::uint8_t>(mode), .Progress = progressWanted}.Write(w,
                                                                                                Link().ServerVersion());
  const std::vector<std::uint8_t> reply = Call(REQUEST_SAVETOSTREAM, w, false);
  TFieldReader r(reply);
  auto saved = ReadMessage<TSaveStreamReply>(r);
  ReadState(r);
  return std::move(saved.Stream);
}

void TRemoteCursor::LoadFromStream(std::span<const std::uint8_t> block, bool /*further*/, bool progressWanted,
                                   TStreamMode mode) {
  TFieldWriter w = PositionRequest();
  // A server-mode load asks about each record it cannot apply when the
  // cursor has someone to ask.
  TLoadStreamRequest{.Stream = {block.begin(), block.end()},
                     .Mode = static_cast<std::uint8_t>(mode),
                     .Progress = progressWanted,
                     .ReportErrors = mode == TStreamMode::Server && Cursor.Transfer().GetServerCallback() != nullptr}
      .Write(w, Link().ServerVersion());
  ReadStateOf(LoadCall(w));
}

}  // namespace brisel
