#include "app/data/DataFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/data/AppSchema.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselTypes.h"
#include "platform/registry/Registry.h"

namespace cartavelo {

namespace {

constexpr std::string_view FoldersKey = "\\Software\\Quillan\\Cartavelo\\Folders";

// The data module's tables in its component order: the order in which the
// missing ones are listed to the user.
constexpr std::string_view ModuleTableNames[] = {
    "DocType",  "LabelCategory", "NextID", "Prefer",        "LabelName", "Folder",     "Box",
    "Location", "DocCategory",   "Period", "FolderContent", "Users",     "BoxControl",
};

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  // Bytes of UTF-8 sequences stay as they are; table names are ASCII.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// The names of the folder's files, lowered; none for a folder that is
// missing or cannot be read.
std::set<std::string> LoweredFileNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (entries->is_regular_file(error)) names.insert(Lowered(entries->path().filename().string()));
  }
  return names;
}

constexpr std::string_view CreationLockName = "cartavelo.new.lck";
constexpr std::string_view CreationListName = "cartavelo.new";
constexpr std::string_view CreationListScratchName = "cartavelo.new.tmp";
constexpr std::chrono::milliseconds CreationWaitStep(50);

std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// A file made, renamed or removed in the folder outlasts a crash only once
// the folder itself is flushed.
void FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes the whole text into a new file of that name, flushed; false when
// any step failed.
bool WriteFlushedFile(const std::string& name, const std::string& text) {
  const brisel::TOsHandle handle = brisel::OsCreateFile(name);
  if (handle == brisel::InvalidOsHandle) return false;
  const bool written = brisel::OsWriteFile(handle, text.data(), static_cast<std::int32_t>(text.size())) ==
                           static_cast<std::int32_t>(text.size()) &&
                       brisel::OsFlushFile(handle);
  return brisel::OsCloseFile(handle) && written;
}

// A value under the folders key of root's settings; empty when missing.
std::string ReadFoldersSetting(brisel::TRegistryRoot root, std::string_view name) {
  brisel::TRegistry settings(root);
  if (!settings.OpenKeyReadOnly(FoldersKey)) return {};
  return settings.ReadString(name);
}

}  // namespace

TFolderCreation::TFolderCreation(const std::string& folder, std::int32_t waitTries) : Folder(WithDelimiter(folder)) {
  const std::string name = Folder + std::string(CreationLockName);
  for (std::int32_t attempt = 0; attempt < std::max(waitTries, 1); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(CreationWaitStep);
    brisel::TOsHandle handle = brisel::OsOpenFile(name, {});
    if (handle == brisel::InvalidOsHandle && errno == ENOENT) {
      // Made once and kept: a lock file that went away again could be
      // locked by two makers through two files of one name.
      const brisel::TOsHandle made = brisel::OsCreateNewFile(name, false);
      if (made != brisel::InvalidOsHandle) {
        brisel::OsCloseFile(made);
      } else if (errno != EEXIST && errno != EBUSY) {
        Current = Unavailable;
        return;
      }
      handle = brisel::OsOpenFile(name, {});
    }
    if (handle == brisel::InvalidOsHandle) {
      // Another maker holds the new file exclusively for the moment of
      // making it: try again.
      if (errno == EBUSY) continue;
      Current = Unavailable;
      return;
    }
    if (brisel::OsLockFile(handle, 0, 1)) {
      Handle = handle;
      Current = Held;
      return;
    }
    const int error = errno;
    brisel::OsCloseFile(handle);
    if (error != EAGAIN && error != EBUSY) {
      Current = Unavailable;
      return;
    }
  }
  Current = Busy;
}

TFolderCreation::~TFolderCreation() {
  if (Handle != brisel::InvalidOsHandle) brisel::OsCloseFile(Handle);
}

