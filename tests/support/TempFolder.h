// A scratch folder for one test: made fresh under $CARTAVELO_TEST_TMP (the
// build's test folder, which CTest sets) or else under the system's
// temporary folder, and removed with everything in it when the object ends,
// also what the test made read-only. Symbolic links in it are removed, never
// followed.
//
//   TTempFolder folder;
//   WriteWholeFile(folder / "Box.dat", bytes);   // folder.Path + "Box.dat"
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace brisel::testing_support {

// The path never changes after construction, so threads may share the
// object; only the process that made the folder removes it, so a forked
// child that happens to run destructors leaves its parent's folder alone.
class TTempFolder {
 public:
  // Throws std::system_error when the folder cannot be made, which fails
  // the test that asked for it.
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // Path + name.
  std::string operator/(const std::string& name) const { return Path + name; }

  const std::string Path;  // ends in "/"

 private:
  const pid_t Owner;
};

// Makes a folder the system's temporary folder ($TMPDIR) for the scope, so
// that what a test looks for there is its own alone; $TMPDIR is set back
// as it was (or unset) at the end. For one thread: the environment is the
// process's.
class TTempDirectoryScope {
 public:
  explicit TTempDirectoryScope(const std::string& folder);
  ~TTempDirectoryScope();
  TTempDirectoryScope(const TTempDirectoryScope&) = delete;
  TTempDirectoryScope& operator=(const TTempDirectoryScope&) = delete;

 private:
  std::optional<std::string> Saved;
};

}  // namespace brisel::testing_support
