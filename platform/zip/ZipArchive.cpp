#include "platform/zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace brisel {

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;

struct TEntryFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using TEntryFile = std::unique_ptr<zip_file_t, TEntryFileCloser>;

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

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

}  // namespace

bool IsPlainEntryName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

TZipArchive::~TZipArchive() {
  if (Archive != nullptr) zip_discard(Archive);
}

void TZipArchive::SetError(int code, std::string message) {
  ErrorCode = code;
  ErrorMessage = std::move(message);
}

void TZipArchive::SetErrorFromArchive() {
  zip_error_t* error = zip_get_error(Archive);
  SetError(zip_error_code_zip(error), zip_error_strerror(error));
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
  Archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (Archive == nullptr) {
    SetError(code, ZipErrorText(code));
    return false;
  }
  struct stat info {};
  ArchiveFileSize = ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  Writing = false;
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
  Archive = zip_open(path.c_str(), ZIP_TRUNCATE, &code);
  if (Archive == nullptr) {
    SetError(code, ZipErrorText(code));
    return false;
  }
  Writing = true;
  BytesToWrite = 0;
  return true;
}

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
  zip_source_t* source = zip_source_file(Archive, sourcePath.c_str(), 0, -1);
  if (source == nullptr) {
    SetErrorFromArchive();
    return false;
  }
  const std::string entryName(name);
  if (zip_file_add(Archive, entryName.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    SetErrorFromArchive();
    zip_source_free(source);
    return false;
  }
  BytesToWrite += info.st_size;
  return true;
}

bool TZipArchive::Close() {
  if (Archive == nullptr) return true;
  if (!Writing) {
    zip_discard(Archive);
    Archive = nullptr;
    ArchiveFileSize = 0;
    return true;
  }
  BytesReported = 0;
  Report(TZipProgressKind::TotalSize, BytesToWrite);
  if (OnProgress) {
    zip_register_progress_callback_with_state(
        Archive, 0.001,
        [](zip_t*, double done, void* state) {
          auto& self = *static_cast<TZipArchive*>(state);
          const auto reached = static_cast<std::int64_t>(done * static_cast<double>(self.BytesToWrite));
          if (reached > self.BytesReported) {
            self.Report(TZipProgressKind::Update, reached - self.BytesReported);
            self.BytesReported = reached;
          }
        },
        nullptr, this);
  }
  if (zip_close(Archive) != 0) {
    SetErrorFromArchive();
    zip_discard(Archive);
    Archive = nullptr;
    return false;
  }
  Archive = nullptr;
  Report(TZipProgressKind::EndOfBatch, 0);
  return true;
}

std::int64_t TZipArchive::EntryCount() const { return Archive == nullptr ? 0 : zip_get_num_entries(Archive, 0); }

std::vector<TZipEntry> TZipArchive::Entries() const {
  std::vector<TZipEntry> entries;
  const std::int64_t count = EntryCount();
  entries.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    TZipEntry entry;
    zip_stat_t stat;
    if (zip_stat_index(Archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0) {
      if ((stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr) entry.Name = stat.name;
      if ((stat.valid & ZIP_STAT_SIZE) != 0) entry.Size = stat.size;
      if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0) entry.CompressedSize = stat.comp_size;
      if ((stat.valid & ZIP_STAT_CRC) != 0) entry.Crc = stat.crc;
      if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0) entry.Method = stat.comp_method;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool TZipArchive::EntriesFitInFile() const {
  // The smallest local header: 30 bytes and the name.
  constexpr std::uint64_t LocalHeaderSize = 30;
  std::uint64_t needed = 0;
  for (const TZipEntry& entry : Entries()) {
    const std::uint64_t one = LocalHeaderSize + entry.Name.size() + entry.CompressedSize;
    if (one < entry.CompressedSize || needed + one < needed) return false;
    needed += one;
  }
  return needed <= ArchiveFileSize;
}

bool TZipArchive::ReadEntry(std::int64_t index, std::uint64_t maxBytes,
                            const std::function<bool(const char*, std::size_t)>& sink) {
  if (Archive == nullptr || index < 0 || index >= EntryCount()) {
    SetError(ZIP_ER_INVAL, "No such entry");
    return false;
  }
  zip_stat_t stat;
  if (zip_stat_index(Archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    SetErrorFromArchive();
    return false;
  }
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_CRC) == 0) {
    SetError(ZIP_ER_INCONS, ZipErrorText(ZIP_ER_INCONS));
    return false;
  }
  if (stat.size > maxBytes) {
    SetError(ZIP_ER_INCONS, "Entry larger than allowed: " + std::string(stat.name != nullptr ? stat.name : ""));
    return false;
  }
  TEntryFile file(zip_fopen_index(Archive, static_cast<zip_uint64_t>(index), 0));
  if (file == nullptr) {
    SetErrorFromArchive();
    return false;
  }
  std::array<char, ChunkSize> buffer;
  std::uint64_t total = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  while (true) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      zip_error_t* error = zip_file_get_error(file.get());
      SetError(zip_error_code_zip(error), zip_error_strerror(error));
      return false;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // The stored size is the cap: an entry that inflates beyond it is
    // damaged or hostile, and what it would write beyond is never written.
    if (total > stat.size) {
      SetError(ZIP_ER_INCONS, "Entry longer than its stored size");
      return false;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    if (!sink(buffer.data(), static_cast<std::size_t>(got))) return false;
    Report(TZipProgressKind::Update, got);
  }
  if (total != stat.size) {
    SetError(ZIP_ER_INCONS, "Entry shorter than its stored size");
    return false;
  }
  if (static_cast<std::uint32_t>(crc) != stat.crc) {
    SetError(ZIP_ER_CRC, ZipErrorText(ZIP_ER_CRC));
    return false;
  }
  return true;
}

bool TZipArchive::TestEntry(std::int64_t index) {
  return ReadEntry(index, UINT64_MAX, [](const char*, std::size_t) { return true; });
}

std::int64_t TZipArchive::TestEntries() {
  const std::vector<TZipEntry> entries = Entries();
  std::int64_t total = 0;
  for (const TZipEntry& entry : entries) total += static_cast<std::int64_t>(entry.Size);
  Report(TZipProgressKind::TotalSize, total);
  std::int64_t good = 0;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(entries.size()); ++i)
    if (TestEntry(i)) ++good;
  Report(TZipProgressKind::EndOfBatch, 0);
  return good;
}

bool TZipArchive::ExtractEntry(std::int64_t index, const std::string& path, std::uint64_t maxBytes, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
  if (fd < 0) {
    const int code = errno == EEXIST ? ZIP_ER_EXISTS : ZIP_ER_OPEN;
    SetError(code, ZipErrorText(code) + ": " + path);
    return false;
  }
  bool ok = ReadEntry(index, maxBytes, [&](const char* data, std::size_t size) {
    if (WriteAll(fd, data, size)) return true;
    SetError(ZIP_ER_WRITE, ZipErrorText(ZIP_ER_WRITE) + ": " + std::strerror(errno));
    return false;
  });
  if (ok && ::fsync(fd) != 0) {
    SetError(ZIP_ER_WRITE, ZipErrorText(ZIP_ER_WRITE) + ": " + std::strerror(errno));
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    SetError(ZIP_ER_WRITE, ZipErrorText(ZIP_ER_WRITE) + ": " + std::strerror(errno));
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace brisel
