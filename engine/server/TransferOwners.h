// Who wrote each file of the server's transfer folder, and from which
// database. The folder is one set of names for every client, so the server
// rules it as it rules the databases: a file written there through it (a
// backup, an exported table) is read and replaced through it only by the
// user who wrote it, by users with the matching right on the database its
// rows came from, and by the server's administrators.
//
//   TTransferUse use(owners, path, "sales.bak", user, TTransferAccess::Replace,
//                    {.User = user, .Database = "Sales", .Kind = TTransferKind::Backup});
//   ... write path ...                  // 11013 from the constructor when refused
//   // the file, once written, is recorded as the user's when use ends
//
// The records are kept in the folder itself, in a file no client may name
// (RecordFileName), written whole at each change.
#pragma once

#include <sys/stat.h>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/server/Configuration.h"

namespace brisel {

// What wrote a file: a backup, or a table's rows as text.
enum class TTransferKind : std::uint8_t { Backup = 0, Text = 1 };

struct TTransferWriter {
  std::string User;
  std::string Database;  // as the configuration names it; empty: the writer's in-memory database
  TTransferKind Kind = TTransferKind::Backup;
  friend bool operator==(const TTransferWriter&, const TTransferWriter&) = default;
};

// Reading a file (an import, a restore, a backup's information), or writing
// one that replaces the file when it is there.
enum class TTransferAccess : std::uint8_t { Read, Replace };

class TTransferOwners {
 public:
  // The records' file in the folder, and the name it is written under
  // before it takes that place.
  static constexpr std::string_view RecordFileName = "brisel.own";
  static constexpr std::string_view RecordWorkFileName = "brisel.own.tmp";

  // folder: the transfer folder as the server's settings name it; the
  // configuration says who is an administrator and who holds which right.
  TTransferOwners(std::string folder, TConfiguration& config, TConfigLog log = {});
  TTransferOwners(const TTransferOwners&) = delete;
  TTransferOwners& operator=(const TTransferOwners&) = delete;

  // Whether path names the records' file (or its work file), which no
  // client may read or write.
  static bool IsRecordFile(std::string_view path);

 private:
  friend class TTransferUse;
  // Whether user may use the file at path so (under Lock): a file that is
  // not there may be written by anyone (and read by anyone, finding
  // nothing); one that is, by an administrator, by the user who wrote it,
  // and, when it came from a database of the configuration, by a user with
  // the right to read that database (to read the file), or to back it up
  // (to replace a backup), or to change its rows (to replace a table's
  // text). A file there with no record (put there some other way, or before
  // the server kept records) is the administrators' alone.
  bool MayUse(const std::string& path, const std::string& user, TTransferAccess access);
  // path's key: its place under the folder, "" for a path outside it.
  std::string KeyOf(const std::string& path) const;
  // The records, read from the folder at the first use (under Lock).
  std::map<std::string, TTransferWriter>& Records();
  // Records key as written by writer and saves the records, leaving out
  // those whose files are gone (under Lock).
  void Record(const std::string& key, const TTransferWriter& writer);
  bool Allowed(const TTransferWriter* writer, const std::string& user, TTransferAccess access) const;

  const std::string Folder;
  TConfiguration& Config;
  TConfigLog OnLog;
  std::mutex Lock;
  std::optional<std::map<std::string, TTransferWriter>> Loaded;
  // Files a request writes now: no other request uses them meanwhile.
  std::set<std::string> Writing;
};

// One request's use of a transfer file, from its check to its end. The
// constructor refuses (11013 naming shownName) a use MayUse does not allow,
// and any use of a file another request is writing. A write's file, when it
// is there at the end and was made or changed meanwhile, is recorded as
// writer's, whether the write succeeded or not.
class TTransferUse {
 public:
  TTransferUse(TTransferOwners& owners, std::string path, std::string_view shownName, const std::string& user,
               TTransferAccess access, TTransferWriter writer = {});
  ~TTransferUse();
  TTransferUse(const TTransferUse&) = delete;
  TTransferUse& operator=(const TTransferUse&) = delete;

 private:
  TTransferOwners& Owners;
  const std::string Path;
  const std::string Key;
  const TTransferAccess Access;
  const TTransferWriter Writer;
  // The file before the write: whether it was there, and what it was.
  bool Existed = false;
  struct stat Before {};
};

}  // namespace brisel
