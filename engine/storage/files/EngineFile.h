// The file object the rest of the engine holds: a table's data, index and
// BLOB files (through TBufferedFile), a directory's lock file, backups, and
// the files that upgrade, verify, import and export open directly.
//
// It owns one handle on a shared file object of the file layer, obtained
// through the engine's registry, and turns every failure into an engine
// error that names the file (EBriselEngineError, TableName = the file name).
//
//   TEngineFile f(GetDataEngine());
//   f.SetFileName("/data/Box.dat");
//   f.Open();                             // 11010 when missing, 11013 ...
//   f.ReadAt(0, header, 512, false);      // 9217 on a short read
//   f.Close();
//
// Names are looked up without letter case (exact name first). A seek and
// the transfer after it are one step only inside BeginFileAccess /
// EndFileAccess; ReadAt and WriteAt do that bracket themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/FileLayer.h"

namespace brisel {

// Name and flags (TFileSettings): the owner sets them before opening or
// creating; ReadOnly also comes back set when the open had to fall back to
// reading only.
class TEngineFile : public TFileSettings {
 public:
  explicit TEngineFile(TDataEngine& engine);
  // Closes the file when it is open. A destructor cannot raise: an owner
  // that wrote the file closes it itself to learn of a failed close.
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  TDataEngine& Engine() const { return Owner; }
  bool InMemory() const { return IsInMemory; }
  void SetInMemory(bool value) { IsInMemory = value; }
  // CreateFile then makes the file only when the name is free (as
  // CreateNewFile does), so that a table made under a generated name can
  // never truncate another process's file.
  bool CreateOnlyNew() const { return OnlyNew; }
  void SetCreateOnlyNew(bool value) { OnlyNew = value; }

  bool IsOpen() const { return Opened; }
  std::int32_t Handle() const { return FileHandle; }
  // The shared file object while open, else nullptr.
  TBaseFile* FileObject() const { return File.get(); }

  // --- operations

  // Opens the existing file; nothing when already open.
  virtual void Open();
  // Closes the handle; nothing when not open. Raises 9218 when the last
  // close of a file written since it was opened fails (a network file
  // system may report a lost write only then); the file is closed then all
  // the same.
  virtual void Close();
  // Keeps the closed file's OS handle for a later Resume, sharing the file
  // with no one meanwhile (TFileRegistry::ParkFile). False, still open,
  // where the file cannot be parked.
  bool Park();
  // Open again through the parked handle, sharing the file as share says
  // (OsResumeFile); false, with nothing open or parked any more, when the
  // name no longer leads to the parked file or the file is open anew
  // elsewhere in the process.
  bool Resume(TResumeShare share = TResumeShare::Locked);
  // The file's size when the last true Resume looked that its name leads
  // to it (no call of its own; GetSize asks the system again).
  std::int64_t SizeAtResume() const { return File ? File->SizeAtResume() : 0; }
  bool IsParked() const { return ParkedFile != nullptr; }
  // Closes a parked handle (also done by Open, CreateFile and Close).
  void DropParked() { ParkedFile.reset(); }
  // Creates (or truncates) the file and opens it exclusively; see
  // CreateOnlyNew.
  virtual void CreateFile();
  // Creates the file only when no file of the name exists, here or in
  // another process (one atomic step), and opens it exclusively; 11013 when
  // the name is taken.
  virtual void CreateNewFile();
  // By name; an open file cannot be deleted or renamed (11013).
  virtual void DeleteFile();
  virtual void RenameFile(std::string_view newName);
  // Puts this closed file in the place of targetName, whose earlier file
  // gives way (on disk in one step, so the name always holds one of the two
  // whole), and keeps the new name. 11013 when either file is open; both
  // stay as they were on failure.
  virtual void ReplaceFile(std::string_view targetName);

