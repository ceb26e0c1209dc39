// The mirror of a table a database server serves: what a remote
// directory's cursors work through in place of an open table.
//
// The server holds the files, their locks and the transaction; the mirror
// keeps what the client reads between requests: the headers and
// definitions the server describes when the session first opens the
// table (TakeDescription), the open count, and which record and table
// locks the server granted this session (with their unlocks deferred to a
// transaction's end, as a local table defers them). It opens, makes,
// deletes and renames no file and takes no file lock; everything else is
// TDataTable's own, on files that are never open.
//
//   TRemoteTable& table = ...;              // made by the remote directory
//   table.TakeDescription(description);     // the open's reply
//   table.LockRecord(7);                    // after the server granted it
//
// Not safe for concurrent use (the directory's).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/table/DataTable.h"

namespace brisel {

// What a server tells about a table its client opens: the three headers
// and the definitions (indexes: the primary, then the secondary ones).
struct TRemoteTableDescription {
  bool ReadOnlyMedia = false;
  TTableHeader DataHeader{};
  TTableHeader IndexHeader{};
  TTableHeader BlobHeader{};
  std::vector<TFieldDefinition> Fields;
  std::vector<TIndexDefinition> Indexes;
  TIndexDefinition TextIndex;
};

class TRemoteTable final : public TDataTable {
 public:
  explicit TRemoteTable(TDataDirectory& directory) : TDataTable(directory) {}
  // Closes by the mirror's own steps before the table's destructor, which
  // would close it as files.
  ~TRemoteTable() override;

  // The headers and definitions become what the server describes.
  void TakeDescription(const TRemoteTableDescription& description);

  void DeleteFiles() override {}
  void RenameFiles(TDataDirectory&, std::string_view, bool) override {}
  bool HeadersFromFiles() const override { return false; }

 private:
  void OpenFirst(bool filesOnly, bool checkHeaders) override;
  void CloseLast(bool discardTemporary) override;
  void MakeFiles(const TTableCreateParams&) override {}
  // The server granted or released the lock; the mirror only records it.
  bool TakeRecordLock(std::int32_t) override { return false; }
  void GiveBackRecordLock(std::int32_t) override {}
  bool TakeTableLock() override { return false; }
  void GiveBackTableLock() override {}
};

}  // namespace brisel
