// Files, names, sharing, rename and search, fault injection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lib/OsFaultInjection.h"
#include "engine/lib/OsFiles.h"
#include "engine/lib/OsLayer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// A fresh folder per test under the build's test folder.
class OsFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return Folder / name; }

  void WriteText(const std::string& name, const std::string& text) const { WriteFileText(Path(name), text); }
  std::string ReadText(const std::string& name) const { return ReadFileText(Path(name)); }
  // Asks for the exact spelling, unlike OsFileExists, which finds names without case. The tests
  // use it to see which spelling is really on disk.
  bool OnDisk(const std::string& name) const { return PathExists(Path(name)); }

  // Must be declared before Dir, whose initializer cuts the last character off Folder.Path.
  TTempFolder Folder;
  const std::string Dir = Folder.Path.substr(0, Folder.Path.size() - 1);  // without the closing "/"
  TOsFaultGuard Faults;
};

}  // namespace

TEST_F(OsFiles, CreateWriteSeekReadTruncate) {
  const TOsHandle h = OsCreateFile(Path("Data.bin"));
  ASSERT_NE(h, InvalidOsHandle) << std::strerror(errno);
  char data[100];
  // Each byte holds its own offset, so the value of a byte read back tells where the read took
  // place.
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i);
  EXPECT_EQ(OsWriteFile(h, data, 100), 100);
  // Origins are 0 for the start, 1 for the current position and 2 for the end. Seeking by 0 from
  // origin 1 is how the tests ask for the position.
  EXPECT_EQ(OsSeekFile(h, 1, 0), 100);

  EXPECT_EQ(OsSeekFile(h, 2, -8), 92) << "from the end: 100 - 8";
  char back[16] = {};
  EXPECT_EQ(OsReadFile(h, back, 16), 8) << "short only at the end";
  EXPECT_EQ(back[0], 92);
  // The end of the file is an answer of 0 bytes, not an error; errors are -1.
  EXPECT_EQ(OsReadFile(h, back, 16), 0);

  EXPECT_EQ(OsSeekFile(h, 0, 10), 10);
  EXPECT_EQ(OsReadFile(h, back, 4), 4);
  EXPECT_EQ(back[0], 10);
  // The read of 4 bytes from 10 left the position at 14, and 14 - 2 is 12.
  EXPECT_EQ(OsSeekFile(h, 1, -2), 12);
  EXPECT_EQ(OsSeekFile(h, 3, 0), -1) << "unknown origin";
  EXPECT_EQ(OsSeekFile(h, 0, -1), -1);

  EXPECT_EQ(OsSeekFile(h, 0, 50), 50);
  // Cuts at the current position, which the line before set to 50. The length is not a parameter,
  // so a caller must seek first.
  EXPECT_TRUE(OsTruncateFile(h));
  EXPECT_EQ(OsSeekFile(h, 2, 0), 50);
  EXPECT_TRUE(OsFlushFile(h));
  EXPECT_TRUE(OsCloseFile(h));
  // A second close finds no such handle and fails with 11014. It must not reach the system, where
  // the number might by then belong to another file.
  EXPECT_FALSE(OsCloseFile(h));
  EXPECT_EQ(OsErrorToEngineError(), 11014);

  struct stat st {};
  // Looks at the file by name after the close, so the size comes from the file system and not from
  // the handle.
  ASSERT_EQ(::stat(Path("Data.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 50);
}

TEST_F(OsFiles, CloseReportsItsFailureAndStillLetsTheHandleGo) {
  // A network file system may report a lost write only at close(); the
  // answer must reach the caller with its errno, and the handle is gone
  // either way (close is never retried). A read-only handle also lets go of
  // the private descriptor that holds its locks.
  struct Case {
    const char* What;
    bool ReadOnly;
    bool Injected;  // else the descriptor is closed behind the layer's back
    int Error;
    std::uint16_t EngineCode;
  };
  // Crosses two ways of failing with both access modes. EBADF becomes engine code 11014, while EIO
  // and ENOSPC both become 11047.
  const Case cases[] = {
      {"close() fails", false, false, EBADF, 11014},
      {"close() fails, read-only handle", true, false, EBADF, 11014},
      {"injected EIO", false, true, EIO, 11047},
      {"injected ENOSPC, read-only handle", true, true, ENOSPC, 11047},
  };
  WriteText("close.dat", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TOsHandle h = OsOpenFile(Path("close.dat"), {.ReadOnly = c.ReadOnly});
    ASSERT_NE(h, InvalidOsHandle);
    // Gives the handle a range lock, so that the failing close has something to release besides
    // the sharing lock.
    ASSERT_TRUE(OsLockFile(h, 0, 1));
    if (c.Injected)
      OsInjectFault(TOsCall::Close, c.Error);
    else
      ASSERT_EQ(::close(h), 0);
    // Cleared so that the error checked below can only come from this close.
    errno = 0;
    EXPECT_FALSE(OsCloseFile(h));
    EXPECT_EQ(OsLastError(), c.Error);
    EXPECT_EQ(OsErrorToEngineError(), c.EngineCode);
    // The handle is the descriptor itself, so the system can be asked about it directly. A close
    // that failed must not be repeated, because the number could already have been given to
    // another open.
    EXPECT_EQ(::fcntl(h, F_GETFD), -1) << "the descriptor is closed";
    // Its sharing and range locks are gone: an exclusive open and the same
    // range lock succeed.
    const TOsHandle again = OsOpenFile(Path("close.dat"), {.Exclusive = true});
    ASSERT_NE(again, InvalidOsHandle) << std::strerror(errno);
    // Byte 0 was locked through the old handle. A range still on record for it would refuse this
    // lock, even though the descriptor is gone.
    EXPECT_TRUE(OsLockFile(again, 0, 1));
    EXPECT_TRUE(OsCloseFile(again));
  }
}

// Asking whether a range could be locked answers as a lock would, for a
// range another handle of this process or another process holds, and
// leaves nothing locked.
TEST_F(OsFiles, ARangeIsLockableExactlyWhenALockWouldBeGranted) {
  WriteText("ranges.dat", "data");
  const std::string path = Path("ranges.dat");
  const TOsHandle mine = OsOpenFile(path, {});
  const TOsHandle other = OsOpenFile(path, {});
  ASSERT_NE(mine, InvalidOsHandle);
  ASSERT_NE(other, InvalidOsHandle);
  ASSERT_TRUE(OsLockFile(other, 100, 10));
  // The child opens the file itself and takes byte 200. It never closes the handle, so its exit is
  // what frees the byte.
  THeldChild holder([&] { return OsLockFile(OsOpenFile(path, {}), 200, 1); });
  ASSERT_TRUE(holder.Succeeded());
  // Held are 100 to 109 in this process and 200 in the child. So 109+5 touches the last held byte,
  // 110+90 ends at 199 and just fits between the two, 150+60 runs over 200, and 201+1000 starts
  // right behind it.
  struct TCase {
    std::int64_t Offset, Length;
    bool Lockable;
  } cases[] = {{0, 100, true},   {100, 1, false}, {109, 5, false},  {110, 90, true},
               {150, 60, false}, {200, 1, false}, {201, 1000, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Length));
    // If the query left a lock behind, the lock attempt that follows would be refused, because a
    // handle cannot lock an overlapping range twice.
    EXPECT_EQ(OsRangeLockable(mine, c.Offset, c.Length), c.Lockable);
    // It locked nothing: the lock answers the same, and goes again.
    const bool locked = OsLockFile(mine, c.Offset, c.Length);
    EXPECT_EQ(locked, c.Lockable);
    if (locked) {
      // Gives the range back, so that later cases meet only the two locks set up before the loop.
      EXPECT_TRUE(OsUnlockFile(mine, c.Offset, c.Length));
    }
  }
  // Invalid ranges answer false like held ones, in step with the lock call, which refuses them
  // too.
  EXPECT_FALSE(OsRangeLockable(mine, -1, 1));
  EXPECT_FALSE(OsRangeLockable(mine, 0, 0));
  // A fault answers "held".
  OsInjectFault(TOsCall::Lock, EAGAIN);
  EXPECT_FALSE(OsRangeLockable(mine, 0, 1));
  // The injected fault served one call only, so the same question now gets the true answer.
  EXPECT_TRUE(OsRangeLockable(mine, 0, 1));
  ASSERT_TRUE(holder.Release());
  EXPECT_TRUE(OsRangeLockable(mine, 200, 1)) << "the other process's lock went with it";
  EXPECT_TRUE(OsCloseFile(other));
  EXPECT_TRUE(OsCloseFile(mine));
}

TEST_F(OsFiles, PositionalTransfersKeepThePosition) {
  const TOsHandle h = OsCreateFile(Path("p.bin"));
  ASSERT_NE(h, InvalidOsHandle);
  // Writes beyond the end of an empty file. The file grows to 4,096 + 4 = 4,100 bytes, with a gap
  // in front that reads as zeros.
  EXPECT_EQ(OsWriteFileAt(h, 4096, "abcd", 4), 4);
  // The position is still 0 although 4 bytes were written at 4,096; positional transfers do not
  // move it.
  EXPECT_EQ(OsSeekFile(h, 1, 0), 0);
  EXPECT_EQ(OsSeekFile(h, 2, 0), 4100);
  char buf[8] = {};
  // Asks for 8 bytes, but only those at 4,098 and 4,099 exist, so a short count marks the end of
  // the file.
  EXPECT_EQ(OsReadFileAt(h, 4098, buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "cd");
  EXPECT_EQ(OsReadFileAt(h, 0, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  // The position is where the seek to the end left it, not where either positional read stopped.
  EXPECT_EQ(OsSeekFile(h, 1, 0), 4100);
  EXPECT_EQ(OsReadFileAt(h, -1, buf, 1), -1);
  // A range past the largest file position is refused, not wrapped.
  const std::int64_t last = std::numeric_limits<std::int64_t>::max();
  // Offset 2^63 - 3 plus 8 bytes does not fit a signed 64-bit position. The range has to be
  // checked before the sum is formed.
  EXPECT_EQ(OsReadFileAt(h, last - 2, buf, 8), -1);
  EXPECT_EQ(OsWriteFileAt(h, last - 2, "abcdefgh", 8), -1);
  EXPECT_EQ(OsLastError(), EINVAL);
  OsCloseFile(h);
}

// A missing file and a missing folder on the way to it give the same engine code, so callers need
// only one test for "not there".
TEST_F(OsFiles, OpenMissingFileGives11010) {
  EXPECT_EQ(OsOpenFile(Path("missing.dat"), {}), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11010);
  EXPECT_EQ(OsOpenFile(Path("nofolder/missing.dat"), {.ReadOnly = true}), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11010);
}

TEST_F(OsFiles, ExistsAndAge) {
  WriteText("Orders.dat", "x");
  EXPECT_TRUE(OsFileExists(Path("Orders.dat")));
  EXPECT_FALSE(OsFileExists(Path("Missing.dat")));
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  // A folder with the name does not count as a file, and its age is -1 like that of a missing one.
  EXPECT_FALSE(OsFileExists(Path("folder")));
  EXPECT_EQ(OsFileAge(Path("folder")), -1);
  EXPECT_EQ(OsFileAge(Path("Missing.dat")), -1);

  // 2000-01-02 10:20:30 local time.
  struct tm t {};
  // Years in struct tm count from 1900, so 100 is 2000; months count from 0.
  t.tm_year = 100;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 10;
  t.tm_min = 20;
  t.tm_sec = 30;
  // Lets mktime decide whether daylight saving applies, so the test gives the same local time in
  // any time zone.
  t.tm_isdst = -1;
  struct utimbuf times {};
  times.actime = times.modtime = ::mktime(&t);
  ASSERT_EQ(::utime(Path("Orders.dat").c_str(), &times), 0);
  // The DOS date counts years from 1980: 20 << 9 is 10,240, plus 1 << 5 for January and 2 for the
  // day makes 10,274.
  const std::uint32_t date = (20u << 9) | (1u << 5) | 2u;
  // The DOS time stores seconds halved, so 30 becomes 15: 20,480 + 640 + 15 is 21,135. An odd
  // second would lose its last bit here.
  const std::uint32_t time = (10u << 11) | (20u << 5) | 15u;
  // The date is the upper half of the word, which makes later files compare greater: (10,274 <<
  // 16) | 21,135 is 673,337,999.
  EXPECT_EQ(static_cast<std::uint32_t>(OsFileAge(Path("Orders.dat"))), (date << 16) | time);
}

TEST_F(OsFiles, FileDatedBefore1980StillExists) {
  WriteText("Old.dat", "live data");
  struct utimbuf times {};
  // 31,536,000 seconds after the epoch is 1 January 1971, earlier than the first year the packed
  // date can hold.
  times.actime = times.modtime = 86400 * 365;  // 1971
  ASSERT_EQ(::utime(Path("Old.dat").c_str(), &times), 0);
  // The answer -1 covers both "no file" and "no date that fits", so existence must not be judged
  // by the age.
  EXPECT_EQ(OsFileAge(Path("Old.dat")), -1) << "no DOS date before 1980";
  EXPECT_TRUE(OsFileExists(Path("Old.dat"))) << "but the file is there";
}

// A name that is not a regular file (here a pipe nobody writes to) is
// refused at once, as a folder is, instead of hanging in the open or in
// the first read. Run in a child with an alarm, so a hang fails the test.
TEST_F(OsFiles, OpeningSomethingOtherThanAFileIsRefused) {
  // Opening a pipe for reading blocks until a writer appears. A read-write open returns on Linux,
  // but the first read then waits, so both modes are tried.
  ASSERT_EQ(::mkfifo(Path("Pipe.dat").c_str(), 0666), 0) << std::strerror(errno);
  for (const bool readOnly : {true, false}) {
    EXPECT_EQ(InChildProcess([&] {
                ::alarm(5);
                // Without the alarm a blocking open would stall the whole run. Its signal ends
                // only the child, and the expected 0 is then not returned.
                const TOsHandle h = OsOpenFile(Path("Pipe.dat"), {.ReadOnly = readOnly});
                if (h != InvalidOsHandle) return 1;
                return OsErrorToEngineError() == 11013 ? 0 : 2;
              }),
              0)
        << (readOnly ? "read-only" : "read-write");
  }
}

TEST_F(OsFiles, ReadOnlyAttribute) {
  WriteText("ro.dat", "keep");
  // The states are 0 for writable, 1 for read-only and 255 when the file cannot be examined, in
  // which case errno tells why.
  EXPECT_EQ(OsFileReadOnlyState(Path("ro.dat")), 0);
  ASSERT_EQ(::chmod(Path("ro.dat").c_str(), 0444), 0);
  EXPECT_EQ(OsFileReadOnlyState(Path("ro.dat")), 1);
  errno = 0;
  EXPECT_EQ(OsFileReadOnlyState(Path("none.dat")), 255);
  EXPECT_EQ(errno, ENOENT);

  // Writing is refused as on Windows (also for root), reading works.
  EXPECT_EQ(OsOpenFile(Path("ro.dat"), {}), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_EQ(OsCreateFile(Path("ro.dat")), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  // POSIX lets a file be deleted according to the rights on its folder and ignores the mode of the
  // file, so this refusal has to come from the layer itself.
  EXPECT_FALSE(OsDeleteFile(Path("ro.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  const TOsHandle h = OsOpenFile(Path("ro.dat"), {.ReadOnly = true});
  ASSERT_NE(h, InvalidOsHandle);
  char buf[4];
  EXPECT_EQ(OsReadFile(h, buf, 4), 4);
  // The system reports EBADF for a write through a read-only descriptor. For a closed handle that
  // error means 11014, so here the layer has to tell the cases apart to answer 11013.
  EXPECT_EQ(OsWriteFile(h, "x", 1), -1);
  EXPECT_EQ(OsErrorToEngineError(), 11013) << "write through a read-only handle: access denied";
  EXPECT_FALSE(OsTruncateFile(h));
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  OsCloseFile(h);
  // Four refused ways to change the file, by create, delete, write and truncate, have left its
  // content alone.
  EXPECT_EQ(ReadText("ro.dat"), "keep");
}

TEST_F(OsFiles, NamesAreFoundWithoutCase) {
  ASSERT_EQ(::mkdir(Path("Sub").c_str(), 0755), 0);
  const TOsHandle h = OsCreateFile(Path("Sub/Orders.dat"));
  ASSERT_NE(h, InvalidOsHandle);
  EXPECT_EQ(OsWriteFile(h, "abc", 3), 3);
  OsCloseFile(h);
  EXPECT_TRUE(OnDisk("Sub/Orders.dat")) << "the name keeps its case";

  // Each part of the path is matched separately, so the folder and the file both come back in the
  // spelling found on disk.
  EXPECT_EQ(OsResolveFileName(Path("SUB/ORDERS.DAT")), Path("Sub/Orders.dat"));
  EXPECT_EQ(OsResolveFileName(Path("sub\\orders.dat")), Path("Sub/Orders.dat"));
  // A last part that does not exist keeps the spelling given, while the folder in front of it is
  // still corrected. This is what makes a new file land in the existing folder.
  EXPECT_EQ(OsResolveFileName(Path("sub/New.dat")), Path("Sub/New.dat"));
  // With the folder missing there is nothing to match against, so the whole name comes back
  // unchanged.
  EXPECT_EQ(OsResolveFileName(Path("none/New.dat")), Path("none/New.dat"));
  EXPECT_TRUE(OsFileExists(Path("SUB/orders.DAT")));
  EXPECT_NE(OsFileAge(Path("sub/ORDERS.dat")), -1);
  EXPECT_EQ(OsFileReadOnlyState(Path("sub/ORDERS.dat")), 0);

  // Backslashes work as delimiters here too, so paths written in the Windows manner open the same
  // file.
  const TOsHandle h2 = OsOpenFile(Dir + "\\SUB\\ORDERS.DAT", {.ReadOnly = true});
  ASSERT_NE(h2, InvalidOsHandle);
  char buf[3];
  EXPECT_EQ(OsReadFile(h2, buf, 3), 3);
  OsCloseFile(h2);

  // Creating over the name in another case replaces that file, not a twin.
  const TOsHandle h3 = OsCreateFile(Path("sub/ORDERS.DAT"));
  ASSERT_NE(h3, InvalidOsHandle);
  OsCloseFile(h3);
  // Had the create used the name as given, the folder would now hold two files whose names differ
  // only in case, and later lookups could find either.
  EXPECT_FALSE(OnDisk("Sub/ORDERS.DAT"));
  EXPECT_TRUE(OnDisk("Sub/Orders.dat"));
  EXPECT_EQ(ReadText("Sub/Orders.dat"), "");

  EXPECT_TRUE(OsDeleteFile(Path("SUB/orders.dat")));
  EXPECT_FALSE(OnDisk("Sub/Orders.dat"));
}

TEST_F(OsFiles, ExactNameWinsOverCaseInsensitiveMatch) {
  WriteText("a.dat", "lower");
  WriteText("A.dat", "upper");
  // Both spellings exist side by side, which needs a file system that tells case apart. The exact
  // name has to be tried before any search.
  EXPECT_EQ(OsResolveFileName(Path("A.dat")), Path("A.dat"));
  EXPECT_EQ(OsResolveFileName(Path("a.dat")), Path("a.dat"));
  // No exact match exists here and both files fit. The upper-case A, byte 65, sorts before a, byte
  // 97, so the choice does not depend on the order in which the folder is read.
  EXPECT_EQ(OsResolveFileName(Path("a.DAT")), Path("A.dat")) << "first match in byte order";
}

// A private folder holds only the names this process made, each asked for
// as it was spelt: a name missing there is taken as given, without the
// search in another case that lists the folder. Once the folder is removed,
// a folder made again under its name is an ordinary one.
TEST_F(OsFiles, NamesInAPrivateFolderAreTakenAsGiven) {
  // The name returned ends with the delimiter, since file names are appended to it directly.
  const std::string folder = OsCreatePrivateDirectory(Dir, "own-");
  ASSERT_FALSE(folder.empty());
  WriteFileText(folder + "Q1.dat", "result");
  EXPECT_EQ(OsResolveFileName(folder + "Q1.dat"), folder + "Q1.dat");
  // Q1.dat is on disk, yet the name comes back as q1.dat. In an ordinary folder the search would
  // have answered Q1.dat.
  EXPECT_EQ(OsResolveFileName(folder + "q1.dat"), folder + "q1.dat") << "no search in another case";
  EXPECT_EQ(OsResolveFileName(folder + "Q2.dat"), folder + "Q2.dat");
  EXPECT_FALSE(OsFileExists(folder + "q1.DAT"));
  // Deeper names and other folders keep the search.
  WriteText("Other.dat", "x");
  EXPECT_EQ(OsResolveFileName(Path("OTHER.DAT")), Path("Other.dat"));
  // The folder must be empty before it can be removed. Removing it through the layer is also what
  // ends its special treatment.
  ASSERT_TRUE(OsDeleteFile(folder + "Q1.dat"));
  ASSERT_TRUE(OsRemoveDirectory(folder));

  // Made directly through the system, so the layer does not learn of it as a private folder. The
  // lower-case name below then finds Q1.dat, which fails if the old entry is still remembered.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  WriteFileText(folder + "Q1.dat", "again");
  EXPECT_EQ(OsResolveFileName(folder + "q1.dat"), folder + "Q1.dat") << "an ordinary folder again";
  ASSERT_TRUE(OsDeleteFile(folder + "Q1.dat"));
  ASSERT_TRUE(OsRemoveDirectory(folder));
}

TEST_F(OsFiles, RenameOntoExistingFailsAndKeepsBoth) {
  WriteText("Old.dat", "old");
  WriteText("New.dat", "new");
  // The rename of POSIX would silently replace New.dat. The layer has to refuse instead, and both
  // files must survive.
  EXPECT_FALSE(OsRenameFile(Path("Old.dat"), Path("New.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_EQ(ReadText("Old.dat"), "old");
  EXPECT_EQ(ReadText("New.dat"), "new");

  // The target is looked up without case as well; otherwise New.dat and NEW.DAT would end up side
  // by side.
  EXPECT_FALSE(OsRenameFile(Path("Old.dat"), Path("NEW.DAT"))) << "the same name in another case exists";
  EXPECT_EQ(ReadText("Old.dat"), "old");
  EXPECT_EQ(ReadText("New.dat"), "new");

  // The source, too, may be spelt in another case.
  EXPECT_TRUE(OsRenameFile(Path("old.DAT"), Path("Moved.dat")));
  EXPECT_FALSE(OnDisk("Old.dat"));
  EXPECT_EQ(ReadText("Moved.dat"), "old");

  // Here the lookup of the target finds the source itself. That must not count as "exists
  // already", or the case of a name could never be changed.
  EXPECT_TRUE(OsRenameFile(Path("Moved.dat"), Path("MOVED.DAT"))) << "a change of case only";
  EXPECT_EQ(ReadText("MOVED.DAT"), "old");
  EXPECT_FALSE(OnDisk("Moved.dat"));

  EXPECT_FALSE(OsRenameFile(Path("Missing.dat"), Path("Other.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11010);
}

// Names given without a folder (in the current one), or with a doubled
// delimiter, are the same file as the folder's entry they name.
TEST_F(OsFiles, RenameChangingOnlyTheCaseOfAnUnfoldedName) {
  WriteText("Moved.dat", "old");
  // The current folder belongs to the whole process, so it is remembered and put back before the
  // results are judged.
  const std::string before = OsCurrentDirectory();
  ASSERT_EQ(::chdir(Dir.c_str()), 0);
  const bool caseOnly = OsRenameFile("Moved.dat", "MOVED.DAT");
  // Saved right away, because the calls that follow may overwrite errno before the message is
  // built.
  const int error = errno;
  // Source and target are the very same name, which succeeds and changes nothing.
  const bool ontoItself = OsRenameFile("MOVED.DAT", "MOVED.DAT");
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_TRUE(caseOnly) << std::strerror(error);
  EXPECT_TRUE(ontoItself);
  EXPECT_EQ(ReadText("MOVED.DAT"), "old");
  EXPECT_FALSE(OnDisk("Moved.dat"));

  // The doubled delimiter makes the text of the path differ from the folder's usual form. The two
  // names still have to be recognized as one file for the change of case to pass.
  EXPECT_TRUE(OsRenameFile(Dir + "//MOVED.DAT", Dir + "//Moved.dat"));
  EXPECT_EQ(ReadText("Moved.dat"), "old");
  EXPECT_FALSE(OnDisk("MOVED.DAT"));
}

TEST_F(OsFiles, RenameAcrossFileSystemsMovesTheFile) {
  struct stat here {
  }, shm{};
  ASSERT_EQ(::stat(Dir.c_str(), &here), 0);
  // The system cannot rename between file systems. Equal device numbers would mean an ordinary
  // rename, which would not exercise the move, so the test is skipped.
  if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev) GTEST_SKIP() << "no second file system";
  WriteText("Far.dat", "far away");
  // The process id keeps test runs that go on at the same time apart, as this folder is shared by
  // the whole machine.
  const std::string target = "/dev/shm/cartavelo-" + std::to_string(::getpid()) + ".dat";
  ::unlink(target.c_str());
  ASSERT_TRUE(OsRenameFile(Path("Far.dat"), target)) << std::strerror(errno);
  EXPECT_FALSE(OnDisk("Far.dat"));
  // Reads the target directly, because it lies outside the test's own folder that ReadText works
  // in.
  std::ifstream in(target, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "far away");
  WriteText("Near.dat", "near");
  // The move has to check for an existing target itself. The source must stay as well, which the
  // next line verifies.
  EXPECT_FALSE(OsRenameFile(Path("Near.dat"), target)) << "onto an existing file";
  EXPECT_EQ(ReadText("Near.dat"), "near");
  ::unlink(target.c_str());
}

TEST_F(OsFiles, OpenFileCannotBeRenamedOrDeleted) {
  WriteText("Busy.dat", "busy");
  const TOsHandle h = OsOpenFile(Path("Busy.dat"), {.ReadOnly = true});
  ASSERT_NE(h, InvalidOsHandle);
  // POSIX would allow both the rename and the delete while the file is open. The refusals come
  // from the layer, and a handle that only reads is enough to cause them.
  EXPECT_FALSE(OsRenameFile(Path("Busy.dat"), Path("Other.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_FALSE(OsDeleteFile(Path("Busy.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_TRUE(OnDisk("Busy.dat"));
  OsCloseFile(h);
  // The same delete succeeds once the handle is closed, so nothing but the handle stood in its
  // way.
  EXPECT_TRUE(OsDeleteFile(Path("Busy.dat")));
  EXPECT_FALSE(OsDeleteFile(Path("Busy.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11010);
}

TEST_F(OsFiles, FileOpenInAnotherProcessCannotBeDeleted) {
  WriteText("Shared.dat", "data");
  THeldChild holder([&] { return OsOpenFile(Path("Shared.dat"), {}) != InvalidOsHandle; });
  ASSERT_TRUE(holder.Succeeded());
  EXPECT_FALSE(OsDeleteFile(Path("Shared.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  // Creating would empty the file, so it is refused for as long as another process has the file
  // open; the content is compared right after.
  EXPECT_EQ(OsCreateFile(Path("Shared.dat")), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_EQ(ReadText("Shared.dat"), "data");
  ASSERT_TRUE(holder.Release());
  EXPECT_TRUE(OsDeleteFile(Path("Shared.dat")));
}

// A parked handle shares the file with no one: other processes and this
// one may open it exclusively, delete, rename or replace it meanwhile, and
// taking it up again succeeds only while the name still leads to the very
// file it has open, whose size it then tells as it is now.
TEST_F(OsFiles, AParkedHandleKeepsNoOneOutAndResumesOnlyOnItsOwnFile) {
  struct TCase {
    // The parts of a case in order: its label, the event, whether the resume succeeds, the
    // expected errno if not, and the expected size if so.
    const char* Name;
    // What happens while the handle is parked; false when it was refused.
    std::function<bool(const std::string& path)> Meanwhile;
    bool Resumes;
    int Error;              // errno of a refused resume
    // Three bytes is the length of "old", which the loop writes before each case, so only events
    // that change the length name a size.
    std::int64_t Size = 3;  // of a resumed file
  };
  const std::string spare = Path("Spare.dat");
  const std::vector<TCase> cases = {
      {"nothing", [](const std::string&) { return true; }, true, 0},
      {"written in place by another process",
       [](const std::string& path) {
         // The child's step returns a bool, which arrives here as 1 for success. A failed open,
         // write or close in the child shows up as 0.
         return InChildProcess([&] {
                  const TOsHandle h = OsOpenFile(path, {});
                  return h != InvalidOsHandle && OsWriteFileAt(h, 0, "new", 3) == 3 && OsCloseFile(h);
                }) == 1;
       },
       true, 0},
      {"grown by another process",
       [](const std::string& path) {
         return InChildProcess([&] {
                  const TOsHandle h = OsOpenFile(path, {});
                  // Two bytes at offset 3 extend the 3-byte file to 5, the size the resumed handle
                  // has to report.
                  return h != InvalidOsHandle && OsWriteFileAt(h, 3, "er", 2) == 2 && OsCloseFile(h);
                }) == 1;
       },
       true, 0, 5},
      {"cut by this process",
       [](const std::string& path) {
         const TOsHandle h = OsOpenFile(path, {});
         // Truncation cuts at the position, so the seek to 1 leaves a file of one byte.
         return h != InvalidOsHandle && OsSeekFile(h, 0, 1) == 1 && OsTruncateFile(h) && OsCloseFile(h);
       },
       true, 0, 1},
      {"opened exclusively by this process, then closed",
       [](const std::string& path) {
         const TOsHandle h = OsOpenFile(path, {.Exclusive = true});
         return h != InvalidOsHandle && OsCloseFile(h);
       },
       true, 0},
      {"deleted by another process",
       [](const std::string& path) { return InChildProcess([&] { return OsDeleteFile(path) ? 1 : 0; }) == 1; }, false,
       ESTALE},
      {"deleted and made again",
       [](const std::string& path) {
         // Deletes and creates the same name. The parked handle still has the old file open, so
         // the new one is a different file although its path is the same, and the resume must
         // notice.
         if (!OsDeleteFile(path)) return false;
         const TOsHandle h = OsCreateFile(path);
         return h != InvalidOsHandle && OsCloseFile(h);
       },
       false, ESTALE},
      {"renamed away", [&](const std::string& path) { return OsRenameFile(path, Path("Moved.dat")); }, false, ESTALE},
      {"replaced by another process",
       [&](const std::string& path) {
         WriteFileText(spare, "other");
         // The name exists before and after, and at no moment is it missing. Only the identity of
         // the file behind it tells that the resume has to fail.
         return InChildProcess([&] { return OsReplaceFile(spare, path) ? 1 : 0; }) == 1;
       },
       false, ESTALE},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.Name);
    // Written afresh for each case, since the events change, remove or replace the file.
    WriteText("Kept.dat", "old");
    const std::string path = Path("Kept.dat");
    const TOsHandle h = OsOpenFile(path, {});
    ASSERT_NE(h, InvalidOsHandle);
    ASSERT_TRUE(OsParkFile(h));
    EXPECT_TRUE(each.Meanwhile(path)) << "the parked handle kept it out";
    errno = 0;
    // A value no file can have, so the size checked below must have been set by the resume.
    std::int64_t size = -1;
    EXPECT_EQ(OsResumeFile(h, path, &size), each.Resumes);
    if (each.Resumes) {
      EXPECT_EQ(size, each.Size);
      // Open again, it keeps others out as any open handle does.
      EXPECT_EQ(InChildProcess([&] { return OsDeleteFile(path) ? 1 : 0; }), 0);
      // The handle counts as an ordinary open again, so an exclusive open in this process is
      // refused.
      EXPECT_EQ(OsOpenFile(path, {.Exclusive = true}), InvalidOsHandle);
    } else {
      EXPECT_EQ(errno, each.Error);
    }
    EXPECT_TRUE(OsCloseFile(h));
    // Cases leave different names behind, so whatever exists is removed. The delete also confirms
    // the handle is fully closed, as an open file could not be deleted.
    for (const char* name : {"Kept.dat", "Moved.dat", "Spare.dat"}) {
      if (OnDisk(name)) {
        EXPECT_TRUE(OsDeleteFile(Path(name))) << name;
      }
    }
  }
}

TEST_F(OsFiles, OnlyAnIdleSharedHandleIsParkedAndAnExclusiveOpenKeepsItParked) {
  WriteText("Kept.dat", "x");
  const std::string path = Path("Kept.dat");
  const TOsHandle exclusive = OsOpenFile(path, {.Exclusive = true});
  ASSERT_NE(exclusive, InvalidOsHandle);
  // Parking gives up the sharing lock, which an exclusive owner cannot do without letting others
  // in, so EBUSY is answered and the handle stays as it was.
  EXPECT_FALSE(OsParkFile(exclusive));
  EXPECT_EQ(errno, EBUSY);
  OsCloseFile(exclusive);
  const TOsHandle h = OsOpenFile(path, {});
  ASSERT_TRUE(OsLockFile(h, 10, 1));
  // A range lock would lose its protection while the handle is parked. The caller has to unlock
  // first, and the park succeeds right after that.
  EXPECT_FALSE(OsParkFile(h)) << "a handle holding a lock";
  ASSERT_TRUE(OsUnlockFile(h, 10, 1));
  ASSERT_TRUE(OsParkFile(h));
  THeldChild holder([&] { return OsOpenFile(path, {.Exclusive = true}) != InvalidOsHandle; });
  ASSERT_TRUE(holder.Succeeded());
  // The other process has the file exclusively, so the sharing lock cannot be taken again. EBUSY,
  // unlike ESTALE, means the file is still the right one and a later attempt can succeed.
  EXPECT_FALSE(OsResumeFile(h, path));
  EXPECT_EQ(errno, EBUSY);
  ASSERT_TRUE(holder.Release());
  EXPECT_TRUE(OsResumeFile(h, path)) << "still parked after the refusal";
  EXPECT_TRUE(OsCloseFile(h));
}

TEST_F(OsFiles, AParkedHandleAnswersOnlyToResumeAndClose) {
  WriteText("Kept.dat", "x");
  const std::string path = Path("Kept.dat");
  const TOsHandle h = OsOpenFile(path, {});
  ASSERT_NE(h, InvalidOsHandle);
  ASSERT_TRUE(OsParkFile(h));
  struct TCase {
    const char* Name;
    std::function<bool()> Call;
  };
  // EBADF is the answer to each of these, as for a handle that is not open. In particular a parked
  // handle cannot take a lock that others would not expect.
  const TCase refused[] = {
      {"lock", [&] { return OsLockFile(h, 10, 1); }},
      {"unlock", [&] { return OsUnlockFile(h, 10, 1); }},
      {"range lockable", [&] { return OsRangeLockable(h, 10, 1); }},
      {"park again", [&] { return OsParkFile(h); }},
  };
  for (const TCase& each : refused) {
    SCOPED_TRACE(each.Name);
    errno = 0;
    EXPECT_FALSE(each.Call());
    EXPECT_EQ(errno, EBADF);
  }
  // Meanwhile the file is this process's to open exclusively, lock and close.
  const TOsHandle other = OsOpenFile(path, {.Exclusive = true});
  // The parked handle does not count as an open in this process, so even an exclusive open
  // succeeds. It must be closed again before the resume, or that would be refused.
  ASSERT_NE(other, InvalidOsHandle);
  EXPECT_TRUE(OsLockFile(other, 10, 1));
  EXPECT_TRUE(OsUnlockFile(other, 10, 1));
  EXPECT_TRUE(OsCloseFile(other));
  ASSERT_TRUE(OsResumeFile(h, path));
  // Resuming is valid only from the parked state. A second call is an error and not a silent
  // success, so unpaired calls become visible.
  EXPECT_FALSE(OsResumeFile(h, path)) << "resumed already";
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(OsLockFile(h, 10, 1)) << "open again, it locks";
  EXPECT_TRUE(OsUnlockFile(h, 10, 1));
  EXPECT_EQ(OsOpenFile(path, {.Exclusive = true}), InvalidOsHandle) << "and counts as an open again";
  ASSERT_TRUE(OsParkFile(h));
  // Closing needs no resume first. The exclusive open below shows that neither a lock nor a count
  // remains.
  EXPECT_TRUE(OsCloseFile(h)) << "a parked handle closes";
  const TOsHandle last = OsOpenFile(path, {.Exclusive = true});
  EXPECT_NE(last, InvalidOsHandle) << "nothing of the closed parked handle is left";
  OsCloseFile(last);
}

// Resumed without its sharing lock, a handle leaves the file to the
// process that holds the lock it follows: other processes may open it
// exclusively, but it still looks that its name leads to its file, counts
// as an open in this process, parks without a lock to give back and takes
// the lock again when resumed the usual way.
TEST_F(OsFiles, AHandleResumedFollowingAnotherFileCountsOnlyInThisProcess) {
  WriteText("Kept.idx", "x");
  const std::string path = Path("Kept.idx");
  const TOsHandle h = OsOpenFile(path, {});
  ASSERT_NE(h, InvalidOsHandle);
  ASSERT_TRUE(OsParkFile(h));
  std::int64_t size = -1;
  // Takes the handle up without its sharing lock. The size is still reported, and the name is
  // still compared with the open file.
  ASSERT_TRUE(OsResumeFile(h, path, &size, TResumeShare::FollowsAnother));
  EXPECT_EQ(size, 1);
  // Answers 1 when a child could open the file exclusively and close it again, 0 when it was kept
  // out. It runs four steps of this test in different states of the handle.
  const auto othersOpenExclusively = [&] {
    return InChildProcess([&] {
      const TOsHandle other = OsOpenFile(path, {.Exclusive = true});
      return other != InvalidOsHandle && OsCloseFile(other) ? 1 : 0;
    });
  };
  EXPECT_EQ(othersOpenExclusively(), 1) << "no lock of its own keeps other processes out";
  // Within the process the open is counted and not locked, so the exclusive open is refused here
  // although the child was just allowed one.
  EXPECT_EQ(OsOpenFile(path, {.Exclusive = true}), InvalidOsHandle) << "it counts as an open in this process";
  EXPECT_TRUE(OsLockFile(h, 10, 1)) << "and locks ranges as any open handle";
  EXPECT_TRUE(OsUnlockFile(h, 10, 1));

  ASSERT_TRUE(OsParkFile(h));
  // The default way of resuming takes the sharing lock again, which the child's refusal confirms.
  ASSERT_TRUE(OsResumeFile(h, path));
  EXPECT_EQ(othersOpenExclusively(), 0) << "resumed the usual way, it holds the sharing lock again";
  ASSERT_TRUE(OsParkFile(h));
  EXPECT_EQ(othersOpenExclusively(), 1) << "and gives it back when parked";

  // Possible only because the handle is parked, as an open file cannot be renamed. Kept.idx is
  // then written anew, so the name leads to a different file.
  ASSERT_TRUE(OsRenameFile(path, Path("Moved.idx")));
  WriteText("Kept.idx", "y");
  errno = 0;
  // Skipping the lock does not skip the comparison of name and file. Passing nullptr is allowed
  // when the size is not wanted.
  EXPECT_FALSE(OsResumeFile(h, path, nullptr, TResumeShare::FollowsAnother)) << "the name leads to another file";
  EXPECT_EQ(errno, ESTALE);
  EXPECT_TRUE(OsCloseFile(h));
  // Works only because the handle, which still had this file open under its former name, has been
  // closed.
  EXPECT_TRUE(OsDeleteFile(Path("Moved.idx")));
}

TEST_F(OsFiles, CreatingAnOpenFileDoesNotTruncateIt) {
  WriteText("Live.dat", "precious data");
  const TOsHandle reader = OsOpenFile(Path("Live.dat"), {});
  ASSERT_NE(reader, InvalidOsHandle);
  // Truncating as part of the open would destroy the data before the conflict is noticed. The
  // sharing check therefore has to come first, and the content must still be there.
  EXPECT_EQ(OsCreateFile(Path("Live.dat")), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_EQ(OsCreateFile(Path("LIVE.DAT")), InvalidOsHandle);
  EXPECT_EQ(ReadText("Live.dat"), "precious data");
  OsCloseFile(reader);

  // With the reader closed, the same call succeeds and empties the file.
  const TOsHandle created = OsCreateFile(Path("Live.dat"));
  ASSERT_NE(created, InvalidOsHandle);
  EXPECT_EQ(ReadText("Live.dat"), "");
  EXPECT_EQ(OsOpenFile(Path("Live.dat"), {.ReadOnly = true}), InvalidOsHandle) << "a created file is not shared";
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  OsCloseFile(created);
}

// A file that is made appears under its name already held by its maker:
// no other process opens it before the maker does, so none takes the new,
// empty file for one left behind and deletes it from under its maker.
TEST_F(OsFiles, AMadeFileIsHeldByItsMakerFromTheMomentItHasItsName) {
  const std::string path = Path("Marker.rpl");
  const std::string stop = Path("stop");
  constexpr int Makes = 3000;
  // The other process takes any file it can open under the name for one
  // left behind, and deletes it.
  THeldChild other([&] {
    // The loop ends when the stop file appears. The bound of 150,000 rounds makes it end even if
    // this process fails before writing that file.
    for (int round = 0; round < 50 * Makes && !PathExists(stop); ++round) {
      const TOsHandle h = OsOpenFile(path, {});
      // Usually the file does not exist or its maker holds it; both are the expected outcome here
      // and the loop just tries again.
      if (h == InvalidOsHandle) continue;
      OsCloseFile(h);
      OsDeleteFile(path);
    }
    return true;
  });
  int taken = 0;
  for (int make = 0; make < Makes; ++make) {
    for (const bool mustBeNew : {false, true}) {
      const TOsHandle h = mustBeNew ? OsCreateNewFile(path, false) : OsCreateFile(path);
      // A refusal is legitimate, because the other process may have the file open for a moment.
      // Only files that were really made are examined.
      if (h == InvalidOsHandle) continue;
      struct stat held {
      }, named{};
      ASSERT_EQ(::fstat(h, &held), 0);
      // Compares the file behind the handle with the file behind the name. If the name is gone or
      // leads to another inode, the file was deleted while its maker held it.
      if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino) ++taken;
      OsCloseFile(h);
      // Removes the file so that the next round can make it again; OsCreateNewFile refuses a name
      // that exists.
      OsDeleteFile(path);
    }
  }
  // Has to come before the child's result is asked for, since its step goes on until the stop file
  // is there.
  WriteText("stop", "");
  EXPECT_TRUE(other.Succeeded());
  EXPECT_EQ(taken, 0) << "files deleted from under their maker";
}

TEST_F(OsFiles, CreateNewFileIsExclusive) {
  const TOsHandle h = OsCreateNewFile(Path("Temp.tmp"));
  ASSERT_NE(h, InvalidOsHandle);
  struct stat st {};
  ASSERT_EQ(::stat(Path("Temp.tmp").c_str(), &st), 0);
  // The new file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  OsCloseFile(h);
  // Existence is checked without case, so a name that differs only in case is taken as well. The
  // error is EEXIST, which lets a caller try another name.
  EXPECT_EQ(OsCreateNewFile(Path("temp.TMP")), InvalidOsHandle);
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(OsFiles, ExclusiveOpenKeepsOthersOut) {
  WriteText("Excl.dat", "x");
  const TOsHandle first = OsOpenFile(Path("Excl.dat"), {.Exclusive = true});
  ASSERT_NE(first, InvalidOsHandle);
  // The three refusals cover a shared open, a read-only open under another spelling and a second
  // exclusive open, all within this process.
  EXPECT_EQ(OsOpenFile(Path("Excl.dat"), {}), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_EQ(OsOpenFile(Path("excl.dat"), {.ReadOnly = true}), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_EQ(OsOpenFile(Path("Excl.dat"), {.Exclusive = true}), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);

  // Another process is kept out too.
  const std::string path = Path("Excl.dat");
  EXPECT_EQ(InChildProcess([&] {
              const TOsHandle h = OsOpenFile(path, {.ReadOnly = true});
              if (h != InvalidOsHandle) return 1;
              return OsErrorToEngineError() == 11013 ? 0 : 2;
            }),
            0);
  OsCloseFile(first);

  // Shared opens exclude an exclusive one, in this and another process.
  const TOsHandle shared = OsOpenFile(path, {.ReadOnly = true});
  ASSERT_NE(shared, InvalidOsHandle);
  // Two shared opens, one of them read-only, live side by side. Together they keep out an
  // exclusive open in this process and in a child, while a shared open in a child is still
  // granted.
  const TOsHandle shared2 = OsOpenFile(path, {});
  ASSERT_NE(shared2, InvalidOsHandle);
  EXPECT_EQ(OsOpenFile(path, {.Exclusive = true}), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_EQ(InChildProcess([&] {
              const TOsHandle h = OsOpenFile(path, {.Exclusive = true});
              if (h != InvalidOsHandle) return 1;
              return OsErrorToEngineError() == 11013 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(InChildProcess([&] {
              const TOsHandle h = OsOpenFile(path, {.ReadOnly = true});
              return h != InvalidOsHandle ? 0 : 1;
            }),
            0);
  OsCloseFile(shared);
  OsCloseFile(shared2);

  // The two options are independent. A handle that cannot write may still keep everybody else out.
  const TOsHandle again = OsOpenFile(path, {.ReadOnly = true, .Exclusive = true});
  ASSERT_NE(again, InvalidOsHandle) << "read-only and exclusive";
  EXPECT_EQ(InChildProcess([&] { return OsOpenFile(path, {.ReadOnly = true}) == InvalidOsHandle ? 0 : 1; }), 0);
  OsCloseFile(again);
}

TEST_F(OsFiles, ExclusiveOpenInAnotherProcess) {
  WriteText("Held.dat", "x");
  const std::string path = Path("Held.dat");
  THeldChild holder([&] { return OsOpenFile(path, {.Exclusive = true}) != InvalidOsHandle; });
  ASSERT_TRUE(holder.Succeeded());
  // The child holds the file before this line runs, because Succeeded has already delivered the
  // result of its open.
  EXPECT_EQ(OsOpenFile(path, {}), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  ASSERT_TRUE(holder.Release());
  const TOsHandle h = OsOpenFile(path, {});
  EXPECT_NE(h, InvalidOsHandle) << "free again when the holder exits";
  OsCloseFile(h);
}

TEST_F(OsFiles, FindFiles) {
  WriteText("Orders.dat", "");
  WriteText("customers.DAT", "");
  WriteText("Archive.dat.bak", "");
  WriteText("readme.txt", "");
  WriteText(".hidden.dat", "");
  WriteText("noext", "");
  ASSERT_EQ(::mkdir(Path("folder.dat").c_str(), 0755), 0);

  // Starts with an entry that must disappear, since each search replaces the list and does not add
  // to it.
  std::vector<std::string> list{"stale"};
  EXPECT_TRUE(OsFindFiles(list, Path("*.dat"), false));
  // The folder folder.dat and the hidden file are left out, and Archive.dat.bak does not end in
  // .dat. The order ignores case; by bytes, Orders would come before customers.
  EXPECT_EQ(list, (std::vector<std::string>{"customers", "Orders"}));
  EXPECT_TRUE(OsFindFiles(list, Path("*.dat"), true));
  EXPECT_EQ(list, (std::vector<std::string>{"customers.DAT", "Orders.dat"}));
  EXPECT_TRUE(OsFindFiles(list, Dir + "\\*.DAT", true));
  EXPECT_EQ(list, (std::vector<std::string>{"customers.DAT", "Orders.dat"}));

  EXPECT_TRUE(OsFindFiles(list, Path("*.*"), true));
  // As on Windows, *.* matches a name without any dot, so noext is listed.
  EXPECT_EQ(list, (std::vector<std::string>{"Archive.dat.bak", "customers.DAT", "noext", "Orders.dat", "readme.txt"}));
  EXPECT_TRUE(OsFindFiles(list, Path("*"), false));
  // Only the last extension is cut, so Archive.dat.bak becomes Archive.dat.
  EXPECT_EQ(list, (std::vector<std::string>{"Archive.dat", "customers", "noext", "Orders", "readme"}));
  EXPECT_TRUE(OsFindFiles(list, Path("?rders.dat"), false));
  EXPECT_EQ(list, (std::vector<std::string>{"Orders"}));
  EXPECT_TRUE(OsFindFiles(list, Path("Orders.dat"), false));
  EXPECT_EQ(list, (std::vector<std::string>{"Orders"}));

  // The read-only ones are listed too.
  ASSERT_EQ(::chmod(Path("Orders.dat").c_str(), 0444), 0);
  EXPECT_TRUE(OsFindFiles(list, Path("o*"), true));
  EXPECT_EQ(list, (std::vector<std::string>{"Orders.dat"}));

  // The folder is found without case; a missing folder lists nothing.
  std::string upper = Dir;
  // Changes only the last part of the path, the test's own folder; the parent folders keep their
  // spelling.
  for (std::size_t i = upper.rfind('/') + 1; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  // Guards the search below: if the folder's name had no lower-case letter, it would prove nothing
  // about case.
  ASSERT_NE(upper, Dir);
  EXPECT_TRUE(OsFindFiles(list, upper + "/*.txt", true));
  EXPECT_EQ(list, (std::vector<std::string>{"readme.txt"}));
  // A missing folder answers false, and the results of the previous search are cleared all the
  // same.
  EXPECT_FALSE(OsFindFiles(list, Path("nowhere/*.dat"), true));
  EXPECT_TRUE(list.empty());
}

TEST_F(OsFiles, InjectedFaults) {
  const TOsHandle h = OsCreateFile(Path("f.dat"));
  ASSERT_NE(h, InvalidOsHandle);

  // The third argument is the number of calls to fail and the fourth the number let through first.
  // So the first write passes and the next two fail.
  OsInjectFault(TOsCall::Write, EIO, 2, 1);
  EXPECT_EQ(OsPendingFaults(TOsCall::Write), 2);
  EXPECT_EQ(OsWriteFile(h, "a", 1), 1) << "the first call is let through";
  EXPECT_EQ(OsWriteFile(h, "b", 1), -1);
  EXPECT_EQ(OsLastError(), EIO);
  EXPECT_EQ(OsErrorToEngineError(), 11047);
  // Sequential and positional writes draw on the same fault, which is used up here.
  EXPECT_EQ(OsWriteFileAt(h, 0, "c", 1), -1);
  EXPECT_EQ(OsPendingFaults(TOsCall::Write), 0);
  EXPECT_EQ(OsWriteFile(h, "d", 1), 1);
  // Only "a" and "d" reached the file, so its end is at 2.
  EXPECT_EQ(OsSeekFile(h, 2, 0), 2) << "the failed calls wrote nothing";

  OsInjectFault(TOsCall::Flush, ENOSPC);
  EXPECT_FALSE(OsFlushFile(h));
  EXPECT_TRUE(OsFlushFile(h));

  OsInjectFault(TOsCall::Lock, EAGAIN);
  EXPECT_FALSE(OsLockFile(h, 10, 1));
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_TRUE(OsLockFile(h, 10, 1));
  EXPECT_TRUE(OsUnlockFile(h, 10, 1));

  OsInjectFault(TOsCall::Open, EMFILE, 5);
  // Uses one of the five faults. The other four are dropped by OsClearFaults, so that they do not
  // hit later opens.
  EXPECT_EQ(OsOpenFile(Path("f.dat"), {.ReadOnly = true}), InvalidOsHandle);
  EXPECT_EQ(OsErrorToEngineError(), 11012);
  OsClearFaults();
  EXPECT_EQ(OsPendingFaults(TOsCall::Open), 0);

  OsInjectFault(TOsCall::Read, EIO);
  char c;
  EXPECT_EQ(OsReadFileAt(h, 0, &c, 1), -1);
  // The position is at the end after the seek above, so 0 bytes is the regular answer and shows
  // that the fault is gone.
  EXPECT_EQ(OsReadFile(h, &c, 1), 0) << "at the end: 0 bytes, the fault is used up";

  OsInjectFault(TOsCall::Close, EIO);
  EXPECT_FALSE(OsCloseFile(h));
  // The real descriptor has to be closed even when the failure is simulated; otherwise each such
  // test would leak one.
  EXPECT_EQ(::fcntl(h, F_GETFD), -1) << "an injected close still closes";

  OsInjectFault(TOsCall::Delete, EACCES);
  EXPECT_FALSE(OsDeleteFile(Path("f.dat")));
  EXPECT_TRUE(OnDisk("f.dat"));
  OsInjectFault(TOsCall::Rename, EXDEV);
  // A real move between file systems is carried out, but an injected EXDEV is reported as it
  // stands, with 11025. The source keeps its name.
  EXPECT_FALSE(OsRenameFile(Path("f.dat"), Path("g.dat")));
  EXPECT_EQ(OsErrorToEngineError(), 11025);
  // Three faults for three calls: the existence check, the age and the read-only state each use up
  // one, and the fourth call sees the file again.
  OsInjectFault(TOsCall::Attributes, EIO, 3);
  EXPECT_FALSE(OsFileExists(Path("f.dat")));
  EXPECT_EQ(OsFileAge(Path("f.dat")), -1);
  EXPECT_EQ(OsFileReadOnlyState(Path("f.dat")), 255);
  EXPECT_TRUE(OsFileExists(Path("f.dat")));
  OsInjectFault(TOsCall::Find, EIO);
  std::vector<std::string> list{"x"};
  EXPECT_FALSE(OsFindFiles(list, Path("*"), true));
  EXPECT_TRUE(list.empty());
  OsInjectFault(TOsCall::Create, ENOSPC);
  EXPECT_EQ(OsCreateFile(Path("h.dat")), InvalidOsHandle);
  // A failed create must leave no empty file behind under the name.
  EXPECT_FALSE(OnDisk("h.dat"));
}

TEST(OsFileNames, DelimitersAndNameComparison) {
  EXPECT_EQ(PathDelimiterStr, "/");
  EXPECT_EQ(AltPathDelimiterStr, "\\");
  EXPECT_EQ(DriveDelimiterStr, ":");
  EXPECT_EQ(ExtSeparatorStr, ".");
  // Mixed delimiters all become "/", and the rest of the text stays as it was.
  EXPECT_EQ(NormalizePathDelimiters("a\\b/c\\d.dat"), "a/b/c/d.dat");
  EXPECT_TRUE(SameFileNameText("Orders.DAT", "orders.dat"));
  // A name that is merely the beginning of the other must not count as equal.
  EXPECT_FALSE(SameFileNameText("Orders.dat", "Orders.da"));
  EXPECT_FALSE(SameFileNameText("Orders1", "Orders2"));
  EXPECT_TRUE(SameFileNameText("", ""));
}

TEST(OsFileNames, CaseFreeComparisonCoversNonAscii) {
  // The umlaut takes more than one byte in UTF-8, so a comparison that folds case byte by byte
  // would miss this pair. Folding case must not drop the accent either, as the third line checks.
  EXPECT_TRUE(brisel::SameFileNameText("Müller.dat", "MÜLLER.DAT"));
  EXPECT_TRUE(brisel::SameFileNameText("Ωmega", "ωMEGA"));
  EXPECT_FALSE(brisel::SameFileNameText("Muller.dat", "Müller.dat"));
  EXPECT_FALSE(brisel::SameFileNameText("abc", "abcd"));
}

TEST_F(OsFiles, CreateAtASymbolicLinkIsAccessDenied) {
  WriteText("Victim.dat", "precious");
  struct TCase {
    const char* Name;
    std::string Target;
  };
  // Creating through a link could empty the file it leads to, and through a dangling link it could
  // make a new file somewhere else. Both targets are checked after the attempts.
  const TCase cases[] = {{"to a file", Path("Victim.dat")}, {"dangling", Path("Nowhere.dat")}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(::symlink(c.Target.c_str(), Path("Link.dat").c_str()), 0);
    for (const bool fresh : {false, true}) {
      SCOPED_TRACE(fresh ? "OsCreateNewFile" : "OsCreateFile");
      // OsCreateFile gets the link's name in another case, so the check has to apply to the name
      // found on disk and not only to the one given.
      EXPECT_EQ(fresh ? OsCreateNewFile(Path("Link.dat")) : OsCreateFile(Path("LINK.dat")), InvalidOsHandle);
      EXPECT_EQ(OsErrorToEngineError(), 11013);
    }
    EXPECT_EQ(ReadText("Victim.dat"), "precious");
    EXPECT_FALSE(OnDisk("Nowhere.dat"));
    // Removes the link itself and not its target, so that the next case can make its own.
    ASSERT_EQ(::unlink(Path("Link.dat").c_str()), 0);
  }
}

TEST_F(OsFiles, ReplacePutsTheFileInPlaceWithOneRename) {
  struct TCase {
    const char* Name;
    // With nullptr the target does not exist beforehand, which covers the replacement that is
    // really a plain rename.
    const char* Existing;  // the target on disk beforehand, or nullptr
    const char* Source;    // as given
    const char* Target;    // as given
    const char* Result;    // the name on disk afterwards
  };
  const TCase cases[] = {
      {"over an existing file", "Box.cmp", "Work.tmp", "Box.cmp", "Box.cmp"},
      {"to a new name", nullptr, "Work.tmp", "Box.cmp", "Box.cmp"},
      {"over a file named in another case", "box.CMP", "Work.tmp", "BOX.cmp", "box.CMP"},
      {"from a name given in another case", "Box.cmp", "WORK.TMP", "Box.cmp", "Box.cmp"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Existing != nullptr) WriteText(c.Existing, "old");
    WriteText("Work.tmp", "new");
    struct stat work {};
    // The inode has to be read now, because the name Work.tmp is gone afterwards. An equal inode
    // at the target proves a rename, while a copy would have a new one.
    ASSERT_EQ(::stat(Path("Work.tmp").c_str(), &work), 0);
    ASSERT_TRUE(OsReplaceFile(Path(c.Source), Path(c.Target))) << std::strerror(errno);
    EXPECT_FALSE(OnDisk("Work.tmp"));
    // In the case-differing round this reads box.CMP although BOX.cmp was asked for: the spelling
    // on disk wins over the one given.
    EXPECT_EQ(ReadText(c.Result), "new");
    struct stat placed {};
    ASSERT_EQ(::stat(Path(c.Result).c_str(), &placed), 0);
    EXPECT_EQ(placed.st_ino, work.st_ino) << "renamed, not copied";
    std::vector<std::string> names;
    ASSERT_TRUE(OsFindFiles(names, Path("*"), true));
    EXPECT_EQ(names, std::vector<std::string>{c.Result}) << "nothing beside it";
    ASSERT_EQ(::unlink(Path(c.Result).c_str()), 0);
  }

  WriteText("Same.dat", "same");
  // Source and target are one file, so there is nothing to replace. The file must not be deleted
  // to make room for itself, and it keeps its spelling, unlike with OsRenameFile.
  EXPECT_TRUE(OsReplaceFile(Path("Same.dat"), Path("SAME.DAT"))) << "a file in its own place";
  EXPECT_EQ(ReadText("Same.dat"), "same");
}

TEST_F(OsFiles, ReplaceRefusedKeepsBothFiles) {
  // Each case in a folder of its own holding Box.cmp ("old") and Work.tmp
  // ("new"); Arrange may answer a handle to close afterwards.
  using TArrange = TOsHandle (*)(const std::string& folder);
  struct TCase {
    const char* Name;
    // Prepares the folder and returns the handle that blocks the replacement, or InvalidOsHandle
    // when the obstacle is something else. A plain function pointer suffices because the lambdas
    // capture nothing.
    TArrange Arrange;
    const char* Target;
    int Code;
  };
  const TCase cases[] = {
      {"the target is open", [](const std::string& f) { return OsOpenFile(f + "/BOX.cmp", {.ReadOnly = true}); },
       "Box.cmp", 11013},
      {"the source is open", [](const std::string& f) { return OsOpenFile(f + "/work.TMP", {}); }, "Box.cmp", 11013},
      {"the target is read-only",
       [](const std::string& f) {
         ::chmod((f + "/Box.cmp").c_str(), 0444);
         return InvalidOsHandle;
       },
       "Box.cmp", 11013},
      {"the target is a folder",
       [](const std::string& f) {
         ::mkdir((f + "/Sub").c_str(), 0755);
         return InvalidOsHandle;
       },
       "SUB", 11013},
      {"the source is a folder",
       [](const std::string& f) {
         ::unlink((f + "/Work.tmp").c_str());
         ::mkdir((f + "/Work.tmp").c_str(), 0755);
         return InvalidOsHandle;
       },
       "Box.cmp", 11013},
      {"the source is missing",
       [](const std::string& f) {
         ::unlink((f + "/Work.tmp").c_str());
         return InvalidOsHandle;
       },
       "Box.cmp", 11010},
      {"the target's folder is missing", [](const std::string&) { return InvalidOsHandle; }, "Gone/Box.cmp", 11010},
      {"an injected fault",
       [](const std::string&) {
         // The fault is set inside Arrange, after the files are written, so that the replacement
         // is the call that meets it.
         OsInjectFault(TOsCall::Rename, EIO);
         return InvalidOsHandle;
       },
       "Box.cmp", 11047},
  };
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The number goes up per case, giving case1, case2 and so on. A read-only file or an extra
    // folder from one case cannot disturb the next.
    const std::string sub = "case" + std::to_string(++number), folder = Path(sub);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    WriteText(sub + "/Box.cmp", "old");
    WriteText(sub + "/Work.tmp", "new");
    const TOsHandle held = c.Arrange(folder);
    EXPECT_FALSE(OsReplaceFile(folder + "/Work.tmp", folder + "/" + c.Target));
    // Read directly after the refused call, before the close or the file reads below can change
    // the error it is derived from.
    EXPECT_EQ(OsErrorToEngineError(), c.Code);
    // Shows that the injected fault was really reached, and so caused the refusal; in the other
    // cases nothing was pending to begin with.
    EXPECT_EQ(OsPendingFaults(TOsCall::Rename), 0);
    // Closed only after the replacement was tried, since the open handle is what makes two of the
    // cases fail.
    if (held != InvalidOsHandle) OsCloseFile(held);
    EXPECT_EQ(ReadText(sub + "/Box.cmp"), "old");
    struct stat work {};
    // In two cases Work.tmp is missing or a folder, and there is no content to compare. The lstat
    // looks at the name itself without following a link.
    if (::lstat((folder + "/Work.tmp").c_str(), &work) == 0 && S_ISREG(work.st_mode)) {
      EXPECT_EQ(ReadText(sub + "/Work.tmp"), "new");
    }
  }

  // A handle in another process keeps the target too.
  WriteText("Box.cmp", "old");
  WriteText("Work.tmp", "new");
  const TOsHandle held = OsOpenFile(Path("Box.cmp"), {.ReadOnly = true});
  ASSERT_NE(held, InvalidOsHandle);
  const std::string work = Path("Work.tmp"), target = Path("Box.cmp");
  // The handle is held here and the replacement tried in a child, so the refusal depends on a lock
  // that other processes can see.
  EXPECT_EQ(InChildProcess([&] {
              if (OsReplaceFile(work, target)) return 1;
              return OsErrorToEngineError() == 11013 ? 0 : 2;
            }),
            0);
  OsCloseFile(held);
  EXPECT_EQ(ReadText("Box.cmp"), "old");
  EXPECT_EQ(ReadText("Work.tmp"), "new");
  // The same two files and the same call succeed now, so the handle was the only obstacle.
  EXPECT_TRUE(OsReplaceFile(work, target)) << "free once the handle is closed";
  EXPECT_EQ(ReadText("Box.cmp"), "new");
}

TEST_F(OsFiles, ReplaceAcrossFileSystemsIsRefused) {
  struct stat here {
  }, shm{};
  ASSERT_EQ(::stat(Dir.c_str(), &here), 0);
  if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev) GTEST_SKIP() << "no second file system";
  const std::string target = "/dev/shm/cartavelo-" + std::to_string(::getpid()) + ".cmp";
  // The round without a target comes first, because the other round leaves its file in place until
  // the end.
  for (const bool targetExists : {false, true}) {
    SCOPED_TRACE(targetExists ? "over a file" : "to a new name");
    if (targetExists) std::ofstream(target, std::ios::binary) << "old";
    WriteText("Work.tmp", "new");
    // A move by copying would not put the file in place in one step, so the replacement is refused
    // here, whereas OsRenameFile carries the file over.
    EXPECT_FALSE(OsReplaceFile(Path("Work.tmp"), target));
    EXPECT_EQ(OsErrorToEngineError(), 11025);
    EXPECT_EQ(ReadText("Work.tmp"), "new");
    struct stat st {};
    // After the refusal the target exists exactly if it did before, so no partial copy was left
    // there.
    EXPECT_EQ(::stat(target.c_str(), &st) == 0, targetExists) << "nothing copied";
    if (targetExists) {
      EXPECT_EQ(st.st_size, 3);
    }
  }
  ::unlink(target.c_str());
}
