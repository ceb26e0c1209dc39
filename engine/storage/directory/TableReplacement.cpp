// Putting a rebuilt table's files in the place of a table's own.
//
// A table is three files, and no file system renames three files in one
// step. So before the first rename, a replacement writes a small marker
// file beside the table ("<table>.rpl") naming the new files and whether
// the old ones are kept as backups, and flushes it. Every step after that
// can be done again: a new file that still exists has not been put in
// place yet, an old file that is still in place has not been moved aside.
// Whoever opens, renames or deletes a table whose marker exists (the
// process that died midway, or any other) first completes the replacement
// under a lock on the marker, then removes the marker. At every moment the
// table is therefore either the old one (no marker yet) or the new one (a
// marker, completed before anyone looks at the files).
//
// Marker file, text lines: "replace 1", the new table's name, "backup" or
// "delete", the files the new table has ("d", "i", "b" for data, index
// and BLOB file), "end". A marker without its last line was cut short
// before any file moved and is simply removed.
//
// A change made in place (a repair) uses the same marker the other way
// round: its files were first copied as images to the backup extensions
// added to their own ("<table>.dat" + ".dbk"), then
// the marker "restore 1", the files copied, "end" is written, and it is
// held open and locked for as long as the change runs. Finding it unlocked
// means its process died with the table half changed: the copies go back
// in place before anyone looks at the files. Found locked, it belongs to a
// change still running, whose exclusive use of the table keeps the opener
// out anyway, so the opener does not wait for it.

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

constexpr std::string_view MarkerExtension = ".rpl";
constexpr std::string_view MarkerHead = "replace 1";
constexpr std::string_view MarkerEnd = "end";
constexpr std::string_view RestoreHead = "restore 1";
// How long an opener waits for another process's replacement to finish.
constexpr int LockAttempts = 500;
constexpr std::chrono::milliseconds LockPause{10};

struct TFileKind {
  char Letter;
  const std::string TEngineSettings::*Extension;
  const std::string TEngineSettings::*BackupExtension;
};

constexpr std::array<TFileKind, 3> FileKinds{{
    {'d', &TEngineSettings::TableDataExtension, &TEngineSettings::TableDataBackupExtension},
    {'i', &TEngineSettings::TableIndexExtension, &TEngineSettings::TableIndexBackupExtension},
    {'b', &TEngineSettings::TableBlobExtension, &TEngineSettings::TableBlobBackupExtension},
}};

struct TMarker {
  std::string NewName;
  bool KeepBackup = false;
  std::string Files;
};

std::string MarkerText(const TMarker& marker) {
  return std::string(MarkerHead) + "\n" + marker.NewName + "\n" + (marker.KeepBackup ? "backup" : "delete") + "\n" +
         marker.Files + "\n" + std::string(MarkerEnd) + "\n";
}

// False for a marker cut short (or not one of ours).
bool ParseMarker(const std::string& text, TMarker& marker) {
  std::istringstream lines(text);
  std::string head, name, mode, files, end;
  if (!std::getline(lines, head) || head != MarkerHead) return false;
  if (!std::getline(lines, name) || !std::getline(lines, mode) || !std::getline(lines, files)) return false;
  if (!std::getline(lines, end) || end != MarkerEnd) return false;
  if (mode != "backup" && mode != "delete") return false;
  if (files.find_first_not_of("dib") != std::string::npos) return false;
  marker.NewName = name;
  marker.KeepBackup = mode == "backup";
  marker.Files = files;
  return true;
}

// The files of a whole restore marker; false for any other text.
bool ParseRestoreMarker(const std::string& text, std::string& files) {
  std::istringstream lines(text);
  std::string head, end;
  if (!std::getline(lines, head) || head != RestoreHead) return false;
  if (!std::getline(lines, files) || !std::getline(lines, end) || end != MarkerEnd) return false;
  return files.find_first_not_of("dib") == std::string::npos;
}

std::string ReadMarker(TEngineFile& markerFile) {
  const std::int64_t size = markerFile.GetSize();
  std::string text(static_cast<std::size_t>(std::min<std::int64_t>(size, 4096)), '\0');
  if (!text.empty()) markerFile.ReadAt(0, text.data(), static_cast<std::int32_t>(text.size()), true);
  return text;
}

}  // namespace

