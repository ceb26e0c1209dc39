/*
 * Keeps the server's settings, users, databases, procedures, grants and scheduled events in memory
 * and mirrors them in one encrypted file. Load reads the file through DecodeFile or, when there is
 * none, writes one holding the defaults; a successful add, change or removal goes through Changed
 * to Save, which rewrites the whole file. One template, Body, walks the fields for both
 * directions, so the reader and the writer share a single field order. Public calls take Lock and
 * often call one another while holding it, so Lock has to be a mutex that the same thread can take
 * again. The file name and password should be in place before Load, since both decide what it
 * reads.
 */
#include "engine/server/Configuration.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/Numeric.h"
#include "engine/lib/OsFiles.h"
#include "engine/lib/OsLayer.h"
#include "engine/server/ScheduledEvents.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"

namespace brisel {

namespace {

// These thresholds are compared with the version number in the file's first eight bytes. Below
// this one the body is neither encrypted nor compressed, its texts are scrambled and its rights
// are single bytes; the later ones each switch on one more field or list in Body.
constexpr std::int64_t FirstCurrentLayout = 40000;
constexpr std::int64_t FirstWithProcedures = 40401;
constexpr std::int64_t FirstWithDatabaseDescription = 42200;
constexpr std::int64_t FirstWithProcedureDescription = 42300;
// The longest text in bytes, for both directions: the reader refuses a longer one as damage, so
// whatever is stored has to be cut to this length first.
constexpr std::size_t MaxText = 255;
// A configuration body is small; anything that inflates beyond this is not
// one.
constexpr std::size_t MaxBodySize = 16u << 20;
// The limit on the file as it lies on disk; MaxBodySize separately bounds what it may inflate to.
constexpr std::size_t MaxFileSize = 16u << 20;
// Text scrambling of the old layout (read only).
constexpr std::uint8_t OldSeed1 = 0x5A;
constexpr std::uint8_t OldSeed2 = 0xA5;
constexpr std::uint8_t LogError = 2;
constexpr std::uint8_t CategoryConfig = 14;
constexpr std::uint16_t MaxSweepSeconds = 3600;

// The network limits by their names in the file.
struct TNamedLimit {
  // This text is what the file stores and what ReadBody compares letter by letter, so renaming it
  // would make the value in existing files an unknown name and bring back the default.
  const char* Name;
  std::int32_t TNetworkLimits::*Value;
  // The lowest value ClampSettings lets stand. Most entries use 1, so a 0 or -5 from a file
  // becomes 1; the two on/off entries use 0 so that they can be switched off.
  std::int32_t Least = 1;
};
// Pointers to members let one table drive reading, writing and clamping, so a new limit needs only
// a line here. Older files simply lack the name and keep the default.
constexpr TNamedLimit NamedLimits[] = {
    {"MaxConnections", &TNetworkLimits::MaxConnections},
    {"MaxConnectionsPerAddress", &TNetworkLimits::MaxConnectionsPerAddress},
    {"MaxUnauthenticated", &TNetworkLimits::MaxUnauthenticated},
    {"MaxUnauthenticatedPerAddress", &TNetworkLimits::MaxUnauthenticatedPerAddress},
    {"LoginWaitMs", &TNetworkLimits::LoginWaitMs},
    {"WholeMessageMs", &TNetworkLimits::WholeMessageMs},
    {"MaxLoginMessage", &TNetworkLimits::MaxLoginMessage},
    {"LoginDelayStepMs", &TNetworkLimits::LoginDelayStepMs},
    {"LoginDelayMaxMs", &TNetworkLimits::LoginDelayMaxMs},
    {"LockoutRefusals", &TNetworkLimits::LockoutRefusals},
    {"LockoutMs", &TNetworkLimits::LockoutMs},
    {"LogEntriesPerMinute", &TNetworkLimits::LogEntriesPerMinute},
    {"AcceptUnboundLogins", &TNetworkLimits::AcceptUnboundLogins, 0},
    {"SealedOnly", &TNetworkLimits::SealedOnly, 0},
};

// The memory budgets by their names in the file, among the named numbers.
constexpr std::pair<const char*, std::int32_t TMemoryBudgets::*> NamedBudgets[] = {
    {"MaxUserMemoryMB", &TMemoryBudgets::MaxUserMemoryMB},
    {"MaxServerMemoryMB", &TMemoryBudgets::MaxServerMemoryMB},
};

// The disk budgets by their names in the file, among the named numbers.
constexpr std::pair<const char*, std::int32_t TDiskBudgets::*> NamedDiskBudgets[] = {
    {"MaxSessionDiskMB", &TDiskBudgets::MaxSessionDiskMB},
    {"MaxUserDiskMB", &TDiskBudgets::MaxUserDiskMB},
    {"MaxServerDiskMB", &TDiskBudgets::MaxServerDiskMB},
};

// The TLS settings by their names in the file: the switches among the
// named numbers, the file names among the named texts after them.
constexpr std::pair<const char*, bool TTlsSettings::*> NamedTlsSwitches[] = {
    {"TlsData", &TTlsSettings::Data},
    {"TlsAdmin", &TTlsSettings::Admin},
};
constexpr std::pair<const char*, std::string TTlsSettings::*> NamedTexts[] = {
    {"TlsCertificateFile", &TTlsSettings::CertificateFile},
    {"TlsKeyFile", &TTlsSettings::KeyFile},
};

// Thrown wherever the bytes break the layout. Load catches it with the other failures and turns it
// into one message for the log and the caller.
class ECorrupt : public std::runtime_error {
 public:
  ECorrupt() : std::runtime_error("damaged configuration data") {}
};

// Reads the body's items; every count and length is checked against what
// is left before it is used.
class TBodyReader {
 public:
  TBodyReader(const std::uint8_t* data, std::size_t size, bool scrambled = false)
      : Data(data), Size(size), Scrambled(scrambled) {}
  // Each read passes through here. Pos never exceeds Size, so Size - Pos cannot wrap: with 10
  // bytes and Pos at 8, a request for 4 is more than the 2 left and throws. Testing Pos + n > Size
  // instead could overflow for a huge n. The pointer returned leads into the caller's buffer and
  // lives only as long as that buffer.
  const std::uint8_t* Take(std::size_t n) {
    if (n > Size - Pos) throw ECorrupt();
    const std::uint8_t* p = Data + Pos;
    Pos += n;
    return p;
  }
  std::uint8_t Byte() { return *Take(1); }
  bool Boolean() { return Byte() != 0; }
  std::uint16_t Word() { return LoadUInt16(Take(2)); }
  std::int32_t Int() { return LoadInt32(Take(4)); }
  std::int64_t Int64() { return LoadInt64(Take(8)); }
  double Double() {
    const double value = LoadDouble(Take(8));
    // NaN has to be stopped here, because it is neither below nor above a bound and would slip
    // through the date range check in Body.
    if (!std::isfinite(value)) throw ECorrupt();
    return value;
  }
  std::string Text() {
    const std::int32_t n = Int();
    // The sign is tested before the cast; a length of -1 would otherwise become a huge unsigned
    // number.
    if (n < 0 || static_cast<std::size_t>(n) > MaxText) throw ECorrupt();
    const std::uint8_t* p = Take(static_cast<std::size_t>(n));
    std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    // Only the characters are scrambled in the old layout; the length in front of them is plain
    // and has been checked by now.
    if (Scrambled) ScrambleBytes(text.data(), n, OldSeed1, OldSeed2);
    return text;
  }
  // A count of items that take at least minItem bytes each.
  std::int32_t Count(std::size_t minItem) {
    // Refuses an impossible count before the loop over it starts. With 100 bytes left and entries
    // of at least 17 bytes, 100 / 17 allows 5 entries, so a count of 6 is damage. Dividing avoids
    // the overflow that multiplying n by minItem could bring.
    const std::int32_t n = Int();
    if (n < 0 || static_cast<std::size_t>(n) > (Size - Pos) / minItem) throw ECorrupt();
    return n;
  }
  bool AtEnd() const { return Pos == Size; }

