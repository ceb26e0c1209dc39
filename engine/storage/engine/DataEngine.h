// The engine object: the one TDataEngine of the process, which every unit
// reaches through GetDataEngine().
//
//   TDataEngine& e = GetDataEngine();
//   e.SetLargeFileSupport(true);          // settings: only while inactive
//   e.Activate("cartavelo.lck");
//   auto packed = e.CompressBuffer(bytes, 6);
//   e.Deactivate();
//
// Callers see one class with the engine's names; behind them it is built
// from parts, each in its own header of this folder, which owns its state
// and its lock and says how it may be used from several threads:
//
//   settings and lock layout       TEngineConfig       EngineSettings.h
//   cipher and compression hooks   TCipherHooks        CipherHooks.h
//   open files, unique names       TFileRegistry       FileRegistry.h
//   compressed file images         TFileImages         FileImages.h
//   locales                        TEngineLocales      EngineLocales.h
//   full-text index words          TTextIndexFilters   TextIndexFilters.h
//   custom SQL functions           TCustomFunctions    CustomFunctions.h
//   triggers, record errors and
//   the server's life-cycle points TEngineEvents       EngineEvents.h
//   the server of server mode      TEngineServer       EngineServer.h
//   sessions                       TEngineSessions     EngineSessions.h
//
// The members below forward to those parts; their contracts are written
// there. TDataEngine holds no state of its own beyond its parts, so a member
// is as safe for concurrent use as the part it forwards to. Settings and
// handlers change only while the engine is inactive (a setter called on an
// active engine throws EDatabaseError) and are read without locks while it
// is active. Handlers are std::function values: an empty one means "not
// assigned" and selects the built-in behaviour or no call at all. Errors are
// raised through the process's error context (engine/lib/EngineError.h:
// RaiseError, EngineErrors()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/CharClasses.h"
#include "engine/storage/engine/CipherHooks.h"
#include "engine/storage/engine/CustomFunctions.h"
#include "engine/storage/engine/EngineEvents.h"
#include "engine/storage/engine/EngineLocales.h"
#include "engine/storage/engine/EngineServer.h"
#include "engine/storage/engine/EngineSessions.h"
#include "engine/storage/engine/EngineSettings.h"
#include "engine/storage/engine/EngineState.h"
#include "engine/storage/engine/FileImages.h"
#include "engine/storage/engine/FileRegistry.h"
#include "engine/storage/engine/TextIndexFilters.h"

namespace brisel {

// Nearly every member is an inline forward, so a change of behaviour belongs in the part it names.
// What the class settles itself is the order of the steps in Activate, Deactivate and the
// destructor, the table of version texts, and the MemoryReplacement lock, which belongs to no
// part.
class TDataEngine {
 public:
  TDataEngine();
  // Deactivates and frees the sessions.
  ~TDataEngine();
  // The parts are constructed from one another, and LocaleList and Sessions from the engine
  // itself, so a copied engine would have parts tied to the wrong object. Deleting the copy
  // members also keeps the compiler from generating moves.
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // --- state, activation and settings (EngineSettings.h, EngineServer.h)

  bool Active() const { return State.Active(); }
  // A reference into Config, not a snapshot: code that keeps it across a deactivation will see the
  // values that later setters store.
  const TEngineSettings& Settings() const { return Config.Settings(); }
  const TMD5Digest& SignatureDigest() const { return Config.SignatureDigest(); }
  const TMD5Digest& CompressionMarkerDigest() const { return Config.CompressionMarkerDigest(); }
  const std::string& LockFileName() const { return Config.LockFileName(); }
  // Activate runs Config.FixLayout before it sets the active flag, so the layout is meant to be
  // read once activation is over. Before the first activation no lock file name has been applied
  // to it.
  const TLockLayout& LockLayout() const { return Config.LockLayout(); }
  // The engine keeps ownership. Deactivate frees the server through ServerPart, so a caller must
  // neither delete this pointer nor keep it past a deactivation.
  TDataServerBase* Server() const { return ServerPart.Server(); }

