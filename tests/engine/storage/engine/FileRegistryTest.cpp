// The engine's registry of open files: sharing one object per name,
// exclusive opens, the life of in-memory and temporary files, renames,
// deletes, listings and unique temporary names.
#include "engine/storage/engine/FileRegistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/FileLayer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/RandomData.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// GoogleTest builds a new fixture for each test, so no registered file or handle carries over from
// one test to the next. Members are destroyed in reverse order: File drops its reference first,
// then the engine goes, and Folder outlives both. File is the output of both Open and Create, so a
// test that needs an earlier object keeps its raw pointer or a copy of the shared one.
class Registry : public ::testing::Test {
 protected:
  // Opens name shared and read-write; the handle or the negative code.
  std::int32_t Open(const std::string& name, bool inMemory, bool exclusive = false) {
    // The two read-only results are required by OpenFile but dropped here; these tests look only
    // at the handle or code.
    bool readOnlyByAttribute = false;
    bool readOnly = false;
    return Engine.OpenFile(name, inMemory, File, readOnlyByAttribute, readOnly, {.Exclusive = exclusive});
  }
  // A successful create leaves the file exclusively open. Tests that want to open, delete or
  // rename it by name must therefore close the creating handle first, which on a new object is 1.
  std::int32_t Create(const std::string& name, bool inMemory, bool temporary = false) {
    return Engine.CreateFile(name, inMemory, File, {.Temporary = temporary});
  }

  TTempFolder Folder;
  TDataEngine Engine;
  std::shared_ptr<TBaseFile> File;
};

}  // namespace

TEST(RegistryNames, CompareTrimmedWithoutCase) {
  struct TCase {
    const char* A;
    const char* B;
    int Result;
  };
  // Trimming takes tabs and line ends as well as spaces, and a name of blanks alone equals an
  // empty one. In the last pair "_" (0x5F) is above "^" (0x5E), so the second character decides
  // once "a" and "A" are taken as equal.
  const TCase cases[] = {
      {"Box.dat", "BOX.DAT", 0},
      {"  Box.dat ", "box.dat", 0},
      {"a", "b", -1},
      {"b", "A", 1},
      {"ab", "a", 1},
      {"", "  ", 0},
      {"\tX\n", "x", 0},
      {"a_", "A^", 1},
  };
  // The result must be exactly -1, 0 or 1, not just any number of the right sign.
  for (const TCase& c : cases) EXPECT_EQ(CompareFileNames(c.A, c.B), c.Result) << c.A << " / " << c.B;
}

// Names of one folder share their beginning, which the comparison passes
// over byte by byte: what differs inside a character (letters whose case
// differs in a later byte, sequences cut or invalid) still compares as the
// whole names do.
TEST(RegistryNames, ASharedBeginningComparesAsTheWholeNames) {
  struct TCase {
    const char* A;
    const char* B;
    int Result;
  };
  // Order follows the upper case, not the raw bytes. C3 89 against C3 A4 gives 1 although 89 is
  // below A4, because A4 is raised to 84 first. Likewise "_" (5F) sorts after "a", which counts as
  // "A" (41). Digits are not read as numbers: "_10" comes before "_9" since "1" is below "9".
  const TCase cases[] = {
      {"/data/archive/Box.dat", "/DATA/archive/box.DAT", 0},
      {"/data/\xC3\x84pfel.dat", "/data/\xC3\xA4pfel.dat", 0},  // two bytes, case in the second
      {"/data/\xC3\x84pfel.dat", "/data/\xC3\xA4pfeL.dat", 0},
      {"/data/\xC3\x84.dat", "/data/\xC3\x89.dat", -1},
      {"/data/\xC3\x89.dat", "/data/\xC3\xA4.dat", 1},
      {"12345_678_10.dat", "12345_678_9.dat", -1},
      {"12345_678_9.dat", "12345_678_9.dat~", -1},
      {"/d/\xC3", "/d/\xC3\xA4", -1},                      // a sequence cut short
      {"/d/\xE0\x80x", "/d/\xE0\x80y", -1},                // invalid, then ASCII
      {"/d/\xE2\x82\xAC\x31", "/d/\xE2\x82\xAC\x32", -1},  // the same three-byte character, then 1 or 2
      {"/d/\xE2\x82\xAC", "/d/\xE2\x82\xAD", -1},
      // Parting at two ASCII bytes, which decide by their upper case.
      {"/data/Box.dat", "/data/item.dat", -1},
      {"/data/box.dat", "/data/Item.dat", -1},
      {"/data/_x.dat", "/data/ax.dat", 1},
      {"/data/[.dat", "/data/z.dat", 1},
      {"/data/Box.dat", "/data/box.idx", -1},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CompareFileNames(c.A, c.B), c.Result) << c.A << " / " << c.B;
    // Swapping the arguments must negate the result; a sorted list of names cannot be searched
    // reliably with a comparison that breaks this.
    EXPECT_EQ(CompareFileNames(c.B, c.A), -c.Result) << c.B << " / " << c.A;
    // Only the sign of CompareShortText is used, so its result is reduced to -1, 0 or 1 before the
    // two are compared.
    const int whole = CompareShortText(c.A, c.B);
    EXPECT_EQ(CompareFileNames(c.A, c.B), (whole > 0) - (whole < 0)) << c.A << " / " << c.B;
  }
}