  // The items of one list, for TConfiguration::Body.
  static constexpr bool Reading = true;
  // The fold over the comma operator runs strictly left to right, so the order of the arguments at
  // the call is the order of the bytes in the file. The type of each field picks the Get overload
  // and with it the width read.
  template <class... T>
  void operator()(T&... fields) {
    (Get(fields), ...);
  }
  // Appends to the list, so the caller must have emptied it; DecodeFile does so through Clear.
  void Texts(std::vector<std::string>& list) {
    for (std::int32_t n = Count(4); n > 0; --n) list.push_back(Text());
  }
  // minItem: the fewest bytes an entry takes, its name among them.
  template <class T, class TFields>
  void Entries(TNamedList<T>& list, std::size_t minItem, TFields fields) {
    for (std::int32_t n = Count(minItem); n > 0; --n) {
      std::string name = Text();
      // Starts from a fresh default item, so a field that an older version of the file lacks keeps
      // its default.
      T item{};
      fields(item);
      // Two names that TNameLess treats as equal count as damage, rather than one entry silently
      // winning over the other.
      if (!list.emplace(std::move(name), std::move(item)).second) throw ECorrupt();
    }
  }

 private:
  void Get(bool& value) { value = Boolean(); }
  void Get(std::uint8_t& value) { value = Byte(); }
  void Get(std::uint16_t& value) { value = Word(); }
  // The bits pass through a signed int unchanged in both directions: rights of 0xFFFFFFFF are
  // written as -1 and come back as 0xFFFFFFFF.
  void Get(std::uint32_t& value) { value = static_cast<std::uint32_t>(Int()); }
  void Get(double& value) { value = Double(); }
  void Get(std::string& value) { value = Text(); }
  template <std::size_t N>
  void Get(std::array<std::uint8_t, N>& bytes) {
    std::copy_n(Take(N), N, bytes.begin());
  }

  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Pos = 0;
  bool Scrambled;
};

// The counterpart of TBodyReader with the same calls, so that Body compiles against either one.
// Each Put must write exactly the width that the matching Get reads.
class TBodyWriter {
 public:
  void Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    Out.insert(Out.end(), b, b + n);
  }
  void Byte(std::uint8_t v) { Out.push_back(v); }
  void Word(std::uint16_t v) {
    std::uint8_t b[2];
    StoreUInt16(b, v);
    Bytes(b, 2);
  }
  void Int(std::int32_t v) {
    std::uint8_t b[4];
    StoreInt32(b, v);
    Bytes(b, 4);
  }
  void Double(double v) {
    std::uint8_t b[8];
    StoreDouble(b, v);
    Bytes(b, 8);
  }
  void Text(std::string_view text) {
    // Cuts to what the reader accepts; a text of 300 bytes written whole would make the file
    // unreadable at the next start. The length written is that of the cut text.
    const std::size_t n = std::min(text.size(), Utf8CutLength(text, MaxText));
    Int(static_cast<std::int32_t>(n));
    Bytes(text.data(), n);
  }

  static constexpr bool Reading = false;
  // False keeps Body from taking its early return for short files, so the session limits are
  // written as well.
  bool AtEnd() const { return false; }  // a writer writes all there is
  template <class... T>
  void operator()(const T&... fields) {
    (Put(fields), ...);
  }
  void Texts(const std::vector<std::string>& list) {
    Int(static_cast<std::int32_t>(list.size()));
    for (const std::string& text : list) Text(text);
  }
  // The middle parameter is the reader's minimum entry size; it has no meaning when writing and is
  // there only to keep the two signatures alike.
  template <class T, class TFields>
  void Entries(const TNamedList<T>& list, std::size_t, TFields fields) {
    Int(static_cast<std::int32_t>(list.size()));
    for (const auto& [name, item] : list) {
      Text(name);
      fields(item);
    }
  }

  std::vector<std::uint8_t> Out;

