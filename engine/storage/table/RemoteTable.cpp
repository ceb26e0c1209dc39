/*
 * Copies a server's description into the table's file objects and marks them open or closed, with
 * no file opened here.
 */
#include "engine/storage/table/RemoteTable.h"

namespace brisel {

// Called here because virtual calls made once the base destructor runs no longer reach this
// class's overrides, CloseLast among them.
TRemoteTable::~TRemoteTable() { CloseForGood(); }

void TRemoteTable::TakeDescription(const TRemoteTableDescription& description) {
  DataFile().SetFieldDefinitions(description.Fields);
  DataFile().TakeHeader(description.DataHeader);
  IndexFile().TakeHeader(description.IndexHeader);
  IndexFile().TakeDefinitions(description.Indexes, description.TextIndex);
  BlobFile().TakeHeader(description.BlobHeader);
  SetReadOnlyMedia(description.ReadOnlyMedia);
}

void TRemoteTable::OpenFirst(bool /*filesOnly*/, bool /*checkHeaders*/) { SetFilesOpen(true); }

void TRemoteTable::CloseLast(bool /*discardTemporary*/) {
  UnlockAll(false);
  SetFilesOpen(false);
}

}  // namespace brisel
