/*
 * Checks TZipArchive and IsPlainEntryName against real archives in a temporary folder. A typical
 * test writes source files, packs them with Create, AddFile and Close, then opens the result and
 * reads it back by testing or extracting. Tests of damage change header fields or data bytes on
 * disk between Close and a fresh Open, finding their place by the zip signatures. Failures are
 * judged both by the error code and by what is left in the folder. Progress is collected in a log
 * whose handler is hung on the archive before the work starts.
 */
#include "platform/zip/ZipArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/zip/ZipTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/RandomData.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing_support::PatchFile;
using testing_support::PathExists;
using testing_support::PathMode;
using testing_support::RandomBytes;
using testing_support::ReadWholeFile;
using testing_support::TBytes;
using testing_support::TTempFolder;
using testing_support::WriteWholeFile;

// Keeps progress calls in the order they arrive. The total is read from the first call, whatever
// its kind, so it means something only for a log holding a single batch.
struct TProgressLog {
  std::vector<std::pair<TZipProgressKind, std::int64_t>> Calls;
  // The handler captures this log by pointer: the log must neither move nor be destroyed while an
  // archive can still call it.
  TZipProgressHandler Handler() {
    return [this](TZipProgressKind kind, std::int64_t size) { Calls.emplace_back(kind, size); };
  }
  // The batch's announced total, the sum of its updates, and whether it
  // ended, for a log of one batch.
  std::int64_t Total() const { return Calls.empty() ? -1 : Calls.front().second; }
  std::int64_t Done() const {
    std::int64_t sum = 0;
    for (const auto& [kind, size] : Calls)
      if (kind == TZipProgressKind::Update) sum += size;
    return sum;
  }
  // Two calls are the minimum, since one call cannot be both the opening total and the end.
  bool Bracketed() const {
    return Calls.size() >= 2 && Calls.front().first == TZipProgressKind::TotalSize &&
           Calls.back().first == TZipProgressKind::EndOfBatch;
  }
};

// Finds the first occurrence of the byte signature from offset on.
std::size_t FindSignature(const TBytes& bytes, const TBytes& signature, std::size_t from = 0) {
  // The result counts from the start of bytes, not from the search offset, so passing the last hit
  // plus one steps to the next occurrence. The offset must not exceed the size.
  auto at =
      std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), signature.begin(), signature.end());
  return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}
// A local header stands before each entry's data; a central header opens each record of the
// directory at the end. Several fields are held in both, which is why some patches below are made
// twice.
const TBytes LocalHeader{'P', 'K', 3, 4};
const TBytes CentralHeader{'P', 'K', 1, 2};

// Zip header numbers are stored low byte first: 1000, or 0x3E8, becomes E8 03 00 00.
TBytes LittleEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  // An archive of the files (name, bytes), written from copies in the
  // folder.
  std::string MakeArchive(const std::vector<std::pair<std::string, TBytes>>& files,
                          const std::string& name = "test.zip") {
    const std::string path = Folder / name;
    TZipArchive zip;
    EXPECT_TRUE(zip.Create(path)) << zip.LastErrorMessage();
    for (const auto& [entry, bytes] : files) {
      // The source copies stay in the folder after the archive is closed; the stop test adds them
      // again under these names.
      const std::string source = Folder / ("src-" + entry);
      WriteWholeFile(source, bytes);
      EXPECT_TRUE(zip.AddFile(entry, source)) << zip.LastErrorMessage();
    }
    EXPECT_TRUE(zip.Close()) << zip.LastErrorMessage();
    return path;
  }

  TTempFolder Folder;
};