  // Fixes the lock layout, loads the custom-function list and, in server
  // mode, creates the server. On an active engine it does nothing: other
  // threads read that state without locks.
  void Activate(std::string_view lockFileName, const TServerSettings& server = {});
  // Frees the custom functions, the server and every registered file (the
  // in-memory files' contents are lost), and removes the private folder.
  void Deactivate();
  // Activate calls ServerPart.Create and neither of the two start members, so starting is a step
  // of its own that follows activation.
  void StartAdminServer() { ServerPart.StartAdminServer(); }
  void StartServer() { ServerPart.StartServer(); }

  // The bound 6 is the last index of the text table in GetTableVersionText, and the two have to
  // change together. Version 4 is known and reads "2.00"; version 7 is unknown and reads "".
  static bool IsKnownTableVersion(std::uint8_t version) { return version <= 6; }
  // "1.00" for version 0 up to "4.00" for version 6; "" for any other.
  static std::string_view GetTableVersionText(std::uint8_t version);

  void SetEngineSignature(std::string_view signature) { Config.SetEngineSignature(signature); }
  // The field is passed as a pointer to member, which lets Config.Set serve settings of different
  // types: bool here, 16-bit numbers for the lock times and retry counts below.
  void SetServerMode(bool value) { Config.Set(&TEngineSettings::ServerMode, value); }
  void SetLargeFileSupport(bool value) { Config.Set(&TEngineSettings::LargeFileSupport, value); }
  // One of TableExtensionFields.
  void SetTableExtension(std::string TEngineSettings::*field, std::string_view value) {
    // The caller picks the field at run time, which suits a loop over several extensions. Passing
    // &TEngineSettings::TableBlobExtension does the same as SetTableBlobExtension.
    Config.SetTableExtension(field, value);
  }
  // The twelve named setters from here to SetTableBlobTempExtension cover the data, index and blob
  // file, each in its plain, backup, upgrade and temp form. They share one Config routine, so a
  // rule for extensions needs to be written only there.
  void SetTableDataExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableDataExtension, value);
  }
  void SetTableIndexExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableIndexExtension, value);
  }
  void SetTableBlobExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableBlobExtension, value);
  }
  void SetTableDataBackupExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableDataBackupExtension, value);
  }
  void SetTableIndexBackupExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableIndexBackupExtension, value);
  }
  void SetTableBlobBackupExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableBlobBackupExtension, value);
  }
  void SetTableDataUpgradeExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableDataUpgradeExtension, value);
  }
  void SetTableIndexUpgradeExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableIndexUpgradeExtension, value);
  }
  void SetTableBlobUpgradeExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableBlobUpgradeExtension, value);
  }
  void SetTableDataTempExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableDataTempExtension, value);
  }
  void SetTableIndexTempExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableIndexTempExtension, value);
  }
  void SetTableBlobTempExtension(std::string_view value) {
    Config.SetTableExtension(&TEngineSettings::TableBlobTempExtension, value);
  }
  void SetCreateTempTablesInDatabase(bool value) { Config.Set(&TEngineSettings::CreateTempTablesInDatabase, value); }
  // The seven buffer limits go through SetBufferLimit instead of the plain Set, so the place to
  // change how a limit is accepted is that one routine. The values are signed, so a negative
  // number does reach it.
  void SetMaxTableDataBufferSize(std::int32_t value) {
    Config.SetBufferLimit(&TEngineSettings::MaxTableDataBufferSize, value);
  }
  void SetMaxTableDataBufferCount(std::int32_t value) {
    Config.SetBufferLimit(&TEngineSettings::MaxTableDataBufferCount, value);
  }
  void SetMaxTableIndexBufferSize(std::int32_t value) {
    Config.SetBufferLimit(&TEngineSettings::MaxTableIndexBufferSize, value);
  }
  void SetMaxTableIndexBufferCount(std::int32_t value) {
    Config.SetBufferLimit(&TEngineSettings::MaxTableIndexBufferCount, value);
  }
  void SetMaxTableBlobBufferSize(std::int32_t value) {
    Config.SetBufferLimit(&TEngineSettings::MaxTableBlobBufferSize, value);
  }
  void SetMaxTableBlobBufferCount(std::int32_t value) {
    Config.SetBufferLimit(&TEngineSettings::MaxTableBlobBufferCount, value);
  }
  void SetMaxResultBufferSize(std::int32_t value) {
    Config.SetBufferLimit(&TEngineSettings::MaxResultBufferSize, value);
  }
  // The parameter has 8 bits, and a larger number is reduced before Config sees it: 300 arrives as
  // 44. Check the range of a wider value before the call.
  void SetTableFilterIndexThreshhold(std::uint8_t value) { Config.SetTableFilterIndexThreshhold(value); }
  // The lock times and retry counts have 16 bits. A wider value wraps on the way in, so 70000
  // would arrive as 4464.
  void SetTableReadLockWaitTime(std::uint16_t value) { Config.Set(&TEngineSettings::TableReadLockWaitTime, value); }
  void SetTableReadLockRetryCount(std::uint16_t value) { Config.Set(&TEngineSettings::TableReadLockRetryCount, value); }
  void SetTableWriteLockWaitTime(std::uint16_t value) { Config.Set(&TEngineSettings::TableWriteLockWaitTime, value); }
  void SetTableWriteLockRetryCount(std::uint16_t value) {
    Config.Set(&TEngineSettings::TableWriteLockRetryCount, value);
  }
  void SetTableTransLockWaitTime(std::uint16_t value) { Config.Set(&TEngineSettings::TableTransLockWaitTime, value); }
  void SetTableTransLockRetryCount(std::uint16_t value) {
    Config.Set(&TEngineSettings::TableTransLockRetryCount, value);
  }
  // Has a Config method of its own, as the filter threshold does, while the other lock settings
  // use the plain Set.
  void SetTableMaxReadLockCount(std::uint16_t value) { Config.SetTableMaxReadLockCount(value); }
  void SetCompressionMarker(std::string_view value) { Config.SetCompressionMarker(value); }
  // Activate calls ServerPart.Create, so a factory has to be in place before activation to have a
  // part in it.
  void SetServerFactory(TServerFactory factory) { ServerPart.SetServerFactory(std::move(factory)); }

  // --- sessions (EngineSessions.h)

  TDataSession& CreateSession() { return Sessions.Create(); }
  // The pointer only tells which session to free. Sessions owns the object that CreateSession
  // returned by reference, so that reference must not be used after this call.
  void FreeSession(const TDataSession* session) { Sessions.Free(session); }
  // Deactivate does not call this, so sessions stay in place across a deactivation until they are
  // freed here, by FreeSession or by the destructor, which deactivates first.
  void ClearSessions() { Sessions.Clear(); }
  std::size_t SessionCount() const { return Sessions.Count(); }

  // --- file registry (FileRegistry.h)

  std::recursive_mutex& DiskFilesSection() { return Registry.DiskFilesSection(); }
  // The mutex is recursive, so a thread that holds it may lock it again, for instance through a
  // nested call. Each lock needs its own unlock before another thread can enter.
  std::recursive_mutex& MemoryFilesSection() { return Registry.MemoryFilesSection(); }
  // Held shared while a directory opens a table of the in-memory database,
  // and exclusively while a replacement moves such a table's files: memory
  // files die with the process, so that replacement has no marker, and no
  // open may meet it half done.
  std::shared_mutex& MemoryReplacementSection() { return MemoryReplacement; }
  // The result says whether the name was found, and index is meaningful only if it was. An index
  // is just a position and does not keep the file registered, so hold the matching section for as
  // long as it is used.
  bool FindFile(std::string_view name, bool inMemory, std::size_t& index) {
    return Registry.FindFile(name, inMemory, index);
  }
  bool FileExists(std::string_view name, bool inMemory) { return Registry.FileExists(name, inMemory); }
  // The object comes back through file, apart from the returned number. The caller's shared_ptr
  // keeps the object in memory even if the registry drops its own entry, but that does not replace
  // a CloseFile.
  std::int32_t CreateFile(std::string_view name, bool inMemory, std::shared_ptr<TBaseFile>& file,
                          const TFileOpenFlags& flags) {
    return Registry.CreateFile(name, inMemory, file, flags);
  }
  std::int32_t CreateNewFile(std::string_view name, bool inMemory, std::shared_ptr<TBaseFile>& file, bool hidden) {
    return Registry.CreateNewFile(name, inMemory, file, hidden);
  }
  // Besides the file, two bool variables are passed by reference so that the read-only state can
  // be reported. They stand side by side with the same type, and swapping them would still
  // compile.
  std::int32_t OpenFile(std::string_view name, bool inMemory, std::shared_ptr<TBaseFile>& file,
                        bool& readOnlyByAttribute, bool& readOnly, const TFileOpenFlags& flags) {
    return Registry.OpenFile(name, inMemory, file, readOnlyByAttribute, readOnly, flags);
  }
  // The raw pointer only identifies the file and passes no ownership. The handle tells which
  // opening of it is meant, and inMemory has to match the value used to open it.
  std::int32_t CloseFile(const TBaseFile* file, bool inMemory, std::int32_t handle) {
    return Registry.CloseFile(file, inMemory, handle);
  }
  // Takes a raw pointer, while ResumeFile wants the shared_ptr and the name as well. A caller that
  // parks a file therefore has to keep both until it resumes.
  bool ParkFile(const TBaseFile* file, std::int32_t handle) { return Registry.ParkFile(file, handle); }
  std::int32_t ResumeFile(const std::shared_ptr<TBaseFile>& file, std::string_view name, TResumeShare share) {
    return Registry.ResumeFile(file, name, share);
  }
  // A place is given back through GiveKeptTablePlace, which takes no argument and so cannot tell
  // whose place it is. Callers must pair the two calls themselves, also on their error paths.
  bool TakeKeptTablePlace(std::int32_t limit) { return Registry.TakeKeptTablePlace(limit); }
  void GiveKeptTablePlace() { Registry.GiveKeptTablePlace(); }
  std::int32_t KeptTableCount() const { return Registry.KeptTableCount(); }
  // The one inMemory flag covers both names, so a rename cannot carry a file from disk to memory
  // or back.
  std::int32_t RenameFile(std::string_view oldName, bool inMemory, std::string_view newName) {
    return Registry.RenameFile(oldName, inMemory, newName);
  }
  // Identifies the file by its object instead of its old name, and needs no inMemory flag. When
  // the rename is one step of replacing a table, hold MemoryReplacementSection exclusively around
  // all the steps, not around each one.
  std::int32_t RenameOpenMemoryFile(const TBaseFile* file, std::string_view newName) {
    return Registry.RenameOpenMemoryFile(file, newName);
  }
  bool HoldsOpenMemoryFile(const TBaseFile* file) { return Registry.HoldsOpenMemoryFile(file); }
  // The work file comes first and the name it is to take comes last. Both are string views, so
  // swapped arguments compile. As with RenameFile, a single inMemory flag applies to both.
  std::int32_t PutFileInPlace(std::string_view workName, bool inMemory, std::string_view targetName) {
    return Registry.PutFileInPlace(workName, inMemory, targetName);
  }
  std::int32_t DeleteFile(std::string_view name, bool inMemory) { return Registry.DeleteFile(name, inMemory); }
  // The result has 64 bits because a mask can match several files, whose sizes together may pass
  // the 32-bit range.
  std::int64_t MemoryFileBytes(std::string_view mask) { return Registry.MemoryFileBytes(mask); }
  // The names are delivered in the caller's vector. Pass an empty one when only the names from
  // this call are wanted.
  void ListFiles(bool inMemory, std::string_view mask, bool withExtensions, std::vector<std::string>& list) {
    Registry.ListFiles(inMemory, mask, withExtensions, list);
  }
  std::string GetUniqueFileName(std::string_view directory, std::string_view extension, bool inMemory) {
    return Registry.GetUniqueFileName(directory, extension, inMemory);
  }
  // Ask for the path again after a deactivation instead of keeping the string. Deactivate removes
  // the folder, after it has cleared the disk and memory files.
  std::string PrivateTempFolder() { return Registry.PrivateTempFolder(); }
  std::size_t RegisteredFileCount(bool inMemory) { return Registry.RegisteredFileCount(inMemory); }
  // Deactivate runs this and ClearMemoryFiles as part of its teardown. A direct call does only
  // this one step: the active flag, the server and the sessions are not touched.
  void ClearDiskFiles() { Registry.ClearDiskFiles(); }
  // The contents of memory files exist nowhere else, so whatever is to survive has to be copied
  // out before this call.
  void ClearMemoryFiles() { Registry.ClearMemoryFiles(); }

  // --- compressed file images (FileImages.h)

  std::int32_t CompressToFile(TBaseFile& source, std::int32_t sourceHandle, bool targetInMemory,
                              std::string_view targetName, std::uint8_t level, const TFileProgress& progress,
                              std::uint16_t step) {
    // The source is an open file with its handle, while the target is given by name and store.
    // That is why Images is built with the Registry as well as with the Cipher part.
    return Images.CompressToFile(source, sourceHandle, targetInMemory, targetName, level, progress, step);
  }
  // The mirror of CompressToFile: here the target is open and the source is named. No level is
  // passed, since it matters only when compressing.
  std::int32_t DecompressFromFile(TBaseFile& target, std::int32_t targetHandle, bool sourceInMemory,
                                  std::string_view sourceName, const TFileProgress& progress, std::uint16_t step) {
    return Images.DecompressFromFile(target, targetHandle, sourceInMemory, sourceName, progress, step);
  }
  // Both files are already open and stay under the caller's control, so an image can become one
  // part of a larger file. The source comes first.
  std::int32_t CompressInto(TBaseFile& source, std::int32_t sourceHandle, TBaseFile& target, std::int32_t targetHandle,
                            std::uint8_t level, const TFileProgress& progress, std::uint16_t step) {
    return Images.CompressInto(source, sourceHandle, target, targetHandle, level, progress, step);
  }
  // The target comes first here, the reverse of CompressInto. Both sides have the same types, so a
  // swapped pair compiles and would write to the wrong file. Unlike CompressInto, this call needs
  // to be told the size.
  std::int32_t DecompressFrom(TBaseFile& target, std::int32_t targetHandle, TBaseFile& source,
                              std::int32_t sourceHandle, std::int64_t size, const TFileProgress& progress,
                              std::uint16_t step) {
    return Images.DecompressFrom(target, targetHandle, source, sourceHandle, size, progress, step);
  }
  // Takes the source, handle and size in the same form as DecompressFrom but no target, so a
  // reader can step over one image and go on with what follows it in the file.
  std::int32_t SkipCompressed(TBaseFile& source, std::int32_t sourceHandle, std::int64_t size) {
    return Images.SkipCompressed(source, sourceHandle, size);
  }

  // --- cipher and compression (CipherHooks.h)

  void SetCryptoInitHandler(TCryptoInitHandler handler) { Cipher.SetCryptoInitHandler(std::move(handler)); }
  // Replace the init, encrypt, decrypt and reset handlers as a set. The context that the init step
  // makes is the one the other three work on, so mixing built-in steps with custom ones would give
  // a step a context it does not understand.
  void SetEncryptBlockHandler(TCipherBlockHandler handler) { Cipher.SetEncryptBlockHandler(std::move(handler)); }
  void SetDecryptBlockHandler(TCipherBlockHandler handler) { Cipher.SetDecryptBlockHandler(std::move(handler)); }
  void SetCryptoResetHandler(TCryptoResetHandler handler) { Cipher.SetCryptoResetHandler(std::move(handler)); }
  // This handler and the decompress handler belong together: data packed by one has to be readable
  // by the other, including data already stored in files.
  void SetCompressHandler(TCompressHandler handler) { Cipher.SetCompressHandler(std::move(handler)); }
  void SetDecompressHandler(TDecompressHandler handler) { Cipher.SetDecompressHandler(std::move(handler)); }

  // The caller owns the context and passes it to the calls below. They take it by non-const
  // reference because the cipher's working state is kept there and not in the engine, so two
  // threads must not share one context at the same time.
  std::unique_ptr<TCipherContext> CryptoInit(std::span<const std::uint8_t> key) const { return Cipher.CryptoInit(key); }
  void EncryptBlock(TCipherContext& context, TCipherBlock block) const { Cipher.EncryptBlock(context, block); }
  void DecryptBlock(TCipherContext& context, TCipherBlock block) const { Cipher.DecryptBlock(context, block); }
  void CryptoReset(TCipherContext& context) const { Cipher.CryptoReset(context); }
  // Works in place: the result replaces the input bytes. A span cannot grow, so there is no room
  // for anything beyond the length passed in.
  void EncryptBuffer(TCipherContext& context, std::span<std::uint8_t> buffer) const {
    Cipher.EncryptBuffer(context, buffer);
  }
  void DecryptBuffer(TCipherContext& context, std::span<std::uint8_t> buffer) const {
    Cipher.DecryptBuffer(context, buffer);
  }
  // Unlike EncryptBuffer this leaves the source alone and returns a new vector, because the packed
  // length is not known beforehand.
  std::vector<std::uint8_t> CompressBuffer(std::span<const std::uint8_t> source, std::uint8_t level) const {
    return Cipher.CompressBuffer(source, level);
  }
  // The caller supplies maxLength because the length of packed data does not tell how far it
  // expands.
  std::vector<std::uint8_t> DecompressBuffer(std::span<const std::uint8_t> source, std::size_t maxLength) const {
    return Cipher.DecompressBuffer(source, maxLength);
  }

  // --- locales (EngineLocales.h)

  void BuildLocaleList() const { LocaleList.BuildLocaleList(); }
  // Do not use a reference obtained from Locales or GetLocaleCollation beyond this call, because
  // the list it came from is cleared.
  void ClearLocales() { LocaleList.ClearLocales(); }
  const TDataLocales& Locales() const { return LocaleList.Locales(); }
  bool IsValidLocaleID(std::uint32_t id) const { return LocaleList.IsValidLocaleID(id); }
  bool IsLocaleName(std::string_view name) const { return LocaleList.IsLocaleName(name); }
  // Returns a bare id with no success flag beside it. Use IsLocaleName to find out whether a name
  // is known.
  std::uint32_t GetLocaleIDByName(std::string_view name) const { return LocaleList.GetLocaleIDByName(name); }
  // Returned by reference, so callers share one table and no copy is made for each comparison. The
  // format settings below come by value, and a caller may alter its copy freely.
  const TCollationTable& GetLocaleCollation(std::uint32_t id) const { return LocaleList.GetLocaleCollation(id); }
  TFormatSettings GetLocaleFormatSettings(std::uint32_t id) const { return LocaleList.GetLocaleFormatSettings(id); }

  // --- full-text index words (TextIndexFilters.h)

  void SplitTextIndexWords(std::string_view tableName, std::string_view fieldName, std::string_view text,
                           TLocaleStringList& list, const TCharSet& spaceChars, const TCharSet& includeChars,
                           bool countWords, bool allowWildcards) const {
    // The table and field names travel with the text because the filter handlers are given them
    // too. Mind the order of the like-typed arguments: space characters before include characters,
    // then counting before wildcards. A swap compiles.
    TextIndex.SplitTextIndexWords(tableName, fieldName, text, list, spaceChars, includeChars, countWords,
                                  allowWildcards);
  }
  // Static, like the two members below, so the defaults can be read without an engine object and
  // whether or not it is active.
  static void GetDefaultTextIndexParams(TLocaleStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars) {
    TTextIndexFilters::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
  }
  static TCharSet GetDefaultSpaceChars() { return TTextIndexFilters::GetDefaultSpaceChars(); }
  static TCharSet GetDefaultIncludeChars() { return TTextIndexFilters::GetDefaultIncludeChars(); }
  void SetTextIndexFilterHandler(TTextIndexFilterHandler handler) {
    TextIndex.SetTextIndexFilterHandler(std::move(handler));
  }
  void SetTextIndexTokenFilterHandler(TTextIndexTokenFilterHandler handler) {
    TextIndex.SetTextIndexTokenFilterHandler(std::move(handler));
  }
  // The optional keeps "no text returned" apart from an empty text, so test it before use.
  std::optional<std::string> DoTextIndexFilter(std::string_view tableName, std::string_view fieldName,
                                               std::string_view text) const {
    return TextIndex.DoTextIndexFilter(tableName, fieldName, text);
  }
  bool DoTextIndexTokenFilter(std::string_view tableName, std::string_view fieldName, std::string_view token) const {
    return TextIndex.DoTextIndexTokenFilter(tableName, fieldName, token);
  }

  // --- custom functions (CustomFunctions.h)

  void SetFunctionListHandler(TFunctionListHandler handler) { Functions.SetFunctionListHandler(std::move(handler)); }
  // Used when a function is called, whereas the list handler has its turn when Activate runs
  // Functions.Load. Both have to be set before activation.
  void SetCustomFunctionHandler(TCustomFunctionHandler handler) {
    Functions.SetCustomFunctionHandler(std::move(handler));
  }
  // Refers to the list inside Functions, which Activate loads and Deactivate clears. Copy an entry
  // that has to outlive the activation.
  const std::vector<TCustomFunction>& CustomFunctions() const { return Functions.List(); }
  // Null when no declared function has the name. Otherwise the pointer leads into the loaded list,
  // so it must not be kept past Deactivate.
  const TCustomFunction* FindCustomFunction(std::string_view name) const { return Functions.Find(name); }
  std::optional<std::vector<std::uint8_t>> CallCustomFunction(const TCustomFunctionCall& call) const {
    return Functions.Call(call);
  }

  // --- triggers, record errors and server life-cycle points (EngineEvents.h)

  void SetTriggerHandler(TTriggerHandler handler) { Events.SetTriggerHandler(std::move(handler)); }
  void SetRecordErrorHandler(TRecordErrorHandler handler) { Events.SetRecordErrorHandler(std::move(handler)); }
  // The session is a reference and has to exist, while the directory and cursor are pointers. The
  // record spans are writable, so a handler can change bytes of a record in place but not its
  // length.
  void DoTrigger(TTriggerKind kind, TDataSession& session, TDataDirectory* directory, TDataCursor* cursor,
                 std::int32_t recordNumber, std::span<std::uint8_t> newRecord,
                 std::span<std::uint8_t> oldRecord) const {
    Events.DoTrigger(kind, session, directory, cursor, recordNumber, newRecord, oldRecord);
  }
  // The error is passed by reference, so a handler may read it during the call but must not keep
  // its address.
  TRecordErrorAction DoRecordError(TRecordOperation operation, TDataSession& session, TDataDirectory* directory,
                                   TDataCursor* cursor, std::int32_t recordNumber, std::span<std::uint8_t> buffer,
                                   const std::exception& error) const {
    return Events.DoRecordError(operation, session, directory, cursor, recordNumber, buffer, error);
  }

  // Each server setter from here to SetServerProcedureHandler has a DoServer member of the same
  // name below. The setter stores the handler before activation, and the DoServer member is what
  // the engine calls at that point.
  void SetServerStartHandler(TServerNotifyHandler handler) { Events.SetServerStartHandler(std::move(handler)); }
  void SetServerStopHandler(TServerNotifyHandler handler) { Events.SetServerStopHandler(std::move(handler)); }
  void SetServerLogEventHandler(TServerLogEventHandler handler) { Events.SetServerLogEventHandler(std::move(handler)); }
  // The count and record handlers work as a pair: one tells how many log records there are, the
  // other delivers a record by its number. Set both or neither.
  void SetServerLogCountHandler(TServerLogCountHandler handler) { Events.SetServerLogCountHandler(std::move(handler)); }
  void SetServerLogRecordHandler(TServerLogRecordHandler handler) {
    Events.SetServerLogRecordHandler(std::move(handler));
  }
  void SetServerConnectHandler(TServerConnectHandler handler) { Events.SetServerConnectHandler(std::move(handler)); }
  void SetServerReconnectHandler(TServerReconnectHandler handler) {
    Events.SetServerReconnectHandler(std::move(handler));
  }
  void SetServerLoginHandler(TServerLoginHandler handler) { Events.SetServerLoginHandler(std::move(handler)); }
  void SetServerLogoutHandler(TServerLogoutHandler handler) { Events.SetServerLogoutHandler(std::move(handler)); }
  void SetServerDisconnectHandler(TServerDisconnectHandler handler) {
    Events.SetServerDisconnectHandler(std::move(handler));
  }
  void SetServerScheduledEventHandler(TServerScheduledEventHandler handler) {
    Events.SetServerScheduledEventHandler(std::move(handler));
  }
  void SetServerProcedureHandler(TServerProcedureHandler handler) {
    Events.SetServerProcedureHandler(std::move(handler));
  }

  void DoServerStart() const { Events.DoServerStart(); }
  void DoServerStop() const { Events.DoServerStop(); }
  void DoServerLogEvent(const TLogRecord& record) const { Events.DoServerLogEvent(record); }
  std::int32_t DoServerLogCount() const { return Events.DoServerLogCount(); }
  void DoServerLogRecord(std::int32_t number, TLogRecord& record) const { Events.DoServerLogRecord(number, record); }
  // The value returned here is the application's own mark for the connection. It is handed back in
  // the reconnect, login, logout and disconnect calls, which lets a handler tie those events
  // together.
  TServerUserData DoServerConnect(bool encrypted, std::string_view clientAddress) const {
    return Events.DoServerConnect(encrypted, clientAddress);
  }
  void DoServerReconnect(bool encrypted, std::string_view clientAddress, TServerUserData userData) const {
    Events.DoServerReconnect(encrypted, clientAddress, userData);
  }
  void DoServerLogin(std::string_view userName, TServerUserData userData) const {
    Events.DoServerLogin(userName, userData);
  }
  void DoServerLogout(TServerUserData userData) const { Events.DoServerLogout(userData); }
  void DoServerDisconnect(TServerUserData userData, std::string_view lastClientAddress) const {
    Events.DoServerDisconnect(userData, lastClientAddress);
  }
  // The flag is passed by reference, so the caller has to give it a value first: a handler that
  // does not touch it leaves that value standing.
  void DoServerScheduledEvent(std::string_view eventName, bool& completed) const {
    Events.DoServerScheduledEvent(eventName, completed);
  }
  // The outcome arrives in result. The parameters are const, so a handler cannot send anything
  // back through them.
  void DoServerProcedure(TDataSession& session, std::string_view procedureName, const TServerProcedureParams& params,
                         TServerProcedureResult& result) const {
    Events.DoServerProcedure(session, procedureName, params, result);
  }

 private:
  // Declared in the order of construction: a part is built after the parts
  // it refers to.
  TEngineState State;
  // Receives State so that a setter can see whether the engine is active before it changes
  // anything.
  TEngineConfig Config{State};
  TCipherHooks Cipher{State};
  TFileRegistry Registry;
  std::shared_mutex MemoryReplacement;
  // Must stay below Registry, Cipher and Config. Members are constructed in the order of
  // declaration whatever the initializers say, so moving this line up would hand it references to
  // parts not yet built.
  TFileImages Images{Registry, Cipher, Config};
  // Gets the engine's address while the engine is still under construction. Its constructor may
  // keep the pointer but must not call members that rely on the parts declared below.
  TEngineLocales LocaleList{this};
  TTextIndexFilters TextIndex{State};
  TCustomFunctions Functions{State};
  TEngineEvents Events{State, Config};
  TEngineServer ServerPart{State, Config};
  // Last in the list, so it is built when the other parts exist and destroyed before them. State,
  // the first, goes last.
  TEngineSessions Sessions{*this};
};

// The engine object of the process.
TDataEngine& GetDataEngine();

}  // namespace brisel
