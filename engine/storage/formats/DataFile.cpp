/*
 * Keeps a table's header, the field definitions stored behind it and the fixed-length records that
 * follow them. Opening reads the header, then sets the table's password from the check stored in
 * it, and only then reads the definitions, because in an encrypted table they need the cipher.
 * Header changes are made in memory, where undo scopes can take them back, and reach the disk with
 * the next header write; changed definitions wait for their own write in the same way. Records are
 * enciphered and deciphered one by one as they pass between the cache and the file. One inspection
 * routine serves opening, verification and repair, and a findings object decides whether a fault
 * raises an error, is logged or is also fixed.
 */
#include "engine/storage/formats/DataFile.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>

#include "engine/lib/CharClasses.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/KeyEncoding.h"
#include "engine/storage/engine/FileRegistry.h"

namespace brisel {
namespace {

namespace H = DataHeaderOffsets;

constexpr std::string_view InHeader = " in table header";
constexpr std::string_view InHeaderFixed = " in table header, error fixed";
constexpr std::string_view InHeaderNotFixed = " in table header, error cannot be fixed";

// Computed once, on first use. OpenHeader accepts this digest beside the engine's own, so a table
// made under the default signature opens in an engine that has another one set.
const TMD5Digest& DefaultSignatureDigest() {
  static const TMD5Digest digest = MD5DigestOfString(TEngineSettings{}.EngineSignature);
  return digest;
}

// For sizes of 0 or more: 121 gives 128 / 8 = 16 and so 128, while 128 stays 128.
std::int64_t RoundUpTo8(std::int64_t value) { return (value + 7) / 8 * 8; }

// The types whose declared size is part of the definition. InspectField expects a size of 0 for
// the others.
bool IsSizedType(TDataType type) {
  return type == TDataType::String || type == TDataType::Bytes || type == TDataType::VarBytes;
}

// The declared size that gives field this physical size; 0 when none does.
std::uint16_t DeclaredSizeFor(const TFieldDefinition& field, std::uint16_t physical) {
  if (physical == 0) return 0;
  TFieldDefinition probe = field;
  // The inverse is only a guess until the last line recomputes the physical size from it. A wide
  // string with physical size 21 gives (21 - 1) / 2 = 10. A physical size of 22 gives 10 as well,
  // since the division drops the remainder, and is refused with 0 unless 10 really leads back to
  // 22.
  if (field.DataType != TDataType::String)
    probe.Size = physical;
  else
    probe.Size = static_cast<std::uint16_t>(field.SubType == TSubType::WideChar ? (physical - 1) / 2 : physical - 1);
  UpdateFieldPhysicalSize(probe);
  return probe.PhysicalSize == physical ? probe.Size : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Password check

TMD5Digest MakePasswordCheck(const TDataEngine& engine, TCipherContext& context, const TMD5Digest& digest) {
  // Enciphers a copy of the digest in place, so the caller's digest stays plain.
  // PasswordMatchesCheck is the reverse and needs a context set up with the same key.
  TMD5Digest check = digest;
  engine.EncryptBuffer(context, check);
  return check;
}

bool PasswordMatchesCheck(const TDataEngine& engine, TCipherContext& context, const TMD5Digest& digest,
                          const TMD5Digest& check) {
  TMD5Digest plain = check;
  engine.DecryptBuffer(context, plain);
  return SameMD5Digest(plain, digest);
}

// ---------------------------------------------------------------------------
// TUndoableHeader

void TUndoableHeader::Begin(std::size_t scope) {
  // Copies nothing: an open scope without notes means the header is still as it was at the start.
  // From here on, a change must be announced through NoteForUndo before the bytes are overwritten.
  Open |= ScopeBit(scope);
  NoteCount[scope] = 0;
}

// Ends the note taking for the given scopes, a bit mask, by building the header as each scope
// found it: the present bytes with the notes put back over them. It has to run before the change
// that caused it is made, or that change would become part of the copy. The scope's bit is cleared
// afterwards, which tells Restore to use the copy, and later writes need no notes for that scope.
void TUndoableHeader::CopyForUndo(std::uint8_t scopes) {
  for (std::size_t scope = 0; scope < Scopes; ++scope) {
    if ((scopes & Open & ScopeBit(scope)) == 0) continue;
    TTableHeader& copy = AtBegin[scope];
    copy = Current;
    // Latest first, because notes may overlap. If bytes 8 to 11 were noted and then bytes 8 to 9
    // after a change, the older note must be written last to win.
    for (std::size_t n = NoteCount[scope]; n-- > 0;) {
      const TNote& note = Notes[scope][n];
      std::copy_n(note.Bytes.begin(), note.Count, copy.begin() + note.Offset);
    }
    Open = static_cast<std::uint8_t>(Open & ~ScopeBit(scope));
    NoteCount[scope] = 0;
  }
}

// Called before the bytes change, since it saves what Current holds now. A range too long for a
// note, or reaching past the header, turns the open scopes to whole copies instead.
void TUndoableHeader::NoteForUndo(std::size_t offset, std::size_t count) {
  if (count > MaxNoteBytes || offset + count > Current.size()) {
    CopyForUndo(Open);
    return;
  }
  for (std::size_t scope = 0; scope < Scopes; ++scope) {
    if ((Open & ScopeBit(scope)) == 0) continue;
    std::uint8_t& noted = NoteCount[scope];
    // The same bytes noted before hold what they were earlier still.
    const auto same = [&](const TNote& note) { return note.Offset == offset && note.Count == count; };
    if (std::any_of(Notes[scope].begin(), Notes[scope].begin() + noted, same)) continue;
    // With the notes used up, this scope goes over to a whole copy. The pending change has not
    // been made yet, so the copy is still right, and it covers this range too.
    if (noted == MaxNotes) {
      CopyForUndo(ScopeBit(scope));
      continue;
    }
    TNote& note = Notes[scope][noted++];
    note.Offset = static_cast<std::uint16_t>(offset);
    note.Count = static_cast<std::uint8_t>(count);
    std::copy_n(Current.begin() + static_cast<std::ptrdiff_t>(offset), count, note.Bytes.begin());
  }
}

// A scope that is no longer open has its whole copy in AtBegin. One still open has only notes, and
// these are put back.
void TUndoableHeader::Restore(std::size_t scope) {
  if ((Open & ScopeBit(scope)) == 0) {
    Writable() = AtBegin[scope];
    return;
  }
  // Put back through the notes, latest first, each write noted for the
  // other scope as any other write is.
  const std::array<TNote, MaxNotes> notes = Notes[scope];
  const std::size_t noted = NoteCount[scope];
  // Closed before the bytes are put back, so that these writes are not noted for the scope being
  // restored. The notes were copied to a local array first for the same reason: the loop doesn't
  // depend on the shared ones.
  Open = static_cast<std::uint8_t>(Open & ~ScopeBit(scope));
  NoteCount[scope] = 0;
  for (std::size_t n = noted; n-- > 0;)
    std::copy_n(notes[n].Bytes.begin(), notes[n].Count, WritableAt(notes[n].Offset, notes[n].Count));
  // Put back again, it stays as the scope began.
  AtBegin[scope] = Current;
}

// ---------------------------------------------------------------------------
// TTableFile

TTableFile::TTableFile(TDataEngine& engine, TTableFilesOwner& table, std::size_t headerModifiedOffset)
    : TBufferedFile(engine, table), Owner(table), ModifiedOffset(headerModifiedOffset) {}

// Gives the header as memory holds it: deciphered, and with changes that are not yet on disk.
void TTableFile::CopyHeader(std::span<std::uint8_t, TableHeaderSize> dest) const {
  std::copy(Header().begin(), Header().end(), dest.begin());
}

std::uint32_t TTableFile::GetChangeCount() { return LoadUInt32(Header().data() + TableHeaderOffsets::ChangeCount); }

// Replaces the header in memory, so changes not yet written are lost. The modified flag is cleared
// because memory and disk now agree.
void TTableFile::ReadHeader() {
  // A repair's open takes what a cut file still holds; the rest reads as
  // zeros, which is no version.
  TTableHeader& header = HeaderBytes.Writable();
  if (RepairOpen) header.fill(0);
  ReadAt(0, header.data(), TableHeaderSize, RepairOpen);
  if (HeaderEnciphered()) DecipherUnit(header);
  SetHeaderModified(false);
}

// Returns whether the header was written; without force an unmodified one is left alone. The
// counter and the date are set before enciphering, so that the image on disk carries them.
bool TTableFile::WriteHeader(bool force) {
  if (!force && !HeaderModified()) return false;
  // HeaderChanged compares this counter to learn of a write. Unsigned arithmetic lets it wrap from
  // 4294967295 to 0, which still reads as a change.
  StoreUInt32(MutableHeaderAt(TableHeaderOffsets::ChangeCount, 4), GetChangeCount() + 1);
  StampHeader();
  if (HeaderEnciphered()) {
    // Enciphering works in place, so it gets a copy: the header in memory must stay plain for the
    // getters.
    TTableHeader copy = Header();
    EncipherUnit(copy);
    WriteAt(0, copy.data(), TableHeaderSize);
  } else {
    WriteAt(0, Header().data(), TableHeaderSize);
  }
  Owner.MarkTableWritten();
  SetHeaderModified(false);
  return true;
}

// heldStamp is the caller's, and holds WriteStamp() as it was after the last header written here;
// 0 asks for a real write. While the two are equal and the header is not enciphered, the counter
// and date advance in memory only and WriteAt is not called. The modified flag is cleared in both
// cases, so an unforced WriteHeader afterwards does nothing until another change sets it.
void TTableFile::WriteHeaderUnlessHeld(std::uint64_t& heldStamp) {
  if (heldStamp == 0 || heldStamp != WriteStamp() || HeaderEnciphered()) {
    WriteHeader(true);
    heldStamp = WriteStamp();
    return;
  }
  StoreUInt32(MutableHeaderAt(TableHeaderOffsets::ChangeCount, 4), GetChangeCount() + 1);
  StampHeader();
  Owner.MarkTableWritten();
  SetHeaderModified(false);
}

// Advances the counter at once, without writing. The WriteHeader that follows advances it again,
// which does no harm, as HeaderChanged only asks whether the counter differs and not by how much.
void TTableFile::MarkHeaderModified() {
  StoreUInt32(MutableHeaderAt(TableHeaderOffsets::ChangeCount, 4), GetChangeCount() + 1);
  SetHeaderModified(true);
  Owner.MarkTableWritten();
}

// Reads the header from disk over the one in memory and compares the counters from before and
// after. Whatever the answer, the fresh header stays, so call it only when no header change is
// waiting to be written.
bool TTableFile::HeaderChanged() {
  const std::uint32_t kept = GetChangeCount();
  ReadHeader();
  return GetChangeCount() != kept;
}

// Works in place, and does nothing for a table that is not encrypted. An encrypted table without a
// cipher raises the rights error before a byte is touched, so plain data cannot slip through to
// the file.
void TTableFile::EncipherUnit(std::span<std::uint8_t> unit) {
  if (!TableEncrypted()) return;
  TCipherContext* cipher = Owner.TableCipher();
  if (!cipher) RaiseTableError(BRISEL_NOTSUFFTABLERIGHTS);
  Engine().EncryptBuffer(*cipher, unit);
}

// The span must have the same bounds as the one that was enciphered: a header, the block of
// definitions or one record.
void TTableFile::DecipherUnit(std::span<std::uint8_t> unit) {
  if (!TableEncrypted()) return;
  TCipherContext* cipher = Owner.TableCipher();
  if (!cipher) RaiseTableError(BRISEL_NOTSUFFTABLERIGHTS);
  Engine().DecryptBuffer(*cipher, unit);
}

// 0 is accepted as the pointer to no block. With a next block number of 6 the file has 5 blocks,
// and 0 to 5 are valid.
bool TTableFile::IsValidBlockPointer(std::int32_t block) { return block >= 0 && block <= GetBlockCount(); }

// Storing the value already there leaves the header unmodified, which spares a write and a step of
// the change counter. The width given to MutableHeaderAt must cover the bytes stored.
void TTableFile::SetHeaderInt32(std::size_t offset, std::int32_t value) {
  if (HeaderInt32(offset) == value) return;
  StoreInt32(MutableHeaderAt(offset, 4), value);
  SetHeaderModified(true);
}

void TTableFile::SetHeaderUInt16(std::size_t offset, std::uint16_t value) {
  if (HeaderUInt16(offset) == value) return;
  StoreUInt16(MutableHeaderAt(offset, 2), value);
  SetHeaderModified(true);
}

void TTableFile::SetHeaderByte(std::size_t offset, std::uint8_t value) {
  if (Header()[offset] == value) return;
  *MutableHeaderAt(offset, 1) = value;
  SetHeaderModified(true);
}

// Reads the header and judges its version and then its signature. A fault raises an error, except
// when opening for a repair: then it stays in Fault for InspectVersion to report and mend.
void TTableFile::OpenHeader() {
  TBufferedFile::Open();
  HeaderBytes.Writable().fill(0);
  Fault = 0;
  ReadHeader();
  // The version comes first because the digest is compared only when the version is current. A
  // known older version therefore reads as an old table and not as a bad signature.
  const std::uint8_t version = GetVersion();
  if (version != CurrentTableVersion)
    Fault = TDataEngine::IsKnownTableVersion(version) ? BRISEL_OLDVERSION : BRISEL_BADSIGNATURE;
  TMD5Digest digest;
  std::copy_n(Header().begin() + TableHeaderOffsets::SignatureDigest, digest.size(), digest.begin());
  if (Fault == 0 && !SameMD5Digest(digest, Engine().SignatureDigest()) &&
      !SameMD5Digest(digest, DefaultSignatureDigest()))
    Fault = BRISEL_BADSIGNATURE;
  if (Fault != 0 && !RepairOpen) RaiseTableError(Fault);
}

// Acts on the Fault that OpenHeader left. A header that came back as zeros from a cut file is
// reported as "Invalid version of 0". If the finding is only reported, both the header and Fault
// stay as they are.
void TTableFile::InspectVersion(THeaderFindings& findings, std::string_view where) {
  if (Fault == 0) return;
  const std::uint8_t version = GetVersion();
  const std::string line = version != CurrentTableVersion
                               ? "Invalid version of " + std::to_string(version) + " in " + std::string(where)
                               : "Invalid signature in " + std::string(where);
  if (!findings.Report(line)) return;
  MutableHeader()[TableHeaderOffsets::Version] = CurrentTableVersion;
  const TMD5Digest& digest = Engine().SignatureDigest();
  std::copy(digest.begin(), digest.end(), MutableHeader() + TableHeaderOffsets::SignatureDigest);
  SetHeaderModified(true);
  Fault = 0;
}

// Starts from zeros, so anything set in the header earlier is gone; set other fields afterwards. A
// next block number of 1 means no blocks yet. The header exists only in memory until WriteHeader.
void TTableFile::CreateHeader() {
  TBufferedFile::CreateFile();
  TTableHeader& header = HeaderBytes.Writable();
  header.fill(0);
  header[TableHeaderOffsets::Version] = CurrentTableVersion;
  const TMD5Digest& digest = Engine().SignatureDigest();
  std::copy(digest.begin(), digest.end(), header.begin() + TableHeaderOffsets::SignatureDigest);
  StoreInt32(header.data() + TableHeaderOffsets::NextBlockNo, 1);
  SetHeaderModified(true);
}

// Blocks are numbered from 1, so a head of 0 can mark the empty chain. With a next block number of
// 8, a head of 3 gives 3 and a head of 0 gives 8.
std::int32_t TTableFile::NextFreeBlock() const {
  const std::int32_t head = FreeChainHead();
  return head == 0 ? NextBlockNo() : head;
}

// Widened to 64 bits before subtracting, as a damaged header may hold the lowest 32-bit number.
// Values of 1 and below give 0 blocks.
std::int32_t TTableFile::GetBlockCount() {
  return static_cast<std::int32_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(NextBlockNo()) - 1));
}

// To be called once for each block added at the end, which keeps the next block number one past
// the last block.
void TTableFile::BlockAppended() {
  StoreUInt32(MutableHeaderAt(TableHeaderOffsets::NextBlockNo, 4), static_cast<std::uint32_t>(NextBlockNo()) + 1);
  SetHeaderModified(true);
}

void TTableFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  MutableHeader()[TableHeaderOffsets::Version] = CurrentTableVersion;
  // The change counter goes on: emptied and filled again to the same rows
  // within one tick of the clock, the header would otherwise read byte for
  // byte as before, and whoever kept the table (its cached blocks, a kept
  // table's files) would take the old rows for the new.
  StoreInt32(MutableHeader() + TableHeaderOffsets::FreeChainHead, 0);
  // Together with the empty free chain this makes NextFreeBlock answer 1, so the file fills from
  // its first block again.
  StoreInt32(MutableHeader() + TableHeaderOffsets::NextBlockNo, 1);
  SetHeaderModified(true);
}

