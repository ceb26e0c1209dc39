// An engine session: the unit of the locking, change-detection and flush
// settings that the tables opened through it follow, the owner of its
// table passwords and (with the database directory) of its open database
// directories, and, for a remote session, the connection to a server.
//
// Sessions are made and freed only by the engine object
// (TDataEngine::CreateSession / FreeSession); the session component sets
// them up through the setters below:
//
//   TDataSession& s = engine.CreateSession();
//   s.SetLockRetryCount(5);
//   s.AddPassword("secret");
//   const TDataPassword* p = s.FindPasswordByDigest(check);   // an encrypted table's header
//   std::string folder = s.GetPrivateDir();                    // temporary files of alter, SQL ...
//
// Local and remote halves: the password operations, the opening and
// closing of directories (and the making of their own halves) and the
// requests only a server answers go through one interface, TSessionHalf
// (SessionHalf.h), whose local implementation does the work here and whose
// remote one (RemoteSession.cpp) hands it to the session's
// TRemoteSessionLink; a session of type Remote without a link raises 11280
// where it would need the server. The six settings go to a logged-in link,
// and an installed link is disconnected when the session is freed.
//
// Not safe for concurrent use: a session is used by one thread at a time,
// the thread of its owner component or server connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/EngineEvents.h"
#include "engine/storage/session/DataPassword.h"
#include "engine/storage/session/DatabaseRights.h"
#include "engine/storage/session/RemoteSessionLink.h"
#include "engine/storage/session/SessionHalf.h"

namespace brisel {

class TDataEngine;
class TDataDirectory;
class TDirectoryHalf;

// How the cursors of a session lock the records they edit.
enum class TLockProtocol : std::uint8_t { Pessimistic = 0, Optimistic = 1 };
enum class TSessionType : std::uint8_t { Local = 0, Remote = 1 };

// True: a password was added, retry the open.
using TPasswordHandler = std::function<bool()>;
// True: log in with the user name and password as the handler left them.
using TRemoteLoginHandler = std::function<bool(std::string& userName, std::string& password)>;
using TRemoteTimeoutHandler = std::function<void(bool& stayConnected)>;
using TRemoteProgressHandler = std::function<void(std::int32_t bytes, std::uint16_t percent)>;
using TRemoteTraceHandler = std::function<void(const TTraceRecord& record)>;
using TRemoteReconnectHandler = std::function<void(bool& continueReconnecting, bool& stopAsking)>;
using TProcedureProgressHandler = std::function<void(std::string_view status, std::uint16_t percent, bool& abort)>;
// Server side: the folder of a database name.
using TGetDatabaseDirectoryHandler = std::function<void(std::string_view databaseName, std::string& directory)>;
// Server side: the rights mask of the session's user on a database.
using TGetDatabaseRightsHandler = std::function<void(std::string_view databaseName, std::uint32_t& rights)>;
// Server side: raises 11288 when the session's user lacks the right.
using TCheckDatabaseRightHandler = std::function<void(TDataDirectory& directory, TDatabaseRight right)>;

class TDataSession {
 public:
  explicit TDataSession(TDataEngine& engine);
  // A remote session disconnects first; then every password is freed, also
  // the removed ones (open tables' copies keep their shared contexts).
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const { return Owner; }

  // The name its owner gives it (a component's session name and number; a
  // server's user and session number, "bob_17") and the user it works
  // for; both empty until set.
  const std::string& SessionName() const { return Name; }
  void SetSessionName(std::string_view value) { Name = value; }
  const std::string& UserName() const { return User; }
  void SetUserName(std::string_view value) { User = value; }

  // --- settings

  // The folder of the session's temporary files, ending in "/": the one
  // set, else the engine's private temporary folder (made on first use,
  // only this user may enter it).
  std::string GetPrivateDir() const;
  // Stores the path trimmed and with one trailing delimiter; an empty path
  // goes back to the engine's private folder.
  void SetPrivateDir(std::string_view path);