 private:
  void Put(bool value) { Byte(value ? 1 : 0); }
  void Put(std::uint8_t value) { Byte(value); }
  void Put(std::uint16_t value) { Word(value); }
  void Put(std::uint32_t value) { Int(static_cast<std::int32_t>(value)); }
  void Put(double value) { Double(value); }
  void Put(const std::string& value) { Text(value); }
  template <std::size_t N>
  void Put(const std::array<std::uint8_t, N>& bytes) {
    Bytes(bytes.data(), N);
  }
};

std::string Cut(std::string_view text) { return std::string(text.substr(0, Utf8CutLength(text, MaxText))); }

template <class T>
T* Find(TNamedList<T>& list, std::string_view name) {
  auto it = list.find(name);
  return it == list.end() ? nullptr : &it->second;
}
template <class T>
const T* Find(const TNamedList<T>& list, std::string_view name) {
  auto it = list.find(name);
  return it == list.end() ? nullptr : &it->second;
}

bool Matches(std::string_view text, std::string_view pattern) { return WildcardMatch(text, pattern, false, "", false); }

// The first pattern that matches in the list's order decides alone; the rights of several matching
// patterns are not joined. A wide pattern that sorts earlier therefore hides a narrower one after
// it. No match gives 0, which is no rights.
std::uint32_t RightsOf(const TNamedList<std::uint32_t>& users, std::string_view userName) {
  for (const auto& [pattern, rights] : users)
    if (Matches(userName, pattern)) return rights;
  return 0;
}

// Makes a relative path absolute against the process's current directory at the time of the call,
// then resolves dots by text alone: with /srv current, data/../db becomes /srv/db. Symbolic links
// are not followed, and the folder need not exist.
std::string ExpandPath(std::string_view directory) {
  std::string path = NormalizePathDelimiters(directory);
  if (path.empty() || path.front() != '/') {
    std::string current = OsCurrentDirectory();
    if (!current.empty() && current.back() != '/') current += '/';
    path = current + path;
  }
  return std::filesystem::path(path).lexically_normal().string();
}

// Has a side effect: a missing folder is created along with its parents. An empty name passes
// without touching the disk.
bool DirectoryUsable(std::string_view directory) {
  if (directory.empty()) return true;
  std::error_code error;
  const std::filesystem::path path(ExpandPath(directory));
  if (std::filesystem::is_directory(path, error)) return true;
  std::filesystem::create_directories(path, error);
  // The error code is what counts here, because create_directories also returns false when there
  // was nothing left to create. The second look makes sure that a folder really stands there.
  return !error && std::filesystem::is_directory(path, error);
}

}  // namespace

// Reads until a call returns 0 bytes and closes the handle on each of its own error exits. The
// size is checked after a chunk is added, so the buffer passes the limit by at most one chunk of
// 64 KB before the read is given up.
std::vector<std::uint8_t> ReadServerFile(const std::string& name) {
  const TOsHandle handle = OsOpenFile(name, {.ReadOnly = true});
  if (handle == InvalidOsHandle) throw std::runtime_error("cannot be opened");
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::int32_t n = OsReadFile(handle, chunk, sizeof chunk);
    if (n < 0) {
      OsCloseFile(handle);
      throw std::runtime_error("cannot be read");
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > MaxFileSize) {
      OsCloseFile(handle);
      throw ECorrupt();
    }
  }
  OsCloseFile(handle);
  return bytes;
}

// Writes bytes under a temporary name beside name, flushes them and puts
// the file in name's place in one step.
void ReplaceServerFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string temporary = name + ".tmp";
  OsDeleteFile(temporary);  // left by a writer that died
  const TOsHandle handle = OsCreateNewFile(temporary, true);
  if (handle == InvalidOsHandle) RaiseError(EngineCodeForOsError(OsLastError()), {.TableName = temporary});
  // A short write counts as a failure too, which is why the result is compared with the full size
  // and not just tested for an error.
  bool ok = OsWriteFile(handle, bytes.data(), static_cast<std::int32_t>(bytes.size())) ==
            static_cast<std::int32_t>(bytes.size());
  // The data is flushed before the rename, so that the real name does not come to stand for
  // contents still waiting to be written.
  ok = ok && OsFlushFile(handle);
  // The close stands first in the condition so that it also runs after a failed write; in the
  // other order, && would skip it and leak the handle.
  ok = OsCloseFile(handle) && ok;
  if (!ok || !OsReplaceFile(temporary, name)) {
    // The error is fetched before the temporary file is deleted, because that call may change it.
    // A short write may leave no error at all, hence the general input/output error as a
    // substitute for 0.
    const int error = OsLastError();
    OsDeleteFile(temporary);
    RaiseError(EngineCodeForOsError(error != 0 ? error : EIO), {.TableName = name});
  }
}

// The order of all named lists, and with it what counts as the same name: Anna and anna are one
// user. Names come back from the lists in this order too.
bool TNameLess::operator()(std::string_view a, std::string_view b) const { return CompareTextNoCase(a, b) < 0; }

std::string ConfigBackupFileName(std::string_view fileName) { return ForceFileExt(fileName, ".scf", ".scb"); }

std::string ConfigFileNameOf(std::string_view setting) {
  // Blanks around the setting are dropped first, so one made of blanks alone also falls back to
  // the built-in base name.
  const std::string_view trimmed = TrimBlanks(setting);
  return ForceFileExt(trimmed.empty() ? std::string_view("darozi") : trimmed, ".scf", ".scf");
}

// A password is set at once so that Cipher exists from the start; EncodeFile and DecodeFile use it
// without checking for null. Nothing is read from disk until Load.
TConfiguration::TConfiguration(TConfigLog log) : OnLog(std::move(log)) {
  Settings.TempFolder = OsTempDirectory();
  SetPassword("quorndimple");
}

TConfiguration::~TConfiguration() = default;

// Load and Save call this with Lock held, so the log function must not wait for another thread
// that needs this object. Without a log function the entry is dropped.
void TConfiguration::Log(std::uint8_t eventType, std::uint8_t category, const std::string& text) const {
  if (OnLog) OnLog(eventType, category, text);
}

void TConfiguration::SetFileName(std::string_view fileName) {
  std::lock_guard guard(Lock);
  File = fileName;
}

std::string TConfiguration::FileName() const { return Locked(File); }

void TConfiguration::SetPassword(std::string_view password) {
  std::lock_guard guard(Lock);
  // Compared exactly: a password that differs in letter case is another key.
  if (Cipher && password == Password) return;
  Password = Cut(password);
  const TMD5Digest key = MD5DigestOfString(Password);
  // The key is the MD5 digest of the cut password. The file is not rewritten here: until the next
  // save it stays encrypted with the earlier key, and IsModified is left as it was.
  Cipher = GetDataEngine().CryptoInit(key);
}

bool TConfiguration::Modified() const { return Locked(IsModified); }

// Takes no lock itself, so callers must hold it. The file name, password, cipher and IsModified
// stay untouched, so a load can follow directly. The login counts and running marks kept in the
// users and events are lost with them.
void TConfiguration::Clear() {
  Settings = TConfigSettings{};
  Limits = TNetworkLimits{};
  Budgets = TMemoryBudgets{};
  Tls = TTlsSettings{};
  Disk = TDiskBudgets{};
  Settings.TempFolder = OsTempDirectory();
  Users.clear();
  Databases.clear();
  Procedures.clear();
  Events.clear();
}

