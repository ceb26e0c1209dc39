// The engine's operating-system layer: memory blocks, critical
// sections, events, files with byte-range locks, file search, the mapping of
// OS errors to engine codes, ticks, the system's names and new GUIDs.
//
// Every file call of the engine goes through here, so tests can inject
// faults (OsInjectFault below). No routine raises: failures are the results
// named per routine (False, -1, InvalidOsHandle), with errno set; the caller
// then asks OsErrorToEngineError on the same thread, before any other call.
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
//   deleted or renamed (EBUSY, 11013), as without FILE_SHARE_DELETE.
// - File-name case: names keep their case on disk, and every routine that
//   takes a name looks it up without case (OsResolveFileName): the exact
//   name first, then a case-insensitive match in its folder, for each
//   component of the path. "\" in a name is taken as "/".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

// ---------------------------------------------------------------------------
// Memory

// Resizes a block allocated by this routine (malloc family). NewSize <= 0
// frees the block (when Size > 0) and sets Buffer nil and Size 0. A larger
// NewSize allocates (zero-filled, when Size is 0) or reallocates and zeroes
// the bytes from the old Size on. A smaller NewSize reallocates only when
// AllowShrink. Size becomes NewSize whenever the block changed. Throws
// std::bad_alloc when memory runs out.
void ResizeBuffer(std::int32_t NewSize, void*& Buffer, std::int32_t& Size, bool AllowShrink);

template <class T>
void ResizeBuffer(std::int32_t NewSize, T*& Buffer, std::int32_t& Size, bool AllowShrink) {
  void* p = Buffer;
  ResizeBuffer(NewSize, p, Size, AllowShrink);
  Buffer = static_cast<T*>(p);
}

// Frees a block of ResizeBuffer when P is not nil and sets P to nil.
void FreeMemAndNil(void*& P);

template <class T>
void FreeMemAndNil(T*& P) {
  void* p = P;
  FreeMemAndNil(p);
  P = nullptr;
}

// Value when it is a multiple of Multiple, otherwise
// Multiple * (Value div Multiple + 1). A Multiple of 0 or less gives Value.
std::int32_t RoundUpToMultiple(std::int32_t Value, std::int32_t Multiple);

// ---------------------------------------------------------------------------
// Critical sections and events

// A critical section is re-entrant for its owning thread.
using TOsCriticalSection = std::recursive_mutex;

TOsCriticalSection* OsAllocCriticalSection();
void OsInitCriticalSection(TOsCriticalSection* Section);    // nothing left to do
void OsEnterCriticalSection(TOsCriticalSection* Section);
void OsLeaveCriticalSection(TOsCriticalSection* Section);
void OsDeleteCriticalSection(TOsCriticalSection* Section);  // nothing left to do
void OsFreeCriticalSection(TOsCriticalSection*& Section);

// An unnamed manual-reset event.
class TOsEvent {
 public:
  void Set();
  void Reset();
  // True when signalled within Milliseconds (negative: no limit).
  bool Wait(std::int64_t Milliseconds);

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Signalled = false;
};

// Results of OsWaitForEvent.
inline constexpr int OsWaitAbandoned = 0;  // never returned here
inline constexpr int OsWaitSignalled = 1;
inline constexpr int OsWaitTimedOut = 2;
inline constexpr int OsWaitFailed = 3;
inline constexpr std::int32_t OsWaitInfinite = -1;

TOsEvent* OsCreateEvent();  // not signalled
void OsSetEvent(TOsEvent* Event);
void OsResetEvent(TOsEvent* Event);
// 1 signalled, 2 time-out, 3 failure (no event). Milliseconds < 0: no limit.
int OsWaitForEvent(TOsEvent* Event, std::int32_t Milliseconds);
void OsCloseEvent(TOsEvent*& Event);
inline void OsCloseHandle(TOsEvent*& Event) { OsCloseEvent(Event); }  // storage-core name

// ---------------------------------------------------------------------------
// Names and paths

inline constexpr std::string_view PathDelimiterStr = "/";
inline constexpr std::string_view AltPathDelimiterStr = "\\";
inline constexpr std::string_view DriveDelimiterStr = ":";
inline constexpr std::string_view ExtSeparatorStr = ".";

