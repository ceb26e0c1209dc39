// The engine's registry of open disk and in-memory files, unique temporary
// names, listing by mask, and compressed file images.
#include "engine/storage/engine/FileRegistry.h"


#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/FileLayer.h"

namespace brisel {
namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;
using TFileList = std::vector<std::shared_ptr<TBaseFile>>;

// The name without its folder, and without its extension unless asked.
std::string ListedName(std::string_view Name, bool WithExtension) {
  const auto slash = Name.find_last_of("/\\");
  if (slash != std::string_view::npos) Name.remove_prefix(slash + 1);
  if (!WithExtension) {
    const auto dot = Name.rfind('.');
    if (dot != std::string_view::npos) Name = Name.substr(0, dot);
  }
  return std::string(Name);
}

bool IsSharedTempFolder(const std::string& Folder) {
  if (Folder.empty()) return false;
  return AddTrailingPathDelimiter(OsResolveFileName(Folder)) ==
         AddTrailingPathDelimiter(OsResolveFileName(OsTempDirectory()));
}

// Position of File in List by identity; npos when absent. Never looks
// inside File, which the caller may hold past its registration.
std::size_t PositionOf(const TFileList& List, const TBaseFile* File) {
  for (std::size_t i = 0; i < List.size(); ++i)
    if (List[i].get() == File) return i;
  return static_cast<std::size_t>(-1);
}

// The file registered as Name (a registry name), or nullptr; Index is its
// position or where it would go. The caller holds the list's section.
std::shared_ptr<TBaseFile> FindIn(const TFileList& List, const std::string& Name, std::size_t& Index) {
  auto it = std::lower_bound(List.begin(), List.end(), Name, [](const std::shared_ptr<TBaseFile>& f, const std::string& n) {
    return CompareFileNames(f->FileName(), n) < 0;
  });
  Index = static_cast<std::size_t>(it - List.begin());
  return (it != List.end() && CompareFileNames((*it)->FileName(), Name) == 0) ? *it : nullptr;
}

// A new file object of the list's kind, named.
std::shared_ptr<TBaseFile> NewFileObject(bool InMemory, const std::string& Name) {
  std::shared_ptr<TBaseFile> file;
  if (InMemory)
    file = std::make_shared<TMemoryFile>();
  else
    file = std::make_shared<TPhysicalFile>();
  file->SetFileName(Name);
  return file;
}

void SetOpenFlags(TBaseFile& File, bool Exclusive, bool Temporary, bool Hidden) {
  File.SetExclusive(Exclusive);
  File.SetTemporary(Temporary);
  File.SetHidden(Hidden);
}

// Closes a registry handle when the scope ends.
class TRegistryHandle {
 public:
  TRegistryHandle(TDataEngine& Engine, const std::shared_ptr<TBaseFile>& File, bool InMemory, std::int32_t Handle)
      : Engine(Engine), File(File), InMemory(InMemory), Handle(Handle) {}
  ~TRegistryHandle() { Engine.CloseFile(File.get(), InMemory, Handle); }
  TRegistryHandle(const TRegistryHandle&) = delete;
  TRegistryHandle& operator=(const TRegistryHandle&) = delete;

 private:
  TDataEngine& Engine;
  std::shared_ptr<TBaseFile> File;
  bool InMemory;
  std::int32_t Handle;
};

// ---------------------------------------------------------------------------
// Image copying

// One file object and handle, seen as a stream at the handle's position.
struct TImageStream {
  TBaseFile& File;
  std::int32_t Handle;

  std::int32_t Read(void* Buffer, std::int32_t Count) const { return File.Read(Handle, Buffer, Count); }
  bool Write(const void* Buffer, std::int32_t Count) const { return File.Write(Handle, Buffer, Count) == Count; }
  std::int64_t Position() const { return File.Seek(Handle, 1, 0); }
  // False also for a handle the file no longer knows (dropped at engine
  // deactivation), whose reads would otherwise pass for an empty file.
  bool MoveTo(std::int64_t Offset) const {
    return File.FindHandle(Handle) >= 0 && File.Seek(Handle, 0, Offset) == Offset;
  }
};

// Reports 0, then whenever the percentage grew by Step, then 100; nothing
// at all without a listener.
class TProgress {
 public:
  TProgress(const TFileProgress& Listener, std::string_view FileName, std::uint16_t Step)
      : Listener(Listener), FileName(FileName), Step(Step) {}

