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
// Work that changes a table's own files rather than replacing them
// (indexes rebuilt in place, a repair) uses the same marker the other way
// round: "restore 1", one line per copy (the file's letter, a space, the
// copy's name in the folder), "end". The end line is written once the
// copies are whole: work that makes its copies under the marker writes the
// copy lines first (MarkTableCopies) and the end line after them. The
// working process holds the marker open and locked for as long as it runs,
// and deletes it once its changes are whole and flushed or its files were
// put back; when the copies go with it, the end line is cut off first.
// Found held, it belongs to work still running in a table it uses
// exclusively: the table is the old one until then, and the opener leaves
// it alone. Found free and whole, its process died with the table half
// changed: the copies go back in place before anyone looks at the files,
// then the copies and the marker go. A restore marker without its end line
// was never followed by a change (or its change is whole): the copies it
// names under the names a table's copies have (TableCopyName) are deleted,
// then the marker. One naming a file kind not known is simply removed.
//
// A marker's first byte is locked by the work that holds it. Whoever looks
// at a marker found (to complete it, or to learn whether its work still
// runs) locks its second byte first and only then tries the first: with
// the second byte held, the first one held is the work's, never another
// looker's. An opener that took the first byte of one completing a dead
// process's marker for the work's own would use the table while its files
// are put back.
//
// Work that builds a new table to replace a table with (optimize, alter by
// a copy) marks the table before it makes the new one: "build 1", the new
// table's name, "end", held open and locked as a restore marker is. Found
// held, its work is still running. Found free, its process died before the
// replacement was decided: the half-made table's files go, then the
// marker. The replacement is decided by writing the replace marker's lines
// after these and flushing them; only a marker whose replace lines are
// whole moves any file.

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsFiles.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/directory/DirectoryHalf.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

constexpr std::string_view MarkerExtension = ".rpl";
constexpr std::string_view MarkerHead = "replace 1";
constexpr std::string_view MarkerEnd = "end";
constexpr std::string_view RestoreHead = "restore 1";
constexpr std::string_view BuildHead = "build 1";
// How long an opener waits for another process's replacement to finish.
constexpr int LockAttempts = 500;
constexpr std::chrono::milliseconds LockPause{10};
// The marker's lock bytes: the working process's, and the lookers'.
constexpr std::int64_t WorkByte = 0;
constexpr std::int64_t LookerByte = 1;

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

// The copies a restore marker names, and whether its end line is there;
// false for one not understood. Only lines ended by a line break count, so
// that a marker cut inside a line names no copy by a part of its name.
// Copy names are plain names of the folder's files.
bool ParseRestoreMarker(const std::string& text, std::vector<TDataDirectory::TRestoreCopy>& copies, bool& whole) {
  copies.clear();
  whole = false;
  std::vector<std::string> lines;
  for (std::size_t at = 0, next = 0; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(text.substr(at, next - at));
  if (lines.empty() || lines.front() != RestoreHead) return false;
  std::string kinds;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line == MarkerEnd) {
      whole = !copies.empty();
      return whole;
    }
    if (line.size() < 3 || line[1] != ' ') return false;
    if (std::string_view("dib").find(line[0]) == std::string_view::npos) return false;
    // Each file comes back from one copy.
    if (kinds.find(line[0]) != std::string::npos) return false;
    const std::string name = line.substr(2);
    if (name.find('/') != std::string::npos || name == "." || name == "..") return false;
    kinds += line[0];
    copies.push_back({line[0], name});
  }
  return true;
}

// The name of the table a whole build section at the head of text makes,
// and the text after it; false when text has none. Only a name as
// MakeTempTableName makes them ("<thread>_<process>_<n>") is taken, so that
// no marker can have a table of the folder deleted.
bool ParseBuildMarker(const std::string& text, std::string& newName, std::string& rest) {
  std::istringstream lines(text);
  std::string head, name, end;
  if (!std::getline(lines, head) || head != BuildHead) return false;
  if (!std::getline(lines, name) || !std::getline(lines, end) || end != MarkerEnd || lines.eof()) return false;
  std::size_t numbers = 0;
  for (std::size_t at = 0; at <= name.size(); ++numbers) {
    const std::size_t next = std::min(name.find('_', at), name.size());
    if (next == at || name.find_first_not_of("0123456789", at) < next) return false;
    at = next + 1;
  }
  if (numbers != 3) return false;
  newName = name;
  rest = text.substr(static_cast<std::size_t>(lines.tellg()));
  return true;
}

