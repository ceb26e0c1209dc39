// Operating-system layer: memory, critical sections, events,
// errors, system information and fault injection. Files, locks and names
// are in OsFiles.cpp.
#include "engine/lib/OsLayer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/lib/OsFiles.h"
#include "engine/lib/OsLayerPrivate.h"

namespace brisel {

// ---------------------------------------------------------------------------
// Memory

void ResizeBuffer(std::int32_t newSize, void*& buffer, std::int32_t& size, bool allowShrink) {
  // Zero or less means free. The block goes only when size says there is one, and buffer and size
  // are cleared together, so a repeated call does nothing.
  if (newSize <= 0) {
    if (size > 0) {
      std::free(buffer);
      buffer = nullptr;
      size = 0;
    }
    return;
  }
  if (newSize > size) {
    // With no block yet, calloc supplies memory that is already zero, so no memset is needed on
    // this path.
    if (size <= 0 || buffer == nullptr) {
      void* p = std::calloc(static_cast<std::size_t>(newSize), 1);
      if (p == nullptr) throw std::bad_alloc();
      buffer = p;
    } else {
      // The result goes to p first: a failed realloc leaves the old block allocated, and since
      // buffer and size are still unchanged when bad_alloc is thrown, the caller keeps a valid
      // pair.
      void* p = std::realloc(buffer, static_cast<std::size_t>(newSize));
      if (p == nullptr) throw std::bad_alloc();
      // Only the new tail is cleared. Growing from 8 to 12 keeps bytes 0 to 7 and zeroes bytes 8
      // to 11; size must still hold the old value here, so it is updated last.
      std::memset(static_cast<char*>(p) + size, 0, static_cast<std::size_t>(newSize - size));
      buffer = p;
    }
    size = newSize;
  } else if (newSize < size && allowShrink) {
    void* p = std::realloc(buffer, static_cast<std::size_t>(newSize));
    if (p == nullptr) throw std::bad_alloc();
    buffer = p;
    size = newSize;
  }
}

void FreeMemAndNil(void*& p) {
  if (p != nullptr) std::free(p);
  p = nullptr;
}

std::int32_t RoundUpToMultiple(std::int32_t value, std::int32_t multiple) {
  // Testing multiple first also keeps the remainder from dividing by zero. With value 10 and
  // multiple 4, 10 / 4 is 2 and the result is 4 * 3 = 12; a value of 12 is returned as it is.
  if (multiple <= 0 || value % multiple == 0) return value;
  // In 64 bits, so that a value near the top does not overflow; the result
  // is cut to 32 bits as the Part's 32-bit arithmetic would.
  const std::int64_t r = static_cast<std::int64_t>(multiple) * (value / multiple + 1);
  return static_cast<std::int32_t>(r);
}

// ---------------------------------------------------------------------------
// Critical sections

TOsCriticalSection* OsAllocCriticalSection() { return new TOsCriticalSection; }
// The mutex is fully constructed by OsAllocCriticalSection and destroyed by OsFreeCriticalSection,
// so init and delete have no work of their own.
void OsInitCriticalSection(TOsCriticalSection*) {}
void OsEnterCriticalSection(TOsCriticalSection* section) { section->lock(); }
void OsLeaveCriticalSection(TOsCriticalSection* section) { section->unlock(); }
void OsDeleteCriticalSection(TOsCriticalSection*) {}

void OsFreeCriticalSection(TOsCriticalSection*& section) {
  delete section;
  section = nullptr;
}

// ---------------------------------------------------------------------------
// Events

class TOsEvent {
 public:
  void Set();
  void Reset();
  // True when signalled within milliseconds (negative: no limit).
  bool Wait(std::int64_t milliseconds);

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  // Guarded by Mutex. Wait never clears it, so one Set releases all current and later waiters
  // until Reset.
  bool Signalled = false;
};

void TOsEvent::Set() {
  {
    std::lock_guard guard(Mutex);
    Signalled = true;
  }
  // Notified after the lock is released, so that a woken waiter does not at once block on Mutex.
  Changed.notify_all();
}

void TOsEvent::Reset() {
  std::lock_guard guard(Mutex);
  Signalled = false;
}

bool TOsEvent::Wait(std::int64_t milliseconds) {
  std::unique_lock lock(Mutex);
  if (milliseconds < 0) {
    // The predicate is tested before sleeping and after each wake-up, so an event already set
    // returns at once and a spurious wake-up is ignored.
    Changed.wait(lock, [this] { return Signalled; });
    return true;
  }
  // Returns the predicate's value when the wait ends, so an event set just at the deadline still
  // counts as signalled. With 0 milliseconds this is a plain poll.
  return Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return Signalled; });
}

