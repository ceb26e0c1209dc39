#include "engine/storage/engine/FileImages.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/CipherHooks.h"
#include "engine/storage/engine/EngineSettings.h"
#include "engine/storage/engine/FileRegistry.h"
#include "engine/storage/files/FileLayer.h"

namespace brisel {
namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// Closes a registry handle when the scope ends, unless closed before.
class TRegistryHandle {
 public:
  TRegistryHandle(TFileRegistry& registry, const std::shared_ptr<TBaseFile>& file, bool inMemory, std::int32_t handle)
      : Registry(registry), File(file), InMemory(inMemory), Handle(handle) {}
  ~TRegistryHandle() { Close(); }
  TRegistryHandle(const TRegistryHandle&) = delete;
  TRegistryHandle& operator=(const TRegistryHandle&) = delete;

  // The registry's result; 0 once closed.
  std::int32_t Close() {
    if (!File) return 0;
    const std::int32_t result = Registry.CloseFile(File.get(), InMemory, Handle);
    File.reset();
    return result;
  }

 private:
  TFileRegistry& Registry;
  std::shared_ptr<TBaseFile> File;
  bool InMemory;
  std::int32_t Handle;
};

// A file made under a name of its own beside its final place; deleted when
// the scope ends unless kept. Its handle must be closed by then.
class TWorkFile {
 public:
  TWorkFile(TFileRegistry& registry, std::string name, bool inMemory)
      : Registry(registry), Name(std::move(name)), InMemory(inMemory) {}
  ~TWorkFile() {
    if (!Kept) Registry.DeleteFile(Name, InMemory);
  }
  TWorkFile(const TWorkFile&) = delete;
  TWorkFile& operator=(const TWorkFile&) = delete;

  const std::string& FileName() const { return Name; }
  void Keep() { Kept = true; }

 private:
  TFileRegistry& Registry;
  std::string Name;
  bool InMemory;
  bool Kept = false;
};

// Work files are recognisable by their extension.
constexpr std::string_view WorkFileExtension = ".tmp";

// ---------------------------------------------------------------------------
// Image copying

// One file object and handle, seen as a stream at the handle's position.
struct TImageStream {
  TBaseFile& File;
  std::int32_t Handle;

  std::int32_t Read(void* buffer, std::int32_t count) const { return File.Read(Handle, buffer, count); }
  bool Write(const void* buffer, std::int32_t count) const { return File.Write(Handle, buffer, count) == count; }
  std::int64_t Position() const { return File.Seek(Handle, 1, 0); }
  // False also for a handle the file no longer knows (dropped at engine
  // deactivation), whose reads would otherwise pass for an empty file.
  bool MoveTo(std::int64_t offset) const {
    return File.FindHandle(Handle) >= 0 && File.Seek(Handle, 0, offset) == offset;
  }
};

// Reports 0, then whenever the percentage grew by Step, then 100; nothing
// at all without a listener.
class TProgress {
 public:
  TProgress(const TFileProgress& listener, std::string_view fileName, std::uint16_t step)
      : Listener(listener), FileName(fileName), Step(step) {}

  void Start(std::int64_t total) {
    Whole = total;
    Done = 0;
    Last = 0;
    if (Listener) Listener(FileName, 0);
  }
  void Add(std::int64_t count) {
    if (!Listener) return;
    Done += count;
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

[[noreturn]] void RaiseDamagedImage() { RaiseError(BRISEL_UNCOMPRESS); }

void CheckLevel(std::uint8_t level) {
  if (level > ImageMaxLevel) RaiseError(BRISEL_COMPRESS);
}

// Writes the image of the whole source at the target's position.
std::int32_t WriteImage(const TCipherHooks& cipher, const TMD5Digest& marker, const TImageStream& source,
                        const TImageStream& target, std::uint8_t level, TProgress& progress) {
  CheckLevel(level);
  const std::int64_t size = source.File.GetSize();
  if (size < 0 || !source.MoveTo(0)) return -BRISEL_READERR;
  progress.Start(size);
  if (level != 0) {
    std::uint8_t header[ImageHeaderSize];
    std::copy(marker.begin(), marker.end(), header);
    header[ImageMarkerSize] = level;
    if (!target.Write(header, ImageHeaderSize)) return -BRISEL_WRITEERR;
  }
  std::vector<std::uint8_t> piece(ImageChunkSize);
  for (;;) {
    const std::int32_t n = source.Read(piece.data(), ImageChunkSize);
    if (n < 0) return -BRISEL_READERR;
    if (n > 0) {
      if (level != 0) {
        const std::vector<std::uint8_t> packed =
            cipher.CompressBuffer(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)), level);
        // A chunk that a reader would refuse is never written.
        if (packed.empty() || packed.size() > static_cast<std::size_t>(ImageMaxStoredChunk)) {
          RaiseError(BRISEL_COMPRESS);
        }
        std::uint8_t length[ImageLengthSize];
        StoreInt32(length, static_cast<std::int32_t>(packed.size()));
        if (!target.Write(length, ImageLengthSize) ||
            !target.Write(packed.data(), static_cast<std::int32_t>(packed.size()))) {
          return -BRISEL_WRITEERR;
        }
      } else if (!target.Write(piece.data(), n)) {
        return -BRISEL_WRITEERR;
      }
      progress.Add(n);
    }
    if (n < ImageChunkSize) break;
  }
  progress.Finish();
  return 0;
}

// Where the restored bytes go: a file rebuilt from offset 0, or nowhere.
struct TImageSink {
  const TImageStream* Target;  // nullptr: discard