// The shared beginning is passed over eight bytes at a time: a difference
// at any place of those eight, or inside a character whose bytes straddle
// two of them, compares as the whole names do.
TEST(RegistryNames, ADifferenceAtAnyPlaceComparesAsTheWholeNames) {
  // The base is 32 bytes long, four whole groups of eight. A two-byte character inserted at 7
  // takes bytes 7 and 8 and so lies across the first two groups; the loop's "<=" also tries the
  // place after the last byte.
  const std::string base = "/data/archive/2026/boxes/Box.dat";
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (std::size_t at = 0; at <= base.size(); ++at) {
    std::string a = base;
    a.insert(at, "\xC3\x84");
    // Against C3 84 these are its other case, two characters that share its first byte and sort
    // above and below it, ASCII letters that part at the first byte, and a three-byte character
    // that shifts the rest of the name by one.
    for (const char* other : {"\xC3\xA4", "\xC3\x89", "\xC3\x80", "x", "X", "\xE2\x82\xAC"}) {
      std::string b = base;
      b.insert(at, other);
      const int whole = sign(CompareShortText(a, b));
      EXPECT_EQ(CompareFileNames(a, b), whole) << a << " / " << b << " at " << at;
      EXPECT_EQ(CompareFileNames(b, a), -whole) << b << " / " << a << " at " << at;
    }
  }
}

