// The SQL statement requests and their replies, one type each with its
// fields. A request on a statement sends the statement's handle first,
// which the server reads and checks before the rest; these types are the
// rest:
//
//   w.UInt(handle);                                           // client
//   TPrepareStatementRequest{.Text = sql, .MaxRows = -1}.Write(w, serverVersion);
//   ...
//   TServerStatement& entry = Statement();                    // server: the handle
//   const auto prepare = ReadMessage<TPrepareStatementRequest>(In, clientVersion, MaxStatementLength);
//
// Fields that came in with a version are written and read as the peer's
// version says (the own side is always the current one); a few the server
// has always sent it writes to every client. A read raises the codec's
// error for what does not fit, and 11308 for a length that disagrees with
// its field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireFields.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

// REQUEST_CREATESTMT: a statement on the database of the handle; the
// reply is the statement's handle.
struct TCreateStatementRequest {
  std::uint32_t DirectoryHandle = 0;
  BRISEL_WIRE_FIELDS(DirectoryHandle)
  bool operator==(const TCreateStatementRequest&) const = default;
};
struct TCreateStatementReply {
  std::uint32_t Handle = 0;
  BRISEL_WIRE_FIELDS(Handle)
  bool operator==(const TCreateStatementReply&) const = default;
};

// REQUEST_PREPARESTMT, after the handle: the SQL text (its length, then
// the text) with where it starts in the caller's script.
struct TPrepareStatementRequest {
  std::string Text{};
  bool RequestLive = false;
  std::int32_t MaxRows = -1;
  // From FirstWithTextPosition; 1 and 1 before.
  std::int32_t Line = 1;
  std::int32_t Column = 1;
  // maxText: the longest text the reader accepts.
  template <class V>
  void WireFields(V&& v, std::int64_t version, std::size_t maxText) {
    v(Counted(Text, maxText), RequestLive, MaxRows, When(version >= FirstWithTextPosition, Line, Column));
  }
  void Write(TFieldWriter& w, std::int64_t serverVersion) const { WriteFields(w, *this, serverVersion, AnySize); }
  void Read(TFieldReader& r, std::int64_t clientVersion, std::size_t maxText) {
    ReadFields(r, *this, clientVersion, maxText);
  }
  bool operator==(const TPrepareStatementRequest&) const = default;
};

// The start of the prepare's reply: what the statement is. A SELECT's
// result description follows it; any other statement's TPreparedTable.
struct TPrepareStatementReply {
  std::uint8_t StatementKind = 0;
  bool LiveResult = false;
  bool ResultIsSourceCursor = false;
  bool SelectStar = false;
  // From FirstWithParamCount; 0 before.
  std::int32_t ParamCount = 0;
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    v(StatementKind, LiveResult, ResultIsSourceCursor, SelectStar, When(version >= FirstWithParamCount, ParamCount));
  }
  void Write(TFieldWriter& w, std::int64_t clientVersion) const { WriteFields(w, *this, clientVersion); }
  void Read(TFieldReader& r, std::int64_t serverVersion) { ReadFields(r, *this, serverVersion); }
  bool operator==(const TPrepareStatementReply&) const = default;
};
// The table a statement other than a SELECT works on, and whether its runs
// may go without a reply (REQUEST_EXECUTESTMTRUNS), which a server tells
// clients from FirstWithDeferredRuns on.
struct TPreparedTable {
  std::string TableName{};
  bool RunsWithoutReply = false;
  // Each side passes its own version with the peer's.
  template <class V>
  void WireFields(V&& v, std::int64_t clientVersion, std::int64_t serverVersion) {
    v(When(serverVersion >= FirstWithTableName, TableName),
      When(clientVersion >= FirstWithDeferredRuns, Tail(RunsWithoutReply)));
  }
  void Write(TFieldWriter& w, std::int64_t clientVersion) const { WriteFields(w, *this, clientVersion, ServerVersion); }
  void Read(TFieldReader& r, std::int64_t serverVersion) { ReadFields(r, *this, ClientVersion, serverVersion); }
  bool operator==(const TPreparedTable&) const = default;
};

// The end of a SELECT's prepare reply, after its result's description:
// whether its runs may bring their first rows (REQUEST_EXECUTESTMTROWS),
// which a server tells clients from FirstWithRunRows on.
struct TPreparedSelect {
  bool RunsBringRows = false;
  template <class V>
  void WireFields(V&& v, std::int64_t clientVersion) {
    v(When(clientVersion >= FirstWithRunRows, Tail(RunsBringRows)));
  }
  void Write(TFieldWriter& w, std::int64_t clientVersion) const { WriteFields(w, *this, clientVersion); }
  void Read(TFieldReader& r) { ReadFields(r, *this, ClientVersion); }
  bool operator==(const TPreparedSelect&) const = default;
};