  bool Put(const std::uint8_t* data, std::size_t count) const {
    return Target == nullptr || Target->Write(data, static_cast<std::int32_t>(count));
  }
};

// How much an image restores: a known size (inside a container), or
// everything up to the end of a stand-alone image file (Size < 0).
struct TImageExtent {
  std::int64_t Size;
  // Progress counts the image bytes read (stand-alone) or the bytes restored.
  bool CountImageBytes;

  bool Known() const { return Size >= 0; }
  bool Complete(std::int64_t written) const { return Known() && written >= Size; }
};

// Restores the image at the source's position. A chunk may only be short as
// the last one, and a known size must be met exactly: anything else is a
// damaged or truncated image (15002).
std::int32_t ReadImage(const TCipherHooks& cipher, const TMD5Digest& marker, const TImageStream& source,
                       const TImageSink& sink, TImageExtent extent, TProgress* progress) {
  const std::int64_t start = source.Position();
  if (start < 0) return -BRISEL_READERR;
  std::uint8_t header[ImageHeaderSize];
  const std::int32_t got = source.Read(header, ImageMarkerSize);
  if (got < 0) return -BRISEL_READERR;
  bool compressed = got == ImageMarkerSize && std::equal(marker.begin(), marker.end(), header);
  std::int64_t imageBytes = 0;
  if (compressed) {
    const std::int32_t levelRead = source.Read(&header[ImageMarkerSize], 1);
    if (levelRead < 0) return -BRISEL_READERR;
    if (levelRead != 1 || header[ImageMarkerSize] > ImageMaxLevel) RaiseDamagedImage();
    compressed = header[ImageMarkerSize] != 0;
    imageBytes = ImageHeaderSize;
  } else if (!source.MoveTo(start)) {
    return -BRISEL_READERR;
  }
  if (sink.Target != nullptr && !sink.Target->MoveTo(0)) return -BRISEL_WRITEERR;
  if (progress) {
    const std::int64_t total = extent.CountImageBytes ? source.File.GetSize() - start - imageBytes : extent.Size;
    progress->Start(total);
  }

  std::int64_t written = 0;
  if (compressed) {
    std::vector<std::uint8_t> stored(ImageMaxStoredChunk);
    bool sawShortChunk = false;
    while (!extent.Complete(written)) {
      std::uint8_t length[ImageLengthSize];
      const std::int32_t r = source.Read(length, ImageLengthSize);
      if (r < 0) return -BRISEL_READERR;
      if (r == 0 && !extent.Known()) break;  // the end of the image file
      if (r != ImageLengthSize) RaiseDamagedImage();
      const std::int32_t n = LoadInt32(length);
      if (n == 0 && !extent.Known()) break;
      if (n <= 0 || n > ImageMaxStoredChunk || sawShortChunk) RaiseDamagedImage();
      const std::int32_t chunkRead = source.Read(stored.data(), n);
      if (chunkRead < 0) return -BRISEL_READERR;
      if (chunkRead != n) RaiseDamagedImage();
      const std::vector<std::uint8_t> out = cipher.DecompressBuffer(
          std::span<const std::uint8_t>(stored.data(), static_cast<std::size_t>(n)), ImageChunkSize);
      if (out.empty()) RaiseDamagedImage();
      if (extent.Known() && static_cast<std::int64_t>(out.size()) > extent.Size - written) RaiseDamagedImage();
      sawShortChunk = out.size() < static_cast<std::size_t>(ImageChunkSize);
      if (!sink.Put(out.data(), out.size())) return -BRISEL_WRITEERR;
      written += static_cast<std::int64_t>(out.size());
      if (progress) progress->Add(extent.CountImageBytes ? n + ImageLengthSize : static_cast<std::int64_t>(out.size()));
    }
  } else {
    std::vector<std::uint8_t> piece(ImageChunkSize);
    while (!extent.Complete(written)) {
      const std::int32_t want =
          extent.Known() ? static_cast<std::int32_t>(std::min<std::int64_t>(ImageChunkSize, extent.Size - written))
                         : ImageChunkSize;
      const std::int32_t r = source.Read(piece.data(), want);
      if (r < 0) return -BRISEL_READERR;
      if (r == 0) {
        if (!extent.Known()) break;
        RaiseDamagedImage();
      }
      if (!sink.Put(piece.data(), static_cast<std::size_t>(r))) return -BRISEL_WRITEERR;
      written += r;
      if (progress) progress->Add(r);
      if (!extent.Known() && r < want) break;
    }
  }
  // A rebuilt file ends where its image ends, whatever it held before.
  if (sink.Target != nullptr && sink.Target->File.Write(sink.Target->Handle, nullptr, 0) != 0) {
    return -BRISEL_WRITEERR;
  }
  if (progress) progress->Finish();
  return 0;
}

}  // namespace

