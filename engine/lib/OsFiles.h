// The engine's operating-system layer for files: file names and their
// case-free lookup, opening and creating with Windows sharing, byte-range
// locks, transfers, attributes, delete and rename, and file search. System
// services (memory, critical sections, events, errors, the system's names)
// are in OsLayer.h.
//
// Every file call of the engine goes through here, so tests can inject
// faults (OsFaultInjection.h). No routine raises: failures are the results
// named per routine (False, -1, InvalidOsHandle), with errno set; the caller
// then asks OsErrorToEngineError (OsLayer.h) on the same thread, before any
// other call. Every routine may be called from any thread: the process-wide
// table of handles and held ranges has its own lock.
//
// How Windows semantics are rendered on Linux:
// - A handle is a POSIX file descriptor (InvalidOsHandle = -1).
// - Sharing: every open takes a shared open-file-description lock on one
//   reserved byte (ExclusiveOpenLockOffset, the top of the 64-bit range,
//   which no engine range ever reaches); an exclusive open or a create takes
//   it exclusively. A refused open fails with EBUSY (engine code 11013).
//   Inside the process the same rule is kept by a table of open handles per
//   file (device + inode), so a second opener is refused even when the
//   kernel lock cannot tell (a file this user may only read).
// - Byte-range locks: F_OFD_SETLK locks, which never block, belong to the
//   handle and vanish when it closes or the process ends. A process-wide
//   table of held ranges per file makes them behave as Windows range locks:
//   a range that overlaps one held through any handle of the process, the
//   same handle included, is refused (EAGAIN, 11013); an unlock must name
//   exactly a range this handle locked (else ENOLCK, 11047). Locks on a
//   handle opened read-only are taken through a private read-write
//   descriptor of the same file; where the user may not write the file at
//   all they are read locks, which still exclude every writer.
// - Read-only attribute: a file with no write permission bit (or on a
//   read-only file system). Such a file cannot be opened for writing,
//   created over or deleted here (EACCES, 11013), as on Windows.
// - Temporary and hidden attributes have no counterpart and are dropped; the
//   sequential-scan hint becomes posix_fadvise(SEQUENTIAL). Names beginning
//   with "." count as hidden for OsFindFiles.
// - A file that some handle has open (in this or another process) cannot be
//   deleted, renamed or replaced (EBUSY, 11013), as without FILE_SHARE_DELETE.
// - File-name case: names keep their case on disk, and every routine that
//   takes a name looks it up without case (OsResolveFileName): the exact
//   name first, then a case-insensitive match in its folder, for each
//   component of the path. "\" in a name is taken as "/". Names directly
//   inside a folder OsCreatePrivateDirectory made (until OsRemoveDirectory
//   removes it) are taken exactly: only this process names files there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

// ---------------------------------------------------------------------------
// Names and paths

inline constexpr std::string_view PathDelimiterStr = "/";
inline constexpr std::string_view AltPathDelimiterStr = "\\";
inline constexpr std::string_view DriveDelimiterStr = ":";
inline constexpr std::string_view ExtSeparatorStr = ".";

// The one comparison of file names: equality without case, through the
// engine's UTF-8 case mapping.
bool SameFileNameText(std::string_view a, std::string_view b);

// name with every "\" replaced by "/".
std::string NormalizePathDelimiters(std::string_view name);

// The name under which `name` is found on disk: delimiters normalised; the
// exact name when it exists; otherwise each component that does not exist
// exactly is replaced by the first name of its folder (in byte order) that
// SameFileNameText finds equal. Components past the first that matches
// nothing are kept as given, so the result also serves to create a file.
std::string OsResolveFileName(std::string_view name);

// Names handed over from outside (by a peer, from a file being read, by a
// user) that become paths are checked here, on the path the file layer
// will open, and nowhere else: "\" already turned into "/". Refused
// (nullopt): an empty name, one ending in a delimiter, holding a NUL or
// another control character, or with a ".." part. Otherwise the path as
// the file layer takes it.
std::optional<std::string> OutsidePath(std::string_view name);
// The same name as a file inside folder, which it must not leave: also
// refused when it starts with a delimiter, or when the file the layer
// would open (OsResolveFileName, links followed) lies outside folder or is
// folder itself. Otherwise that file's path, links resolved.
std::optional<std::string> PathInsideFolder(std::string_view folder, std::string_view name);