// remainder is the number of bytes past the last whole block. In a file of 1050 bytes with a
// remainder of 50, the write of no bytes is placed at 1000, the new end.
void TTableFile::CutPartialBlock(std::int64_t remainder) {
  WriteAt(GetSize() - remainder, nullptr, 0);
  if (Owner.ForceBufferFlush()) Flush();
}

// ---------------------------------------------------------------------------
// TTableSubFile

bool TTableSubFile::TableEncrypted() const { return Data.IsEncrypted(); }

// Without encryption the caller's span comes back and nothing is copied. Otherwise the result lies
// in PlainBytes, which the next call on the same file overwrites, so use it before then. The image
// passed in stays enciphered.
std::span<const std::uint8_t> TTableFile::PlainImage(std::span<const std::uint8_t> image) {
  if (!TableEncrypted()) return image;
  PlainBytes.assign(image.begin(), image.end());
  DecipherUnit(PlainBytes);
  return PlainBytes;
}

// ---------------------------------------------------------------------------
// THeaderFindings

bool THeaderFindings::Report(std::string_view line, std::string_view verifySuffix, std::string_view repairSuffix) {
  // The return value tells the caller whether to make its fix. A check raises the error at the
  // first finding and does not return. A verification logs and returns false, unless it is working
  // on its own copy of the definitions, and a repair logs and returns true. Without a client
  // nothing is logged, but the finding still counts.
  Any = true;
  if (Checking()) File.RaiseTableCode(BRISEL_HEADERCORRUPT);
  if (Client) {
    std::string message(line);
    message += Repairing() ? repairSuffix : verifySuffix;
    Client->LogMessage(message);
  }
  return Repairing() || FixingInMemory;
}

