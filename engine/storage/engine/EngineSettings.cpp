#include "engine/storage/engine/EngineSettings.h"

#include <algorithm>

#include "engine/lib/EngineStrings.h"

namespace brisel {
namespace {

constexpr std::int32_t MinDataBufferSize = 8192;
constexpr std::int32_t MinIndexBufferSize = 32768;
constexpr std::int32_t MinBlobBufferSize = 8192;
constexpr std::int32_t MinDataBufferCount = 16;
constexpr std::int32_t MinIndexBufferCount = 8;
constexpr std::int32_t MinBlobBufferCount = 32;
constexpr std::uint8_t MaxFilterIndexThreshhold = 100;

constexpr std::int64_t BandSize = 65535;
constexpr std::int64_t TableSlots = 4096;
constexpr std::int64_t Semaphores = 1024;

}  // namespace

namespace {

TLockLayout MakeLockLayout(bool largeFileSupport) {
  TLockLayout l;
  l.MaxTableFileSize = largeFileSupport ? 128'000'000'000 : 4'000'000'000;
  l.MaxRecordCount = largeFileSupport ? 1'000'000'000 : 200'000'000;
  l.LockFileTop = largeFileSupport ? INT64_MAX : 4'294'967'295;
  l.DataFileLockTop = l.LockFileTop;
  l.DirectoryLockSize = BandSize;
  l.MaxTableSlots = TableSlots;
  l.TableReadLockSize = BandSize;
  l.TableWriteLockSize = BandSize;
  l.AllTableLocksSize = TableSlots * BandSize;
  l.RecordLockSize = l.MaxRecordCount;
  l.MaxSemaphores = Semaphores;
  l.TransLockBase = l.LockFileTop - BandSize;
  l.TableReadLockBase = l.TransLockBase - TableSlots;
  l.TableWriteLockBase = l.TableReadLockBase;
  l.SemaphoreLockBase = l.DataFileLockTop - l.MaxRecordCount;
  return l;
}

}  // namespace

const TLockLayout& LockLayoutFor(bool largeFileSupport) {
  // Asked for every appended block: worked out once for either setting.
  static const TLockLayout small = MakeLockLayout(false);
  static const TLockLayout large = MakeLockLayout(true);
  return largeFileSupport ? large : small;
}

TEngineConfig::TEngineConfig(const TEngineState& state)
    : State(state),
      Digest(MD5DigestOfString(Config.EngineSignature)),
      MarkerDigest(MD5DigestOfString(Config.CompressionMarker)) {}

void TEngineConfig::FixLayout(std::string_view lockFileName) {
  LockFile = CopyLeftChars(lockFileName, MaxShortTextLength);
  Layout = LockLayoutFor(Config.LargeFileSupport);
}

void TEngineConfig::ChangeExtension(std::string& field, std::string_view value) {
  std::string extension = value.starts_with('.') ? std::string(value) : "." + std::string(value);
  State.Change(field, CopyLeftChars(extension, MaxShortTextLength));
}

void TEngineConfig::SetEngineSignature(std::string_view signature) {
  State.CheckInactive();
  Config.EngineSignature = CopyLeftChars(signature, MaxShortTextLength);
  Digest = MD5DigestOfString(Config.EngineSignature);
}

void TEngineConfig::SetServerMode(bool value) { State.Change(Config.ServerMode, value); }
void TEngineConfig::SetLargeFileSupport(bool value) { State.Change(Config.LargeFileSupport, value); }
void TEngineConfig::SetTableDataExtension(std::string_view value) { ChangeExtension(Config.TableDataExtension, value); }
void TEngineConfig::SetTableIndexExtension(std::string_view value) {
  ChangeExtension(Config.TableIndexExtension, value);
}
void TEngineConfig::SetTableBlobExtension(std::string_view value) { ChangeExtension(Config.TableBlobExtension, value); }
void TEngineConfig::SetTableDataBackupExtension(std::string_view value) {
  ChangeExtension(Config.TableDataBackupExtension, value);
}
void TEngineConfig::SetTableIndexBackupExtension(std::string_view value) {
  ChangeExtension(Config.TableIndexBackupExtension, value);
}
void TEngineConfig::SetTableBlobBackupExtension(std::string_view value) {
  ChangeExtension(Config.TableBlobBackupExtension, value);
}
void TEngineConfig::SetTableDataUpgradeExtension(std::string_view value) {
  ChangeExtension(Config.TableDataUpgradeExtension, value);
}
void TEngineConfig::SetTableIndexUpgradeExtension(std::string_view value) {
  ChangeExtension(Config.TableIndexUpgradeExtension, value);
}
void TEngineConfig::SetTableBlobUpgradeExtension(std::string_view value) {
  ChangeExtension(Config.TableBlobUpgradeExtension, value);
}
void TEngineConfig::SetTableDataTempExtension(std::string_view value) {
  ChangeExtension(Config.TableDataTempExtension, value);
}
void TEngineConfig::SetTableIndexTempExtension(std::string_view value) {
  ChangeExtension(Config.TableIndexTempExtension, value);
}
void TEngineConfig::SetTableBlobTempExtension(std::string_view value) {
  ChangeExtension(Config.TableBlobTempExtension, value);
}
void TEngineConfig::SetCreateTempTablesInDatabase(bool value) {
  State.Change(Config.CreateTempTablesInDatabase, value);
}

void TEngineConfig::SetMaxTableDataBufferSize(std::int32_t value) {
  State.Change(Config.MaxTableDataBufferSize, std::max(value, MinDataBufferSize));
}
void TEngineConfig::SetMaxTableDataBufferCount(std::int32_t value) {
  State.Change(Config.MaxTableDataBufferCount, std::max(value, MinDataBufferCount));
}
void TEngineConfig::SetMaxTableIndexBufferSize(std::int32_t value) {
  State.Change(Config.MaxTableIndexBufferSize, std::max(value, MinIndexBufferSize));
}
void TEngineConfig::SetMaxTableIndexBufferCount(std::int32_t value) {
  State.Change(Config.MaxTableIndexBufferCount, std::max(value, MinIndexBufferCount));
}
void TEngineConfig::SetMaxTableBlobBufferSize(std::int32_t value) {
  State.Change(Config.MaxTableBlobBufferSize, std::max(value, MinBlobBufferSize));
}
void TEngineConfig::SetMaxTableBlobBufferCount(std::int32_t value) {
  State.Change(Config.MaxTableBlobBufferCount, std::max(value, MinBlobBufferCount));
}
void TEngineConfig::SetMaxResultBufferSize(std::int32_t value) {
  State.Change(Config.MaxResultBufferSize, std::max(value, 0));
}

void TEngineConfig::SetTableFilterIndexThreshhold(std::uint8_t value) {
  State.CheckInactive();
  if (value <= MaxFilterIndexThreshhold) Config.TableFilterIndexThreshhold = value;
}

void TEngineConfig::SetTableReadLockWaitTime(std::uint16_t value) { State.Change(Config.TableReadLockWaitTime, value); }
void TEngineConfig::SetTableReadLockRetryCount(std::uint16_t value) {
  State.Change(Config.TableReadLockRetryCount, value);
}
void TEngineConfig::SetTableWriteLockWaitTime(std::uint16_t value) {
  State.Change(Config.TableWriteLockWaitTime, value);
}
void TEngineConfig::SetTableWriteLockRetryCount(std::uint16_t value) {
  State.Change(Config.TableWriteLockRetryCount, value);
}
void TEngineConfig::SetTableTransLockWaitTime(std::uint16_t value) {
  State.Change(Config.TableTransLockWaitTime, value);
}
void TEngineConfig::SetTableTransLockRetryCount(std::uint16_t value) {
  State.Change(Config.TableTransLockRetryCount, value);
}

void TEngineConfig::SetTableMaxReadLockCount(std::uint16_t value) {
  State.CheckInactive();
  // A filter scan divides by it.
  if (value != 0) Config.TableMaxReadLockCount = value;
}

void TEngineConfig::SetCompressionMarker(std::string_view value) {
  State.CheckInactive();
  Config.CompressionMarker = CopyLeftChars(value, MaxShortTextLength);
  MarkerDigest = MD5DigestOfString(Config.CompressionMarker);
}

}  // namespace brisel