bool TDataDirectory::ReplacementPending(std::string_view name) {
  if (IsMemory() || IsRemote()) return false;
  TEngineFile markerFile(Engine());
  markerFile.SetFileName(ReplacementMarkerName(TableNameOf(name, false)));
  return markerFile.Exists();
}

std::string TDataDirectory::ReplacementMarkerName(const std::string& tableName) const {
  return Folder + tableName + std::string(MarkerExtension);
}

void TDataDirectory::RollReplacementForward(const std::string& tableName, const std::string& newName, bool keepBackup,
                                            std::string_view newFiles) {
  const TEngineSettings& settings = Engine().Settings();
  const auto file = [&](const std::string& name) {
    auto f = std::make_unique<TEngineFile>(Engine());
    f->SetFileName(Folder + name);
    f->SetInMemory(IsMemory());
    return f;
  };
  for (const TFileKind& kind : FileKinds) {
    const std::string ownName = tableName + settings.*kind.Extension;
    const auto setAside = [&] {
      auto own = file(ownName);
      if (!own->Exists()) return;
      if (!keepBackup) {
        own->DeleteFile();
        return;
      }
      auto backup = file(tableName + settings.*kind.BackupExtension);
      if (backup->Exists()) backup->DeleteFile();
      own->RenameFile(backup->FileName());
    };
    if (newFiles.find(kind.Letter) == std::string_view::npos) {
      // The new table has no such file: the old one goes.
      setAside();
      continue;
    }
    auto rebuilt = file(newName + settings.*kind.Extension);
    // Gone already: put in place before.
    if (!rebuilt->Exists()) continue;
    setAside();
    rebuilt->RenameFile(Folder + ownName);
  }
}

void TDataDirectory::ReplaceTable(std::string_view name, std::string_view newName, bool keepBackup) {
  const std::string tableName = TableNameOf(name, false);
  const std::string rebuiltName = TableNameOf(newName, false);
  CheckNotReadOnly(tableName);
  // The idle table objects of both names let go of their files.
  for (const std::string& each : {tableName, rebuiltName}) {
    std::size_t index = 0;
    if (IdleTableForFiles(each, index) != nullptr) FreeTable(index);
  }
  if (IsMemory()) {
    // Memory files die with the process: no marker is needed.
    RollReplacementForward(tableName, rebuiltName, keepBackup, "dib");
    return;
  }
  const TEngineSettings& settings = Engine().Settings();
  TMarker marker{rebuiltName, keepBackup, {}};
  for (const TFileKind& kind : FileKinds) {
    TEngineFile probe(Engine());
    probe.SetFileName(Folder + rebuiltName + settings.*kind.Extension);
    if (probe.Exists()) marker.Files += kind.Letter;
  }
  TEngineFile markerFile(Engine());
  markerFile.SetFileName(ReplacementMarkerName(tableName));
  try {
    markerFile.CreateFile();
    const std::string text = MarkerText(marker);
    markerFile.Write(text.data(), static_cast<std::int32_t>(text.size()));
    markerFile.Flush();
  } catch (...) {
    // Nothing moved yet: no marker may stay to move anything later.
    try {
      markerFile.Close();
    } catch (const EBriselEngineError&) {}
    if (markerFile.Exists()) markerFile.DeleteFile();
    throw;
  }
  // From here on the replacement is decided: a failure below leaves the
  // marker, and the next opener of the table completes it.
  RollReplacementForward(tableName, rebuiltName, keepBackup, marker.Files);
  markerFile.Close();
  markerFile.DeleteFile();
}