// "?" has no special meaning: "Bo?.dat" does not match "Box.dat".
TEST(RegistryNames, MasksUseStarOnlyWithoutCase) {
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Matches;
  };
  // A star may take nothing, as in "a*b*c*" against "abc", and several may share a name: for
  // "*x*X*" on "aXbXc" they take "a", "b" and "c", while both letters match "X" in either case.
  const TCase cases[] = {
      {"Memory/Box.dat", "memory/*.DAT", true},
      {"Box.dat", "*", true},
      {"Box.dat", "B*x.d*", true},
      {"Box.dat", "*.idx", false},
      {"Box.dat", "Bo?.dat", false},
      {"", "*", true},
      {"abc", "a*b*c*", true},
      {"abc", "a*d", false},
      {"aXbXc", "*x*X*", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(FileNameMatchesMask(c.Name, c.Mask), c.Matches) << c.Name << " ~ " << c.Mask;
}

// The first five digits are kept, not the last, so 1234567 and 12345 get the same prefix. The
// prefix alone is therefore not unique; the number GetUniqueFileName puts after it has to tell
// such names apart.
TEST(RegistryNames, UniquePrefixKeepsFiveDigits) {
  EXPECT_EQ(UniqueNamePrefix(4172), "4172");
  EXPECT_EQ(UniqueNamePrefix(12345), "12345");
  EXPECT_EQ(UniqueNamePrefix(1234567), "12345");
  EXPECT_EQ(UniqueNamePrefix(0), "0");
}

TEST_F(Registry, CreateOverAnOpenFileIsRefusedAndAClosedOneReused) {
  ASSERT_GT(Create("Box.dat", true), 0);
  const std::int32_t first = 1;
  const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(File->Write(first, bytes, 5), 5);
  TBaseFile* object = File.get();
  // A second pointer takes the refused create, so File goes on referring to the open file.
  std::shared_ptr<TBaseFile> other;
  EXPECT_EQ(Engine.CreateFile("box.DAT", true, other, {}), -BRISEL_OSEACCES);

  ASSERT_EQ(Engine.CloseFile(object, true, first), 0);
  // Closing an ordinary in-memory file leaves its entry and contents registered, which is why the
  // create below meets an existing object rather than making a new one.
  EXPECT_EQ(Engine.RegisteredFileCount(true), 1u) << "an in-memory file outlives its last close";
  const std::int32_t again = Create("BOX.dat", true);
  ASSERT_GT(again, 0);
  EXPECT_EQ(File.get(), object) << "the entry is reused";
  EXPECT_EQ(File->GetSize(), 0) << "and truncated";
  EXPECT_TRUE(File->Exclusive());
}

TEST_F(Registry, OpeningWhatDoesNotExist) {
  EXPECT_EQ(Open("Never.dat", true), -BRISEL_OSENOENT);
  EXPECT_EQ(Open(Folder / "never.dat", false), -BRISEL_OSENOENT);
  // A failed open must leave no entry behind, or later lookups would find a file that was never
  // there.
  EXPECT_EQ(Engine.RegisteredFileCount(false), 0u);
  EXPECT_FALSE(Engine.FileExists("Never.dat", true));
}

TEST_F(Registry, SharedAndExclusiveOpens) {
  const std::string name = Folder / "Box.dat";
  WriteWholeFile(name, RandomBytes(10, 1));
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    // The disk file was written directly, but an in-memory file exists only through the engine, so
    // it is created and its exclusive handle closed. Its name may equal the disk file's because
    // the two kinds are registered separately.
    if (inMemory) {
      ASSERT_GT(Create(name, true), 0);
      Engine.CloseFile(File.get(), true, 1);
    }
    const std::int32_t h1 = Open(name, inMemory);
    ASSERT_GT(h1, 0);
    TBaseFile* object = File.get();
    const std::int32_t h2 = Open(name, inMemory);
    EXPECT_EQ(h2, h1 + 1) << "a second shared open gets a handle of the same object";
    EXPECT_EQ(File.get(), object);
    EXPECT_EQ(Open(name, inMemory, true), -BRISEL_OSEACCES) << "no exclusive open of an open file";
    // Both shared handles have to go: the exclusive open below succeeds only when the object has
    // no handle left.
    Engine.CloseFile(object, inMemory, h1);
    Engine.CloseFile(object, inMemory, h2);

    const std::int32_t h = Open(name, inMemory, true);
    ASSERT_GT(h, 0);
    object = File.get();
    EXPECT_EQ(Open(name, inMemory), -BRISEL_OSEACCES) << "no open at all of an exclusively open file";
    Engine.CloseFile(object, inMemory, h);
  }
}

TEST_F(Registry, NamesDifferingInCaseOrBlanksAreOneFile) {
  const std::string name = Folder / "Box.dat";
  ASSERT_GT(Create(name, false), 0);
  TBaseFile* created = File.get();
  std::size_t index = 0;
  EXPECT_TRUE(Engine.FindFile("  " + Folder.Path + "BOX.DAT ", false, index));
  EXPECT_TRUE(Engine.FileExists(Folder.Path + "box.Dat", false));
  // The creating handle is exclusive, so a refusal shows that this spelling led to the registered
  // object.
  EXPECT_EQ(Open(Folder.Path + "BOX.dat", false), -BRISEL_OSEACCES) << "the same, exclusively created file";
  Engine.CloseFile(created, false, 1);
  ASSERT_GT(Open(Folder.Path + "BOX.dat", false), 0) << "found on disk without case";
  Engine.CloseFile(File.get(), false, 1);
}