// Fills memory only; it neither marks the configuration as modified nor saves it, which Load does
// after calling it.
void TConfiguration::SetDefaults() {
  std::lock_guard guard(Lock);
  Clear();
  // An address must match some allowed pattern, so with an empty list nobody could connect to a
  // new server.
  Settings.AllowedAddresses = {"*"};
  TConfigUser admin;
  admin.Caption = "Server Administrator";
  admin.Password = DefaultAdminPassword;
  admin.Description =
      "Default Administrator - For security reasons please remove after establishing existing users and "
      "administrators";
  admin.IsAdministrator = true;
  Users.emplace(DefaultAdminName, admin);
}

// Runs after a file is decoded and after a setter has replaced a group, so values from both
// sources obey the same ranges. A sweep interval of 0 becomes 1 and one of 5000 becomes 3600. The
// caller holds Lock.
void TConfiguration::ClampSettings() {
  Settings.RequestWaitSeconds = std::max(Settings.RequestWaitSeconds, MinRequestWaitSeconds);
  Settings.DeadSessionSweepSeconds = std::clamp<std::uint16_t>(Settings.DeadSessionSweepSeconds, 1, MaxSweepSeconds);
  Settings.TempFolder = Cut(Settings.TempFolder);
  for (auto* list : {&Settings.AllowedAddresses, &Settings.DeniedAddresses})
    for (std::string& pattern : *list) pattern = Cut(pattern);
  // Limits of 0 or less are raised to the entry's own minimum, while negative memory and disk
  // budgets below become 0.
  for (const TNamedLimit& limit : NamedLimits) Limits.*limit.Value = std::max(Limits.*limit.Value, limit.Least);
  for (const auto& [name, field] : NamedBudgets) Budgets.*field = std::max(Budgets.*field, 0);
  for (const auto& [name, field] : NamedDiskBudgets) Disk.*field = std::max(Disk.*field, 0);
  for (const auto& [name, field] : NamedTexts) Tls.*field = Cut(Tls.*field);
}

// The one description of the body's layout. TSelf is const when writing, and the checks on
// TIo::Reading drop the reading-only steps when the code is compiled for the writer. Moving,
// adding or removing a field changes the file format, so a new one needs a version test or a place
// at the end that older files may lack.
template <class TIo, class TSelf>
void TConfiguration::Body(TIo& io, TSelf& self, std::int64_t version) {
  io.Texts(self.Settings.AllowedAddresses);
  io.Texts(self.Settings.DeniedAddresses);
  auto& s = self.Settings;
  io(s.LoginsSuspended, s.ConnectionLimit, s.RequestWaitSeconds, s.DeadSessionSweepSeconds, s.DeadSessionLifetime,
     s.DeadSessionLimit, s.TempFolder);
  // The 17 is four length fields of 4 bytes (name, caption, password, description) and 1 byte for
  // the flag. The connection limit is left out of the sum because older files do not have it.
  io.Entries(self.Users, 17, [&](auto& user) {
    io(user.Caption, user.Password, user.Description, user.IsAdministrator);
    if (version >= FirstWithUserLimit) io(user.ConnectionLimit);
  });
  // The rights of each user pattern: a byte in the old layout, an int since.
  const auto grants = [&](auto& users) {
    if (version >= FirstCurrentLayout) {
      io.Entries(users, 8, [&](auto& rights) { io(rights); });
    } else if constexpr (TIo::Reading) {
      io.Entries(users, 5, [&](std::uint32_t& rights) { rights = io.Byte(); });
    }
  };
  // At least 12 bytes: the lengths of the name and the directory and the count of grants, 4 each.
  // The description is not counted, as older versions lack it.
  io.Entries(self.Databases, 12, [&](auto& database) {
    if (version >= FirstWithDatabaseDescription) io(database.Description);
    io(database.Directory);
    // Done while reading so that a path from an older file has the same form as one set through
    // SetDatabase.
    if constexpr (TIo::Reading) database.Directory = NormalizePathDelimiters(database.Directory);
    grants(database.Users);
  });
  if (version >= FirstWithProcedures) {
    io.Entries(self.Procedures, 8, [&](auto& procedure) {
      if (version >= FirstWithProcedureDescription) io(procedure.Description);
      grants(procedure.Users);
    });
  }
  // The old layout ends here, and ReadOldLayout then demands that no bytes are left.
  if (version < FirstCurrentLayout) return;
  io.Entries(self.Events, 8, [&](auto& event) {
    auto& e = event.Schedule;
    // The interval is followed by two stray bytes, the first two weekday
    // flags again.
    std::array<std::uint8_t, 2> stray{e.WeekdayFlags[0], e.WeekdayFlags[1]};
    io(event.Description, e.RunKind, e.StartDate, e.EndDate, e.StartTime, e.EndTime, e.Interval, stray, e.WeekdayFlags,
       e.MonthDay, e.Weekday, e.MonthFlags, event.LastRunTime);
    // Dates outside the calendar would not convert later.
    if constexpr (TIo::Reading)
      for (double d : {e.StartDate, e.EndDate, e.StartTime, e.EndTime, event.LastRunTime})
        if (d < -693593.0 || d > 2958466.0) throw ECorrupt();
  });
  // A file without them keeps the defaults.
  if (io.AtEnd()) return;
  // These are the session limits inside Settings, not the member Limits, which holds the network
  // limits and travels among the named numbers.
  io(s.Limits.MaxHandles, s.Limits.MaxStatements, s.Limits.MaxMemoryMB, s.Limits.TransactionGraceSeconds);
}

void TConfiguration::ReadBody(const std::vector<std::uint8_t>& body, std::int64_t version) {
  TBodyReader r(body.data(), body.size());
  Body(r, *this, version);
  // Named values follow; a name this server does not know is skipped.
  if (!r.AtEnd()) {
    // An entry takes at least 8 bytes, a name length and a number. The value is read before the
    // name is looked up, so an unknown entry still moves the reader on to the next one. A known
    // name that appears twice keeps its last value.
    for (std::int32_t n = r.Count(8); n > 0; --n) {
      const std::string name = r.Text();
      const std::int32_t value = r.Int();
      for (const TNamedLimit& limit : NamedLimits)
        if (name == limit.Name) Limits.*limit.Value = value;
      for (const auto& [switchName, field] : NamedTlsSwitches)
        if (name == switchName) Tls.*field = value != 0;
      for (const auto& [budgetName, field] : NamedBudgets)
        if (name == budgetName) Budgets.*field = value;
      for (const auto& [budgetName, field] : NamedDiskBudgets)
        if (name == budgetName) Disk.*field = value;
    }
  }
  // Then named texts, likewise.
  if (!r.AtEnd()) {
    for (std::int32_t n = r.Count(8); n > 0; --n) {
      const std::string name = r.Text();
      std::string value = r.Text();
      for (const auto& [textName, field] : NamedTexts)
        if (name == textName) Tls.*field = value;
    }
  }
  // Bytes left over mean that the layout was misread somewhere, so values that looked plausible
  // are not trusted.
  if (!r.AtEnd()) throw ECorrupt();
}

