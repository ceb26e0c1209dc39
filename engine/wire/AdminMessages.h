// The requests of a server's administration connection and their replies,
// one type each with its fields: the server's users, databases, procedures,
// scheduled events, settings, log and sessions.
//
//   TUserRequest{.UserName = "carol", .User = {.Password = "pw"}}.Write(w, ClientVersion);   // client
//   const auto user = ReadMessage<TUserRequest>(In, clientVersion);                           // server
//
// A user's connection limit goes from FirstWithUserLimit on; a client
// before it sets none, which the server takes as 100.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/lib/DateTime.h"
#include "engine/storage/engine/EngineEvents.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireFields.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

// The requests that name one user, database, server procedure or event
// and send nothing else: deleting or getting it, and the names of a
// database's or a procedure's users.
struct TAdminNameRequest {
  std::string Name{};
  BRISEL_WIRE_FIELDS(Name)
  bool operator==(const TAdminNameRequest&) const = default;
};

// REQUEST_ADDUSER and REQUEST_MODIFYUSER: the user and what it is; and,
// without the name, REQUEST_GETUSER's reply (whose password is always
// empty: passwords never leave the server). clientVersion: the
// administration client's.
struct TUserFields {
  std::string Password{};
  std::string Description{};
  bool IsAdministrator = false;
  std::uint16_t ConnectionLimit = 100;
  template <class V>
  void WireFields(V&& v, std::int64_t clientVersion) {
    v(Password, Description, IsAdministrator, When(clientVersion >= FirstWithUserLimit, ConnectionLimit));
  }
  void Write(TFieldWriter& w, std::int64_t clientVersion) const { WriteFields(w, *this, clientVersion); }
  void Read(TFieldReader& r, std::int64_t clientVersion) { ReadFields(r, *this, clientVersion); }
  bool operator==(const TUserFields&) const = default;
};
struct TUserRequest {
  std::string UserName{};
  TUserFields User{};
  template <class V>
  void WireFields(V&& v, std::int64_t clientVersion) {
    v(UserName, Nested(User, clientVersion));
  }
  void Write(TFieldWriter& w, std::int64_t clientVersion) const { WriteFields(w, *this, clientVersion); }
  void Read(TFieldReader& r, std::int64_t clientVersion) { ReadFields(r, *this, clientVersion); }
  bool operator==(const TUserRequest&) const = default;
};

// REQUEST_ADDDB and REQUEST_MODIFYDB: the database, its description and
// its folder; and, without the name, REQUEST_GETDB's reply.
struct TDatabaseFields {
  std::string Description{};
  std::string Directory{};
  BRISEL_WIRE_FIELDS(Description, Directory)
  bool operator==(const TDatabaseFields&) const = default;
};
struct TDatabaseRequest {
  std::string DatabaseName{};
  TDatabaseFields Database{};
  BRISEL_WIRE_FIELDS(DatabaseName, Database)
  bool operator==(const TDatabaseRequest&) const = default;
};

// A user's rights on a database (REQUEST_ADDDBUSER, ...MODIFY..., ...DELETE...
// and ...GET...) or a server procedure (the ...PROCUSER requests): the
// database or procedure, the user, and the rights when they are added or
// changed (withRights: whether the request's code sends them). A get's
// reply is the rights alone.
struct TGrantRequest {
  std::string Name{};
  std::string UserName{};
  std::uint32_t Rights = 0;
  template <class V>
  void WireFields(V&& v, bool withRights) {
    v(Name, UserName, When(withRights, Rights));
  }
  void Write(TFieldWriter& w, bool withRights) const { WriteFields(w, *this, withRights); }
  void Read(TFieldReader& r, bool withRights) { ReadFields(r, *this, withRights); }
  bool operator==(const TGrantRequest&) const = default;
};

// REQUEST_ADDPROC and REQUEST_MODIFYPROC: the server procedure and its
// description.
struct TAdminProcedureRequest {
  std::string ProcedureName{};
  std::string Description{};
  BRISEL_WIRE_FIELDS(ProcedureName, Description)
  bool operator==(const TAdminProcedureRequest&) const = default;
};

// When a scheduled event runs.
enum class TEventRunKind : std::uint8_t { Once = 0, Hourly = 1, Daily = 2, Weekly = 3, Monthly = 4 };

struct TEventSchedule {
  std::uint8_t RunKind = 0;  // a TEventRunKind; other values never run
  TDateTime StartDate = 0;   // only the date counts
  TDateTime EndDate = 0;
  TDateTime StartTime = 0;  // only the time of day counts
  TDateTime EndTime = 0;
  std::uint16_t Interval = 0;
  std::array<std::uint8_t, 7> WeekdayFlags{};  // Sunday .. Saturday, 1 = selected
  std::uint8_t MonthDay = 0;                   // 1..31, or 32..36 with Weekday
  std::uint8_t Weekday = 0;                    // 1 Sunday .. 7 Saturday
  std::array<std::uint8_t, 12> MonthFlags{};   // January .. December
  BRISEL_WIRE_FIELDS(RunKind, StartDate, EndDate, StartTime, EndTime, Interval, WeekdayFlags, MonthDay, Weekday,
                     MonthFlags)
  friend bool operator==(const TEventSchedule&, const TEventSchedule&) = default;
};

