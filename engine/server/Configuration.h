// The database server's configuration in memory and on disk: which client
// addresses may connect, the connection and session settings, the server
// users, the published databases and procedures with their per-user rights,
// and the scheduled events.
//
//   TConfiguration c(log);
//   c.SetFileName("/srv/darozi.scf");
//   c.SetPassword(configPassword);
//   c.Load();                              // EDatabaseError: corrupt file or wrong password
//   if (c.CheckLogin(user, password) && c.UserConnect(user)) ...
//   c.AddDatabase("Sales", "", "/srv/sales", pathInvalid);   // saved at once
//
// Every operation takes the configuration's re-entrant lock for its whole
// run, including the save a change makes, so the object is safe for
// concurrent use. Names (users, databases, procedures, events and the user
// patterns of rights) are kept sorted and looked up without letter case; a
// pattern's "*" matches any run of characters.
//
// The file: an 8-byte version, then the body compressed and then enciphered
// with a key made from the configuration password. It is written to a
// temporary file beside it, flushed and renamed into place, so that a crash
// at any moment leaves either the old or the new file whole; the previous
// file is also kept as a compressed image under the extension ".scb". A
// missing file gives the defaults, written at once; a file that cannot be read (damaged, or
// written with another password) stops the load with an error instead of
// falling back to the default administrator. Loaded values are clamped to
// the ranges the administration requests accept.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/DateTime.h"
#include "engine/storage/session/DatabaseRights.h"
#include "engine/wire/AdminMessages.h"