  // Progress notifications per long operation; 0: only one, at 100 percent.
  std::uint16_t ProgressSteps() const { return Params.ProgressSteps; }
  // The least growth in percent between two progress notifications:
  // 100 div ProgressSteps, 100 for 0 (so 3 gives 33, 200 gives 0).
  std::uint16_t GetProgressStepPercent() const;
  // Ask the OS to flush whenever table files are written back.
  bool ForceBufferFlush() const { return Params.ForceBufferFlush; }
  // False: other processes' changes are looked for when a table block must
  // be read from disk; true: the open table and the cursor check instead.
  bool StrictChangeDetection() const { return Params.StrictChangeDetection; }
  // Retries of a record, table or semaphore lock, and the wait between two
  // tries in milliseconds.
  std::uint8_t LockRetryCount() const { return Params.LockRetryCount; }
  std::uint16_t LockWaitTime() const { return Params.LockWaitTime; }
  TLockProtocol LockProtocol() const { return static_cast<TLockProtocol>(Params.LockProtocol); }
  // The six together.
  const TSessionParams& SessionParams() const { return Params; }
  TSessionType SessionType() const { return Type; }
  bool IsRemote() const { return Type == TSessionType::Remote; }

  // Each stores a changed value; a logged-in remote session then sends all
  // six to its server. No value is checked: the ranges are the types'.
  void SetProgressSteps(std::uint16_t value);
  void SetForceBufferFlush(bool value);
  void SetStrictChangeDetection(bool value);
  void SetLockRetryCount(std::uint8_t value);
  void SetLockWaitTime(std::uint16_t value);
  void SetLockProtocol(TLockProtocol value);
  void SetSessionParams(const TSessionParams& params);
  // Ignored while connected.
  void SetSessionType(TSessionType value);

  // The autoinc value of the session's last insert into a table with an
  // autoinc field (the SQL engine's LASTAUTOINC).
  std::int32_t LastAutoIncValue() const { return LastAutoInc; }
  void SetLastAutoIncValue(std::int32_t value) { LastAutoInc = value; }

  // The remote half (RemoteSessionLink.h); nullptr for a local session.
  TRemoteSessionLink* RemoteLink() const { return Remote.get(); }
  void SetRemoteLink(std::unique_ptr<TRemoteSessionLink> link) { Remote = std::move(link); }

  // --- table passwords

  // Texts are compared exactly, letter case included, after cutting to
  // TDataPassword::MaxLength bytes. Locally: an empty text or one already
  // active changes nothing; a removed password of that text becomes active
  // again (the same object, so the same cipher context), otherwise a new
  // one is made. Removed passwords live as long as the session, because
  // open tables' copies may still use them.
  void AddPassword(std::string_view text);
  // The first active password of the text moves to the removed ones.
  void RemovePassword(std::string_view text);
  // Every active password moves to the removed ones, the last first.
  void RemoveAllPasswords();
  bool HasPassword(std::string_view text) const;
  // nullptr when there is none.
  TDataPassword* FindPassword(std::string_view text) const;
  // The first active password that matches an encrypted table's stored
  // check (TDataPassword::MatchesDigest); nullptr when none does.
  TDataPassword* FindPasswordByDigest(const TMD5Digest& stored) const;
  std::size_t PasswordCount() const { return ActivePasswords.size(); }
  std::size_t RemovedPasswordCount() const { return RemovedPasswords.size(); }

  // --- database directories

  // The open directory of that path (and, with matchName, that name; both
  // compared without letter case) with one more reference, or a new one
  // with its first reference and keepTablesOpen. The path: for "Memory" the
  // given one or none, else the given one or the current folder; trimmed,
  // with one trailing delimiter. A remote session asks its link instead.
  TDataDirectory& OpenDirectory(std::string_view databaseName, std::string_view path, bool keepTablesOpen,
                                const TDirectoryLookup& lookup = {});
  // OpenDirectory(directory.DatabaseName(), directory.GetPath(),
  // directory.KeepTablesOpen()): for a directory of this session's own
  // list, found without making and comparing its path again when no
  // directory of its kind listed before it has its path.
  TDataDirectory& ReopenDirectory(TDataDirectory& directory);
  // Ignores a directory that is not this session's or has no reference
  // left; otherwise drops one and at zero frees it.
  void CloseDirectory(TDataDirectory& directory, bool doNotNotifyServer);
  std::size_t DirectoryCount() const { return Directories.size(); }

