// The requests of a server's administration connection and their replies,
// one type each with its fields: the server's users and databases.
//
//   TUserRequest{.UserName = "carol", .Password = "pw"}.Write(w, ClientVersion);   // client
//   const auto user = ReadMessage<TUserRequest>(In, clientVersion);                  // server
//
// A user's connection limit goes from FirstWithUserLimit on; a client
// before it sets none, which the server takes as 100.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/wire/WireMessage.h"

namespace brisel {

// The requests that name one user, database, server procedure or event
// and send nothing else: deleting or getting it, and the names of a
// database's or a procedure's users.
struct TAdminNameRequest {
  std::string Name{};
  void Write(TFieldWriter& w) const { w.Text(Name); }
  void Read(TFieldReader& r) { Name = r.Text(); }
  bool operator==(const TAdminNameRequest&) const = default;
};

// REQUEST_ADDUSER and REQUEST_MODIFYUSER: the user and what it is; and,
// without the name, REQUEST_GETUSER's reply (whose password is always
// empty: passwords never leave the server).
struct TUserFields {
  std::string Password{};
  std::string Description{};
  bool IsAdministrator = false;
  std::uint16_t ConnectionLimit = 100;
  // clientVersion: the administration client's.
  void Write(TFieldWriter& w, std::int64_t clientVersion) const;
  void Read(TFieldReader& r, std::int64_t clientVersion);
  bool operator==(const TUserFields&) const = default;
};
struct TUserRequest {
  std::string UserName{};
  TUserFields User{};
  void Write(TFieldWriter& w, std::int64_t clientVersion) const;
  void Read(TFieldReader& r, std::int64_t clientVersion);
  bool operator==(const TUserRequest&) const = default;
};

// REQUEST_ADDDB and REQUEST_MODIFYDB: the database, its description and
// its folder; and, without the name, REQUEST_GETDB's reply.
struct TDatabaseFields {
  std::string Description{};
  std::string Directory{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r);
  bool operator==(const TDatabaseFields&) const = default;
};
struct TDatabaseRequest {
  std::string DatabaseName{};
  TDatabaseFields Database{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r);
  bool operator==(const TDatabaseRequest&) const = default;
};

// A user's rights on a database (REQUEST_ADDDBUSER, ...MODIFY..., ...DELETE...
// and ...GET...) or a server procedure (the ...PROCUSER requests): the
// database or procedure, the user, and the rights when they are added or
// changed. A get's reply is the rights alone.
struct TGrantRequest {
  std::string Name{};
  std::string UserName{};
  std::uint32_t Rights = 0;
  // withRights: whether the request's code sends rights.
  void Write(TFieldWriter& w, bool withRights) const;
  void Read(TFieldReader& r, bool withRights);
  bool operator==(const TGrantRequest&) const = default;
};

// REQUEST_ADDPROC and REQUEST_MODIFYPROC: the server procedure and its
// description.
struct TAdminProcedureRequest {
  std::string ProcedureName{};
  std::string Description{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r);
  bool operator==(const TAdminProcedureRequest&) const = default;
};

// The server's settings: REQUEST_GETCONFIG's reply and REQUEST_MODIFYCONFIG's
// request. The session limits come last, where a client that knows nothing
// of them stops reading or sending; a request without them keeps the
// server's.
struct TServerSettingsMessage {
  struct TLimits {
    std::uint32_t MaxHandles = 0;
    std::uint32_t MaxStatements = 0;
    std::uint32_t MaxMemoryMB = 0;
    std::uint16_t TransactionGraceSeconds = 0;
    bool operator==(const TLimits&) const = default;
  };
  bool LoginsSuspended = false;
  std::uint16_t ConnectionLimit = 0;
  std::uint16_t RequestWaitSeconds = 0;
  std::uint16_t DeadSessionSweepSeconds = 0;
  std::uint16_t DeadSessionLifetime = 0;
  std::uint16_t DeadSessionLimit = 0;
  std::string TempFolder{};
  std::vector<std::string> AllowedAddresses{};
  std::vector<std::string> DeniedAddresses{};
  std::optional<TLimits> Limits{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r);
  bool operator==(const TServerSettingsMessage&) const = default;
};

// REQUEST_GETSESSIONINFO's reply: whether the session was found and, if it
// was, what it is. The session's name comes last, where a client that
// knows nothing of it stops reading.
struct TSessionInfoReply {
  bool Found = false;
  std::uint32_t SessionId = 0;
  double Created = 0;
  double LastConnect = 0;
  std::string UserName{};
  std::string ClientAddress{};
  bool Encrypted = false;
  std::string LastClientAddress{};
  std::string SessionName{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r);
  bool operator==(const TSessionInfoReply&) const = default;
};

}  // namespace brisel