TOsEvent* OsCreateEvent() { return new TOsEvent; }

void OsSetEvent(TOsEvent* event) {
  if (event != nullptr) event->Set();
}

void OsResetEvent(TOsEvent* event) {
  if (event != nullptr) event->Reset();
}

int OsWaitForEvent(TOsEvent* event, std::int32_t milliseconds) {
  if (event == nullptr) {
    errno = EINVAL;
    return OsWaitFailed;
  }
  return event->Wait(milliseconds) ? OsWaitSignalled : OsWaitTimedOut;
}

void OsCloseEvent(TOsEvent*& event) {
  delete event;
  event = nullptr;
}

// ---------------------------------------------------------------------------
// Errors

int OsLastError() { return errno; }
void OsSetLastError(int error) { errno = error; }
std::uint16_t OsErrorToEngineError() { return EngineCodeForOsError(errno); }

// ---------------------------------------------------------------------------
// System

std::string OsCurrentDirectory() {
  std::string buffer(4096, '\0');
  for (;;) {
    // getcwd fails with ERANGE when the path does not fit, and the buffer then doubles: 4096, 8192
    // and so on. Another error ends the loop with an empty string and errno left set.
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string OsTempDirectory() {
  // Like GetTempPath: the variable when set, ending in a delimiter.
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env != nullptr && *env != '\0') ? std::string(env) : std::string("/tmp");
  // back() is valid because dir is never empty: an empty TMPDIR is treated like an unset one.
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool OsIsSharedDirectory(std::string_view name) {
  if (name.empty()) return false;
  struct stat given {};
  if (::stat(OsResolveFileName(name).c_str(), &given) != 0 || !S_ISDIR(given.st_mode)) return false;
  // Write permission for others is enough by itself; the sticky bit makes no difference here.
  if ((given.st_mode & S_IWOTH) != 0) return true;
  struct stat temp {};
  return ::stat(OsResolveFileName(OsTempDirectory()).c_str(), &temp) == 0 && temp.st_dev == given.st_dev &&
         temp.st_ino == given.st_ino;
}

std::string OsCreatePrivateDirectory(std::string_view parent, std::string_view prefix) {
  std::string pattern = NormalizePathDelimiters(parent);
  // An empty parent gets no delimiter, since "/" alone would turn a name relative to the current
  // directory into one under the root.
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();
  pattern += "/";
  // Registered with its trailing "/"; OsRemoveDirectory and OsCreateOwnedDirectory must pass the
  // same form to take the entry out again.
  os_private::AddPrivateFolder(pattern);
  return pattern;
}

namespace {

// The mark of an owned folder, whose lock its maker holds.
constexpr const char* OwnerMark = ".owner";

// Deletes everything in the folder open as folderFd (closed here), never
// following a link; a folder inside is emptied and removed the same way,
// down to depth levels.
void RemoveContents(int folderFd, int depth) {
  // On success the stream owns folderFd and closedir closes it; only on failure must it be closed
  // by hand.
  DIR* folder = ::fdopendir(folderFd);
  if (folder == nullptr) {
    ::close(folderFd);
    return;
  }
  // The names are collected before anything is deleted, because removing entries while readdir is
  // running may change what it reports.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(folder)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int fd = ::dirfd(folder);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(fd, name.c_str(), 0);
      continue;
    }
    // A folder below the depth limit stays, and so the removal of the folders around it fails as
    // well.
    if (depth <= 0) continue;
    // O_NOFOLLOW covers the time since fstatat: if the folder was replaced by a link meanwhile,
    // the open fails and the entry is skipped.
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) continue;
    RemoveContents(inner, depth - 1);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(folder);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string OsCreateOwnedDirectory(std::string_view parent, std::string_view prefix, int& ownerHandle) {
  ownerHandle = -1;
  // A sweep of another process may take the mark between its creation and
  // its lock, and remove the folder: its maker then finds its mark gone,
  // and makes another folder.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string folder = OsCreatePrivateDirectory(parent, prefix);
    if (folder.empty()) return folder;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int mark =
        folderFd < 0 ? -1 : ::openat(folderFd, OwnerMark, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Gone already (ENOENT): swept away before its mark was made.
    int error = mark < 0 && errno != ENOENT ? errno : 0;
    if (mark >= 0) {
      // Blocks while a sweep holds the mark; a signal during the wait only restarts it.
      while (::flock(mark, LOCK_EX) != 0 && errno == EINTR) {}
      struct stat held {};
      struct stat named {};
      // A lock can be gained on a file that was already unlinked. Only if the name still leads to
      // the very file that is locked will later sweeps see this lock.
      if (::fstat(mark, &held) == 0 && ::fstatat(folderFd, OwnerMark, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(held, named)) {
        ::close(folderFd);
        // The descriptor stays open on purpose, since closing it would give up the lock and mark
        // the folder as abandoned.
        ownerHandle = mark;
        return folder;
      }
      ::close(mark);
      error = 0;
    }
    if (folderFd >= 0) ::close(folderFd);
    if (error != 0) {
      ::rmdir(folder.c_str());
      os_private::RemovePrivateFolder(folder);
      // Set last, because the clean-up calls above may change errno.
      errno = error;
      return std::string();
    }
    // The folder was swept away, so only its registration is left to drop before the next attempt.
    os_private::RemovePrivateFolder(folder);
  }
  errno = EAGAIN;
  return std::string();
}

void OsReleaseOwnedDirectory(std::string_view path, int& ownerHandle) {
  std::string mark = NormalizePathDelimiters(path);
  if (!mark.empty() && mark.back() != '/') mark += '/';
  mark += OwnerMark;
  ::unlink(mark.c_str());
  // Closed only after the mark is unlinked. In the other order a sweep could find the mark with
  // its lock free and start emptying the folder.
  if (ownerHandle >= 0) ::close(ownerHandle);
  ownerHandle = -1;
}

int OsRemoveAbandonedDirectories(std::string_view parent, std::string_view prefix) {
  const std::string parentName = NormalizePathDelimiters(parent);
  DIR* listing = ::opendir(parentName.empty() ? "." : parentName.c_str());
  if (listing == nullptr) return 0;
  const int parentFd = ::dirfd(listing);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name(e->d_name);
    // The name must be longer than the prefix, so a folder called exactly like the prefix is not a
    // candidate.
    if (name.size() > prefix.size() && name.starts_with(prefix)) names.emplace_back(name);
  }
  int removed = 0;
  for (const std::string& name : names) {
    const int folderFd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) continue;
    struct stat folder {};
    // Another user's folder is not this user's to judge.
    if (::fstat(folderFd, &folder) != 0 || folder.st_uid != ::geteuid()) {
      ::close(folderFd);
      continue;
    }
    const int mark = ::openat(folderFd, OwnerMark, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // Its maker's lock held: the process lives. Free: it is gone, and
    // nothing will ever use the folder again; the lock taken keeps a
    // second sweep out meanwhile.
    if (mark < 0 || ::flock(mark, LOCK_EX | LOCK_NB) != 0) {
      if (mark >= 0) ::close(mark);
      ::close(folderFd);
      continue;
    }
    // Closes folderFd and deletes the mark along with the rest. The lock lives on through the
    // separate mark descriptor, so a maker waiting for it wakes only after the removal and then
    // finds its mark gone.
    RemoveContents(folderFd, 8);
    struct stat named {};
    // The entry is still the folder emptied (in a shared folder only its
    // owner may rename it).
    if (::fstatat(parentFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, folder) &&
        ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0)
      ++removed;
    ::close(mark);
  }
  ::closedir(listing);
  return removed;
}

bool OsRemoveDirectory(std::string_view name) {
  std::string folder = NormalizePathDelimiters(name);
  if (::rmdir(folder.c_str()) != 0) return false;
  // The registry holds names ending in "/", so the delimiter is added before the lookup.
  if (folder.empty() || folder.back() != '/') folder += '/';
  os_private::RemovePrivateFolder(folder);
  return true;
}

std::string OsComputerName() {
  char name[256] = {};
  // One byte less than the array is offered, so the last byte stays zero and the name is
  // terminated even if it was cut.
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  std::string result(name);
  if (result.size() > 15) result.resize(15);
  return result;
}

std::uint32_t OsCurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }
std::uint32_t OsCurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

double OsVersionNumber() {
  struct utsname u {};
  if (::uname(&u) != 0) return 0.0;
  // "6.1.0-13-amd64" -> "6.1" -> 6.1
  const char* s = u.release;
  const char* end = s + std::strlen(s);
  const char* p = s;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
  }
  double value = 0.0;
  // from_chars always reads "." as the decimal point, whatever the locale. Without leading digits
  // value stays 0.0.
  std::from_chars(s, p, value);
  return value;
}