  void Start(std::int64_t Total) {
    Whole = Total;
    Done = 0;
    Last = 0;
    if (Listener) Listener(FileName, 0);
  }
  void Add(std::int64_t Count) {
    if (!Listener) return;
    Done += Count;
    const std::int64_t percent = Whole > 0 ? std::min<std::int64_t>(100, Done * 100 / Whole) : 100;
    if (percent >= Last + Step) {
      Last = percent;
      Listener(FileName, static_cast<std::uint16_t>(percent));
    }
  }
  void Finish() {
    if (Listener) Listener(FileName, 100);
  }

 private:
  const TFileProgress& Listener;
  std::string FileName;
  std::int64_t Step;
  std::int64_t Whole = 0;
  std::int64_t Done = 0;
  std::int64_t Last = 0;
};

void PutInt32LE(std::uint8_t* Out, std::int32_t Value) {
  const auto v = static_cast<std::uint32_t>(Value);
  for (int i = 0; i < 4; ++i) Out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t GetInt32LE(const std::uint8_t* In) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(In[i]) << (8 * i);
  return static_cast<std::int32_t>(v);
}

[[noreturn]] void RaiseDamagedImage() { RaiseError(BRISEL_UNCOMPRESS); }

void CheckLevel(std::uint8_t Level) {
  if (Level > ImageMaxLevel) RaiseError(BRISEL_COMPRESS);
}

// Writes the image of the whole source at the target's position.
std::int32_t WriteImage(const TDataEngine& Engine, const TImageStream& Source, const TImageStream& Target,
                        std::uint8_t Level, TProgress& Progress) {
  CheckLevel(Level);
  const std::int64_t size = Source.File.GetSize();
  if (size < 0 || !Source.MoveTo(0)) return -BRISEL_READERR;
  Progress.Start(size);
  if (Level != 0) {
    std::uint8_t header[ImageHeaderSize];
    const TMD5Digest& marker = Engine.CompressionMarkerDigest();
    std::copy(marker.begin(), marker.end(), header);
    header[ImageMarkerSize] = Level;
    if (!Target.Write(header, ImageHeaderSize)) return -BRISEL_WRITEERR;
  }
  std::vector<std::uint8_t> piece(ImageChunkSize);
  for (;;) {
    const std::int32_t n = Source.Read(piece.data(), ImageChunkSize);
    if (n < 0) return -BRISEL_READERR;
    if (n > 0) {
      if (Level != 0) {
        const std::vector<std::uint8_t> packed =
            Engine.CompressBuffer(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)), Level);
        // A chunk that a reader would refuse is never written.
        if (packed.empty() || packed.size() > static_cast<std::size_t>(ImageMaxStoredChunk)) {
          RaiseError(BRISEL_COMPRESS);
        }
        std::uint8_t length[ImageLengthSize];
        PutInt32LE(length, static_cast<std::int32_t>(packed.size()));
        if (!Target.Write(length, ImageLengthSize) ||
            !Target.Write(packed.data(), static_cast<std::int32_t>(packed.size()))) {
          return -BRISEL_WRITEERR;
        }
      } else if (!Target.Write(piece.data(), n)) {
        return -BRISEL_WRITEERR;
      }
      Progress.Add(n);
    }
    if (n < ImageChunkSize) break;
  }
  Progress.Finish();
  return 0;
}

// Where the restored bytes go: a file rebuilt from offset 0, or nowhere.
struct TImageSink {
  const TImageStream* Target;  // nullptr: discard

  bool Put(const std::uint8_t* Data, std::size_t Count) const {
    return Target == nullptr || Target->Write(Data, static_cast<std::int32_t>(Count));
  }
};

// How much an image restores: a known size (inside a container), or
// everything up to the end of a stand-alone image file (Size < 0).
struct TImageExtent {
  std::int64_t Size;
  // Progress counts the image bytes read (stand-alone) or the bytes restored.
  bool CountImageBytes;