// ---------------------------------------------------------------------------
// Files

using TOsHandle = int;
inline constexpr TOsHandle InvalidOsHandle = -1;

// The reserved byte of the sharing lock: 2^63 - 1. The engine's lock ranges
// end below it (its lock layouts never lock the top byte); OsLockFile
// refuses ranges that reach it.
inline constexpr std::int64_t ExclusiveOpenLockOffset = INT64_MAX;

// 0 writable, 1 read-only (no write permission bit, or read-only file
// system), 255 when there is no such file (errno ENOENT).
int OsFileReadOnlyState(std::string_view name);

// Last-write time in local time as a DOS date-time (date in the high word);
// -1 for no such file, a directory, or a time outside 1980..2107.
std::int32_t OsFileAge(std::string_view name);

// True when name is an existing regular file (whatever its date; not
// through OsFileAge, which answers -1 for a file dated before 1980).
bool OsFileExists(std::string_view name);
// True when name, letter case as given, is an existing regular file: one
// look at the name, never a folder listing.
bool OsFileExistsAsNamed(std::string_view name);

// True when a directory entry has the name: a file, a folder, or a symbolic
// link, whether or not it points anywhere (OsFileExists follows links and
// counts only regular files). Found without case (OsResolveFileName). False
// also when the folder cannot be read.
bool OsNameInUse(std::string_view name);

// How OsOpenFile opens a file; every switch is off unless the call names
// it: read-write and shared.
struct TOsOpenFlags {
  bool ReadOnly = false;
  // No other opener, here or elsewhere.
  bool Exclusive = false;
  // Accepted and dropped, as the platform's file attributes they stand for.
  bool Temporary = false;
  bool Hidden = false;
};

// Opens an existing file as the flags say. InvalidOsHandle on failure;
// EBUSY when the sharing rule refuses it, EACCES when writing is asked of a
// read-only file or name is not a regular file (a folder, a pipe, a device).
TOsHandle OsOpenFile(std::string_view name, const TOsOpenFlags& flags);

// Creates the file, or truncates an existing one, read-write, exclusive.
// An existing file that any handle has open is left untouched and the call
// fails with EBUSY; a read-only one fails with EACCES. A symbolic link under
// the name is never followed (O_NOFOLLOW): the call fails with ELOOP (11013,
// access denied) and nothing is made or changed where the link points.
TOsHandle OsCreateFile(std::string_view name, bool temporary = false, bool hidden = false);

// Creates a new file exclusively (O_EXCL; fails with EEXIST when the name,
// in any case, exists), read-write, not shared; mode 0600 when Temporary,
// else 0666 less the umask. For temporary files. A symbolic link under the
// name, dangling or not, is an existing name (EEXIST) and never followed
// (O_NOFOLLOW, as OsCreateFile).
TOsHandle OsCreateNewFile(std::string_view name, bool temporary = true, bool hidden = false);

// Closes the handle; its byte-range locks and its sharing lock end, and the
// handle is gone whatever the answer (never close it again). True when
// close() succeeded; false, errno as close() left it, when it failed: EBADF
// for a handle that was not open, EIO, ENOSPC or EDQUOT when the file system
// (a network one, typically) reports only now that written data was lost,
// EINTR when a signal cut the final flush short. An injected Close fault
// closes as well and then answers false with its errno.
bool OsCloseFile(TOsHandle handle);

// A handle kept open while no one uses it, so that taking it up again costs
// no open: parked, it gives up its share of the file (the sharing lock and
// its place in the process's table), so it keeps no one from opening the
// file exclusively, deleting, renaming or replacing it. Only a shared
// handle that holds no range lock can be parked (else False, EBUSY).
// Closing a parked handle (OsCloseFile) touches no lock of any other handle:
// every lock here is an open-file-description lock.
bool OsParkFile(TOsHandle handle);
// How a resumed handle shares its file with other processes.
enum class TResumeShare {
  // Takes the sharing lock again, as an open does.
  Locked,
  // Takes none: the caller holds the sharing lock of another file that
  // every process deleting, renaming, replacing or opening this one
  // exclusively must hold alone first (a table's data file for its index
  // and BLOB files). Within this process the share counts all the same.
  FollowsAnother,
};

