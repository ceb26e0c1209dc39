// The switches of a table's buffer writes and drops, named, so that a call
// says what it asks for:
//
//   table.FlushBuffers({.ForceHeaders = {.Data = true}, .OsFlush = true});
//   table.DiscardBuffers({.Trim = true, .ReloadHeaders = true});
//
// Every switch is off unless the call names it.
#pragma once

namespace brisel {

// One switch for each of a table's three files' headers.
struct TTableHeaders {
  bool Data = false;
  bool Index = false;
  bool Blob = false;
};

// A write of a table's cached changes (FlushBuffers). Every switch is off
// unless the call names it.
struct TTableFlushFlags {
  // Each file's cache is trimmed to its limit after the write.
  bool Trim = false;
  // The headers written whether or not they changed.
  TTableHeaders ForceHeaders{};
  // The written files are flushed to the disk.
  bool OsFlush = false;
  // The last flush of an undoable change (TDataTable::BeginChange): nothing
  // of the change is written after it.
  bool EndsChange = false;
};

// A drop of a table's cached blocks (DiscardBuffers).
struct TTableDiscardFlags {
  bool Trim = false;
  // The headers are read again from the files.
  bool ReloadHeaders = false;
  bool ReloadIndexDefinitions = false;
};

}  // namespace brisel
