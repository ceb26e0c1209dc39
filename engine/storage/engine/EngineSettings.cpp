/*
 * Holds the engine's settings within their limits and works out the lock offsets. Values outside a
 * limit are raised, shortened or ignored, depending on the setting. The signature and the
 * compression marker each have an MD5 digest that must be recomputed whenever the text changes.
 */
#include "engine/storage/engine/EngineSettings.h"

#include <algorithm>

#include "engine/lib/EngineStrings.h"

namespace brisel {
namespace {

// What each buffer limit is raised to.
struct TBufferMinimum {
  // The member pointer doubles as the search key in SetBufferLimit, so every field passed there
  // needs a row in the table.
  std::int32_t TEngineSettings::*Field;
  std::int32_t Minimum;
};
constexpr TBufferMinimum BufferMinimums[] = {
    {&TEngineSettings::MaxTableDataBufferSize, 8192},   {&TEngineSettings::MaxTableDataBufferCount, 16},
    {&TEngineSettings::MaxTableIndexBufferSize, 32768}, {&TEngineSettings::MaxTableIndexBufferCount, 8},
    {&TEngineSettings::MaxTableBlobBufferSize, 8192},   {&TEngineSettings::MaxTableBlobBufferCount, 32},
    {&TEngineSettings::MaxResultBufferSize, 0},
};
constexpr std::uint8_t MaxFilterIndexThreshhold = 100;

constexpr std::int64_t BandSize = 65535;
constexpr std::int64_t TableSlots = 4096;
constexpr std::int64_t Semaphores = 1024;

}  // namespace

namespace {

// Offsets are counted down from the top of the lockable range, and later lines use fields set
// earlier, so the order matters.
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
  // Without large files this is 4,294,967,295 - 65,535 = 4,294,901,760.
  l.TransLockBase = l.LockFileTop - BandSize;
  l.TableReadLockBase = l.TransLockBase - TableSlots;
  l.TableWriteLockBase = l.TableReadLockBase;
  // Without large files this is 4,294,967,295 - 200,000,000 = 4,094,967,295, which lies above the
  // largest table file of 4,000,000,000 bytes.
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

// Members are initialised in declaration order, so Config has to be declared before both digests.
TEngineConfig::TEngineConfig(const TEngineState& state)
    : TEnginePart(state),
      Digest(MD5DigestOfString(Config.EngineSignature)),
      MarkerDigest(MD5DigestOfString(Config.CompressionMarker)) {}

// Copies the layout for the current LargeFileSupport value; a later change of that setting has no
// effect on Layout until this runs again.
void TEngineConfig::FixLayout(std::string_view lockFileName) {
  LockFile = CopyLeftChars(lockFileName, MaxShortTextLength);
  Layout = LockLayoutFor(Config.LargeFileSupport);
}

void TEngineConfig::SetTableExtension(std::string TEngineSettings::*field, std::string_view value) {
  // Both "dat" and ".dat" become ".dat", and an empty value becomes ".". The dot is added before
  // shortening, so it counts towards the length limit.
  std::string extension = value.starts_with('.') ? std::string(value) : "." + std::string(value);
  State.Change(Config.*field, CopyLeftChars(extension, MaxShortTextLength));
}

void TEngineConfig::SetEngineSignature(std::string_view signature) {
  State.CheckInactive();
  Config.EngineSignature = CopyLeftChars(signature, MaxShortTextLength);
  // Taken from the stored, possibly shortened text, so digest and signature always agree.
  Digest = MD5DigestOfString(Config.EngineSignature);
}

void TEngineConfig::SetBufferLimit(std::int32_t TEngineSettings::*field, std::int32_t value) {
  // The result is used without an end check, so the field must be in the table. A
  // MaxTableDataBufferSize of 4096 is stored as 8192, and a negative MaxResultBufferSize as 0.
  const auto limit = std::ranges::find(BufferMinimums, field, &TBufferMinimum::Field);
  State.Change(Config.*field, std::max(value, limit->Minimum));
}

void TEngineConfig::SetTableFilterIndexThreshhold(std::uint8_t value) {
  State.CheckInactive();
  // 100 is accepted; 101 is dropped without an error and the old value stays.
  if (value <= MaxFilterIndexThreshhold) Config.TableFilterIndexThreshhold = value;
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