// Needs at least 8 bytes, which DecodeFile has checked; with fewer, the subtraction would wrap.
// The version in front is not scrambled and is passed on to Body.
void TConfiguration::ReadOldLayout(const std::vector<std::uint8_t>& bytes) {
  TBodyReader r(bytes.data() + 8, bytes.size() - 8, true);
  Body(r, *this, LoadInt64(bytes.data()));
  if (!r.AtEnd()) throw ECorrupt();
}

// All or nothing: a failure at any step clears what was read so far and passes the exception on,
// so a half-read list of users or grants cannot remain in use.
void TConfiguration::DecodeFile(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard guard(Lock);
  Clear();
  try {
    if (bytes.size() < 8) throw ECorrupt();
    const std::int64_t version = LoadInt64(bytes.data());
    // A file of a newer version is refused, since its layout is not known here and a later save
    // would lose whatever it added.
    if (version < 0 || version > ConfigurationVersion) throw ECorrupt();
    if (version < FirstCurrentLayout) {
      ReadOldLayout(bytes);
    } else {
      std::vector<std::uint8_t> packed(bytes.begin() + 8, bytes.end());
      // The reverse order of EncodeFile, which compresses first and encrypts after. The version is
      // left plain because it decides whether there is anything to decrypt.
      GetDataEngine().DecryptBuffer(*Cipher, packed);
      ReadBody(GetDataEngine().DecompressBuffer(packed, MaxBodySize), version);
    }
    ClampSettings();
  } catch (...) {
    Clear();
    throw;
  }
  IsModified = false;
}

std::vector<std::uint8_t> TConfiguration::WriteBody() const {
  TBodyWriter w;
  Body(w, *this, ConfigurationVersion);
  // The count must equal the number of entries the four loops below write: 14 limits, 2 switches,
  // 2 memory budgets and 3 disk budgets make 21. A table written without being counted would be
  // taken for the named texts that follow.
  w.Int(static_cast<std::int32_t>(std::size(NamedLimits) + std::size(NamedTlsSwitches) + std::size(NamedBudgets) +
                                  std::size(NamedDiskBudgets)));
  for (const TNamedLimit& limit : NamedLimits) {
    w.Text(limit.Name);
    w.Int(Limits.*limit.Value);
  }
  for (const auto& [name, field] : NamedTlsSwitches) {
    w.Text(name);
    w.Int(Tls.*field ? 1 : 0);
  }
  for (const auto& [name, field] : NamedBudgets) {
    w.Text(name);
    w.Int(Budgets.*field);
  }
  for (const auto& [name, field] : NamedDiskBudgets) {
    w.Text(name);
    w.Int(Disk.*field);
  }
  w.Int(static_cast<std::int32_t>(std::size(NamedTexts)));
  for (const auto& [name, field] : NamedTexts) {
    w.Text(name);
    w.Text(Tls.*field);
  }
  // Out is a member of a local object, so it would be copied on return without the explicit move.
  return std::move(w.Out);
}

// Writes the current version whatever version was loaded, so an old file is converted by its first
// save. The result is 8 plain bytes of version followed by the encrypted data: 100 packed bytes
// give a file of 108.
std::vector<std::uint8_t> TConfiguration::EncodeFile() {
  std::lock_guard guard(Lock);
  std::vector<std::uint8_t> packed = GetDataEngine().CompressBuffer(WriteBody(), 9);
  GetDataEngine().EncryptBuffer(*Cipher, packed);
  std::vector<std::uint8_t> bytes(8 + packed.size());
  StoreInt64(bytes.data(), ConfigurationVersion);
  // An empty vector may have a null data pointer, which memcpy must not be given even for a length
  // of 0.
  if (!packed.empty()) std::memcpy(bytes.data() + 8, packed.data(), packed.size());
  return bytes;
}

void TConfiguration::Load() {
  std::lock_guard guard(Lock);
  if (!OsFileExists(File)) {
    // A new server starts with the defaults, written at once so that the
    // file exists from the first start on.
    SetDefaults();
    IsModified = true;
    // A failed write is only logged by Save, so a new server still comes up with the defaults in
    // memory and tries again at the next save.
    Save();
    return;
  }
  try {
    DecodeFile(ReadServerFile(File));
  } catch (const std::exception&) {
    // DecodeFile clears up after its own failures, but ReadServerFile can fail before it is
    // reached, with earlier contents still in memory.
    Clear();
    const std::string text = "The server configuration file " + File +
                             " is damaged or was written with another configuration password; the server does not "
                             "start with it";
    Log(LogError, CategoryConfig, text);
    throw EDatabaseError(text);
  }
}

// Catches its failures and logs them instead of throwing, and leaves IsModified set so that the
// next save tries again. A change can therefore be in force in memory and reported as done while
// the disk still holds the earlier state.
void TConfiguration::Save() {
  std::lock_guard guard(Lock);
  if (!IsModified) return;
  try {
    // Encoded before any file is touched, so a failure here leaves both the configuration and its
    // backup as they were.
    const std::vector<std::uint8_t> bytes = EncodeFile();
    if (OsFileExists(File)) {
      // The previous file's compressed image, itself put in place whole.
      const std::string backup = ConfigBackupFileName(File);
      const std::string temporary = backup + ".tmp";
      OsDeleteFile(temporary);
      TEngineFile previous(GetDataEngine());
      previous.SetFileName(File);
      previous.Open();
      previous.CompressToFile(temporary, 0);
      previous.Close();
      // The backup has to be complete before the configuration file is replaced. If it fails, the
      // exception skips ReplaceServerFile and the current file stays.
      if (!OsReplaceFile(temporary, backup)) {
        const int error = OsLastError();
        OsDeleteFile(temporary);
        RaiseError(EngineCodeForOsError(error), {.TableName = backup});
      }
    }
    ReplaceServerFile(File, bytes);
    IsModified = false;
  } catch (const std::exception& e) {
    Log(LogError, CategoryConfig, std::string("Server could not save configuration file to disk - ") + e.what());
  }
}

// Saves at once on the calling thread with Lock held, so other callers wait until the disk is
// done.
void TConfiguration::Changed() {
  IsModified = true;
  Save();
}

// --- checks

