// Test support for the operating-system layer: makes its calls fail as the
// system would, so that tests reach the engine's error paths. Only tests
// include this unit; the checks themselves sit inside the layer's routines
// (OsFiles.cpp), since every engine file call must pass them.
//
// OsInjectFault(Call, Error, Count, Skip) makes the next Count calls of the
// kind Call fail with errno Error, after letting Skip calls of that kind
// pass (or, with OsFaultKillsProcess, kill the process there). A failed
// call has no effect (an injected close still closes the
// handle, then reports failure). OsClearFaults disarms all. When nothing is
// armed the check is one relaxed atomic load. The armed faults are
// process-wide and guarded by a lock: any thread may arm them, and they hit
// the next calls of any thread.
#pragma once

namespace brisel {

enum class TOsCall : unsigned {
  Open,        // OsOpenFile
  Create,      // OsCreateFile, OsCreateNewFile
  Close,       // OsCloseFile
  Read,        // OsReadFile, OsReadFileAt
  Write,       // OsWriteFile, OsWriteFileAt
  Seek,        // OsSeekFile
  Truncate,    // OsTruncateFile, OsTruncateFileAt
  Flush,       // OsFlushFile
  Lock,        // OsLockFile
  Unlock,      // OsUnlockFile
  Delete,      // OsDeleteFile
  Rename,      // OsRenameFile, OsReplaceFile
  Find,        // OsFindFiles
  Attributes,  // OsFileReadOnlyState, OsFileAge, OsFileExists
  Count_
};

// As the error of a fault: the process kills itself (SIGKILL) at that call
// instead of failing it, for tests of what a crash leaves on disk.
inline constexpr int OsFaultKillsProcess = -9;

void OsInjectFault(TOsCall call, int error, int count = 1, int skip = 0);
void OsClearFaults();
// Injected failures still pending for call.
int OsPendingFaults(TOsCall call);

// Sets the calling thread's last OS error (errno), as a failed call would.
void OsSetLastError(int error);

// OsFlushFile calls that reached the system since the process started: what
// a commit costs in syncs, for tests and benchmarks.
long long OsFlushCalls();
// Byte-range lock and unlock calls that reached the system since the
// process started: what reading a shared table costs in lock calls.
long long OsLockCalls();
// Folders read entry by entry since the process started (a name resolved
// without case, a file search): what opening a table or running a
// statement costs in listings.
long long OsFolderListings();

}  // namespace brisel