// Whether text is head, or (not empty) the start of it: a marker is locked
// before it is written, so that one found held may still be cut short.
bool HeadOrItsStart(const std::string& text, std::string_view head) {
  return text.starts_with(head) || (!text.empty() && text.size() < head.size() && head.starts_with(text));
}

// Deletes a marker whose work is done. One gone already, or held (by an
// opener that found it and removes it itself, or by the next work's marker
// made meanwhile), is left to them.
void DeleteMarker(TEngineFile& markerFile) {
  try {
    markerFile.DeleteFile();
  } catch (const EBriselEngineError& error) {
    if (error.ErrorCode != BRISEL_OSENOENT && error.ErrorCode != BRISEL_OSEACCES && markerFile.Exists()) throw;
  }
}

// Whether text, of a marker found held, is that of work still running: in
// the table's own files, or building its replacement not yet decided. The
// marker is locked before it is written, so that a held one may still be
// empty or cut short.
bool MarkedWorkRunning(const std::string& text) {
  std::string built, rest;
  TMarker decided;
  const bool building =
      ParseBuildMarker(text, built, rest) ? !ParseMarker(rest, decided) : HeadOrItsStart(text, BuildHead);
  return HeadOrItsStart(text, RestoreHead) || building;
}

// The table a marker file of the folder is named after.
std::string MarkedTableName(const std::string& markerName) {
  const std::size_t slash = markerName.rfind('/');
  std::string file = slash == std::string::npos ? markerName : markerName.substr(slash + 1);
  if (file.ends_with(MarkerExtension)) file.resize(file.size() - MarkerExtension.size());
  return file;
}

std::string ReadMarker(TEngineFile& markerFile) {
  const std::int64_t size = markerFile.GetSize();
  std::string text(static_cast<std::size_t>(std::min<std::int64_t>(size, 4096)), '\0');
  if (!text.empty()) markerFile.ReadAt(0, text.data(), static_cast<std::int32_t>(text.size()), true);
  return text;
}

}  // namespace

std::string TDataDirectory::TableCopyName(std::string_view name, char kind) const {
  const TEngineSettings& settings = Engine().Settings();
  const std::string tableName = TableNameOf(name, false);
  for (const TFileKind& k : FileKinds)
    if (k.Letter == kind) return Folder + tableName + settings.*k.Extension + settings.*k.BackupExtension;
  throw std::invalid_argument("unknown table file kind");
}

std::unique_ptr<TEngineFile> TDataDirectory::MarkTableRestore(std::string_view name,
                                                              const std::vector<TRestoreCopy>& copies) {
  return Half->MarkTableRestore(name, copies, true);
}

std::unique_ptr<TEngineFile> TDataDirectory::MarkTableCopies(std::string_view name,
                                                             const std::vector<TRestoreCopy>& copies) {
  return Half->MarkTableRestore(name, copies, false);
}

void TDataDirectory::ConfirmTableCopies(TEngineFile& marker) {
  const std::string end = std::string(MarkerEnd) + "\n";
  marker.WriteAt(marker.GetSize(), end.data(), static_cast<std::int32_t>(end.size()));
  marker.Flush();
}

std::unique_ptr<TEngineFile> TDataDirectory::MarkTableRestoreLocal(std::string_view name,
                                                                   const std::vector<TRestoreCopy>& copies,
                                                                   bool copiesWhole) {
  if (IsMemory()) return nullptr;
  std::string text = std::string(RestoreHead) + "\n";
  for (const TRestoreCopy& copy : copies) {
    // The marker names the copies within the folder, which may be moved.
    if (!copy.Path.starts_with(Folder) || copy.Path.find('/', Folder.size()) != std::string::npos ||
        std::string_view("dib").find(copy.Kind) == std::string_view::npos)
      throw std::invalid_argument("a restore copy must be a table file's copy in the folder");
    text += copy.Kind;
    text += ' ';
    text += copy.Path.substr(Folder.size());
    text += '\n';
  }
  if (copiesWhole) text += std::string(MarkerEnd) + "\n";
  return HoldTableMarker(TableNameOnDisk(TableNameOf(name, false)), text);
}

std::unique_ptr<TEngineFile> TDataDirectory::MarkTableBuild(std::string_view name, std::string_view newName) {
  return Half->MarkTableBuild(name, newName);
}