namespace brisel {

class TCipherContext;

// The version this server writes.
inline constexpr std::int64_t ConfigurationVersion = 42900;

// The built-in administrator of a new configuration. Its password is
// public: the server admits only loopback clients while it is in use.
inline constexpr std::string_view DefaultAdminName = "Tovel";
inline constexpr std::string_view DefaultAdminPassword = "PVOrbek";

// Sorts names without letter case.
struct TNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
template <class T>
using TNamedList = std::map<std::string, T, TNameLess>;

struct TConfigUser {
  std::string Caption;
  std::string Password;
  std::string Description;
  bool IsAdministrator = false;
  std::uint16_t ConnectionLimit = 100;
  std::uint16_t LoginCount = 0;  // run time only
};

// A published database: the folder of its tables and the rights of user
// name patterns in it.
struct TConfigDatabase {
  std::string Directory;  // as entered, "/" for the delimiter
  std::string Description;
  TNamedList<std::uint32_t> Users;
};

struct TConfigProcedure {
  std::string Description;
  TNamedList<std::uint32_t> Users;  // bit 0: may run the procedure
};

struct TConfigEvent {
  std::string Description;
  TEventSchedule Schedule;
  TDateTime LastRunTime = 0;  // 0: never completed
  bool Running = false;       // run time only
  TDateTime PendingRunTime = 0;
};

// The smallest request wait the server accepts, from a request or a file.
inline constexpr std::uint16_t MinRequestWaitSeconds = 60;

// What the server tolerates from the network: kept in the file (as named
// values after the events, so that a file without them reads as the
// defaults) and clamped to at least 1 on load. Times in milliseconds.
struct TNetworkLimits {
  std::int32_t MaxConnections = 1024;  // sockets served at once, both ports
  std::int32_t MaxConnectionsPerAddress = 256;
  // Sockets not yet logged in, both ports: a new one beyond the limit in
  // all closes one of them (TDataServer::ShedUnauthenticated); one beyond
  // its address's limit is closed.
  std::int32_t MaxUnauthenticated = 128;
  std::int32_t MaxUnauthenticatedPerAddress = 32;
  std::int32_t LoginWaitMs = 30000;     // from accepting a socket to its login
  std::int32_t WholeMessageMs = 60000;  // to receive a whole message once it starts
  std::int32_t MaxLoginMessage = 4096;  // bytes of a message before login, inflated or not
  // A refused login is answered after its user name's and its address's
  // earlier refusals have been: each refusal adds the step, doubled per
  // earlier refusal up to the maximum; so many refusals from one address
  // lock it out for the lock-out time.
  std::int32_t LoginDelayStepMs = 250;
  std::int32_t LoginDelayMaxMs = 4000;
  std::int32_t LockoutRefusals = 20;
  std::int32_t LockoutMs = 900000;
  std::int32_t LogEntriesPerMinute = 60;  // from one address before login
  // 1: a login that sends the password itself, as clients before the
  // connection challenge do, is accepted (such a login can be replayed).
  std::int32_t AcceptUnboundLogins = 0;
  // 1: a session is served only over TLS or sealed under its login's keys
  // by a client whose login proves that form (FirstWithBoundTranscript);
  // every other connect and reconnect is refused.
  std::int32_t SealedOnly = 0;
  friend bool operator==(const TNetworkLimits&, const TNetworkLimits&) = default;
};

// TLS on the two ports, each switched on on its own; the server's
// certificate (its chain after it) and private key are PEM files.
struct TTlsSettings {
  bool Data = false;
  bool Admin = false;
  std::string CertificateFile{};
  std::string KeyFile{};
  friend bool operator==(const TTlsSettings&, const TTlsSettings&) = default;
};

// What the sessions' requests may hold in memory (in-memory tables, results
// and the indexes that sort them, BLOB buffers) beyond each session's own
// limit (TSessionLimits::MaxMemoryMB): all the sessions of one user
// together, and all the sessions of the server. Named values of the file
// after the network limits (a file without them reads as the defaults);
// 0: no limit, a value below 0 reads as 0. A user's default is a quarter
// of the server's, so that neither one user nor two take all of it from
// the others.
struct TMemoryBudgets {
  std::int32_t MaxUserMemoryMB = 256;
  std::int32_t MaxServerMemoryMB = 1024;
  friend bool operator==(const TMemoryBudgets&, const TMemoryBudgets&) = default;
};

// The disk that the sessions' results and the indexes that sort them take
// in temporary files once they leave memory: each session's, all the
// sessions of one user together, and all the sessions of the server. Named
// values of the file after the memory budgets (a file without them reads
// as the defaults); 0: no limit, a value below 0 reads as 0.
struct TDiskBudgets {
  std::int32_t MaxSessionDiskMB = 4096;
  std::int32_t MaxUserDiskMB = 8192;
  std::int32_t MaxServerDiskMB = 16384;
  friend bool operator==(const TDiskBudgets&, const TDiskBudgets&) = default;
};

// What rights are given on: a published database or a server procedure.
enum class TGrantTarget : std::uint8_t { Database, Procedure };

// The log entries the configuration writes (file failures): event type,
// category and text.
using TConfigLog = std::function<void(std::uint8_t eventType, std::uint8_t category, const std::string& text)>;

class TConfiguration {
 public:
  explicit TConfiguration(TConfigLog log = {});
  ~TConfiguration();
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // --- the file

  void SetFileName(std::string_view fileName);
  std::string FileName() const;
  // A new password re-keys the cipher; the same one changes nothing. Letter
  // case counts: a password that differs only in case is another key.
  void SetPassword(std::string_view password);
  // Reads the file of any version. A missing file gives the defaults,
  // written as a new file at once. A file that cannot be read raises
  // EDatabaseError naming the file and leaves the configuration empty.
  void Load();
  // Writes the file when something changed; a failure is logged (category
  // 14) and the configuration stays marked changed for the next try.
  void Save();
  void SetDefaults();
  bool Modified() const;
  // The file's bytes for a configuration, and a configuration from them
  // (for tests of the format; the same routines as Load and Save).
  std::vector<std::uint8_t> EncodeFile();
  void DecodeFile(const std::vector<std::uint8_t>& bytes);

  // --- checks for the connections

