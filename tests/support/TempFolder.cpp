#include "tests/support/TempFolder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace brisel::testing_support {

namespace fs = std::filesystem;

namespace {

std::string MakeFolder() {
  const char* base = std::getenv("CARTAVELO_TEST_TMP");
  const fs::path root = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
  std::error_code error;
  fs::create_directories(root, error);  // a missing test folder is no reason to fail; mkdtemp says if it is
  // The name keeps lower-case letters, so a test that spells the folder in
  // upper case means another name.
  std::string pattern = (root / "testXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder in " + root.string());
  }
  return pattern + "/";
}

// Gives the owner full rights on every folder below path (and on path), so
// that the removal can list and unlink what a test made read-only. Files
// need no rights of their own to be unlinked.
void OpenUp(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::is_directory(status)) return;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) OpenUp(it->path());
}

}  // namespace

TTempFolder::TTempFolder() : Path(MakeFolder()), Owner(::getpid()) {}

TTempFolder::~TTempFolder() {
  if (::getpid() != Owner) return;
  OpenUp(Path);
  std::error_code error;
  fs::remove_all(Path, error);
  if (error) std::fprintf(stderr, "temporary folder %s is left behind: %s\n", Path.c_str(), error.message().c_str());
}

TTempDirectoryScope::TTempDirectoryScope(const std::string& folder) {
  if (const char* saved = std::getenv("TMPDIR")) Saved = saved;
  ::setenv("TMPDIR", folder.c_str(), 1);
}

TTempDirectoryScope::~TTempDirectoryScope() {
  if (Saved)
    ::setenv("TMPDIR", Saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace brisel::testing_support