TEST_F(ZipArchiveTest, RoundTripKeepsNamesSizesAndBytes) {
  const std::vector<std::pair<std::string, TBytes>> files = {
      {"BOX.DAT", RandomBytes(200000, 1)},  // several chunks, incompressible
      {"Box.IDX", TBytes(70000, 'x')},      // compresses well
      {"EMPTY.BLB", {}},
  };
  TProgressLog written;
  const std::string path = Folder / "round.zip";
  {
    TZipArchive zip;
    ASSERT_TRUE(zip.Create(path));
    for (const auto& [entry, bytes] : files) {
      WriteWholeFile(Folder / ("src-" + entry), bytes);
      ASSERT_TRUE(zip.AddFile(entry, Folder / ("src-" + entry)));
    }
    // Set after the AddFile calls, yet the log must still show the whole total: progress is
    // reported from Close, where the writing is done.
    zip.OnProgress = written.Handler();
    ASSERT_TRUE(zip.Close()) << zip.LastErrorMessage();
  }
  EXPECT_TRUE(written.Bracketed());
  // 200000 + 70000 + 0 bytes: the total counts uncompressed sizes, and the empty entry adds
  // nothing.
  EXPECT_EQ(written.Total(), 270000);
  // Writing is held only to an upper bound, while testing below must report exactly the total.
  EXPECT_LE(written.Done(), written.Total());
  // Writing leaves nothing of its own beside the archive.
  EXPECT_EQ(testing_support::FolderFiles(Folder.Path),
            (std::set<std::string>{"round.zip", "src-BOX.DAT", "src-Box.IDX", "src-EMPTY.BLB"}));
  // Octal 077 covers the group's and others' bits, so only the owner may have access.
  EXPECT_EQ(PathMode(path) & 077, 0);

  TZipArchive zip;
  ASSERT_TRUE(zip.Open(path)) << zip.LastErrorMessage();
  ASSERT_EQ(zip.EntryCount(), 3);
  const std::vector<TZipEntry> entries = zip.Entries();
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(entries[i].Name, files[i].first);
    EXPECT_EQ(entries[i].Size, files[i].second.size());
  }
  TProgressLog tested;
  zip.OnProgress = tested.Handler();
  EXPECT_EQ(zip.TestEntries(), 3);
  EXPECT_TRUE(tested.Bracketed());
  EXPECT_EQ(tested.Total(), 270000);
  EXPECT_EQ(tested.Done(), 270000);

  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string out = Folder / ("out-" + files[i].first);
    // The cap of 1 << 20 (1048576) bytes lies well above the largest entry, so it plays no part
    // here.
    ASSERT_TRUE(zip.ExtractEntry(static_cast<std::int64_t>(i), out, 1 << 20)) << zip.LastErrorMessage();
    EXPECT_EQ(ReadWholeFile(out), files[i].second) << files[i].first;
    EXPECT_EQ(PathMode(out) & 077, 0);
  }
}

TEST_F(ZipArchiveTest, CreateAndExtractNeverWriteOverAnExistingFile) {
  const std::string archive = MakeArchive({{"A.DAT", TBytes(10, 'a')}});
  // Taken before the refused Create, so that a truncated or rewritten archive would show as a
  // difference.
  const TBytes before = ReadWholeFile(archive);
  TZipArchive again;
  EXPECT_FALSE(again.Create(archive));
  EXPECT_EQ(again.LastErrorCode(), ZIP_ER_EXISTS);
  EXPECT_FALSE(again.LastErrorMessage().empty());
  EXPECT_EQ(ReadWholeFile(archive), before);

  const std::string target = Folder / "taken.DAT";
  WriteWholeFile(target, {'k', 'e', 'e', 'p'});
  TZipArchive zip;
  ASSERT_TRUE(zip.Open(archive));
  // The entry has 10 bytes and the cap is 100, so the refusal comes from the file already there
  // and not from the size.
  EXPECT_FALSE(zip.ExtractEntry(0, target, 100));
  EXPECT_EQ(zip.LastErrorCode(), ZIP_ER_EXISTS);
  EXPECT_EQ(ReadWholeFile(target), (TBytes{'k', 'e', 'e', 'p'}));
}

