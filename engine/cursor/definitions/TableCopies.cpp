#include "engine/cursor/definitions/TableCopies.h"

#include <utility>

#include "engine/lib/EngineError.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

TEngineFile& TTableCopies::FileOf(char kind) const {
  if (kind == 'd') return Table.DataFile();
  if (kind == 'i') return Table.IndexFile();
  return Table.BlobFile();
}

void TTableCopies::Make(std::string_view kinds) {
  for (const char kind : kinds)
    if (kind != 'b' || Table.BlobFileInUse())
      Copies.push_back({kind, Directory.TableCopyName(Table.GetTableName(), kind)});
  // Marked before the first copy is made: nothing a killed process leaves
  // is a file no one knows of.
  Marker = Directory.MarkTableCopies(Table.GetTableName(), Copies);
  Marked = Marker != nullptr;
  for (const TDataDirectory::TRestoreCopy& each : Copies) {
    TEngineFile copy(Directory.Engine());
    copy.SetFileName(each.Path);
    copy.SetInMemory(Directory.IsMemory());
    copy.CreateFile();
    try {
      FileOf(each.Kind).CompressInto(copy, 0);
      copy.Flush();
    } catch (...) {
      try {
        copy.Close();
      } catch (const EBriselEngineError&) {
        // The copy's own failure is the one reported.
      }
      throw;
    }
    copy.Close();
  }
  if (Marked) Directory.ConfirmTableCopies(*Marker);
  Whole = true;
}

void TTableCopies::Keep(std::string_view backupKinds) {
  if (!Marked) {
    Whole = false;
    DeleteCopies();
    Copies.clear();
    return;
  }
  // The work reaches the disk before the marker stops having the copies
  // put back.
  Table.FlushOSBuffers();
  try {
    Directory.ClearTableRestore(std::move(Marker), true, backupKinds);
  } catch (const EBriselEngineError&) {
    // A copy gone means that the marker had stopped having them put back:
    // the work stands, and the next opener removes what is left. With every
    // copy there, the marker may still put them back, and so does Restore.
    if (!EveryCopyExists()) {
      Whole = false;
      Copies.clear();
      return;
    }
    throw;
  }
  Whole = false;
  Copies.clear();
}

bool TTableCopies::Restore() noexcept {
  if (Copies.empty() && Marker == nullptr) return true;
  bool back = !Whole;
  if (Whole) {
    try {
      // Changes still cached are dropped unwritten; headers and definitions
      // are read from the files put back.
      Table.DiscardBuffers({.Trim = true});
      for (const TDataDirectory::TRestoreCopy& each : Copies) {
        TEngineFile& file = FileOf(each.Kind);
        file.DecompressFromFile(each.Path);
        // On disk before the marker stops having the copies put back.
        if (Marked) file.Flush();
      }
      Table.DiscardBuffers({.Trim = true, .ReloadHeaders = true, .ReloadIndexDefinitions = true});
      back = true;
    } catch (...) {
      // What could not be done here the next opener of the table does.
    }
  }
  Whole = false;
  if (Marker != nullptr) {
    if (back) {
      try {
        Directory.ClearTableRestore(std::move(Marker), true);
      } catch (...) {
        // The marker stays: the next opener removes what is left.
      }
    }
    // A marker left is let go of, for the next opener to complete.
    Marker.reset();
  } else if (back) {
    // Copies that could not be put back stay for the user.
    DeleteCopies();
  }
  Copies.clear();
  return back;
}

bool TTableCopies::EveryCopyExists() const noexcept {
  for (const TDataDirectory::TRestoreCopy& each : Copies) {
    try {
      TEngineFile copy(Directory.Engine());
      copy.SetFileName(each.Path);
      copy.SetInMemory(Directory.IsMemory());
      if (!copy.Exists()) return false;
    } catch (...) {
      return false;
    }
  }
  return true;
}

void TTableCopies::DeleteCopies() noexcept {
  for (const TDataDirectory::TRestoreCopy& each : Copies) {
    try {
      TEngineFile copy(Directory.Engine());
      copy.SetFileName(each.Path);
      copy.SetInMemory(Directory.IsMemory());
      if (copy.Exists()) copy.DeleteFile();
    } catch (...) {
      // A copy that will not go is only a file too many.
    }
  }
}

}  // namespace brisel
