// The data file of a table: a 512-byte header, the field definitions and
// the fixed-length records, cached one record per buffer.
//
// Each table is three files of one name: this one (".dat"), the index file
// (IndexFile.h) and the BLOB file (BlobFile.h). The three share the
// TTableFile base below: a 512-byte header that begins with the change
// counter, the format version and the signature digest, the table's cipher,
// and the verify-and-repair log. The open table owns them and reaches them
// only through these classes; they reach the table only through
// TTableFilesOwner.
//
//   TDataFile data(engine, table);
//   data.SetFileName(folder + "Box.dat");
//   data.Open();                            // header, checks, definitions
//   TBuffer* b = nullptr;
//   data.GetBuffer(&cursor, -1, 1, true, 1, b);
//   auto& record = static_cast<TRecord&>(*b);
//   record.GetRecordID();
//   data.ReleaseBuffer(b);
//
// Layout of the file (integers little-endian): the header at 0, never
// enciphered, so that the encryption flag and the password check can be
// read before the password is known; 768 bytes per field definition from
// 512 on, enciphered as one unit; then the records, record 1 first, each
// enciphered by itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/files/BufferedFile.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

inline constexpr std::int32_t TableHeaderSize = 512;
inline constexpr std::uint8_t CurrentTableVersion = 6;
inline constexpr std::int32_t MaxFieldCount = 1024;
inline constexpr std::int32_t MaxBlobFieldCount = 128;
inline constexpr std::int32_t MaxRecordSize = 65534;
// Days from 0001-01-01 to the date-time origin 1899-12-30: the header keeps
// its time stamp counted from the earlier day.
inline constexpr double HeaderDateTimeDelta = 693594.0;

// Offsets common to the headers of the data, index and BLOB files.
namespace TableHeaderOffsets {
inline constexpr std::size_t ChangeCount = 0;  // int32
inline constexpr std::size_t Version = 8;
inline constexpr std::size_t SignatureDigest = 9;  // 16 bytes
// The head of the chain of freed records, pages or blocks; 0 = none.
inline constexpr std::size_t FreeChainHead = 25;  // int32
// The block count + 1.
inline constexpr std::size_t NextBlockNo = 29;  // int32
}  // namespace TableHeaderOffsets

// Offsets inside the data file's header.
namespace DataHeaderOffsets {
inline constexpr std::size_t NextFreeRecord = TableHeaderOffsets::FreeChainHead;
inline constexpr std::size_t NextRecordNo = TableHeaderOffsets::NextBlockNo;
inline constexpr std::size_t LastRecordID = 33;      // int32
inline constexpr std::size_t LastAutoIncValue = 37;  // int32
inline constexpr std::size_t RecordCount = 41;       // int32
inline constexpr std::size_t RecordSize = 45;        // uint16
inline constexpr std::size_t FieldCount = 47;        // uint16
inline constexpr std::size_t BlobFieldCount = 49;    // uint16
inline constexpr std::size_t BlobBlockSize = 51;     // int32
inline constexpr std::size_t BlobVersion = 55;       // int32
inline constexpr std::size_t IndexPageSize = 59;     // int32
inline constexpr std::size_t LastUpdated = 63;       // double
inline constexpr std::size_t Description = 71;       // short string, 100
inline constexpr std::size_t Encrypted = 172;
inline constexpr std::size_t PasswordCheck = 173;     // 16 bytes
inline constexpr std::size_t LocaleID = 189;          // int32
inline constexpr std::size_t UserMajorVersion = 193;  // uint16
inline constexpr std::size_t UserMinorVersion = 195;  // uint16
inline constexpr std::size_t HeaderModified = 197;
}  // namespace DataHeaderOffsets

// Offsets inside a record.
namespace RecordOffsets {
inline constexpr std::size_t Status = 0;
// A live record's own number; a deleted record's link in the free chain.
inline constexpr std::size_t RecordNo = 1;    // int32
inline constexpr std::size_t RecordID = 5;    // int32
inline constexpr std::size_t RecordHash = 9;  // 16 bytes
inline constexpr std::size_t FirstField = 25;
}  // namespace RecordOffsets

namespace RecordStatus {
inline constexpr std::uint8_t Live = 0;
inline constexpr std::uint8_t Deleted = 1;
// Live, stored through a cursor that holds a private copy of the table.
inline constexpr std::uint8_t PrivateLive = 3;
}  // namespace RecordStatus

using TTableHeader = std::array<std::uint8_t, TableHeaderSize>;

