// Operating-system layer: names, files, sharing and byte-range
// locks, file search. OsFiles.h explains how the Windows semantics are
// rendered; this file keeps the process-wide table that does it.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/lib/CaseMap.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/lib/OsFiles.h"
#include "engine/lib/OsLayerPrivate.h"

namespace brisel {

using os_private::TakeFault;

namespace {

// ---------------------------------------------------------------------------
// Small helpers

// Restores errno on scope exit (cleanup calls must not overwrite the error).
class TKeepErrno {
 public:
  TKeepErrno() : Saved(errno) {}
  ~TKeepErrno() { errno = Saved; }
  TKeepErrno(const TKeepErrno&) = delete;
  TKeepErrno& operator=(const TKeepErrno&) = delete;

 private:
  int Saved;
};

void CloseKeepErrno(int fd) {
  if (fd < 0) return;
  TKeepErrno keep;
  ::close(fd);
}

// No write permission bit: the counterpart of the read-only attribute.
bool HasReadOnlyMode(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

int OpenNoIntr(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Lock and unlock calls on byte ranges that reached the system.
std::atomic<long long> KernelLockCalls{0};

// An OFD lock without waiting; 0 or the errno.
int KernelLock(int fd, short type, std::int64_t offset, std::int64_t length) {
  KernelLockCalls.fetch_add(1, std::memory_order_relaxed);
  struct flock f {};
  f.l_type = type;
  f.l_whence = SEEK_SET;
  f.l_start = static_cast<off_t>(offset);
  f.l_len = static_cast<off_t>(length);
  f.l_pid = 0;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &f) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool IsLockConflict(int error) { return error == EAGAIN || error == EACCES; }

// Splits "a/b/c" into folder "a/b" and name "c"; folder "." when none,
// "/" for a name at the root.
void SplitFolder(const std::string& path, std::string& folder, std::string& name) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Whether a and b name the same entry of the same folder, however each path
// is spelt ("x" and "./x", "d//x" and "d/x").
bool SameEntry(const std::string& a, const std::string& b) {
  std::string folderA, nameA, folderB, nameB;
  SplitFolder(a, folderA, nameA);
  SplitFolder(b, folderB, nameB);
  if (nameA != nameB) return false;
  struct stat statA {
  }, statB{};
  return ::stat(folderA.c_str(), &statA) == 0 && ::stat(folderB.c_str(), &statB) == 0 && statA.st_dev == statB.st_dev &&
         statA.st_ino == statB.st_ino;
}

// ---------------------------------------------------------------------------
// The process-wide table of open handles, sharing and held ranges

struct TFileKey {
  dev_t Dev;
  ino_t Ino;
  bool operator==(const TFileKey&) const = default;
};

struct TFileKeyHash {
  std::size_t operator()(const TFileKey& k) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.Ino) * 0x9E3779B97F4A7C15ull ^
                                      static_cast<std::uint64_t>(k.Dev));
  }
};

struct THandleInfo {
  TFileKey Key;
  int LockFd;         // the descriptor that holds the kernel locks (the handle itself, or a private one)
  bool LockWritable;  // LockFd may take write locks
  bool Exclusive;
  // Parked (OsParkFile): no share of the file counted, no kernel lock held,
  // and unknown to every call but OsResumeFile and the close.
  bool Parked = false;
  // A shared open's kernel lock on the sharing byte is held. Not for a
  // handle parked, nor for one resumed without it (OsResumeFile).
  bool ShareLocked = true;
};

struct TRange {
  std::int64_t Length;
  int Owner;  // the handle that locked it
};

using TRangeMap = std::map<std::int64_t, TRange>;

struct TFileInfo {
  int OpenCount = 0;
  bool ExclusiveOpen = false;
  TRangeMap Ranges;  // by start offset; never overlapping

  // Nothing open and nothing locked: the entry can go.
  bool Unused() const { return OpenCount <= 0 && Ranges.empty(); }
};

using TFileMap = std::unordered_map<TFileKey, TFileInfo, TFileKeyHash>;

struct TRegistry {
  // Entries kept for reuse at most, of each kind.
  static constexpr std::size_t MaxSpareEntries = 16;

  TRegistry() {
    SpareRanges.reserve(MaxSpareEntries);
    SpareFiles.reserve(MaxSpareEntries);
  }