  // --- events

  void SetOnPassword(TPasswordHandler handler) { OnPassword = std::move(handler); }
  void SetOnRemoteLogin(TRemoteLoginHandler handler) { OnRemoteLogin = std::move(handler); }
  void SetOnRemoteTimeout(TRemoteTimeoutHandler handler) { OnRemoteTimeout = std::move(handler); }
  void SetOnRemoteSendProgress(TRemoteProgressHandler handler) { OnRemoteSendProgress = std::move(handler); }
  void SetOnRemoteReceiveProgress(TRemoteProgressHandler handler) { OnRemoteReceiveProgress = std::move(handler); }
  void SetOnRemoteTrace(TRemoteTraceHandler handler) { OnRemoteTrace = std::move(handler); }
  void SetOnRemoteReconnect(TRemoteReconnectHandler handler) { OnRemoteReconnect = std::move(handler); }
  void SetOnProcedureProgress(TProcedureProgressHandler handler) { OnProcedureProgress = std::move(handler); }
  void SetOnGetDatabaseDirectory(TGetDatabaseDirectoryHandler handler) { OnGetDatabaseDirectory = std::move(handler); }
  void SetOnGetDatabaseRights(TGetDatabaseRightsHandler handler) { OnGetDatabaseRights = std::move(handler); }
  void SetOnCheckDatabaseRight(TCheckDatabaseRightHandler handler) { OnCheckDatabaseRight = std::move(handler); }

  // The remote half fires these itself, by its own rules for a missing one.
  const TRemoteLoginHandler& RemoteLoginHandler() const { return OnRemoteLogin; }
  const TRemoteTimeoutHandler& RemoteTimeoutHandler() const { return OnRemoteTimeout; }
  const TRemoteProgressHandler& RemoteSendProgressHandler() const { return OnRemoteSendProgress; }
  const TRemoteProgressHandler& RemoteReceiveProgressHandler() const { return OnRemoteReceiveProgress; }
  const TRemoteTraceHandler& RemoteTraceHandler() const { return OnRemoteTrace; }
  const TRemoteReconnectHandler& RemoteReconnectHandler() const { return OnRemoteReconnect; }
  const TProcedureProgressHandler& ProcedureProgressHandler() const { return OnProcedureProgress; }

  // Fires the password event; false when none is set.
  bool DoPassword() const;
  // The server handlers when set; nothing otherwise.
  void GetDatabaseDirectory(std::string_view databaseName, std::string& directory) const;
  void GetDatabaseRights(std::string_view databaseName, std::uint32_t& rights) const;
  // Clears result and runs the engine's server-procedure handler for this
  // session, unrestricted (TDataEngine::DoServerProcedure).
  void CallServerProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                           TServerProcedureResult& result);