  bool Known() const { return Size >= 0; }
  bool Complete(std::int64_t Written) const { return Known() && Written >= Size; }
};

// Restores the image at the source's position. A chunk may only be short as
// the last one, and a known size must be met exactly: anything else is a
// damaged or truncated image (15002).
std::int32_t ReadImage(const TDataEngine& Engine, const TImageStream& Source, const TImageSink& Sink,
                       TImageExtent Extent, TProgress* Progress) {
  const std::int64_t start = Source.Position();
  if (start < 0) return -BRISEL_READERR;
  std::uint8_t header[ImageHeaderSize];
  const std::int32_t got = Source.Read(header, ImageMarkerSize);
  if (got < 0) return -BRISEL_READERR;
  const TMD5Digest& marker = Engine.CompressionMarkerDigest();
  bool compressed = got == ImageMarkerSize && std::equal(marker.begin(), marker.end(), header);
  std::int64_t imageBytes = 0;
  if (compressed) {
    const std::int32_t levelRead = Source.Read(&header[ImageMarkerSize], 1);
    if (levelRead < 0) return -BRISEL_READERR;
    if (levelRead != 1 || header[ImageMarkerSize] > ImageMaxLevel) RaiseDamagedImage();
    compressed = header[ImageMarkerSize] != 0;
    imageBytes = ImageHeaderSize;
  } else if (!Source.MoveTo(start)) {
    return -BRISEL_READERR;
  }
  if (Sink.Target != nullptr && !Sink.Target->MoveTo(0)) return -BRISEL_WRITEERR;
  if (Progress) {
    const std::int64_t total = Extent.CountImageBytes ? Source.File.GetSize() - start - imageBytes : Extent.Size;
    Progress->Start(total);
  }

  std::int64_t written = 0;
  if (compressed) {
    std::vector<std::uint8_t> stored(ImageMaxStoredChunk);
    bool sawShortChunk = false;
    while (!Extent.Complete(written)) {
      std::uint8_t length[ImageLengthSize];
      const std::int32_t r = Source.Read(length, ImageLengthSize);
      if (r < 0) return -BRISEL_READERR;
      if (r == 0 && !Extent.Known()) break;  // the end of the image file
      if (r != ImageLengthSize) RaiseDamagedImage();
      const std::int32_t n = GetInt32LE(length);
      if (n == 0 && !Extent.Known()) break;
      if (n <= 0 || n > ImageMaxStoredChunk || sawShortChunk) RaiseDamagedImage();
      const std::int32_t chunkRead = Source.Read(stored.data(), n);
      if (chunkRead < 0) return -BRISEL_READERR;
      if (chunkRead != n) RaiseDamagedImage();
      const std::vector<std::uint8_t> out = Engine.DecompressBuffer(
          std::span<const std::uint8_t>(stored.data(), static_cast<std::size_t>(n)), ImageChunkSize);
      if (out.empty()) RaiseDamagedImage();
      if (Extent.Known() && static_cast<std::int64_t>(out.size()) > Extent.Size - written) RaiseDamagedImage();
      sawShortChunk = out.size() < static_cast<std::size_t>(ImageChunkSize);
      if (!Sink.Put(out.data(), out.size())) return -BRISEL_WRITEERR;
      written += static_cast<std::int64_t>(out.size());
      if (Progress) Progress->Add(Extent.CountImageBytes ? n + ImageLengthSize : static_cast<std::int64_t>(out.size()));
    }
  } else {
    std::vector<std::uint8_t> piece(ImageChunkSize);
    while (!Extent.Complete(written)) {
      const std::int32_t want = Extent.Known()
                                    ? static_cast<std::int32_t>(std::min<std::int64_t>(ImageChunkSize, Extent.Size - written))
                                    : ImageChunkSize;
      const std::int32_t r = Source.Read(piece.data(), want);
      if (r < 0) return -BRISEL_READERR;
      if (r == 0) {
        if (!Extent.Known()) break;
        RaiseDamagedImage();
      }
      if (!Sink.Put(piece.data(), static_cast<std::size_t>(r))) return -BRISEL_WRITEERR;
      written += r;
      if (Progress) Progress->Add(r);
      if (!Extent.Known() && r < want) break;
    }
  }
  // A rebuilt file ends where its image ends, whatever it held before.
  if (Sink.Target != nullptr && Sink.Target->File.Write(Sink.Target->Handle, nullptr, 0) != 0) {
    return -BRISEL_WRITEERR;
  }
  if (Progress) Progress->Finish();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

int CompareFileNames(std::string_view A, std::string_view B) { return CompareShortText(TrimBlanks(A), TrimBlanks(B)); }

std::string RegistryFileName(std::string_view Name) { return NormalizePathDelimiters(TrimBlanks(Name)); }

bool FileNameMatchesMask(std::string_view Name, std::string_view Mask) {
  return WildcardMatch(Name, Mask, false, std::string_view(), false);
}

std::string UniqueNamePrefix(std::uint32_t ThreadId) { return std::to_string(ThreadId).substr(0, 5); }

// ---------------------------------------------------------------------------
// Registry

bool TDataEngine::FindFile(std::string_view Name, bool InMemory, std::size_t& Index) {
  const std::string name = RegistryFileName(Name);
  TGuard guard(FileSection(InMemory));
  return FindIn(FileList(InMemory), name, Index) != nullptr;
}

bool TDataEngine::FileExists(std::string_view Name, bool InMemory) {
  std::size_t index = 0;
  if (FindFile(Name, InMemory, index)) return true;
  return !InMemory && !TrimBlanks(Name).empty() && OsFileExists(RegistryFileName(Name));
}

std::int32_t TDataEngine::CreateFile(std::string_view Name, bool InMemory, std::shared_ptr<TBaseFile>& File,
                                     bool Temporary, bool Hidden) {
  const std::string name = RegistryFileName(Name);
  if (name.empty()) return -BRISEL_OSENOENT;
  TGuard guard(FileSection(InMemory));
  TFileList& list = FileList(InMemory);
  std::size_t index = 0;
  std::shared_ptr<TBaseFile> file = FindIn(list, name, index);
  const bool known = file != nullptr;
  if (known && file->OpenCount() > 0) return -BRISEL_OSEACCES;
  if (!known) file = NewFileObject(InMemory, name);
  SetOpenFlags(*file, true, Temporary, Hidden);
  const std::int32_t handle = file->CreateFile();
  if (handle < 0) return handle;
  if (!known) list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), file);
  File = std::move(file);
  return handle;
}