TEST_F(Registry, LastCloseOfATemporaryFileDeletesIt) {
  const std::string name = Folder / "t1.tmp";
  const std::int32_t h = Create(name, false, true);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(PathExists(name));
  EXPECT_EQ(Engine.CloseFile(File.get(), false, h), 0);
  EXPECT_FALSE(PathExists(name));
  EXPECT_EQ(Engine.RegisteredFileCount(false), 0u);

  // Being temporary overrides the rule that an in-memory file outlives its last close.
  ASSERT_GT(Create("Memory/t2.tmp", true, true), 0);
  Engine.CloseFile(File.get(), true, 1);
  EXPECT_FALSE(Engine.FileExists("Memory/t2.tmp", true));
}

TEST_F(Registry, InMemoryFileKeepsItsContentsUntilDeletedOrDeactivated) {
  ASSERT_GT(Create("Memory/Box.dat", true), 0);
  const auto data = RandomBytes(1000, 2);
  File->Write(1, data.data(), 1000);
  Engine.CloseFile(File.get(), true, 1);
  // Dropping the test's own reference leaves the registry alone to keep the object and its bytes
  // alive.
  File.reset();

  const std::int32_t h = Open("memory\\box.dat", true);
  ASSERT_GT(h, 0) << "\"\\\" is taken as \"/\"";
  std::vector<std::uint8_t> back(1000);
  // The new handle starts at position 0, although the handle that wrote the data had ended at
  // 1000.
  ASSERT_EQ(File->Read(h, back.data(), 1000), 1000);
  EXPECT_EQ(back, data);
  EXPECT_EQ(Engine.DeleteFile("Memory/Box.dat", true), -BRISEL_OSEACCES) << "open";
  Engine.CloseFile(File.get(), true, h);
  EXPECT_EQ(Engine.DeleteFile("Memory/Box.dat", true), 0);
  EXPECT_EQ(Engine.DeleteFile("Memory/Box.dat", true), -BRISEL_OSENOENT);

  ASSERT_GT(Create("Memory/Gone.dat", true), 0);
  Engine.CloseFile(File.get(), true, 1);
  Engine.Activate("brisel.lck");
  Engine.Deactivate();
  EXPECT_EQ(Engine.RegisteredFileCount(true), 0u) << "deactivation loses the in-memory files";
}

// An object the registry does not hold, a handle never given out and a handle already closed all
// give the same code. The file stays registered after its close, so the last call fails on the
// handle, not on the object.
TEST_F(Registry, CloseOfWhatIsNotOpen) {
  TMemoryFile stranger;
  EXPECT_EQ(Engine.CloseFile(&stranger, true, 1), -BRISEL_OSENOENT);
  ASSERT_GT(Create("Memory/A.dat", true), 0);
  EXPECT_EQ(Engine.CloseFile(File.get(), true, 7), -BRISEL_OSENOENT);
  EXPECT_EQ(Engine.CloseFile(File.get(), true, 1), 0);
  EXPECT_EQ(Engine.CloseFile(File.get(), true, 1), -BRISEL_OSENOENT);
}

TEST_F(Registry, DeactivationLeavesHeldFilesSafe) {
  const std::string name = Folder / "held.dat";
  ASSERT_GT(Create(name, false), 0);
  // The registry lets go of its reference at deactivation; the shared pointers held here keep the
  // object valid for the calls that follow.
  std::shared_ptr<TBaseFile> held = File;
  Engine.Deactivate();
  std::uint8_t b = 1;
  // A write through a lost handle reports 0 bytes written, not a negative code.
  EXPECT_EQ(held->Write(1, &b, 1), 0) << "its handles are gone";
  EXPECT_EQ(Engine.CloseFile(held.get(), false, 1), -BRISEL_OSENOENT);
  EXPECT_EQ(Engine.DeleteFile(name, false), 0) << "and the OS handle closed";
}