  std::mutex Mutex;
  // Open and parked handles alike: parking and resuming only mark the entry.
  std::unordered_map<int, THandleInfo> Handles;
  // A parked handle's file keeps its entry, unused, for the resume to find;
  // an unused entry counts as none.
  TFileMap Files;
  // Entries that went, kept for the next ones: a range locked and unlocked
  // at every read, a file parked and resumed at every statement, allocate
  // nothing.
  std::vector<TRangeMap::node_type> SpareRanges;
  std::vector<TFileMap::node_type> SpareFiles;
};

TRegistry*& RegistrySlot() {
  static TRegistry* registry = nullptr;
  return registry;
}

void ForkPrepare() { RegistrySlot()->Mutex.lock(); }
void ForkParent() { RegistrySlot()->Mutex.unlock(); }
// A forked child is another process: it starts with an empty table (the
// handles it inherits share the parent's open file descriptions, and so
// the parent's locks; they are not its own). The old table stays allocated.
void ForkChild() { RegistrySlot() = new TRegistry; }

TRegistry& Registry() {
  static const bool once = [] {
    RegistrySlot() = new TRegistry;  // never freed: in use until the process ends
    ::pthread_atfork(ForkPrepare, ForkParent, ForkChild);
    return true;
  }();
  (void)once;
  return *RegistrySlot();
}

// The entry of an open (not parked) handle, or null with errno set to
// EBADF when there is no such handle.
THandleInfo* FindHandle(TRegistry& r, int handle) {
  const auto h = r.Handles.find(handle);
  if (h != r.Handles.end() && !h->second.Parked) return &h->second;
  errno = EBADF;
  return nullptr;
}

// The entry of the file with key, made when there is none (an empty one).
TFileInfo& FileEntry(TRegistry& r, const TFileKey& key) {
  if (const auto f = r.Files.find(key); f != r.Files.end()) return f->second;
  if (r.SpareFiles.empty()) return r.Files[key];
  TFileMap::node_type node = std::move(r.SpareFiles.back());
  r.SpareFiles.pop_back();
  node.key() = key;
  node.mapped() = TFileInfo{};
  return r.Files.insert(std::move(node)).position->second;
}

void EraseFile(TRegistry& r, TFileMap::iterator f) {
  TFileMap::node_type node = r.Files.extract(f);
  if (r.SpareFiles.size() < TRegistry::MaxSpareEntries) r.SpareFiles.push_back(std::move(node));
}

void EraseFile(TRegistry& r, const TFileKey& key) {
  if (const auto f = r.Files.find(key); f != r.Files.end()) EraseFile(r, f);
}

void AddRange(TRegistry& r, TFileInfo& file, std::int64_t offset, const TRange& range) {
  if (r.SpareRanges.empty()) {
    file.Ranges.emplace(offset, range);
    return;
  }
  TRangeMap::node_type node = std::move(r.SpareRanges.back());
  r.SpareRanges.pop_back();
  node.key() = offset;
  node.mapped() = range;
  file.Ranges.insert(std::move(node));
}

// The range after the one erased.
TRangeMap::iterator EraseRange(TRegistry& r, TFileInfo& file, TRangeMap::iterator range) {
  const auto next = std::next(range);
  TRangeMap::node_type node = file.Ranges.extract(range);
  if (r.SpareRanges.size() < TRegistry::MaxSpareEntries) r.SpareRanges.push_back(std::move(node));
  return next;
}

// Forgets handle (under the registry mutex): its ranges, its share of the
// file and its private lock descriptor. Does not close handle itself.
void DropHandleLocked(TRegistry& r, int handle) {
  auto h = r.Handles.find(handle);
  if (h == r.Handles.end()) return;
  auto f = r.Files.find(h->second.Key);
  if (f != r.Files.end()) {
    TFileInfo& file = f->second;
    // A parked handle holds no range and has given up its share already.
    if (!h->second.Parked) {
      for (auto it = file.Ranges.begin(); it != file.Ranges.end();) {
        if (it->second.Owner == handle)
          it = EraseRange(r, file, it);
        else
          ++it;
      }
      --file.OpenCount;
      if (h->second.Exclusive) file.ExclusiveOpen = false;
    }
    if (file.Unused()) EraseFile(r, f);
  }
  if (h->second.LockFd != handle) CloseKeepErrno(h->second.LockFd);
  r.Handles.erase(h);
}

// Enters a freshly opened descriptor into the table under the sharing rule.
// On refusal closes fd and lockFd and fails with EBUSY (or the lock's
// errno); returns whether it was entered.
bool RegisterHandle(int fd, int lockFd, bool lockWritable, bool exclusive, const struct stat& st) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.Mutex);
  DropHandleLocked(r, fd);  // a number closed behind our back and reused
  const TFileKey key{st.st_dev, st.st_ino};
  TFileInfo& file = FileEntry(r, key);
  int error = 0;
  if (file.ExclusiveOpen || (exclusive && file.OpenCount > 0)) {
    error = EBUSY;
  } else {
    const short type = (exclusive && lockWritable) ? F_WRLCK : F_RDLCK;
    const int e = KernelLock(lockFd, type, ExclusiveOpenLockOffset, 1);
    if (e != 0) error = IsLockConflict(e) ? EBUSY : e;
  }
  if (error != 0) {
    if (file.Unused()) EraseFile(r, key);
    if (lockFd != fd) ::close(lockFd);
    ::close(fd);
    errno = error;
    return false;
  }
  ++file.OpenCount;
  if (exclusive) file.ExclusiveOpen = true;
  r.Handles[fd] = THandleInfo{key, lockFd, lockWritable, exclusive};
  return true;
}

// Whether some handle, here or in another process, has path open. While it
// lives, a probe that could lock keeps the reserved byte exclusively, so no
// one opens the file until the caller's delete or rename is done.
class TShareProbe {
 public:
  TShareProbe() = default;
  ~TShareProbe() { CloseKeepErrno(Fd); }
  TShareProbe(const TShareProbe&) = delete;
  TShareProbe& operator=(const TShareProbe&) = delete;

