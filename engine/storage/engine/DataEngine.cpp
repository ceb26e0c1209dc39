#include "engine/storage/engine/DataEngine.h"

#include <algorithm>

#include "engine/storage/locales/DataLocales.h"
#include "engine/storage/engine/DataSession.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {
namespace {

constexpr const char* ActiveEngineMessage = "Cannot perform this operation when the engine is active";
constexpr const char* NoServerMessage = "The engine cannot run in server mode: no database server is installed";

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

TLockLayout LockLayoutFor(bool LargeFileSupport) {
  TLockLayout l;
  l.MaxTableFileSize = LargeFileSupport ? 128'000'000'000 : 4'000'000'000;
  l.MaxRecordCount = LargeFileSupport ? 1'000'000'000 : 200'000'000;
  l.LockFileTop = LargeFileSupport ? INT64_MAX : 4'294'967'295;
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

TDataEngine::TDataEngine()
    : Digest(MD5DigestOfString(Config.EngineSignature)),
      MarkerDigest(MD5DigestOfString(Config.CompressionMarker)),
      LocaleList(std::make_unique<TDataLocales>(this)) {}

TDataEngine::~TDataEngine() {
  Deactivate();
  ClearSessions();
}

// --- settings

void TDataEngine::CheckInactive() const {
  if (Active()) throw EDatabaseError(ActiveEngineMessage);
}

void TDataEngine::ChangeExtension(std::string& Field, std::string_view Value) {
  std::string extension = Value.starts_with('.') ? std::string(Value) : "." + std::string(Value);
  Change(Field, CopyLeftChars(extension, MaxShortTextLength));
}

void TDataEngine::SetEngineSignature(std::string_view Signature) {
  CheckInactive();
  Config.EngineSignature = CopyLeftChars(Signature, MaxShortTextLength);
  Digest = MD5DigestOfString(Config.EngineSignature);
}

void TDataEngine::SetServerMode(bool Value) { Change(Config.ServerMode, Value); }
void TDataEngine::SetLargeFileSupport(bool Value) { Change(Config.LargeFileSupport, Value); }
void TDataEngine::SetTableDataExtension(std::string_view Value) { ChangeExtension(Config.TableDataExtension, Value); }
void TDataEngine::SetTableIndexExtension(std::string_view Value) { ChangeExtension(Config.TableIndexExtension, Value); }
void TDataEngine::SetTableBlobExtension(std::string_view Value) { ChangeExtension(Config.TableBlobExtension, Value); }
void TDataEngine::SetTableDataBackupExtension(std::string_view Value) {
  ChangeExtension(Config.TableDataBackupExtension, Value);
}
void TDataEngine::SetTableIndexBackupExtension(std::string_view Value) {
  ChangeExtension(Config.TableIndexBackupExtension, Value);
}
void TDataEngine::SetTableBlobBackupExtension(std::string_view Value) {
  ChangeExtension(Config.TableBlobBackupExtension, Value);
}
void TDataEngine::SetTableDataUpgradeExtension(std::string_view Value) {
  ChangeExtension(Config.TableDataUpgradeExtension, Value);
}
void TDataEngine::SetTableIndexUpgradeExtension(std::string_view Value) {
  ChangeExtension(Config.TableIndexUpgradeExtension, Value);
}
void TDataEngine::SetTableBlobUpgradeExtension(std::string_view Value) {
  ChangeExtension(Config.TableBlobUpgradeExtension, Value);
}
void TDataEngine::SetTableDataTempExtension(std::string_view Value) {
  ChangeExtension(Config.TableDataTempExtension, Value);
}
void TDataEngine::SetTableIndexTempExtension(std::string_view Value) {
  ChangeExtension(Config.TableIndexTempExtension, Value);
}
void TDataEngine::SetTableBlobTempExtension(std::string_view Value) {
  ChangeExtension(Config.TableBlobTempExtension, Value);
}
void TDataEngine::SetCreateTempTablesInDatabase(bool Value) { Change(Config.CreateTempTablesInDatabase, Value); }

void TDataEngine::SetMaxTableDataBufferSize(std::int32_t Value) {
  Change(Config.MaxTableDataBufferSize, std::max(Value, MinDataBufferSize));
}
void TDataEngine::SetMaxTableDataBufferCount(std::int32_t Value) {
  Change(Config.MaxTableDataBufferCount, std::max(Value, MinDataBufferCount));
}
void TDataEngine::SetMaxTableIndexBufferSize(std::int32_t Value) {
  Change(Config.MaxTableIndexBufferSize, std::max(Value, MinIndexBufferSize));
}
void TDataEngine::SetMaxTableIndexBufferCount(std::int32_t Value) {
  Change(Config.MaxTableIndexBufferCount, std::max(Value, MinIndexBufferCount));
}
void TDataEngine::SetMaxTableBlobBufferSize(std::int32_t Value) {
  Change(Config.MaxTableBlobBufferSize, std::max(Value, MinBlobBufferSize));
}
void TDataEngine::SetMaxTableBlobBufferCount(std::int32_t Value) {
  Change(Config.MaxTableBlobBufferCount, std::max(Value, MinBlobBufferCount));
}

void TDataEngine::SetTableFilterIndexThreshhold(std::uint8_t Value) {
  CheckInactive();
  if (Value <= MaxFilterIndexThreshhold) Config.TableFilterIndexThreshhold = Value;
}

void TDataEngine::SetTableReadLockWaitTime(std::uint16_t Value) { Change(Config.TableReadLockWaitTime, Value); }
void TDataEngine::SetTableReadLockRetryCount(std::uint16_t Value) { Change(Config.TableReadLockRetryCount, Value); }
void TDataEngine::SetTableWriteLockWaitTime(std::uint16_t Value) { Change(Config.TableWriteLockWaitTime, Value); }
void TDataEngine::SetTableWriteLockRetryCount(std::uint16_t Value) { Change(Config.TableWriteLockRetryCount, Value); }
void TDataEngine::SetTableTransLockWaitTime(std::uint16_t Value) { Change(Config.TableTransLockWaitTime, Value); }
void TDataEngine::SetTableTransLockRetryCount(std::uint16_t Value) { Change(Config.TableTransLockRetryCount, Value); }

void TDataEngine::SetTableMaxReadLockCount(std::uint16_t Value) {
  CheckInactive();
  // A filter scan divides by it.
  if (Value != 0) Config.TableMaxReadLockCount = Value;
}

void TDataEngine::SetCompressionMarker(std::string_view Value) {
  CheckInactive();
  Config.CompressionMarker = CopyLeftChars(Value, MaxShortTextLength);
  MarkerDigest = MD5DigestOfString(Config.CompressionMarker);
}

void TDataEngine::SetServerFactory(TServerFactory Factory) { Change(MakeServer, std::move(Factory)); }

// --- activation

void TDataEngine::Activate(std::string_view LockFileName, const TServerSettings& Server) {
  if (Active()) return;
  LockFile = CopyLeftChars(LockFileName, MaxShortTextLength);
  Layout = LockLayoutFor(Config.LargeFileSupport);
  CallFunctionList();
  if (Config.ServerMode) {
    if (!MakeServer) throw EDatabaseError(NoServerMessage);
    ServerObject = MakeServer(Server);
  }
  IsActive.store(true, std::memory_order_release);
}

void TDataEngine::Deactivate() {
  Functions.clear();
  ServerObject.reset();
  ClearDiskFiles();
  ClearMemoryFiles();
  RemovePrivateTempFolder();
  IsActive.store(false, std::memory_order_release);
}

void TDataEngine::StartAdminServer() {
  if (Config.ServerMode && ServerObject) ServerObject->StartAdminServer();
}

void TDataEngine::StartServer() {
  if (Config.ServerMode && ServerObject) ServerObject->StartServer();
}

std::string_view TDataEngine::GetTableVersionText(std::uint8_t Version) {
  static constexpr std::string_view Texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return Version < std::size(Texts) ? Texts[Version] : std::string_view{};
}

// --- sessions

TDataSession& TDataEngine::CreateSession() {
  std::lock_guard guard(SessionsLock);
  Sessions.push_back(std::make_unique<TDataSession>(*this));
  return *Sessions.back();
}

void TDataEngine::FreeSession(const TDataSession* Session) {
  std::lock_guard guard(SessionsLock);
  auto it = std::find_if(Sessions.begin(), Sessions.end(), [&](const auto& s) { return s.get() == Session; });
  if (it != Sessions.end()) Sessions.erase(it);
}

void TDataEngine::ClearSessions() {
  std::lock_guard guard(SessionsLock);
  while (!Sessions.empty()) Sessions.pop_back();
}

std::size_t TDataEngine::SessionCount() const {
  std::lock_guard guard(SessionsLock);
  return Sessions.size();
}

TDataEngine& GetDataEngine() {
  static TDataEngine Engine;
  return Engine;
}

}  // namespace brisel
