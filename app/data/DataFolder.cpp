#include "app/data/DataFolder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "app/data/AppSchema.h"
#include "app/data/UiServices.h"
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

std::string ReadDataDirSetting(brisel::TRegistryRoot root) {
  brisel::TRegistry settings(root);
  if (!settings.OpenKeyReadOnly(FoldersKey)) return {};
  return settings.ReadString("AppDataDir");
}

}  // namespace

void GetAppDataDir(std::string& folder) {
  std::string found = ReadDataDirSetting(brisel::TRegistryRoot::CurrentUser);
  if (found.empty()) found = ReadDataDirSetting(brisel::TRegistryRoot::LocalMachine);
  if (!found.empty()) {
    folder = found;
  } else {
    std::string shared = UiServices().SpecialFolderPath(TSpecialFolder::CommonAppData);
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
  std::vector<std::string> missing;
  for (std::string_view tableName : ModuleTableNames) {
    if (!present.contains(Lowered(tableName) + ".dat")) missing.emplace_back(tableName);
  }
  return missing;
}

bool CheckDataFiles(const std::string& folder, bool dialogShown) {
  const std::vector<std::string> missing = MissingDataFiles(folder);
  if (missing.empty()) return true;
  if (dialogShown) {
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    ShowOkMessage("Cartavelo Data Files Missing",
                  "The following data files were not located in the selected folder: \n\n" + list +
                      "\n\nPlease try another folder.",
                  mkInformation);
    return false;
  }
  // A folder of a version that had no BoxControl table yet.
  if (missing.size() == 1 && missing.front() == "BoxControl") {
    CreateBoxControlTable(folder);
    return true;
  }
  return false;
}

}  // namespace cartavelo