// Takes a parked handle up again as a shared open of name, when name is
// still the very file the handle has open: False with ESTALE when name now
// stands for another file or none (deleted, renamed, replaced), EBUSY when
// the sharing rule refuses it; the handle then stays parked, for the caller
// to close. Taken up, *size (when given) is the file's size as that look
// at the name found it, which costs no further call.
bool OsResumeFile(TOsHandle handle, std::string_view name, std::int64_t* size = nullptr,
                  TResumeShare share = TResumeShare::Locked);

bool OsDeleteFile(std::string_view name);

// Moves oldName to newName. Fails (EEXIST) when newName exists, also in
// another case, unless it is oldName itself in another case (a rename that
// only changes the case). Both files stay intact on failure. Across file
// systems the file is copied and the original deleted.
bool OsRenameFile(std::string_view oldName, std::string_view newName);

// Puts source in the place of target in one step, rename(2) over it: an
// existing target is replaced, and at every moment, a crash included, the
// name holds either the old file or the new one whole (flush source first
// for its bytes to survive a crash). Both names are looked up without case;
// an existing target keeps the name it has, a new one takes the case given.
// Source and target must lie on one file system: across two it fails with
// EXDEV (11025) and copies nothing, as no single step exists there. Refused
// with EBUSY (11013) when either file is open through any handle, here or in
// another process; with EACCES (11013) when either is a folder or target is
// read-only; ENOENT (11010) when source is missing. Both files stay as they
// were on failure. A file put in its own place stays as it is. Fault
// injection counts it as a Rename.
bool OsReplaceFile(std::string_view source, std::string_view target);

// Locks Offset..Offset+Length-1 without waiting; see the header comment.
// Length must be at least 1 and the range must end below
// ExclusiveOpenLockOffset (else EINVAL).
bool OsLockFile(TOsHandle handle, std::int64_t offset, std::int64_t length);
// Releases exactly a range this handle locked (else ENOLCK).
bool OsUnlockFile(TOsHandle handle, std::int64_t offset, std::int64_t length);
// Whether OsLockFile of the range would be granted now: no handle of this
// process and no other process holds any byte of it. Locks nothing, so a
// caller that only needs to know (a reader looking for a waiting writer)
// asks the kernel once instead of locking and unlocking. False also on
// failure (errno set). Fault injection counts it as a Lock, a fault
// answering "held".
bool OsRangeLockable(TOsHandle handle, std::int64_t offset, std::int64_t length);

// origin 0 start, 1 current, 2 end. The new position, or -1.
std::int64_t OsSeekFile(TOsHandle handle, int origin, std::int64_t offset);

// At the OS position: bytes transferred (fewer only at the end of the file
// when reading), or -1.
std::int32_t OsReadFile(TOsHandle handle, void* buffer, std::int32_t count);
std::int32_t OsWriteFile(TOsHandle handle, const void* buffer, std::int32_t count);

// At offset, without moving the OS position (pread/pwrite); as above.
std::int32_t OsReadFileAt(TOsHandle handle, std::int64_t offset, void* buffer, std::int32_t count);
std::int32_t OsWriteFileAt(TOsHandle handle, std::int64_t offset, const void* buffer, std::int32_t count);

// Sets the end of the file at the OS position.
bool OsTruncateFile(TOsHandle handle);
// Sets the end of the file at size, without moving the OS position.
bool OsTruncateFileAt(TOsHandle handle, std::int64_t size);
// fsync.
bool OsFlushFile(TOsHandle handle);

// Clears list and adds the name of every regular file of mask's folder
// whose name matches mask's last component ("*" and "?", without case;
// "*.*" matches every name), except hidden ones; without the extension
// unless keepExtensions. Names are sorted without case, then by bytes (the
// order NTFS reports), so the result does not depend on the file system.
// False (list empty) when the folder cannot be read.
bool OsFindFiles(std::vector<std::string>& list, std::string_view mask, bool keepExtensions);

}  // namespace brisel