  bool IsAddressAllowed(std::string_view address) const;
  bool CheckLogin(std::string_view userName, std::string_view password) const;
  bool UserConnect(std::string_view userName);
  void UserDisconnect(std::string_view userName);
  bool IsAdminUser(std::string_view userName) const;
  std::uint16_t LoginCount(std::string_view userName) const;
  std::uint32_t GetDatabaseRights(std::string_view userName, std::string_view databaseName) const;
  bool GetDatabaseDirectory(std::string_view userName, std::string_view databaseName, std::string& directory) const;
  bool IsProcedureAllowed(std::string_view userName, std::string_view procedureName) const;
  std::vector<std::string> GetDatabaseNames(std::string_view userName, bool onlyReadable) const;
  std::vector<std::string> GetProcedureNames(std::string_view userName, bool onlyAllowed) const;
  bool SetUserPassword(std::string_view userName, std::string_view password);
  // True while the built-in administrator still has its built-in password.
  bool DefaultAdministratorInUse() const;

  // --- lists and changes for the administration requests

  std::vector<std::string> GetUserNames() const;
  std::vector<std::string> GetEventNames() const;

  bool AddUser(std::string_view userName, std::string_view password, std::string_view description, bool isAdministrator,
               std::uint16_t connectionLimit);
  bool ModifyUser(std::string_view userName, std::string_view password, std::string_view description,
                  bool isAdministrator, std::uint16_t connectionLimit);
  bool DeleteUser(std::string_view userName);
  bool GetUser(std::string_view userName, TConfigUser& user) const;

  bool AddDatabase(std::string_view databaseName, std::string_view description, std::string_view directory,
                   bool& pathInvalid);
  bool ModifyDatabase(std::string_view databaseName, std::string_view description, std::string_view directory,
                      bool& pathInvalid);
  bool DeleteDatabase(std::string_view databaseName);
  bool GetDatabase(std::string_view databaseName, std::string& description, std::string& directory) const;

  bool AddProcedure(std::string_view procedureName, std::string_view description);
  bool ModifyProcedure(std::string_view procedureName, std::string_view description);
  bool DeleteProcedure(std::string_view procedureName);
  bool GetProcedure(std::string_view procedureName, std::string& description) const;

  // The rights of user name patterns on a database or a procedure: each
  // fails (false) when the database or procedure is not there, an add when
  // the pattern has rights already, the others when it has none.
  bool GrantTargetExists(TGrantTarget target, std::string_view name) const;
  bool AddGrant(TGrantTarget target, std::string_view name, std::string_view userName, std::uint32_t rights);
  bool ModifyGrant(TGrantTarget target, std::string_view name, std::string_view userName, std::uint32_t rights);
  bool DeleteGrant(TGrantTarget target, std::string_view name, std::string_view userName);
  bool GetGrant(TGrantTarget target, std::string_view name, std::string_view userName, std::uint32_t& rights) const;
  bool GetGrantUserNames(TGrantTarget target, std::string_view name, std::vector<std::string>& list) const;
  // What a new server's set-up mostly does.
  bool AddDatabaseUser(std::string_view databaseName, std::string_view userName, std::uint32_t rights) {
    return AddGrant(TGrantTarget::Database, databaseName, userName, rights);
  }

  TConfigSettings GetSettings() const;
  // Single settings the connections read on every request.
  std::uint16_t RequestWaitSeconds() const;
  std::uint16_t ConnectionLimit() const;
  TSessionLimits SessionLimits() const;
  // Replaces them all (clamped as the file's values are) and saves.
  void SetSettings(const TConfigSettings& settings);
  TNetworkLimits NetworkLimits() const;
  void SetNetworkLimits(const TNetworkLimits& limits);
  TMemoryBudgets MemoryBudgets() const;
  void SetMemoryBudgets(const TMemoryBudgets& budgets);
  TDiskBudgets DiskBudgets() const;
  void SetDiskBudgets(const TDiskBudgets& budgets);
  // Taken up when a port starts listening.
  TTlsSettings TlsSettings() const;
  void SetTlsSettings(const TTlsSettings& settings);
  // When TempFolder does not exist, creates it; failing that, the system's
  // temporary folder takes its place.
  void EnsureTempDirectory();

