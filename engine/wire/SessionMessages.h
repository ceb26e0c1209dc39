// A remote session's own requests and their replies, one type each with
// its fields: its settings, its databases by handle, their transactions
// and backups. A request on a database sends the database's handle first,
// which the server reads and checks before the rest; these types are the
// rest. Fields that came in with a version are written and read as the
// peer's version says; a read raises the codec's error for what does not
// fit, and 11308 for a name list longer than MaxNames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/session/RemoteSessionLink.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/LoginProof.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireFields.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

// Names in one request: more than any database holds tables.
inline constexpr std::int32_t MaxNames = 65535;
// A count, then each name as a text; the count is checked against
// MaxNames (11308).
std::vector<std::string> ReadNames(TFieldReader& r);
// A list of names as a field of a message's list, read so.
struct TNames {
  std::vector<std::string>& Names;
  void Write(TFieldWriter& w) const { w.List(Names); }
  void Read(TFieldReader& r) const { Names = ReadNames(r); }
};
inline TNames Names(std::vector<std::string>& names) { return {names}; }

// What a client says of itself first in REQUEST_CONNECTPARAMS and
// REQUEST_RECONNECT (which names the session it takes up); the rest of
// each, the proof and the wish for sealed traffic, follows.
struct TClientFields {
  std::int64_t ClientVersion = 0;
  std::uint32_t SessionId = 0;
  bool WantsCipher = false;
  std::string Identity{};
  std::uint32_t ClientTag = 0;
  template <class V>
  void WireFields(V&& v, bool withSession) {
    v(ClientVersion, When(withSession, SessionId), WantsCipher, Identity, ClientTag);
  }
  void Write(TFieldWriter& w, bool withSession) const { WriteFields(w, *this, withSession); }
  void Read(TFieldReader& r, bool withSession) { ReadFields(r, *this, withSession); }
  bool operator==(const TClientFields&) const = default;
};

// The start of the connect's reply: the session, the server's version, a
// number clients from FirstWithConnectExtra read, the server's tag and the
// login challenge. Older servers stop after the version or the tag; the
// answer about sealed traffic follows.
struct TConnectReply {
  std::uint32_t SessionId = 0;
  std::int64_t ServerVersion = 0;
  std::int32_t Extra = 2;
  std::string Tag{};
  std::optional<TChallenge> Challenge{};
  // The extra number goes when both sides have it: the writer knows the
  // client's version, the reader the server's as it comes.
  template <class V>
  void WireFields(V&& v, std::int64_t clientVersion) {
    v(SessionId, ServerVersion);
    v(When(std::min(clientVersion, ServerVersion) >= FirstWithConnectExtra, Extra), Tail(AtMost(Tag, MaxTextField)),
      Challenge);
  }
  void Write(TFieldWriter& w, std::int64_t clientVersion) const { WriteFields(w, *this, clientVersion); }
  void Read(TFieldReader& r) { ReadFields(r, *this, ClientVersion); }
  bool operator==(const TConnectReply&) const = default;
};

// The longest login block a server reads.
inline constexpr std::size_t MaxLoginBlock = 520;

// REQUEST_LOGIN: the login block (the user and the password, or a proof
// bound to the server's challenge, enciphered with the session's key) and
// whether it holds such a proof, which only a client that was challenged
// says. A block whose told length is not its own is flagged, not refused,
// so that the server refuses it in its own name.
struct TLoginRequest {
  std::vector<std::uint8_t> Block{};
  bool WithChallenge = false;
  // Set by a read: whether the told length was the block's.
  bool LengthAgrees = true;
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r);
  bool operator==(const TLoginRequest&) const = default;
};
// The reply to a login without the challenge: the proof the session is
// taken up with after a dropped connection. A login with the challenge
// derives it on both sides instead; the reply to one from
// FirstWithBoundTranscript on holds the server's proof that it knows the
// secret and saw the same connect (ServerLoginProofOf), to an older one
// nothing.
struct TLoginReply {
  std::optional<TProof> Proof{};
  BRISEL_WIRE_FIELDS(Proof)
  bool operator==(const TLoginReply&) const = default;
};

// REQUEST_SESSIONPARAMS: the session's locking, flush and progress
// settings.
struct TSessionParamsRequest {
  TSessionParams Params{};
  BRISEL_WIRE_FIELDS(Params.ForceBufferFlush, Params.StrictChangeDetection, Params.LockRetryCount, Params.LockWaitTime,
                     Params.LockProtocol, Params.ProgressSteps)
};