// ---------------------------------------------------------------------------
// TRecord

TRecord::TRecord(TDataFile& owner) : TBuffer(owner), File(owner) {
  // The record header is read at fixed offsets even when a damaged file
  // claims a shorter record: those bytes exist (zero) in every record.
  const std::int32_t size = Size();
  // Sized twice on purpose: first to at least the fixed record header, so that storage for it
  // exists, then to the record size the file states.
  SetBufferSize(std::max<std::int32_t>(size, static_cast<std::int32_t>(RecordOffsets::FirstField)));
  SetBufferSize(size);
  LoadWritesAll = true;
}

void TRecord::SetStatus(std::uint8_t value) {
  Data()[RecordOffsets::Status] = value;
  MarkDirty();
}

// A deleted record has no use for its record number, so those bytes hold the link to the next free
// record. For a record with any other status the link reads as 0.
std::int32_t TRecord::GetNextFreeRecord() const {
  return GetStatus() == RecordStatus::Deleted ? LoadInt32(Data() + RecordOffsets::RecordNo) : 0;
}

// Overwrites the record number, so it belongs on records that are, or are about to be, marked
// deleted; GetNextFreeRecord returns the link only with that status.
void TRecord::SetNextFreeRecord(std::int32_t value) {
  StoreInt32(Data() + RecordOffsets::RecordNo, value);
  MarkDirty();
}