std::int32_t TDataEngine::OpenFile(std::string_view Name, bool InMemory, std::shared_ptr<TBaseFile>& File,
                                   bool& ReadOnlyByAttribute, bool& ReadOnly, bool Exclusive, bool Temporary,
                                   bool Hidden) {
  const std::string name = RegistryFileName(Name);
  TGuard guard(FileSection(InMemory));
  TFileList& list = FileList(InMemory);
  std::size_t index = 0;
  std::shared_ptr<TBaseFile> file = FindIn(list, name, index);
  const bool known = file != nullptr;
  if (known) {
    const bool open = file->OpenCount() > 0;
    if (open && (file->Exclusive() || Exclusive)) return -BRISEL_OSEACCES;
    if (!open) SetOpenFlags(*file, Exclusive, Temporary, Hidden);
  } else {
    if (InMemory || name.empty()) return -BRISEL_OSENOENT;
    file = NewFileObject(false, name);
    SetOpenFlags(*file, Exclusive, Temporary, Hidden);
  }
  file->SetReadOnly(ReadOnly);
  const std::int32_t handle = file->OpenFile();
  if (handle < 0) return handle;
  ReadOnly = file->ReadOnly();
  ReadOnlyByAttribute = file->ReadOnlyByAttribute();
  if (!known) list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), file);
  File = std::move(file);
  return handle;
}

std::int32_t TDataEngine::CloseFile(const TBaseFile* File, bool InMemory, std::int32_t Handle) {
  TGuard guard(FileSection(InMemory));
  TFileList& list = FileList(InMemory);
  const std::size_t index = PositionOf(list, File);
  if (index >= list.size()) return -BRISEL_OSENOENT;
  const std::shared_ptr<TBaseFile> file = list[index];
  if (file->FindHandle(Handle) < 0) return -BRISEL_OSENOENT;
  file->CloseFile(Handle);
  if (file->OpenCount() == 0 && (file->Temporary() || !InMemory)) {
    if (file->Temporary()) file->DeleteFile();
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  }
  return 0;
}