TEST_F(Registry, Renames) {
  ASSERT_GT(Create("Memory/A.dat", true), 0);
  // File moves on to B with the next create, so A's pointer is kept to close it later. A stays
  // open for the first rename on purpose.
  TBaseFile* a = File.get();
  ASSERT_GT(Create("Memory/B.dat", true), 0);
  Engine.CloseFile(File.get(), true, 1);
  EXPECT_EQ(Engine.RenameFile("Memory/A.dat", true, "Memory/C.dat"), -BRISEL_OSEACCES) << "open";
  Engine.CloseFile(a, true, 1);
  // The clash is found without regard to case: "memory/b.DAT" is the name B.dat already has.
  EXPECT_EQ(Engine.RenameFile("Memory/A.dat", true, "memory/b.DAT"), -BRISEL_OSEACCES) << "new name taken";
  EXPECT_EQ(Engine.RenameFile("Memory/X.dat", true, "Memory/Y.dat"), -BRISEL_OSENOENT);
  EXPECT_EQ(Engine.RenameFile("Memory/A.dat", true, "Memory/Z.dat"), 0);
  std::vector<std::string> names;
  Engine.ListFiles(true, "Memory/*", true, names);
  EXPECT_EQ(names, (std::vector<std::string>{"B.dat", "Z.dat"})) << "kept in sorted order";

  WriteWholeFile(Folder / "old.dat", RandomBytes(4, 3));
  // The old name is looked up on disk without case too, so "OLD.dat" renames "old.dat".
  EXPECT_EQ(Engine.RenameFile(Folder / "OLD.dat", false, Folder / "new.dat"), 0) << "unregistered disk file";
  EXPECT_TRUE(PathExists(Folder / "new.dat"));
  EXPECT_EQ(Engine.RenameFile(Folder / "old.dat", false, Folder / "x.dat"), -BRISEL_OSENOENT);
}

// An in-memory file its holder keeps open moves to another name with its
// bytes and handle; the list stays sorted, a name another file has is
// refused, and a file the registry no longer holds is not renamed.
TEST_F(Registry, AnOpenMemoryFileIsRenamedInPlace) {
  // B, D and F leave room before, between and after them, so the renamed file can land at each
  // kind of place in the sorted list.
  for (const char* n : {"Memory/B.dat", "Memory/D.dat", "Memory/F.dat"}) {
    ASSERT_GT(Create(n, true), 0);
    Engine.CloseFile(File.get(), true, 1);
  }
  ASSERT_GT(Create("Memory/C.dat", true, true), 0);
  // This reference keeps the object valid after ClearMemoryFiles drops it from the registry, so
  // the last rename can still be asked for it.
  const std::shared_ptr<TBaseFile> held = File;
  const std::uint8_t bytes[3] = {7, 8, 9};
  ASSERT_EQ(held->Write(1, bytes, 3), 3);
  const auto listed = [&] {
    std::vector<std::string> names;
    Engine.ListFiles(true, "Memory/*", true, names);
    return names;
  };
  struct TCase {
    const char* NewName;
    std::int32_t Result;
    std::vector<std::string> Listed;
  };
  // The cases build on each other: each rename starts from the name the one before left. The
  // refused ones therefore repeat the list of the last success, showing that a failure changes
  // nothing. In the fourth case the only match for the new name is the file itself, which is no
  // clash.
  const TCase cases[] = {
      {"Memory/G.dat", 0, {"B.dat", "D.dat", "F.dat", "G.dat"}},  // past the last
      {"Memory/A.dat", 0, {"A.dat", "B.dat", "D.dat", "F.dat"}},  // before the first
      {"Memory/E.dat", 0, {"B.dat", "D.dat", "E.dat", "F.dat"}},  // between
      {"memory/e.DAT", 0, {"B.dat", "D.dat", "e.DAT", "F.dat"}},  // its own name, another case
      {"Memory/d.dat", -BRISEL_OSEACCES, {"B.dat", "D.dat", "e.DAT", "F.dat"}},
      {"", -BRISEL_OSENOENT, {"B.dat", "D.dat", "e.DAT", "F.dat"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.NewName);
    EXPECT_EQ(Engine.RenameOpenMemoryFile(held.get(), c.NewName), c.Result);
    EXPECT_EQ(listed(), c.Listed);
  }
  std::size_t index = 0;
  // A lookup has to find the file at its new place, since an entry left out of order could be
  // missed; the old name must no longer be found.
  EXPECT_TRUE(Engine.FindFile("Memory/E.dat", true, index));
  EXPECT_EQ(held->OpenCount(), 1);
  std::uint8_t read[3] = {};
  // The write left handle 1 at position 3, so it goes back to 0 before the bytes are read.
  ASSERT_EQ(held->Seek(1, 0, 0), 0);
  ASSERT_EQ(held->Read(1, read, 3), 3);
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + 3), std::vector<std::uint8_t>(bytes, bytes + 3));
  EXPECT_FALSE(Engine.FindFile("Memory/C.dat", true, index));

  // A disk file and a memory file the registry dropped are not its own.
  ASSERT_GT(Create(Folder / "disk.dat", false), 0);
  // A disk file is refused as not found even while it is registered and open.
  EXPECT_EQ(Engine.RenameOpenMemoryFile(File.get(), "Memory/H.dat"), -BRISEL_OSENOENT);
  Engine.CloseFile(File.get(), false, 1);
  Engine.ClearMemoryFiles();
  EXPECT_EQ(Engine.RenameOpenMemoryFile(held.get(), "Memory/H.dat"), -BRISEL_OSENOENT);
}

