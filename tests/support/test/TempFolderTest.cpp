// Temporary folders: where they are made, and that they go with everything
// in them, but with nothing outside them.
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"

using namespace brisel::testing_support;

namespace {

// Sets an environment variable (or removes it, for nullopt) for one scope.
class TEnvironment {
 public:
  // An empty string sets the variable to empty, while nullopt removes it; the cases below need
  // both.
  TEnvironment(const char* name, std::optional<std::string> value) : Name(name) {
    // Copied, because the setenv below may invalidate what getenv returned.
    if (const char* old = std::getenv(name)) Saved = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TEnvironment() {
    if (Saved) {
      ::setenv(Name, Saved->c_str(), 1);
    } else {
      ::unsetenv(Name);
    }
  }

 private:
  // Not copied, so the name must outlive the object; the tests pass literals.
  const char* Name;
  std::optional<std::string> Saved;
};

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(TempFolder, EachIsAFreshFolderWhoseNameHasLowerCaseLetters) {
  TTempFolder a, b;
  EXPECT_NE(a.Path, b.Path);
  for (const TTempFolder* folder : {&a, &b}) {
    ASSERT_EQ(folder->Path.back(), '/');
    EXPECT_EQ(PathMode(folder->Path), 0700);
    // The tail is "test", six characters from mkdtemp and the slash, 4 + 6 + 1 = 11, so what
    // precedes it must end in the parent's slash.
    EXPECT_EQ(folder->Path.substr(0, folder->Path.size() - 11).back(), '/') << "test + six characters";
    EXPECT_EQ(folder->Path.substr(folder->Path.size() - 11, 4), "test");
    EXPECT_EQ(*folder / "x.dat", folder->Path + "x.dat");
  }
}

// $CARTAVELO_TEST_TMP when it names a folder (made if missing), else the
// system's temporary folder ($TMPDIR).
TEST(TempFolder, LivesUnderTheTestFolderOrTheSystemsOne) {
  // Made before the variables change and destroyed after they are restored, since locals end in
  // reverse order.
  TTempFolder outer;
  struct TCase {
    const char* What;
    std::optional<std::string> TestTmp;
    std::string Expected;
  };
  const TCase cases[] = {
      {"test folder", outer / "tests", outer / "tests/"},
      {"test folder made", outer / "made/here", outer / "made/here/"},
      {"test folder a shell would misread", outer / "it's $(here)", outer / "it's $(here)/"},
      {"empty: system folder", "", outer / "system/"},
      {"unset: system folder", std::nullopt, outer / "system/"},
  };
  // made/here is left out on purpose: the constructor has to create both levels itself.
  for (const char* made : {"tests", "it's $(here)"}) ASSERT_EQ(::mkdir((outer / made).c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((outer / "system").c_str(), 0700), 0);
  const TEnvironment system("TMPDIR", outer / "system");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TEnvironment testTmp("CARTAVELO_TEST_TMP", c.TestTmp);
    std::string path;
    {
      TTempFolder folder;
      path = folder.Path;
      EXPECT_TRUE(StartsWith(path, c.Expected)) << path;
      EXPECT_TRUE(PathExists(path));
    }
    EXPECT_FALSE(PathExists(path));
  }
}

TEST(TempFolder, AFolderThatCannotBeMadeFailsTheTest) {
  TTempFolder outer;
  // A plain file where the root should be: the error of create_directories is ignored, then
  // mkdtemp fails and its errno is thrown. Unlike a read-only folder, this stops root too.
  WriteWholeFile(outer / "file", {});
  const TEnvironment testTmp("CARTAVELO_TEST_TMP", outer / "file");
  EXPECT_THROW(TTempFolder(), std::system_error);
}

// What a test leaves read-only goes too (rights do not stop root, so that
// part shows only for other users); what a link points to stays.
TEST(TempFolder, GoesWithEverythingInItButNothingElse) {
  TTempFolder outside;
  WriteFileText(outside / "target.dat", "keep");
  ASSERT_EQ(::chmod((outside / "target.dat").c_str(), 0400), 0);
  // Mode 0500 is the probe: had OpenUp followed folder-link, adding the owner's rights would have
  // turned it into 0700.
  ASSERT_EQ(::mkdir((outside / "sub").c_str(), 0500), 0);
  std::string path;
  {
    TTempFolder folder;
    path = folder.Path;
    ASSERT_EQ(::mkdir((folder / "ro").c_str(), 0700), 0);
    WriteFileText(folder / "ro/file.dat", "x");
    ASSERT_EQ(::mkdir((folder / "ro/closed").c_str(), 0700), 0);
    WriteFileText(folder / "ro/closed/deep.dat", "x");
    ASSERT_EQ(::chmod((folder / "ro/file.dat").c_str(), 0400), 0);
    // Mode 0 keeps the owner from listing closed, and 0500 on ro from unlinking its entries, so
    // remove_all needs OpenUp first. The files were written earlier because the folders refuse new
    // ones from here on.
    ASSERT_EQ(::chmod((folder / "ro/closed").c_str(), 0), 0);
    ASSERT_EQ(::chmod((folder / "ro").c_str(), 0500), 0);
    // OpenUp checks each link with symlink_status, sees no directory and returns; remove_all then
    // unlinks the link itself, even one whose target does not exist.
    ASSERT_EQ(::symlink((outside / "target.dat").c_str(), (folder / "file-link").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "sub").c_str(), (folder / "folder-link").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
  }
  EXPECT_FALSE(PathExists(path));
  EXPECT_EQ(ReadFileText(outside / "target.dat"), "keep");
  EXPECT_EQ(PathMode(outside / "target.dat"), 0400);
  EXPECT_EQ(PathMode(outside / "sub"), 0500) << "a linked folder keeps its rights";
}

TEST(TempFolder, AForkedChildLeavesItsParentsFolderAlone) {
  auto folder = std::make_unique<TTempFolder>();
  const std::string path = folder->Path;
  // The reset runs the destructor in the child, where getpid differs from Owner, so it returns
  // before removing anything.
  EXPECT_EQ(InChildProcess([&] {
              folder.reset();
              return PathExists(path) ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(PathExists(path));
  // The child's reset changed only its own copy of the pointer, so this one still removes the
  // folder.
  folder.reset();
  EXPECT_FALSE(PathExists(path));
}

}  // namespace