std::int32_t TDataEngine::RenameFile(std::string_view OldName, bool InMemory, std::string_view NewName) {
  const std::string oldName = RegistryFileName(OldName);
  const std::string newName = RegistryFileName(NewName);
  TGuard guard(FileSection(InMemory));
  TFileList& list = FileList(InMemory);
  std::size_t index = 0;
  if (FindFile(newName, InMemory, index)) return -BRISEL_OSEACCES;
  if (!FindFile(oldName, InMemory, index)) {
    if (InMemory) return -BRISEL_OSENOENT;
    TPhysicalFile file;
    file.SetFileName(oldName);
    return file.RenameFile(newName);
  }
  const std::shared_ptr<TBaseFile> file = list[index];
  if (file->OpenCount() > 0) return -BRISEL_OSEACCES;
  const std::int32_t result = file->RenameFile(newName);
  if (result < 0) return result;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  FindFile(newName, InMemory, index);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), file);
  return result;
}

std::int32_t TDataEngine::DeleteFile(std::string_view Name, bool InMemory) {
  const std::string name = RegistryFileName(Name);
  TGuard guard(FileSection(InMemory));
  TFileList& list = FileList(InMemory);
  std::size_t index = 0;
  if (!FindFile(name, InMemory, index)) {
    if (InMemory) return -BRISEL_OSENOENT;
    TPhysicalFile file;
    file.SetFileName(name);
    return file.DeleteFile();
  }
  if (list[index]->OpenCount() > 0) return -BRISEL_OSEACCES;
  const std::int32_t result = list[index]->DeleteFile();
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  return result;
}

void TDataEngine::ListFiles(bool InMemory, std::string_view Mask, bool WithExtensions,
                            std::vector<std::string>& List) {
  List.clear();
  if (!InMemory) {
    OsListFiles(List, RegistryFileName(Mask), WithExtensions);
    return;
  }
  const std::string mask = RegistryFileName(Mask);
  TGuard guard(MemoryFilesLock);
  for (const auto& file : MemoryFiles)
    if (FileNameMatchesMask(file->FileName(), mask)) List.push_back(ListedName(file->FileName(), WithExtensions));
}

std::string TDataEngine::GetUniqueFileName(std::string_view Directory, std::string_view Extension, bool InMemory) {
  std::string folder = AddTrailingPathDelimiter(Directory);
  // Predictable names in a folder every user may write to invite races and
  // planted files: they are made only inside this process's own folder.
  if (!InMemory && IsSharedTempFolder(folder)) folder = PrivateTempFolder();
  const std::string prefix = folder + UniqueNamePrefix(OsCurrentThreadId());
  for (std::uint64_t i = 0;; ++i) {
    std::string candidate = prefix + std::to_string(i) + std::string(Extension);
    if (!FileExists(candidate, InMemory)) return candidate;
  }
}

std::string TDataEngine::PrivateTempFolder() {
  TGuard guard(DiskFilesLock);
  const std::uint32_t process = OsCurrentProcessId();
  // A forked child does not share its parent's folder (nor removes it).
  if (!PrivateFolder.empty() && PrivateFolderOwner == process) return PrivateFolder;
  std::string folder = OsCreatePrivateDirectory(OsTempDirectory(), "brisel-");
  if (folder.empty()) RaiseError(OsErrorToEngineError(), {.TableName = OsTempDirectory()});
  PrivateFolder = std::move(folder);
  PrivateFolderOwner = process;
  return PrivateFolder;
}

void TDataEngine::RemovePrivateTempFolder() {
  TGuard guard(DiskFilesLock);
  if (PrivateFolder.empty()) return;
  if (PrivateFolderOwner == OsCurrentProcessId()) {
    std::vector<std::string> names;
    OsFindFiles(names, PrivateFolder + "*", true);
    for (const std::string& name : names) OsDeleteFile(PrivateFolder + name);
    OsRemoveDirectory(PrivateFolder);
  }
  PrivateFolder.clear();
}