void TDataDirectory::FinishTableReplacement(const std::string& tableName) {
  if (IsMemory() || IsRemote()) return;
  TEngineFile markerFile(Engine());
  markerFile.SetFileName(ReplacementMarkerName(tableName));
  if (!markerFile.Exists()) return;
  // The process replacing the table holds the marker open alone; another
  // one finishing it holds its lock.
  bool locked = false;
  for (int attempt = 0; attempt < LockAttempts && !locked; ++attempt) {
    try {
      markerFile.Open();
      locked = markerFile.LockRange(true, 0, 1);
      if (!locked) {
        std::string files;
        const bool running = ParseRestoreMarker(ReadMarker(markerFile), files);
        markerFile.Close();
        // A change in place still under way: its table is in use.
        if (running) return;
      }
    } catch (const EBriselEngineError&) {
      // Removed in between by the one who finished it.
      if (!markerFile.Exists()) return;
    }
    if (!locked) {
      if (!markerFile.Exists()) return;
      std::this_thread::sleep_for(LockPause);
    }
  }
  if (!locked) RaiseError(BRISEL_OSEACCES, {.DatabaseName = GetDisplayName(), .TableName = tableName});
  const std::string text = ReadMarker(markerFile);
  TMarker marker;
  std::string restored;
  const bool restore = ParseRestoreMarker(text, restored);
  if (restore) {
    RestoreFromCopies(tableName, restored);
  } else if (ParseMarker(text, marker)) {
    // A name that is not one of this folder's tables is no marker of ours.
    RollReplacementForward(tableName, TableNameOf(marker.NewName, false), marker.KeepBackup, marker.Files);
  }
  markerFile.LockRange(false, 0, 1);
  markerFile.Close();
  try {
    markerFile.DeleteFile();
  } catch (const EBriselEngineError&) {
    if (markerFile.Exists()) throw;
  }
  if (restore) DeleteRestoreCopies(tableName, restored);
}

void TDataDirectory::RestoreFromCopies(const std::string& tableName, std::string_view files) {
  const TEngineSettings& settings = Engine().Settings();
  // An idle table object kept open lets go of the files; it reads them
  // again when next opened.
  std::size_t index = 0;
  static_cast<void>(IdleTableForFiles(tableName, index));
  for (const TFileKind& kind : FileKinds) {
    if (files.find(kind.Letter) == std::string_view::npos) continue;
    // Each copy is put back whole again when this is cut short: the marker
    // stays until every one is back.
    TEngineFile own(Engine());
    own.SetFileName(Folder + tableName + settings.*kind.Extension);
    own.Open();
    try {
      own.DecompressFromFile(Folder + tableName + settings.*kind.Extension + settings.*kind.BackupExtension);
      own.Flush();
    } catch (...) {
      try {
        own.Close();
      } catch (const EBriselEngineError&) {}
      throw;
    }
    own.Close();
  }
}

void TDataDirectory::DeleteRestoreCopies(const std::string& tableName, std::string_view files) {
  const TEngineSettings& settings = Engine().Settings();
  for (const TFileKind& kind : FileKinds) {
    if (files.find(kind.Letter) == std::string_view::npos) continue;
    TEngineFile copy(Engine());
    copy.SetFileName(Folder + tableName + settings.*kind.Extension + settings.*kind.BackupExtension);
    copy.SetInMemory(IsMemory());
    if (copy.Exists()) copy.DeleteFile();
  }
}

std::unique_ptr<TEngineFile> TDataDirectory::MarkTableRestore(std::string_view name, std::string_view files) {
  if (IsMemory()) return nullptr;
  const std::string tableName = TableNameOf(name, false);
  auto markerFile = std::make_unique<TEngineFile>(Engine());
  markerFile->SetFileName(ReplacementMarkerName(tableName));
  try {
    markerFile->CreateFile();
    const std::string text =
        std::string(RestoreHead) + "\n" + std::string(files) + "\n" + std::string(MarkerEnd) + "\n";
    markerFile->Write(text.data(), static_cast<std::int32_t>(text.size()));
    markerFile->Flush();
    // Made, it is held open alone; an opener of the table must be able to
    // read it and see that the change is running. Whoever takes the lock
    // before this process does cannot put copies over files this process
    // holds in exclusive use.
    markerFile->Close();
    markerFile->Open();
    if (!markerFile->LockRange(true, 0, 1)) RaiseAccessDenied(tableName);
  } catch (...) {
    // The files are not changed yet: no marker may stay to restore them.
    try {
      markerFile->Close();
    } catch (const EBriselEngineError&) {}
    if (markerFile->Exists()) markerFile->DeleteFile();
    throw;
  }
  return markerFile;
}

void TDataDirectory::UnmarkTableRestore(std::unique_ptr<TEngineFile> marker) {
  if (marker == nullptr) return;
  marker->LockRange(false, 0, 1);
  marker->Close();
  marker->DeleteFile();
}

}  // namespace brisel