void TRecord::SetRecordID(std::int32_t value) {
  StoreInt32(Data() + RecordOffsets::RecordID, value);
  MarkDirty();
}

TMD5Digest TRecord::GetRecordHash() const {
  TMD5Digest hash;
  std::copy_n(Data() + RecordOffsets::RecordHash, hash.size(), hash.begin());
  return hash;
}

void TRecord::SetRecordHash(const TMD5Digest& value) {
  std::copy(value.begin(), value.end(), Data() + RecordOffsets::RecordHash);
  MarkDirty();
}

// A field takes one byte more than its physical size, as the layout code also counts. At offset
// 100 with physical size 4 it covers bytes 100 to 104 and ends at 105. The bounds are checked
// because a damaged definition could point into the record header or past the record.
std::span<std::uint8_t> TRecord::FieldBytes(const TFieldDefinition& field) {
  const std::int32_t end = field.Offset + field.PhysicalSize + 1;
  if (field.Offset < RecordOffsets::FirstField || end > Size()) File.RaiseTableCode(BRISEL_FILECORRUPT);
  return std::span<std::uint8_t>(Data() + field.Offset, static_cast<std::size_t>(field.PhysicalSize) + 1);
}

void TRecord::LoadImage(std::span<const std::uint8_t> image) {
  // The image's bytes were enciphered as one unit: deciphered as such, not
  // with the zeros past them of a buffer that a cursor with calculated
  // fields made longer (a last short block taken whole would be spoiled).
  TBuffer::LoadImage(File.PlainImage(image));
}

// The record's bytes are copied out first and only the outgoing image is enciphered; the cached
// record stays plain.
void TRecord::StoreImage(std::span<std::uint8_t> image) {
  TBuffer::StoreImage(image);
  File.EncipherUnit(image);
}

// Gives each set of definitions a number unlike those before it in this process, starting at 1, so
// that comparing stamps shows whether definitions may have changed. Relaxed ordering is enough,
// since only uniqueness matters and no other data is published through it.
std::uint64_t NewDefinitionStamp() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---------------------------------------------------------------------------
// TDataFile: life cycle

TDataFile::TDataFile(TDataEngine& engine, TTableFilesOwner& table) : TTableFile(engine, table, H::HeaderModified) {}

TDataFile::~TDataFile() = default;

// Old definitions are dropped first, so an open that fails does not leave those of the earlier
// table behind.
void TDataFile::Open() {
  Fields.clear();
  Stamp = NewDefinitionStamp();
  DefsModified = false;
  OpenHeader();
  if (GetFieldCount() > MaxFieldCount) RaiseTableError(BRISEL_HEADERCORRUPT);
  // Must come before ReadDefinitions, which deciphers with the table's cipher.
  if (IsEncrypted()) TableOwner().SetPasswordByDigest(GetPasswordCheck());
  ReadDefinitions();
  // Last, because the cache's limits are worked out from the record size in the header just read.
  ResetCache();
}

void TDataFile::Close() {
  Fields.clear();
  Stamp = NewDefinitionStamp();
  DefsModified = false;
  TTableFile::Close();
}

void TDataFile::CreateFile() {
  CreateHeader();
  Fields.clear();
  Stamp = NewDefinitionStamp();
  DefsModified = false;
}

// Tests all the limits before changing anything, so an error leaves the old definitions and header
// in place. The definitions must arrive with their physical sizes and offsets already worked out,
// as they are stored unchanged. Nothing reaches the disk until WriteDefinitions and WriteHeader
// run.
void TDataFile::SetFieldDefinitions(std::span<const TFieldDefinition> definitions) {
  if (definitions.size() > static_cast<std::size_t>(MaxFieldCount)) RaiseTableError(BRISEL_FLDLIMIT);
  std::int32_t blobs = 0;
  std::int64_t size = RecordOffsets::FirstField;
  for (const TFieldDefinition& d : definitions) {
    if (d.DataType == TDataType::Blob && ++blobs > MaxBlobFieldCount) RaiseTableError(BRISEL_BLOBLIMIT);
    // Calculated fields have no place in the stored record. Physical sizes of 21 and 4 add 22 and
    // 5 bytes, 27 in all, before the total is rounded up to a multiple of 8.
    if (!d.Calculated) size += d.PhysicalSize + 1;
  }
  size = RoundUpTo8(size);
  if (size > MaxRecordSize) RaiseTableError(BRISEL_RECTOOBIG);

  Fields.assign(definitions.begin(), definitions.end());
  Stamp = NewDefinitionStamp();
  StoreUInt16(MutableHeader() + H::FieldCount, static_cast<std::uint16_t>(Fields.size()));
  StoreUInt16(MutableHeader() + H::BlobFieldCount, static_cast<std::uint16_t>(blobs));
  StoreUInt16(MutableHeader() + H::RecordSize, static_cast<std::uint16_t>(size));
  SetHeaderModified(true);
  DefsModified = true;
}

// Decodes into a local vector and replaces Fields only at the end, so a failed read or a missing
// cipher leaves the present definitions alone.
void TDataFile::ReadDefinitions() {
  const std::int32_t count = GetFieldCount();
  if (count > MaxFieldCount) RaiseTableError(BRISEL_HEADERCORRUPT);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(count) * FieldDefinitionSize);
  if (!block.empty()) ReadAt(TableHeaderSize, block.data(), static_cast<std::int32_t>(block.size()), false);
  // All definitions together were enciphered as one unit, so they must be deciphered before they
  // are split.
  DecipherUnit(block);
  std::vector<TFieldDefinition> fields;
  fields.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    fields.push_back(DecodeFieldDefinition(std::span<const std::uint8_t, FieldDefinitionSize>(
        block.data() + i * FieldDefinitionSize, FieldDefinitionSize)));
  Fields = std::move(fields);
  Stamp = NewDefinitionStamp();
  DefsModified = false;
}