// REQUEST_EXECUTESTMTROWS, after the handle: the bytes of rows the reply
// brings at most (the server refuses a number outside 1 to
// MaxRunRowBytes) and (from FirstWithCompactRows) whether they come in the
// compact form; a REQUEST_EXECUTESTMT's fields follow.
struct TRunRowsRequest {
  std::int32_t RowBytes = 0;
  bool CompactRows = false;
  // version: the peer's (the server's when written, the client's when read).
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    v(RowBytes, When(version >= FirstWithCompactRows, CompactRows));
  }
  void Write(TFieldWriter& w, std::int64_t version) const { WriteFields(w, *this, version); }
  void Read(TFieldReader& r, std::int64_t version) { ReadFields(r, *this, version); }
  bool operator==(const TRunRowsRequest&) const = default;
};

// The result cursor a SELECT's prepare describes (after a live result's
// database): the cursor's handle in the server's session, its table name
// and flags. The table's description and the cursor's state follow.
struct TResultCursorHeader {
  std::uint32_t CursorHandle = 0;
  std::string TableName{};
  bool Exclusive = false;
  bool Temporary = false;
  bool ReadOnly = false;
  bool ResultSet = false;
  BRISEL_WIRE_FIELDS(CursorHandle, TableName, Exclusive, Temporary, ReadOnly, ResultSet)
  bool operator==(const TResultCursorHeader&) const = default;
};

// The longest stream form of one calculated column's expression.
inline constexpr std::size_t MaxExpressionBytes = 1 << 20;

// One column of a live result: its definition and, for a calculated one,
// the stream form of its expression, which the client evaluates over the
// record the server sends.
struct TResultColumn {
  TFieldDefinition Definition{};
  std::vector<std::uint8_t> Expression{};
  bool operator==(const TResultColumn&) const = default;
};

// A live result's own columns, which need not be its table's: a count
// (16-bit), then each definition, a calculated one's followed by its
// expression (its length, then the bytes). A read refuses more than
// MaxWireFields columns, a data type that does not exist and an expression
// past MaxExpressionBytes (11308); a definition read keeps every mark but
// the expression slot, a number of the server's process.
struct TResultColumns {
  std::vector<TResultColumn> Columns{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r);
  bool operator==(const TResultColumns&) const = default;
};

// REQUEST_EXECUTESTMT, after the handle: the parameters, whether to make
// the plan (from FirstWithPlan) and the events the client hears.
struct TExecuteStatementRequest {
  TParamBlock Params{};
  bool GeneratePlan = false;
  TStatementEventsWanted Wanted{};
  void Write(TFieldWriter& w, std::int64_t serverVersion) const {
    WriteFields(w, serverVersion, Params.Descs, Params.Data, GeneratePlan, Wanted);
  }
  // The same fields from the caller's own parameters, which a run of many
  // rows does not copy.
  static void WriteFields(TFieldWriter& w, std::int64_t serverVersion, std::span<const TFieldDefinition> descs,
                          std::span<const std::uint8_t> data, bool generatePlan, const TStatementEventsWanted& wanted);
  void Read(TFieldReader& r, std::int64_t clientVersion);
};
// The start of the execute's reply; the plan (its length, then the text)
// when one was asked for.
struct TExecuteStatementReply {
  double ExecutionTime = 0;
  std::int32_t RowsAffected = 0;
  std::string Plan{};
  void Write(TFieldWriter& w, bool withPlan) const;
  void Read(TFieldReader& r, bool withPlan);
  bool operator==(const TExecuteStatementReply&) const = default;
};

// REQUEST_EXECUTESTMTRUNS: runs of prepared statements whose replies the
// client does not read, each the fields of one REQUEST_EXECUTESTMT (the
// statement's handle first), after their count. The runs are views of the
// bytes written or read, which outlive the message.
struct TStatementRunsRequest {
  // Runs in one request; the message's size bounds it too.
  static constexpr std::int32_t MaxRuns = 1 << 20;
  std::vector<std::span<const std::uint8_t>> Runs{};
  void Write(TFieldWriter& w) const;
  // A count past MaxRuns raises 11308.
  void Read(TFieldReader& r);
};

// REQUEST_SAVERESULT, after the handle: where the result goes. Clients of
// this system send the copy-indexes choice after the progress flag;
// without it the indexes are not copied.
struct TSaveResultRequest {
  std::string DatabaseName{};
  std::string TableName{};
  bool Progress = false;
  bool CopyIndexes = false;
  BRISEL_WIRE_FIELDS(DatabaseName, TableName, Progress, Tail(CopyIndexes))
  bool operator==(const TSaveResultRequest&) const = default;
};

}  // namespace brisel