TEST_F(ZipArchiveTest, OpenReportsMissingAndForeignFiles) {
  const std::string foreign = Folder / "notes.zip";
  WriteWholeFile(foreign, TBytes(100, 'n'));
  const struct {
    std::string Path;
    int Code;
  } cases[] = {{Folder / "missing.zip", ZIP_ER_NOENT}, {foreign, ZIP_ER_NOZIP}};
  for (const auto& c : cases) {
    TZipArchive zip;
    EXPECT_FALSE(zip.Open(c.Path)) << c.Path;
    EXPECT_EQ(zip.LastErrorCode(), c.Code) << c.Path;
    EXPECT_FALSE(zip.LastErrorMessage().empty());
    // After a failed Open the object can still be asked: it answers with no entries.
    EXPECT_EQ(zip.EntryCount(), 0);
    EXPECT_EQ(zip.TestEntries(), 0);
  }
}

// Damage the test must find, each in one entry of three: the others stay
// good, and extracting the damaged one leaves no file.
TEST_F(ZipArchiveTest, DamageIsFoundEntryByEntry) {
  struct TDamage {
    const char* What;
    // Patches the archive whose damaged entry is the second.
    void (*Apply)(const std::string& path);
  };
  const TDamage damages[] = {
      {"stored CRC changed",
       [](const std::string& path) {
         const TBytes bytes = ReadWholeFile(path);
         // Starting at 1 skips the first entry's header at offset 0, so the hit is the second
         // entry. The central directory needs two searches for the same entry.
         const std::size_t local = FindSignature(bytes, LocalHeader, 1);
         std::size_t central = FindSignature(bytes, CentralHeader);
         central = FindSignature(bytes, CentralHeader, central + 1);
         // The CRC is at offset 14 of the local header and 16 of the central one. Both get the
         // same wrong value, so the headers agree and only the data contradicts them.
         PatchFile(path, local + 14, LittleEndian32(0x12345678));
         PatchFile(path, central + 16, LittleEndian32(0x12345678));
       }},
      {"a data byte flipped",
       [](const std::string& path) {
         const TBytes bytes = ReadWholeFile(path);
         const std::size_t local = FindSignature(bytes, LocalHeader, 1);
         // Random data is stored as it is: a flipped byte still inflates.
         const std::size_t extra = bytes[local + 28] | (bytes[local + 29] << 8);
         // The data follows 30 fixed header bytes, the 5 bytes of the name B.DAT and the extra
         // field, whose length is read from offset 28. Going 5000 further lands well inside the
         // 20000 bytes.
         const std::size_t data = local + 30 + 5 + extra + 5000;
         // XOR with a mask that is not zero changes the byte whatever it held.
         PatchFile(path, data, {static_cast<std::uint8_t>(bytes[data] ^ 0x5A)});
       }},
      {"local header name changed",
       [](const std::string& path) {
         const TBytes bytes = ReadWholeFile(path);
         const std::size_t local = FindSignature(bytes, LocalHeader, 1);
         // Low byte first, this gives 32767 where B.DAT needs 5. The central directory is
         // untouched, so Open still succeeds.
         PatchFile(path, local + 26, {0xFF, 0x7F});  // a name length past the end
       }},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.What);
    // Each kind of damage needs its own folder, because the file names repeat and Create refuses a
    // path that exists.
    TTempFolder folder;
    const std::string path = folder / "damaged.zip";
    {
      TZipArchive zip;
      ASSERT_TRUE(zip.Create(path));
      for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) {
        // The first letter seeds the data, so the three entries differ in content.
        WriteWholeFile(folder / name, RandomBytes(20000, static_cast<unsigned>(name[0])));
        ASSERT_TRUE(zip.AddFile(name, folder / name));
      }
      ASSERT_TRUE(zip.Close());
    }
    damage.Apply(path);
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(path)) << zip.LastErrorMessage();
    EXPECT_EQ(zip.TestEntries(), 2);
    EXPECT_TRUE(zip.TestEntry(0));
    EXPECT_FALSE(zip.TestEntry(1));
    EXPECT_NE(zip.LastErrorCode(), 0);
    EXPECT_TRUE(zip.TestEntry(2));
    EXPECT_FALSE(zip.ExtractEntry(1, folder / "out.DAT", 1 << 20));
    EXPECT_FALSE(PathExists(folder / "out.DAT"));
  }
}