// Returns whether anything was written. The definitions lie between the header and the first
// record, so writing more of them than the file was laid out for would run over records.
bool TDataFile::WriteDefinitions() {
  if (!DefsModified) return false;
  std::vector<std::uint8_t> block(Fields.size() * FieldDefinitionSize);
  for (std::size_t i = 0; i < Fields.size(); ++i)
    EncodeFieldDefinition(Fields[i], std::span<std::uint8_t, FieldDefinitionSize>(
                                         block.data() + i * FieldDefinitionSize, FieldDefinitionSize));
  EncipherUnit(block);
  if (!block.empty()) WriteAt(TableHeaderSize, block.data(), static_cast<std::int32_t>(block.size()));
  if (TableOwner().ForceBufferFlush()) Flush();
  // Cleared only after the write and the flush, so that after an error the definitions are still
  // due to be written.
  DefsModified = false;
  return true;
}

// Fills in a new table's header. It has to follow CreateFile, which sets the header to zeros.
void TDataFile::InitHeader(TLocaleId locale, std::uint16_t userMajorVersion, std::int32_t lastAutoIncValue,
                           std::int32_t blobBlockSize, std::int32_t indexPageSize, std::string_view description,
                           const TMD5Digest& passwordCheck, bool encrypted, std::uint16_t userMinorVersion) {
  SetLocaleID(locale);
  SetUserMajorVersion(userMajorVersion);
  SetLastAutoIncValue(lastAutoIncValue);
  SetBlobBlockSize(blobBlockSize);
  SetIndexPageSize(indexPageSize);
  SetDescription(description);
  std::copy(passwordCheck.begin(), passwordCheck.end(), MutableHeader() + H::PasswordCheck);
  SetEncrypted(encrypted);
  SetUserMinorVersion(userMinorVersion);
  // Needed although most setters mark their own changes: the password check above was copied in
  // directly.
  SetHeaderModified(true);
}

// ---------------------------------------------------------------------------
// Field definitions

const TFieldDefinition& TDataFile::GetFieldDef(std::int32_t position) const {
  // Positions count from 1. The record ID and the record hash are not in Fields, but have reserved
  // numbers with definitions of their own; any other position outside the list throws. A reference
  // into Fields lasts only until the definitions are replaced.
  if (position == RecordIDFieldNo) return RecordIDFieldDefinition();
  if (position == RecordHashFieldNo) return RecordHashFieldDefinition();
  if (position < 1 || static_cast<std::size_t>(position) > Fields.size())
    throw std::out_of_range("field position out of range");
  return Fields[static_cast<std::size_t>(position) - 1];
}

// Looks for the field's number, not its position, and gives null when there is none. With fields
// numbered 1, 2 and 5, number 5 misses the direct look, as there are only three positions, and is
// found by the search below.
const TFieldDefinition* TDataFile::FindFieldDef(std::int32_t fieldNo) const {
  if (fieldNo == RecordIDFieldNo) return &RecordIDFieldDefinition();
  if (fieldNo == RecordHashFieldNo) return &RecordHashFieldDefinition();
  // Normalised definitions carry their position as their number.
  if (fieldNo >= 1 && static_cast<std::size_t>(fieldNo) <= Fields.size() &&
      Fields[static_cast<std::size_t>(fieldNo) - 1].FieldNo == fieldNo)
    return &Fields[static_cast<std::size_t>(fieldNo) - 1];
  for (const TFieldDefinition& d : Fields)
    if (d.FieldNo == fieldNo) return &d;
  return nullptr;
}

const TFieldDefinition* TDataFile::FindFieldDefByName(std::string_view name) const {
  const std::int32_t position = GetFieldPositionByName(name);
  return position == 0 ? nullptr : &GetFieldDef(position);
}

std::int32_t TDataFile::GetFieldPositionByName(std::string_view name) const {
  // Every column a statement names is looked up here, mostly among names
  // of other lengths; case mapping keeps each character's byte length, so
  // names of different lengths never compare equal.
  const auto same = [name](std::string_view other) {
    return other.size() == name.size() && CompareShortText(name, other) == 0;
  };
  // The built-in names are tried first, so a table field of the same name would not be found by
  // name. The result is a position, or 0 for an unknown name.
  if (same(RecordIDFieldDefinition().FieldName)) return RecordIDFieldNo;
  if (same(RecordHashFieldDefinition().FieldName)) return RecordHashFieldNo;
  for (std::size_t i = 0; i < Fields.size(); ++i)
    if (same(Fields[i].FieldName)) return static_cast<std::int32_t>(i + 1);
  return 0;
}

// Takes over only the listed members. The data type, declared size, scale, physical size and
// offset stay as they are, so the records already stored keep their layout.
void TDataFile::UpdateFieldDefinition(std::int32_t position, const TFieldDefinition& definition) {
  if (position < 1 || static_cast<std::size_t>(position) > Fields.size())
    throw std::out_of_range("field position out of range");
  TFieldDefinition& d = Fields[static_cast<std::size_t>(position) - 1];
  Stamp = NewDefinitionStamp();
  d.FieldNo = definition.FieldNo;
  d.FieldName = definition.FieldName;
  d.SubType = definition.SubType;
  d.Description = definition.Description;
  d.Required = definition.Required;
  d.MinValue = definition.MinValue;
  d.MaxValue = definition.MaxValue;
  d.DefaultValue = definition.DefaultValue;
  DefsModified = true;
}

// ---------------------------------------------------------------------------
// Header

void TDataFile::IncRecordCount() {
  // Unsigned arithmetic, since a damaged header may hold the largest 32-bit count, and adding to
  // that as a signed number would be undefined.
  StoreUInt32(MutableHeaderAt(H::RecordCount, 4), static_cast<std::uint32_t>(GetRecordCount()) + 1);
  SetHeaderModified(true);
}

void TDataFile::DecRecordCount() {
  StoreUInt32(MutableHeaderAt(H::RecordCount, 4), static_cast<std::uint32_t>(GetRecordCount()) - 1);
  SetHeaderModified(true);
}