bool TConfiguration::IsAddressAllowed(std::string_view address) const {
  std::lock_guard guard(Lock);
  // A denied pattern wins over an allowed one, and an address that matches neither list is
  // refused.
  bool allowed = std::any_of(Settings.AllowedAddresses.begin(), Settings.AllowedAddresses.end(),
                             [&](const std::string& p) { return Matches(address, p); });
  if (allowed)
    allowed = std::none_of(Settings.DeniedAddresses.begin(), Settings.DeniedAddresses.end(),
                           [&](const std::string& p) { return Matches(address, p); });
  return allowed;
}

bool TConfiguration::CheckLogin(std::string_view userName, std::string_view password) const {
  std::lock_guard guard(Lock);
  const TConfigUser* user = Find(Users, userName);
  if (user == nullptr) return false;
  // Compared in full whatever differs first, so the time taken tells
  // nothing about the password.
  const std::string& expected = user->Password;
  // The length test is needed because the loop covers only the characters given: without it, ab
  // would pass for abc. A longer password is compared with 0 beyond the expected end, so the loop
  // does not read outside the stored text.
  unsigned char difference = expected.size() == password.size() ? 0 : 1;
  for (std::size_t i = 0; i < password.size(); ++i)
    difference |= static_cast<unsigned char>(password[i] ^ (i < expected.size() ? expected[i] : 0));
  return difference == 0;
}

bool TConfiguration::UserConnect(std::string_view userName) {
  std::lock_guard guard(Lock);
  TConfigUser* user = Find(Users, userName);
  // The sum is computed as int, so it cannot wrap at 65535. With a limit of 2 and 2 logins, 3
  // exceeds 2 and the login is refused; a limit of 0 admits nobody. Each success should be matched
  // by one UserDisconnect.
  if (user == nullptr || user->LoginCount + 1 > user->ConnectionLimit) return false;
  ++user->LoginCount;
  return true;
}

void TConfiguration::UserDisconnect(std::string_view userName) {
  std::lock_guard guard(Lock);
  TConfigUser* user = Find(Users, userName);
  // The guard keeps the unsigned count from wrapping to 65535 on a surplus disconnect. A user
  // deleted while logged in is simply ignored.
  if (user != nullptr && user->LoginCount > 0) --user->LoginCount;
}

std::uint16_t TConfiguration::LoginCount(std::string_view userName) const {
  std::lock_guard guard(Lock);
  const TConfigUser* user = Find(Users, userName);
  return user == nullptr ? 0 : user->LoginCount;
}

bool TConfiguration::IsAdminUser(std::string_view userName) const {
  std::lock_guard guard(Lock);
  const TConfigUser* user = Find(Users, userName);
  return user != nullptr && user->IsAdministrator;
}

bool TConfiguration::DefaultAdministratorInUse() const {
  std::lock_guard guard(Lock);
  const TConfigUser* user = Find(Users, DefaultAdminName);
  return user != nullptr && user->Password == DefaultAdminPassword;
}

std::uint32_t TConfiguration::GetDatabaseRights(std::string_view userName, std::string_view databaseName) const {
  std::lock_guard guard(Lock);
  const TConfigDatabase* database = Find(Databases, databaseName);
  // An unknown database gives 0 to administrators too, because this test comes before theirs.
  if (database == nullptr) return 0;
  if (IsAdminUser(userName)) return AllRights;
  return RightsOf(database->Users, userName);
}

// An unknown database and a missing read right both give false and leave directory as it was, so
// the caller cannot tell them apart. The path is expanded at this point because it is stored as it
// was entered and may be relative.
bool TConfiguration::GetDatabaseDirectory(std::string_view userName, std::string_view databaseName,
                                          std::string& directory) const {
  std::lock_guard guard(Lock);
  const TConfigDatabase* database = Find(Databases, databaseName);
  if (database == nullptr) return false;
  if (!IsAdminUser(userName) && (RightsOf(database->Users, userName) & RightBit(TDatabaseRight::Read)) == 0)
    return false;
  directory = ExpandPath(database->Directory);
  return true;
}

bool TConfiguration::IsProcedureAllowed(std::string_view userName, std::string_view procedureName) const {
  std::lock_guard guard(Lock);
  const TConfigProcedure* procedure = Find(Procedures, procedureName);
  // Bit 0 of the rights is the permission to run a procedure. As with databases, even an
  // administrator needs the procedure to be listed.
  return procedure != nullptr && (IsAdminUser(userName) || (RightsOf(procedure->Users, userName) & 1u) != 0);
}

std::vector<std::string> TConfiguration::GetDatabaseNames(std::string_view userName, bool onlyReadable) const {
  std::lock_guard guard(Lock);
  // With onlyReadable false the user name is not looked at and all names are returned, so the
  // caller decides who may ask for that.
  const bool all = !onlyReadable || IsAdminUser(userName);
  std::vector<std::string> names;
  for (const auto& [name, database] : Databases)
    if (all || (RightsOf(database.Users, userName) & RightBit(TDatabaseRight::Read)) != 0) names.push_back(name);
  return names;
}

std::vector<std::string> TConfiguration::GetProcedureNames(std::string_view userName, bool onlyAllowed) const {
  std::lock_guard guard(Lock);
  const bool all = !onlyAllowed || IsAdminUser(userName);
  std::vector<std::string> names;
  for (const auto& [name, procedure] : Procedures)
    if (all || (RightsOf(procedure.Users, userName) & 1u) != 0) names.push_back(name);
  return names;
}

bool TConfiguration::SetUserPassword(std::string_view userName, std::string_view password) {
  std::lock_guard guard(Lock);
  TConfigUser* user = Find(Users, userName);
  if (user == nullptr) return false;
  user->Password = Cut(password);
  Changed();
  return true;
}

// --- lists and changes

namespace {
template <class T>
std::vector<std::string> NamesOf(const TNamedList<T>& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry.first);
  return names;
}
}  // namespace

std::vector<std::string> TConfiguration::GetUserNames() const {
  std::lock_guard guard(Lock);
  return NamesOf(Users);
}

std::vector<std::string> TConfiguration::GetEventNames() const {
  std::lock_guard guard(Lock);
  return NamesOf(Events);
}

