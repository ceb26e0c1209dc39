/*
 * Picks a folder's plug-in files by name and wraps dlopen, dlsym and dlclose in an object that
 * owns one library handle. A null handle means nothing is loaded, and Address and Unload both
 * accept that state. Addresses obtained from a library hold only until its handle is closed.
 */
#include "platform/dynlib/DynLib.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace cartavelo::platform {

namespace {

// The length test keeps prefix and extension from overlapping and the substr offsets in range:
// prefix "AV" needs at least 2 + 4 = 6 characters, so "AV.plg" just passes.
bool MatchesPluginName(const std::string& name, std::string_view prefix) {
  constexpr std::string_view extension = ".plg";
  if (name.size() < prefix.size() + extension.size()) return false;
  auto same = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      // tolower is undefined for negative values, which a plain char above 127 may be, hence the
      // casts.
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
  const std::string_view text(name);
  return same(text.substr(0, prefix.size()), prefix) && same(text.substr(text.size() - extension.size()), extension);
}

}  // namespace

std::vector<std::string> PluginFileNames(const std::string& folder, std::string_view prefix) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  // Stepping with increment(error) reports a failure in error instead of throwing; the names found
  // so far are kept.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // A link could put a library from anywhere into the folder: only the
    // folder's own files are plug-ins.
    std::error_code kindError;
    if (!fs::is_regular_file(it->symlink_status(kindError))) continue;
    std::string name = it->path().filename().string();
    if (MatchesPluginName(name, prefix)) names.push_back(std::move(name));
  }
  // Directory order is unspecified, so sorting makes the result repeatable. The order is by
  // character code: upper case comes before lower case.
  std::sort(names.begin(), names.end());
  return names;
}

TDynLib& TDynLib::operator=(TDynLib&& other) noexcept {
  if (this != &other) {
    // The old library must go before its handle is overwritten, or it would stay loaded.
    Unload();
    Handle = other.Handle;
    other.Handle = nullptr;
  }
  return *this;
}

TDynLib TDynLib::Load(const std::string& path, std::string& error) {
  error.clear();
  // dlopen searches the library path for a name without "/": anchor it.
  std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = reason ? reason : "unknown error";
  }
  return TDynLib(handle);
}

void* TDynLib::Address(const char* name) const {
  if (!Handle) return nullptr;
  return dlsym(Handle, name);
}

void TDynLib::Unload() {
  if (Handle) dlclose(Handle);
  Handle = nullptr;
}

}  // namespace cartavelo::platform