// The header holds the last value given out, so the next one is stored and returned. The counter
// is safe from being given out again after a reopen only once the header has been written.
std::int32_t TDataFile::CountersNext(std::size_t offset) {
  const std::int32_t next = NextCounterValue(HeaderInt32(offset));
  StoreInt32(MutableHeaderAt(offset, 4), next);
  SetHeaderModified(true);
  return next;
}

std::int32_t TDataFile::NextRecordID() { return CountersNext(H::LastRecordID); }

std::int32_t TDataFile::NextBlobVersion() { return CountersNext(H::BlobVersion); }

std::string TDataFile::GetDescription() const {
  // The span ends where the description does, after its length byte and longest text, so the load
  // is given none of the fields behind it.
  return LoadShortString(std::span<const std::uint8_t>(Header()).first(H::Description + MaxFieldTextLength + 1),
                         H::Description);
}

void TDataFile::SetDescription(std::string_view value) {
  // Compared as it would be stored, cut to the longest length. Otherwise an overlong text would
  // differ from the stored one each time and mark the header modified for nothing.
  if (GetDescription() == CopyLeftChars(value, static_cast<std::int32_t>(MaxFieldTextLength))) return;
  StoreShortString(std::span<std::uint8_t>(MutableHeader(), TableHeaderSize), H::Description, MaxFieldTextLength,
                   value);
  SetHeaderModified(true);
}

// The file holds the date less HeaderDateTimeDelta; the delta is added here and taken off again on
// storing.
double TDataFile::GetLastUpdated() const { return LoadDouble(Header().data() + H::LastUpdated) + HeaderDateTimeDelta; }

void TDataFile::SetLastUpdated(double value) {
  if (GetLastUpdated() == value) return;
  StoreDouble(MutableHeader() + H::LastUpdated, value - HeaderDateTimeDelta);
  SetHeaderModified(true);
}

TMD5Digest TDataFile::GetPasswordCheck() const {
  TMD5Digest check;
  std::copy_n(Header().begin() + H::PasswordCheck, check.size(), check.begin());
  return check;
}

// Leaves the modified flag alone: both callers are in the middle of writing the header and clear
// it themselves.
void TDataFile::StampHeader() { StoreDouble(MutableHeader() + H::LastUpdated, LocalNow() - HeaderDateTimeDelta); }

// A flush inside the change wrote the definitions and cleared the flag; an
// undo that puts the disk back must leave them to be written again.
void TDataFile::SaveChangeState(TUndoScope scope) {
  TTableFile::SaveChangeState(scope);
  DefsModifiedAt[static_cast<std::size_t>(scope)] = DefsModified;
}

void TDataFile::RestoreChangeState(TUndoScope scope) {
  TTableFile::RestoreChangeState(scope);
  DefsModified = DefsModifiedAt[static_cast<std::size_t>(scope)];
}

// ---------------------------------------------------------------------------
// Locks

bool TDataFile::LockRecord(bool lock, std::int32_t recordNo) {
  // The layout depends on a setting, so programs sharing a table need the same one, or their locks
  // would fall on different bytes and not meet.
  const TLockLayout& layout = LockLayoutFor(Engine().Settings().LargeFileSupport);
  if (recordNo < 1 || recordNo > layout.MaxRecordCount) return false;
  return LockRange(lock, layout.DataFileLockTop - recordNo, 1);
}

// Record n is locked as the single byte at DataFileLockTop - n. This range runs from the byte of
// the highest record number up to that of record 1, so a table lock collides with any record lock
// another user holds.
bool TDataFile::LockTable(bool lock) {
  const TLockLayout& layout = LockLayoutFor(Engine().Settings().LargeFileSupport);
  return LockRange(lock, layout.DataFileLockTop - layout.MaxRecordCount, layout.MaxRecordCount);
}

// Semaphores are single bytes counted down from a base of their own. A number out of range returns
// false without trying a lock.
bool TDataFile::LockSemaphore(bool lock, std::int32_t semaphore) {
  const TLockLayout& layout = LockLayoutFor(Engine().Settings().LargeFileSupport);
  if (semaphore < 1 || semaphore > layout.MaxSemaphores) return false;
  return LockRange(lock, layout.SemaphoreLockBase - semaphore, 1);
}

// ---------------------------------------------------------------------------
// The cache's slots

std::unique_ptr<TBuffer> TDataFile::NewBufferObject() { return std::make_unique<TRecord>(*this); }

void TDataFile::RaiseBuffersCorrupt() { RaiseTableError(BRISEL_FILECORRUPT); }

void TDataFile::CheckCanGrow() {
  // Asked for every appended record: both limits (the records the lock
  // layout numbers, and the file's size) from one look at the layout and
  // the header, without the base's calls back into this file.
  const TLockLayout& layout = LockLayoutFor(Engine().Settings().LargeFileSupport);
  const std::int32_t records = GetBlockCount();
  if (records >= layout.MaxRecordCount) RaiseTableError(BRISEL_TABLEFULL);
  // Widened before multiplying: 50,000,000 records of 100 bytes make 5,000,000,000, which 32 bits
  // cannot hold.
  const std::int64_t size = TDataFile::GetFirstBlockOffset() + static_cast<std::int64_t>(records) * GetRecordSize();
  if (size > layout.MaxTableFileSize) RaiseTableError(BRISEL_TABLEFULL);
}

std::int32_t TDataFile::GetMaxBufferCount() {
  const TEngineSettings& s = Engine().Settings();
  return BufferLimitFor(s.MaxTableDataBufferSize, s.MaxTableDataBufferCount, GetRecordSize(),
                        static_cast<std::int32_t>(sizeof(TRecord)));
}

// At least 1, even when the cache holds a single record: std::clamp in GetReadAheadCount needs an
// upper bound no lower than its lower bound of 1.
std::int32_t TDataFile::GetMaxReadAhead() { return std::max(1, BufferLimit() / 2); }

// The records start behind the definitions, so this offset moves with the field count and is only
// right once the header has been read.
std::int64_t TDataFile::GetFirstBlockOffset() {
  return TableHeaderSize + static_cast<std::int64_t>(FieldDefinitionSize) * GetFieldCount();
}

std::int32_t TDataFile::GetReadAheadCount(TBufferClient* client, std::uint8_t direction) {
  if (!client) return 1;
  return std::clamp(client->ReadAheadCount(direction), 1, MaxReadAhead());
}

// Record IDs and autoincrement values start over with the table. The BLOB version counter is not
// reset, so new values do not repeat the stamps of those just removed.
void TDataFile::EmptyFile() {
  TTableFile::EmptyFile();
  std::uint8_t* h = MutableHeader();
  StoreInt32(h + H::LastRecordID, 0);
  StoreInt32(h + H::LastAutoIncValue, 0);
  StoreInt32(h + H::RecordCount, 0);
  SetHeaderModified(true);
}