// A table file's header in memory, with what an undo scope (a change, a
// savepoint; TBufferedFile's TUndoScope) needs to put it back as the scope
// began. Nothing is kept when the scope begins: the first writes after it
// note the few bytes they overwrite (a record written in place moves only
// the change counter), and a write of more, or past a few notes, copies
// the whole header as it was. Every write goes through WritableAt or
// Writable, which note first; reads go through Bytes.
class TUndoableHeader {
 public:
  const TTableHeader& Bytes() const { return Current; }
  // The whole header, to write anywhere in it.
  TTableHeader& Writable() {
    if (Open != 0) CopyForUndo(Open);
    return Current;
  }
  // count bytes (at most MaxNoteBytes) from offset, to write.
  std::uint8_t* WritableAt(std::size_t offset, std::size_t count) {
    if (Open != 0) NoteForUndo(offset, count);
    return Current.data() + offset;
  }
  // The scope begins: its state is the header as it stands.
  void Begin(std::size_t scope);
  // Puts the header back as the scope began (and again when asked again).
  void Restore(std::size_t scope);

  static constexpr std::size_t MaxNoteBytes = 8;

 private:
  static constexpr std::size_t Scopes = 2;
  static constexpr std::size_t MaxNotes = 4;
  // Bytes as they were before a write in the scope.
  struct TNote {
    std::uint16_t Offset;
    std::uint8_t Count;
    std::array<std::uint8_t, MaxNoteBytes> Bytes;
  };
  static std::uint8_t ScopeBit(std::size_t scope) { return static_cast<std::uint8_t>(1U << scope); }
  // Each scope of scopes (one bit each) that keeps notes copies the header
  // as it began instead.
  void CopyForUndo(std::uint8_t scopes);
  void NoteForUndo(std::size_t offset, std::size_t count);

  TTableHeader Current{};
  std::array<TTableHeader, Scopes> AtBegin{};
  // The scopes begun that keep notes rather than a copy, one bit each: the
  // header as each began is Current with its notes put back, latest first.
  std::uint8_t Open = 0;
  std::array<std::array<TNote, MaxNotes>, Scopes> Notes{};
  std::array<std::uint8_t, Scopes> NoteCount{};
};

// The open table as its three files see it: the cache's owner, plus the
// table password that deciphers an encrypted table.
class TTableFilesOwner : public TBufferedFileOwner {
 public:
  // Makes the session password whose cipher deciphers check to that
  // password's own digest the table's password (asking the session for
  // one when none fits); raises 10498 when there is still none.
  virtual void SetPasswordByDigest(const TMD5Digest& check) = 0;
  // The cipher of the table's password; nullptr while it has none.
  virtual TCipherContext* TableCipher() = 0;
};

// The password check of an encrypted table's header: the password's digest
// enciphered with the cipher keyed by that digest (context).
TMD5Digest MakePasswordCheck(const TDataEngine& engine, TCipherContext& context, const TMD5Digest& digest);
// True when context, made from digest, deciphers check to digest.
bool PasswordMatchesCheck(const TDataEngine& engine, TCipherContext& context, const TMD5Digest& digest,
                          const TMD5Digest& check);

class THeaderFindings;

// A value no definitions stamp had before in this process (never 0).
// Definitions that may have changed take a new one, so that a holder of
// facts worked out of them (a cursor's index description) compares one
// number instead of the definitions: equal stamps of a file mean the same
// definitions of the same file.
std::uint64_t NewDefinitionStamp();

// What the three table files share.
class TTableFile : public TBufferedFile {
 public:
  TTableFile(TDataEngine& engine, TTableFilesOwner& table, std::size_t headerModifiedOffset);

  TTableFilesOwner& TableOwner() const { return Owner; }

  const TTableHeader& Header() const { return HeaderBytes.Bytes(); }
  // A copy of the header for remote requests.
  void CopyHeader(std::span<std::uint8_t, TableHeaderSize> dest) const;
  // A remote table's header as the server sent it; the file is not touched.
  void TakeHeader(std::span<const std::uint8_t, TableHeaderSize> source) {
    std::copy(source.begin(), source.end(), HeaderBytes.Writable().begin());
  }
  std::uint8_t GetVersion() const { return Header()[TableHeaderOffsets::Version]; }
  bool HeaderModified() const { return Header()[ModifiedOffset] != 0; }