// Testing a choice of entries and extracting several at once, spread over
// the worker threads, give each entry's own answer.
TEST_F(ZipArchiveTest, ChosenEntriesAreTestedAndSeveralExtractedAtOnce) {
  std::vector<std::pair<std::string, TBytes>> files;
  // Sizes run from 30000 to 72000 bytes in steps of 7000, so an answer or file given to the wrong
  // entry would show.
  for (int n = 0; n < 7; ++n)
    files.emplace_back("T" + std::to_string(n) + ".DAT", RandomBytes(30000 + 7000 * n, static_cast<unsigned>(n)));
  const std::string path = MakeArchive(files);
  {
    // The fourth entry's stored CRC is changed in the central directory.
    const TBytes bytes = ReadWholeFile(path);
    std::size_t central = FindSignature(bytes, CentralHeader);
    // The first search finds entry 0; three more steps reach entry 3.
    for (int n = 0; n < 3; ++n) central = FindSignature(bytes, CentralHeader, central + 1);
    PatchFile(path, central + 16, LittleEndian32(0x12345678));
  }
  TZipArchive zip;
  ASSERT_TRUE(zip.Open(path));
  // False has two causes here: entries 1 and 5 were not chosen, entry 3 failed. The error code
  // tells that a chosen one failed.
  EXPECT_EQ(zip.TestSelected({true, false, true, true, true, false, true}),
            (std::vector<bool>{true, false, true, false, true, false, true}));
  EXPECT_EQ(zip.LastErrorCode(), ZIP_ER_CRC);

  std::vector<TZipArchive::TExtraction> wanted;
  // Neither in archive order nor complete, so files must be matched by Index and not by position
  // in the list.
  for (const int n : {6, 0, 2}) wanted.push_back({n, Folder / ("out-" + files[n].first), 1 << 20});
  ASSERT_TRUE(zip.ExtractEntries(wanted)) << zip.LastErrorMessage();
  for (const auto& extraction : wanted)
    EXPECT_EQ(ReadWholeFile(extraction.Path), files[static_cast<std::size_t>(extraction.Index)].second);

  // One that fails (the damaged entry) takes the others' files with it.
  std::vector<TZipArchive::TExtraction> failing;
  // Entry 3 is the damaged one, placed between two good ones.
  for (const int n : {1, 3, 5}) failing.push_back({n, Folder / ("bad-" + files[n].first), 1 << 20});
  EXPECT_FALSE(zip.ExtractEntries(failing));
  EXPECT_EQ(zip.LastErrorCode(), ZIP_ER_CRC);
  for (const auto& extraction : failing) EXPECT_FALSE(PathExists(extraction.Path)) << extraction.Path;

  // Extracting while testing, each entry read once: each one's own answer,
  // the damaged one leaving no file, the others written whole; an item
  // without a path is only tested.
  std::vector<TZipArchive::TExtraction> mixed;
  for (const int n : {1, 3, 4}) mixed.push_back({n, Folder / ("once-" + files[n].first), 1 << 20});
  mixed.push_back({5, "", 1 << 20});
  std::vector<bool> whole;
  TProgressLog read;
  zip.OnProgress = read.Handler();
  // Unlike ExtractEntries, this succeeds despite a damaged entry, and the damage shows in the
  // answers. These go by position in the list, so whole[1] speaks for entry 3.
  ASSERT_TRUE(zip.ExtractSelected(mixed, whole)) << zip.LastErrorMessage();
  EXPECT_EQ(whole, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(zip.LastErrorCode(), ZIP_ER_CRC);
  EXPECT_EQ(ReadWholeFile(mixed[0].Path), files[1].second);
  EXPECT_FALSE(PathExists(mixed[1].Path));
  EXPECT_EQ(ReadWholeFile(mixed[2].Path), files[4].second);
  std::int64_t sizes = 0;
  // 37000 + 51000 + 58000 + 65000 = 211000 bytes. The damaged entry counts in full, and reading
  // any entry twice would exceed the sum.
  for (const int n : {1, 3, 4, 5}) sizes += static_cast<std::int64_t>(files[static_cast<std::size_t>(n)].second.size());
  EXPECT_EQ(read.Done(), sizes) << "every entry read to its end, once";
  // Locals are destroyed in reverse order, so the log goes before the archive; clearing the
  // handler keeps it from being called with a dead log, and keeps the next extraction out of it.
  zip.OnProgress = nullptr;

  // A file that cannot be made ends the work: none of its files stays, and
  // the file in the way is left alone.
  const TBytes inTheWay = ReadWholeFile(mixed[0].Path);
  // The second target was written by the extraction above, while the first is free. Entry 0 could
  // be extracted, yet its file must not remain.
  EXPECT_FALSE(zip.ExtractSelected({{0, Folder / "blocked-T0.DAT", 1 << 20}, {2, mixed[0].Path, 1 << 20}}, whole));
  EXPECT_EQ(zip.LastErrorCode(), ZIP_ER_EXISTS);
  EXPECT_FALSE(PathExists(Folder / "blocked-T0.DAT"));
  EXPECT_EQ(ReadWholeFile(mixed[0].Path), inTheWay);
}

// A stop asked for ends writing, testing and extracting with
// ZIP_ER_CANCELLED and leaves nothing of the work behind.
TEST_F(ZipArchiveTest, AStopEndsTheWorkAndLeavesNothingOfIt) {
  const std::vector<std::pair<std::string, TBytes>> files = {{"A.DAT", RandomBytes(50000, 1)},
                                                             {"B.DAT", TBytes(80000, 'b')}};
  const std::string good = MakeArchive(files, "good.zip");
  // Taken once the good archive and its sources exist, so the comparison at the end sees only what
  // the stopped work left.
  const std::set<std::string> before = testing_support::FolderFiles(Folder.Path);
  {
    const std::string path = Folder / "stopped.zip";
    TZipArchive zip;
    ASSERT_TRUE(zip.Create(path));
    for (const auto& [entry, bytes] : files) ASSERT_TRUE(zip.AddFile(entry, Folder / ("src-" + entry)));
    // Asks to stop at the first question. It is set after the files are added, so the failure
    // belongs to Close.
    zip.ShouldStop = [] { return true; };
    EXPECT_FALSE(zip.Close());
    EXPECT_EQ(zip.LastErrorCode(), ZIP_ER_CANCELLED);
    // The file Create claimed stays as it made it: empty.
    EXPECT_EQ(ReadWholeFile(path), TBytes());
    // Removed here so that the folder can be compared with its earlier listing.
    std::remove(path.c_str());
  }
  TZipArchive zip;
  ASSERT_TRUE(zip.Open(good));
  zip.ShouldStop = [] { return true; };
  // The archive is sound, so false here means only that the entry was not tested to its end.
  EXPECT_EQ(zip.TestSelected({true, true}), (std::vector<bool>{false, false}));
  EXPECT_EQ(zip.LastErrorCode(), ZIP_ER_CANCELLED);
  EXPECT_FALSE(zip.ExtractEntries({{0, Folder / "out-A.DAT", 1 << 20}, {1, Folder / "out-B.DAT", 1 << 20}}));
  EXPECT_EQ(zip.LastErrorCode(), ZIP_ER_CANCELLED);
  std::vector<bool> whole;
  EXPECT_FALSE(zip.ExtractSelected({{0, Folder / "out-A.DAT", 1 << 20}, {1, "", 1 << 20}}, whole));
  EXPECT_EQ(zip.LastErrorCode(), ZIP_ER_CANCELLED);
  EXPECT_EQ(whole, (std::vector<bool>{false, false}));
  EXPECT_EQ(testing_support::FolderFiles(Folder.Path), before);
}

TEST_F(ZipArchiveTest, ExtractionStopsAtTheCap) {
  const std::string path = MakeArchive({{"BIG.DAT", TBytes(100000, 'z')}});
  TZipArchive zip;
  ASSERT_TRUE(zip.Open(path));
  // A stored size above the cap is refused before anything is written.
  EXPECT_FALSE(zip.ExtractEntry(0, Folder / "capped.DAT", 99999));
  EXPECT_FALSE(PathExists(Folder / "capped.DAT"));
  // The cap is inclusive: 100000 bytes pass a cap of 100000 but not one of 99999.
  EXPECT_TRUE(zip.ExtractEntry(0, Folder / "exact.DAT", 100000)) << zip.LastErrorMessage();
  zip.Close();

  // An entry that claims less than it inflates to (a zip bomb's trick):
  // what it holds beyond its claim is never written.
  const TBytes bytes = ReadWholeFile(path);
  const std::size_t central = FindSignature(bytes, CentralHeader);
  // The uncompressed size is at offset 22 of the local header, which starts the file, and at 24 of
  // the central one. Both now claim 1000, while the deflated data still gives 100000.
  PatchFile(path, 22, LittleEndian32(1000));
  PatchFile(path, central + 24, LittleEndian32(1000));
  TZipArchive lying;
  ASSERT_TRUE(lying.Open(path));
  ASSERT_EQ(lying.Entries()[0].Size, 1000u);
  EXPECT_EQ(lying.TestEntries(), 0);
  // The cap of 1 << 30 is far above the real size, so the refusal rests on the false claim alone.
  EXPECT_FALSE(lying.ExtractEntry(0, Folder / "bomb.DAT", 1 << 30));
  EXPECT_FALSE(PathExists(Folder / "bomb.DAT"));
}

TEST_F(ZipArchiveTest, ExtractionGivesTheModeAskedLessTheUmask) {
  const std::string path = MakeArchive({{"A.DAT", TBytes(10, 'a')}});
  TZipArchive zip;
  ASSERT_TRUE(zip.Open(path));
  // The umask belongs to the whole process, so it is put back before the results are checked. The
  // extractions use EXPECT because a failing ASSERT would return early and leave it changed.
  const mode_t was = umask(027);
  EXPECT_TRUE(zip.ExtractEntry(0, Folder / "shared.DAT", 100, 0666));
  EXPECT_TRUE(zip.ExtractEntry(0, Folder / "private.DAT", 100));
  umask(was);
  // 0666 without the bits of 027 gives 0640. The second file names no mode and comes out as 0600,
  // which this umask does not narrow.
  EXPECT_EQ(PathMode(Folder / "shared.DAT") & 0777, 0640);
  EXPECT_EQ(PathMode(Folder / "private.DAT") & 0777, 0600);
}

// Entries that share their stored bytes let a small archive expand to any
// size: the archive says so before anything is read. Entries side by side
// fit, whatever they expand to.
TEST_F(ZipArchiveTest, EntriesThatShareTheirBytesDoNotFitInTheFile) {
  const TBytes zeros(1 << 20, 0);
  const std::string sound = MakeArchive({{"A.DAT", zeros}, {"B.DAT", zeros}, {"C.DAT", RandomBytes(5000, 3)}});
  TZipArchive zip;
  ASSERT_TRUE(zip.Open(sound));
  EXPECT_EQ(zip.FileSize(), ReadWholeFile(sound).size());
  EXPECT_TRUE(zip.EntriesFitInFile());
  // Confirms that the zeros really were compressed, so the check above covers entries that expand
  // far beyond the file's size.
  EXPECT_EQ(zip.Entries()[0].Method, ZIP_CM_DEFLATE);

  const std::string overlapping = Folder / "overlapping.zip";
  testing_support::WriteOverlappingArchive(overlapping, {"A.DAT", "B.DAT", "C.DAT", "D.DAT"}, zeros);
  TZipArchive shared;
  ASSERT_TRUE(shared.Open(overlapping));
  ASSERT_EQ(shared.EntryCount(), 4);
  EXPECT_EQ(shared.TestEntries(), 4) << "each entry alone reads whole";
  EXPECT_FALSE(shared.EntriesFitInFile());
  // Four entries each claim the same compressed bytes, and together they claim more than the whole
  // file holds, which is impossible without sharing.
  EXPECT_LT(shared.FileSize(), 4 * shared.Entries()[0].CompressedSize);
}

TEST(ZipEntryNameTest, OnlyPlainNamesPass) {
  // Only the exact names . and .. are refused, so ..DAT passes. Length is limited to 255 bytes.
  // Separators and drive colons of either platform's style are refused wherever they stand. The
  // name with a zero byte is built with its length of 8, as a plain literal would end at BOX.
  const struct {
    std::string Name;
    bool Plain;
  } cases[] = {
      {"BOX.DAT", true},
      {"box.dat", true},
      {"Label Name.IDX", true},
      {"caf\xC3\xA9.BLB", true},
      {"..DAT", true},
      {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"../evil.DAT", false},
      {"..\\evil.DAT", false},
      {"/etc/passwd", false},
      {"sub/BOX.DAT", false},
      {"sub\\BOX.DAT", false},
      {"C:BOX.DAT", false},
      {"C:\\BOX.DAT", false},
      {std::string("BOX\0.DAT", 8), false},
      {"BOX\n.DAT", false},
      {"BOX\x7F.DAT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainEntryName(c.Name), c.Plain) << c.Name;
}

TEST_F(ZipArchiveTest, AddRefusesNamesThatAreNotPlainAndHostileNamesAreListedAsStored) {
  const std::string source = Folder / "src.DAT";
  WriteWholeFile(source, TBytes(10, 's'));
  TZipArchive zip;
  ASSERT_TRUE(zip.Create(Folder / "refuse.zip"));
  // A bad name, a missing source and a folder as source are each refused without spoiling the
  // archive: the next AddFile and Close must succeed.
  EXPECT_FALSE(zip.AddFile("../evil.DAT", source));
  EXPECT_FALSE(zip.AddFile("BOX.DAT", Folder / "missing.DAT"));
  EXPECT_FALSE(zip.AddFile("DIR.DAT", Folder.Path));
  ASSERT_TRUE(zip.AddFile("BOX.DAT", source));
  ASSERT_TRUE(zip.Close());

  // An archive made elsewhere may hold any name: it is listed as stored,
  // for the caller to judge.
  const std::string hostile = Folder / "hostile.zip";
  int error = 0;
  // Made with libzip directly, since AddFile refuses such a name.
  zip_t* raw = zip_open(hostile.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  ASSERT_NE(raw, nullptr);
  // Static, because libzip does not copy the buffer and reads it only in zip_close. The length 5
  // leaves out the terminating zero, and the last argument 0 tells libzip not to free it.
  static const char data[] = "owned";
  ASSERT_GE(zip_file_add(raw, "../evil.DAT", zip_source_buffer(raw, data, 5, 0), 0), 0);
  ASSERT_EQ(zip_close(raw), 0);
  TZipArchive read;
  ASSERT_TRUE(read.Open(hostile));
  ASSERT_EQ(read.EntryCount(), 1);
  EXPECT_EQ(read.Entries()[0].Name, "../evil.DAT");
  EXPECT_FALSE(IsPlainEntryName(read.Entries()[0].Name));
}

}  // namespace
}  // namespace brisel