// The one comparison of file names: equality without case, through the
// engine's UTF-8 case mapping.
bool SameFileNameText(std::string_view A, std::string_view B);

// Name with every "\" replaced by "/".
std::string NormalizePathDelimiters(std::string_view Name);

// The name under which Name is found on disk: delimiters normalised; the
// exact name when it exists; otherwise each component that does not exist
// exactly is replaced by the first name of its folder (in byte order) that
// SameFileNameText finds equal. Components past the first that matches
// nothing are kept as given, so the result also serves to create a file.
std::string OsResolveFileName(std::string_view Name);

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
int OsFileReadOnlyState(std::string_view Name);
// Storage-core name: -1 instead of 255.
inline int OsGetReadOnlyAttribute(std::string_view Name) { int s = OsFileReadOnlyState(Name); return s == 255 ? -1 : s; }

// Last-write time in local time as a DOS date-time (date in the high word);
// -1 for no such file, a directory, or a time outside 1980..2107.
std::int32_t OsFileAge(std::string_view Name);

// True when Name is an existing regular file (whatever its date; not
// through OsFileAge, which answers -1 for a file dated before 1980).
bool OsFileExists(std::string_view Name);

// Opens an existing file: read (ReadOnly) or read-write; exclusive (no
// other opener, here or elsewhere) or shared. Temporary and Hidden are
// accepted and dropped. InvalidOsHandle on failure; EBUSY when the sharing
// rule refuses it, EACCES when writing is asked of a read-only file or
// Name is not a regular file (a folder, a pipe, a device).
TOsHandle OsOpenFile(std::string_view Name, bool ReadOnly, bool Exclusive, bool Temporary = false,
                     bool Hidden = false);

// Creates the file, or truncates an existing one, read-write, exclusive.
// An existing file that any handle has open is left untouched and the call
// fails with EBUSY; a read-only one fails with EACCES.
TOsHandle OsCreateFile(std::string_view Name, bool Temporary = false, bool Hidden = false);

// Creates a new file exclusively (O_EXCL; fails with EEXIST when the name,
// in any case, exists), read-write, not shared; mode 0600 when Temporary,
// else 0666 less the umask. For temporary files.
TOsHandle OsCreateNewFile(std::string_view Name, bool Temporary = true, bool Hidden = false);

// Closes the handle; its byte-range locks and its sharing lock end.
bool OsCloseFile(TOsHandle Handle);

bool OsDeleteFile(std::string_view Name);

// Moves OldName to NewName. Fails (EEXIST) when NewName exists, also in
// another case, unless it is OldName itself in another case (a rename that
// only changes the case). Both files stay intact on failure. Across file
// systems the file is copied and the original deleted.
bool OsRenameFile(std::string_view OldName, std::string_view NewName);

// Locks Offset..Offset+Length-1 without waiting; see the header comment.
// Length must be at least 1 and the range must end below
// ExclusiveOpenLockOffset (else EINVAL).
bool OsLockFile(TOsHandle Handle, std::int64_t Offset, std::int64_t Length);
// Releases exactly a range this handle locked (else ENOLCK).
bool OsUnlockFile(TOsHandle Handle, std::int64_t Offset, std::int64_t Length);

// Origin 0 start, 1 current, 2 end. The new position, or -1.
std::int64_t OsSeekFile(TOsHandle Handle, int Origin, std::int64_t Offset);

// At the OS position: bytes transferred (fewer only at the end of the file
// when reading), or -1.
std::int32_t OsReadFile(TOsHandle Handle, void* Buffer, std::int32_t Count);
std::int32_t OsWriteFile(TOsHandle Handle, const void* Buffer, std::int32_t Count);

// At Offset, without moving the OS position (pread/pwrite); as above.
std::int32_t OsReadFileAt(TOsHandle Handle, std::int64_t Offset, void* Buffer, std::int32_t Count);
std::int32_t OsWriteFileAt(TOsHandle Handle, std::int64_t Offset, const void* Buffer, std::int32_t Count);

