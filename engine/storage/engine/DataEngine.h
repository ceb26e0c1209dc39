// The engine object: the one TDataEngine of the process.
//
// It holds every engine-wide setting (signature, table file extensions,
// buffer-cache limits, lock waits and retries, the large-file switch), the
// lock layout that follows from them at activation, the sessions, the
// registry of open disk and in-memory files, the replaceable cipher and
// compression hooks, and the handlers through which the engine calls out to
// the application (custom functions, triggers, record errors, the server's
// life-cycle points). Every unit reaches it through
// GetDataEngine().
//
//   TDataEngine& e = GetDataEngine();
//   e.SetLargeFileSupport(true);          // settings: only while inactive
//   e.Activate("cartavelo.lck");
//   auto packed = e.CompressBuffer(bytes, 6);
//   e.Deactivate();
//
// Settings are written only while the engine is inactive and read without
// locks while it is active; a setter called on an active engine throws
// EDatabaseError. Handlers are std::function values: an empty one means "not
// assigned" and selects the built-in behaviour or no call at all.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/CharClasses.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"

namespace brisel {

class TDataSession;
class TDataDirectory;
class TDataCursor;
class TBaseFile;
class TDataLocales;
class TLocaleStringList;
struct TFormatSettings;

// ---------------------------------------------------------------------------
// Settings and lock layout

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

// The layout that activation fixes for the given large-file switch.
TLockLayout LockLayoutFor(bool LargeFileSupport);

// ---------------------------------------------------------------------------
// Cipher and compression hooks

// Cipher state made by CryptoInit. Only the cipher that made it knows what is
// inside; everything else passes it on. It carries the chaining value, so one
// context serves one thread at a time.
class TCipherContext {
 public:
  virtual ~TCipherContext() = default;
};

using TCipherBlock = std::span<std::uint8_t, 8>;
using TCryptoInitHandler = std::function<std::unique_ptr<TCipherContext>(std::span<const std::uint8_t> Key)>;
using TCipherBlockHandler = std::function<void(TCipherContext& Context, TCipherBlock Block)>;
using TCryptoResetHandler = std::function<void(TCipherContext& Context)>;
using TCompressHandler =
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> Source, std::uint8_t Level)>;
// Must not return more than MaxLength bytes.
using TDecompressHandler =
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> Source, std::size_t MaxLength)>;

// ---------------------------------------------------------------------------
// Event handlers

inline constexpr std::size_t MaxCustomFunctions = 1023;
inline constexpr std::size_t MaxCustomFunctionParams = 64;
inline constexpr std::size_t MaxCustomFunctionNameLength = 128;

// Data type and subtype codes of a value.
struct TCustomFunctionParam {
  std::uint8_t DataType = 0;
  std::uint8_t SubType = 0;
};

// One custom SQL function that the application declares.
struct TCustomFunction {
  std::string Name;
  std::uint8_t ResultType = 0;
  std::uint8_t ResultSubType = 0;
  std::uint8_t ParamCount = 0;
  std::array<TCustomFunctionParam, MaxCustomFunctionParams> ParamTypes{};
};

// One call of a custom function by the expression evaluator.
struct TCustomFunctionCall {
  std::string_view FunctionName;  // upper case
  std::uint8_t ParamCount = 0;
  std::span<const std::uint8_t> ParamDefs;    // one field definition per argument
  std::span<const std::uint8_t> ParamValues;  // record buffer with the arguments
  std::uint8_t ResultType = 0;
};

enum class TTriggerKind : std::uint8_t {
  BeforeInsert = 0,
  AfterInsert = 1,
  BeforeUpdate = 2,
  AfterUpdate = 3,
  BeforeDelete = 4,
  AfterDelete = 5,
};

enum class TRecordOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 3 };

// What the caller does after a failed record change.
enum class TRecordErrorAction : std::uint8_t {
  Fail = 0,   // raise the error
  Abort = 1,  // end the operation silently
  Retry = 2,  // do the whole operation again
};

// The server's log record; its fields belong to the server.
using TLogRecord = std::array<std::uint8_t, 416>;
// A value the application attaches to a server connection.
using TServerUserData = std::int64_t;