TEST_F(Registry, ListsByMask) {
  for (const char* n : {"Memory/Box.dat", "Memory/box.idx", "Memory/Folder.DAT", "Other/Box.dat"}) {
    ASSERT_GT(Create(n, true), 0);
    Engine.CloseFile(File.get(), true, 1);
  }
  // The "stale" entry shows that ListFiles replaces what the vector held instead of adding to it.
  std::vector<std::string> names{"stale"};
  // With false the extension is cut from the listed names, though the mask is still matched
  // against the name that has it.
  Engine.ListFiles(true, "memory/*.dat", false, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Box", "Folder"}));
  // The mask is held against the whole name and a star passes over "/", so files of two folders
  // match. The folder is then cut off, which is why "Box.dat" appears twice; the order is that of
  // the whole names.
  Engine.ListFiles(true, "*box*", true, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Box.dat", "box.idx", "Box.dat"}));

  WriteWholeFile(Folder / "Box.dat", {});
  WriteWholeFile(Folder / "Archive.DAT", {});
  WriteWholeFile(Folder / "Box.idx", {});
  // Disk files are listed without being registered, and sorted: Archive was written after Box but
  // comes first.
  Engine.ListFiles(false, Folder / "*.dat", false, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Archive", "Box"}));
}

TEST_F(Registry, UniqueNamesSkipTakenOnes) {
  // The prefix comes from the calling thread's id, so the expected names hold only while the test
  // and the engine calls share one thread.
  const std::string prefix = UniqueNamePrefix(OsCurrentThreadId());
  EXPECT_EQ(Engine.GetUniqueFileName(Folder.Path, ".dxt", false), Folder.Path + prefix + "0.dxt");
  WriteWholeFile(Folder.Path + prefix + "0.dxt", {});
  EXPECT_EQ(Engine.GetUniqueFileName(Folder.Path.substr(0, Folder.Path.size() - 1), ".dxt", false),
            Folder.Path + prefix + "1.dxt")
      << "a trailing delimiter is added";

  ASSERT_GT(Create("Memory/" + prefix + "0.dat", true), 0);
  // For in-memory names the registry, not the disk, decides what is taken.
  EXPECT_EQ(Engine.GetUniqueFileName("Memory\\", ".dat", true), "Memory/" + prefix + "1.dat");
}

TEST_F(Registry, TemporaryNamesInTheSharedFolderGoToAPrivateOne) {
  const std::string name = Engine.GetUniqueFileName(OsTempDirectory(), ".dxt", false);
  const std::string folder = Engine.PrivateTempFolder();
  // rfind with position 0 can match only at the start, so this asks whether name begins with
  // folder.
  ASSERT_EQ(name.rfind(folder, 0), 0u) << name;
  EXPECT_NE(folder, OsTempDirectory());
  EXPECT_EQ(PathMode(folder), 0700);

  const std::int32_t h = Create(name, false, true);
  ASSERT_GT(h, 0);
  EXPECT_EQ(PathMode(name), 0600);
  // The file created above now occupies number 0, so the same request moves on to 1.
  EXPECT_EQ(Engine.GetUniqueFileName(OsTempDirectory(), ".dxt", false),
            folder + UniqueNamePrefix(OsCurrentThreadId()) + "1.dxt");

  // Left over at deactivation: the folder goes with its contents.
  Engine.Deactivate();
  EXPECT_FALSE(PathExists(name));
  EXPECT_FALSE(PathExists(folder));
  EXPECT_NE(Engine.PrivateTempFolder(), folder) << "a new folder on next use";
}

TEST_F(Registry, EverySpellingOfASharedFolderGetsThePrivateOne) {
  const std::string temp = OsTempDirectory();  // ends in "/"
  // Fetched first so that every spelling below can be held against one folder; the engine keeps
  // using it until it is deactivated.
  const std::string own = Engine.PrivateTempFolder();
  const std::string spellings[] = {temp, temp + ".", temp + "/", temp + "./", "/var/tmp", "/var/tmp/", "/dev/shm"};
  for (const std::string& folder : spellings) {
    // Not every system has each of these folders, for example /dev/shm, so those absent are passed
    // over.
    if (!PathExists(folder)) continue;
    EXPECT_EQ(Engine.GetUniqueFileName(folder, ".dxt", false).rfind(own, 0), 0u) << folder;
  }
  EXPECT_EQ(Engine.GetUniqueFileName(Folder.Path, ".dxt", false).rfind(Folder.Path, 0), 0u)
      << "a folder only this user may write keeps its names";

  // The temporary folder is shared whatever its permissions say.
  const char* saved = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string savedValue = saved ? saved : "";
  ::setenv("TMPDIR", (Folder / "tmp").c_str(), 1);
  ::mkdir((Folder / "tmp").c_str(), 0700);
  // Mode 0700 alone would let the folder keep its names, as Folder does above; being the temporary
  // folder is what sends the name elsewhere. It goes to the private folder made earlier, not to
  // one under the new TMPDIR.
  const std::string name = Engine.GetUniqueFileName(Folder / "tmp/.", ".dxt", false);
  if (saved)
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(name.rfind(own, 0), 0u) << name;
}

TEST_F(Registry, PlantedLinksAreNamesInUseAndNeverFollowed) {
  const std::string prefix = UniqueNamePrefix(OsCurrentThreadId());
  // The link sits on the first name the engine would try, number 0.
  const std::string link = Folder.Path + prefix + "0.dxt";
  const std::string victim = Folder / "victim.dat";
  const std::string nowhere = Folder / "nowhere.dat";
  const auto precious = RandomBytes(100, 9);
  WriteWholeFile(victim, precious);
  struct TCase {
    const char* Name;
    std::string Target;
  };
  // A check that follows links would call the dangling one absent and its name free, so the link
  // itself has to count. The other target exists, and writing through the link would destroy its
  // contents.
  const TCase cases[] = {{"dangling", nowhere}, {"to a victim", victim}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(::symlink(c.Target.c_str(), link.c_str()), 0);
    // Asking for a name reserves nothing: no file is made under number 1, and the second case is
    // given the same number again.
    EXPECT_EQ(Engine.GetUniqueFileName(Folder.Path, ".dxt", false), Folder.Path + prefix + "1.dxt");
    EXPECT_EQ(Engine.GetUniqueFileName(Folder.Path, ".DXT", false), Folder.Path + prefix + "1.DXT")
        << "found without case";
    for (bool temporary : {false, true}) {
      EXPECT_EQ(Create(link, false, temporary), -BRISEL_OSEACCES) << "temporary " << temporary;
    }
    EXPECT_FALSE(PathExists(nowhere)) << "nothing made where the link points";
    EXPECT_EQ(ReadWholeFile(victim), precious) << "the victim is untouched";
    EXPECT_EQ(Engine.RegisteredFileCount(false), 0u);
    // unlink removes the link and not its target; the name must be free again or the next case
    // could not plant its link.
    ASSERT_EQ(::unlink(link.c_str()), 0);
  }
}

TEST_F(Registry, AForkedChildDoesNotRemoveItsParentsFolder) {
  const std::string folder = Engine.PrivateTempFolder();
  const int code = InChildProcess([&] {
    // The child inherits a copy of the engine that already knows the parent's folder. It must make
    // one of its own, or its deactivation would remove files the parent still uses.
    const std::string own = Engine.PrivateTempFolder();
    Engine.Deactivate();
    // The child answers through its result, since a failed expectation there would be recorded
    // only in its own memory.
    return (own != folder && !PathExists(own)) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(PathExists(folder));
}

namespace {

// Makes a spill file in a new engine's private folder, as a transaction that
// outgrows its memory does, and writes its name to note. The engine is
// never freed: the process ends with its folder in place.
void SpillAndNote(const std::string& note) {
  auto* engine = new TDataEngine;
  const std::string name = engine->GetUniqueFileName(OsTempDirectory(), ".spl", false);
  std::shared_ptr<TBaseFile> file;
  const std::int32_t handle = engine->CreateFile(name, false, file, {.Temporary = true});
  ASSERT_GT(handle, 0);
  // The contents are written in one call at offset 0, so the folder that is left behind holds a
  // file that is not empty.
  const TBytes bytes = RandomBytes(70000, 3);
  ASSERT_EQ(file->WriteAt(handle, 0, bytes.data(), static_cast<std::int32_t>(bytes.size())), 70000);
  // The note is written last, so when it exists the spill file is complete. It carries the name
  // across because the parent cannot see the child's memory.
  WriteWholeFile(note, TBytes(name.begin(), name.end()));
}

// The final "/" is kept: "/t/p/1.spl" gives "/t/p/". For a name without "/", npos + 1 wraps to 0
// and the result is empty.
std::string FolderOf(const std::string& file) { return file.substr(0, file.rfind('/') + 1); }

std::string NotedName(const std::string& note) {
  const TBytes bytes = ReadWholeFile(note);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// A process killed with spill files in its private folder leaves them: the
// next process that makes its own folder removes the dead one's with them,
// but never the folder of a process still running (until it has ended), nor
// one made by other means.
TEST_F(Registry, ThePrivateFoldersOfProcessesThatAreGoneAreRemovedWhenTheNextIsMade) {
  // A temporary directory of the test's own keeps folders left by other processes out of the
  // counts below. The scope is declared after temp and so ends before it.
  TTempFolder temp;
  const TTempDirectoryScope scope(temp.Path);
  ASSERT_EQ(RunKillableChild([&] {
              SpillAndNote(Folder / "killed");
              ::kill(::getpid(), SIGKILL);
            }),
            TChildEnd::Killed);
  const std::string killed = NotedName(Folder / "killed");
  ASSERT_TRUE(PathExists(killed));
  // This child stays alive after its work until Release, so its folder belongs to a running
  // process during the first checks.
  THeldChild running([&] {
    SpillAndNote(Folder / "running");
    return true;
  });
  // Success has to be confirmed before the note is read, as only then is it sure to be written.
  ASSERT_TRUE(running.Succeeded());
  const std::string alive = NotedName(Folder / "running");
  const std::string plain = temp / "brisel-plain";
  ASSERT_EQ(::mkdir(plain.c_str(), 0700), 0);

  // This is the first call in this process to need a private folder, and making it is what
  // triggers the removal of the dead one's.
  const std::string own = Engine.PrivateTempFolder();
  EXPECT_FALSE(PathExists(FolderOf(killed))) << "the killed process's folder goes with its files";
  EXPECT_TRUE(PathExists(alive)) << "a running process keeps its folder and files";
  EXPECT_TRUE(PathExists(plain));
  EXPECT_EQ(TFileRegistry::RemoveAbandonedTempFolders(), 0) << "nothing else is gone";

  ASSERT_TRUE(running.Release());
  EXPECT_TRUE(PathExists(alive)) << "ended without removing its folder";
  // Exactly one folder is counted: the child's, now that it has ended. This process's own folder
  // and the plain one are neither removed nor counted.
  EXPECT_EQ(TFileRegistry::RemoveAbandonedTempFolders(), 1);
  EXPECT_FALSE(PathExists(FolderOf(alive)));
  EXPECT_TRUE(PathExists(own)) << "this process's own folder stays";
  EXPECT_TRUE(PathExists(plain));
  Engine.Deactivate();
  EXPECT_FALSE(PathExists(own)) << "removed with its mark at deactivation";
  ::rmdir(plain.c_str());
}