  std::uint32_t GetChangeCount() override;
  // Under the file's access section; deciphered when the header is.
  void ReadHeader() override;
  // When forced or modified: change counter + 1, the header (enciphered
  // when it is) written at 0, the table marked written. True when written.
  bool WriteHeader(bool force) override;
  // WriteHeader(true) of a header the file may hold already. heldStamp is
  // the WriteStamp after the caller's last such write of the same header
  // (0: none): while it stands, nothing has written to the file since, so
  // the file holds the bytes this write would put there, and the header is
  // left as the write leaves it without writing them again. Only for a
  // header the write stamps with no time. heldStamp is the stamp after it.
  void WriteHeaderUnlessHeld(std::uint64_t& heldStamp);
  void MarkHeaderModified() override;
  bool HeaderChanged() override;

  // The table's records, pages, blocks and definitions are enciphered.
  virtual bool TableEncrypted() const = 0;
  // Every whole 8-byte block of unit, in place, with the table's cipher,
  // when the table is encrypted; raises 10498 when it has no password.
  void EncipherUnit(std::span<std::uint8_t> unit);
  void DecipherUnit(std::span<std::uint8_t> unit);
  // A block's image as read (a page, a BLOB block, a record read for
  // copying out), or for an encrypted table its deciphered copy, which
  // stands until the next call.
  std::span<const std::uint8_t> PlainImage(std::span<const std::uint8_t> image);

  // 0, or 1 .. the block count.
  bool IsValidBlockPointer(std::int32_t block);
  // The header's next block number - 1 (never below 0).
  std::int32_t GetBlockCount() override;
  // Next block number + 1; header modified.
  void BlockAppended() override;
  // Cuts the blocks; then the free chain and the block count start again,
  // and the version is the current one. The change counter goes on from
  // where it was, and the header write that follows moves it as any other.
  void EmptyFile() override;

  // Raises code naming the table and its database.
  [[noreturn]] void RaiseTableCode(std::uint16_t code) const { RaiseTableError(code); }

  // For the opens that follow: a header of another version or signature is
  // taken as it is instead of refused, and kept as a finding for
  // VerifyRepair, which rewrites both. Only for a repair's open of the
  // index and BLOB files, which it can rebuild or check from the data
  // file; the data file's version says how to read the records.
  void SetRepairOpen(bool value) { RepairOpen = value; }
  bool GetRepairOpen() const { return RepairOpen; }

 protected:
  // The header is enciphered (index and BLOB files of encrypted tables).
  virtual bool HeaderEnciphered() const { return false; }
  // Called with every header write after the change counter moved.
  virtual void StampHeader() {}
  // An undone change or savepoint leaves the header as it began: the block
  // count, the free chain, the counters, the modified flag.
  void SaveChangeState(TUndoScope scope) override { HeaderBytes.Begin(static_cast<std::size_t>(scope)); }
  void RestoreChangeState(TUndoScope scope) override { HeaderBytes.Restore(static_cast<std::size_t>(scope)); }

  std::int32_t HeaderInt32(std::size_t offset) const { return LoadInt32(Header().data() + offset); }
  std::uint16_t HeaderUInt16(std::size_t offset) const { return LoadUInt16(Header().data() + offset); }
  // Setters mark the header modified when the value changes.
  void SetHeaderInt32(std::size_t offset, std::int32_t value);
  void SetHeaderUInt16(std::size_t offset, std::uint16_t value);
  void SetHeaderByte(std::size_t offset, std::uint8_t value);
  void SetHeaderModified(bool value) {
    const std::uint8_t flag = value ? 1 : 0;
    if (Header()[ModifiedOffset] != flag) *MutableHeaderAt(ModifiedOffset, 1) = flag;
  }
  std::uint8_t* MutableHeader() { return HeaderBytes.Writable().data(); }
  // count bytes (at most 8) of the header from offset, to write: the undo
  // notes those bytes alone.
  std::uint8_t* MutableHeaderAt(std::size_t offset, std::size_t count) { return HeaderBytes.WritableAt(offset, count); }

  // Opens the file and reads its header: 12035 for an older version this
  // engine knows, 12036 for any other version or a foreign signature
  // (neither the engine's nor the default one); a repair's open keeps the
  // code for InspectVersion.
  void OpenHeader();
  // The finding of a repair's open, "Invalid version of V in <where>" or
  // "Invalid signature in <where>"; repair writes the current version and
  // the engine's signature.
  void InspectVersion(THeaderFindings& findings, std::string_view where);
  // Creates the file with a new header: current version and signature, no
  // blocks, header modified.
  void CreateHeader();
  std::int32_t FreeChainHead() const { return HeaderInt32(TableHeaderOffsets::FreeChainHead); }
  // The free chain's head, or the block after the last when it is empty.
  std::int32_t NextFreeBlock() const;
  void SetFreeChainHead(std::int32_t block) { SetHeaderInt32(TableHeaderOffsets::FreeChainHead, block); }
  std::int32_t NextBlockNo() const { return HeaderInt32(TableHeaderOffsets::NextBlockNo); }

