// The zip component: writes a zip archive of files stored under plain names,
// lists an archive's entries, tests every entry (read whole, size and CRC
// checked) and extracts one entry to a path with a cap on what it may
// write. Built on libzip; nothing here lets an archive choose where a file
// goes: the caller names every output path, and IsPlainEntryName tells
// whether an entry's name could be used as a file name in a folder at all.
//
//   TZipArchive zip;
//   if (!zip.Create(path)) ... zip.LastErrorMessage() ...   // path must not exist
//   zip.AddFile("BOX.DAT", folder + "BOX.DAT");
//   if (!zip.Close()) ...                                   // the archive is written here
//
//   TZipArchive zip;
//   zip.Open(path);
//   if (zip.TestEntries() != zip.EntryCount()) ... a bad entry ...
//   zip.ExtractEntry(0, folder + "BOX.DAT", maxBytes);
//
// Failures answer false (or count as bad entries) and leave their code and
// text in LastErrorCode and LastErrorMessage; nothing here raises. The codes
// are libzip's (ZIP_ER_*), and the checks of our own use the closest of
// them. A TZipArchive belongs to one thread: the one that calls it, which
// alone hears its progress and its stop question. Writing, testing every
// entry and extracting several entries spread the entries over a few
// threads of their own (each entry is compressed and read on its own, so
// the archive is the same whatever the threads).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace brisel {

// What a long operation reports: the bytes of the batch once at its start,
// the bytes done since the last report as it goes, and its end.
enum class TZipProgressKind : std::uint8_t { TotalSize = 0, Update = 1, EndOfBatch = 2 };
using TZipProgressHandler = std::function<void(TZipProgressKind kind, std::int64_t size)>;

// The deflate level of the entries written, chosen by measurement on the
// program's table files (fixed-width records and index pages, much of them
// padding; 73 MB at 100,000 folders): level 1 deflates them in 0.34 s of
// one core to 14.1 MB, level 3 in 0.47 s to 13.7 MB, the default level 6 in
// 1.22 s to 13.1 MB, level 9 in 7.9 s to 12.7 MB. Level 1 takes well under
// a third of the time for an archive 8 % larger.
inline constexpr int ZipDeflateLevel = 1;

struct TZipEntry {
  std::string Name;  // as stored, folders included
  std::uint64_t Size = 0;
  std::uint64_t CompressedSize = 0;
  std::uint32_t Crc = 0;
  std::uint16_t Method = 0;  // the compression method (ZIP_CM_*)
};

class TZipArchive {
 public:
  TZipArchive() = default;
  // An archive made and not closed is discarded: its file stays as Create
  // made it (empty).
  ~TZipArchive();
  TZipArchive(const TZipArchive&) = delete;
  TZipArchive& operator=(const TZipArchive&) = delete;

  // Opens an existing archive to read; false when it is missing or not a
  // zip archive.
  bool Open(const std::string& path);
  // Starts a new archive at path, created exclusively (mode 0600): false
  // when the file exists already. The archive is written by Close.
  bool Create(const std::string& path);
  // Adds the file at sourcePath under name; its bytes are read by Close.
  // false when name is not a plain entry name or the file cannot be read.
  bool AddFile(std::string_view name, const std::string& sourcePath);
  // Writes an archive made by Create (reporting progress over the bytes of
  // the added files) and ends the work on it; an opened archive is just
  // closed. false when writing failed.
  bool Close();
  bool IsOpen() const { return Archive != nullptr; }

  // The size of the opened archive's file (0 for one being made).
  std::uint64_t FileSize() const { return ArchiveFileSize; }
  // Whether the stored data of every entry, each behind its local header,
  // could lie side by side in the file: false for entries that share their
  // bytes (overlapping entries, which let a small archive expand to any
  // size), or that claim more than the file holds.
  bool EntriesFitInFile() const;

  std::int64_t EntryCount() const;
  // The entries in archive order; an entry whose directory record cannot
  // be read is listed with an empty name.
  std::vector<TZipEntry> Entries() const;

