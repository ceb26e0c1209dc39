/*
 * Guards the transfer folder by remembering who wrote each file and checking that record before a
 * file is used. A TTransferUse spans one request: its constructor checks the request through
 * MayUse, Records and Allowed, and its destructor passes a changed file to Record, which saves the
 * whole map. Lock is held during those two steps but not between them, so a write in progress is
 * marked by its key in Writing. The TTransferOwners must outlive its uses, since each keeps a
 * reference to it.
 */
#include "engine/server/TransferOwners.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsFiles.h"
#include "engine/server/LogRecord.h"
#include "engine/storage/session/DatabaseRights.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

namespace {

constexpr std::uint8_t CategoryFiles = 14;
// The records' file: this mark, then one field of the count and four per
// record (the file's place under the folder, the writer, the database, the
// kind).
constexpr std::string_view RecordsMark = "BRXOWN01";
constexpr std::size_t MaxRecordField = 4096;

// canonical resolves symbolic links and needs the folder to exist. An empty result stands for any
// failure, and callers test for it before building a path.
std::filesystem::path CanonicalFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::canonical(NormalizePathDelimiters(folder), error);
  return error ? std::filesystem::path() : base;
}

bool Exists(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// A file renamed into place normally shows another inode, and one rewritten in place shows a new
// modification time, compared to the nanosecond.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Raises on a wrong mark, an unknown kind or leftover bytes, so a caller gets the complete map or
// nothing. If a key appears twice, the later record wins.
std::map<std::string, TTransferWriter> DecodeRecords(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < RecordsMark.size() || std::memcmp(bytes.data(), RecordsMark.data(), RecordsMark.size()) != 0)
    RaiseError(BRISEL_UNCOMPRESS);
  TFieldReader in{std::span<const std::uint8_t>(bytes).subspan(RecordsMark.size())};
  auto text = [&in] {
    const auto field = in.Field(MaxRecordField);
    return std::string(reinterpret_cast<const char*>(field.data()), field.size());
  };
  std::map<std::string, TTransferWriter> records;
  const std::uint32_t count = in.UInt();
  for (std::uint32_t n = 0; n < count; ++n) {
    std::string key = text();
    TTransferWriter writer;
    writer.User = text();
    writer.Database = text();
    const std::uint8_t kind = in.Byte();
    // Checked before the cast so that no value outside the enum gets in: 0 and 1 pass, 2 raises.
    if (kind > static_cast<std::uint8_t>(TTransferKind::Text)) RaiseError(BRISEL_UNCOMPRESS);
    writer.Kind = static_cast<TTransferKind>(kind);
    records[std::move(key)] = std::move(writer);
  }
  if (!in.AtEnd()) RaiseError(BRISEL_UNCOMPRESS);
  return records;
}

// The order of fields must match DecodeRecords, which reads them by position alone.
std::vector<std::uint8_t> EncodeRecords(const std::map<std::string, TTransferWriter>& records) {
  TFieldWriter out;
  out.UInt(static_cast<std::uint32_t>(records.size()));
  for (const auto& [key, writer] : records) {
    out.Field(key.data(), key.size());
    out.Field(writer.User.data(), writer.User.size());
    out.Field(writer.Database.data(), writer.Database.size());
    out.Byte(static_cast<std::uint8_t>(writer.Kind));
  }
  const auto payload = out.Payload();
  std::vector<std::uint8_t> bytes(RecordsMark.size() + payload.size());
  // The inner copy returns the position just after the mark, so the payload starts at byte 8.
  std::copy(payload.begin(), payload.end(), std::copy(RecordsMark.begin(), RecordsMark.end(), bytes.begin()));
  return bytes;
}

}  // namespace

TTransferOwners::TTransferOwners(std::string folder, TConfiguration& config, TConfigLog log)
    : Folder(std::move(folder)), Config(config), OnLog(std::move(log)) {}

// Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is taken as
// the name.
bool TTransferOwners::IsRecordFile(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  return SameFileNameText(name, RecordFileName) || SameFileNameText(name, RecordWorkFileName);
}

// Compares text only, so path must already be in the folder's canonical form. With the base
// /srv/t, /srv/t/a/b.bak gives a/b.bak, while /srv/tx/b.bak fails the slash test and /srv/t/ is
// too short; both give an empty key.
std::string TTransferOwners::KeyOf(const std::string& path) const {
  const std::string base = CanonicalFolder(Folder).string();
  if (base.empty() || path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
      path[base.size()] != '/')
    return {};
  return path.substr(base.size() + 1);
}