  // Cuts a partial block at the end of the file (seek back by remainder and
  // write nothing, which truncates), flushing when the session forces it.
  void CutPartialBlock(std::int64_t remainder);

 private:
  TTableFilesOwner& Owner;
  std::size_t ModifiedOffset;
  TUndoableHeader HeaderBytes;
  bool RepairOpen = false;
  std::uint16_t Fault = 0;
  // PlainImage's copy.
  std::vector<std::uint8_t> PlainBytes;
};

// Collects the findings of a header check or of a verify or repair run.
// In checking mode the first finding raises 8961; otherwise each is one log
// line for the client, and in repair mode the caller repairs it.
class THeaderFindings {
 public:
  enum class TMode : std::uint8_t { Check, Verify, Repair };

  THeaderFindings(TTableFile& file, TMode mode, TBufferClient* client) : File(file), Mode(mode), Client(client) {}

  bool Checking() const { return Mode == TMode::Check; }
  bool Repairing() const { return Mode == TMode::Repair; }
  bool Found() const { return Any; }

  // Reports line + verifySuffix, or line + repairSuffix when repairing;
  // true when the caller should repair.
  bool Report(std::string_view line, std::string_view verifySuffix, std::string_view repairSuffix);
  // While set, a verification's Report answers true as well: for fixes
  // that change only what is in memory, never the header or the file.
  void SetFixingInMemory(bool value) { FixingInMemory = value; }
  // The common suffixes: "" and ", error fixed".
  bool Report(std::string_view line) { return Report(line, "", ", error fixed"); }

 private:
  TTableFile& File;
  TMode Mode;
  TBufferClient* Client;
  bool Any = false;
  bool FixingInMemory = false;
};

class TDataFile;

// One record in the cache. Accessors of the record header; the setters that
// mark the buffer dirty say so.
class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile& owner);

  std::uint8_t GetStatus() const { return Data()[RecordOffsets::Status]; }
  void SetStatus(std::uint8_t value);  // dirty
  // The link of a deleted record (status 1); 0 for any other.
  std::int32_t GetNextFreeRecord() const;
  void SetNextFreeRecord(std::int32_t value);  // dirty
  std::int32_t GetRecordNo() const { return LoadInt32(Data() + RecordOffsets::RecordNo); }
  // Not dirty: the cursor stamps a live record's own number on each fetch.
  void SetRecordNo(std::int32_t value) { StoreInt32(Data() + RecordOffsets::RecordNo, value); }
  std::int32_t GetRecordID() const { return LoadInt32(Data() + RecordOffsets::RecordID); }
  void SetRecordID(std::int32_t value);  // dirty
  TMD5Digest GetRecordHash() const;
  void SetRecordHash(const TMD5Digest& value);  // dirty
  // The field's presence byte and value bytes in this record; 8962 when a
  // damaged definition places them outside the record.
  std::span<std::uint8_t> FieldBytes(const TFieldDefinition& field);

  // Deciphered as the image it is for encrypted tables.
  void LoadImage(std::span<const std::uint8_t> image) override;
  // Enciphered in the image for encrypted tables.
  void StoreImage(std::span<std::uint8_t> image) override;

 private:
  TDataFile& File;
};

class TDataFile : public TTableFile {
 public:
  TDataFile(TDataEngine& engine, TTableFilesOwner& table);
  ~TDataFile() override;

  // --- life cycle

  // Reads and checks the header: 12035 or 12036 for another version or a
  // foreign signature, 8961 for more than 1024 fields; the password of an
  // encrypted table (10498 when none fits); then the definitions.
  void Open() override;
  void Close() override;
  void CreateFile() override;