  // Reads the entry whole: true when it yields exactly its stored size and
  // its bytes match the stored CRC.
  bool TestEntry(std::int64_t index);
  // Tests every entry (progress over their stored sizes) and answers the
  // number that tested good.
  std::int64_t TestEntries();
  // Tests the entries marked in which (by index; progress over their
  // stored sizes): each one's result, false for one not marked. A stop
  // leaves the ones not tested false, with ZIP_ER_CANCELLED.
  std::vector<bool> TestSelected(const std::vector<bool>& which);
  // Writes the entry's bytes to path, created exclusively (with mode, less
  // the process's umask) and flushed to disk; refuses an entry whose stored
  // size exceeds maxBytes and stops at maxBytes whatever the entry claims.
  // On failure no file is left.
  bool ExtractEntry(std::int64_t index, const std::string& path, std::uint64_t maxBytes, unsigned mode = 0600);
  // ExtractEntry of each item, progress over their stored sizes; false at
  // the first failure, and then none of the items' files is left.
  struct TExtraction {
    std::int64_t Index = 0;
    std::string Path;
    std::uint64_t MaxBytes = 0;
  };
  bool ExtractEntries(const std::vector<TExtraction>& items, unsigned mode = 0600);
  // Reads each item's entry once, whole, checking size, cap and CRC as it
  // goes, and writes it to the item's path as ExtractEntry does (an item
  // without a path is only tested); progress over their stored sizes. good
  // gets each item's result: false, with no file left, for an entry that is
  // not whole, and the work goes on with the others. False when the work
  // itself failed (a file that cannot be made or written) or was stopped:
  // then none of the items' files is left.
  bool ExtractSelected(const std::vector<TExtraction>& items, std::vector<bool>& good, unsigned mode = 0600);

  int LastErrorCode() const { return ErrorCode; }
  const std::string& LastErrorMessage() const { return ErrorMessage; }

  TZipProgressHandler OnProgress;
  // Asked now and then while Close writes, and while TestSelected and
  // ExtractEntries run: true stops the work, which fails with
  // ZIP_ER_CANCELLED (an archive being made is discarded, extracted files
  // are removed).
  std::function<bool()> ShouldStop;

  // The threads that writing, testing and extracting use: the processors
  // this process may run on, at most four.
  static int WorkerThreads();

 private:
  struct TAddedFile {
    std::string Name;
    std::string SourcePath;
    std::uint64_t Size = 0;
  };
  // Runs work(item) for each item, the largest first, on WorkerThreads()
  // threads, while this thread reports the bytes the work counts in done
  // and asks ShouldStop; false when an item failed (its error set here) or
  // the work was stopped.
  template <typename TWork>
  bool RunSpread(const std::vector<std::uint64_t>& sizes, TWork work);
  bool WriteArchive();
  // Each item's stored size, 0 for an index past the entries: the weights
  // RunSpread spreads the extraction by.
  std::vector<std::uint64_t> ExtractionSizes(const std::vector<TExtraction>& items) const;

  void SetError(int code, std::string message);
  void SetErrorFromArchive();
  void Report(TZipProgressKind kind, std::int64_t size) const;
  // Streams the entry's bytes to sink (which may refuse them), checking
  // size, cap and CRC; false with the error set.
  bool ReadEntry(std::int64_t index, std::uint64_t maxBytes, const std::function<bool(const char*, std::size_t)>& sink);

  zip* Archive = nullptr;
  bool Writing = false;
  std::string ArchivePath;
  std::vector<TAddedFile> Added;
  std::uint64_t ArchiveFileSize = 0;
  std::int64_t BytesToWrite = 0;
  int ErrorCode = 0;
  std::string ErrorMessage;
};

// True for a name that can only name a file directly in the folder it is
// extracted to: not empty, at most 255 bytes, no "/" or "\" (so no folder and
// no absolute path), not "." or "..", no ":" (a drive or a stream), and no NUL
// or other control character.
bool IsPlainEntryName(std::string_view name);

}  // namespace brisel
