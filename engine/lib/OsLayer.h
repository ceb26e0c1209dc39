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
void OsSetEvent(TOsEvent* Event);
void OsResetEvent(TOsEvent* Event);
// 1 signalled, 2 time-out, 3 failure (no event). Milliseconds < 0: no limit.
int OsWaitForEvent(TOsEvent* Event, std::int32_t Milliseconds);
void OsCloseEvent(TOsEvent*& Event);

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
// their names are spelt ("/tmp/.", "/tmp//"). False when Name is no folder.
bool OsIsSharedDirectory(std::string_view name);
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

}  // namespace brisel