  // Writes this file's compressed image into a new file (in memory when
  // this file is); an earlier file of that name gives way only to a
  // complete image.
  virtual void CompressToFile(std::string_view targetName, std::uint8_t level, const TFileProgress& progress = {},
                              std::uint16_t step = 0);
  // Rebuilds this file from an image file.
  virtual void DecompressFromFile(std::string_view sourceName, const TFileProgress& progress = {},
                                  std::uint16_t step = 0);
  // Appends this file's image to targetFile at its position.
  virtual void CompressInto(TEngineFile& targetFile, std::uint8_t level, const TFileProgress& progress = {},
                            std::uint16_t step = 0);
  // Rebuilds this file from the image at sourceFile's position that restores
  // size bytes.
  virtual void DecompressFrom(TEngineFile& sourceFile, std::int64_t size, const TFileProgress& progress = {},
                              std::uint16_t step = 0);
  // Moves sourceFile past such an image.
  virtual void SkipCompressed(TEngineFile& sourceFile, std::int64_t size);

  // At the handle's position. Raises 9217 when fewer than count bytes come
  // and short reads are not allowed, on any failure, or when not open.
  virtual std::int32_t Read(void* buffer, std::int32_t count, bool allowShortRead);
  // Raises 9218 unless all count bytes are written. A count of 0 sets the
  // end of the file at the position.
  virtual void Write(const void* buffer, std::int32_t count);
  // Raises 9218 when the operating system cannot flush.
  virtual void Flush();

  // origin 0 start, 1 current, 2 end. The new position; 0 when not open.
  std::int64_t Seek(int origin, std::int64_t offset);
  // 0 when not open; the position stays where it was. 9217 when the system
  // cannot tell.
  std::int64_t GetSize();
  // lock (true) or unlock (false) a byte range; never waits. False when not
  // open or refused.
  bool LockRange(bool lock, std::int64_t offset, std::int64_t length);
  // Whether LockRange(true, ...) would be granted now; locks nothing. False
  // when not open.
  bool RangeLockable(std::int64_t offset, std::int64_t length);
  // Registered, or (disk files) present on disk.
  bool Exists();

  void BeginFileAccess();
  void EndFileAccess();

  // Moves on with every write, truncation, open, close and image restore
  // through this object, so that bytes read through it stay known to equal
  // the file's for as long as the stamp stands (while the caller's locks
  // keep every other writer out).
  std::uint64_t WriteStamp() const { return Writes; }

  // Seek and transfer as one step under the file's access section.
  std::int32_t ReadAt(std::int64_t offset, void* buffer, std::int32_t count, bool allowShortRead);
  virtual void WriteAt(std::int64_t offset, const void* buffer, std::int32_t count);

 protected:
  // n, the result of a read of count bytes, or 9217 raised as Read says.
  std::int32_t CheckedRead(std::int32_t n, std::int32_t count, bool allowShortRead);
  // Raises code naming this file.
  [[noreturn]] void RaiseFileError(std::uint16_t code) const;
  // Raises the absolute value of a negative registry or image result.
  void CheckResult(std::int32_t result) const;

 private:
  // Gives the handle back to the registry and forgets the file object;
  // the registry's result.
  std::int32_t ReleaseHandle();
  // Holds the handle of a successful create or open.
  void Attach(std::shared_ptr<TBaseFile> object, std::int32_t result, bool readOnlyAfter,
              bool readOnlyByAttributeAfter);
  // The open file object, or raises code naming the file.
  TBaseFile& OpenObject(std::uint16_t code) const;

  TDataEngine& Owner;
  std::shared_ptr<TBaseFile> File;
  std::shared_ptr<TBaseFile> ParkedFile;
  std::int32_t FileHandle = 0;
  bool IsInMemory = false;
  bool OnlyNew = false;
  bool Opened = false;
  std::uint64_t Writes = 0;
  // What each BeginFileAccess entered (nullptr when the file was closed),
  // so that EndFileAccess leaves that section even if the file closed since.
  std::vector<std::shared_ptr<TBaseFile>> AccessStack;
};

// Holds a file's access section for a scope.
class TFileAccess {
 public:
  explicit TFileAccess(TEngineFile& file) : File(file) { file.BeginFileAccess(); }
  ~TFileAccess() { File.EndFileAccess(); }
  TFileAccess(const TFileAccess&) = delete;
  TFileAccess& operator=(const TFileAccess&) = delete;

 private:
  TEngineFile& File;
};

}  // namespace brisel