// Sets the end of the file at the OS position.
bool OsTruncateFile(TOsHandle Handle);
// fsync.
bool OsFlushFile(TOsHandle Handle);

// Clears List and adds the name of every regular file of Mask's folder
// whose name matches Mask's last component ("*" and "?", without case;
// "*.*" matches every name), except hidden ones; without the extension
// unless KeepExtensions. Names are sorted without case, then by bytes (the
// order NTFS reports), so the result does not depend on the file system.
// False (List empty) when the folder cannot be read.
bool OsFindFiles(std::vector<std::string>& List, std::string_view Mask, bool KeepExtensions);
inline bool OsListFiles(std::vector<std::string>& List, std::string_view Mask, bool WithExtensions) {  // storage-core name
  return OsFindFiles(List, Mask, WithExtensions);
}

// True when a directory entry has the name: a file, a folder, or a symbolic
// link, whether or not it points anywhere (OsFileExists follows links and
// counts only regular files). Found without case (OsResolveFileName). False
// also when the folder cannot be read.
bool OsNameInUse(std::string_view name);

// ---------------------------------------------------------------------------
// Errors

// The calling thread's last OS error: errno.
int OsLastError();
void OsSetLastError(int Error);
// The engine code for OsLastError (EngineCodeForOsError of EngineError.h).
std::uint16_t OsErrorToEngineError();
inline std::uint16_t OsErrorToEngineCode() { return OsErrorToEngineError(); }  // storage-core name

// ---------------------------------------------------------------------------
// System

std::string OsCurrentDirectory();
// The folder for temporary files ($TMPDIR, else /tmp), ending in "/".
std::string OsTempDirectory();
// Creates a new folder only this user may enter (mode 0700) inside Parent,
// named Prefix plus a random suffix; its path ending in "/", or "" on
// failure with the last error set.
std::string OsCreatePrivateDirectory(std::string_view Parent, std::string_view Prefix);
// Removes an empty folder; True on success.
bool OsRemoveDirectory(std::string_view Name);
// The host name, at most 15 characters.
std::string OsComputerName();
std::uint32_t OsCurrentProcessId();
std::uint32_t OsCurrentThreadId();
// The kernel's major.minor version (6.1 for 6.1.x).
double OsVersionNumber();
// 2, the NT family: no Windows 95 work-arounds.
int OsPlatformId();
// Milliseconds of the monotonic clock, wrapping at 2^32.
std::uint32_t OsTickCount();
// EndTick - StartTick in 32-bit arithmetic (one wrap absorbed).
constexpr std::uint32_t ElapsedTicks(std::uint32_t StartTick, std::uint32_t EndTick) {
  return EndTick - StartTick;
}
// A random (version 4) GUID as "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}".
std::string NewGuidText();

// ---------------------------------------------------------------------------
// Fault injection (tests only)
//
// OsInjectFault(Call, Error, Count, Skip) makes the next Count calls of the
// kind Call fail with errno Error, after letting Skip calls of that kind
// pass. A failed call has no effect (an injected close still closes the
// handle, then reports failure). OsClearFaults disarms all. When nothing is
// armed the check is one relaxed atomic load.

enum class TOsCall : unsigned {
  Open,       // OsOpenFile
  Create,     // OsCreateFile, OsCreateNewFile
  Close,      // OsCloseFile
  Read,       // OsReadFile, OsReadFileAt
  Write,      // OsWriteFile, OsWriteFileAt
  Seek,       // OsSeekFile
  Truncate,   // OsTruncateFile
  Flush,      // OsFlushFile
  Lock,       // OsLockFile
  Unlock,     // OsUnlockFile
  Delete,     // OsDeleteFile
  Rename,     // OsRenameFile
  Find,       // OsFindFiles
  Attributes, // OsFileReadOnlyState, OsFileAge, OsFileExists
  Count_
};

void OsInjectFault(TOsCall Call, int Error, int Count = 1, int Skip = 0);
void OsClearFaults();
// Injected failures still pending for Call.
int OsPendingFaults(TOsCall Call);

}  // namespace brisel