  // Installs new definitions (already normalised by the caller): the field
  // count, BLOB field count and record size follow from them. 9492 for more
  // than 1024 fields, 9498 for more than 128 BLOB fields, 9477 when the
  // record would exceed 65534 bytes. Nothing changes on failure.
  void SetFieldDefinitions(std::span<const TFieldDefinition> definitions);
  void ReadDefinitions();
  // When modified: writes all definitions as one unit. True when written.
  bool WriteDefinitions();
  bool DefinitionsModified() const { return DefsModified; }
  void InitHeader(TLocaleId locale, std::uint16_t userMajorVersion, std::int32_t lastAutoIncValue,
                  std::int32_t blobBlockSize, std::int32_t indexPageSize, std::string_view description,
                  const TMD5Digest& passwordCheck, bool encrypted, std::uint16_t userMinorVersion);

  // --- field definitions

  // position 1 .. field count; -1 and -2 give the built-in fields. Throws
  // std::out_of_range for any other position.
  const TFieldDefinition& GetFieldDef(std::int32_t position) const;
  // By field number (built-ins for -1 and -2); nullptr when none.
  const TFieldDefinition* FindFieldDef(std::int32_t fieldNo) const;
  // By name without regard to letter case ("RecordID" and "RecordHash" give
  // the built-ins); nullptr when none.
  const TFieldDefinition* FindFieldDefByName(std::string_view name) const;
  // -1 and -2 for the built-ins, 0 when none.
  std::int32_t GetFieldPositionByName(std::string_view name) const;
  // Copies number, name, subtype, description, required flag and value
  // texts into the definition at position; type, size and offset stay.
  void UpdateFieldDefinition(std::int32_t position, const TFieldDefinition& definition);
  const std::vector<TFieldDefinition>& FieldDefs() const { return Fields; }
  // Changes whenever the field definitions may have (NewDefinitionStamp).
  std::uint64_t DefinitionStamp() const { return Stamp; }

  // --- header

  std::int32_t GetRecordCount() const { return HeaderInt32(DataHeaderOffsets::RecordCount); }
  void SetRecordCount(std::int32_t value) { SetHeaderInt32(DataHeaderOffsets::RecordCount, value); }
  // A remote table's mirror of its server's count of record slots (the
  // count + 1).
  void SetNextRecordNo(std::int32_t value) { SetHeaderInt32(TableHeaderOffsets::NextBlockNo, value); }
  void IncRecordCount();
  void DecRecordCount();
  std::int32_t GetFieldCount() const { return HeaderUInt16(DataHeaderOffsets::FieldCount); }
  std::int32_t GetBlobFieldCount() const { return HeaderUInt16(DataHeaderOffsets::BlobFieldCount); }
  std::int32_t GetRecordSize() const { return HeaderUInt16(DataHeaderOffsets::RecordSize); }
  std::int32_t GetLastRecordID() const { return HeaderInt32(DataHeaderOffsets::LastRecordID); }
  void SetLastRecordID(std::int32_t value) { SetHeaderInt32(DataHeaderOffsets::LastRecordID, value); }
  // The counters below hand out their next value (2147483647 wraps to 1).
  std::int32_t NextRecordID();
  std::int32_t GetLastAutoIncValue() const { return HeaderInt32(DataHeaderOffsets::LastAutoIncValue); }
  void SetLastAutoIncValue(std::int32_t value) { SetHeaderInt32(DataHeaderOffsets::LastAutoIncValue, value); }
  std::int32_t NextAutoIncValue();
  std::int32_t GetBlobVersion() const { return HeaderInt32(DataHeaderOffsets::BlobVersion); }
  std::int32_t NextBlobVersion();
  std::int32_t GetBlobBlockSize() const { return HeaderInt32(DataHeaderOffsets::BlobBlockSize); }
  void SetBlobBlockSize(std::int32_t value) { SetHeaderInt32(DataHeaderOffsets::BlobBlockSize, value); }
  std::int32_t GetIndexPageSize() const { return HeaderInt32(DataHeaderOffsets::IndexPageSize); }
  void SetIndexPageSize(std::int32_t value) { SetHeaderInt32(DataHeaderOffsets::IndexPageSize, value); }
  TLocaleId GetLocaleID() const { return static_cast<TLocaleId>(HeaderInt32(DataHeaderOffsets::LocaleID)); }
  void SetLocaleID(TLocaleId value) { SetHeaderInt32(DataHeaderOffsets::LocaleID, static_cast<std::int32_t>(value)); }
  std::uint16_t GetUserMajorVersion() const { return HeaderUInt16(DataHeaderOffsets::UserMajorVersion); }
  void SetUserMajorVersion(std::uint16_t value) { SetHeaderUInt16(DataHeaderOffsets::UserMajorVersion, value); }
  std::uint16_t GetUserMinorVersion() const { return HeaderUInt16(DataHeaderOffsets::UserMinorVersion); }
  void SetUserMinorVersion(std::uint16_t value) { SetHeaderUInt16(DataHeaderOffsets::UserMinorVersion, value); }
  std::string GetDescription() const;
  void SetDescription(std::string_view value);
  // The local date-time of the last header write.
  double GetLastUpdated() const;
  void SetLastUpdated(double value);
  bool IsEncrypted() const { return Header()[DataHeaderOffsets::Encrypted] == 1; }
  void SetEncrypted(bool value) { SetHeaderByte(DataHeaderOffsets::Encrypted, value ? 1 : 0); }
  TMD5Digest GetPasswordCheck() const;
  // The head of the deleted-record chain, or the record after the last when
  // the chain is empty.
  std::int32_t GetNextFreeRecord() const { return NextFreeBlock(); }
  void SetNextFreeRecord(std::int32_t value) { SetFreeChainHead(value); }
  std::int32_t GetNextRecordNo() const { return NextBlockNo(); }

