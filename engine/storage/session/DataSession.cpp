/*
 * Holds a session's table passwords, open database directories and settings, and sends the calls
 * that differ between local and remote sessions through the pointer Half. The local half works
 * back on the session's own lists: OpenDirectory passes through it to FindOrAddDirectory, which
 * counts another reference or asks the current half for a new object, and closing ends in
 * ReleaseDirectory. Changed settings go to the server while the session is logged in. In
 * restricted sessions OpenNamedDirectory resolves names through event handlers, and
 * TCheckedOperation brackets work whose right has been checked.
 */
#include "engine/storage/session/DataSession.h"

#include <algorithm>

#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/directory/DirectoryHalf.h"
#include "engine/storage/engine/DataEngine.h"

namespace brisel {
namespace {

using TPasswordList = std::vector<std::unique_ptr<TDataPassword>>;

// The first password of the list with exactly the (cut) text; end() when none.
TPasswordList::const_iterator FindText(const TPasswordList& list, std::string_view text) {
  // Stored texts were cut when set, so the wanted one is cut as well: two ASCII texts that differ
  // only after byte 255 count as the same password.
  const std::string_view wanted = TDataPassword::CutText(text);
  return std::find_if(list.begin(), list.end(), [&](const auto& p) { return p->Password() == wanted; });
}

}  // namespace

// The local half: passwords and directories of this process.
class TLocalSession final : public TSessionHalf {
 public:
  explicit TLocalSession(TDataSession& session) : Session(session) {}

  void AddPassword(std::string_view text) override {
    // Dropping empty and already active texts keeps the active list free of duplicates.
    if (text.empty() || Session.HasPassword(text)) return;
    auto& removedPasswords = Session.RemovedPasswords;
    auto removed = FindText(removedPasswords, text);
    if (removed != removedPasswords.end()) {
      // FindText returns a const iterator, through which nothing can be moved out, so its distance
      // from the start is used to get a mutable one.
      auto at = removedPasswords.begin() + (removed - removedPasswords.cbegin());
      // Bringing back the parked object keeps its context and saves a CryptoInit call for the same
      // text.
      Session.ActivePasswords.push_back(std::move(*at));
      removedPasswords.erase(at);
      return;
    }
    auto password = std::make_unique<TDataPassword>(Session);
    // If this raises, the new object is freed and both lists are as they were.
    password->SetPassword(text);
    Session.ActivePasswords.push_back(std::move(password));
  }

  void RemovePassword(std::string_view text) override {
    auto& activePasswords = Session.ActivePasswords;
    auto found = FindText(activePasswords, text);
    if (found == activePasswords.end()) return;
    auto at = activePasswords.begin() + (found - activePasswords.cbegin());
    // The object is parked, not freed, so AddPassword can revive it and pointers obtained from
    // FindPassword survive the removal.
    Session.RemovedPasswords.push_back(std::move(*at));
    activePasswords.erase(at);
  }

  void RemoveAllPasswords() override {
    auto& activePasswords = Session.ActivePasswords;
    // Taking from the back shifts no elements but reverses the order: active A, B, C join the
    // removed list as C, B, A.
    while (!activePasswords.empty()) {
      Session.RemovedPasswords.push_back(std::move(activePasswords.back()));
      activePasswords.pop_back();
    }
  }

  TDataDirectory& OpenDirectory(std::string_view databaseName, std::string_view path, bool keepTablesOpen,
                                const TDirectoryLookup& lookup) override {
    return Session.FindOrAddDirectory(databaseName, path, keepTablesOpen, lookup.MatchName);
  }

  TDataDirectory& ReopenDirectory(TDataDirectory& directory) override {
    // OpenDirectory finds the first listed directory of the kind and path.
    // A listed directory's path is as FindOrAddDirectory made it, which it
    // would make again the same from that path: a directory is its own
    // first match unless one before it has the same path.
    for (const auto& listed : Session.Directories) {
      if (listed->IsMemory() != directory.IsMemory()) continue;
      if (listed.get() == &directory) {
        directory.AddReference();
        return directory;
      }
      // An earlier entry with the same path is the one OpenDirectory would return, so the shortcut
      // ends here. The call below also serves a directory that is no longer in the list.
      if (CompareShortText(listed->GetPath(), directory.GetPath()) == 0) break;
    }
    return Session.OpenDirectory(directory.DatabaseName(), directory.GetPath(), directory.KeepTablesOpen());
  }

  void CloseDirectory(TDataDirectory& directory, bool /*doNotNotifyServer*/) override {
    Session.ReleaseDirectory(directory);
  }

