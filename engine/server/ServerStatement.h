// A client's SQL statement on the server: the engine's statement and the
// database handle it was made on, by which it goes when the client closes
// that database. Held in the session's statement table (DataServer.h) and
// used by that session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/QueryStatement.h"

namespace brisel {

struct TServerStatement {
  TServerStatement(TDataDirectory& directory, std::uint32_t directoryHandle)
      : Statement(std::make_unique<TQueryStatement>(directory)), DirectoryHandle(directoryHandle) {}

  std::unique_ptr<TQueryStatement> Statement;
  std::uint32_t DirectoryHandle;
  // A SELECT's result cursor and its directory as the client knows them
  // (0: none); the cursor's handle dies before the statement.
  std::uint32_t ResultCursorHandle = 0;
  std::uint32_t ResultDirectoryHandle = 0;
  // The transfer-folder file its EXPORT or IMPORT was last resolved to,
  // and the name the statement gave it.
  std::string TransferFile;
  std::string TransferName;
  // Its last prepare succeeded: only then is there something to run or save.
  bool Prepared = false;
};

}  // namespace brisel