void TFolderCreation::Begin(const std::vector<std::string>& tables) {
  if (Current != Held) return;
  std::vector<std::string> listed = UnfinishedTables(Folder);
  for (const std::string& table : tables)
    if (std::find(listed.begin(), listed.end(), table) == listed.end()) listed.push_back(table);
  std::string text;
  for (const std::string& table : listed) text += table + "\n";
  // The list appears whole or not at all, and before any table is touched.
  const std::string scratch = Folder + std::string(CreationListScratchName);
  if (!WriteFlushedFile(scratch, text) || !brisel::OsReplaceFile(scratch, Folder + std::string(CreationListName))) {
    brisel::OsDeleteFile(scratch);
    throw std::system_error(errno, std::generic_category(),
                            "The list of the tables being made in " + Folder + " could not be written");
  }
  FlushFolder(Folder);
  // What a maker that died left of a table may be any part of it. A table
  // that some workstation has open stays whole (the engine then meets the
  // table): the data file goes first, and when it is refused, the index and
  // BLOB files stay with it, whose own sharing a workstation that keeps the
  // table between statements leaves to the data file.
  const std::set<std::string> present = LoweredFileNames(Folder);
  for (const std::string& table : listed) {
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      const std::string file = Lowered(table) + extension;
      if (present.contains(file) && !brisel::OsDeleteFile(Folder + file)) break;
    }
  }
}

void TFolderCreation::Finish() {
  if (Current != Held) return;
  if (brisel::OsDeleteFile(Folder + std::string(CreationListName))) FlushFolder(Folder);
}

std::vector<std::string> UnfinishedTables(const std::string& folder) {
  std::vector<std::string> tables;
  std::ifstream list(WithDelimiter(folder) + std::string(CreationListName));
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) tables.push_back(line);
  }
  return tables;
}

void WaitForFolderCreation(const std::string& folder, std::int32_t waitTries) {
  // Only a folder in the middle of a making has the list; the lock is then
  // taken and given up at once, which outwaits the maker.
  if (!brisel::OsFileExists(WithDelimiter(folder) + std::string(CreationListName))) return;
  TFolderCreation wait(folder, waitTries);
}

std::string PrivateDirSetting() { return ReadFoldersSetting(brisel::TRegistryRoot::CurrentUser, "AppTempFolder"); }

void GetAppDataDir(TUiServices& ui, std::string& folder) {
  std::string found = ReadFoldersSetting(brisel::TRegistryRoot::CurrentUser, "AppDataDir");
  if (found.empty()) found = ReadFoldersSetting(brisel::TRegistryRoot::LocalMachine, "AppDataDir");
  if (!found.empty()) {
    folder = found;
  } else {
    std::string shared = ui.SpecialFolderPath(TSpecialFolder::CommonAppData);
    if (!shared.empty() && shared.back() == '/') shared.pop_back();
    folder = shared + "/Cartavelo/Data";
  }
  // The user's own setting now holds what was in effect, so that the next
  // start reads it there (empty: the default folder still applies).
  brisel::TRegistry settings;
  if (settings.OpenKey(FoldersKey, true)) settings.WriteString("AppDataDir", found);
}

std::vector<std::string> MissingDataFiles(const std::string& folder) {
  // A data folder may come from a system that wrote "BOX.DAT".
  const std::set<std::string> present = LoweredFileNames(folder);
  std::set<std::string> unfinished;
  for (const std::string& table : UnfinishedTables(folder)) unfinished.insert(Lowered(table));
  std::vector<std::string> missing;
  for (std::string_view tableName : ModuleTableNames) {
    const std::string lowered = Lowered(tableName);
    if (!present.contains(lowered + ".dat") || unfinished.contains(lowered)) missing.emplace_back(tableName);
  }
  return missing;
}

bool CheckDataFiles(TUiServices& ui, const std::string& folder, bool dialogShown, std::int32_t waitTries) {
  const std::vector<std::string> missing = MissingDataFiles(folder);
  if (missing.empty()) return true;
  if (dialogShown) {
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    ShowOkMessage(ui, "Cartavelo Data Files Missing",
                  "The following data files were not located in the selected folder: \n\n" + list +
                      "\n\nPlease try another folder.",
                  mkInformation);
    return false;
  }
  // A folder of a version that had no BoxControl table yet; several
  // workstations may find it so at once.
  if (missing.size() == 1 && missing.front() == "BoxControl") {
    TFolderCreation creation(folder, waitTries);
    if (creation.State() == TFolderCreation::Busy) return false;
    const std::vector<std::string> still = MissingDataFiles(folder);
    if (still.empty()) return true;
    if (still != missing) return false;
    creation.Begin(still);
    CreateBoxControlTable(folder);
    creation.Finish();
    return true;
  }
  return false;
}

}  // namespace cartavelo