int OsPlatformId() { return 2; }

std::uint32_t OsTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // Keeps the low 32 bits, so the count restarts at 0 after 4294967295; ElapsedTicks gives the
  // right difference across one such wrap.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

std::string NewGuidText() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop then
    // asks for the remainder only.
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::random_device rd;  // no getrandom: the library's own source
      for (; got < sizeof b; ++got) b[got] = static_cast<unsigned char>(rd());
    }
  }
  // The high four bits become 0100 and the low four stay random: 0xAB becomes 0x4B. In b[8] the
  // top two bits become 10, so 0xFF becomes 0xBF and its first digit is 8, 9, A or B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(38);
  text += '{';
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits; with the braces
    // that makes the 38 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[b[i] >> 4];
    text += hex[b[i] & 0x0F];
  }
  text += '}';
  return text;
}

// ---------------------------------------------------------------------------
// Fault injection

namespace os_private {

// The number of entries in Faults whose Count is above 0, not the number of failures left. It
// changes only under FaultMutex.
std::atomic<int> ArmedFaults{0};

namespace {

// Count is how many failures are still to come, and Skip how many calls pass before the first of
// them. A Count of 0 means not armed.
struct TFault {
  int Error = 0;
  int Count = 0;
  int Skip = 0;
};

std::mutex FaultMutex;
TFault Faults[static_cast<unsigned>(TOsCall::Count_)];

}  // namespace

// Decides whether this call is to fail, and sets errno if so. With Count 2 and Skip 1, the first
// call passes, the second and third fail, and the fourth passes again.
bool TakeFaultSlow(TOsCall call) {
  int error = 0;
  {
    std::lock_guard guard(FaultMutex);
    TFault& f = Faults[static_cast<unsigned>(call)];
    if (f.Count <= 0) return false;
    if (f.Skip > 0) {
      --f.Skip;
      return false;
    }
    // The last failure disarms the entry, so it leaves the armed total at the same moment.
    if (--f.Count == 0) ArmedFaults.fetch_sub(1, std::memory_order_relaxed);
    error = f.Error;
  }
  // The process dies at this call, as it would from a crash or a kill:
  // nothing after it runs, no buffer of the process is written.
  if (error == OsFaultKillsProcess) ::kill(::getpid(), SIGKILL);
  errno = error;
  return true;
}

}  // namespace os_private