// ---------------------------------------------------------------------------
// Checks, verify and repair

void TDataFile::CheckHeader() {
  const TLocaleId locale = GetLocaleID();
  if (locale != DefaultLocale && !IsLocaleInstalled(locale)) RaiseTableError(BRISEL_CANNOTLOADLDDRV);
  THeaderFindings findings(*this, THeaderFindings::TMode::Check, nullptr);
  // The inspection recomputes physical sizes in Fields itself, even when it only checks, so the
  // definitions get a new stamp first. In this mode the first finding raises the error.
  Stamp = NewDefinitionStamp();
  Inspect(findings, Fields);
}

// Returns true when nothing was found. The record size is kept from before the inspection, to see
// afterwards whether a repair changed it.
bool TDataFile::VerifyRepair(TBufferClient* client, bool verifyOnly) {
  const std::int32_t recordSize = GetRecordSize();
  THeaderFindings findings(*this, verifyOnly ? THeaderFindings::TMode::Verify : THeaderFindings::TMode::Repair, client);
  // A verification repairs a copy of the definitions: it reports what a
  // repair will find (a repaired size or offset moves no later field), and
  // the copy is what TakeRepairedDefinitions gives.
  Repaired = Fields;
  if (!verifyOnly) Stamp = NewDefinitionStamp();
  Inspect(findings, verifyOnly ? Repaired : Fields);
  if (!verifyOnly) Repaired.clear();
  if (findings.Repairing()) {
    SetHeaderByte(TableHeaderOffsets::Version, CurrentTableVersion);
    // A repair empties the free chain even when its head looked valid, because the links from
    // record to record are not followed here.
    StoreInt32(MutableHeader() + H::NextFreeRecord, 0);
    SetHeaderModified(true);
    DefsModified = true;
    // Cached records of another length cannot serve any more.
    if (GetRecordSize() != recordSize) {
      FreeAllBuffers();
      ResetCache();
    }
  }
  return !findings.Found();
}

void TDataFile::TakeRepairedDefinitions() {
  // In place: the cursors' key descriptions point at these definitions.
  if (Repaired.size() == Fields.size()) std::copy(Repaired.begin(), Repaired.end(), Fields.begin());
  Stamp = NewDefinitionStamp();
  Repaired.clear();
}

void TDataFile::Inspect(THeaderFindings& findings, std::vector<TFieldDefinition>& fields) {
  // Only a verification's copy takes its fixes while only being reported.
  findings.SetFixingInMemory(&fields != &Fields);
  // Adds up where each field should begin. InspectField runs first and may correct the size, so
  // later offsets build on corrected sizes: a field at 100 with physical size 20 puts the next one
  // at 121.
  std::int64_t running = RecordOffsets::FirstField;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    InspectField(findings, fields, static_cast<std::int32_t>(i + 1), running);
    running += fields[i].PhysicalSize + 1;
  }
  findings.SetFixingInMemory(false);
  const std::int64_t recordSize = RoundUpTo8(running);
  if (GetRecordSize() != recordSize) {
    // Reported without a fix: there is no valid record size to store for these fields.
    if (recordSize > MaxRecordSize) {
      findings.Report("Invalid physical record length in table header", "", ", error cannot be fixed");
    } else if (findings.Report("Invalid physical record length in table header")) {
      StoreUInt16(MutableHeader() + H::RecordSize, static_cast<std::uint16_t>(recordSize));
    }
  }

  // A record size of 0 (reported above, kept when only verifying) leaves the
  // records uncountable.
  const std::int32_t size = GetRecordSize();
  if (size > 0) {
    // Example with records of 100 bytes: an area of 1050 leaves 50 bytes to cut, the count is 10,
    // and the next record number should be 11. The area is not measured again after the cut, as
    // the division drops the same 50 bytes.
    const std::int64_t area = GetSize() - GetFirstBlockOffset();
    if (area > 0 && area % size != 0 && findings.Report("Physical records not aligned on even record size boundaries"))
      CutPartialBlock(area % size);
    // An area below 0, from a file that ends before its first record, counts as no records. The
    // upper limit leaves room for the count + 1 stored below.
    const std::int64_t count =
        std::min<std::int64_t>(std::max<std::int64_t>(area, 0) / size, std::numeric_limits<std::int32_t>::max() - 1);
    if (GetNextRecordNo() != count + 1 && findings.Report("Physical record count not correct"))
      StoreInt32(MutableHeader() + H::NextRecordNo, static_cast<std::int32_t>(count + 1));
    const std::int32_t head = HeaderInt32(H::NextFreeRecord);
    // 0 is the valid head of an empty chain; otherwise it must be the number of a record in the
    // file.
    if ((head < 0 || head > count) && findings.Report("Invalid next free record pointer"))
      StoreInt32(MutableHeader() + H::NextFreeRecord, 0);
  }

  // A wrong BLOB field count does not stop a table from opening; only verification and repair look
  // at it.
  if (!findings.Checking()) {
    const auto blobs = static_cast<std::uint16_t>(std::count_if(
        fields.begin(), fields.end(), [](const TFieldDefinition& d) { return d.DataType == TDataType::Blob; }));
    if (GetBlobFieldCount() != blobs && findings.Report("Invalid BLOB field count in table header"))
      StoreUInt16(MutableHeader() + H::BlobFieldCount, blobs);
  }
}

// Finds out whether the stored physical size is right and the declared size wrong. By now
// d.PhysicalSize has been recomputed from the declared size, which is why the stored one is passed
// separately. The result is the declared size that matches the layout, or 0 when the layout proves
// nothing.
std::uint16_t TDataFile::SizeByLayout(const std::vector<TFieldDefinition>& fields, std::int32_t position,
                                      std::uint16_t storedPhysical) const {
  const TFieldDefinition& d = fields[static_cast<std::size_t>(position) - 1];
  if (!IsSizedType(d.DataType) || storedPhysical == d.PhysicalSize) return 0;
  const std::int64_t storedEnd = std::int64_t{d.Offset} + storedPhysical + 1;
  if (static_cast<std::size_t>(position) < fields.size()) {
    // position counts from 1, so it indexes the following field. A string at offset 100 with
    // stored physical size 21 ends at 122; if the next field begins there, the stored size is
    // proven and the declared size should be 20.
    if (fields[static_cast<std::size_t>(position)].Offset != storedEnd) return 0;
  } else {
    // The last field ends in the record's padding: only a declared size
    // that does not fit the record's length is known to be wrong.
    const std::int64_t declaredEnd = std::int64_t{d.Offset} + d.PhysicalSize + 1;
    // In a record of 128 bytes, a last field at 100 with stored physical size 21 ends at 122,
    // which rounds to 128 and fits. A declared physical size of 31 ends at 132, which rounds to
    // 136, so it is the wrong one. Had it been 23, ending at 124, both would fit and neither could
    // be blamed.
    if (RoundUpTo8(storedEnd) != GetRecordSize() || RoundUpTo8(declaredEnd) == GetRecordSize()) return 0;
  }
  return DeclaredSizeFor(d, storedPhysical);
}