  std::unique_ptr<TDataDirectory> NewDirectory(const std::string& folder, std::string_view databaseName,
                                               bool keepTablesOpen) override {
    // The spare is what a new object of the same name would be, less the
    // cost of making one (its lock list opened and read).
    std::unique_ptr<TDataDirectory>& spare = Session.SpareMemoryDirectory;
    // The spare must agree in folder and in name, the wanted name being cut to MaxNameLength for
    // the comparison. Moving it out leaves the slot empty, so one spare is never handed out twice.
    if (spare && IsMemoryDirectory(databaseName) && spare->GetPath() == folder &&
        spare->DatabaseName() == CopyLeftChars(databaseName, TDataDirectory::MaxNameLength)) {
      std::unique_ptr<TDataDirectory> directory = std::move(spare);
      directory->Renew(keepTablesOpen);
      return directory;
    }
    auto directory = std::make_unique<TDataDirectory>(Session, folder, databaseName);
    directory->SetKeepTablesOpen(keepTablesOpen);
    return directory;
  }

  std::unique_ptr<TDirectoryHalf> MakeDirectoryHalf(TDataDirectory& directory) override {
    return MakeLocalDirectoryHalf(directory);
  }

  void CallRemoteProcedure(std::string_view, const TServerProcedureParams&, TServerProcedureResult&) override {
    // A local session has no server to ask, so both remote calls raise instead of returning an
    // empty result.
    RaiseError(BRISEL_REMOTECONNECT);
  }
  void GetRemoteDatabase(std::string_view, std::string&, std::string&) override { RaiseError(BRISEL_REMOTECONNECT); }