std::map<std::string, TTransferWriter>& TTransferOwners::Records() {
  if (Loaded) return *Loaded;
  // Set before reading, so a missing or unreadable file leaves an empty map and is not tried again
  // by later calls.
  Loaded.emplace();
  const std::filesystem::path base = CanonicalFolder(Folder);
  if (base.empty()) return *Loaded;
  const std::string file = (base / RecordFileName).string();
  struct stat st {};
  if (!Exists(file, st)) return *Loaded;
  try {
    *Loaded = DecodeRecords(ReadServerFile(file));
  } catch (const std::exception&) {
    // Without its records every file of the folder is the administrators'
    // until it is written again.
    if (OnLog)
      OnLog(static_cast<std::uint8_t>(TLogType::Error), CategoryFiles,
            "The record of who wrote the transfer folder's files " + file +
                " cannot be read; its files are left to the administrators");
  }
  return *Loaded;
}

// Memory is updated first, so the new writer counts even when the save fails. OnLog runs with Lock
// held and must not begin or end a TTransferUse, as the mutex is not recursive.
void TTransferOwners::Record(const std::string& key, const TTransferWriter& writer) {
  std::map<std::string, TTransferWriter>& records = Records();
  records[key] = writer;
  const std::filesystem::path base = CanonicalFolder(Folder);
  // With an empty base the keys would resolve against the working directory, and the pruning below
  // could drop valid records.
  if (base.empty()) return;
  std::erase_if(records, [&](const auto& record) {
    struct stat st {};
    return !Exists((base / record.first).string(), st);
  });
  const std::string file = (base / RecordFileName).string();
  try {
    ReplaceServerFile(file, EncodeRecords(records));
  } catch (const std::exception& e) {
    // The records in memory still rule while the server runs.
    if (OnLog)
      OnLog(static_cast<std::uint8_t>(TLogType::Error), CategoryFiles,
            "Server could not save the record of who wrote the transfer folder's files to " + file + " - " + e.what());
  }
}

// Administrators are tested first because a null writer, meaning no record, refuses everyone else.
// For another user, reading needs Read, replacing a Backup file needs Backup, and replacing a Text
// file needs Update on the recorded database.
bool TTransferOwners::Allowed(const TTransferWriter* writer, const std::string& user, TTransferAccess access) const {
  if (Config.IsAdminUser(user)) return true;
  if (writer == nullptr) return false;
  if (CompareShortText(writer->User, user) == 0) return true;
  if (writer->Database.empty()) return false;  // an in-memory database is its session's alone
  TDatabaseRight right = TDatabaseRight::Read;
  if (access == TTransferAccess::Replace)
    right = writer->Kind == TTransferKind::Backup ? TDatabaseRight::Backup : TDatabaseRight::Update;
  return (Config.GetDatabaseRights(user, writer->Database) & RightBit(right)) != 0;
}

// The order matters: a path where nothing exists is allowed before its key is looked at, while an
// existing file outside the folder is refused even to administrators.
bool TTransferOwners::MayUse(const std::string& path, const std::string& user, TTransferAccess access) {
  struct stat st {};
  if (!Exists(path, st)) return true;
  const std::string key = KeyOf(path);
  if (key.empty()) return false;
  const std::map<std::string, TTransferWriter>& records = Records();
  const auto it = records.find(key);
  return Allowed(it != records.end() ? &it->second : nullptr, user, access);
}

// Key is built from the member Path, because the parameter has been moved from by then; this
// relies on Path being declared before Key.
TTransferUse::TTransferUse(TTransferOwners& owners, std::string path, std::string_view shownName,
                           const std::string& user, TTransferAccess access, TTransferWriter writer)
    : Owners(owners), Path(std::move(path)), Key(owners.KeyOf(Path)), Access(access), Writer(std::move(writer)) {
  std::lock_guard guard(Owners.Lock);
  if (Key.empty() || Owners.Writing.contains(Key) || !Owners.MayUse(Path, user, access))
    RaiseError(BRISEL_OSEACCES, {.TableName = std::string(shownName)});
  if (Access != TTransferAccess::Replace) return;
  Existed = Exists(Path, Before);
  // Comes last because a constructor that throws never runs its destructor: a refused request
  // neither leaves a key behind nor erases the one held by the request that is writing.
  Owners.Writing.insert(Key);
}

TTransferUse::~TTransferUse() {
  if (Access != TTransferAccess::Replace) return;
  std::lock_guard guard(Owners.Lock);
  Owners.Writing.erase(Key);
  struct stat after {};
  // A file that was there and is unchanged keeps its earlier writer, so a write that failed before
  // touching it does not change whose it is.
  if (!Exists(Path, after) || (Existed && SameFile(Before, after))) return;
  // An exception leaving a destructor would terminate the process, so it must be caught here.
  try {
    Owners.Record(Key, Writer);
  } catch (const std::exception&) {
    // Out of memory: the file stays as it was recorded.
  }
}

}  // namespace brisel
