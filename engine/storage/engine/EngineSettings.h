// The engine-wide settings (signature, table file extensions, buffer-cache
// limits, lock waits and retries, the large-file switch), their digests, and
// the lock layout that activation fixes from them.
//
// TEngineConfig is the part of the engine object that holds them; callers
// reach it through TDataEngine (Settings(), LockLayout(), the setters):
//
//   TDataEngine& e = GetDataEngine();
//   e.SetLargeFileSupport(true);                  // only while inactive
//   e.Activate("cartavelo.lck");                  // fixes LockLayout()
//   std::int64_t top = e.LockLayout().LockFileTop;
//
// Setters throw EDatabaseError while the engine is active; while it is
// active every thread reads the settings without locks. Short strings are
// cut to 255 bytes; an extension without a leading "." gets one; limits are
// raised to their minimum (buffer sizes 8192, index buffer size 32768,
// buffer counts 16, 8 and 32); a filter threshold above 100 and a read-lock
// count of 0 are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/EngineState.h"

namespace brisel {

// The engine's version number, as backups, table streams and the remote
// protocol carry it.
inline constexpr std::int32_t EngineVersionNumber = 42900;

// The engine-wide settings with their defaults.
struct TEngineSettings {
  // Its MD5 digest stamps every table file, backup, stream and remote message.
  std::string EngineSignature = "PYXGKR_LSL";
  bool ServerMode = false;
  bool LargeFileSupport = false;
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  std::string TableDataTempExtension = ".dat";
  std::string TableIndexTempExtension = ".idx";
  std::string TableBlobTempExtension = ".blb";
  bool CreateTempTablesInDatabase = false;
  std::int32_t MaxTableDataBufferSize = 32768;
  std::int32_t MaxTableDataBufferCount = 8192;
  std::int32_t MaxTableIndexBufferSize = 65536;
  std::int32_t MaxTableIndexBufferCount = 8192;
  std::int32_t MaxTableBlobBufferSize = 32768;
  std::int32_t MaxTableBlobBufferCount = 8192;
  // The memory a private result (a statement's result table that no other
  // process or cursor sees) may keep its cached blocks in, all its files
  // together: 2 MB by default. It is given to a result that outgrew its
  // data cache as its statement fills it again, so that the buffers one
  // fill makes serve the next runs (a result filled once would make them
  // for one read). Its index and BLOB caches keep the
  // limits above and its records take the rest: a result within it is then
  // never written out and read back; a larger one spills as any table does.
  // 0: a result caches as any table.
  std::int32_t MaxResultBufferSize = 2 << 20;
  std::uint8_t TableFilterIndexThreshhold = 1;
  std::uint16_t TableReadLockWaitTime = 3;
  std::uint16_t TableReadLockRetryCount = 32768;
  std::uint16_t TableWriteLockWaitTime = 3;
  std::uint16_t TableWriteLockRetryCount = 32768;
  std::uint16_t TableTransLockWaitTime = 3;
  std::uint16_t TableTransLockRetryCount = 32768;
  std::uint16_t TableMaxReadLockCount = 100;
  // Its MD5 digest opens every compressed file image.
  std::string CompressionMarker = "BRISEL_COMP";
};

// The twelve table file extensions, in the order above.
inline constexpr std::string TEngineSettings::*TableExtensionFields[] = {
    &TEngineSettings::TableDataExtension,        &TEngineSettings::TableIndexExtension,
    &TEngineSettings::TableBlobExtension,        &TEngineSettings::TableDataBackupExtension,
    &TEngineSettings::TableIndexBackupExtension, &TEngineSettings::TableBlobBackupExtension,
    &TEngineSettings::TableDataUpgradeExtension, &TEngineSettings::TableIndexUpgradeExtension,
    &TEngineSettings::TableBlobUpgradeExtension, &TEngineSettings::TableDataTempExtension,
    &TEngineSettings::TableIndexTempExtension,   &TEngineSettings::TableBlobTempExtension,
};

// File limits and the byte ranges of every lock, counted down from the top
// of each file. Locked bytes lie above the largest allowed file size, so a
// locked byte never holds data.
struct TLockLayout {
  std::int64_t MaxTableFileSize = 0;
  // Also the length of a data file's record-lock band.
  std::int32_t MaxRecordCount = 0;
  std::int64_t LockFileTop = 0;
  std::int64_t DataFileLockTop = 0;
  std::int64_t DirectoryLockSize = 0;
  std::int64_t MaxTableSlots = 0;
  std::int64_t TableReadLockSize = 0;
  std::int64_t TableWriteLockSize = 0;
  std::int64_t AllTableLocksSize = 0;
  std::int64_t RecordLockSize = 0;
  std::int64_t TransLockBase = 0;
  std::int64_t TableReadLockBase = 0;
  std::int64_t TableWriteLockBase = 0;
  std::int64_t SemaphoreLockBase = 0;
  std::int64_t MaxSemaphores = 0;
};

// The layout that activation fixes for the given large-file switch (one
// object per setting, made once).
const TLockLayout& LockLayoutFor(bool largeFileSupport);

class TEngineConfig : private TEnginePart {
 public:
  explicit TEngineConfig(const TEngineState& state);

  const TEngineSettings& Settings() const { return Config; }
  const TMD5Digest& SignatureDigest() const { return Digest; }
  const TMD5Digest& CompressionMarkerDigest() const { return MarkerDigest; }
  const std::string& LockFileName() const { return LockFile; }
  // Zero until the first activation.
  const TLockLayout& LockLayout() const { return Layout; }

  // Activation: the lock file's name and the layout of the current settings.
  void FixLayout(std::string_view lockFileName);

  void SetEngineSignature(std::string_view signature);
  void SetCompressionMarker(std::string_view value);
  // One of TableExtensionFields.
  void SetTableExtension(std::string TEngineSettings::*field, std::string_view value);
  // One of the buffer limits (MaxTable...BufferSize/Count, MaxResultBufferSize).
  void SetBufferLimit(std::int32_t TEngineSettings::*field, std::int32_t value);
  void SetTableFilterIndexThreshhold(std::uint8_t value);
  void SetTableMaxReadLockCount(std::uint16_t value);
  // Any setting taken as it is given: the switches and the lock waits and
  // retries.
  template <class T>
  void Set(T TEngineSettings::*field, T value) {
    State.Change(Config.*field, value);
  }

 private:
  TEngineSettings Config;
  TMD5Digest Digest{};
  TMD5Digest MarkerDigest{};
  std::string LockFile = "brisel.lck";
  TLockLayout Layout;
};

}  // namespace brisel
