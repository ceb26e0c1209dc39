// The protocol's message types: each written then read gives the same
// fields, at the versions whose fields differ; the bytes of a callback are
// those older peers read; a payload cut short or a field too long is
// refused with the codec's error.
#include "engine/wire/AdminMessages.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/SessionMessages.h"
#include "engine/wire/StatementMessages.h"
#include "engine/wire/TableMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/lib/EngineError.h"

using namespace brisel;

namespace {

// Given to the readers of the Sized and RecordError rows as the size of a record. FullRecord is
// exactly this long, so rows that carry it stand at the upper edge: 300 bytes are read, while the
// 301 bytes in AFieldLongerThanItsPlaceIsRefused raise 11308.
constexpr std::size_t RecordSize = 300;

// At 255 bytes it is one short of the log line that is refused with 11308 further down, so a text
// reader whose bound slips down by one fails a row that carries it.
const std::string LongText(255, 'x');
// No byte is zero, so a buffer that was never filled differs from it. It lives as long as the
// program, which the statement runs row needs: that row keeps spans over these bytes, and they are
// used long after the row was built.
const std::vector<std::uint8_t> FullRecord(RecordSize, 0xA5);

// A header whose bytes all differ from their neighbours, so that one cut
// short or shifted is seen.
TDataHeaderReply DataHeaderOfEveryByte() {
  TDataHeaderReply reply{.Password = LongText};
  // The bytes run 1, 8, 15 and so on, cut to 8 bits: byte 36 is 253 and byte 37 is 260, stored as
  // 4. Because 7 is odd, a value comes again only after 256 bytes, so a shift by a smaller
  // distance changes what is compared.
  for (std::size_t i = 0; i < reply.Header.size(); ++i) reply.Header[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return reply;
}

// No field is left at its default and the limit is the largest 16-bit number, so a field skipped
// or narrowed to one byte shows up. The row for a client without limits builds its own user and
// leaves the limit unset.
TUserFields FullUser() {
  return {.Password = LongText, .Description = "Records office", .IsAdministrator = true, .ConnectionLimit = 0xFFFF};
}

// A locate naming all 128 fields, each number different and some negative,
// so that a list cut short or taken in the wrong order is seen.
TLocateRequest LocateAllFields() {
  TLocateRequest locate{.FieldCount = TLocateRequest::MaxFields,
                        .Values = FullRecord,
                        .CaseInsensitive = true,
                        .PartialLength = 3,
                        .ReturnRecord = true};
  // Gives 1, -257, 3, -771 and so on up to -32639 at index 127, which still fits 16 bits. Both
  // branches meet in std::size_t, so a negative number passes through wrapped and the outer cast
  // to std::int16_t brings it back. The inner cast to int lets the product be formed as a signed
  // number.
  for (std::size_t i = 0; i < locate.FieldNumbers.size(); ++i)
    locate.FieldNumbers[i] = static_cast<std::int16_t>(i % 2 == 0 ? i + 1 : -static_cast<int>(i) * 257);
  return locate;
}

// An error's context with every name different and a position past what
// a short number holds.
TErrorReply FullErrorReply() {
  // The same value is written for ServerVersion and for the version before line and column came
  // in, so one row carries the position and the other has to read back cleanly without it.
  return {.Names = {.UserName = "carol",
                    .DatabaseName = "Archive",
                    .TableName = "Boxes",
                    .FieldName = "Shelf",
                    .IndexName = "ByShelf",
                    .ErrorMessage = LongText,
                    .ProcedureName = "Recount",
                    .EventName = "Nightly",
                    .ErrorLine = 70000,
                    .ErrorColumn = -1}};
}

// One message type: its value written, and whether reading that payload
// gives the same fields (by value where the type compares, and always by
// the bytes its writer makes of what was read).
struct TCase {
  const char* Name;
  // Packs the value afresh on each call, so a test may keep, cut or change the bytes without
  // touching another test's copy.
  std::function<std::vector<std::uint8_t>()> Write;
  // Returns false when the fields differ or bytes are left over, but lets the reader's exception
  // through when the payload is malformed. The cut test depends on that: it ignores the result and
  // looks at the error raised.
  std::function<bool(std::span<const std::uint8_t>)> ReadsBackEqual;
};

// writeArgs and readArgs: what the type's writer and reader take after the
// writer or reader itself.
template <class T, class... TWrite, class... TRead>
TCase Row(const char* name, T value, std::tuple<TWrite...> writeArgs, std::tuple<TRead...> readArgs) {
  // One writer serves both functions of the case: it makes the payload, and later writes again
  // what was read from it. The arguments are captured by value because the case outlives this
  // call.
  const auto write = [writeArgs](const T& message) {
    TFieldWriter w;
    // std::apply spreads the tuple into separate arguments: an empty tuple gives Write(w), a tuple
    // of one version gives Write(w, version). That is how types with different signatures share
    // one table.
    std::apply([&](auto... args) { message.Write(w, args...); }, writeArgs);
    // The lambda returns by value, so the caller gets its own bytes and nothing refers to w once
    // it is gone.
    return w.Payload();
  };
  // Each of the two functions holds its own copy of the value, since the table is built first and
  // its cases are called afterwards, when the parameters of Row no longer exist.
  return {name, [value, write] { return write(value); },
          [value, write, readArgs](std::span<const std::uint8_t> payload) {
            TFieldReader r(payload);
            // Starts from a default object, so a field that the reader does not touch keeps its
            // default and not the written value.
            T read;
            std::apply([&](auto... args) { read.Read(r, args...); }, readArgs);
            // AtEnd catches a reader that stops early and leaves fields unread. Writing the result
            // again then compares the fields of types that have no operator==. The payload is
            // copied into a vector because a span has no comparison of its own.
            bool same = r.AtEnd() && write(read) == std::vector<std::uint8_t>(payload.begin(), payload.end());
            // The bytes alone miss a field that both Write and Read leave out: the two payloads
            // agree although the value was lost. Where the type compares, read == value catches
            // that. A type that gains an operator== is held to this stricter check from then on,
            // with no change to its rows.
            if constexpr (std::equality_comparable<T>)
              same = same && read == value;
            else
              (void)value;
            return same;
          }};
}

// For types whose Write and Read take nothing besides the writer or reader; both tuples stay
// empty.
template <class T>
TCase Plain(const char* name, T value) {
  return Row(name, value, std::tuple(), std::tuple());
}

// The size goes to the reader alone. The writer puts down whatever length the value has, so the
// bound on a record or bookmark is enforced on the reading side.
template <class T>
TCase Sized(const char* name, T value) {
  return Row(name, value, std::tuple(), std::tuple(RecordSize));
}

// A type whose fields depend on the peer's version.
template <class T>
TCase Versioned(const char* name, T value, std::int64_t version) {
  // Both sides are given the same version, as they must agree on which fields are there. A value
  // used with an older version has to leave the fields that version lacks at their defaults;
  // otherwise the bytes still match, but a type that compares by value fails its row.
  return Row(name, value, std::tuple(version), std::tuple(version));
}

TCase RecordError(const char* name, TRecordErrorCallback value, std::int64_t version) {
  // The reader needs both arguments, the version to know whether a status is there and the record
  // size to bound the records; the writer needs the version alone.
  return Row(name, value, std::tuple(version), std::tuple(version, RecordSize));
}

TCase Prepare(const char* name, TPrepareStatementRequest value, std::int64_t version) {
  // The reader's second argument is 1048576 here, far above the 100035 bytes of the longest
  // statement text in the table, so no prepare row comes near it.
  return Row(name, value, std::tuple(version), std::tuple(version, std::size_t{1} << 20));
}

TCase Executed(const char* name, TExecuteStatementReply value, bool withPlan) {
  // Whether a plan is there hangs on a flag and not on a version, and both sides are told the
  // same. With true, an empty plan is still a valid case and has its own row.
  return Row(name, value, std::tuple(withPlan), std::tuple(withPlan));
}

// An integer parameter and a string one, laid out as the server reads them.
TParamBlock TwoParams() {
  // The values must already lie as ReadParamBlock lays them out, since the result is compared with
  // what was written. Any other order or a gap between them would come back with new offsets.
  TFieldDefinition number;
  number.DataType = TDataType::Integer;
  number.PhysicalSize = 4;
  number.Offset = 0;
  TFieldDefinition text;
  text.DataType = TDataType::String;
  text.Size = 5;
  text.PhysicalSize = 6;
  // The integer takes one presence byte and 4 bytes of value, so the string starts at 5. It takes
  // one presence byte and 6 bytes, which makes 12 in all, the length of the data below.
  text.Offset = 5;
  // 42 stands with its low byte first. The last 0 ends the string inside its 6 bytes; a text
  // without it would be given one on reading and no longer match.
  return {{number, text}, {1, 42, 0, 0, 0, 1, 'h', 'e', 'l', 'l', 'o', 0}};
}

// A descending index over two fields, as a client defines one.
TIndexDefinition ByBoxAndDate() {
  TIndexDefinition index;
  index.IndexName = "ByBoxAndDate";
  index.KeySize = 12;
  index.Descending = true;
  index.CaseInsensitive = true;
  // Tells how many entries of KeyFields and DescFields count. The reader refuses a count larger
  // than the definition holds, as DefinitionBlocksTest shows with 200.
  index.KeyFieldCount = 2;
  // Only the second entry is set, so an index read with its entries shifted or swapped differs
  // from this one.
  index.DescFields[1] = true;
  index.KeyFields[0] = 3;
  // A negative number beside a positive one shows that the sign survives the trip.
  index.KeyFields[1] = -1;
  return index;
}

// A result's columns: a stored one with every result-column mark a
// definition keeps, and a calculated one with its expression's bytes.
TResultColumns MarkedColumns() {
  // Its value starts at 5 with a presence byte and runs for 21 bytes more, so it ends at 27, where
  // the next column begins.
  TFieldDefinition shelf{.FieldNo = 2,
                         .FieldName = "Shelf",
                         .DataType = TDataType::String,
                         .Size = 20,
                         .PhysicalSize = 21,
                         .Offset = 5,
                         .HiddenColumn = true,
                         .Origin = "Boxes.Shelf",
                         .SourceFieldNo = 2,
                         .FoundPosition = 3,
                         .SourceDatabase = "Archive"};
  // Calculated is set but ExpressionSlot is left at its default, because the reader does not take
  // a slot from the wire. That lets this value serve as the expected result even when a slot was
  // written.
  TFieldDefinition total{.FieldNo = 3,
                         .FieldName = "Total",
                         .DataType = TDataType::Integer,
                         .PhysicalSize = 4,
                         .Offset = 27,
                         .Calculated = true};
  // The expression has exactly the greatest length allowed; one byte more is refused in
  // AResultsColumnsAreCheckedAndKeepNoExpressionSlot. The stored column carries none, so both
  // kinds stand side by side in one payload.
  return {.Columns = {{.Definition = shelf},
                      {.Definition = total, .Expression = std::vector<std::uint8_t>(MaxExpressionBytes, 0x3C)}}};
}

// Builds the table that both the read-back test and the cut test walk, so a message type added
// here is covered by both. Many types have several rows: one with the fields filled, one nearly
// empty, and one at a First... constant minus 1, the last version before a field came in, where
// that field is left at its default.
std::vector<TCase> Cases() {
  // The current record is 3 bytes against 300 for the record, and the index name is empty, so the
  // row also covers a record shorter than RecordSize and a field of length zero between or after
  // filled ones.
  TRecordErrorCallback failed{.Record = FullRecord,
                              .Current = {1, 2, 3},
                              .RecordNo = 123456,
                              .RecordKind = 2,
                              .Status = 7,
                              .ErrorCode = 9729,
                              .Detail = LongText,
                              .FieldName = "Box Number",
                              .IndexName = ""};
  // Everything but the status stays the same, so the two rows differ in that one field. With the 7
  // kept, the bytes would agree, yet the value read back would hold 0.
  TRecordErrorCallback fromOldServer = failed;
  fromOldServer.Status = 0;  // not sent before the status came in
  // The text has 34 + 100000 + 1 = 100035 bytes, more than a 16-bit length can tell. It serves as
  // a statement text and, further down, as a plan.
  const std::string longSql = "SELECT * FROM Boxes WHERE Name = '" + std::string(100000, 'n') + "'";
  // Used by the row for a client without a parameter count, which leaves ParamCount at its
  // default.
  const std::int64_t oldest = FirstWithTableName;
  return {
      Plain("password", TPasswordCallback{}),
      Plain("flag answer", TFlagAnswer{.Flag = true}),
      Sized("record filter", TRecordFilterCallback{.Record = FullRecord, .RecordNo = -1}),
      Sized("record filter, empty record", TRecordFilterCallback{.Record = {}, .RecordNo = 0x7FFFFFFF}),
      Plain("Boolean answer", TBooleanAnswer{.Value = true}),
      Plain("progress", TProgressCallback{.Percent = 100}),
      Plain("query progress", TQueryProgressCallback{.Percent = 42, .Abort = true}),
      Plain("stepped progress", TSteppedProgressCallback{.Step = LongText, .Percent = 65535}),
      Plain("stepped progress, empty step", TSteppedProgressCallback{.Step = "", .Percent = 0}),
      Plain("log line", TLogLineCallback{.Line = "Rebuilding index \"ByName\""}),
      Plain("log line, empty", TLogLineCallback{}),
      Plain("data lost", TDataLostCallback{.Cause = 3, .Context = LongText, .ContinueThis = true, .ForAll = false}),
      Plain("data lost answer", TDataLostAnswer{.ContinueThis = false, .ForAll = true}),
      Plain("callback failed", TCallbackFailureAnswer{.Message = LongText}),
      Plain("callback failed without a message", TCallbackFailureAnswer{}),
      Plain("procedure progress", TProcedureProgressCallback{.Status = "Copying", .Percent = 9, .Abort = true}),
      RecordError("record error", failed, ServerVersion),
      RecordError("record error from an old server", fromOldServer, FirstWithRecordStatus - 1),
      RecordError("record error without error text", TRecordErrorCallback{.Record = {}, .RecordKind = 1},
                  ServerVersion),
      Sized("record error answer", TRecordErrorAnswer{.Action = 3}),
      Sized("record error answer, retry as is", TRecordErrorAnswer{.Action = TRecordErrorAnswer::Retry}),
      Sized("record error answer, retry corrected",
            TRecordErrorAnswer{.Action = TRecordErrorAnswer::Retry, .Corrected = FullRecord}),
      Plain("create statement", TCreateStatementRequest{.DirectoryHandle = 0xFEDCBA98}),
      Plain("statement created", TCreateStatementReply{.Handle = 7}),
      Prepare("prepare",
              TPrepareStatementRequest{.Text = longSql, .RequestLive = true, .MaxRows = 10, .Line = 3, .Column = 9},
              ServerVersion),
      Prepare("prepare, empty text", TPrepareStatementRequest{.Text = "", .MaxRows = -1}, ServerVersion),
      Prepare("prepare for a server without text positions", TPrepareStatementRequest{.Text = "DELETE FROM Boxes"},
              FirstWithTextPosition - 1),
      Versioned("prepared",
                TPrepareStatementReply{.StatementKind = 4, .LiveResult = true, .SelectStar = true, .ParamCount = 1023},
                ClientVersion),
      Versioned("prepared for a client without a parameter count",
                TPrepareStatementReply{.StatementKind = 2, .ResultIsSourceCursor = true}, oldest),
      Versioned("prepared table", TPreparedTable{.TableName = LongText, .RunsWithoutReply = true}, ClientVersion),
      Versioned("prepared table for a client without deferred runs", TPreparedTable{.TableName = "Boxes"},
                FirstWithDeferredRuns - 1),
      Row("prepared SELECT", TPreparedSelect{.RunsBringRows = true}, std::tuple(ClientVersion), std::tuple()),
      Row("prepared SELECT for a client without rows in runs", TPreparedSelect{}, std::tuple(FirstWithRunRows - 1),
          std::tuple()),
      Versioned("run with rows", TRunRowsRequest{.RowBytes = MaxRunRowBytes, .CompactRows = true}, ClientVersion),
      Versioned("run with rows for a peer without compact rows", TRunRowsRequest{.RowBytes = MaxRunRowBytes},
                FirstWithCompactRows - 1),
      Versioned("execute",
                TExecuteStatementRequest{.Params = TwoParams(),
                                         .GeneratePlan = true,
                                         .Wanted = {.Progress = true, .DataLost = false, .Log = true}},
                ServerVersion),
      Versioned("execute without parameters for a server without plans",
                TExecuteStatementRequest{.Wanted = {.DataLost = true}}, FirstWithPlan - 1),
      Executed("executed", TExecuteStatementReply{.ExecutionTime = 0.125, .RowsAffected = 3}, false),
      Executed("executed with its plan",
               TExecuteStatementReply{.ExecutionTime = 1e9, .RowsAffected = -1, .Plan = longSql}, true),
      Executed("executed with an empty plan", TExecuteStatementReply{.RowsAffected = 0x7FFFFFFF}, true),
      Plain("save result",
            TSaveResultRequest{.DatabaseName = "", .TableName = LongText, .Progress = true, .CopyIndexes = true}),
      Plain("statement runs", TStatementRunsRequest{.Runs = {FullRecord, {}, std::span(FullRecord).first(9)}}),
      Plain("statement runs, none", TStatementRunsRequest{}),
      Plain("result cursor", TResultCursorHeader{.CursorHandle = 0xFFFFFFFFu,
                                                 .TableName = LongText,
                                                 .Exclusive = true,
                                                 .ReadOnly = true,
                                                 .ResultSet = true}),
      Plain("result cursor of a temporary table", TResultCursorHeader{.CursorHandle = 1, .Temporary = true}),
      Plain("result columns", MarkedColumns()),
      Plain("result columns, none", TResultColumns{}),
      Row("client",
          TClientFields{.ClientVersion = ClientVersion, .WantsCipher = true, .Identity = LongText, .ClientTag = 9},
          std::tuple(false), std::tuple(false)),
      Row("client taking up its session",
          TClientFields{.ClientVersion = FirstWithConnectExtra - 1, .SessionId = 77, .Identity = "", .ClientTag = 0},
          std::tuple(true), std::tuple(true)),
      Row("connected",
          TConnectReply{.SessionId = 5,
                        .ServerVersion = ServerVersion,
                        .Extra = 2,
                        .Tag = "tag",
                        .Challenge = TChallenge{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
          std::tuple(ClientVersion), std::tuple()),
      Row("connected by a server without the extra number",
          TConnectReply{
              .SessionId = 5, .ServerVersion = FirstWithConnectExtra - 1, .Tag = "", .Challenge = TChallenge{}},
          std::tuple(FirstWithConnectExtra - 1), std::tuple()),
      Plain("login", TLoginRequest{.Block = std::vector<std::uint8_t>(MaxLoginBlock, 0x5A), .WithChallenge = true}),
      Plain("login of a client never challenged", TLoginRequest{.Block = {1, 'u', 1, 'p', 0, 0, 0, 0}}),
      Plain("logged in", TLoginReply{.Proof = TProof{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}}),
      Plain("logged in with the challenge", TLoginReply{}),
      Plain("session settings", TSessionParamsRequest{.Params = {.ForceBufferFlush = true,
                                                                 .StrictChangeDetection = false,
                                                                 .LockRetryCount = 255,
                                                                 .LockWaitTime = 65535,
                                                                 .LockProtocol = 1,
                                                                 .ProgressSteps = 20}}),
      Versioned("open database", TOpenDatabaseRequest{.DatabaseName = LongText, .KeepTablesOpen = true}, ServerVersion),
      Versioned("open database on a server without kept tables", TOpenDatabaseRequest{.DatabaseName = "Records"},
                FirstWithKeepTablesOpen - 1),
      Plain("database opened", TOpenDatabaseReply{.Handle = 0xFFFFFFFF, .ReadOnly = true}),
      Row("start transaction", TStartTransactionRequest{.TableNames = {"Boxes", "", LongText}}, std::tuple(),
          std::tuple(ClientVersion)),
      Row("start transaction of every table", TStartTransactionRequest{}, std::tuple(), std::tuple(ClientVersion)),
      Plain("commit", TCommitRequest{.End = true, .ForceFlush = true}),
      Plain("backup", TBackupRequest{.FileName = "nightly.bak",
                                     .Description = LongText,
                                     .CompressionLevel = 9,
                                     .TableNames = {"Boxes", "Folders"},
                                     .Progress = true,
                                     .Log = false}),
      Plain("backup of every table", TBackupRequest{.FileName = ""}),
      Plain("backup info",
            TBackupInfoReply{.Found = true, .Description = "", .BackupTime = 46000.5, .TableNames = {"Boxes"}}),
      Plain("restore", TRestoreRequest{.FileName = LongText, .TableNames = {}, .Progress = false, .Log = true}),
      Plain("procedure", TProcedureRequest{.ProcedureName = LongText, .Params = TwoParams()}),
      Plain("procedure without parameters", TProcedureRequest{.ProcedureName = "Recount"}),
      Plain("procedure's results", TProcedureReply{.Results = TwoParams()}),
      Plain("procedure without results", TProcedureReply{}),
      Sized("cursor position", TCursorPosition{.Bookmark = FullRecord, .BeforeFirst = false, .AfterLast = true}),
      Row("cursor position of a cursor without bookmarks", TCursorPosition{.BeforeFirst = true}, std::tuple(),
          std::tuple(std::size_t{0})),
      Sized("cursor state", TCursorStateBlock{.RecNo = -1,
                                              .PhysicalRecNo = 0x7FFFFFFF,
                                              .RecordCount = 12,
                                              .PhysicalRecordCount = 13,
                                              .LastAutoIncValue = 99,
                                              .LastUpdated = 46000.75,
                                              .TotalRecordCount = 14,
                                              .Position = {.Bookmark = {1, 2, 3, 4}, .AfterLast = true}}),
      Sized("cursor state of an empty table",
            TCursorStateBlock{.Position = {.Bookmark = FullRecord, .BeforeFirst = true}}),
      Plain("create cursor", TCreateCursorRequest{.Directory = 0xFFFFFFFFu}),
      Plain("created cursor", TCreateCursorReply{.Cursor = 7}),
      Plain("open cursor", TOpenCursorRequest{.TableName = LongText, .Exclusive = true, .ReadOnly = false}),
      Plain("open cursor read-only", TOpenCursorRequest{.TableName = "Boxes", .ReadOnly = true}),
      Plain("set to record number", TSetToRecNoRequest{.RecNo = -1}),
      Sized("set to bookmark", TSetToBookmarkRequest{.Bookmark = FullRecord, .Nearest = true}),
      Sized("set to bookmark unchecked", TSetToBookmarkRequest{.Bookmark = FullRecord, .SkipChangeCheck = true}),
      Sized("find",
            TFindRequest{
                .Key = FullRecord, .FieldCount = 128, .Nearest = true, .PartialLength = 0xFFFF, .ReturnRecord = true}),
      Sized("locate", LocateAllFields()),
      Sized("locate one field",
            TLocateRequest{.FieldCount = 1, .FieldNumbers = {7}, .Values = FullRecord, .ReturnRecord = true}),
      Sized("set range", TSetRangeRequest{.LowKey = FullRecord,
                                          .LowFieldCount = 2,
                                          .HighKey = std::vector<std::uint8_t>(RecordSize, 0xFF),
                                          .HighFieldCount = 1}),
      Sized("set range without a low bound", TSetRangeRequest{.LowKey = std::vector<std::uint8_t>(RecordSize),
                                                              .HighKey = FullRecord,
                                                              .HighFieldCount = 3,
                                                              .LowGiven = false}),
      Sized("BLOB field", TBlobFieldRequest{.FieldNo = -2, .Record = FullRecord, .Physical = true}),
      Sized("open BLOB", TOpenBlobRequest{.FieldNo = 0x7FFF, .Record = FullRecord, .Mode = 2, .Physical = true}),
      Sized("opened BLOB", TOpenBlobReply{.Record = FullRecord, .Content = std::vector<std::uint8_t>(70000, 0x5A)}),
      Sized("opened empty BLOB of a short record", TOpenBlobReply{.Record = {1, 2, 3}}),
      Sized("get BLOB", TGetBlobRequest{.FieldNo = 3,
                                        .Record = FullRecord,
                                        .Offset = 0x7FFFFFFF,
                                        .Length = MaxWireBlobBytes,
                                        .Physical = true}),
      Plain("BLOB bytes", TGetBlobReply{.Content = FullRecord}),
      Plain("no BLOB bytes", TGetBlobReply{}),
      Sized("put BLOB", TPutBlobRequest{.FieldNo = 1,
                                        .Record = FullRecord,
                                        .Offset = 12,
                                        .Bytes = std::vector<std::uint8_t>(1000, 0x0F),
                                        .Physical = true}),
      Sized("put no BLOB bytes", TPutBlobRequest{.FieldNo = 1, .Record = FullRecord}),
      Sized("truncate BLOB", TTruncateBlobRequest{.FieldNo = 4, .Record = FullRecord, .Size = 17, .Physical = true}),
      Versioned("add expression filter",
                TAddExpressionFilterRequest{.Expression = FullRecord, .Dependent = true, .EstimateCosts = true},
                ClientVersion),
      Versioned("add expression filter from an old client",
                TAddExpressionFilterRequest{.Expression = {9}, .NoPartialCompare = true, .EstimateCosts = true},
                FirstWithoutFilterExtra - 1),
      Plain("added expression filter", TAddExpressionFilterReply{.Filter = 0xFFFFFFFFu, .OptimizeLevel = 2}),
      Versioned("add callback filter", TAddCallbackFilterRequest{.Dependent = true}, ClientVersion),
      Versioned("add callback filter from an old client", TAddCallbackFilterRequest{.EstimateCosts = true},
                FirstWithoutFilterExtra - 1),
      Plain("filter handle", TFilterHandle{.Filter = 5}),
      Plain("read record block", TReadRecordBlockRequest{.Count = 0x7FFFFFFF}),
      Plain("read absolute record block", TReadAbsoluteRecordBlockRequest{.Sequence = -3, .Count = 8}),
      Sized("read bookmark record block",
            TReadBookmarkRecordBlockRequest{.Skip = 2, .Bookmark = FullRecord, .KeepPosition = true, .Count = 9}),
      Versioned("fetch", TFetchRequest{.Count = 256, .CompactRows = true}, ClientVersion),
      Versioned("fetch for a peer without compact rows", TFetchRequest{.Count = 256}, FirstWithCompactRows - 1),
      Sized("delete record", TDeleteRecordRequest{.Record = FullRecord, .Reposition = true}),
      Plain("set index name", TSetIndexNameRequest{.IndexName = LongText}),
      Plain("set record order", TSetIndexNameRequest{}),
      Plain("flush", TFlushRequest{.EvenExclusive = true,
                                   .Trim = false,
                                   .ForceDataHeader = true,
                                   .ForceIndexHeader = false,
                                   .ForceBlobHeader = true}),
      Plain("unlock record", TUnlockRecordRequest{.RecordNo = -1}),
      Plain("semaphore", TSemaphoreRequest{.Semaphore = 0x7FFFFFFF}),
      Plain("semaphore locked", TSemaphoreReply{.Done = true}),
      Plain("free all BLOBs", TFreeAllBlobsRequest{.All = true}),
      Plain("create table", TCreateTableRequest{.TableName = LongText, .Temporary = true}),
      Plain("named table", TNamedTableRequest{.TableName = "Boxes"}),
      Plain("data header", DataHeaderOfEveryByte()),
      Plain("data header without a password", TDataHeaderReply{}),
      Plain("table exists", TTableExistsRequest{.Directory = 0xFFFFFFFFu, .TableName = LongText}),
      Plain("table does exist", TTableExistsReply{.Exists = true}),
      Plain("table size", TTableSizeReply{.Size = 0x7FFFFFFFFFFFLL}),
      Plain("administered name", TAdminNameRequest{.Name = LongText}),
      Versioned("user", TUserRequest{.UserName = "carol", .User = FullUser()}, ClientVersion),
      Versioned("user from a client without limits",
                TUserRequest{.UserName = "carol", .User = {.Password = "pw", .IsAdministrator = true}},
                FirstWithUserLimit - 1),
      Versioned("user's fields", FullUser(), ClientVersion),
      Plain("database", TDatabaseRequest{.DatabaseName = "Archive",
                                         .Database = {.Description = LongText, .Directory = "/srv/archive"}}),
      Plain("database's fields", TDatabaseFields{.Directory = "/srv/archive"}),
      Row("grant", TGrantRequest{.Name = "Archive", .UserName = "carol", .Rights = 0xFFFFFFFFu}, std::tuple(true),
          std::tuple(true)),
      Row("grant without rights", TGrantRequest{.Name = LongText, .UserName = "carol"}, std::tuple(false),
          std::tuple(false)),
      Plain("server settings", TServerSettingsMessage{.Settings = {.LoginsSuspended = true,
                                                                   .ConnectionLimit = 1,
                                                                   .RequestWaitSeconds = 2,
                                                                   .DeadSessionSweepSeconds = 3,
                                                                   .DeadSessionLifetime = 4,
                                                                   .DeadSessionLimit = 0xFFFF,
                                                                   .TempFolder = LongText,
                                                                   .AllowedAddresses = {"10.0.0.*", "192.168.1.2"},
                                                                   .DeniedAddresses = {"10.0.0.9"},
                                                                   .Limits = {.MaxHandles = 5,
                                                                              .MaxStatements = 6,
                                                                              .MaxMemoryMB = 0xFFFFFFFFu,
                                                                              .TransactionGraceSeconds = 7}}}),
      Plain("server settings without session limits",
            TServerSettingsMessage{.Settings = {.ConnectionLimit = 9}, .WithLimits = false}),
      Plain("session info", TSessionInfoReply{.Found = true,
                                              .Session = {.SessionId = 0xFFFFFFFFu,
                                                          .Created = 46000.5,
                                                          .LastConnect = 46001.25,
                                                          .UserName = "carol",
                                                          .ClientAddress = "10.0.0.2",
                                                          .Encrypted = true,
                                                          .LastClientAddress = "10.0.0.3",
                                                          .SessionName = LongText}}),
      Plain("session not found", TSessionInfoReply{}),
      Plain("administered procedure", TAdminProcedureRequest{.ProcedureName = "Recount", .Description = LongText}),
      Plain("altered", TAlterTableReply{.Done = false}),
      Plain("repair table", TRepairTableRequest{.TableName = "Boxes",
                                                .VerifyOnly = true,
                                                .FixBlobVersions = false,
                                                .StepProgress = true,
                                                .Log = false,
                                                .ForceIndexRebuild = true}),
      Plain("repaired", TRepairTableReply{.Done = true}),
      Plain("upgrade table", TUpgradeTableRequest{.TableName = "", .StepProgress = false, .Log = true}),
      Plain("rename table", TRenameTableRequest{.TableName = "Boxes", .NewName = LongText}),
      Plain("optimize table",
            TOptimizeTableRequest{.TableName = "Boxes", .IndexName = "ByName", .NoBackup = true, .Progress = true}),
      Plain("optimized", TOptimizeTableReply{.Written = 0x7FFFFFFF}),
      Plain("copy table",
            TCopyTableRequest{.DatabaseName = "", .TableName = "Boxes2", .CopyIndexes = true, .Progress = false}),
      Plain("import table", TTransferTableRequest{.FileName = LongText,
                                                  .Delimiter = ';',
                                                  .Fields = TwoParams().Descs,
                                                  .DateFormat = "dd.mm.yyyy",
                                                  .TimeFormat = "",
                                                  .DecimalChar = ',',
                                                  .HeaderLine = true,
                                                  .Progress = true}),
      Plain("export table of every field", TTransferTableRequest{.FileName = "boxes.txt"}),
      Plain("transferred", TTransferTableReply{.Done = -1}),
      Versioned("load stream",
                TLoadStreamRequest{.Stream = FullRecord, .Mode = 2, .Progress = true, .ReportErrors = true},
                ServerVersion),
      Versioned("load an empty stream", TLoadStreamRequest{.Stream = {}, .Mode = 1}, ServerVersion),
      Versioned("load stream on a server without modes", TLoadStreamRequest{.Stream = {7, 8}, .Progress = true},
                FirstWithStreamOptions - 1),
      Versioned("save stream", TSaveStreamRequest{.Mode = 1, .Progress = true}, ServerVersion),
      Versioned("save stream on a server without modes", TSaveStreamRequest{.Progress = true},
                FirstWithStreamOptions - 1),
      Plain("saved stream", TSaveStreamReply{.Stream = FullRecord}),
      Plain("saved empty stream", TSaveStreamReply{}),
      Versioned("add index", TAddIndexRequest{.Index = ByBoxAndDate(), .Progress = true, .DataLost = true},
                ServerVersion),
      Versioned("add index on a server that asks nothing", TAddIndexRequest{.Index = ByBoxAndDate(), .Progress = true},
                FirstAskedAboutIndexDataLoss - 1),
      Plain("delete index", TDeleteIndexRequest{.IndexName = LongText}),
      Versioned("error reply", FullErrorReply(), ServerVersion),
      Versioned("error reply to a peer without line and column", FullErrorReply(), FirstWithLineAndColumn - 1),
      Versioned("error reply without names", TErrorReply{}, ServerVersion),
      Plain("handle", TValueMessage<std::uint32_t>{0xFFFFFFFFu}),
      Plain("password text", TValueMessage<std::string>{LongText}),
      Plain("names", TValueMessage<std::vector<std::string>>{{"Boxes", "", LongText}}),
  };
}

// What a reader raises, or 0.
int ReadError(const std::function<void()>& read) {
  // Lets a test compare error codes in one line. A read that succeeds gives 0, which no test
  // expects, so a payload wrongly accepted fails the comparison. An exception of another type is
  // not caught here and fails the test by itself. The tests expect 15002 where the payload runs
  // out and 11308 where a length, count or type is out of bounds.
  try {
    read();
  } catch (const EBriselEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

}  // namespace

TEST(ProtocolMessages, EachTypeReadsBackWhatItsWriterWrote) {
  for (const TCase& c : Cases()) {
    // Adds the row's name to any failure below; without it a failed check would not tell which of
    // the many types it came from.
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> payload = c.Write();
    EXPECT_TRUE(c.ReadsBackEqual(payload));
  }
}

TEST(ProtocolMessages, APayloadCutShortIsRefusedWithTheCodecsError) {
  // Each cut inside a field, never at a field's end: no type reads a
  // partial field, and none reads past what it was given.
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> payload = c.Write();
    std::size_t fieldEnd = 0;
    // One entry more than there are bytes, because the last field ends at payload.size() and that
    // place is marked too.
    std::vector<bool> atFieldEnd(payload.size() + 1, false);
    atFieldEnd[0] = true;
    // Walks the payload by its framing, four bytes of length and then that many bytes, and stops
    // when no further length fits.
    while (fieldEnd + 4 <= payload.size()) {
      // The length has its low byte first. For the data lost bytes in the next test the ends fall
      // at 5, 11, 16 and 21, from lengths 1, 2, 1 and 1. The top byte is widened before its shift,
      // since as an int a value of 0x80 or more would reach the sign bit.
      fieldEnd += 4 + (payload[fieldEnd] | payload[fieldEnd + 1] << 8 | payload[fieldEnd + 2] << 16 |
                       static_cast<std::size_t>(payload[fieldEnd + 3]) << 24);
      // Stays inside the vector because the lengths in a payload from TFieldWriter add up to its
      // size. A type that wrote bytes outside this framing could not be walked this way.
      atFieldEnd[fieldEnd] = true;
    }
    // A long payload is cut at about a thousand places spread over it.
    const std::size_t step = std::max<std::size_t>(1, payload.size() / 1024);
    // A payload below 2048 bytes has a step of 1 and is cut at each byte; one of about 100000
    // bytes is cut at every 97th. The full length is left out, as that is the case the read-back
    // test covers.
    for (std::size_t cut = 1; cut < payload.size(); cut += step) {
      // A payload that stops between two fields may be valid: an empty altered reply and a failure
      // answer without its message are both read whole further down. A cut there therefore proves
      // nothing about partial fields.
      if (atFieldEnd[cut]) continue;
      // A vector of its own with just the cut bytes, so that a read past the end cannot quietly
      // find the rest of the payload behind it.
      const std::vector<std::uint8_t> shorter(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
      // The result of the comparison is dropped; what counts is the error. The same code is
      // expected whether the cut falls in a field's length or in its bytes, and 0 here means the
      // reader accepted a partial field.
      EXPECT_EQ(ReadError([&] { c.ReadsBackEqual(shorter); }), 15002) << "cut at " << cut;
    }
  }
}

TEST(ProtocolMessages, CallbacksKeepTheirKindsAndBytes) {
  // Older peers read these bytes: the kind, then each field in its order.
  EXPECT_EQ(TPasswordCallback::Kind, 0);
  // The numbers are written out and not taken from other constants, so a kind that is renumbered
  // or swapped with another fails here even when all the code around it still agrees.
  EXPECT_EQ(TRecordFilterCallback::Kind, 1);
  EXPECT_EQ(TProgressCallback::Kind, 2);
  EXPECT_EQ(TQueryProgressCallback::Kind, 3);
  EXPECT_EQ(TSteppedProgressCallback::Kind, 4);
  EXPECT_EQ(TLogLineCallback::Kind, 5);
  EXPECT_EQ(TDataLostCallback::Kind, 6);
  EXPECT_EQ(TProcedureProgressCallback::Kind, 7);
  EXPECT_EQ(TRecordErrorCallback::Kind, 8);
  TFieldWriter w;
  TDataLostCallback{.Cause = 3, .Context = "ab", .ContinueThis = true, .ForAll = false}.Write(w);
  // Four fields: the cause as one byte, the context as length 2 and its text, then each flag as a
  // field of one byte. That gives 5 + 6 + 5 + 5 = 21 bytes. A false flag is still written, so the
  // fields after it keep their places.
  const std::vector<std::uint8_t> dataLost = {1, 0, 0, 0, 3, 2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(w.Payload(), dataLost);
  // The writer keeps adding to what it holds; without this the next payload would begin with the
  // data lost fields.
  w.Clear();
  // Status is set to 4 on purpose although the version is too old for it: the expected bytes go
  // from the kind of change straight to the error code, so a status that slipped through would
  // show.
  TRecordErrorCallback{.Record = {9}, .Current = {}, .RecordNo = 2, .RecordKind = 1, .Status = 4}.Write(
      w, FirstWithRecordStatus - 1);
  // Fields are told apart by their order alone, so the empty current record and the three empty
  // texts each still take four bytes of zero length.
  const std::vector<std::uint8_t> oldRecordError = {
      1, 0, 0, 0, 9,                      // record
      0, 0, 0, 0,                         // current record
      4, 0, 0, 0, 2, 0, 0, 0,             // record number
      1, 0, 0, 0, 1,                      // kind of change
      4, 0, 0, 0, 0, 0, 0, 0,             // error code
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0  // detail, field and index
  };
  EXPECT_EQ(w.Payload(), oldRecordError) << "no status byte for a peer before it came in";
}

TEST(ProtocolMessages, AFieldLongerThanItsPlaceIsRefused) {
  TFieldWriter w;
  // The writer does not check the length against a record size, so it lets 301 bytes pass and the
  // reader has to refuse them.
  TRecordFilterCallback{.Record = std::vector<std::uint8_t>(RecordSize + 1, 1), .RecordNo = 1}.Write(w);
  TFieldReader r(w.Payload());
  TRecordFilterCallback read;
  // The field is complete, only too long for the 300 bytes allowed, so the error is 11308 and not
  // the 15002 of a payload that ran out.
  EXPECT_EQ(ReadError([&] { read.Read(r, RecordSize); }), 11308);
  w.Clear();
  // Written as a raw field, since the reader's bound is what is tested here: 256 is the first
  // length a log line may not have.
  w.Field(std::vector<std::uint8_t>(256, 'y'));  // a text of 256 bytes
  TFieldReader text(w.Payload());
  TLogLineCallback line;
  EXPECT_EQ(ReadError([&] { line.Read(text); }), 11308);
  w.Clear();
  w.Int(MaxNames + 1);  // more names than a request may carry, before any is read
  TFieldReader names(w.Payload());
  TRestoreRequest restore;
  // The payload holds a single field, and a restore runs out of fields before it gets as far as
  // checking a number of names, hence 15002.
  EXPECT_EQ(ReadError([&] { restore.Read(names); }), 15002) << "the file name is missing first";
  TFieldReader onlyNames(w.Payload());
  // Read on its own, the same field is the count. No name follows it, so 11308 also proves that
  // the count is checked before the first name is looked for; otherwise the error would be 15002.
  EXPECT_EQ(ReadError([&] { ReadNames(onlyNames); }), 11308);
}

TEST(ProtocolMessages, AFailedHandlersAnswerIsToldFromEveryOtherAnswer) {
  TFieldWriter w;
  TCallbackFailureAnswer{.Message = "ab"}.Write(w);
  // An empty field marks the failure and the message follows as a field of its own, here with
  // length 2.
  const std::vector<std::uint8_t> failed = {0, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(w.Payload(), failed);
  EXPECT_TRUE(TCallbackFailureAnswer::Starts(TFieldReader(w.Payload())));
  // A peer may stop after the empty field: the message is then empty.
  TFieldReader onlyMark(std::span<const std::uint8_t>(failed).first(4));
  // The first four bytes are the empty field alone. Reading them gives the same as a default
  // answer, and AtEnd below shows that the mark itself was consumed.
  EXPECT_EQ(ReadMessage<TCallbackFailureAnswer>(onlyMark), TCallbackFailureAnswer{});
  EXPECT_TRUE(onlyMark.AtEnd());
  // No answer a handler gives starts so, whatever it holds.
  const std::vector<std::function<void(TFieldWriter&)>> answers = {
      [](TFieldWriter& a) { TFlagAnswer{}.Write(a); },
      [](TFieldWriter& a) { TBooleanAnswer{}.Write(a); },
      [](TFieldWriter& a) { TDataLostAnswer{}.Write(a); },
      [](TFieldWriter& a) { TRecordErrorAnswer{}.Write(a); },
      [](TFieldWriter& a) { TRecordErrorAnswer{.Action = TRecordErrorAnswer::Retry}.Write(a); },
  };
  // The client's answer carries no kind, so the empty first field is the one thing that sets a
  // failure apart. An answer type added to the protocol belongs in the list above, and its first
  // field must not be empty in any state.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    w.Clear();
    answers[i](w);
    // A flag that is false still goes out as a field of one byte, 1, 0, 0, 0, 0, so even answers
    // left at their defaults do not begin with a zero length. The retry answer is tried both ways
    // because its content depends on the action.
    EXPECT_FALSE(TCallbackFailureAnswer::Starts(TFieldReader(w.Payload()))) << "answer " << i;
  }
}

TEST(ProtocolMessages, AResultsColumnsAreCheckedAndKeepNoExpressionSlot) {
  TResultColumns columns = MarkedColumns();
  // The slot is set on the written side alone; the value expected below comes from a fresh
  // MarkedColumns and has none, so the comparison fails if the 7 is carried over.
  columns.Columns[1].Definition.ExpressionSlot = 7;
  TFieldWriter w;
  columns.Write(w);
  TFieldReader r(w.Payload());
  const auto read = ReadMessage<TResultColumns>(r);
  EXPECT_EQ(read, MarkedColumns()) << "a slot of the server's process is never taken";
  // Each damage: the payload, and the error its reader raises.
  const auto withColumns = [](std::uint16_t count, auto&& rest) {
    // Builds a payload by hand from a count and whatever rest adds, because the damage needed
    // here, such as a count without its columns, is not what TResultColumns itself would write.
    TFieldWriter d;
    d.Word(count);
    rest(d);
    return d.Payload();
  };
  // A valid definition is the base of the damaged payloads, so that each is refused for its one
  // fault and not for something else in the column.
  TFieldDefinition calculated = MarkedColumns().Columns[1].Definition;
  const std::vector<std::uint8_t> tooLong(MaxExpressionBytes + 1);
  std::array<std::uint8_t, FieldDefinitionSize> noType{};
  EncodeFieldDefinition(calculated, noType);
  // The definition is encoded first and a single byte is then overwritten in its encoded form. All
  // other bytes stay as a correct writer made them, so the refusal can only come from the data
  // type.
  noType[FieldDefOffsets::DataType] = 0xEE;
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> damaged = {
      {"more columns than a block holds", withColumns(MaxWireFields + 1, [](TFieldWriter&) {})},
      {"a data type that does not exist",
       withColumns(1, [&](TFieldWriter& d) { d.Field(noType.data(), noType.size()); })},
      {"an expression longer than any", withColumns(1,
                                                    [&](TFieldWriter& d) {
                                                      WriteFieldDefinition(d, calculated);
                                                      // Counted puts the length in front of the bytes, and
                                                      // the two agree here, so it is the size of
                                                      // MaxExpressionBytes + 1 that is refused.
                                                      Counted(tooLong).Write(d);
                                                    })},
      {"an expression whose told length is not its own", withColumns(1,
                                                                     [&](TFieldWriter& d) {
                                                                       WriteFieldDefinition(d, calculated);
                                                                       // The told length is 3 while the field after it has
                                                                       // 4 bytes. Both are far below the limit, so the
                                                                       // disagreement alone must be noticed.
                                                                       d.Int(3);
                                                                       d.Field(std::vector<std::uint8_t>(4));
                                                                     })},
  };
  for (const auto& [name, payload] : damaged) {
    TFieldReader bad(payload);
    // All four give 11308. In the first payload nothing follows the count, so this also shows that
    // the count is checked before a column is read; a reader that went on would run out and raise
    // 15002.
    EXPECT_EQ(ReadError([&] { ReadMessage<TResultColumns>(bad); }), 11308) << name;
  }
}

TEST(ProtocolMessages, ARunsRequestsCountIsWithinItsBound) {
  // The nearest values outside the range on either side. A count of 0 is valid and has its own row
  // in the table.
  for (const std::int32_t count : {-1, TStatementRunsRequest::MaxRuns + 1}) {
    TFieldWriter w;
    // The payload ends after the count, so a reader that trusted it and went looking for the first
    // run would raise 15002 and not the 11308 expected.
    w.Int(count);
    TFieldReader r(w.Payload());
    EXPECT_EQ(ReadError([&] { ReadMessage<TStatementRunsRequest>(r); }), 11308) << count;
  }
}

TEST(ProtocolMessages, TableRepliesOfOlderServersAndStreamLengthsReadAsBefore) {
  const std::vector<std::uint8_t> nothing;
  TFieldReader empty(nothing);
  // With no field to read, Done becomes true, so here an absent answer means success and not
  // failure. A reader that demanded the field would refuse the replies of such servers.
  EXPECT_TRUE(ReadMessage<TAlterTableReply>(empty).Done) << "a server that does not say was not stopped";
  // The same reader can be used again because the read above had nothing to consume.
  EXPECT_EQ(ReadMessage<TOptimizeTableReply>(empty).Written, 0) << "nor did it tell of records written";
  TFieldReader repairEmpty(nothing);
  // A repair's reply has no such default: its field must be there, and an empty payload is an
  // error.
  EXPECT_EQ(ReadError([&] { ReadMessage<TRepairTableReply>(repairEmpty); }), 15002);

  // A load that stops after its progress flag asks about no record.
  TFieldWriter w;
  // The told length 3 matches the 3 bytes of the next field, then come the mode and the progress
  // flag. The payload stops there, one field short of what a newer client sends.
  w.Int(3);
  w.Field(std::vector<std::uint8_t>{1, 2, 3});
  w.Byte(2);
  w.Boolean(true);
  TFieldReader early(w.Payload());
  const auto load = ReadMessage<TLoadStreamRequest>(early, FirstWithStreamOptions);
  EXPECT_EQ(load.Mode, 2);
  EXPECT_TRUE(load.Progress);
  // The missing last flag is read as false and raises nothing, while the mode and progress before
  // it were taken as sent.
  EXPECT_FALSE(load.ReportErrors);

  // A stream's length must be its field's, in a request and in a reply.
  for (const std::int32_t told : {-1, 2, 4}) {
    SCOPED_TRACE(told);
    w.Clear();
    w.Int(told);
    w.Field(std::vector<std::uint8_t>{1, 2, 3});
    TFieldReader reply(w.Payload());
    EXPECT_EQ(ReadError([&] { ReadMessage<TSaveStreamReply>(reply); }), 11308);
    // The writer is not cleared: the reply's two fields also begin a load request, and a mode and
    // a flag complete it. The request then fails for its length alone and not for a missing field.
    w.Byte(0);
    w.Boolean(false);
    TFieldReader request(w.Payload());
    EXPECT_EQ(ReadError([&] { ReadMessage<TLoadStreamRequest>(request, ClientVersion); }), 11308);
  }

  // More columns than a block holds are refused before any is read.
  w.Clear();
  w.Text("boxes.txt");
  w.Byte(',');
  // The file name and the delimiter come before the count, so they must be there for the reader to
  // reach it. No column follows, and 11308 instead of 15002 shows that the count was checked
  // first.
  w.Word(static_cast<std::uint16_t>(MaxWireFields + 1));
  TFieldReader columns(w.Payload());
  EXPECT_EQ(ReadError([&] { ReadMessage<TTransferTableRequest>(columns); }), 11308);
}

TEST(ProtocolMessages, APositionsBookmarkHasTheCursorsSizeAndAStatesAtMostTheLongestKey) {
  TFieldWriter w;
  TCursorPosition{.Bookmark = {1, 2, 3, 4}}.Write(w);
  // The bookmark has 4 bytes. A cursor of 3 finds it too long and one of 5 too short, and both
  // refuse it: a position needs the exact size.
  for (const std::size_t size : {std::size_t{3}, std::size_t{5}}) {
    TFieldReader r(w.Payload());
    EXPECT_EQ(ReadError([&] { ReadMessage<TCursorPosition>(r, size); }), 11308) << size;
  }
  w.Clear();
  // The same 4 bytes inside a cursor state are held to an upper bound and not to an exact size, so
  // the size passed below has a different meaning than for a position.
  TCursorStateBlock{.Position = {.Bookmark = {1, 2, 3, 4}}}.Write(w);
  TFieldReader shorter(w.Payload());
  // With a bound of 8 the bookmark is accepted and keeps its own 4 bytes; it is not filled up to
  // the bound.
  EXPECT_EQ(ReadMessage<TCursorStateBlock>(shorter, 8).Position.Bookmark.size(), 4u);
  TFieldReader longer(w.Payload());
  EXPECT_EQ(ReadError([&] { ReadMessage<TCursorStateBlock>(longer, 3); }), 11308);
}

TEST(ProtocolMessages, ALoginBlockWhoseToldLengthIsNotItsOwnIsFlaggedForTheServerToRefuse) {
  // The block has 8 bytes, so 7 and 9 are off by one and -1 is no length.
  for (const std::int32_t told : {-1, 7, 9}) {
    SCOPED_TRACE(told);
    TFieldWriter w;
    w.Int(told);
    w.Field(std::vector<std::uint8_t>(8, 1));
    TFieldReader r(w.Payload());
    const auto login = ReadMessage<TLoginRequest>(r);
    // The read returns normally and reports the mismatch in this flag, unlike a stream's length,
    // which raises 11308 at once. Whoever takes a login must look at LengthAgrees before using the
    // block.
    EXPECT_FALSE(login.LengthAgrees);
    EXPECT_FALSE(login.WithChallenge);
  }
  TFieldWriter w;
  // Told and actual length agree this time, so it is the size that is refused, here by the reader
  // itself. The login row in the table carries exactly MaxLoginBlock bytes and passes.
  w.Int(static_cast<std::int32_t>(MaxLoginBlock) + 1);
  w.Field(std::vector<std::uint8_t>(MaxLoginBlock + 1, 1));
  TFieldReader r(w.Payload());
  EXPECT_EQ(ReadError([&] { ReadMessage<TLoginRequest>(r); }), 11308) << "a block longer than any login";
}

TEST(ProtocolMessages, ACallbackGoesToTheHandlerOfItsTypeAndAQuestionAnswers) {
  // Fits callbacks whose Write takes the writer alone; one that also needs a version, like the
  // record error, cannot be packed with it.
  const auto payload = [](const auto& message) {
    TFieldWriter w;
    message.Write(w);
    return w.Payload();
  };
  std::string heard;
  // The parameter type is what ties a handler to its kind of callback: this one hears log lines
  // and nothing else.
  const auto logOnly = [&](const TLogLineCallback& m) { heard = m.Line; };
  // HearCallback takes the kind and the packed fields, reads them into the type of that kind and
  // calls the handler that accepts it. Known tells whether there was one, and Answered whether
  // there are fields to send back.
  const auto line = HearCallback(CallbackLogLine, payload(TLogLineCallback{.Line = "Verified"}), THearers{logOnly});
  EXPECT_TRUE(line.Known);
  EXPECT_FALSE(line.Answered) << "a report is not answered";
  EXPECT_EQ(heard, "Verified");

  const TDataLostCallback question{.Cause = 1, .Context = "Boxes", .ContinueThis = true, .ForAll = false};
  EXPECT_FALSE(HearCallback(CallbackDataLost, payload(question), THearers{logOnly}).Known)
      << "a kind without a handler is not known, so the connection ends rather than leave the server waiting";
  // This handler takes its message by non-const reference and changes it in place. The question
  // arrives with its flags at true and false, and the answer is made from what the handler leaves
  // in them.
  const auto answered = HearCallback(CallbackDataLost, payload(question), THearers{logOnly, [](TDataLostCallback& m) {
                                                                                     m.ContinueThis = false;
                                                                                     m.ForAll = true;
                                                                                   }});
  // An ASSERT and not an EXPECT, because the fields read below mean something only when the
  // question was answered.
  ASSERT_TRUE(answered.Known && answered.Answered);
  TFieldReader r(answered.Fields);
  // The answer carries just the two flags and not the cause or the context. Both come back the
  // other way round from the question, so an answer that merely echoed it would fail.
  const auto told = ReadMessage<TDataLostAnswer>(r);
  EXPECT_FALSE(told.ContinueThis);
  EXPECT_TRUE(told.ForAll);
  // A second kind without a handler, this time with a message left at its defaults, shows that a
  // log handler is not picked for whatever comes.
  EXPECT_FALSE(HearCallback(CallbackRecordFilter, payload(TRecordFilterCallback{}), THearers{logOnly}).Known);
}