void OsInjectFault(TOsCall call, int error, int count, int skip) {
  using namespace os_private;
  if (call >= TOsCall::Count_) return;
  std::lock_guard guard(FaultMutex);
  // A new fault replaces the entry's old one instead of adding to it, and a count of 0 or less
  // disarms it.
  TFault& f = Faults[static_cast<unsigned>(call)];
  const bool was = f.Count > 0;
  f.Error = error;
  f.Count = count > 0 ? count : 0;
  f.Skip = skip > 0 ? skip : 0;
  const bool now = f.Count > 0;
  // The total moves only when the entry changes between armed and unarmed; re-arming an armed
  // entry must not count it twice.
  if (now && !was) ArmedFaults.fetch_add(1, std::memory_order_relaxed);
  if (was && !now) ArmedFaults.fetch_sub(1, std::memory_order_relaxed);
}

void OsClearFaults() {
  using namespace os_private;
  std::lock_guard guard(FaultMutex);
  for (TFault& f : Faults) f = TFault{};
  // Reset under the same lock as the table, so the total and the entries cannot drift apart.
  ArmedFaults.store(0, std::memory_order_relaxed);
}

int OsPendingFaults(TOsCall call) {
  using namespace os_private;
  if (call >= TOsCall::Count_) return 0;
  std::lock_guard guard(FaultMutex);
  // Failures still to come; calls that Skip lets pass are not included.
  return Faults[static_cast<unsigned>(call)].Count;
}

}  // namespace brisel