namespace {

// The changes every named list of the file shares: an entry is added only
// under a new name, and changed, removed or read only under a known one.
template <class T, class Fill>
bool AddNamed(TNamedList<T>& list, std::string_view name, Fill fill) {
  if (Find(list, name) != nullptr) return false;
  T item{};
  fill(item);
  // Reached only when the lookup found nothing, and fill runs on a separate item first, so an
  // exception in it leaves the list unchanged.
  list.emplace(Cut(name), std::move(item));
  return true;
}
template <class T, class Fill>
bool ModifyNamed(TNamedList<T>& list, std::string_view name, Fill fill) {
  T* item = Find(list, name);
  if (item == nullptr) return false;
  fill(*item);
  return true;
}
template <class T>
bool DeleteNamed(TNamedList<T>& list, std::string_view name) {
  auto it = list.find(name);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}
template <class T, class Read>
bool GetNamed(const TNamedList<T>& list, std::string_view name, Read read) {
  // The item is handed to read while the caller holds Lock. Read has to copy what it needs,
  // because a later change may alter or remove the entry.
  const T* item = Find(list, name);
  if (item == nullptr) return false;
  read(*item);
  return true;
}

}  // namespace

// Saves only when something changed, so a refused add or an unknown name does not rewrite the
// file. The result is passed on as the public method's answer.
bool TConfiguration::Saved(bool changed) {
  if (changed) Changed();
  return changed;
}

// Holds Lock over the lookup, the change and the save, so no other thread can take the same name
// in between.
template <class T, class TFill>
bool TConfiguration::SetNamed(TNamedList<T>& list, bool add, std::string_view name, TFill fill) {
  std::lock_guard guard(Lock);
  return Saved(add ? AddNamed(list, name, fill) : ModifyNamed(list, name, fill));
}

template <class T>
bool TConfiguration::RemoveNamed(TNamedList<T>& list, std::string_view name) {
  std::lock_guard guard(Lock);
  return Saved(DeleteNamed(list, name));
}

namespace {

// What an add and a change of a user or an event set.
auto UserFields(std::string_view password, std::string_view description, bool isAdministrator,
                std::uint16_t connectionLimit) {
  // The lambda keeps views of the texts, not copies, so it must be used while the caller's strings
  // still exist; SetNamed runs it at once. Caption and the login count are not set, so a change
  // leaves them as they were.
  return [=](TConfigUser& user) {
    user.Password = Cut(password);
    user.Description = Cut(description);
    user.IsAdministrator = isAdministrator;
    user.ConnectionLimit = connectionLimit;
  };
}
auto EventFields(std::string_view description, const TEventSchedule& schedule) {
  // Last run time, running mark and pending time are left alone, so editing a schedule does not
  // forget when the event last ran.
  return [=](TConfigEvent& event) {
    event.Description = Cut(description);
    event.Schedule = schedule;
  };
}

}  // namespace

bool TConfiguration::AddUser(std::string_view userName, std::string_view password, std::string_view description,
                             bool isAdministrator, std::uint16_t connectionLimit) {
  return SetNamed(Users, true, userName, UserFields(password, description, isAdministrator, connectionLimit));
}

bool TConfiguration::ModifyUser(std::string_view userName, std::string_view password, std::string_view description,
                                bool isAdministrator, std::uint16_t connectionLimit) {
  return SetNamed(Users, false, userName, UserFields(password, description, isAdministrator, connectionLimit));
}

// Grants naming this user stay in the databases and procedures, since they are patterns of their
// own and not links to the user entry.
bool TConfiguration::DeleteUser(std::string_view userName) { return RemoveNamed(Users, userName); }

bool TConfiguration::GetUser(std::string_view userName, TConfigUser& user) const {
  std::lock_guard guard(Lock);
  return GetNamed(Users, userName, [&](const TConfigUser& found) { user = found; });
}

bool TConfiguration::AddDatabase(std::string_view databaseName, std::string_view description,
                                 std::string_view directory, bool& pathInvalid) {
  return SetDatabase(true, databaseName, description, directory, pathInvalid);
}

bool TConfiguration::ModifyDatabase(std::string_view databaseName, std::string_view description,
                                    std::string_view directory, bool& pathInvalid) {
  return SetDatabase(false, databaseName, description, directory, pathInvalid);
}

bool TConfiguration::SetDatabase(bool add, std::string_view databaseName, std::string_view description,
                                 std::string_view directory, bool& pathInvalid) {
  // Lock is held from the check to the change, so what was found about the name still holds when
  // SetNamed looks it up again.
  std::lock_guard guard(Lock);
  // A folder is checked only where the add or change can go ahead.
  pathInvalid = (Find(Databases, databaseName) == nullptr) == add && !DirectoryUsable(directory);
  // False with pathInvalid set means the folder could not be used; false without it means that the
  // name is taken on an add or unknown on a change. In that second case no folder has been
  // created.
  return !pathInvalid && SetNamed(Databases, add, databaseName, [&](TConfigDatabase& database) {
    database.Description = Cut(description);
    database.Directory = Cut(NormalizePathDelimiters(directory));
  });
}

bool TConfiguration::DeleteDatabase(std::string_view databaseName) { return RemoveNamed(Databases, databaseName); }

bool TConfiguration::GetDatabase(std::string_view databaseName, std::string& description,
                                 std::string& directory) const {
  std::lock_guard guard(Lock);
  return GetNamed(Databases, databaseName, [&](const TConfigDatabase& database) {
    description = database.Description;
    directory = database.Directory;
  });
}

bool TConfiguration::AddProcedure(std::string_view procedureName, std::string_view description) {
  return SetNamed(Procedures, true, procedureName, [&](TConfigProcedure& p) { p.Description = Cut(description); });
}

bool TConfiguration::ModifyProcedure(std::string_view procedureName, std::string_view description) {
  return SetNamed(Procedures, false, procedureName, [&](TConfigProcedure& p) { p.Description = Cut(description); });
}

bool TConfiguration::DeleteProcedure(std::string_view procedureName) { return RemoveNamed(Procedures, procedureName); }

bool TConfiguration::GetProcedure(std::string_view procedureName, std::string& description) const {
  std::lock_guard guard(Lock);
  return GetNamed(Procedures, procedureName,
                  [&](const TConfigProcedure& procedure) { description = procedure.Description; });
}

// The const version does the lookup; casting const away is allowed because this overload is called
// on an object that is not const. The pointer leads into the entry itself, so it is valid only
// while Lock is held and the entry exists.
TNamedList<std::uint32_t>* TConfiguration::GrantsOf(TGrantTarget target, std::string_view name) {
  return const_cast<TNamedList<std::uint32_t>*>(std::as_const(*this).GrantsOf(target, name));
}