void TDataFile::InspectField(THeaderFindings& findings, std::vector<TFieldDefinition>& fields, std::int32_t position,
                             std::int64_t runningOffset) {
  TFieldDefinition& d = fields[static_cast<std::size_t>(position) - 1];
  // Kept before the next line overwrites it; SizeByLayout needs both values to see that they
  // disagree.
  const std::uint16_t storedPhysical = d.PhysicalSize;
  UpdateFieldPhysicalSize(d);
  UpdateFieldPhysicalScale(d);
  const std::string number = std::to_string(d.FieldNo);
  auto report = [&](std::string_view line) { return findings.Report(line, InHeader, InHeaderFixed); };
  auto named = [&](std::string_view line) { return std::string(line) + d.FieldName; };

  // The test for an empty name also protects the look at its first character in the next branch.
  if (d.FieldName.empty()) {
    if (report("Invalid field name (blank) for field # " + number)) d.FieldName = "Repaired_Fld" + number;
  } else if (!IsIdentStartChar(static_cast<unsigned char>(d.FieldName[0]))) {
    if (report(named("Invalid field name (first character) for field ")))
      d.FieldName = CopyLeftChars("_" + d.FieldName, MaxNameLength);
  }
  if (d.FieldName.size() > MaxNameLength && report(named("Invalid field name (too long) for field ")))
    d.FieldName = CopyLeftChars(d.FieldName, MaxNameLength);
  // Case mapping keeps each character's byte length: names whose trimmed
  // lengths differ are never the same name.
  const std::size_t nameLength = TrimBlanks(d.FieldName).size();
  // Runs after the fixes above, so it compares the name as it will be kept. When fields 1 and 3
  // are both called Name, field 1 becomes _1Name, and field 3 then has no double left to report.
  // One match is enough, hence the break.
  for (std::size_t j = 0; j < fields.size(); ++j) {
    if (j + 1 == static_cast<std::size_t>(position) || TrimBlanks(fields[j].FieldName).size() != nameLength ||
        CompareFileNames(fields[j].FieldName, d.FieldName) != 0)
      continue;
    // The number makes the name unique; the underscore keeps it a name
    // (a name that starts with a digit would be the next finding).
    if (report(named("Invalid field name (duplicate) for field ")))
      d.FieldName = CopyLeftChars("_" + number + d.FieldName, MaxNameLength);
    break;
  }
  // Only a check needs this, as it raises the error. Verification and repair compare each number
  // with its position at the end, which settles duplicates as well.
  if (findings.Checking()) {
    for (std::size_t j = 0; j < fields.size(); ++j)
      if (j + 1 != static_cast<std::size_t>(position) && fields[j].FieldNo == d.FieldNo)
        report(named("Duplicate field number for field "));
  }

  if (d.DataType == TDataType::None)
    findings.Report(named("Invalid field data type (Unknown) for field "), InHeader, InHeaderNotFixed);
  if (IsSizedType(d.DataType)) {
    const std::uint16_t limit = d.SubType == TSubType::WideChar ? 256 : 512;
    // The finding's text, made only when there is a finding to report.
    const auto line = [&] {
      return named("Invalid field length for field ") + std::string(InHeader) + " (" + std::to_string(d.Size);
    };
    // The records were written by the stored layout: a declared size that
    // disagrees with it, where the stored physical size fits it, is the
    // damaged one. Taken as it is, it would move every later field and cut
    // the records at the end of the file.
    if (const std::uint16_t laidOut = SizeByLayout(fields, position, storedPhysical);
        laidOut != 0 && laidOut <= limit) {
      if (findings.Report(line(), ")", "), error fixed")) {
        d.Size = laidOut;
        UpdateFieldPhysicalSize(d);
      }
    } else if (d.Size > limit) {
      if (findings.Report(line(), ")", "), error fixed")) {
        d.Size = limit;
        UpdateFieldPhysicalSize(d);
      }
    } else if (d.Size == 0 && !findings.Checking()) {
      // An opening lets a size of 0 pass. Verification and repair log it, but have nothing to work
      // out the right size from.
      findings.Report(line(), ")", "), error cannot be fixed");
    }
  } else if (d.Size != 0 && report(named("Invalid field length for field "))) {
    d.Size = 0;
    UpdateFieldPhysicalSize(d);
  }

  // Texts that do not fit the data type are cleared, which leaves the field without that default
  // or limit.
  if (!IsValidFieldValueText(d.DefaultValue, d.DataType) && report(named("Invalid default value for field ")))
    d.DefaultValue.clear();
  if (!IsValidFieldValueText(d.MinValue, d.DataType) && report(named("Invalid minimum value for field ")))
    d.MinValue.clear();
  if (!IsValidFieldValueText(d.MaxValue, d.DataType) && report(named("Invalid maximum value for field ")))
    d.MaxValue.clear();
  if (d.Scale != 0 && d.DataType != TDataType::Bcd && report(named("Invalid field decimals for field "))) {
    d.Scale = 0;
    UpdateFieldPhysicalScale(d);
  }
  // Comes after the size fixes of the earlier fields, from which runningOffset was added up. The
  // offset is stored in 16 bits, so it is held to 65535 instead of wrapping round to a small,
  // plausible one.
  if (d.Offset != runningOffset && report(named("Invalid field offset for field ")))
    d.Offset = static_cast<std::uint16_t>(std::min<std::int64_t>(runningOffset, 65535));
  // Comes last, so the messages above name the number the file held. FindFieldDef's direct look
  // relies on numbers equal to positions.
  if (d.FieldNo != position && report(named("Invalid field number for field ")))
    d.FieldNo = static_cast<std::int16_t>(position);
}

}  // namespace brisel