  // --- byte locks above the end of the data (never waiting)

  bool LockRecord(bool lock, std::int32_t recordNo);
  bool LockTable(bool lock);
  bool LockSemaphore(bool lock, std::int32_t semaphore);

  // --- the cache's slots

  bool TableEncrypted() const override { return IsEncrypted(); }
  std::unique_ptr<TBuffer> NewBufferObject() override;
  void RaiseBuffersCorrupt() override;
  // 9479 when the record count reaches the engine's maximum or the file its
  // maximum size.
  void CheckCanGrow() override;
  std::int32_t GetMaxBufferCount() override;
  std::int32_t GetMaxReadAhead() override;
  std::int32_t GetBlockSize() override { return GetRecordSize(); }
  std::int32_t GetBufferSize() override { return GetRecordSize(); }
  std::int64_t GetFirstBlockOffset() override;
  std::uint8_t GetCapacityGrowth() override { return 64; }
  std::int32_t GetReadAheadCount(TBufferClient* client, std::uint8_t direction) override;
  void EmptyFile() override;
  // 15878 for a locale this machine lacks; 8961 for any other finding.
  void CheckHeader() override;
  // Logs each finding; repairs unless verifyOnly. True when nothing was
  // found. verifyOnly changes nothing: it works on a copy of the
  // definitions that takes every repair, so that it reports what a repair
  // will find.
  bool VerifyRepair(TBufferClient* client, bool verifyOnly) override;
  // After a verifyOnly VerifyRepair: the definitions in memory take what a
  // repair gives them (not marked modified; the file keeps its own), so
  // that a verification reads the records as the repaired table will,
  // instead of by a damaged offset or size.
  void TakeRepairedDefinitions();

 protected:
  void StampHeader() override;
  void SaveChangeState(TUndoScope scope) override;
  void RestoreChangeState(TUndoScope scope) override;

 private:
  // fields are the definitions themselves, or a verification's copy.
  void Inspect(THeaderFindings& findings, std::vector<TFieldDefinition>& fields);
  void InspectField(THeaderFindings& findings, std::vector<TFieldDefinition>& fields, std::int32_t position,
                    std::int64_t runningOffset);
  // For a sized field whose declared size gives another physical size than
  // the stored one: the declared size that fits the stored layout (the
  // stored physical size reaches the next field's offset, or, for the last
  // field, the record length where the declared one does not); else 0.
  std::uint16_t SizeByLayout(const std::vector<TFieldDefinition>& fields, std::int32_t position,
                             std::uint16_t storedPhysical) const;
  std::int32_t CountersNext(std::size_t offset);

  std::vector<TFieldDefinition> Fields;
  // A verification's repaired copy of Fields.
  std::vector<TFieldDefinition> Repaired;
  std::uint64_t Stamp = NewDefinitionStamp();
  bool DefsModified = false;
  std::array<bool, 2> DefsModifiedAt{};
};

// The index and BLOB files: they take the table's encryption from the data
// file, and encipher their header too.
class TTableSubFile : public TTableFile {
 public:
  TTableSubFile(TDataEngine& engine, TTableFilesOwner& table, TDataFile& data, std::size_t headerModifiedOffset)
      : TTableFile(engine, table, headerModifiedOffset), Data(data) {}

  TDataFile& DataFile() const { return Data; }
  bool TableEncrypted() const override;

 protected:
  bool HeaderEnciphered() const override { return TableEncrypted(); }

 private:
  TDataFile& Data;
};

}  // namespace brisel