  bool InUse(const std::string& path, const struct stat& st) {
    {
      TRegistry& r = Registry();
      std::lock_guard guard(r.Mutex);
      auto f = r.Files.find(TFileKey{st.st_dev, st.st_ino});
      if (f != r.Files.end() && f->second.OpenCount > 0) return true;
    }
    if (!S_ISREG(st.st_mode)) return false;
    Fd = OpenNoIntr(path.c_str(), O_RDWR | O_NONBLOCK);
    if (Fd >= 0) {
      const int e = KernelLock(Fd, F_WRLCK, ExclusiveOpenLockOffset, 1);
      return IsLockConflict(e);
    }
    Fd = OpenNoIntr(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (Fd < 0) return false;  // cannot tell: let the operation itself decide
    struct flock f {};
    f.l_type = F_WRLCK;
    f.l_whence = SEEK_SET;
    f.l_start = static_cast<off_t>(ExclusiveOpenLockOffset);
    f.l_len = 1;
    if (::fcntl(Fd, F_OFD_GETLK, &f) != 0) return false;
    return f.l_type != F_UNLCK;
  }

 private:
  int Fd = -1;
};

void AdviseSequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

// The folders read entry by entry since the process started (a name found
// without case, a search): what opening a table or running a statement
// costs in listings, for tests and benchmarks.
std::atomic<long long> FolderListings{0};

// The first entry of folder (in byte order) whose name equals name without
// case; empty when none.
std::string FindNameWithoutCase(const std::string& folder, const std::string& name) {
  FolderListings.fetch_add(1, std::memory_order_relaxed);
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (SameFileNameText(entry, name) && (!found || entry < best)) {
      best = entry;
      found = true;
    }
  }
  ::closedir(d);
  return best;
}

