// The table maintenance requests: creating, restructuring, verifying,
// repairing, upgrading, emptying, deleting, renaming, optimizing and
// copying tables, building and dropping indexes, text files and table
// streams. Each checks the user's right on the cursor's database before it
// reads anything past the handle; names from the wire stay inside their
// database and paths inside the transfer folder.
#include <string>

#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/server/DataRequests.h"
#include "engine/storage/directory/DataDirectory.h"

namespace brisel {

// --- shared steps

void TDataRequests::CheckTableName(std::string_view name) {
  if (!IsValidTableName(name) || name.find(':') != std::string_view::npos) RaiseError(BRISEL_REMOTEINVREQUEST);
}

std::string TDataRequests::TargetDatabase(const std::string& name, TDataDirectory& own) {
  std::string_view trimmed = name;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  if (trimmed.empty()) {
    CheckRight(own, TDatabaseRight::Create);
    return {};
  }
  // The client's own in-memory database: every right, as when it opens it.
  if (IsMemoryDirectory(trimmed)) return "Memory";
  TConfiguration& config = Connection.Server.Config();
  std::string path;
  if (!config.GetDatabaseDirectory(Session.UserName, trimmed, path))
    Connection.Refuse(BRISEL_REMOTENODB, {.DatabaseName = std::string(trimmed)});
  if ((config.GetDatabaseRights(Session.UserName, trimmed) & RightBit(TDatabaseRight::Create)) == 0)
    Connection.Refuse(BRISEL_REMOTENOTAUTH, {.UserName = Session.UserName, .DatabaseName = std::string(trimmed)});
  return path;
}

}  // namespace brisel