const TNamedList<std::uint32_t>* TConfiguration::GrantsOf(TGrantTarget target, std::string_view name) const {
  if (target == TGrantTarget::Database) {
    const TConfigDatabase* database = Find(Databases, name);
    return database == nullptr ? nullptr : &database->Users;
  }
  const TConfigProcedure* procedure = Find(Procedures, name);
  return procedure == nullptr ? nullptr : &procedure->Users;
}

bool TConfiguration::GrantTargetExists(TGrantTarget target, std::string_view name) const {
  std::lock_guard guard(Lock);
  return GrantsOf(target, name) != nullptr;
}

// False covers two cases, a missing target and a pattern that already has a grant;
// GrantTargetExists tells them apart. The pattern is not checked against the users, so it may hold
// wildcards or name nobody yet.
bool TConfiguration::AddGrant(TGrantTarget target, std::string_view name, std::string_view userName,
                              std::uint32_t rights) {
  std::lock_guard guard(Lock);
  auto* grants = GrantsOf(target, name);
  return Saved(grants != nullptr && AddNamed(*grants, userName, [&](std::uint32_t& entry) { entry = rights; }));
}

bool TConfiguration::ModifyGrant(TGrantTarget target, std::string_view name, std::string_view userName,
                                 std::uint32_t rights) {
  std::lock_guard guard(Lock);
  auto* grants = GrantsOf(target, name);
  return Saved(grants != nullptr && ModifyNamed(*grants, userName, [&](std::uint32_t& entry) { entry = rights; }));
}

bool TConfiguration::DeleteGrant(TGrantTarget target, std::string_view name, std::string_view userName) {
  std::lock_guard guard(Lock);
  auto* grants = GrantsOf(target, name);
  return Saved(grants != nullptr && DeleteNamed(*grants, userName));
}

bool TConfiguration::GetGrant(TGrantTarget target, std::string_view name, std::string_view userName,
                              std::uint32_t& rights) const {
  std::lock_guard guard(Lock);
  const auto* grants = GrantsOf(target, name);
  return grants != nullptr && GetNamed(*grants, userName, [&](std::uint32_t entry) { rights = entry; });
}

bool TConfiguration::GetGrantUserNames(TGrantTarget target, std::string_view name,
                                       std::vector<std::string>& list) const {
  std::lock_guard guard(Lock);
  const auto* grants = GrantsOf(target, name);
  // The caller's list is replaced only when the target exists; otherwise it keeps its contents and
  // the result is false.
  if (grants != nullptr) list = NamesOf(*grants);
  return grants != nullptr;
}

// The copy to return is made before the guard releases Lock, so the caller gets a consistent group
// of values and needs no lock to read it.
template <class T>
T TConfiguration::Locked(const T& member) const {
  std::lock_guard guard(Lock);
  return member;
}

// Replaces the whole group and saves even if nothing differs. A caller that wants to change one
// field has to read the group first and hand it back complete; what is stored may differ from what
// was passed, because of the clamping.
template <class T>
void TConfiguration::Replace(T& member, const T& value) {
  std::lock_guard guard(Lock);
  member = value;
  ClampSettings();
  Changed();
}

TConfigSettings TConfiguration::GetSettings() const { return Locked(Settings); }
std::uint16_t TConfiguration::RequestWaitSeconds() const { return Locked(Settings.RequestWaitSeconds); }
std::uint16_t TConfiguration::ConnectionLimit() const { return Locked(Settings.ConnectionLimit); }
TSessionLimits TConfiguration::SessionLimits() const { return Locked(Settings.Limits); }
// Also replaces the address lists and the session limits, which are part of these settings.
void TConfiguration::SetSettings(const TConfigSettings& settings) { Replace(Settings, settings); }
TNetworkLimits TConfiguration::NetworkLimits() const { return Locked(Limits); }
void TConfiguration::SetNetworkLimits(const TNetworkLimits& limits) { Replace(Limits, limits); }
TMemoryBudgets TConfiguration::MemoryBudgets() const { return Locked(Budgets); }
void TConfiguration::SetMemoryBudgets(const TMemoryBudgets& budgets) { Replace(Budgets, budgets); }
TDiskBudgets TConfiguration::DiskBudgets() const { return Locked(Disk); }
void TConfiguration::SetDiskBudgets(const TDiskBudgets& budgets) { Replace(Disk, budgets); }
TTlsSettings TConfiguration::TlsSettings() const { return Locked(Tls); }
void TConfiguration::SetTlsSettings(const TTlsSettings& settings) { Replace(Tls, settings); }

void TConfiguration::EnsureTempDirectory() {
  std::lock_guard guard(Lock);
  std::error_code error;
  if (std::filesystem::is_directory(Settings.TempFolder, error)) return;
  std::filesystem::create_directories(Settings.TempFolder, error);
  // The fallback changes memory only and is not saved here, but the next save for another reason
  // writes it to the file.
  if (error || !std::filesystem::is_directory(Settings.TempFolder, error)) Settings.TempFolder = OsTempDirectory();
}

// --- events

bool TConfiguration::AddEvent(std::string_view eventName, std::string_view description,
                              const TEventSchedule& schedule) {
  return SetNamed(Events, true, eventName, EventFields(description, schedule));
}

bool TConfiguration::ModifyEvent(std::string_view eventName, std::string_view description,
                                 const TEventSchedule& schedule) {
  return SetNamed(Events, false, eventName, EventFields(description, schedule));
}

bool TConfiguration::DeleteEvent(std::string_view eventName) { return RemoveNamed(Events, eventName); }

bool TConfiguration::GetEvent(std::string_view eventName, TConfigEvent& event) const {
  std::lock_guard guard(Lock);
  return GetNamed(Events, eventName, [&](const TConfigEvent& found) { event = found; });
}

bool TConfiguration::SetEventRunning(std::string_view eventName, bool running, TDateTime now) {
  std::lock_guard guard(Lock);
  TConfigEvent* event = Find(Events, eventName);
  if (event == nullptr) return false;
  event->Running = running;
  // The run time is fixed at the start and kept until EventCompleted, because working it out again
  // after a long run could give a later one. Neither this value nor the running mark is in the
  // file, so nothing is saved here.
  if (running) event->PendingRunTime = PendingRunTimeOf(event->Schedule, now);
  return true;
}

bool TConfiguration::EventCompleted(std::string_view eventName) {
  std::lock_guard guard(Lock);
  TConfigEvent* event = Find(Events, eventName);
  if (event == nullptr) return false;
  // Records the time set at the start, not the moment of completion, and saves it so that it
  // survives a restart. The running mark stays set until SetEventRunning is called with false.
  event->LastRunTime = event->PendingRunTime;
  Changed();
  return true;
}

}  // namespace brisel