std::unique_ptr<TEngineFile> TDataDirectory::MarkTableBuildLocal(std::string_view name, std::string_view newName) {
  if (IsMemory()) return nullptr;
  const std::string text =
      std::string(BuildHead) + "\n" + TableNameOf(newName, false) + "\n" + std::string(MarkerEnd) + "\n";
  std::string built, rest;
  if (!ParseBuildMarker(text, built, rest)) throw std::invalid_argument("a table is built under a made name");
  return HoldTableMarker(TableNameOnDisk(TableNameOf(name, false)), text);
}

void TDataDirectory::AbandonTableBuild(std::unique_ptr<TEngineFile> marker, std::string_view newName) noexcept {
  try {
    if (TableExists(newName, false, false)) DeleteTable(newName);
    ClearTableRestore(std::move(marker));
  } catch (const EBriselEngineError&) {
    // The marker, let go of, has the next opener of the table delete what
    // is left of the new one.
  }
}

std::unique_ptr<TEngineFile> TDataDirectory::HoldTableMarker(const std::string& tableName, const std::string& text) {
  auto marker = std::make_unique<TEngineFile>(Engine());
  marker->SetFileName(ReplacementMarkerName(tableName));
  try {
    // A file made is open to its maker alone; the marker is opened again
    // shared, so that others can read that work holds it, and locked before
    // it says anything. A marker still empty is no marker: an opener of the
    // table may remove it in between, or hold it for a moment to look. Then
    // the marker is made again, as nothing has changed yet.
    for (int attempt = 1;; ++attempt) {
      try {
        marker->CreateFile();
        marker->Close();
        marker->Open();
        if (marker->LockRange(true, WorkByte, 1)) break;
        marker->Close();
      } catch (const EBriselEngineError&) {
        if (attempt >= LockAttempts) throw;
        try {
          marker->Close();
        } catch (const EBriselEngineError&) {}
      }
      if (attempt >= LockAttempts) RaiseAccessDenied(tableName);
      std::this_thread::sleep_for(LockPause);
    }
    marker->Write(text.data(), static_cast<std::int32_t>(text.size()));
    marker->Flush();
  } catch (...) {
    // Nothing changed yet: no marker may stay to undo anything later.
    try {
      marker->Close();
    } catch (const EBriselEngineError&) {}
    if (marker->Exists()) marker->DeleteFile();
    throw;
  }
  return marker;
}

void TDataDirectory::ClearTableRestore(std::unique_ptr<TEngineFile> marker, bool deleteCopies,
                                       std::string_view backupKinds) {
  if (marker == nullptr) return;
  if (deleteCopies) {
    // Without its end line the marker no longer has the copies put back,
    // only deleted: a process killed from here on leaves the table as the
    // work made it, and the next opener removes the copies.
    const std::string text = ReadMarker(*marker);
    std::vector<TRestoreCopy> copies;
    bool whole = false;
    if (ParseRestoreMarker(text, copies, whole) && whole) {
      const std::size_t end = text.size() - MarkerEnd.size() - 1;
      marker->WriteAt(static_cast<std::int64_t>(end), nullptr, 0);
      marker->Flush();
    }
    const std::string tableName = MarkedTableName(marker->FileName());
    KeepTableCopies(tableName, copies, backupKinds);
    DeleteTableCopies(tableName, copies);
  }
  // Emptied while still held: between its unlock and its delete, an opener
  // that took the marker would otherwise put the copies back over the work
  // (or delete them from under the next work). An empty marker is no
  // marker, and whoever finds it while its delete is refused removes it.
  marker->WriteAt(0, nullptr, 0);
  marker->LockRange(false, WorkByte, 1);
  marker->Close();
  DeleteMarker(*marker);
}

void TDataDirectory::KeepTableCopies(const std::string& tableName, const std::vector<TRestoreCopy>& copies,
                                     std::string_view kinds) {
  const TEngineSettings& settings = Engine().Settings();
  for (const TRestoreCopy& each : copies) {
    if (kinds.find(each.Kind) == std::string_view::npos) continue;
    const std::string path = Folder + each.Path;
    if (CompareShortText(path, TableCopyName(tableName, each.Kind)) != 0) continue;
    TEngineFile copy(Engine());
    copy.SetFileName(path);
    if (!copy.Exists()) continue;
    const auto kind =
        std::find_if(FileKinds.begin(), FileKinds.end(), [&](const TFileKind& k) { return k.Letter == each.Kind; });
    // The name a replacement keeps the old file under, as the user knows
    // it: an older backup of the table gives way.
    TEngineFile backup(Engine());
    backup.SetFileName(Folder + tableName + settings.*kind->BackupExtension);
    if (backup.Exists()) backup.DeleteFile();
    copy.RenameFile(backup.FileName());
  }
}