// Parameters of a server procedure, as the client sent them.
struct TServerProcedureParams {
  std::uint16_t Count = 0;
  std::span<const std::uint8_t> Definitions;  // field definitions
  std::span<const std::uint8_t> Values;
};

// Results a server procedure hands back to its client.
struct TServerProcedureResult {
  std::uint16_t Count = 0;
  std::vector<std::uint8_t> Definitions;
  std::vector<std::uint8_t> Values;
};

using TFunctionListHandler = std::function<void(std::vector<TCustomFunction>& Functions, std::size_t Capacity)>;
// Answers the result value, or nothing when it produced none.
using TCustomFunctionHandler = std::function<std::optional<std::vector<std::uint8_t>>(const TCustomFunctionCall&)>;
using TTriggerHandler =
    std::function<void(TTriggerKind Kind, TDataSession& Session, TDataDirectory* Directory, TDataCursor* Cursor,
                       std::int32_t RecordNumber, std::span<std::uint8_t> NewRecord, std::span<std::uint8_t> OldRecord)>;
using TRecordErrorHandler =
    std::function<void(TRecordOperation Operation, TDataSession& Session, TDataDirectory* Directory,
                       TDataCursor* Cursor, std::int32_t RecordNumber, std::span<std::uint8_t> Buffer,
                       const std::exception& Error, TRecordErrorAction& Action)>;

using TServerNotifyHandler = std::function<void()>;
using TServerLogEventHandler = std::function<void(const TLogRecord& Record)>;
using TServerLogCountHandler = std::function<std::int32_t()>;
using TServerLogRecordHandler = std::function<void(std::int32_t Number, TLogRecord& Record)>;
using TServerConnectHandler = std::function<TServerUserData(bool Encrypted, std::string_view ClientAddress)>;
using TServerReconnectHandler =
    std::function<void(bool Encrypted, std::string_view ClientAddress, TServerUserData UserData)>;
using TServerLoginHandler = std::function<void(std::string_view UserName, TServerUserData UserData)>;
using TServerLogoutHandler = std::function<void(TServerUserData UserData)>;
using TServerDisconnectHandler = std::function<void(TServerUserData UserData, std::string_view LastClientAddress)>;
using TServerScheduledEventHandler = std::function<void(std::string_view EventName, bool& Completed)>;
using TServerProcedureHandler =
    std::function<void(TDataSession& Session, std::string_view ProcedureName, const TServerProcedureParams& Params,
                       TServerProcedureResult& Result)>;

// ---------------------------------------------------------------------------
// Locales and full-text index words

// A locale's character order (DataLocales.h).
using TCollationTable = std::array<std::uint8_t, 256>;

// May rewrite the text of a field before its words are indexed.
using TTextIndexFilterHandler =
    std::function<void(std::string_view TableName, std::string_view FieldName, std::string& Text)>;
// May keep one word out of the index by setting Include to false.
using TTextIndexTokenFilterHandler = std::function<void(std::string_view TableName, std::string_view FieldName,
                                                        std::string_view Token, bool& Include)>;

// ---------------------------------------------------------------------------
// The server of server mode

// What the server unit receives when the engine creates it. The two
// passwords are secrets: nothing logs or shows them.
struct TServerSettings {
  std::string ServerName;
  std::string Description;
  std::string MainAddress;
  std::uint16_t MainPort = 0;
  std::int32_t MainThreadCacheSize = 0;
  std::string AdminAddress;
  std::uint16_t AdminPort = 0;
  std::int32_t AdminThreadCacheSize = 0;
  bool EncryptedOnly = false;
  std::string EncryptionPassword;
  std::string ConfigFileName;
  std::string ConfigPassword;
  std::int32_t LicensedConnections = 0;
};

// The database server as the engine sees it. The server unit derives its
// server from this and installs a factory (SetServerFactory); the engine
// creates the server when it activates in server mode and frees it when it
// deactivates.
class TDataServerBase {
 public:
  virtual ~TDataServerBase() = default;
  virtual void StartAdminServer() = 0;
  virtual void StartServer() = 0;
};

using TServerFactory = std::function<std::unique_ptr<TDataServerBase>(const TServerSettings& Settings)>;

// ---------------------------------------------------------------------------
// File registry