std::int32_t TFileImages::CompressToFile(TBaseFile& source, std::int32_t sourceHandle, bool targetInMemory,
                                         std::string_view targetName, std::uint8_t level, const TFileProgress& progress,
                                         std::uint16_t step) {
  CheckLevel(level);
  if (Registry.IsFileOpen(targetName, targetInMemory)) return -BRISEL_OSEACCES;
  // A crash or a full disk in the middle must never leave a short image,
  // which would restore as a shorter file: the new image is written beside
  // the old one and takes its place only when complete.
  const std::string workName =
      Registry.GetUniqueFileName(RegistryFolderOf(targetName), WorkFileExtension, targetInMemory);
  std::shared_ptr<TBaseFile> image;
  const std::int32_t handle = Registry.CreateFile(workName, targetInMemory, image, {});
  if (handle < 0) return handle;
  TWorkFile work(Registry, workName, targetInMemory);
  TRegistryHandle closer(Registry, image, targetInMemory, handle);
  std::int32_t result = 0;
  {
    std::scoped_lock sections(source.AccessSection(), image->AccessSection());
    TProgress listener(progress, source.FileName(), step);
    result =
        WriteImage(Cipher, Config.CompressionMarkerDigest(), {source, sourceHandle}, {*image, handle}, level, listener);
  }
  // The image is complete only when its bytes reached the disk (before
  // its name can stand for the earlier file's, a crash included) and its
  // file also closed well.
  if (result >= 0 && !image->Flush(handle)) result = -BRISEL_WRITEERR;
  const std::int32_t closed = closer.Close();
  if (result >= 0) result = closed;
  if (result >= 0) result = Registry.PutFileInPlace(work.FileName(), targetInMemory, targetName);
  if (result >= 0) work.Keep();
  return result;
}

std::int32_t TFileImages::DecompressFromFile(TBaseFile& target, std::int32_t targetHandle, bool sourceInMemory,
                                             std::string_view sourceName, const TFileProgress& progress,
                                             std::uint16_t step) {
  std::shared_ptr<TBaseFile> source;
  bool readOnlyByAttribute = false;
  bool readOnly = true;
  const std::int32_t handle =
      Registry.OpenFile(sourceName, sourceInMemory, source, readOnlyByAttribute, readOnly, {.Exclusive = true});
  if (handle < 0) return handle;
  TRegistryHandle closer(Registry, source, sourceInMemory, handle);
  std::scoped_lock sections(source->AccessSection(), target.AccessSection());
  TProgress listener(progress, target.FileName(), step);
  const TImageStream rebuilt{target, targetHandle};
  return ReadImage(Cipher, Config.CompressionMarkerDigest(), {*source, handle}, {&rebuilt}, {-1, true}, &listener);
}

std::int32_t TFileImages::CompressInto(TBaseFile& source, std::int32_t sourceHandle, TBaseFile& target,
                                       std::int32_t targetHandle, std::uint8_t level, const TFileProgress& progress,
                                       std::uint16_t step) {
  // Appending a file to itself would read what it just wrote.
  if (&source == &target) return -BRISEL_OSEACCES;
  std::scoped_lock sections(source.AccessSection(), target.AccessSection());
  TProgress listener(progress, source.FileName(), step);
  return WriteImage(Cipher, Config.CompressionMarkerDigest(), {source, sourceHandle}, {target, targetHandle}, level,
                    listener);
}

std::int32_t TFileImages::DecompressFrom(TBaseFile& target, std::int32_t targetHandle, TBaseFile& source,
                                         std::int32_t sourceHandle, std::int64_t size, const TFileProgress& progress,
                                         std::uint16_t step) {
  if (&source == &target) return -BRISEL_OSEACCES;
  if (size < 0) RaiseDamagedImage();
  std::scoped_lock sections(source.AccessSection(), target.AccessSection());
  TProgress listener(progress, target.FileName(), step);
  const TImageStream rebuilt{target, targetHandle};
  return ReadImage(Cipher, Config.CompressionMarkerDigest(), {source, sourceHandle}, {&rebuilt}, {size, false},
                   &listener);
}

std::int32_t TFileImages::SkipCompressed(TBaseFile& source, std::int32_t sourceHandle, std::int64_t size) {
  if (size < 0) RaiseDamagedImage();
  TGuard section(source.AccessSection());
  return ReadImage(Cipher, Config.CompressionMarkerDigest(), {source, sourceHandle}, {nullptr}, {size, false}, nullptr);
}

}  // namespace brisel
