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

namespace brisel {

// A stream load hears about the records the server could not apply (kind
// 8); every other question goes where the cursor's requests send them.
std::vector<std::uint8_t> TRemoteCursor::LoadCall(const TFieldWriter& fields) {
  Block.Clear();
  BlockCode = 0;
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

TFieldWriter TRemoteCursor::NamedTableRequest() const {
  TFieldWriter w = Begin();
  w.Text(Cursor.TableName());
  return w;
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
  TFieldWriter w = NamedTableRequest();
  w.Boolean(Cursor.Temporary());
  WriteTableDefinitionBlock(w, attributes, definition, {}, false);
  Call(REQUEST_CREATETABLE, w, true);
}

void TRemoteCursor::DeleteTable() { Call(REQUEST_DELETETABLE, NamedTableRequest(), true); }

void TRemoteCursor::EmptyTable() {
  TFieldWriter w = Begin();
  ReadStateOf(Call(REQUEST_EMPTYTABLE, w, true));
}

void TRemoteCursor::RenameTable(std::string_view newName) {
  TFieldWriter w = NamedTableRequest();
  w.Text(newName);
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
  WriteIndexDefinition(w, definition);
  w.Boolean(progress);
  if (Link().ServerVersion() >= FirstAskedAboutIndexDataLoss) w.Boolean(dataLost);
  ReadStateOf(Call(code, w, true));
  // A changed index list drops the range, as the server's twin did.
  Cursor.Navigation().Range().ClearRange();
}

void TRemoteCursor::DeleteIndex(std::string_view name) {
  CheckIndexChange(false);
  TFieldWriter w = PositionRequest();
  w.Text(name);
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
  TFieldWriter w = NamedTableRequest();
  w.Text(indexName);
  w.Boolean(noBackup);
  w.Boolean(progressWanted);
  // The records written; a server that does not tell wrote none this side
  // knows of.
  const std::vector<std::uint8_t> reply = Call(REQUEST_OPTIMIZETABLE, w, true);
  TFieldReader r(reply);
  return r.AtEnd() ? 0 : r.Int();
}

void TRemoteCursor::CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes,
                              bool progressWanted) {
  Cursor.Definitions().CommitBeforeMaintenance();
  TFieldWriter w = Begin();
  w.Text(databaseName);
  w.Text(tableName);
  w.Boolean(copyIndexes);
  w.Boolean(progressWanted);
  ReadStateOf(Call(REQUEST_COPYTABLE, w, true));
}

bool TRemoteCursor::RepairTable(const TRepairFlags& flags) {
  CheckRebuild(!flags.VerifyOnly);
  TFieldWriter w = NamedTableRequest();
  w.Boolean(flags.VerifyOnly);
  w.Boolean(flags.FixBlobVersions);
  w.Boolean(flags.StepProgressWanted);
  w.Boolean(flags.LogWanted);
  w.Boolean(flags.ForceIndexRebuild);
  const std::vector<std::uint8_t> reply = Call(REQUEST_REPAIRTABLE, w, !flags.VerifyOnly);
  TFieldReader r(reply);
  return r.Boolean();
}

bool TRemoteCursor::AlterTable(const TTableAttributes& givenAttributes, const TTableDefinition& givenDefinition,
                               bool noBackup, bool progressWanted, bool dataLostWanted) {
  CheckRebuild(true);
  TTableAttributes attributes = givenAttributes;
  attributes.IndexPageSize = (attributes.IndexPageSize + 7) / 8 * 8;
  attributes.BlobBlockSize = (attributes.BlobBlockSize + 7) / 8 * 8;
  TTableDefinition definition = givenDefinition;
  Cursor.Definitions().CheckTableDefinition(attributes, definition, false);
  TFieldWriter w = NamedTableRequest();
  WriteTableDefinitionBlock(w, attributes, definition,
                            {.Option = noBackup, .Progress = progressWanted, .DataLost = dataLostWanted}, true);
  // False when a data-loss answer stopped it, as locally (a server that
  // does not say was not stopped).
  const std::vector<std::uint8_t> reply = Call(REQUEST_ALTERTABLE, w, true);
  TFieldReader r(reply);
  return r.AtEnd() || r.Boolean();
}

void TRemoteCursor::UpgradeTable(bool logWanted, bool stepProgressWanted) {
  CheckRebuild(true);
  TFieldWriter w = NamedTableRequest();
  w.Boolean(stepProgressWanted);
  w.Boolean(logWanted);
  Call(REQUEST_UPGRADETABLE, w, true);
}

std::int32_t TRemoteCursor::TransferTable(std::uint16_t code, const TTransferOptions& options) {
  TFieldWriter w = PositionRequest();
  w.Text(options.FileName);
  w.Byte(static_cast<std::uint8_t>(options.Delimiter));
  // More columns than a table has fields are refused before they go.
  if (options.Fields.size() > static_cast<std::size_t>(MaxFieldCount)) Cursor.RaiseError(BRISEL_FLDLIMIT);
  w.Word(static_cast<std::uint16_t>(options.Fields.size()));
  for (const TFieldDefinition& field : options.Fields) WriteFieldDefinition(w, field);
  w.Text(options.DateFormat);
  w.Text(options.TimeFormat);
  w.Byte(static_cast<std::uint8_t>(options.DecimalChar));
  w.Boolean(options.HeaderLine);
  w.Boolean(options.ProgressWanted);
  // An export changes no table: it may be sent again.
  const std::vector<std::uint8_t> reply = Call(code, w, code == REQUEST_IMPORTTABLE);
  TFieldReader r(reply);
  const std::int32_t done = r.Int();
  ReadState(r);
  return done;
}

std::int32_t TRemoteCursor::ImportTable(const TTransferOptions& options) {
  return TransferTable(REQUEST_IMPORTTABLE, options);
}

std::int32_t TRemoteCursor::ExportTable(const TTransferOptions& options) {
  return TransferTable(REQUEST_EXPORTTABLE, options);
}

std::vector<std::uint8_t> TRemoteCursor::SaveToStream(bool progressWanted, TStreamMode mode) {
  TFieldWriter w = PositionRequest();
  if (Link().ServerVersion() >= FirstWithStreamOptions) w.Byte(static_cast<std::uint8_t>(mode));
  w.Boolean(progressWanted);
  const std::vector<std::uint8_t> reply = Call(REQUEST_SAVETOSTREAM, w, false);
  TFieldReader r(reply);
  const std::int32_t size = r.Int();
  const auto bytes = r.Field(static_cast<std::size_t>(std::max(size, 0)));
  if (size < 0 || static_cast<std::size_t>(size) != bytes.size()) RaiseError(BRISEL_REMOTEINVREQUEST);
  std::vector<std::uint8_t> stream(bytes.begin(), bytes.end());
  ReadState(r);
  return stream;
}

void TRemoteCursor::LoadFromStream(std::span<const std::uint8_t> block, bool /*further*/, bool progressWanted,
                                   TStreamMode mode) {
  TFieldWriter w = PositionRequest();
  w.Int(static_cast<std::int32_t>(block.size()));
  w.Field(block.data(), block.size());
  const bool withOptions = Link().ServerVersion() >= FirstWithStreamOptions;
  if (withOptions) w.Byte(static_cast<std::uint8_t>(mode));
  w.Boolean(progressWanted);
  // A server-mode load asks about each record it cannot apply when the
  // cursor has someone to ask.
  if (withOptions) w.Boolean(mode == TStreamMode::Server && Cursor.Transfer().GetServerCallback() != nullptr);
  ReadStateOf(LoadCall(w));
}

}  // namespace brisel