void TDataDirectory::DeleteTableCopies(const std::string& tableName, const std::vector<TRestoreCopy>& copies) {
  for (const TRestoreCopy& each : copies) {
    // Only a name the table's own copies have (in any letter case, as the
    // table was named by its user): no marker can have another file of the
    // folder deleted.
    const std::string path = Folder + each.Path;
    if (CompareShortText(path, TableCopyName(tableName, each.Kind)) != 0) continue;
    TEngineFile copy(Engine());
    copy.SetFileName(path);
    if (copy.Exists()) copy.DeleteFile();
  }
}

void TDataDirectory::RollRestoreBack(const std::string& tableName, const std::vector<TRestoreCopy>& copies) {
  const TEngineSettings& settings = Engine().Settings();
  for (const TRestoreCopy& each : copies) {
    TEngineFile copy(Engine());
    copy.SetFileName(Folder + each.Path);
    if (!copy.Exists()) continue;
    const auto kind =
        std::find_if(FileKinds.begin(), FileKinds.end(), [&](const TFileKind& k) { return k.Letter == each.Kind; });
    TEngineFile own(Engine());
    own.SetFileName(Folder + tableName + settings.*kind->Extension);
    if (own.Exists())
      own.Open();
    else
      own.CreateFile();
    try {
      own.DecompressFromFile(copy.FileName());
      own.Flush();
    } catch (...) {
      // The marker stays: the next opener puts this copy back whole again.
      try {
        own.Close();
      } catch (const EBriselEngineError&) {}
      throw;
    }
    own.Close();
  }
  // Only with every file back may a copy go.
  for (const TRestoreCopy& each : copies) {
    TEngineFile copy(Engine());
    copy.SetFileName(Folder + each.Path);
    if (copy.Exists()) copy.DeleteFile();
  }
}

bool TDataDirectory::ReplacementPending(std::string_view name) { return Half->ReplacementPending(name); }

bool TDataDirectory::ReplacementPendingLocal(std::string_view name) {
  if (IsMemory()) return false;
  std::string tableName = TableNameOf(name, false);
  return FindReplacementMarker(tableName);
}

std::string TDataDirectory::TableNameOnDisk(const std::string& tableName) const {
  const std::string& extension = Engine().Settings().TableDataExtension;
  const std::string data = Folder + tableName + extension;
  if (OsFileExistsAsNamed(data)) return tableName;
  const std::string resolved = OsResolveFileName(data);
  if (resolved == data || !OsFileExistsAsNamed(resolved)) return tableName;
  const std::size_t slash = resolved.rfind('/');
  const std::string file = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  if (file.size() <= extension.size()) return tableName;
  return file.substr(0, file.size() - extension.size());
}

bool TDataDirectory::FindReplacementMarker(std::string& tableName) {
  const std::string markerName = ReplacementMarkerName(tableName);
  if (OsFileExistsAsNamed(markerName)) return true;
  // A marker is named as the data file was when it was made, and the files
  // put in place keep that name: with the data file there under this very
  // name, there is none. Every table open comes through here.
  if (OsFileExistsAsNamed(Folder + tableName + Engine().Settings().TableDataExtension)) return false;
  TEngineFile markerFile(Engine());
  markerFile.SetFileName(markerName);
  if (!markerFile.Exists()) return false;
  const std::string resolved = OsResolveFileName(markerName);
  const std::size_t slash = resolved.rfind('/');
  const std::string file = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  if (file.size() > MarkerExtension.size()) tableName = file.substr(0, file.size() - MarkerExtension.size());
  return true;
}

std::string TDataDirectory::ReplacementMarkerName(const std::string& tableName) const {
  std::string name;
  name.reserve(Folder.size() + tableName.size() + MarkerExtension.size());
  name.append(Folder).append(tableName).append(MarkerExtension);
  return name;
}