  // --- scheduled events

  bool AddEvent(std::string_view eventName, std::string_view description, const TEventSchedule& schedule);
  bool ModifyEvent(std::string_view eventName, std::string_view description, const TEventSchedule& schedule);
  bool DeleteEvent(std::string_view eventName);
  bool GetEvent(std::string_view eventName, TConfigEvent& event) const;
  // Sets the running flag; setting it computes the pending run time of a
  // run starting at now (local time).
  bool SetEventRunning(std::string_view eventName, bool running, TDateTime now);
  // The pending run time becomes the last run time; saves.
  bool EventCompleted(std::string_view eventName);

 private:
  void Changed();            // marks modified and saves; under the lock
  bool Saved(bool changed);  // Changed() when changed; answers changed
  // Adds (add) or changes an entry of a named list as fill sets it, and
  // saves; false for a name the list has (an add) or has not (a change).
  template <class T, class TFill>
  bool SetNamed(TNamedList<T>& list, bool add, std::string_view name, TFill fill);
  // Removes an entry and saves; false for a name the list has not.
  template <class T>
  bool RemoveNamed(TNamedList<T>& list, std::string_view name);
  bool SetDatabase(bool add, std::string_view databaseName, std::string_view description, std::string_view directory,
                   bool& pathInvalid);
  // Clamps the settings, the network limits and the TLS file names to
  // what the file and the administration requests hold.
  void ClampSettings();
  // A copy of a member taken under the lock; and one replaced under it,
  // clamped and saved.
  template <class T>
  T Locked(const T& member) const;
  template <class T>
  void Replace(T& member, const T& value);
  void Clear();
  // The body's items of a version that both the reader and the writer go
  // through, up to the session limits.
  template <class TIo, class TSelf>
  static void Body(TIo& io, TSelf& self, std::int64_t version);
  void ReadBody(const std::vector<std::uint8_t>& body, std::int64_t version);
  void ReadOldLayout(const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> WriteBody() const;
  void Log(std::uint8_t eventType, std::uint8_t category, const std::string& text) const;
  // The rights of the database's or procedure's user patterns; null when it
  // is not there.
  TNamedList<std::uint32_t>* GrantsOf(TGrantTarget target, std::string_view name);
  const TNamedList<std::uint32_t>* GrantsOf(TGrantTarget target, std::string_view name) const;

  mutable std::recursive_mutex Lock;
  TConfigLog OnLog;
  std::string File;
  std::string Password;
  std::unique_ptr<TCipherContext> Cipher;
  bool IsModified = false;
  TConfigSettings Settings;
  TNetworkLimits Limits;
  TMemoryBudgets Budgets;
  TTlsSettings Tls;
  TDiskBudgets Disk;
  TNamedList<TConfigUser> Users;
  TNamedList<TConfigDatabase> Databases;
  TNamedList<TConfigProcedure> Procedures;
  TNamedList<TConfigEvent> Events;
};

// The small files the server keeps for itself, read whole (at most 16 MB;
// std::exception when it cannot be read), and written whole: under a
// temporary name beside name (".tmp" added), flushed, and put in its place
// in one step, so that a crash leaves the old file or the new one whole.
std::vector<std::uint8_t> ReadServerFile(const std::string& name);
void ReplaceServerFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

// The backup image's name: the file name with ".scf" changed to ".scb".
std::string ConfigBackupFileName(std::string_view fileName);
// The file name the server uses for a setting: ".scf" forced, "darozi.scf"
// for an empty one.
std::string ConfigFileNameOf(std::string_view setting);

}  // namespace brisel
