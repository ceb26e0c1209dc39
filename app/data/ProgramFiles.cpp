/*
 * Works out where the program runs from, looks for its installed files there and then in the share
 * folder, and reads two product settings that fall back to a default when unset.
 */
#include "app/data/ProgramFiles.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>

#include "platform/registry/Registry.h"

namespace cartavelo {

std::string ProgramFolder() {
  char program[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return ".";
  // readlink writes no terminating zero, so the text is taken by its length.
  const std::string path(program, static_cast<std::size_t>(length));
  const auto delimiter = path.find_last_of('/');
  if (delimiter == std::string::npos) return ".";
  return delimiter == 0 ? "/" : path.substr(0, delimiter);
}

std::string FindProgramFile(std::string_view name, const std::string& programFolder) {
  std::string folder = programFolder;
  // A folder of "/" becomes empty here, so the joined path is /name and not //name.
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  const std::string beside = folder + "/" + std::string(name);
  const std::string shared = folder + "/../share/cartavelo/" + std::string(name);
  std::error_code error;
  // With an error code passed, a folder that cannot be searched counts as not found instead of
  // raising.
  if (std::filesystem::exists(beside, error)) return beside;
  if (std::filesystem::exists(shared, error)) return shared;
  return beside;
}

namespace {

std::string InitializationSetting(const char* name, const char* fallback) {
  brisel::TRegistry settings;
  std::string value;
  if (settings.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\Initialization")) value = settings.ReadString(name);
  // A missing key and an empty value both give the fallback.
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

std::string ProductWebSite() {
  std::string site = InitializationSetting("WebSite", "");
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

std::string ProductSupportAddress() { return InitializationSetting("SupportAddress", "support@cartavelo.example"); }

}  // namespace cartavelo