// Whether a name matches a mask ("*" any run, "?" one byte) without case;
// the caller upper-cases the mask once for a whole folder.
bool WildMatchNoCase(std::string_view anyCaseText, std::string_view pattern) {
  const std::string text = Utf8UpperCase(anyCaseText);
  std::size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool LessWithoutCase(const std::string& a, const std::string& b) {
  const int c = CompareTextNoCase(a, b);
  return c != 0 ? c < 0 : a < b;
}

// Copies source to a new target (for a move across file systems): same
// permissions and times, synced. Removes a partial target on failure.
bool CopyFileForMove(const std::string& source, const std::string& target) {
  const int in = OpenNoIntr(source.c_str(), O_RDONLY);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    CloseKeepErrno(in);
    return false;
  }
  const int out = OpenNoIntr(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
  if (out < 0) {
    CloseKeepErrno(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ok = ::fsync(out) == 0;
  }
  if (::close(out) != 0) ok = false;
  CloseKeepErrno(in);
  if (!ok) {
    TKeepErrno keep;
    ::unlink(target.c_str());
  }
  return ok;
}

// Moves without replacing: renameat2(RENAME_NOREPLACE), or link + unlink
// where the file system lacks it, or a copy across file systems.
bool MoveNoReplace(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EXDEV) {
    if (!CopyFileForMove(source, target)) return false;
    if (::unlink(source.c_str()) != 0) {
      TKeepErrno keep;
      ::unlink(target.c_str());
      return false;
    }
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (::link(source.c_str(), target.c_str()) != 0) return false;
  if (::unlink(source.c_str()) != 0) {
    TKeepErrno keep;
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

// After a failed write or truncate: a handle opened for reading only
// reports access denied, as on Windows, not an invalid handle.
void MapReadOnlyHandleError(int handle) {
  if (errno != EBADF) return;
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
    errno = EACCES;
  else
    errno = EBADF;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

bool SameFileNameText(std::string_view a, std::string_view b) { return CompareTextNoCase(a, b) == 0; }

std::string NormalizePathDelimiters(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

namespace {

// NormalizePathDelimiters(name) as a system call takes it, held on the
// stack when short: the looks at a name that every open of a kept table
// makes then allocate nothing.
class TSystemPath {
 public:
  explicit TSystemPath(std::string_view name) {
    if (name.size() < sizeof(Short)) {
      std::memcpy(Short, name.data(), name.size());
      Short[name.size()] = '\0';
      if (std::memchr(Short, '\\', name.size()) != nullptr) std::replace(Short, Short + name.size(), '\\', '/');
      Text = Short;
    } else {
      Long = NormalizePathDelimiters(name);
      Text = Long.c_str();
    }
    Empty = name.empty();
  }
  TSystemPath(const TSystemPath&) = delete;
  TSystemPath& operator=(const TSystemPath&) = delete;
  const char* c_str() const { return Text; }
  bool empty() const { return Empty; }

 private:
  char Short[512];
  std::string Long;
  const char* Text = nullptr;
  bool Empty = true;
};

std::mutex PrivateFoldersLock;
std::vector<std::string> PrivateFolders;
std::atomic<int> PrivateFolderCount{0};

// path names an entry directly inside one of the private folders.
bool InPrivateFolder(const std::string& path) {
  if (PrivateFolderCount.load(std::memory_order_relaxed) == 0) return false;
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  const std::string_view folder(path.data(), slash + 1);
  std::lock_guard guard(PrivateFoldersLock);
  return std::find(PrivateFolders.begin(), PrivateFolders.end(), folder) != PrivateFolders.end();
}

}  // namespace

namespace os_private {

void AddPrivateFolder(const std::string& folder) {
  std::lock_guard guard(PrivateFoldersLock);
  PrivateFolders.push_back(folder);
  PrivateFolderCount.store(static_cast<int>(PrivateFolders.size()), std::memory_order_relaxed);
}

void RemovePrivateFolder(const std::string& folder) {
  std::lock_guard guard(PrivateFoldersLock);
  std::erase(PrivateFolders, folder);
  PrivateFolderCount.store(static_cast<int>(PrivateFolders.size()), std::memory_order_relaxed);
}

}  // namespace os_private

std::string OsResolveFileName(std::string_view name) {
  std::string path = NormalizePathDelimiters(name);
  if (path.empty()) return path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return path;
  if (InPrivateFolder(path)) return path;

  std::string result;
  std::size_t i = 0;
  if (path[0] == '/') {
    result = "/";
    i = 1;
  }
  bool searching = true;
  while (i < path.size()) {
    std::size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    const std::string component = path.substr(i, next - i);
    i = next + 1;
    if (component.empty()) continue;  // "a//b"
    std::string candidate = JoinPath(result, component);
    if (searching && component != "." && component != ".." && ::lstat(candidate.c_str(), &st) != 0) {
      const std::string match = FindNameWithoutCase(result, component);
      if (match.empty())
        searching = false;
      else
        candidate = JoinPath(result, match);
    }
    result = std::move(candidate);
  }
  if (path.back() == '/' && (result.empty() || result.back() != '/')) result += '/';
  return result;
}

std::optional<std::string> OutsidePath(std::string_view name) {
  std::string path = NormalizePathDelimiters(name);
  if (path.empty() || path.back() == '/') return std::nullopt;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
  }
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (std::string_view(path).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

std::optional<std::string> PathInsideFolder(std::string_view folder, std::string_view name) {
  namespace fs = std::filesystem;
  const std::optional<std::string> path = OutsidePath(name);
  if (!path || path->front() == '/' || folder.empty()) return std::nullopt;
  std::error_code error;
  const fs::path base = fs::canonical(fs::path(NormalizePathDelimiters(folder)), error);
  if (error) return std::nullopt;
  // The file the layer would open, found without case as it finds it, with
  // every link on the way followed.
  const fs::path opened(OsResolveFileName((base / *path).string()));
  const fs::path wanted = fs::weakly_canonical(opened, error);
  if (error) return std::nullopt;
  // A link still there points nowhere yet: a create would follow it.
  if (fs::is_symlink(fs::symlink_status(wanted, error))) return std::nullopt;
  const auto [inBase, inWanted] = std::mismatch(base.begin(), base.end(), wanted.begin(), wanted.end());
  if (inBase != base.end() || inWanted == wanted.end()) return std::nullopt;
  return wanted.string();
}

// ---------------------------------------------------------------------------
// Attributes

int OsFileReadOnlyState(std::string_view name) {
  if (TakeFault(TOsCall::Attributes)) return 255;
  const std::string path = OsResolveFileName(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    errno = ENOENT;
    return 255;
  }
  if (HasReadOnlyMode(st)) return 1;
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return 1;
  return 0;
}

std::int32_t OsFileAge(std::string_view name) {
  if (TakeFault(TOsCall::Attributes)) return -1;
  const std::string path = OsResolveFileName(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = ENOENT;
    return -1;
  }
  struct tm local {};
  const time_t t = st.st_mtim.tv_sec;
  if (::localtime_r(&t, &local) == nullptr) return -1;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                             (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                             static_cast<std::uint32_t>(local.tm_mday);
  const std::uint32_t time = (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                             (static_cast<std::uint32_t>(local.tm_min) << 5) |
                             static_cast<std::uint32_t>(local.tm_sec / 2);
  return static_cast<std::int32_t>((date << 16) | time);
}

bool OsFileExistsAsNamed(std::string_view name) {
  if (TakeFault(TOsCall::Attributes)) return false;
  const TSystemPath path(name);
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool OsFileExists(std::string_view name) {
  if (TakeFault(TOsCall::Attributes)) return false;
  const std::string path = OsResolveFileName(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = ENOENT;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Open, create, close

namespace {

// Checks a descriptor just opened for a table file: it must be a regular
// file, and, when it is to be written, one that carries no read-only mode.
// Otherwise it is closed and the answer is False with errno set.
bool KeepRegularFile(int fd, bool forWriting, struct stat& st) {
  if (::fstat(fd, &st) != 0) {
    CloseKeepErrno(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode) || (forWriting && HasReadOnlyMode(st))) {
    ::close(fd);
    errno = EACCES;
    return false;
  }
  return true;
}

}  // namespace

namespace {

// One open of path as how asks; moved, with nothing open, when path no
// longer led to the file once its sharing lock was taken.
TOsHandle OpenOnce(const std::string& path, const TOsOpenFlags& how, bool& moved) {
  const bool readOnly = how.ReadOnly;
  const bool exclusive = how.Exclusive;
  // Without waiting: opening a pipe for reading would block until a writer
  // came. Only regular files are opened; the flag is then taken off again.
  const int fd = OpenNoIntr(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK);
  if (fd < 0) {
    if (errno == EISDIR) errno = EACCES;
    return InvalidOsHandle;
  }
  struct stat st {};
  if (!KeepRegularFile(fd, !readOnly, st)) return InvalidOsHandle;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    CloseKeepErrno(fd);
    return InvalidOsHandle;
  }
  int lockFd = fd;
  bool lockWritable = !readOnly;
  if (readOnly) {
    // Write locks need a descriptor open for writing: keep a private one.
    const int w = OpenNoIntr(path.c_str(), O_RDWR | O_NONBLOCK);
    if (w >= 0) {
      struct stat ws {};
      if (::fstat(w, &ws) == 0 && ws.st_dev == st.st_dev && ws.st_ino == st.st_ino) {
        lockFd = w;
        lockWritable = true;
      } else {
        ::close(w);
      }
    }
  }
  if (!RegisterHandle(fd, lockFd, lockWritable, exclusive, st)) return InvalidOsHandle;
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    OsCloseFile(fd);
    moved = true;
    errno = ENOENT;
    return InvalidOsHandle;
  }
  AdviseSequential(fd);
  return fd;
}

}  // namespace

TOsHandle OsOpenFile(std::string_view name, const TOsOpenFlags& how) {
  if (TakeFault(TOsCall::Open)) return InvalidOsHandle;
  // A file renamed, replaced or deleted between the open and the sharing
  // lock was not held by this handle when it went: the name now leads to
  // another file (or none), which is the one to open. Whoever moves a file
  // holds its sharing lock alone meanwhile, so each round finds it moved
  // only when it was moved while this one opened.
  constexpr int MaxRounds = 64;
  for (int round = 1;; ++round) {
    bool moved = false;
    const TOsHandle handle = OpenOnce(OsResolveFileName(name), how, moved);
    if (!moved || round == MaxRounds) return handle;
  }
}

namespace {

// A new file, made without a name in folder and taken exclusively, as
// CreateCommon's first step: -1 with errno set when the file system cannot
// make one (the caller then makes the file under its name).
int MakeUnnamedFile(const std::string& folder, mode_t mode) {
  for (;;) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Gives the unnamed file fd the name path; fails with EEXIST when the name
// is taken (a symbolic link included, which is never followed).
bool NameUnnamedFile(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  // Naming a descriptor outright needs a privilege that the process's own
  // entry under /proc does not.
  if (errno != ENOENT && errno != EPERM) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool UnnamedFilesUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

TOsHandle CreateCommon(std::string_view name, bool temporary, bool mustBeNew) {
  if (TakeFault(TOsCall::Create)) return InvalidOsHandle;
  const std::string path = OsResolveFileName(name);
  struct stat st {};
  if (mustBeNew && ::lstat(path.c_str(), &st) == 0) {
    errno = EEXIST;
    return InvalidOsHandle;
  }
  const mode_t mode = temporary ? 0600 : 0666;
  std::string folder, file;
  SplitFolder(path, folder, file);
  // A file that is new gets its name only once it is held: made under its
  // name and locked after, it could be opened in between by another
  // process, which would take the empty file for one left behind by a
  // maker that died (a replacement marker, say) and delete it from under
  // its maker. An existing file is held first and emptied after.
  bool unnamedFiles = true;
  constexpr int MaxRounds = 64;
  for (int round = 1;; ++round) {
    int fd = -1;
    bool named = true;
    if (!mustBeNew || !unnamedFiles) {
      // A symbolic link planted under the name is never followed.
      const int existing =
          unnamedFiles ? O_RDWR | O_NOFOLLOW : O_RDWR | O_CREAT | O_NOFOLLOW | (mustBeNew ? O_EXCL : 0);
      fd = OpenNoIntr(path.c_str(), existing, mode);
      if (fd < 0 && (errno != ENOENT || !unnamedFiles)) {
        if (errno == EISDIR) errno = EACCES;
        return InvalidOsHandle;
      }
    }
    if (fd < 0) {
      fd = MakeUnnamedFile(folder, mode);
      if (fd < 0) {
        if (!UnnamedFilesUnsupported(errno)) return InvalidOsHandle;
        unnamedFiles = false;
        continue;
      }
      named = false;
    }
    if (!KeepRegularFile(fd, named && !mustBeNew, st)) return InvalidOsHandle;
    // The sharing lock comes first: a file that someone has open is refused
    // before a byte of it changes.
    if (!RegisterHandle(fd, fd, true, true, st)) return InvalidOsHandle;
    if (named) {
      // Deleted or replaced between the open and the lock: the name now
      // leads to another file or none, which is the one to make.
      struct stat now {};
      if ((::stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) &&
          round < MaxRounds) {
        OsCloseFile(fd);
        continue;
      }
      if (::ftruncate(fd, 0) != 0) {
        TKeepErrno keep;
        OsCloseFile(fd);
        return InvalidOsHandle;
      }
    } else if (!NameUnnamedFile(fd, path)) {
      const bool taken = errno == EEXIST;
      {
        TKeepErrno keep;
        OsCloseFile(fd);
      }
      // Made meanwhile by someone else: that file is the one to open.
      if (taken && !mustBeNew && round < MaxRounds) continue;
      return InvalidOsHandle;
    }
    AdviseSequential(fd);
    return fd;
  }
}

}  // namespace

TOsHandle OsCreateFile(std::string_view name, bool temporary, bool) { return CreateCommon(name, temporary, false); }

TOsHandle OsCreateNewFile(std::string_view name, bool temporary, bool) { return CreateCommon(name, temporary, true); }

bool OsCloseFile(TOsHandle handle) {
  const bool injected = TakeFault(TOsCall::Close);
  const int injectedError = errno;
  int result;
  {
    // Closing under the mutex keeps the table and the kernel's locks in
    // step: no one here sees the ranges free while the kernel still holds them.
    TRegistry& r = Registry();
    std::lock_guard guard(r.Mutex);
    DropHandleLocked(r, handle);
    result = ::close(handle);
  }
  if (injected) {
    errno = injectedError;
    return false;
  }
  return result == 0;
}

bool OsParkFile(TOsHandle handle) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.Mutex);
  THandleInfo* h = FindHandle(r, handle);
  if (h == nullptr) return false;
  auto f = r.Files.find(h->Key);
  const bool holdsRanges =
      f != r.Files.end() && std::any_of(f->second.Ranges.begin(), f->second.Ranges.end(),
                                        [&](const auto& range) { return range.second.Owner == handle; });
  if (h->Exclusive || holdsRanges) {
    errno = EBUSY;
    return false;
  }
  if (h->ShareLocked) {
    if (const int e = KernelLock(h->LockFd, F_UNLCK, ExclusiveOpenLockOffset, 1); e != 0) {
      errno = e;
      return false;
    }
    h->ShareLocked = false;
  }
  // The file's entry stays, unused when this was its only open, for the
  // resume to find; the close of the parked handle lets it go.
  if (f != r.Files.end()) --f->second.OpenCount;
  h->Parked = true;
  return true;
}

bool OsResumeFile(TOsHandle handle, std::string_view name, std::int64_t* size, TResumeShare share) {
  const TSystemPath path(name);
  TRegistry& r = Registry();
  std::lock_guard guard(r.Mutex);
  const auto parked = r.Handles.find(handle);
  if (parked == r.Handles.end() || !parked->second.Parked) {
    errno = EBADF;
    return false;
  }
  THandleInfo& info = parked->second;
  TFileInfo& file = FileEntry(r, info.Key);
  const bool lockShare = share == TResumeShare::Locked;
  int error = 0;
  struct stat st {};
  if (file.ExclusiveOpen) {
    error = EBUSY;
  } else if (const int e = lockShare ? KernelLock(info.LockFd, F_RDLCK, ExclusiveOpenLockOffset, 1) : 0; e != 0) {
    error = IsLockConflict(e) ? EBUSY : e;
  } else {
    // Looked at with the sharing lock held (this handle's or the one that
    // stands for it): from here on no one deletes, renames or replaces the
    // file, so a name that still leads to it keeps doing so. The name as
    // given mostly does; only one that does not is resolved (its letter
    // case looked for) and looked at again.
    const auto leadsToFile = [&](const char* named) {
      return ::stat(named, &st) == 0 && st.st_dev == info.Key.Dev && st.st_ino == info.Key.Ino;
    };
    if (!leadsToFile(path.c_str()) && !leadsToFile(OsResolveFileName(name).c_str())) {
      if (lockShare) KernelLock(info.LockFd, F_UNLCK, ExclusiveOpenLockOffset, 1);
      error = ESTALE;
    }
  }
  if (error != 0) {
    if (file.Unused()) EraseFile(r, info.Key);
    errno = error;
    return false;
  }
  ++file.OpenCount;
  info.Parked = false;
  info.ShareLocked = lockShare;
  if (size != nullptr) *size = static_cast<std::int64_t>(st.st_size);
  return true;
}

// ---------------------------------------------------------------------------
// Delete and rename

bool OsDeleteFile(std::string_view name) {
  if (TakeFault(TOsCall::Delete)) return false;
  const std::string path = OsResolveFileName(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && HasReadOnlyMode(st))) {
    errno = EACCES;
    return false;
  }
  TShareProbe probe;
  if (probe.InUse(path, st)) {
    errno = EBUSY;
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

bool OsRenameFile(std::string_view oldName, std::string_view newName) {
  if (TakeFault(TOsCall::Rename)) return false;
  const std::string source = OsResolveFileName(oldName);
  struct stat sourceSt {};
  if (::lstat(source.c_str(), &sourceSt) != 0) return false;

  // The target keeps the case it is given; only its folder is looked up.
  std::string folder, name;
  SplitFolder(NormalizePathDelimiters(newName), folder, name);
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::string resolvedFolder = OsResolveFileName(folder);
  const std::string target = JoinPath(resolvedFolder, name);

  struct stat targetSt {};
  if (::lstat(target.c_str(), &targetSt) == 0) {
    if (SameEntry(target, source)) return true;  // onto itself
    errno = EEXIST;
    return false;
  }
  const std::string other = FindNameWithoutCase(resolvedFolder, name);
  if (!other.empty() && !SameEntry(JoinPath(resolvedFolder, other), source)) {
    errno = EEXIST;  // the same name in another case
    return false;
  }
  TShareProbe probe;
  if (probe.InUse(source, sourceSt)) {
    errno = EBUSY;
    return false;
  }
  return MoveNoReplace(source, target);
}

bool OsReplaceFile(std::string_view source, std::string_view target) {
  if (TakeFault(TOsCall::Rename)) return false;
  const std::string from = OsResolveFileName(source);
  struct stat sourceSt {};
  if (::lstat(from.c_str(), &sourceSt) != 0) return false;
  const std::string to = OsResolveFileName(target);
  if (to.empty() || to.back() == '/') {
    errno = ENOENT;
    return false;
  }
  struct stat targetSt {};
  const bool targetExists = ::lstat(to.c_str(), &targetSt) == 0;
  if (targetExists && SameEntry(to, from)) return true;
  if (S_ISDIR(sourceSt.st_mode) ||
      (targetExists && (S_ISDIR(targetSt.st_mode) || (S_ISREG(targetSt.st_mode) && HasReadOnlyMode(targetSt))))) {
    errno = EACCES;
    return false;
  }
  // Both probes hold their files until the rename is done, so no one opens
  // either in between.
  TShareProbe sourceProbe, targetProbe;
  if (sourceProbe.InUse(from, sourceSt) || (targetExists && targetProbe.InUse(to, targetSt))) {
    errno = EBUSY;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// ---------------------------------------------------------------------------
// Byte-range locks

namespace {

// The last byte offset + length - 1 must lie below the reserved byte;
// written without forming the sum, which could overflow. EINVAL when not.
bool LockRangeValid(std::int64_t offset, std::int64_t length) {
  if (offset < 0 || length < 1 || length > ExclusiveOpenLockOffset - offset) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// Whether a range this process holds on the file, through any handle,
// overlaps offset..last (EAGAIN when one does). Ranges never overlap, so
// only the last one starting at or before `last` can reach into it.
bool OwnRangeOverlaps(const TFileInfo& file, std::int64_t offset, std::int64_t last) {
  auto after = file.Ranges.upper_bound(last);
  if (after != file.Ranges.begin()) {
    const auto& [start, range] = *std::prev(after);
    if (start + (range.Length - 1) >= offset) {
      errno = EAGAIN;
      return true;
    }
  }
  return false;
}

// What check answers for the entry of handle, under the registry's lock;
// false without asking it after an injected lock fault, for an invalid
// range or for an unknown handle.
template <class TCheck>
bool CheckLockRange(TOsHandle handle, std::int64_t offset, std::int64_t length, TCheck&& check) {
  if (TakeFault(TOsCall::Lock)) return false;
  if (!LockRangeValid(offset, length)) return false;
  TRegistry& r = Registry();
  std::lock_guard guard(r.Mutex);
  const THandleInfo* h = FindHandle(r, handle);
  return h != nullptr && check(r, *h);
}

}  // namespace

bool OsLockFile(TOsHandle handle, std::int64_t offset, std::int64_t length) {
  return CheckLockRange(handle, offset, length, [&](TRegistry& r, const THandleInfo& h) {
    TFileInfo& file = FileEntry(r, h.Key);
    if (OwnRangeOverlaps(file, offset, offset + (length - 1))) return false;
    const int e = KernelLock(h.LockFd, h.LockWritable ? F_WRLCK : F_RDLCK, offset, length);
    if (e != 0) {
      errno = IsLockConflict(e) ? EAGAIN : e;
      return false;
    }
    AddRange(r, file, offset, TRange{length, handle});
    return true;
  });
}

bool OsRangeLockable(TOsHandle handle, std::int64_t offset, std::int64_t length) {
  return CheckLockRange(handle, offset, length, [&](TRegistry& r, const THandleInfo& h) {
    // This process's own ranges, whichever handle holds them, as OsLockFile
    // judges them.
    const auto f = r.Files.find(h.Key);
    if (f != r.Files.end() && OwnRangeOverlaps(f->second, offset, offset + (length - 1))) return false;
    struct flock query {};
    query.l_type = h.LockWritable ? F_WRLCK : F_RDLCK;
    query.l_whence = SEEK_SET;
    query.l_start = static_cast<off_t>(offset);
    query.l_len = static_cast<off_t>(length);
    query.l_pid = 0;
    int result;
    do {
      result = ::fcntl(h.LockFd, F_OFD_GETLK, &query);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    if (query.l_type != F_UNLCK) {
      errno = EAGAIN;
      return false;
    }
    return true;
  });
}

bool OsUnlockFile(TOsHandle handle, std::int64_t offset, std::int64_t length) {
  if (TakeFault(TOsCall::Unlock)) return false;
  TRegistry& r = Registry();
  std::lock_guard guard(r.Mutex);
  const THandleInfo* h = FindHandle(r, handle);
  if (h == nullptr) return false;
  auto f = r.Files.find(h->Key);
  if (f == r.Files.end()) {
    errno = ENOLCK;
    return false;
  }
  auto it = f->second.Ranges.find(offset);
  if (it == f->second.Ranges.end() || it->second.Length != length || it->second.Owner != handle) {
    errno = ENOLCK;  // not a range this handle locked
    return false;
  }
  const int e = KernelLock(h->LockFd, F_UNLCK, offset, length);
  if (e != 0) {
    errno = e;
    return false;
  }
  EraseRange(r, f->second, it);
  return true;
}

// ---------------------------------------------------------------------------
// Positions and transfers

std::int64_t OsSeekFile(TOsHandle handle, int origin, std::int64_t offset) {
  if (TakeFault(TOsCall::Seek)) return -1;
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: errno = EINVAL; return -1;
  }
  const off_t p = ::lseek(handle, static_cast<off_t>(offset), whence);
  return p < 0 ? -1 : static_cast<std::int64_t>(p);
}

namespace {

// A negative count or position, or a range past the largest file position,
// is refused before any call.
bool RefuseTransfer(std::int32_t count, std::int64_t offset) {
  if (count >= 0 && offset >= 0 && offset <= std::numeric_limits<std::int64_t>::max() - count) return false;
  errno = EINVAL;
  return true;
}

// Repeats a partial transfer until count bytes moved: once(done) moves the
// bytes from done on and answers as read/write do. A read ends early at the
// end of the file; a write that makes no progress ends early too, and the
// caller sees the short count.
template <typename TOnce>
std::int32_t TransferAll(TOsHandle handle, std::int32_t count, bool writing, TOnce&& once) {
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t n = once(done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (writing) MapReadOnlyHandleError(handle);
      return -1;
    }
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

}  // namespace

std::int32_t OsReadFile(TOsHandle handle, void* buffer, std::int32_t count) {
  if (TakeFault(TOsCall::Read) || RefuseTransfer(count, 0)) return -1;
  auto* p = static_cast<char*>(buffer);
  return TransferAll(handle, count, false, [&](std::int32_t done) {
    return ::read(handle, p + done, static_cast<std::size_t>(count - done));
  });
}

std::int32_t OsWriteFile(TOsHandle handle, const void* buffer, std::int32_t count) {
  if (TakeFault(TOsCall::Write) || RefuseTransfer(count, 0)) return -1;
  const auto* p = static_cast<const char*>(buffer);
  return TransferAll(handle, count, true, [&](std::int32_t done) {
    return ::write(handle, p + done, static_cast<std::size_t>(count - done));
  });
}

std::int32_t OsReadFileAt(TOsHandle handle, std::int64_t offset, void* buffer, std::int32_t count) {
  if (TakeFault(TOsCall::Read) || RefuseTransfer(count, offset)) return -1;
  auto* p = static_cast<char*>(buffer);
  return TransferAll(handle, count, false, [&](std::int32_t done) {
    return ::pread(handle, p + done, static_cast<std::size_t>(count - done), static_cast<off_t>(offset + done));
  });
}

std::int32_t OsWriteFileAt(TOsHandle handle, std::int64_t offset, const void* buffer, std::int32_t count) {
  if (TakeFault(TOsCall::Write) || RefuseTransfer(count, offset)) return -1;
  const auto* p = static_cast<const char*>(buffer);
  return TransferAll(handle, count, true, [&](std::int32_t done) {
    return ::pwrite(handle, p + done, static_cast<std::size_t>(count - done), static_cast<off_t>(offset + done));
  });
}

bool OsTruncateFile(TOsHandle handle) {
  const off_t p = ::lseek(handle, 0, SEEK_CUR);
  return p >= 0 && OsTruncateFileAt(handle, p);
}

bool OsTruncateFileAt(TOsHandle handle, std::int64_t size) {
  if (TakeFault(TOsCall::Truncate)) return false;
  if (::ftruncate(handle, static_cast<off_t>(size)) == 0) return true;
  if (errno == EINVAL) {  // ftruncate's answer for a descriptor not open for writing
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) errno = EACCES;
  }
  return false;
}

namespace {
std::atomic<long long> FlushCalls{0};
}  // namespace

long long OsFlushCalls() { return FlushCalls.load(std::memory_order_relaxed); }

long long OsFolderListings() { return FolderListings.load(std::memory_order_relaxed); }

long long OsLockCalls() { return KernelLockCalls.load(std::memory_order_relaxed); }

bool OsFlushFile(TOsHandle handle) {
  if (TakeFault(TOsCall::Flush)) return false;
  FlushCalls.fetch_add(1, std::memory_order_relaxed);
  // The data and the size that reading it needs; not the times.
  return ::fdatasync(handle) == 0;
}

// ---------------------------------------------------------------------------
// Search

bool OsFindFiles(std::vector<std::string>& list, std::string_view mask, bool keepExtensions) {
  list.clear();
  if (TakeFault(TOsCall::Find)) return false;
  std::string folder, pattern;
  SplitFolder(NormalizePathDelimiters(mask), folder, pattern);
  if (pattern == "*.*") pattern = "*";
  pattern = Utf8UpperCase(pattern);
  const std::string resolved = OsResolveFileName(folder);
  FolderListings.fetch_add(1, std::memory_order_relaxed);
  DIR* d = ::opendir(resolved.c_str());
  if (d == nullptr) return false;
  const int dirFd = ::dirfd(d);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name.empty() || name[0] == '.') continue;  // ".", ".." and hidden files
    if (!WildMatchNoCase(name, pattern)) continue;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), LessWithoutCase);
  for (std::string& n : names) {
    if (!keepExtensions) {
      const auto dot = n.rfind('.');
      if (dot != std::string::npos) n.resize(dot);
    }
    list.push_back(std::move(n));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Names in use

bool OsNameInUse(std::string_view name) {
  const std::string path = OsResolveFileName(name);
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

}  // namespace brisel
