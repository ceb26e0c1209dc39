/*
 * Makes, lists, checks and extracts zip archives through a libzip that is loaded at run time.
 * Making is deferred: Create claims the file name, AddFile only notes the sources, and Close
 * deflates each source into a part archive on worker threads and then joins the parts. Reading a
 * single entry uses the object's own handle, while work on many entries goes through RunSpread,
 * where each worker opens the archive file again. Workers keep their failures in TWorkError
 * values; the calling thread alone sets the object's error and runs the progress and stop
 * callbacks.
 */
#include "platform/zip/ZipArchive.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

namespace brisel {

namespace {

// libzip is loaded with the first archive, not with the program: it brings
// the crypto library, whose relocations are the most of any library a
// start of the program maps, for the archives (backups, restores, the
// sample pack) that few runs open. The handle stays open for the rest of
// the process. The entry points called:
#define BRISEL_LIBZIP_ENTRIES(X)               \
  X(zip_close)                                 \
  X(zip_discard)                               \
  X(zip_error_code_zip)                        \
  X(zip_error_fini)                            \
  X(zip_error_init_with_code)                  \
  X(zip_error_strerror)                        \
  X(zip_fclose)                                \
  X(zip_file_add)                              \
  X(zip_file_get_error)                        \
  X(zip_fopen_index)                           \
  X(zip_fread)                                 \
  X(zip_get_error)                             \
  X(zip_get_num_entries)                       \
  X(zip_open)                                  \
  X(zip_register_cancel_callback_with_state)   \
  X(zip_register_progress_callback_with_state) \
  X(zip_set_file_compression)                  \
  X(zip_source_file)                           \
  X(zip_source_free)                           \
  X(zip_source_zip)                            \
  X(zip_stat_index)

// Each pointer takes its type from the declaration in zip.h, so a call with wrong arguments still
// fails to compile. The functions are only named inside decltype, which leaves no reference for
// the linker to resolve.
struct TLibZip {
#define BRISEL_LIBZIP_POINTER(name) decltype(&::name) name = nullptr;
  BRISEL_LIBZIP_ENTRIES(BRISEL_LIBZIP_POINTER)
#undef BRISEL_LIBZIP_POINTER
};

// The library's entry points, loaded once (any thread); nullptr when the
// library or one of them is missing.
const TLibZip* LoadedLibZip() {
  // The initializer of a local static runs once even when several threads arrive together. A
  // failed load is remembered as well, so it is not tried again in the same process.
  static const TLibZip* const loaded = []() -> const TLibZip* {
    void* library = dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static TLibZip entries;
    bool complete = true;
// Once one entry point is missing, complete stays false and the remaining lookups are skipped.
#define BRISEL_LIBZIP_FIND(name) \
  complete = complete && (entries.name = reinterpret_cast<decltype(entries.name)>(dlsym(library, #name))) != nullptr;
    BRISEL_LIBZIP_ENTRIES(BRISEL_LIBZIP_FIND)
#undef BRISEL_LIBZIP_FIND
    return complete ? &entries : nullptr;
  }();
  return loaded;
}

// For calls once an archive is open: opening one loaded the library.
const TLibZip& Zip() { return *LoadedLibZip(); }

constexpr const char* LibZipMissing = "The zip library (libzip.so.4) could not be loaded";

// zip_open, failing with ZIP_ER_INTERNAL when the library is missing.
zip_t* OpenArchive(const std::string& path, int flags, int& code) {
  // The code alone would not tell what went wrong, but ZipErrorText makes the same check and then
  // answers with the text about the missing library.
  if (LoadedLibZip() == nullptr) {
    code = ZIP_ER_INTERNAL;
    return nullptr;
  }
  return Zip().zip_open(path.c_str(), flags, &code);
}

constexpr std::size_t ChunkSize = 64 * 1024;

struct TEntryFileCloser {
  void operator()(zip_file_t* file) const { Zip().zip_fclose(file); }
};
using TEntryFile = std::unique_ptr<zip_file_t, TEntryFileCloser>;

std::string ZipErrorText(int code) {
  if (LoadedLibZip() == nullptr) return LibZipMissing;
  zip_error_t error;
  Zip().zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = Zip().zip_error_strerror(&error);
  Zip().zip_error_fini(&error);
  return text;
}

// A write may take fewer bytes than it was given, so the loop moves on by what was written until
// nothing is left. A call interrupted by a signal is repeated.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A failure's code and text, kept apart from the archive object by work
// on other threads.
struct TWorkError {
  int Code = 0;
  std::string Message;
};

// Copies the code and text out of the archive's own error. It must therefore run before the
// archive is discarded, the order the failure paths below keep.
TWorkError ArchiveError(zip_t* archive) {
  zip_error_t* error = Zip().zip_get_error(archive);
  return {Zip().zip_error_code_zip(error), Zip().zip_error_strerror(error)};
}

TWorkError OsError(int code, const std::string& what) {
  return {code, ZipErrorText(code) + ": " + what + ": " + std::strerror(errno)};
}

// Streams entry index of archive to sink (which may refuse the bytes, its
// error set), checking size, cap and CRC; progressed hears the bytes of
// each chunk; a stop set ends the read with ZIP_ER_CANCELLED.
bool ReadArchiveEntry(zip_t* archive, std::int64_t index, std::uint64_t maxBytes,
                      const std::function<bool(const char*, std::size_t, TWorkError&)>& sink,
                      const std::function<void(std::int64_t)>& progressed, const std::atomic<bool>* stop,
                      TWorkError& failure) {
  if (archive == nullptr || index < 0 || index >= Zip().zip_get_num_entries(archive, 0)) {
    failure = {ZIP_ER_INVAL, "No such entry"};
    return false;
  }
  zip_stat_t stat;
  if (Zip().zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    failure = ArchiveError(archive);
    return false;
  }
  // Both values are needed: the size limits the read below and the CRC decides at its end whether
  // the entry is whole.
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_CRC) == 0) {
    failure = {ZIP_ER_INCONS, ZipErrorText(ZIP_ER_INCONS)};
    return false;
  }
  // The size the archive states is compared with the caller's limit before the entry is opened, so
  // an entry that is too large costs no inflating.
  if (stat.size > maxBytes) {
    failure = {ZIP_ER_INCONS, "Entry larger than allowed: " + std::string(stat.name != nullptr ? stat.name : "")};
    return false;
  }
  TEntryFile file(Zip().zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (file == nullptr) {
    failure = ArchiveError(archive);
    return false;
  }
  std::vector<char> buffer(ChunkSize);
  std::uint64_t total = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  while (true) {
    // The flag is read before each chunk, so a stop takes effect after at most 64 KiB more of this
    // entry.
    if (stop != nullptr && stop->load()) {
      failure = {ZIP_ER_CANCELLED, ZipErrorText(ZIP_ER_CANCELLED)};
      return false;
    }
    const zip_int64_t got = Zip().zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      zip_error_t* error = Zip().zip_file_get_error(file.get());
      failure = {Zip().zip_error_code_zip(error), Zip().zip_error_strerror(error)};
      return false;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // The stored size is the cap: an entry that inflates beyond it is
    // damaged or hostile, and what it would write beyond is never written.
    if (total > stat.size) {
      failure = {ZIP_ER_INCONS, "Entry longer than its stored size"};
      return false;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    // The sink receives each chunk before the CRC of the whole entry is known. Callers must not
    // rely on the bytes they were handed until this function has returned true. A sink that
    // refuses sets failure itself, or leaves it as it was.
    if (!sink(buffer.data(), static_cast<std::size_t>(got), failure)) return false;
    progressed(got);
  }
  // With a stored size of 100, a chunk that brings the total to 101 was refused above before the
  // sink saw it; data that ends at 99 is refused here.
  if (total != stat.size) {
    failure = {ZIP_ER_INCONS, "Entry shorter than its stored size"};
    return false;
  }
  if (static_cast<std::uint32_t>(crc) != stat.crc) {
    failure = {ZIP_ER_CRC, ZipErrorText(ZIP_ER_CRC)};
    return false;
  }
  return true;
}

// Writes entry index of archive to path, created exclusively with mode and
// flushed to disk; on failure no file is left.
bool ExtractArchiveEntry(zip_t* archive, std::int64_t index, const std::string& path, std::uint64_t maxBytes,
                         unsigned mode, const std::function<void(std::int64_t)>& progressed,
                         const std::atomic<bool>* stop, TWorkError& failure) {
  // O_EXCL makes the call fail when the path exists, so a file that was there before is neither
  // overwritten nor, because of the early return, removed. The mask keeps only the permission bits
  // of mode, and the process umask applies to them as usual.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
  if (fd < 0) {
    const int code = errno == EEXIST ? ZIP_ER_EXISTS : ZIP_ER_OPEN;
    failure = {code, ZipErrorText(code) + ": " + path};
    return false;
  }
  bool ok = ReadArchiveEntry(
      archive, index, maxBytes,
      [&](const char* data, std::size_t size, TWorkError& error) {
        if (WriteAll(fd, data, size)) return true;
        error = {ZIP_ER_WRITE, ZipErrorText(ZIP_ER_WRITE) + ": " + std::strerror(errno)};
        return false;
      },
      progressed, stop, failure);
  // Closing a file does not force its data to disk, so the flush comes first and its failure
  // counts as a failed extraction.
  if (ok && ::fsync(fd) != 0) {
    failure = {ZIP_ER_WRITE, ZipErrorText(ZIP_ER_WRITE) + ": " + std::strerror(errno)};
    ok = false;
  }
  // The descriptor is closed in every case, but a close error is recorded only when nothing failed
  // before, so the first reason is kept.
  if (::close(fd) != 0 && ok) {
    failure = {ZIP_ER_WRITE, ZipErrorText(ZIP_ER_WRITE) + ": " + std::strerror(errno)};
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// An archive of this thread's own on a file that others read too.
struct TArchiveCloser {
  void operator()(zip_t* archive) const { Zip().zip_discard(archive); }
};
using TOwnArchive = std::unique_ptr<zip_t, TArchiveCloser>;

// A libzip archive handle must not be used by several threads at once, which is why each piece of
// work opens its own. On failure the result is null and failure holds the reason.
TOwnArchive OpenToRead(const std::string& path, TWorkError& failure) {
  int code = 0;
  TOwnArchive archive(OpenArchive(path, ZIP_RDONLY, code));
  if (archive == nullptr) failure = {code, ZipErrorText(code)};
  return archive;
}

// Deflates one file on its own into a new archive of one entry at part,
// counting the bytes done into done as it goes; stopped by stop.
bool CompressPart(const std::string& name, const std::string& sourcePath, std::uint64_t size, const std::string& part,
                  std::atomic<std::int64_t>& done, const std::atomic<bool>& stop, TWorkError& failure) {
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    failure = OsError(ZIP_ER_OPEN, part);
    return false;
  }
  ::close(fd);
  int code = 0;
  // The file just made is empty and not yet an archive; ZIP_TRUNCATE has libzip start afresh and
  // ignore its content.
  zip_t* archive = OpenArchive(part, ZIP_TRUNCATE, code);
  if (archive == nullptr) {
    failure = {code, ZipErrorText(code)};
    return false;
  }
  zip_source_t* source = Zip().zip_source_file(archive, sourcePath.c_str(), 0, -1);
  zip_int64_t index = -1;
  // A successful zip_file_add passes the source to the archive. Only when it fails does the source
  // still belong to this function, which then has to free it.
  if (source != nullptr && (index = Zip().zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8)) < 0)
    Zip().zip_source_free(source);
  if (index < 0 || Zip().zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                                  static_cast<zip_uint32_t>(ZipDeflateLevel)) != 0) {
    failure = ArchiveError(archive);
    Zip().zip_discard(archive);
    return false;
  }
  // Lives on the stack and is reached by both callbacks through a pointer, so the archive has to
  // be closed or discarded before this function returns. Counted is what this file has already put
  // into the shared total.
  struct TState {
    std::uint64_t Size;
    std::atomic<std::int64_t>& Done;
    std::int64_t Counted;
    const std::atomic<bool>& Stop;
  } state{size, done, 0, stop};
  Zip().zip_register_progress_callback_with_state(
      archive, 0.01,
      [](zip_t*, double fraction, void* data) {
        auto& self = *static_cast<TState*>(data);
        // The fraction covers this file alone, so only the growth since the last call is added.
        // For a size of 1000, a fraction of 0.25 adds 250 and a later 0.5 adds another 250.
        const auto reached = static_cast<std::int64_t>(fraction * static_cast<double>(self.Size));
        if (reached > self.Counted) {
          self.Done += reached - self.Counted;
          self.Counted = reached;
        }
      },
      nullptr, &state);
  Zip().zip_register_cancel_callback_with_state(
      archive, [](zip_t*, void* data) { return static_cast<TState*>(data)->Stop.load() ? 1 : 0; }, nullptr, &state);
  // The source is read and deflated in this call, during which the callbacks run. A successful
  // close also frees the archive; a failed or cancelled one leaves it allocated, hence the
  // discard.
  if (Zip().zip_close(archive) != 0) {
    failure = ArchiveError(archive);
    Zip().zip_discard(archive);
    return false;
  }
  return true;
}

}  // namespace

// Counts the processors this process may run on, not those of the machine, and keeps the result
// between 1 and 4: sixteen give 4, and a failed query gives 1.
int TZipArchive::WorkerThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(cpus, 1, 4);
}

// Runs work once for each index of sizes on a few threads and returns when they have all finished.
// work adds its progress to done, watches stop, and returns false with error set to end the whole
// run. The template is defined in this source file, so it can be used only here.
template <typename TWork>
bool TZipArchive::RunSpread(const std::vector<std::uint64_t>& sizes, TWork work) {
  const std::size_t count = sizes.size();
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Large items go first, so that a big one is not left to run alone at the end. Sizes 5, 900 and
  // 40 are taken in the order 1, 2, 0; equal sizes keep their given order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> stop{false};
  // Guards failed, first and running. The counters and the stop flag are atomic and are used
  // without it.
  std::mutex mutex;
  std::condition_variable finished;
  bool failed = false;
  TWorkError first;
  // A stop asked already ends the work before it starts.
  const std::size_t threads =
      ShouldStop && ShouldStop() ? 0 : std::min(static_cast<std::size_t>(WorkerThreads()), count);
  // No threads with items to do means that a stop was asked for. With no items at all the run
  // succeeds.
  bool cancelled = threads == 0 && count > 0;
  std::size_t running = 0;
  const auto loop = [&] {
    while (!stop.load()) {
      // Each call hands out a position no other thread gets. Threads that find the list used up
      // end their loop.
      const std::size_t k = next.fetch_add(1);
      if (k >= count) break;
      TWorkError error;
      bool ok = false;
      // An exception that left the thread's function would end the program, so it is turned into
      // an ordinary failure of this item.
      try {
        ok = work(order[k], done, stop, error);
      } catch (const std::exception& exception) {
        error = {ZIP_ER_INTERNAL, exception.what()};
      } catch (...) {
        error = {ZIP_ER_INTERNAL, ZipErrorText(ZIP_ER_INTERNAL)};
      }
      if (!ok) {
        const std::lock_guard lock(mutex);
        // Only the first failure is kept. The others are often just items cut short by the stop
        // that this one sets.
        if (!failed) first = error;
        failed = true;
        stop = true;
      }
    }
    const std::lock_guard lock(mutex);
    --running;
    finished.notify_all();
  };
  std::vector<std::thread> pool;
  for (std::size_t n = 0; n < threads; ++n) {
    {
      // The thread is counted before it starts; otherwise the wait below could see zero while a
      // thread is still on its way.
      const std::lock_guard lock(mutex);
      ++running;
    }
    try {
      pool.emplace_back(loop);
    } catch (const std::system_error& error) {
      // The threads that did start do the work; none at all is a failure.
      const std::lock_guard lock(mutex);
      --running;
      if (pool.empty()) {
        failed = true;
        first = {ZIP_ER_INTERNAL, error.what()};
        stop = true;
      }
      break;
    }
  }
  std::int64_t reported = 0;
  // Passes on only what was added since the last report, so the callback receives increments and
  // not totals.
  const auto report = [&] {
    const std::int64_t now = done.load();
    if (now > reported) Report(TZipProgressKind::Update, now - reported);
    reported = std::max(reported, now);
  };
  {
    std::unique_lock lock(mutex);
    while (running > 0) {
      // Wakes when a worker ends, or after 50 milliseconds to report progress and ask about a
      // stop. An early wake does no harm, as the loop tests running again.
      finished.wait_for(lock, std::chrono::milliseconds(50));
      // The callbacks run without the lock, so a slow one does not hold up workers that are
      // finishing.
      lock.unlock();
      report();
      if (!stop.load() && ShouldStop && ShouldStop()) {
        cancelled = true;
        stop = true;
      }
      lock.lock();
    }
  }
  // A worker that has lowered running may still be inside notify_all or releasing the lock.
  // Joining makes sure that none touches the locals of this function after it returns.
  for (std::thread& thread : pool) thread.join();
  // Picks up the bytes counted since the last round of the loop.
  report();
  // A real error that came first is reported even when a stop was asked for as well. When the
  // first failure is itself a cancellation, the common text below is used.
  if (failed && first.Code != ZIP_ER_CANCELLED) {
    SetError(first.Code, first.Message);
    return false;
  }
  if (failed || cancelled) {
    SetError(ZIP_ER_CANCELLED, ZipErrorText(ZIP_ER_CANCELLED));
    return false;
  }
  return true;
}

// Accepts a single file name and no path: separators of both kinds, the colon, control characters
// and the two directory names are refused. A name such as "a..b" passes, since only a whole name
// of dots is special. The limit of 255 counts bytes, not characters.
bool IsPlainEntryName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// Discarding writes nothing, so an archive being made is lost unless Close was called.
TZipArchive::~TZipArchive() {
  if (Archive != nullptr) Zip().zip_discard(Archive);
}

void TZipArchive::SetError(int code, std::string message) {
  ErrorCode = code;
  ErrorMessage = std::move(message);
}

void TZipArchive::SetErrorFromArchive() {
  zip_error_t* error = Zip().zip_get_error(Archive);
  SetError(Zip().zip_error_code_zip(error), Zip().zip_error_strerror(error));
}

void TZipArchive::Report(TZipProgressKind kind, std::int64_t size) const {
  if (OnProgress) OnProgress(kind, size);
}

bool TZipArchive::Open(const std::string& path) {
  if (Archive != nullptr) {
    SetError(ZIP_ER_INVAL, "An archive is open already");
    return false;
  }
  int code = 0;
  Archive = OpenArchive(path, ZIP_RDONLY, code);
  if (Archive == nullptr) {
    SetError(code, ZipErrorText(code));
    return false;
  }
  struct stat info {};
  // EntriesFitInFile compares against this size. When it cannot be read it becomes 0, and an
  // archive with entries then counts as not fitting.
  ArchiveFileSize = ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  Writing = false;
  ArchivePath = path;
  return true;
}

bool TZipArchive::Create(const std::string& path) {
  if (Archive != nullptr) {
    SetError(ZIP_ER_INVAL, "An archive is open already");
    return false;
  }
  // libzip writes through a temporary file of its own and renames it over
  // this one at Close; making the file here first is what claims the name
  // exclusively (and gives the archive its mode).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = errno == EEXIST ? ZIP_ER_EXISTS : ZIP_ER_OPEN;
    SetError(code, ZipErrorText(code) + ": " + std::strerror(errno));
    return false;
  }
  ::close(fd);
  int code = 0;
  Archive = OpenArchive(path, ZIP_TRUNCATE, code);
  if (Archive == nullptr) {
    SetError(code, ZipErrorText(code));
    return false;
  }
  Writing = true;
  BytesToWrite = 0;
  ArchivePath = path;
  Added.clear();
  return true;
}

// Only checks the source and notes it; its content is read when Close runs, so the file has to
// stay in place until then. The size noted here serves the order of the work and the progress
// figures.
bool TZipArchive::AddFile(std::string_view name, const std::string& sourcePath) {
  if (Archive == nullptr || !Writing) {
    SetError(ZIP_ER_INVAL, "No archive is being made");
    return false;
  }
  if (!IsPlainEntryName(name)) {
    SetError(ZIP_ER_INVAL, "Not a plain file name: " + std::string(name));
    return false;
  }
  struct stat info {};
  if (::stat(sourcePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    SetError(ZIP_ER_OPEN, ZipErrorText(ZIP_ER_OPEN) + ": " + sourcePath);
    return false;
  }
  if (::access(sourcePath.c_str(), R_OK) != 0) {
    SetError(ZIP_ER_OPEN, ZipErrorText(ZIP_ER_OPEN) + ": " + sourcePath + ": " + std::strerror(errno));
    return false;
  }
  Added.push_back({std::string(name), sourcePath, static_cast<std::uint64_t>(info.st_size)});
  BytesToWrite += info.st_size;
  return true;
}

bool TZipArchive::WriteArchive() {
  // Each file is deflated on its own, on the worker threads, into an
  // archive of one entry beside the new one; the entries are then copied
  // into the new archive as they are, in the order they were added.
  std::vector<std::string> parts;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < Added.size(); ++i) {
    parts.push_back(ArchivePath + ".part" + std::to_string(i));
    sizes.push_back(Added[i].Size);
  }
  // These handles have to stay open until the new archive is closed, because libzip reads the
  // entries' data only during zip_close.
  std::vector<TOwnArchive> opened;
  // Closes the part archives and removes their files on each way out of the function. It is
  // declared after the two vectors it refers to, so it is destroyed before them.
  struct TRemoveParts {
    const std::vector<std::string>& Paths;
    std::vector<TOwnArchive>& Opened;
    ~TRemoveParts() {
      Opened.clear();
      for (const std::string& path : Paths) ::unlink(path.c_str());
    }
  } removeParts{parts, opened};
  // Gives the archive up and returns false, so a failure path can return its result directly.
  // SetErrorFromArchive has to come before it, as it reads the error from the archive.
  const auto discard = [this] {
    Zip().zip_discard(Archive);
    Archive = nullptr;
    return false;
  };
  const bool compressed = RunSpread(
      sizes, [&](std::size_t i, std::atomic<std::int64_t>& done, const std::atomic<bool>& stop, TWorkError& error) {
        return CompressPart(Added[i].Name, Added[i].SourcePath, Added[i].Size, parts[i], done, stop, error);
      });
  if (!compressed) return discard();
  // The parts were finished in any order; walking Added again puts the entries into the order of
  // the AddFile calls.
  for (std::size_t i = 0; i < Added.size(); ++i) {
    TWorkError error;
    opened.push_back(OpenToRead(parts[i], error));
    if (opened.back() == nullptr) {
      SetError(error.Code, error.Message);
      return discard();
    }
    zip_source_t* source = Zip().zip_source_zip(Archive, opened.back().get(), 0, 0, 0, -1);
    if (source == nullptr) {
      SetErrorFromArchive();
      return discard();
    }
    // No overwrite flag is given, so a name that was added twice fails here.
    if (Zip().zip_file_add(Archive, Added[i].Name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      SetErrorFromArchive();
      Zip().zip_source_free(source);
      return discard();
    }
  }
  if (Zip().zip_close(Archive) != 0) {
    SetErrorFromArchive();
    return discard();
  }
  // The successful close has freed the archive, so the pointer is dropped to keep the destructor
  // from discarding it again.
  Archive = nullptr;
  return true;
}

// Closing with nothing open succeeds. For an archive being made, this is where the work happens:
// the total is announced first, then WriteArchive reports its increments, and the end is reported
// only on success. Whether it succeeds or fails, the object can be used for another archive
// afterwards.
bool TZipArchive::Close() {
  if (Archive == nullptr) return true;
  if (!Writing) {
    Zip().zip_discard(Archive);
    Archive = nullptr;
    ArchiveFileSize = 0;
    return true;
  }
  Report(TZipProgressKind::TotalSize, BytesToWrite);
  const bool written = WriteArchive();
  Added.clear();
  if (!written) return false;
  Report(TZipProgressKind::EndOfBatch, 0);
  return true;
}

std::int64_t TZipArchive::EntryCount() const { return Archive == nullptr ? 0 : Zip().zip_get_num_entries(Archive, 0); }

std::vector<TZipEntry> TZipArchive::Entries() const {
  std::vector<TZipEntry> entries;
  const std::int64_t count = EntryCount();
  entries.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    TZipEntry entry;
    zip_stat_t stat;
    if (Zip().zip_stat_index(Archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0) {
      if ((stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr) entry.Name = stat.name;
      if ((stat.valid & ZIP_STAT_SIZE) != 0) entry.Size = stat.size;
      if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0) entry.CompressedSize = stat.comp_size;
      if ((stat.valid & ZIP_STAT_CRC) != 0) entry.Crc = stat.crc;
      if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0) entry.Method = stat.comp_method;
    }
    // An entry whose details cannot be read is added all the same, with the defaults of TZipEntry,
    // so a position in the result is always the entry's index in the archive.
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Compares the least room the entries would need side by side with the size of the file. An entry
// with a name of 8 bytes and 100 compressed bytes needs 138. Entries that state more than the file
// can hold, or that share the same bytes, go over the limit.
bool TZipArchive::EntriesFitInFile() const {
  // The smallest local header: 30 bytes and the name.
  constexpr std::uint64_t LocalHeaderSize = 30;
  std::uint64_t needed = 0;
  for (const TZipEntry& entry : Entries()) {
    const std::uint64_t one = LocalHeaderSize + entry.Name.size() + entry.CompressedSize;
    // An unsigned sum that wraps comes out smaller than what went into it. Without these tests a
    // huge stated size could wrap to a small total and pass.
    if (one < entry.CompressedSize || needed + one < needed) return false;
    needed += one;
  }
  return needed <= ArchiveFileSize;
}

bool TZipArchive::ReadEntry(std::int64_t index, std::uint64_t maxBytes,
                            const std::function<bool(const char*, std::size_t)>& sink) {
  TWorkError failure;
  const bool ok = ReadArchiveEntry(
      Archive, index, maxBytes, [&](const char* data, std::size_t size, TWorkError&) { return sink(data, size); },
      [this](std::int64_t size) { Report(TZipProgressKind::Update, size); }, nullptr, failure);
  // A sink that refuses a chunk leaves the code at 0. The object's error is then left as it was,
  // and the caller has to know its own reason.
  if (!ok && failure.Code != 0) SetError(failure.Code, failure.Message);
  return ok;
}

// Reads the whole entry and drops the bytes, so the size and CRC checks of the read are the test.
bool TZipArchive::TestEntry(std::int64_t index) {
  return ReadEntry(index, UINT64_MAX, [](const char*, std::size_t) { return true; });
}

// Returns the number of entries that are whole. The end of the batch is reported even when some
// are damaged or the test was stopped; entries not reached count as not good.
std::int64_t TZipArchive::TestEntries() {
  const std::vector<TZipEntry> entries = Entries();
  std::int64_t total = 0;
  for (const TZipEntry& entry : entries) total += static_cast<std::int64_t>(entry.Size);
  Report(TZipProgressKind::TotalSize, total);
  const std::vector<bool> good = TestSelected(std::vector<bool>(entries.size(), true));
  Report(TZipProgressKind::EndOfBatch, 0);
  return std::count(good.begin(), good.end(), true);
}

// The result has one place for each entry of the archive. It is false for a damaged entry, one not
// asked for, one past the end of which, and one a stop left untested.
std::vector<bool> TZipArchive::TestSelected(const std::vector<bool>& which) {
  const std::vector<TZipEntry> entries = Entries();
  std::vector<std::size_t> indexes;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < entries.size() && i < which.size(); ++i) {
    if (!which[i]) continue;
    indexes.push_back(i);
    sizes.push_back(entries[i].Size);
  }
  // The threads write to neighbouring elements at the same time. That is allowed for a vector of
  // char, but not for a vector of bool, which packs several elements into one byte.
  std::vector<char> good(indexes.size(), 0);
  std::vector<TWorkError> failures(indexes.size());
  if (Archive == nullptr) {
    SetError(ZIP_ER_INVAL, "No archive is open");
  } else {
    RunSpread(sizes,
              [&](std::size_t k, std::atomic<std::int64_t>& done, const std::atomic<bool>& stop, TWorkError& error) {
                TOwnArchive own = OpenToRead(ArchivePath, failures[k]);
                good[k] = own != nullptr && ReadArchiveEntry(
                                                own.get(), static_cast<std::int64_t>(indexes[k]), UINT64_MAX,
                                                [](const char*, std::size_t, TWorkError&) { return true; },
                                                [&](std::int64_t size) { done += size; }, &stop, failures[k]);
                // A bad entry is an answer; only a stop ends the others.
                if (failures[k].Code != ZIP_ER_CANCELLED) return true;
                error = failures[k];
                return false;
              });
    // Reports the first damaged entry in archive order, whichever thread met it first. It replaces
    // a cancellation that RunSpread may have set.
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      if (good[k] == 0 && failures[k].Code != 0 && failures[k].Code != ZIP_ER_CANCELLED) {
        SetError(failures[k].Code, failures[k].Message);
        break;
      }
    }
  }
  std::vector<bool> result(entries.size(), false);
  for (std::size_t k = 0; k < indexes.size(); ++k) result[indexes[k]] = good[k] != 0;
  return result;
}

bool TZipArchive::ExtractEntry(std::int64_t index, const std::string& path, std::uint64_t maxBytes, unsigned mode) {
  TWorkError failure;
  const bool ok = ExtractArchiveEntry(
      Archive, index, path, maxBytes, mode, [this](std::int64_t size) { Report(TZipProgressKind::Update, size); },
      nullptr, failure);
  if (!ok) SetError(failure.Code, failure.Message);
  return ok;
}

// Gives RunSpread one size per item. An index outside the archive gets 0 here and is refused
// later, when ReadArchiveEntry checks it.
std::vector<std::uint64_t> TZipArchive::ExtractionSizes(const std::vector<TExtraction>& items) const {
  const std::vector<TZipEntry> entries = Entries();
  std::vector<std::uint64_t> sizes;
  for (const TExtraction& item : items)
    sizes.push_back(item.Index >= 0 && static_cast<std::size_t>(item.Index) < entries.size()
                        ? entries[static_cast<std::size_t>(item.Index)].Size
                        : 0);
  return sizes;
}

// All or nothing: the first failure stops the rest, and the files already completed are removed
// below.
bool TZipArchive::ExtractEntries(const std::vector<TExtraction>& items, unsigned mode) {
  if (Archive == nullptr) {
    SetError(ZIP_ER_INVAL, "No archive is open");
    return false;
  }
  const std::vector<std::uint64_t> sizes = ExtractionSizes(items);
  std::vector<char> made(items.size(), 0);
  const bool ok = RunSpread(
      sizes, [&](std::size_t k, std::atomic<std::int64_t>& done, const std::atomic<bool>& stop, TWorkError& error) {
        TOwnArchive own = OpenToRead(ArchivePath, error);
        made[k] = own != nullptr && ExtractArchiveEntry(
                                        own.get(), items[k].Index, items[k].Path, items[k].MaxBytes, mode,
                                        [&](std::int64_t size) { done += size; }, &stop, error);
        return made[k] != 0;
      });
  // Only files this call completed are removed. The item that failed has cleaned up after itself,
  // and a file that already stood at its path was never marked as made.
  if (!ok)
    for (std::size_t k = 0; k < items.size(); ++k)
      if (made[k] != 0) ::unlink(items[k].Path.c_str());
  return ok;
}

// Unlike ExtractEntries, a damaged entry does not end the work but is marked false in good. An
// item with an empty path is only read and checked. When the call returns false, good is all false
// and the files it made are gone.
bool TZipArchive::ExtractSelected(const std::vector<TExtraction>& items, std::vector<bool>& good, unsigned mode) {
  good.assign(items.size(), false);
  if (Archive == nullptr) {
    SetError(ZIP_ER_INVAL, "No archive is open");
    return false;
  }
  const std::vector<std::uint64_t> sizes = ExtractionSizes(items);
  std::vector<char> made(items.size(), 0);
  std::vector<TWorkError> failures(items.size());
  const bool ok = RunSpread(
      sizes, [&](std::size_t k, std::atomic<std::int64_t>& done, const std::atomic<bool>& stop, TWorkError& error) {
        const TExtraction& item = items[k];
        const auto progressed = [&](std::int64_t size) { done += size; };
        TOwnArchive own = OpenToRead(ArchivePath, error);
        // An archive that cannot be opened again ends the whole run here, whereas TestSelected
        // counts it against the single entry.
        if (own == nullptr) return false;
        if (item.Path.empty())
          made[k] = ReadArchiveEntry(
                        own.get(), item.Index, item.MaxBytes,
                        [](const char*, std::size_t, TWorkError&) { return true; }, progressed, &stop, failures[k])
                        ? 1
                        : 0;
        else
          made[k] =
              ExtractArchiveEntry(own.get(), item.Index, item.Path, item.MaxBytes, mode, progressed, &stop, failures[k])
                  ? 1
                  : 0;
        if (made[k] != 0) return true;
        // An entry that is not whole is an answer; a file that cannot be
        // made or written, or a stop, ends the work.
        const int code = failures[k].Code;
        // These codes concern the target file or a stop, so they end the run. Others, such as a
        // CRC error, concern this entry alone; its failure stays in failures for the loop at the
        // end.
        if (code != ZIP_ER_CANCELLED && code != ZIP_ER_OPEN && code != ZIP_ER_EXISTS && code != ZIP_ER_WRITE)
          return true;
        error = failures[k];
        return false;
      });
  if (!ok) {
    for (std::size_t k = 0; k < items.size(); ++k)
      if (made[k] != 0 && !items[k].Path.empty()) ::unlink(items[k].Path.c_str());
    return false;
  }
  for (std::size_t k = 0; k < items.size(); ++k) {
    good[k] = made[k] != 0;
    // The call still succeeds with damaged entries, so the error serves as information. With
    // several of them, the last in the order of items stands.
    if (!good[k] && failures[k].Code != 0) SetError(failures[k].Code, failures[k].Message);
  }
  return true;
}

}  // namespace brisel