  // Runs a procedure of the session's server (a remote session only; 11280
  // otherwise): result is cleared, then holds what the procedure answered.
  void CallRemoteProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                           TServerProcedureResult& result);

  // A database's description and folder on the session's server (a remote
  // session only; 11280 otherwise).
  void GetRemoteDatabase(std::string_view databaseName, std::string& description, std::string& directory);

  // The half of a directory being made for the session (TDataDirectory's
  // constructor): a folder's, or a server database's for a remote session.
  std::unique_ptr<TDirectoryHalf> MakeDirectoryHalf(TDataDirectory& directory);

  // --- restriction (servers)

  // True when the engine runs as a database server and the session is not
  // unrestricted: database names and rights then go through the server
  // handlers.
  bool IsRestricted() const;
  // Engine events and server procedures run unrestricted. Entering saves the
  // password handler; leaving puts it back (one set in between lasts only
  // until then). Entering twice, or leaving when not unrestricted, changes
  // nothing, so nested scopes keep the outermost saved handler.
  bool IsUnrestricted() const { return Unrestricted; }
  void SetUnrestricted(bool value);

  // --- rights and database names (servers)

  // For a restricted session, raises through the right-check handler
  // (11288) when the user lacks the right on the directory; nothing for a
  // session that is not restricted. Nothing either on a directory that an
  // operation checked for itself is working on (TCheckedOperation): the
  // engine's own steps of that operation (the work table of an optimize,
  // the reopen after a repair) are part of what was allowed.
  void CheckDatabaseRight(TDataDirectory& directory, TDatabaseRight right) const;
  // The directory of a database that a statement or a cursor names, with
  // one more reference (CloseDirectory releases it). A restricted session
  // knows only the server's database names: outer delimiters go, the
  // server's handlers give the folder and the user's rights (a name they do
  // not know, a folder path among them, raises there; 11294 without
  // handlers), and the rights are stored on the directory. Otherwise
  // "Memory" is the in-memory database and any other name a folder path.
  TDataDirectory& OpenNamedDirectory(std::string_view databaseName, bool keepTablesOpen);

 private:
  friend class TLocalSession;
  friend class TRemoteSession;
  friend class TCheckedOperation;

  // Sends the six settings when a logged-in remote session changed one.
  void SettingsChanged();
  // What opening and closing a directory do in this process, the same for
  // both halves: the session's list of directory objects and their
  // references. A directory not listed is made by the half.
  TDataDirectory& FindOrAddDirectory(std::string_view databaseName, std::string_view path, bool keepTablesOpen,
                                     bool matchName);
  void ReleaseDirectory(TDataDirectory& directory);

  TDataEngine& Owner;
  std::string Name;
  std::string User;
  std::string PrivateDirectory;  // empty: the engine's private folder
  TSessionParams Params{.LockRetryCount = 15, .LockWaitTime = 100, .ProgressSteps = 20};
  TSessionType Type = TSessionType::Local;
  std::unique_ptr<TRemoteSessionLink> Remote;
  std::unique_ptr<TSessionHalf> LocalHalf;
  std::unique_ptr<TSessionHalf> RemoteHalf;
  // The one of the session type, chosen by SetSessionType alone.
  TSessionHalf* Half = nullptr;
  std::int32_t LastAutoInc = 0;

  std::vector<std::unique_ptr<TDataDirectory>> Directories;
  // The in-memory database's directory object as its last reference left
  // it, idle: out of the list, in use by nothing, kept for the next open
  // (every statement's result table opens and closes it).
  std::unique_ptr<TDataDirectory> SpareMemoryDirectory;
  std::vector<std::unique_ptr<TDataPassword>> ActivePasswords;
  std::vector<std::unique_ptr<TDataPassword>> RemovedPasswords;

  bool Unrestricted = false;
  // The directories of the checked operations running, innermost last.
  std::vector<const TDataDirectory*> CheckedDirectories;
  TPasswordHandler OnPassword;
  TPasswordHandler SavedPasswordHandler;
  TRemoteLoginHandler OnRemoteLogin;
  TRemoteTimeoutHandler OnRemoteTimeout;
  TRemoteProgressHandler OnRemoteSendProgress;
  TRemoteProgressHandler OnRemoteReceiveProgress;
  TRemoteTraceHandler OnRemoteTrace;
  TRemoteReconnectHandler OnRemoteReconnect;
  TProcedureProgressHandler OnProcedureProgress;
  TGetDatabaseDirectoryHandler OnGetDatabaseDirectory;
  TGetDatabaseRightsHandler OnGetDatabaseRights;
  TCheckDatabaseRightHandler OnCheckDatabaseRight;
};

// One operation on a directory whose right is checked once, at its start:
// while it lives, the checks of the steps the engine takes inside it on the
// same directory pass (TDataSession::CheckDatabaseRight).
//
//   TCheckedOperation checked(session, directory, TDatabaseRight::Maintain);
//   ... work tables created, opened, renamed in the directory ...
class TCheckedOperation {
 public:
  TCheckedOperation(TDataSession& session, TDataDirectory& directory, TDatabaseRight right);
  ~TCheckedOperation();
  TCheckedOperation(const TCheckedOperation&) = delete;
  TCheckedOperation& operator=(const TCheckedOperation&) = delete;

 private:
  TDataSession& Session;
};

}  // namespace brisel