// Progress of a compressed-image copy: the file copied from or rebuilt and
// the percentage done (0 to 100).
using TFileProgress = std::function<void(std::string_view FileName, std::uint16_t Percent)>;

// ---------------------------------------------------------------------------

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // --- state and settings

  bool Active() const { return IsActive.load(std::memory_order_acquire); }
  const TEngineSettings& Settings() const { return Config; }
  const TMD5Digest& SignatureDigest() const { return Digest; }
  const TMD5Digest& CompressionMarkerDigest() const { return MarkerDigest; }
  const std::string& LockFileName() const { return LockFile; }
  // Zero until the first activation.
  const TLockLayout& LockLayout() const { return Layout; }
  // The server of server mode while active, else nullptr.
  TDataServerBase* Server() const { return ServerObject.get(); }

  // Each setter throws EDatabaseError while the engine is active. Short
  // strings are cut to 255 bytes; an extension without a leading "." gets
  // one; limits are raised to their minimum (buffer sizes 8192, index buffer
  // size 32768, buffer counts 16, 8 and 32); a filter threshold above 100
  // and a read-lock count of 0 are ignored.
  void SetEngineSignature(std::string_view Signature);
  void SetServerMode(bool Value);
  void SetLargeFileSupport(bool Value);
  void SetTableDataExtension(std::string_view Value);
  void SetTableIndexExtension(std::string_view Value);
  void SetTableBlobExtension(std::string_view Value);
  void SetTableDataBackupExtension(std::string_view Value);
  void SetTableIndexBackupExtension(std::string_view Value);
  void SetTableBlobBackupExtension(std::string_view Value);
  void SetTableDataUpgradeExtension(std::string_view Value);
  void SetTableIndexUpgradeExtension(std::string_view Value);
  void SetTableBlobUpgradeExtension(std::string_view Value);
  void SetTableDataTempExtension(std::string_view Value);
  void SetTableIndexTempExtension(std::string_view Value);
  void SetTableBlobTempExtension(std::string_view Value);
  void SetCreateTempTablesInDatabase(bool Value);
  void SetMaxTableDataBufferSize(std::int32_t Value);
  void SetMaxTableDataBufferCount(std::int32_t Value);
  void SetMaxTableIndexBufferSize(std::int32_t Value);
  void SetMaxTableIndexBufferCount(std::int32_t Value);
  void SetMaxTableBlobBufferSize(std::int32_t Value);
  void SetMaxTableBlobBufferCount(std::int32_t Value);
  void SetTableFilterIndexThreshhold(std::uint8_t Value);
  void SetTableReadLockWaitTime(std::uint16_t Value);
  void SetTableReadLockRetryCount(std::uint16_t Value);
  void SetTableWriteLockWaitTime(std::uint16_t Value);
  void SetTableWriteLockRetryCount(std::uint16_t Value);
  void SetTableTransLockWaitTime(std::uint16_t Value);
  void SetTableTransLockRetryCount(std::uint16_t Value);
  void SetTableMaxReadLockCount(std::uint16_t Value);
  void SetCompressionMarker(std::string_view Value);
  void SetServerFactory(TServerFactory Factory);

  // Fixes the lock layout, loads the custom-function list and, in server
  // mode, creates the server. On an active engine it does nothing: other
  // threads read that state without locks.
  void Activate(std::string_view LockFileName, const TServerSettings& Server = {});
  // Frees the custom functions, the server and every registered file (the
  // in-memory files' contents are lost), and removes the private folder.
  void Deactivate();

  // Server mode only: start the server's admin and main listeners.
  void StartAdminServer();
  void StartServer();

  static bool IsKnownTableVersion(std::uint8_t Version) { return Version <= 6; }
  // "1.00" for version 0 up to "4.00" for version 6; "" for any other.
  static std::string_view GetTableVersionText(std::uint8_t Version);

  // --- sessions

  // A new session owned by the engine.
  TDataSession& CreateSession();
  // Frees a session of this engine; anything else is ignored.
  void FreeSession(const TDataSession* Session);
  // Frees every session, last first.
  void ClearSessions();
  std::size_t SessionCount() const;

  // --- errors: the process-wide error context (EngineErrors())

  [[noreturn]] static void RaiseError(std::uint16_t Code, const TErrorNames& Names = {}) {
    EngineErrors().RaiseError(Code, Names);
  }
  static std::int32_t SaveOSError() { return EngineErrors().SaveOSError(); }
  static std::string GetErrorMessage(std::uint16_t Code) { return EngineErrors().GetErrorMessage(Code); }
  static std::uint16_t GetExceptionErrorCode(const std::exception& E) {
    return TEngineErrors::GetExceptionErrorCode(E);
  }
  static std::uint16_t GetExceptionErrorCode(std::exception_ptr E) { return TEngineErrors::GetExceptionErrorCode(E); }
  static std::string_view GetErrorName(std::uint16_t Code) { return TEngineErrors::GetErrorName(Code); }
  static std::string_view GetRequestName(std::uint16_t Code) { return TEngineErrors::GetRequestName(Code); }
  static void LockErrorContext() { EngineErrors().LockErrorContext(); }
  static void UnlockErrorContext() { EngineErrors().UnlockErrorContext(); }

  // --- file registry (FileRegistry.cpp)
  //
  // Every table, lock and backup file of the process is opened here, so that
  // a file exists once per process whoever uses it. Two lists, disk files
  // and in-memory files (InMemory selects one), each sorted by name without
  // letter case and guarded by its own section. Results are a handle (1 or
  // more) for create and open, 0 for the others, or a negative engine code;
  // nothing here raises except the image routines on damaged data.

  std::recursive_mutex& DiskFilesSection() { return DiskFilesLock; }
  std::recursive_mutex& MemoryFilesSection() { return MemoryFilesLock; }

  // True when Name is registered; Index is its position or where it would go.
  bool FindFile(std::string_view Name, bool InMemory, std::size_t& Index);
  // Registered, or for disk files also present on disk.
  bool FileExists(std::string_view Name, bool InMemory);
  // Creates (or truncates) and opens exclusively; -11013 when it is open.
  std::int32_t CreateFile(std::string_view Name, bool InMemory, std::shared_ptr<TBaseFile>& File, bool Temporary,
                          bool Hidden);
  // Opens an existing file: -11010 when there is none, -11013 against an
  // exclusive open either way. ReadOnly goes in and comes back set when the
  // file could only be opened for reading.
  std::int32_t OpenFile(std::string_view Name, bool InMemory, std::shared_ptr<TBaseFile>& File,
                        bool& ReadOnlyByAttribute, bool& ReadOnly, bool Exclusive, bool Temporary, bool Hidden);
  // Closes one handle; the last close of a temporary file deletes it, of a
  // disk file unregisters it; an in-memory file keeps its contents.
  // -11010 when File is not registered or the handle not open.
  std::int32_t CloseFile(const TBaseFile* File, bool InMemory, std::int32_t Handle);
  std::int32_t RenameFile(std::string_view OldName, bool InMemory, std::string_view NewName);
  std::int32_t DeleteFile(std::string_view Name, bool InMemory);
  // The names (without folder; without extension unless WithExtensions) of
  // the files that match Mask: "*" for any run of characters, no case.
  void ListFiles(bool InMemory, std::string_view Mask, bool WithExtensions, std::vector<std::string>& List);
  // Directory + the first five digits of the thread's identifier + a
  // counter + Extension: the first such name no file has. Names meant for
  // the shared temporary folder go to the private folder instead.
  std::string GetUniqueFileName(std::string_view Directory, std::string_view Extension, bool InMemory);
  // The process's private folder for temporary files (mode 0700, made on
  // first use, removed by Deactivate), ending in "/". Raises the OS error
  // when it cannot be made.
  std::string PrivateTempFolder();
  std::size_t RegisteredFileCount(bool InMemory);
  // Free every registered file, last first.
  void ClearDiskFiles();
  void ClearMemoryFiles();

  // --- compressed file images (FileRegistry.cpp)
  //
  // Image: the 16-byte digest of CompressionMarker, the level byte (1 to 9),
  // then per 64 KB of the source a 32-bit little-endian length and the chunk
  // compressed by CompressBuffer. Level 0 is the plain copy of the bytes.
  // Results are 0 or a negative code (-9217 and -9218 for failed transfers,
  // registry codes); compression failures raise 15001, damaged or truncated
  // images 15002. Progress may be empty; Step is in percent.

  // Writes the image of the whole source into a new file TargetName.
  std::int32_t CompressToFile(TBaseFile& Source, std::int32_t SourceHandle, bool TargetInMemory,
                              std::string_view TargetName, std::uint8_t Level, const TFileProgress& Progress,
                              std::uint16_t Step);
  // Rebuilds the target (from offset 0, cut at the end) from the image file.
  std::int32_t DecompressFromFile(TBaseFile& Target, std::int32_t TargetHandle, bool SourceInMemory,
                                  std::string_view SourceName, const TFileProgress& Progress, std::uint16_t Step);
  // Appends the image of the whole source at the target handle's position.
  std::int32_t CompressInto(TBaseFile& Source, std::int32_t SourceHandle, TBaseFile& Target,
                            std::int32_t TargetHandle, std::uint8_t Level, const TFileProgress& Progress,
                            std::uint16_t Step);
  // Rebuilds the target from the image at the source handle's position that
  // restores exactly Size bytes.
  std::int32_t DecompressFrom(TBaseFile& Target, std::int32_t TargetHandle, TBaseFile& Source,
                              std::int32_t SourceHandle, std::int64_t Size, const TFileProgress& Progress,
                              std::uint16_t Step);
  // Moves the source handle past such an image.
  std::int32_t SkipCompressed(TBaseFile& Source, std::int32_t SourceHandle, std::int64_t Size);

  // --- cipher and compression

  void SetCryptoInitHandler(TCryptoInitHandler Handler);
  void SetEncryptBlockHandler(TCipherBlockHandler Handler);
  void SetDecryptBlockHandler(TCipherBlockHandler Handler);
  void SetCryptoResetHandler(TCryptoResetHandler Handler);
  void SetCompressHandler(TCompressHandler Handler);
  void SetDecompressHandler(TDecompressHandler Handler);

  // A new cipher context for Key; built in: Blowfish keyed with Key, zero
  // initial chaining value. The engine passes 16-byte MD5 digests as keys.
  std::unique_ptr<TCipherContext> CryptoInit(std::span<const std::uint8_t> Key) const;
  // One 8-byte block in place, chained (built in: Blowfish CBC).
  void EncryptBlock(TCipherContext& Context, TCipherBlock Block) const;
  void DecryptBlock(TCipherContext& Context, TCipherBlock Block) const;
  // Back to the initial chaining value.
  void CryptoReset(TCipherContext& Context) const;
  // Every whole 8-byte block of Buffer in place, chained across the buffer; a
  // tail of 1 to 7 bytes stays as it is. The chain is reset afterwards, also
  // on failure, so each buffer is an independent message.
  void EncryptBuffer(TCipherContext& Context, std::span<std::uint8_t> Buffer) const;
  void DecryptBuffer(TCipherContext& Context, std::span<std::uint8_t> Buffer) const;

  // A new buffer with Source compressed at Level (built in: a zlib stream).
  // Every failure raises 15001.
  std::vector<std::uint8_t> CompressBuffer(std::span<const std::uint8_t> Source, std::uint8_t Level) const;
  // A new buffer with Source decompressed. Every failure, including output
  // beyond MaxLength (the most the caller can expect), raises 15002.
  std::vector<std::uint8_t> DecompressBuffer(std::span<const std::uint8_t> Source, std::size_t MaxLength) const;

  // --- locales (bodies in DataLocales.cpp)

  // Fills the locale list. The queries below fill it on first use too, so
  // calling it only moves that work to a time of the caller's choosing.
  void BuildLocaleList() const;
  // Empties the list; only while no other thread uses it.
  void ClearLocales();
  const TDataLocales& Locales() const;
  // True for 0 and for every locale the collation library serves.
  bool IsValidLocaleID(std::uint32_t ID) const;
  // Names compare without letter case.
  bool IsLocaleName(std::string_view Name) const;
  // 0 when no entry has that name.
  std::uint32_t GetLocaleIDByName(std::string_view Name) const;
  // The table of locale 0 (the identity) for an ID not in the list.
  const TCollationTable& GetLocaleCollation(std::uint32_t ID) const;
  TFormatSettings GetLocaleFormatSettings(std::uint32_t ID) const;

  // --- full-text index words (bodies in TextIndexWords.cpp)

  // Clears List and fills it with the words of Text: runs of IncludeChars
  // between SpaceChars, other bytes skipped, each word cut to 61 bytes on a
  // UTF-8 character boundary and offered to the token filter. CountWords:
  // each word carries its number of occurrences (at most 65535) in a list
  // that merges equal words; otherwise the byte offset of its first
  // character. AllowWildcards: "*" belongs to words instead of ending them.
  void SplitTextIndexWords(std::string_view TableName, std::string_view FieldName, std::string_view Text,
                           TLocaleStringList& List, const TCharSet& SpaceChars, const TCharSet& IncludeChars,
                           bool CountWords, bool AllowWildcards) const;
  // Adds the 22 default stop words to StopWords and answers the default sets.
  static void GetDefaultTextIndexParams(TLocaleStringList& StopWords, TCharSet& SpaceChars, TCharSet& IncludeChars);
  static TCharSet GetDefaultSpaceChars();
  static TCharSet GetDefaultIncludeChars();

  void SetTextIndexFilterHandler(TTextIndexFilterHandler Handler);
  void SetTextIndexTokenFilterHandler(TTextIndexTokenFilterHandler Handler);
  // The handler's rewrite of Text; nothing (index Text as it is) without a
  // handler or when the handler raises.
  std::optional<std::string> DoTextIndexFilter(std::string_view TableName, std::string_view FieldName,
                                               std::string_view Text) const;
  // False only when the handler says so; a handler that raises lets the
  // word in.
  bool DoTextIndexTokenFilter(std::string_view TableName, std::string_view FieldName, std::string_view Token) const;

  // --- custom functions, triggers and record errors

  void SetFunctionListHandler(TFunctionListHandler Handler);
  void SetCustomFunctionHandler(TCustomFunctionHandler Handler);
  void SetTriggerHandler(TTriggerHandler Handler);
  void SetRecordErrorHandler(TRecordErrorHandler Handler);

  // Declarations loaded at activation (at most 1023), in the handler's order.
  const std::vector<TCustomFunction>& CustomFunctions() const { return Functions; }
  // The first declaration named Name, letter case aside; nullptr when none.
  const TCustomFunction* FindCustomFunction(std::string_view Name) const;
  // The handler's result; nothing when no handler is set or it produced none.
  std::optional<std::vector<std::uint8_t>> CallCustomFunction(const TCustomFunctionCall& Call) const;

  // Both run the handler with the session unrestricted and put the flag back
  // afterwards, also when the handler raises.
  void DoTrigger(TTriggerKind Kind, TDataSession& Session, TDataDirectory* Directory, TDataCursor* Cursor,
                 std::int32_t RecordNumber, std::span<std::uint8_t> NewRecord,
                 std::span<std::uint8_t> OldRecord) const;
  // Fail when no handler is set.
  TRecordErrorAction DoRecordError(TRecordOperation Operation, TDataSession& Session, TDataDirectory* Directory,
                                   TDataCursor* Cursor, std::int32_t RecordNumber, std::span<std::uint8_t> Buffer,
                                   const std::exception& Error) const;

  // --- server life-cycle points: each does nothing outside server mode

  void SetServerStartHandler(TServerNotifyHandler Handler);
  void SetServerStopHandler(TServerNotifyHandler Handler);
  void SetServerLogEventHandler(TServerLogEventHandler Handler);
  void SetServerLogCountHandler(TServerLogCountHandler Handler);
  void SetServerLogRecordHandler(TServerLogRecordHandler Handler);
  void SetServerConnectHandler(TServerConnectHandler Handler);
  void SetServerReconnectHandler(TServerReconnectHandler Handler);
  void SetServerLoginHandler(TServerLoginHandler Handler);
  void SetServerLogoutHandler(TServerLogoutHandler Handler);
  void SetServerDisconnectHandler(TServerDisconnectHandler Handler);
  void SetServerScheduledEventHandler(TServerScheduledEventHandler Handler);
  void SetServerProcedureHandler(TServerProcedureHandler Handler);

  void DoServerStart() const;
  void DoServerStop() const;
  // The handler gets a copy of the record.
  void DoServerLogEvent(const TLogRecord& Record) const;
  // 0 without a handler.
  std::int32_t DoServerLogCount() const;
  // Record is zero-filled first, also without a handler.
  void DoServerLogRecord(std::int32_t Number, TLogRecord& Record) const;
  // 0 without a handler.
  TServerUserData DoServerConnect(bool Encrypted, std::string_view ClientAddress) const;
  void DoServerReconnect(bool Encrypted, std::string_view ClientAddress, TServerUserData UserData) const;
  void DoServerLogin(std::string_view UserName, TServerUserData UserData) const;
  void DoServerLogout(TServerUserData UserData) const;
  void DoServerDisconnect(TServerUserData UserData, std::string_view LastClientAddress) const;
  void DoServerScheduledEvent(std::string_view EventName, bool& Completed) const;
  // Result is cleared first, also outside server mode; the handler runs with
  // the session unrestricted.
  void DoServerProcedure(TDataSession& Session, std::string_view ProcedureName, const TServerProcedureParams& Params,
                         TServerProcedureResult& Result) const;

 private:
  void CheckInactive() const;
  template <typename T>
  void Change(T& Field, T Value) {
    CheckInactive();
    Field = std::move(Value);
  }
  void ChangeExtension(std::string& Field, std::string_view Value);
  void CallFunctionList();
  std::vector<std::shared_ptr<TBaseFile>>& FileList(bool InMemory) { return InMemory ? MemoryFiles : DiskFiles; }
  std::recursive_mutex& FileSection(bool InMemory) { return InMemory ? MemoryFilesLock : DiskFilesLock; }
  void RemovePrivateTempFolder();
  bool ServerHandlerReady(const auto& Handler) const { return Config.ServerMode && Handler; }

  std::atomic<bool> IsActive{false};
  TEngineSettings Config;
  TMD5Digest Digest{};
  TMD5Digest MarkerDigest{};
  std::string LockFile = "brisel.lck";
  TLockLayout Layout;
  TServerFactory MakeServer;
  std::unique_ptr<TDataServerBase> ServerObject;
  std::vector<TCustomFunction> Functions;

  TCryptoInitHandler OnCryptoInit;
  TCipherBlockHandler OnEncryptBlock;
  TCipherBlockHandler OnDecryptBlock;
  TCryptoResetHandler OnCryptoReset;
  TCompressHandler OnCompress;
  TDecompressHandler OnDecompress;

  TCustomFunctionHandler OnCustomFunction;
  TFunctionListHandler OnFunctionList;
  TTriggerHandler OnTrigger;
  TRecordErrorHandler OnRecordError;
  TServerNotifyHandler OnServerStart;
  TServerNotifyHandler OnServerStop;
  TServerLogEventHandler OnServerLogEvent;
  TServerLogCountHandler OnServerLogCount;
  TServerLogRecordHandler OnServerLogRecord;
  TServerConnectHandler OnServerConnect;
  TServerReconnectHandler OnServerReconnect;
  TServerLoginHandler OnServerLogin;
  TServerLogoutHandler OnServerLogout;
  TServerDisconnectHandler OnServerDisconnect;
  TServerScheduledEventHandler OnServerScheduledEvent;
  TServerProcedureHandler OnServerProcedure;

  std::unique_ptr<TDataLocales> LocaleList;
  TTextIndexFilterHandler OnTextIndexFilter;
  TTextIndexTokenFilterHandler OnTextIndexTokenFilter;

  std::recursive_mutex DiskFilesLock;
  std::recursive_mutex MemoryFilesLock;
  // Sorted by name (CompareFileNames); shared with the engine files that
  // hold them open, so that dropping the lists never leaves those dangling.
  std::vector<std::shared_ptr<TBaseFile>> DiskFiles;
  std::vector<std::shared_ptr<TBaseFile>> MemoryFiles;
  std::string PrivateFolder;       // guarded by DiskFilesLock
  std::uint32_t PrivateFolderOwner = 0;  // the process that made it
  mutable std::recursive_mutex SessionsLock;
  std::vector<std::unique_ptr<TDataSession>> Sessions;
};

// The engine object of the process.
TDataEngine& GetDataEngine();

}  // namespace brisel
