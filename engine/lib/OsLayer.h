// The engine's operating-system layer for system services: memory blocks,
// critical sections, events, the calling thread's last OS error and its
// engine code, folders, the system's names and versions, ticks and new
// GUIDs. Files, locks and file names are in OsFiles.h.
//
// Nothing here raises except ResizeBuffer, which throws std::bad_alloc when
// memory runs out; the other failures are the results named per routine,
// with errno set. Every routine may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace brisel {

// ---------------------------------------------------------------------------
// Memory

// Resizes a block allocated by this routine (malloc family). newSize <= 0
// frees the block (when size > 0) and sets buffer nil and size 0. A larger
// newSize allocates (zero-filled, when size is 0) or reallocates and zeroes
// the bytes from the old size on. A smaller newSize reallocates only when
// allowShrink. size becomes newSize whenever the block changed. Throws
// std::bad_alloc when memory runs out.
void ResizeBuffer(std::int32_t newSize, void*& buffer, std::int32_t& size, bool allowShrink);

template <class T>
void ResizeBuffer(std::int32_t newSize, T*& buffer, std::int32_t& size, bool allowShrink) {
  void* p = buffer;
  ResizeBuffer(newSize, p, size, allowShrink);
  buffer = static_cast<T*>(p);
}

// Frees a block of ResizeBuffer when p is not nil and sets p to nil.
void FreeMemAndNil(void*& p);

template <class T>
void FreeMemAndNil(T*& p) {
  void* block = p;
  FreeMemAndNil(block);
  p = nullptr;
}

// value when it is a multiple of `multiple`, otherwise
// multiple * (value div multiple + 1). A multiple of 0 or less gives value.
std::int32_t RoundUpToMultiple(std::int32_t value, std::int32_t multiple);

// ---------------------------------------------------------------------------
// Critical sections and events

// A critical section is re-entrant for its owning thread.
using TOsCriticalSection = std::recursive_mutex;

TOsCriticalSection* OsAllocCriticalSection();
void OsInitCriticalSection(TOsCriticalSection* section);  // nothing left to do
void OsEnterCriticalSection(TOsCriticalSection* section);
void OsLeaveCriticalSection(TOsCriticalSection* section);
void OsDeleteCriticalSection(TOsCriticalSection* section);  // nothing left to do
void OsFreeCriticalSection(TOsCriticalSection*& section);

// An unnamed manual-reset event, used only through the routines below; safe
// for concurrent use (any thread may set, reset and wait).
class TOsEvent;

// Results of OsWaitForEvent.
inline constexpr int OsWaitAbandoned = 0;  // never returned here
inline constexpr int OsWaitSignalled = 1;
inline constexpr int OsWaitTimedOut = 2;
inline constexpr int OsWaitFailed = 3;
inline constexpr std::int32_t OsWaitInfinite = -1;

TOsEvent* OsCreateEvent();  // not signalled
void OsSetEvent(TOsEvent* event);
void OsResetEvent(TOsEvent* event);
// 1 signalled, 2 time-out, 3 failure (no event). milliseconds < 0: no limit.
int OsWaitForEvent(TOsEvent* event, std::int32_t milliseconds);
void OsCloseEvent(TOsEvent*& event);

// ---------------------------------------------------------------------------
// Errors

// The calling thread's last OS error: errno.
int OsLastError();
// The engine code for OsLastError (EngineCodeForOsError of EngineError.h).
std::uint16_t OsErrorToEngineError();

// ---------------------------------------------------------------------------
// System

std::string OsCurrentDirectory();
// The folder for temporary files ($TMPDIR, else /tmp), ending in "/".
std::string OsTempDirectory();
// True for a folder where other users may make names: one that everybody
// may write to (/tmp, /var/tmp, /dev/shm), or the temporary folder whatever
// its permissions. Folders are compared by device and inode, never by how
// their names are spelt ("/tmp/.", "/tmp//"). False when name is no folder.
bool OsIsSharedDirectory(std::string_view name);
// Creates a new folder only this user may enter (mode 0700) inside parent,
// named prefix plus a random suffix; its path ending in "/", or "" on
// failure with the last error set.
std::string OsCreatePrivateDirectory(std::string_view parent, std::string_view prefix);
// OsCreatePrivateDirectory for a folder that outlives no process: a mark
// in it (a hidden file) stays locked through ownerHandle for as long as the
// handle is open, which the system ends with the process however it ends
// (a fork shares it until the child ends too). Only the folder's maker
// takes the mark's lock: one found free is a dead process's folder. "" on
// failure with the last error set, ownerHandle then -1.
std::string OsCreateOwnedDirectory(std::string_view parent, std::string_view prefix, int& ownerHandle);
// Before the owned folder path is removed: deletes its mark and closes
// ownerHandle (set to -1).
void OsReleaseOwnedDirectory(std::string_view path, int& ownerHandle);
// Removes, with everything in them, the folders of parent named prefix
// plus a suffix that OsCreateOwnedDirectory made for this user's processes
// that are gone (their mark's lock free). A folder without a mark (still
// being made, or made by other means) and one of another user are left
// alone. The count of folders removed.
int OsRemoveAbandonedDirectories(std::string_view parent, std::string_view prefix);
// Removes an empty folder; True on success.
bool OsRemoveDirectory(std::string_view name);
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
// endTick - startTick in 32-bit arithmetic (one wrap absorbed).
constexpr std::uint32_t ElapsedTicks(std::uint32_t startTick, std::uint32_t endTick) { return endTick - startTick; }
// A random (version 4) GUID as "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}".
std::string NewGuidText();

}  // namespace brisel