std::size_t TDataEngine::RegisteredFileCount(bool InMemory) {
  TGuard guard(FileSection(InMemory));
  return FileList(InMemory).size();
}

void TDataEngine::ClearDiskFiles() {
  TGuard guard(DiskFilesLock);
  while (!DiskFiles.empty()) {
    const std::shared_ptr<TBaseFile> file = std::move(DiskFiles.back());
    DiskFiles.pop_back();
    file->Discard();
    if (file->Temporary()) file->DeleteFile();
  }
}

void TDataEngine::ClearMemoryFiles() {
  TGuard guard(MemoryFilesLock);
  while (!MemoryFiles.empty()) {
    MemoryFiles.back()->Discard();
    MemoryFiles.pop_back();
  }
}

// ---------------------------------------------------------------------------
// Compressed images

std::int32_t TDataEngine::CompressToFile(TBaseFile& Source, std::int32_t SourceHandle, bool TargetInMemory,
                                         std::string_view TargetName, std::uint8_t Level,
                                         const TFileProgress& Progress, std::uint16_t Step) {
  CheckLevel(Level);
  std::shared_ptr<TBaseFile> target;
  const std::int32_t handle = CreateFile(TargetName, TargetInMemory, target, false, false);
  if (handle < 0) return handle;
  TRegistryHandle closer(*this, target, TargetInMemory, handle);
  std::scoped_lock sections(Source.AccessSection(), target->AccessSection());
  TProgress progress(Progress, Source.FileName(), Step);
  return WriteImage(*this, {Source, SourceHandle}, {*target, handle}, Level, progress);
}

std::int32_t TDataEngine::DecompressFromFile(TBaseFile& Target, std::int32_t TargetHandle, bool SourceInMemory,
                                             std::string_view SourceName, const TFileProgress& Progress,
                                             std::uint16_t Step) {
  std::shared_ptr<TBaseFile> source;
  bool readOnlyByAttribute = false;
  bool readOnly = true;
  const std::int32_t handle =
      OpenFile(SourceName, SourceInMemory, source, readOnlyByAttribute, readOnly, true, false, false);
  if (handle < 0) return handle;
  TRegistryHandle closer(*this, source, SourceInMemory, handle);
  std::scoped_lock sections(source->AccessSection(), Target.AccessSection());
  TProgress progress(Progress, Target.FileName(), Step);
  const TImageStream target{Target, TargetHandle};
  return ReadImage(*this, {*source, handle}, {&target}, {-1, true}, &progress);
}

std::int32_t TDataEngine::CompressInto(TBaseFile& Source, std::int32_t SourceHandle, TBaseFile& Target,
                                       std::int32_t TargetHandle, std::uint8_t Level, const TFileProgress& Progress,
                                       std::uint16_t Step) {
  // Appending a file to itself would read what it just wrote.
  if (&Source == &Target) return -BRISEL_OSEACCES;
  std::scoped_lock sections(Source.AccessSection(), Target.AccessSection());
  TProgress progress(Progress, Source.FileName(), Step);
  return WriteImage(*this, {Source, SourceHandle}, {Target, TargetHandle}, Level, progress);
}

std::int32_t TDataEngine::DecompressFrom(TBaseFile& Target, std::int32_t TargetHandle, TBaseFile& Source,
                                         std::int32_t SourceHandle, std::int64_t Size, const TFileProgress& Progress,
                                         std::uint16_t Step) {
  if (&Source == &Target) return -BRISEL_OSEACCES;
  if (Size < 0) RaiseDamagedImage();
  std::scoped_lock sections(Source.AccessSection(), Target.AccessSection());
  TProgress progress(Progress, Target.FileName(), Step);
  const TImageStream target{Target, TargetHandle};
  return ReadImage(*this, {Source, SourceHandle}, {&target}, {Size, false}, &progress);
}

std::int32_t TDataEngine::SkipCompressed(TBaseFile& Source, std::int32_t SourceHandle, std::int64_t Size) {
  if (Size < 0) RaiseDamagedImage();
  TGuard section(Source.AccessSection());
  return ReadImage(*this, {Source, SourceHandle}, {nullptr}, {Size, false}, nullptr);
}

}  // namespace brisel