// REQUEST_ADDEVENT and REQUEST_MODIFYEVENT: the scheduled event, its
// description and when it runs.
struct TEventRequest {
  std::string EventName{};
  std::string Description{};
  TEventSchedule Schedule{};
  BRISEL_WIRE_FIELDS(EventName, Description, Schedule)
  bool operator==(const TEventRequest&) const = default;
};
// REQUEST_GETEVENT's reply: what an add sets, and when the event last ran
// to its end (0: never).
struct TEventReply {
  std::string Description{};
  TEventSchedule Schedule{};
  TDateTime LastRunTime = 0;
  BRISEL_WIRE_FIELDS(Description, Schedule, LastRunTime)
  bool operator==(const TEventReply&) const = default;
};

// What one data session may hold, and how long the transaction of a
// session whose connection broke outlives it before it is rolled back and
// its locks go. 0: no limit (and no rollback before the session goes).
// Kept after the rest of the configuration file and of the settings
// message; a file or a request without them leaves them as they are.
struct TSessionLimits {
  std::uint32_t MaxHandles = 4096;  // databases, cursors and filters open at once
  std::uint32_t MaxStatements = 256;
  std::uint32_t MaxMemoryMB = 256;  // the session's in-memory database
  std::uint16_t TransactionGraceSeconds = 60;
  BRISEL_WIRE_FIELDS(MaxHandles, MaxStatements, MaxMemoryMB, TransactionGraceSeconds)
  friend bool operator==(const TSessionLimits&, const TSessionLimits&) = default;
};

// The server's settings as its configuration keeps them and as
// REQUEST_GETCONFIG and REQUEST_MODIFYCONFIG carry them.
struct TConfigSettings {
  bool LoginsSuspended = false;
  std::uint16_t ConnectionLimit = 100;
  std::uint16_t RequestWaitSeconds = 300;
  std::uint16_t DeadSessionSweepSeconds = 30;
  std::uint16_t DeadSessionLifetime = 43200;
  std::uint16_t DeadSessionLimit = 64;
  std::string TempFolder{};
  std::vector<std::string> AllowedAddresses{};
  std::vector<std::string> DeniedAddresses{};
  TSessionLimits Limits{};
  friend bool operator==(const TConfigSettings&, const TConfigSettings&) = default;
};

// REQUEST_GETCONFIG's reply and REQUEST_MODIFYCONFIG's request. The session
// limits come last, where a client that knows nothing of them stops reading
// or sending; a request without them keeps the server's.
struct TServerSettingsMessage {
  TConfigSettings Settings{};
  bool WithLimits = true;  // read: whether the limits came
  template <class V>
  void WireFields(V&& v) {
    TConfigSettings& s = Settings;
    v(s.LoginsSuspended, s.ConnectionLimit, s.RequestWaitSeconds, s.DeadSessionSweepSeconds, s.DeadSessionLifetime,
      s.DeadSessionLimit, s.TempFolder, s.AllowedAddresses, s.DeniedAddresses);
  }
  void Write(TFieldWriter& w) const {
    WriteFields(w, *this);
    if (WithLimits) Settings.Limits.Write(w);
  }
  void Read(TFieldReader& r) {
    ReadFields(r, *this);
    WithLimits = !r.AtEnd();
    if (WithLimits) Settings.Limits.Read(r);
  }
  bool operator==(const TServerSettingsMessage&) const = default;
};

// A session of the server as the administration sees it. The session's
// name comes last, where a client that knows nothing of it stops reading.
struct TSessionInfo {
  std::uint32_t SessionId = 0;
  TDateTime Created = 0;
  TDateTime LastConnect = 0;
  std::string UserName;
  std::string ClientAddress;
  bool Encrypted = false;
  std::string LastClientAddress;
  // The engine session's: the user and the number after a login, empty
  // before.
  std::string SessionName;
  BRISEL_WIRE_FIELDS(SessionId, Created, LastConnect, UserName, ClientAddress, Encrypted, LastClientAddress,
                     Tail(SessionName))
  friend bool operator==(const TSessionInfo&, const TSessionInfo&) = default;
};

// REQUEST_GETSESSIONINFO's reply: whether the session was found and, if it
// was, what it is.
struct TSessionInfoReply {
  bool Found = false;
  TSessionInfo Session{};
  template <class V>
  void WireFields(V&& v) {
    v(Found);
    v(When(Found, Session));
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this); }
  void Read(TFieldReader& r) { ReadFields(r, *this); }
  bool operator==(const TSessionInfoReply&) const = default;
};

}  // namespace brisel