 private:
  TDataSession& Session;
};

std::unique_ptr<TSessionHalf> MakeLocalSessionHalf(TDataSession& session) {
  return std::make_unique<TLocalSession>(session);
}

// Half is initialised from LocalHalf, so the class must declare it after LocalHalf. Both halves
// exist from the start, and changing the session type only moves the pointer.
TDataSession::TDataSession(TDataEngine& engine)
    : Owner(engine),
      LocalHalf(MakeLocalSessionHalf(*this)),
      RemoteHalf(MakeRemoteSessionHalf(*this)),
      Half(LocalHalf.get()) {}

TDataSession::~TDataSession() {
  if (Remote) Remote->Disconnect();
  // Directories first: their tables write their last changes with the
  // session's settings and password copies.
  while (!Directories.empty()) Directories.erase(Directories.begin());
  // The spare is not in the list, so it needs its own release, still ahead of the passwords.
  SpareMemoryDirectory.reset();
  // Each wipes its text; copies held elsewhere keep their shared contexts.
  ActivePasswords.clear();
  RemovedPasswords.clear();
}

// --- database directories

TDataDirectory& TDataSession::OpenDirectory(std::string_view databaseName, std::string_view path, bool keepTablesOpen,
                                            const TDirectoryLookup& lookup) {
  return Half->OpenDirectory(databaseName, path, keepTablesOpen, lookup);
}

TDataDirectory& TDataSession::ReopenDirectory(TDataDirectory& directory) { return Half->ReopenDirectory(directory); }

void TDataSession::CloseDirectory(TDataDirectory& directory, bool doNotNotifyServer) {
  Half->CloseDirectory(directory, doNotNotifyServer);
}

TDataDirectory& TDataSession::FindOrAddDirectory(std::string_view databaseName, std::string_view path,
                                                 bool keepTablesOpen, bool matchName) {
  // The path is brought to one form before the search, so that "data" and "data" with a trailing
  // delimiter find the same entry. An empty path means the current directory, except for an
  // in-memory database, whose folder stays empty.
  const bool memory = IsMemoryDirectory(databaseName);
  std::string folder(TrimBlanks(path));
  if (folder.empty() && !memory) folder = OsCurrentDirectory();
  if (!folder.empty()) folder = AddTrailingPathDelimiter(folder);
  for (const auto& directory : Directories) {
    if (directory->IsMemory() != memory) continue;
    if (CompareShortText(directory->GetPath(), folder) != 0) continue;
    // With matchName, one folder opened under two names gets two entries; without it, the first
    // entry for the folder serves both.
    if (matchName && CompareShortText(directory->DatabaseName(), databaseName) != 0) continue;
    // A directory already listed keeps its own settings: keepTablesOpen counts only when a new
    // object is made.
    directory->AddReference();
    return *directory;
  }
  std::unique_ptr<TDataDirectory> directory = Half->NewDirectory(folder, databaseName, keepTablesOpen);
  // Both a fresh object and a revived spare get the opener's reference here, before they are
  // listed.
  directory->AddReference();
  Directories.push_back(std::move(directory));
  return *Directories.back();
}

void TDataSession::ReleaseDirectory(TDataDirectory& directory) {
  auto found =
      std::find_if(Directories.begin(), Directories.end(), [&](const auto& d) { return d.get() == &directory; });
  // A directory that is not listed or has no references left is ignored. Opened twice, it has a
  // count of 2: the first close leaves 1 and returns below, the second takes it out of the list.
  if (found == Directories.end() || directory.RefCount() == 0) return;
  directory.ReleaseReference();
  if (directory.RefCount() > 0) return;
  // Ownership leaves the list first, so a search made while the object is being destroyed cannot
  // find it.
  std::unique_ptr<TDataDirectory> owned = std::move(*found);
  Directories.erase(found);
  // Anything still in it (a transaction, a table) ends with the object, as
  // ever; only an idle directory of this process's in-memory database is
  // kept.
  if (owned->IsProcessMemory() && owned->Idle()) SpareMemoryDirectory = std::move(owned);
}

// --- settings

std::string TDataSession::GetPrivateDir() const {
  if (!PrivateDirectory.empty()) return PrivateDirectory;
  return Owner.PrivateTempFolder();
}

void TDataSession::SetPrivateDir(std::string_view path) { PrivateDirectory = AddTrailingPathDelimiter(path); }

std::uint16_t TDataSession::GetProgressStepPercent() const {
  // Zero steps would divide by zero and give 100 instead. Other values are rounded down: 30 steps
  // give 3 percent.
  if (Params.ProgressSteps == 0) return 100;
  return static_cast<std::uint16_t>(100 / Params.ProgressSteps);
}

void TDataSession::SettingsChanged() {
  // The complete set is sent, not just the changed field. Before login a change simply stays in
  // Params.
  if (Remote && Remote->LoggedIn()) Remote->SendSessionParams(Params);
}

namespace {

// Stores value; true when it changed.
template <typename T>
bool Store(T& field, T value) {
  // An unchanged value returns false, which spares the callers a message to the server.
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

void TDataSession::SetProgressSteps(std::uint16_t value) {
  if (Store(Params.ProgressSteps, value)) SettingsChanged();
}
void TDataSession::SetForceBufferFlush(bool value) {
  if (Store(Params.ForceBufferFlush, value)) SettingsChanged();
}
void TDataSession::SetStrictChangeDetection(bool value) {
  if (Store(Params.StrictChangeDetection, value)) SettingsChanged();
}
void TDataSession::SetLockRetryCount(std::uint8_t value) {
  if (Store(Params.LockRetryCount, value)) SettingsChanged();
}
void TDataSession::SetLockWaitTime(std::uint16_t value) {
  if (Store(Params.LockWaitTime, value)) SettingsChanged();
}
void TDataSession::SetLockProtocol(TLockProtocol value) {
  // Params keeps the protocol as a byte, and Store needs both arguments to have the same type,
  // hence the cast.
  if (Store(Params.LockProtocol, static_cast<std::uint8_t>(value))) SettingsChanged();
}
void TDataSession::SetSessionParams(const TSessionParams& params) {
  // Replacing the set as a whole costs at most one message, where the single setters could send
  // one for each field.
  if (Store(Params, params)) SettingsChanged();
}

void TDataSession::SetSessionType(TSessionType value) {
  // While connected, the request is dropped without an error, so a caller that must know has to
  // check the type afterwards.
  if (Remote && Remote->Connected()) return;
  Type = value;
  Half = value == TSessionType::Remote ? RemoteHalf.get() : LocalHalf.get();
}

// --- table passwords

void TDataSession::AddPassword(std::string_view text) { Half->AddPassword(text); }
void TDataSession::RemovePassword(std::string_view text) { Half->RemovePassword(text); }
void TDataSession::RemoveAllPasswords() { Half->RemoveAllPasswords(); }

bool TDataSession::HasPassword(std::string_view text) const {
  // Removed passwords are not searched, so a parked text counts as absent.
  return FindText(ActivePasswords, text) != ActivePasswords.end();
}

TDataPassword* TDataSession::FindPassword(std::string_view text) const {
  auto found = FindText(ActivePasswords, text);
  return found == ActivePasswords.end() ? nullptr : found->get();
}

TDataPassword* TDataSession::FindPasswordByDigest(const TMD5Digest& stored) const {
  // The stored check does not tell which text it belongs to, so the active passwords are tried in
  // list order until one deciphers it.
  for (const auto& password : ActivePasswords)
    if (password->MatchesDigest(stored)) return password.get();
  return nullptr;
}

// --- events

bool TDataSession::DoPassword() const { return OnPassword ? OnPassword() : false; }

void TDataSession::GetDatabaseDirectory(std::string_view databaseName, std::string& directory) const {
  // Without a handler the caller's string stays as it was; OpenNamedDirectory passes an empty one
  // and takes a still empty one as an unknown database.
  if (OnGetDatabaseDirectory) OnGetDatabaseDirectory(databaseName, directory);
}

void TDataSession::GetDatabaseRights(std::string_view databaseName, std::uint32_t& rights) const {
  if (OnGetDatabaseRights) OnGetDatabaseRights(databaseName, rights);
}

void TDataSession::CallServerProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                                       TServerProcedureResult& result) {
  Owner.DoServerProcedure(*this, procedureName, params, result);
}

void TDataSession::CallRemoteProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                                       TServerProcedureResult& result) {
  // Cleared first, so that a call that raises leaves no values from an earlier one.
  result = {};
  Half->CallRemoteProcedure(procedureName, params, result);
}

void TDataSession::GetRemoteDatabase(std::string_view databaseName, std::string& description, std::string& directory) {
  Half->GetRemoteDatabase(databaseName, description, directory);
}

std::unique_ptr<TDirectoryHalf> TDataSession::MakeDirectoryHalf(TDataDirectory& directory) {
  return Half->MakeDirectoryHalf(directory);
}

// --- restriction

bool TDataSession::IsRestricted() const { return Owner.Settings().ServerMode && !Unrestricted; }

void TDataSession::SetUnrestricted(bool value) {
  // Repeating a value must do nothing: a second false would overwrite OnPassword with the emptied
  // saved handler.
  if (value == Unrestricted) return;
  if (value) {
    // This is a copy, so the handler stays in force for now; whatever replaces it in the meantime
    // is undone when the restriction returns.
    SavedPasswordHandler = OnPassword;
  } else {
    OnPassword = std::move(SavedPasswordHandler);
    SavedPasswordHandler = nullptr;
  }
  Unrestricted = value;
}

// --- rights and database names

void TDataSession::CheckDatabaseRight(TDataDirectory& directory, TDatabaseRight right) const {
  if (!IsRestricted()) return;
  // A directory inside a running TCheckedOperation is not checked again, so the steps of one
  // operation do not call the handler repeatedly.
  if (std::find(CheckedDirectories.begin(), CheckedDirectories.end(), &directory) != CheckedDirectories.end()) return;
  // No result comes back, so a handler can stop the operation only by raising.
  if (OnCheckDatabaseRight) OnCheckDatabaseRight(directory, right);
}

TDataDirectory& TDataSession::OpenNamedDirectory(std::string_view databaseName, bool keepTablesOpen) {
  if (!IsRestricted()) {
    // Without restriction the name is itself the folder, except for an in-memory database, which
    // is opened under one fixed name and no path.
    if (IsMemoryDirectory(databaseName)) return OpenDirectory("Memory", {}, keepTablesOpen);
    return OpenDirectory({}, databaseName, keepTablesOpen);
  }
  const std::string name = RemoveOuterPathDelimiters(databaseName);
  std::string path;
  // A remote user names databases, never folders of the server's machine.
  if (!name.empty() && !IsPathName(name)) GetDatabaseDirectory(name, path);
  // An empty name, a name that is a path and a name without a known folder all end in this same
  // error.
  if (path.empty()) RaiseError(BRISEL_REMOTENODB, {.DatabaseName = name});
  std::uint32_t rights = 0;
  GetDatabaseRights(name, rights);
  // Matching the name as well keeps the rights set below from landing on an entry opened for the
  // same folder under another name.
  TDataDirectory& directory = OpenDirectory(name, path, keepTablesOpen, {.MatchName = true});
  directory.SetRights(rights);
  return directory;
}

TCheckedOperation::TCheckedOperation(TDataSession& session, TDataDirectory& directory, TDatabaseRight right)
    : Session(session) {
  // The check comes before the push: if it raises, the destructor does not run, and there must be
  // no entry left to pop.
  session.CheckDatabaseRight(directory, right);
  session.CheckedDirectories.push_back(&directory);
}

// Removes the last entry, so these objects must end in the reverse order of their creation, as
// nested scopes do.
TCheckedOperation::~TCheckedOperation() { Session.CheckedDirectories.pop_back(); }

}  // namespace brisel
