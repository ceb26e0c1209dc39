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
      if (!locked) markerFile.Close();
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
  const std::int64_t size = markerFile.GetSize();
  std::string text(static_cast<std::size_t>(std::min<std::int64_t>(size, 4096)), '\0');
  if (!text.empty()) markerFile.ReadAt(0, text.data(), static_cast<std::int32_t>(text.size()), true);
  TMarker marker;
  if (ParseMarker(text, marker)) {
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
}

}  // namespace brisel