// REQUEST_OPENDATADIR: a database by its name on the server; whether it
// keeps its tables open goes from FirstWithKeepTablesOpen on. The reply is
// the handle and whether the database is read-only.
struct TOpenDatabaseRequest {
  std::string DatabaseName{};
  bool KeepTablesOpen = false;
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    v(DatabaseName, When(version >= FirstWithKeepTablesOpen, KeepTablesOpen));
  }
  void Write(TFieldWriter& w, std::int64_t serverVersion) const { WriteFields(w, *this, serverVersion); }
  void Read(TFieldReader& r, std::int64_t clientVersion) { ReadFields(r, *this, clientVersion); }
  bool operator==(const TOpenDatabaseRequest&) const = default;
};
struct TOpenDatabaseReply {
  std::uint32_t Handle = 0;
  bool ReadOnly = false;
  BRISEL_WIRE_FIELDS(Handle, ReadOnly)
  bool operator==(const TOpenDatabaseReply&) const = default;
};

// REQUEST_STARTTRANS, after the handle: the tables the transaction is
// restricted to (none: all), which the server reads from clients of
// FirstWithTransactionTables on.
struct TStartTransactionRequest {
  std::vector<std::string> TableNames{};
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    v(When(version >= FirstWithTransactionTables, Names(TableNames)));
  }
  // The client's own version has the tables.
  void Write(TFieldWriter& w) const { WriteFields(w, *this, ClientVersion); }
  void Read(TFieldReader& r, std::int64_t clientVersion) { ReadFields(r, *this, clientVersion); }
  bool operator==(const TStartTransactionRequest&) const = default;
};

// REQUEST_COMMITTRANS, after the handle. The server always ends the
// transaction it commits, whatever End says.
struct TCommitRequest {
  bool End = true;
  bool ForceFlush = false;
  BRISEL_WIRE_FIELDS(End, ForceFlush)
  bool operator==(const TCommitRequest&) const = default;
};

// REQUEST_BACKUP, after the handle: a backup file of the server's transfer
// folder, of the tables named (none: all), with the events the client
// hears. The reply is a Boolean: whether the backup was made.
struct TBackupRequest {
  std::string FileName{};
  std::string Description{};
  std::uint8_t CompressionLevel = 0;
  std::vector<std::string> TableNames{};
  bool Progress = false;
  bool Log = false;
  BRISEL_WIRE_FIELDS(FileName, Description, CompressionLevel, Names(TableNames), Progress, Log)
  bool operator==(const TBackupRequest&) const = default;
};

// REQUEST_BACKUPINFO, after the handle: the file's name; the reply says
// what the backup holds.
struct TBackupInfoReply {
  bool Found = false;
  std::string Description{};
  double BackupTime = 0;
  std::vector<std::string> TableNames{};
  BRISEL_WIRE_FIELDS(Found, Description, BackupTime, TableNames)
  bool operator==(const TBackupInfoReply&) const = default;
};

// REQUEST_RESTORE, after the handle; the reply is a Boolean: whether the
// tables were restored.
struct TRestoreRequest {
  std::string FileName{};
  std::vector<std::string> TableNames{};
  bool Progress = false;
  bool Log = false;
  BRISEL_WIRE_FIELDS(FileName, Names(TableNames), Progress, Log)
  bool operator==(const TRestoreRequest&) const = default;
};

// REQUEST_PROCEDURE: a server procedure by its name, with its parameters;
// the reply is its results in the same form.
struct TProcedureRequest {
  std::string ProcedureName{};
  TParamBlock Params{};
  void Write(TFieldWriter& w) const { WriteFields(w, ProcedureName, Params.Descs, Params.Data); }
  // The same fields from the caller's own parameters, which are not copied.
  static void WriteFields(TFieldWriter& w, std::string_view procedureName, std::span<const TFieldDefinition> descs,
                          std::span<const std::uint8_t> data);
  void Read(TFieldReader& r);
};
struct TProcedureReply {
  TParamBlock Results{};
  BRISEL_WIRE_FIELDS(Results)
};

// The payload of a reply that carries an error (its code is the reply's):
// the names the error concerns and its message, then, between peers of
// FirstWithLineAndColumn on, where in a statement's text it arose, which a
// reader takes only when the payload goes on. The server's name is the
// reader's own and does not go.
struct TErrorReply {
  TErrorNames Names{};
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    v(Names.UserName, Names.DatabaseName, Names.TableName, Names.FieldName, Names.IndexName, Names.ErrorMessage,
      Names.ProcedureName, Names.EventName,
      When(version >= FirstWithLineAndColumn, Tail(Names.ErrorLine, Names.ErrorColumn)));
  }
  void Write(TFieldWriter& w, std::int64_t version) const { WriteFields(w, *this, version); }
  void Read(TFieldReader& r, std::int64_t version) { ReadFields(r, *this, version); }
};

}  // namespace brisel