bool TDataDirectory::ReplacementMarkerAsNamed(const std::string& tableName) const {
  // Memory tables are replaced without a marker.
  if (IsMemory()) return false;
  // Put together on the stack: every open of a kept table asks.
  std::array<char, 512> name;
  const std::size_t size = Folder.size() + tableName.size() + MarkerExtension.size();
  if (size > name.size()) return OsFileExistsAsNamed(ReplacementMarkerName(tableName));
  char* end = std::copy(Folder.begin(), Folder.end(), name.data());
  end = std::copy(tableName.begin(), tableName.end(), end);
  std::copy(MarkerExtension.begin(), MarkerExtension.end(), end);
  return OsFileExistsAsNamed(std::string_view(name.data(), size));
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

void TDataDirectory::ReplaceTable(std::string_view name, std::string_view newName, bool keepBackup,
                                  const std::function<void()>& releaseTable, std::unique_ptr<TEngineFile>* build,
                                  const std::function<void()>& takeUpTable) {
  // The marker and the files put in place keep the letter case the folder
  // has, which is the one an opener finds the marker under without a
  // listing.
  const std::string tableName = TableNameOnDisk(TableNameOf(name, false));
  const std::string rebuiltName = TableNameOf(newName, false);
  CheckNotReadOnly(tableName);
  // The idle table objects of both names let go of their files; the
  // caller's own open of the table goes only once the replacement is
  // decided.
  const auto letGoOfFiles = [this](const std::string& each) {
    std::size_t index = 0;
    if (IdleTableForFiles(each, index) != nullptr) FreeTable(index);
  };
  letGoOfFiles(rebuiltName);
  if (!releaseTable) letGoOfFiles(tableName);
  const auto release = [&] {
    if (!releaseTable) return;
    releaseTable();
    // A table object that stays open for its caller has let go of its
    // files itself.
    if (!takeUpTable) letGoOfFiles(tableName);
  };
  if (IsMemory()) {
    // Memory files die with the process: no marker is needed, only that
    // no session opens the table while its files move.
    const std::unique_lock replacing(Engine().MemoryReplacementSection());
    release();
    RollReplacementForward(tableName, rebuiltName, keepBackup, "dib");
    if (takeUpTable) takeUpTable();
    return;
  }
  const TEngineSettings& settings = Engine().Settings();
  TMarker marker{rebuiltName, keepBackup, {}};
  for (const TFileKind& kind : FileKinds) {
    TEngineFile probe(Engine());
    probe.SetFileName(Folder + rebuiltName + settings.*kind.Extension);
    if (probe.Exists()) marker.Files += kind.Letter;
  }
  std::unique_ptr<TEngineFile> held;
  if (build != nullptr && *build != nullptr) {
    // The build's marker, held since before the new table was made, takes
    // the replace lines after its own. A failure leaves it the caller's,
    // to delete the new table with.
    const std::string text = MarkerText(marker);
    (*build)->WriteAt((*build)->GetSize(), text.data(), static_cast<std::int32_t>(text.size()));
    (*build)->Flush();
    held = std::move(*build);
  }
  TEngineFile markerFile(Engine());
  markerFile.SetFileName(ReplacementMarkerName(tableName));
  if (held == nullptr) {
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
  }
  // From here on the replacement is decided: a failure below leaves the
  // marker, and the next opener of the table completes it.
  release();
  // An opener that looked for the marker just before it was written may
  // hold an old file for a moment: it finds the marker once it has the file
  // open, lets go and waits for this one to finish. Each step can be done
  // again, so the files are moved again until it has.
  for (int attempt = 1;; ++attempt) {
    try {
      RollReplacementForward(tableName, rebuiltName, keepBackup, marker.Files);
      break;
    } catch (const EBriselEngineError& error) {
      if (error.ErrorCode != BRISEL_OSEACCES || attempt >= LockAttempts) throw;
    }
    std::this_thread::sleep_for(LockPause);
  }
  // Still under the marker, which keeps every other opener waiting: the
  // caller's table object opens the new files before anyone else can.
  if (takeUpTable) takeUpTable();
  if (held != nullptr) {
    held->LockRange(false, WorkByte, 1);
    held->Close();
  } else {
    markerFile.Close();
  }
  // An opener that found the marker now finds nothing left to move.
  DeleteMarker(markerFile);
}

bool TDataDirectory::ReplacementDecided(std::string tableName) {
  if (!FindReplacementMarker(tableName)) return false;
  TEngineFile markerFile(Engine());
  markerFile.SetFileName(ReplacementMarkerName(tableName));
  try {
    markerFile.Open();
  } catch (const EBriselEngineError&) {
    // Held open alone by the process deciding a replacement with it, or
    // removed meanwhile by the one who completed it.
    return markerFile.Exists();
  }
  // Found free, it is a dead process's, to be completed; found held, it is
  // decided unless it is work's still running. Held by another looker, it
  // may be being completed: the opener looks again once that one is done.
  bool decided = true;
  try {
    if (markerFile.LockRange(true, LookerByte, 1)) {
      if (markerFile.LockRange(true, WorkByte, 1))
        markerFile.LockRange(false, WorkByte, 1);
      else
        decided = !MarkedWorkRunning(ReadMarker(markerFile));
      // Given back before the close: this process's other opens of the
      // marker may keep the file open.
      markerFile.LockRange(false, LookerByte, 1);
    }
  } catch (const EBriselEngineError&) {
    // Not readable as it is being written: the opener looks again.
  }
  markerFile.Close();
  return decided;
}

bool TDataDirectory::FinishTableReplacement(const std::string& name) { return Half->FinishTableReplacement(name); }

bool TDataDirectory::FinishTableReplacementLocal(const std::string& name) {
  if (IsMemory()) return false;
  std::string tableName = name;
  if (!FindReplacementMarker(tableName)) return false;
  TEngineFile markerFile(Engine());
  markerFile.SetFileName(ReplacementMarkerName(tableName));
  // The process replacing the table holds the marker open alone; another
  // one finishing it holds its lock.
  bool locked = false;
  for (int attempt = 0; attempt < LockAttempts && !locked; ++attempt) {
    try {
      markerFile.Open();
      // Held by another looker: looked at again once it is done.
      const bool looking = markerFile.LockRange(true, LookerByte, 1);
      locked = looking && markerFile.LockRange(true, WorkByte, 1);
      if (!locked) {
        // Work in the table's own files holds its restore marker for as
        // long as it runs, with the table opened exclusively: the table is
        // the old one until then, and nothing is left to complete.
        const bool working = looking && MarkedWorkRunning(ReadMarker(markerFile));
        if (looking) markerFile.LockRange(false, LookerByte, 1);
        markerFile.Close();
        if (working) return true;
      }
    } catch (const EBriselEngineError&) {
      // Each let go of on its own: one that fails keeps not the other.
      try {
        markerFile.LockRange(false, LookerByte, 1);
      } catch (const EBriselEngineError&) {}
      try {
        markerFile.Close();
      } catch (const EBriselEngineError&) {}
      // Removed in between by the one who finished it.
      if (!markerFile.Exists()) return false;
    }
    if (!locked) {
      if (!markerFile.Exists()) return false;
      std::this_thread::sleep_for(LockPause);
    }
  }
  if (!locked) RaiseError(BRISEL_OSEACCES, {.DatabaseName = GetDisplayName(), .TableName = tableName});
  std::string text = ReadMarker(markerFile);
  // A build's marker: its replace lines, when whole, decide; else the new
  // table was never put in place, and what there is of it goes.
  std::string built, rest;
  if (ParseBuildMarker(text, built, rest)) text = std::move(rest);
  TMarker marker;
  std::vector<TRestoreCopy> copied;
  bool copiesWhole = false;
  const bool replace = ParseMarker(text, marker);
  const bool named = !replace && built.empty() && ParseRestoreMarker(text, copied, copiesWhole);
  const bool restore = named && copiesWhole;
  // Copies made for work that never changed the table, or whose change is
  // whole: nothing but the copies to remove.
  if (named && !copiesWhole) DeleteTableCopies(tableName, copied);
  if (!replace && !built.empty()) {
    const TEngineSettings& settings = Engine().Settings();
    for (const TFileKind& kind : FileKinds) {
      TEngineFile made(Engine());
      made.SetFileName(Folder + built + settings.*kind.Extension);
      if (made.Exists()) made.DeleteFile();
    }
  }
  if (replace || restore) {
    // An idle table object of the name would serve its cached pages of
    // the files about to change.
    std::size_t index = 0;
    if (IdleTableForFiles(tableName, index) != nullptr) FreeTable(index);
  }
  if (replace) {
    // A name that is not one of this folder's tables is no marker of ours.
    RollReplacementForward(tableName, TableNameOf(marker.NewName, false), marker.KeepBackup, marker.Files);
  } else if (restore) {
    RollRestoreBack(tableName, copied);
  }
  markerFile.LockRange(false, WorkByte, 1);
  markerFile.LockRange(false, LookerByte, 1);
  markerFile.Close();
  DeleteMarker(markerFile);
  return false;
}

}  // namespace brisel
