/*
 * Writes and reads the binary table stream: a header with signature, version and field list, then
 * the records up to the end of the block. Saving describes the cursor's fields in the header and
 * appends each record through a staging writer. Loading reads the header, maps every stream field
 * to a table field by name, then takes one record after another from a reader that refuses to pass
 * the block's end. No record count is stored, so the loader must consume exactly the bytes the
 * saver wrote for each value. Server mode carries changes instead of copies, and walks the table
 * in record order with index and filters set aside.
 */
#include "engine/cursor/transfer/TableStream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/cursor/transfer/TransferProgress.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/SafeObject.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

// ---------------------------------------------------------------------------
// Layout

bool TStreamReader::Take(std::size_t count, std::span<const std::uint8_t>& bytes) {
  // Compares with what remains instead of adding to Pos, so a huge count cannot overflow. On
  // failure neither the position nor the output changes, and the other Take methods leave their
  // value alone too.
  if (count > Remaining()) return false;
  bytes = Block.subspan(Pos, count);
  Pos += count;
  return true;
}

bool TStreamReader::TakeByte(std::uint8_t& value) {
  std::span<const std::uint8_t> bytes;
  if (!Take(1, bytes)) return false;
  value = bytes[0];
  return true;
}

bool TStreamReader::TakeUInt16(std::uint16_t& value) {
  std::span<const std::uint8_t> bytes;
  if (!Take(2, bytes)) return false;
  value = LoadUInt16(bytes.data());
  return true;
}

bool TStreamReader::TakeInt32(std::int32_t& value) {
  std::span<const std::uint8_t> bytes;
  if (!Take(4, bytes)) return false;
  value = LoadInt32(bytes.data());
  return true;
}

bool TStreamReader::TakeInt64(std::int64_t& value) {
  std::span<const std::uint8_t> bytes;
  if (!Take(8, bytes)) return false;
  value = LoadInt64(bytes.data());
  return true;
}

// Returns the fault as a message, empty when the header is good, and leaves raising it to the
// caller. After a fault the header may be partly filled and must not be used.
std::string_view ReadStreamHeader(TStreamReader& reader, const TMD5Digest& engineDigest, TStreamHeader& header) {
  std::span<const std::uint8_t> signature;
  if (!reader.Take(StreamSignatureSize, signature)) return StreamBadSignature;
  // Computed on the first call and kept. A block is accepted with this engine's signature or with
  // the default one.
  static const TMD5Digest defaultDigest = MD5DigestOfString(DefaultEngineSignature);
  if (!std::equal(signature.begin(), signature.end(), engineDigest.begin()) &&
      !std::equal(signature.begin(), signature.end(), defaultDigest.begin()))
    return StreamBadSignature;
  // A newer writer's records may be laid out in a way this reader does not
  // know: only versions up to its own are read.
  if (!reader.TakeInt64(header.Version) || header.Version <= 0 || header.Version > StreamVersion)
    return StreamBadVersion;
  std::uint16_t count = 0;
  if (!reader.TakeUInt16(count) || count > MaxStreamFields) return StreamBadFieldCount;
  header.Fields.clear();
  header.Fields.reserve(count);
  for (std::uint16_t n = 0; n < count; ++n) {
    TStreamField field;
    std::uint8_t narrowSize = 0;
    std::uint8_t nameLength = 0;
    std::span<const std::uint8_t> name;
    TDataType known = TDataType::None;
    // The type byte is checked here so that LoadValue can later cast it to TDataType without a
    // test of its own.
    if (!reader.TakeByte(field.DataType) || !DataTypeFromByte(field.DataType, known)) return StreamBadFieldDefs;
    // From StreamWideSizeVersion on a field's size takes two bytes, before that one. A field named
    // "Id" is thus 1 + 2 + 1 + 1 + 2 = 7 bytes in the wide form and 6 in the narrow.
    const bool sized =
        header.Version >= StreamWideSizeVersion ? reader.TakeUInt16(field.Size) : reader.TakeByte(narrowSize);
    if (!sized || !reader.TakeByte(field.Scale) || !reader.TakeByte(nameLength) || !reader.Take(nameLength, name))
      return StreamBadFieldDefs;
    if (header.Version < StreamWideSizeVersion) field.Size = narrowSize;
    field.Name.assign(name.begin(), name.end());
    header.Fields.push_back(std::move(field));
  }
  return {};
}

// Must write the same order and widths as ReadStreamHeader reads for StreamVersion, including the
// two-byte field size. A change to either needs the other, and a new version if older blocks are
// still to be read.
void WriteStreamHeader(std::vector<std::uint8_t>& block, const TMD5Digest& engineDigest,
                       std::span<const TStreamField> fields) {
  block.insert(block.end(), engineDigest.begin(), engineDigest.end());
  std::uint8_t bytes[8];
  StoreInt64(bytes, StreamVersion);
  block.insert(block.end(), bytes, bytes + 8);
  StoreUInt16(bytes, static_cast<std::uint16_t>(fields.size()));
  block.insert(block.end(), bytes, bytes + 2);
  for (const TStreamField& field : fields) {
    block.push_back(field.DataType);
    StoreUInt16(bytes, field.Size);
    block.insert(block.end(), bytes, bytes + 2);
    block.push_back(field.Scale);
    // The name's length is stored in one byte, so a longer name is cut to 255 bytes and the length
    // written is that of the cut name.
    const std::size_t length = std::min<std::size_t>(field.Name.size(), 255);
    block.push_back(static_cast<std::uint8_t>(length));
    block.insert(block.end(), field.Name.begin(), field.Name.begin() + static_cast<std::ptrdiff_t>(length));
  }
}

// ---------------------------------------------------------------------------
// Saving and loading

namespace {

constexpr std::size_t StagingSize = 65536;

// Bytes collected in a staging buffer and moved to the end of the block
// whenever the next item would not fit.
class TStreamWriter {
 public:
  TStreamWriter() { Staging.reserve(StagingSize); }

  void Put(std::span<const std::uint8_t> bytes) {
    // Staged bytes go out first, which keeps the order even when the item then bypasses the
    // staging buffer. With 65000 bytes staged, an item of 1000 causes a flush and is staged; one
    // of 70000 causes a flush and goes straight to the block.
    if (Staging.size() + bytes.size() > StagingSize) Flush();
    if (bytes.size() > StagingSize) {
      Block.insert(Block.end(), bytes.begin(), bytes.end());
      return;
    }
    Staging.insert(Staging.end(), bytes.begin(), bytes.end());
  }
  void PutByte(std::uint8_t value) { Put(std::span<const std::uint8_t>(&value, 1)); }
  void PutInt32(std::int32_t value) {
    std::uint8_t bytes[4];
    StoreInt32(bytes, value);
    Put(bytes);
  }
  void Flush() {
    Block.insert(Block.end(), Staging.begin(), Staging.end());
    Staging.clear();
  }
  // count bytes at the end of the block, to be filled in place.
  std::span<std::uint8_t> Extend(std::size_t count) {
    // What is staged belongs before the extension. The span returned points into Block and is
    // valid until Block grows again, so it must be filled before the next flush.
    Flush();
    const std::size_t at = Block.size();
    Block.resize(at + count);
    return std::span<std::uint8_t>(Block).subspan(at, count);
  }

  // Holds the whole stream only after a final Flush. The header is appended to it directly, which
  // is in order because nothing has been staged by then.
  std::vector<std::uint8_t> Block;

 private:
  std::vector<std::uint8_t> Staging;
};

// The field of the table a stream field is loaded into.
struct TLoadField {
  // How the value lies in the stream. Its type and size decide how many bytes are read, while Def
  // decides what is stored.
  TStreamField Stream;
  std::int32_t FieldNo = 0;
  TFieldDefinition Def;
};

// The cursor's active index and active filters for the time of a
// server-mode transfer, which walks the table in physical order with every
// record visible; put back whatever happens.
class TServerModeScope {
 public:
  // Remembers the active index and the filters that are active, then switches both off. The
  // filters are kept as pointers, so they must stay in place while the scope lives.
  explicit TServerModeScope(TDataCursor& cursor) : Cursor(cursor), Index(cursor.Keys().ActiveIndex()) {
    TCursorFilters& filters = Cursor.Filters();
    for (std::size_t n = 0; n < filters.FilterCount(); ++n)
      if (filters.FilterAt(n).Active) Active.push_back(&filters.FilterAt(n));
    try {
      for (TFilter* filter : Active) Cursor.DeactivateFilter(filter);
      Cursor.SetIndexNumber(TDataCursor::RecordOrder);
    } catch (...) {
      // A constructor that throws gets no destructor call, so a half-done switch has to be undone
      // here.
      Restore();
      throw;
    }
  }
  ~TServerModeScope() {
    try {
      Restore();
    } catch (const std::exception&) {
      // The transfer's own error, or its result, is the one to report.
    }
  }
  TServerModeScope(const TServerModeScope&) = delete;
  TServerModeScope& operator=(const TServerModeScope&) = delete;

 private:
  // Activates only filters that are off now, so it also works when the constructor failed partway
  // and some were not yet deactivated.
  void Restore() {
    Cursor.SetIndexNumber(Index);
    for (TFilter* filter : Active)
      if (!filter->Active) Cursor.ActivateFilter(filter);
  }

  TDataCursor& Cursor;
  std::uint8_t Index;
  std::vector<TFilter*> Active;
};

class TStreamLoad {
 public:
  // Records is true for server mode as well, since both modes carry the prefix; Server tells them
  // apart.
  TStreamLoad(TDataCursor& cursor, std::span<const std::uint8_t> block, TStreamMode mode,
              const TServerCallback& callback)
      : Cursor(cursor),
        Reader(block),
        Size(block.size()),
        Records(mode != TStreamMode::Plain),
        Server(mode == TStreamMode::Server),
        Callback(callback),
        Progress(cursor) {}

  // All fields are mapped before the first record is read, so a field name unknown to the table
  // stops the load with nothing appended. The loop ends at the end of the block or when a
  // callback's answer has set Aborted.
  void Run() {
    TStreamHeader header;
    const std::string_view fault = ReadStreamHeader(Reader, Cursor.Engine().SignatureDigest(), header);
    if (!fault.empty()) Raise(fault);
    Version = header.Version;
    const std::vector<TFieldDefinition>& defs = Cursor.Fields().Defs();
    for (TStreamField& stream : header.Fields) {
      const TFieldDefinition& def = Cursor.GetFieldDefByName(stream.Name);
      const auto fieldNo = static_cast<std::int32_t>(&def - defs.data()) + 1;
      Fields.push_back({std::move(stream), fieldNo, def});
    }
    Progress.Report(static_cast<std::int64_t>(Reader.Position()), static_cast<std::int64_t>(Size));
    Record.assign(static_cast<std::size_t>(Cursor.GetRecordSize()), 0);
    while (!Reader.AtEnd() && !Aborted) {
      LoadRecord();
      Progress.Report(static_cast<std::int64_t>(Reader.Position()), static_cast<std::int64_t>(Size));
    }
    Progress.Finish();
  }

 private:
  [[noreturn]] void Raise(std::string_view text) {
    Cursor.RaiseError(BRISEL_LOADSTREAMERROR, {.ErrorMessage = std::string(text)});
  }

  // Reads one record: the prefix if the mode has one, then a value for each stream field in header
  // order. The prefix is two 4-byte numbers, the hash from StreamHashVersion on, and a status
  // byte, so 9 bytes without the hash.
  void LoadRecord() {
    std::int32_t recordNo = 0;
    std::int32_t recordID = 0;
    std::span<const std::uint8_t> hash;
    std::uint8_t status = 0;
    if (Records) {
      if (!Reader.TakeInt32(recordNo) || !Reader.TakeInt32(recordID) ||
          (Version >= StreamHashVersion && !Reader.Take(sizeof(TMD5Digest), hash)) || !Reader.TakeByte(status))
        Raise(StreamBadValue);
    }
    // Fields of the table that the stream does not name keep these defaults, and nothing of the
    // previous record is left in the shared buffer.
    Cursor.InitRecordDefaults(Record);
    for (const TLoadField& field : Fields) LoadValue(field);
    if (Server) {
      // The prefix is the client's claim about the record it changed: which
      // one, and the hash it read it with.
      Cursor.Buffers().SetRecordNo(Record, recordNo);
      Cursor.SetRecordID(Record, recordID);
      // Set anew for each record; an older stream has no hash, and Apply then uses the stored one.
      Claimed = !hash.empty();
      if (Claimed) {
        TMD5Digest digest{};
        std::copy(hash.begin(), hash.end(), digest.begin());
        Cursor.SetRecordHash(Record, digest);
      }
      ApplyChange(recordNo, status);
    } else if (Records) {
      Cursor.Buffers().SetRecordNo(Record, recordNo);
      Cursor.SetRecordID(Record, recordID);
      // Without a hash in the stream it is computed, which has to wait until all values are in
      // Record.
      TMD5Digest digest{};
      if (hash.empty())
        digest = Cursor.CalcRecordHash(Record);
      else
        std::copy(hash.begin(), hash.end(), digest.begin());
      Cursor.SetRecordHash(Record, digest);
      // Keeps the number set above. The RecordID is covered by the cursor's own setting, which
      // LoadFromStream switches on around the load.
      Cursor.AppendRecord(Record, {.KeepRecordNumber = true});
    } else {
      Cursor.AppendRecord(Record, {.ComputeHash = true});
    }
    // Releases this record's BLOBs before the next record uses the same buffer. When an error
    // leaves the loop, LoadFromStream does it instead.
    Cursor.FreeAllBlobs(false, false);
  }

  // One record of a client's changes, with the server asked about each
  // failure.
  void ApplyChange(std::int32_t recordNo, std::uint8_t status) {
    // Number 0 means an insert whatever the status. Number 7 with the deleted status is a delete,
    // and number 7 with any other status a modification.
    const TServerRecordKind kind = recordNo == 0                     ? TServerRecordKind::Insert
                                   : status == RecordStatus::Deleted ? TServerRecordKind::Delete
                                                                     : TServerRecordKind::Modify;
    // A record inserted and deleted again on the client never reaches the
    // table.
    if (kind == TServerRecordKind::Insert && status == RecordStatus::Deleted) return;
    // Runs again only for a retry; success, abort, skip and raise all leave the loop. Errors that
    // are not engine errors pass through without the callback being asked.
    for (;;) {
      // Fresh for each attempt, so the callback does not see the record read by an earlier one.
      // For an insert it stays empty.
      std::vector<std::uint8_t> current;
      try {
        Apply(kind, recordNo, current);
        return;
      } catch (const EBriselEngineError& error) {
        const int answer = Callback ? Callback(recordNo, Record, kind, error, current) : ServerAnswer::Raise;
        if (answer == ServerAnswer::Raise) throw;
        if (answer == ServerAnswer::Abort) {
          // Run checks this before the next record. The changes already applied stay.
          Aborted = true;
          return;
        }
        if (answer != ServerAnswer::Retry) return;
        // The record as the callback corrected it is at least a record.
        Record.resize(static_cast<std::size_t>(Cursor.GetRecordSize()), 0);
      }
    }
  }

  void Apply(TServerRecordKind kind, std::int32_t recordNo, std::vector<std::uint8_t>& current) {
    if (kind == TServerRecordKind::Insert) {
      Cursor.AppendRecord(Record, {.ComputeHash = true});
      return;
    }
    // The record is read onto the cursor first: the lock and the check
    // that the record is still as the client read it both work on the
    // cursor's current record.
    if (!PositionOn(recordNo)) Cursor.RaiseError(BRISEL_RECNOTFOUND);
    // Filled for the callback as well as for the work below. If the read fails it is emptied
    // again, so that the callback gets no record instead of one full of zeros.
    current.assign(static_cast<std::size_t>(Cursor.GetRecordSize()), 0);
    if (const std::uint16_t code = Cursor.GetCurrentRecord(current, false); code != 0) {
      current.clear();
      Cursor.RaiseError(code);
    }
    // A stream without hashes claims nothing: the record as stored is taken
    // for the one the client read.
    if (!Claimed) Cursor.SetRecordHash(Record, Cursor.GetRecordHash(current));
    if (kind == TServerRecordKind::Delete) {
      // Record brings the number and hash from the prefix, or the stored hash if the stream had
      // none.
      Cursor.DeleteRecord(Record, false);
      return;
    }
    // The edit starts from the client's image (8708 when another changed
    // the record since); it is overwritten with the stored record, so it is
    // a copy.
    std::vector<std::uint8_t> edit = Record;
    // The second argument asks for the record's lock, which from here on must be released on both
    // ways out.
    if (const std::uint16_t code = Cursor.GetCurrentRecord(edit, true); code != 0) Cursor.RaiseError(code);
    try {
      // A successful modification gives the lock back itself.
      Cursor.ModifyRecord(Record, {.Unlock = true});
    } catch (...) {
      // A failed one leaves the record being edited and locked; this ends it before the error
      // reaches the callback, so a retry can lock it again.
      Cursor.CancelRecord();
      throw;
    }
  }

  // The cursor, in record order with every record visible, on recordNo;
  // false when no live record has that number.
  bool PositionOn(std::int32_t recordNo) {
    // Record numbers run from 1 to the physical count. The number comes from the stream, so it is
    // tested before it is made into a bookmark.
    if (recordNo <= 0 || recordNo > Cursor.Table()->GetPhysicalRecordCount()) return false;
    // In record order the bookmark is the 4-byte record number. This relies on TServerModeScope
    // having set that order.
    std::array<std::uint8_t, 4> bookmark{};
    StoreInt32(bookmark.data(), recordNo);
    return Cursor.SetToBookmark(bookmark, false, false);
  }

  // Reads one value: a flag byte, and if it is 1 the bytes. A BLOB brings its own 4-byte length,
  // any other type has the fixed size given in the header.
  void LoadValue(const TLoadField& field) {
    std::uint8_t flag = 0;
    if (!Reader.TakeByte(flag) || flag > 1) Raise(StreamBadNullByte);
    const TFieldDefinition& def = field.Def;
    // No bytes follow a null, so the reader already stands at the next value.
    if (flag == 0) {
      Cursor.PutField(field.FieldNo, Record, false, false, std::nullopt);
      return;
    }
    std::span<const std::uint8_t> bytes;
    if (def.DataType == TDataType::Blob) {
      if (!field.Stream.IsBlob()) Raise(StreamBadValue);
      std::int32_t length = 0;
      if (!Reader.TakeInt32(length) || length < 0) Raise(StreamBadBlobSize);
      // The length is compared with the rest of the block before anything is stored, so an
      // overlong one ends in an error and not in a large allocation.
      if (!Reader.Take(static_cast<std::size_t>(length), bytes)) Raise(StreamBadBlobValue);
      Cursor.Blobs().StoreBlobValue(field.FieldNo, Record, bytes);
      return;
    }
    // A BLOB's bytes are no stored value of another type; every value is
    // as long as its stream field says, whatever the table's field takes.
    if (field.Stream.IsBlob() || !Reader.Take(field.Stream.Size, bytes)) Raise(StreamBadValue);
    // With type and size equal the stream's bytes already are the stored form. A difference in
    // either sends the value through the conversion below.
    if (field.Stream.DataType == static_cast<std::uint8_t>(def.DataType) && field.Stream.Size == def.PhysicalSize) {
      Cursor.PutField(field.FieldNo, Record, false, false, bytes);
      return;
    }
    // The block is read-only and the conversion works in place, hence the copy, with room for the
    // longer of both forms. A value of 10 bytes going into a field of 21 gets 21 + 64 = 85 bytes.
    std::vector<std::uint8_t> value(std::max<std::size_t>(bytes.size(), def.PhysicalSize) + 64, 0);
    std::copy(bytes.begin(), bytes.end(), value.begin());
    if (!ConvertFieldValue(static_cast<TDataType>(field.Stream.DataType), field.Stream.Size, value, def.PhysicalScale,
                           def.PhysicalSize, def.DataType))
      Raise(StreamBadValue);
    Cursor.PutField(field.FieldNo, Record, false, false, std::span<const std::uint8_t>(value.data(), def.PhysicalSize));
  }

  TDataCursor& Cursor;
  TStreamReader Reader;
  // Length of the whole block, the total against which progress is reported.
  std::size_t Size;
  bool Records;
  bool Server;
  const TServerCallback& Callback;
  bool Aborted = false;
  // The record of a server-mode change carries the client's hash.
  bool Claimed = false;
  TTransferProgress Progress;
  std::int64_t Version = 0;
  // In the order of the stream's header, which is also the order of the values in each record.
  std::vector<TLoadField> Fields;
  std::vector<std::uint8_t> Record;
};

}  // namespace

// Builds the block in memory: the header, then each record through writeRecord, which must match
// LoadRecord and LoadValue byte for byte. Plain and record mode walk the cursor's current set,
// server mode the physical records.
std::vector<std::uint8_t> TCursorTransfer::SaveToStream(bool progressWanted, TStreamMode mode) {
  static_cast<void>(progressWanted);
  const bool records = mode != TStreamMode::Plain;
  const std::vector<TFieldDefinition>& defs = Cursor.Fields().Defs();
  std::vector<TStreamField> fields;
  for (const TFieldDefinition& def : defs)
    fields.push_back({static_cast<std::uint8_t>(def.DataType), def.PhysicalSize, def.PhysicalScale, def.FieldName});
  TStreamWriter writer;
  WriteStreamHeader(writer.Block, Cursor.Engine().SignatureDigest(), fields);

  const auto writeRecord = [&](std::span<std::uint8_t> record, std::int32_t recordNo) {
    // The same prefix for record and server mode, with the hash included because the header says
    // StreamVersion.
    if (records) {
      writer.PutInt32(recordNo);
      writer.PutInt32(Cursor.GetRecordID(record));
      writer.Put(Cursor.GetRecordHash(record));
      writer.PutByte(Cursor.GetRecordStatus(record));
    }
    // A deleted record's BLOB blocks were given back: it carries no BLOB.
    const bool deleted = Cursor.GetRecordStatus(record) == RecordStatus::Deleted;
    for (std::size_t n = 0; n < defs.size(); ++n) {
      const auto fieldNo = static_cast<std::int32_t>(n) + 1;
      const TFieldDefinition& def = defs[n];
      std::vector<std::uint8_t> value(std::max<std::size_t>(def.PhysicalSize, 4), 0);
      bool isNull = true;
      Cursor.GetField(fieldNo, record, isNull, value);
      if (def.DataType == TDataType::Blob && deleted) isNull = true;
      writer.PutByte(isNull ? 0 : 1);
      if (isNull) continue;
      if (def.DataType != TDataType::Blob) {
        writer.Put(std::span<const std::uint8_t>(value.data(), def.PhysicalSize));
        continue;
      }
      // Returns the BLOB's size. Once open it must be freed on both ways out, after the copy and
      // after an error.
      const std::int32_t size = Cursor.OpenBlob(fieldNo, record, {.Internal = true}, TCursorBlobs::ReadMode);
      try {
        writer.PutInt32(size);
        std::int32_t countRead = 0;
        // The length is staged just before, and Extend flushes it, so it lands ahead of the bytes.
        // GetBlob then fills the block directly. A size of 0 writes the length alone; a negative
        // one gives an empty span, and the comparison with countRead raises the error.
        const std::span<std::uint8_t> into = writer.Extend(static_cast<std::size_t>(std::max(size, 0)));
        if (!into.empty()) Cursor.GetBlob(fieldNo, record, false, countRead, into, 0);
        if (countRead != size) Cursor.RaiseError(BRISEL_SAVESTREAMERROR, {.ErrorMessage = "Invalid BLOB data"});
      } catch (...) {
        Cursor.FreeBlob(fieldNo, record, true, false);
        throw;
      }
      Cursor.FreeBlob(fieldNo, record, true, false);
    }
  };

  TTransferProgress progress(Cursor);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(Cursor.GetRecordSize()), 0);
  if (mode == TStreamMode::Server) {
    // Every physical record, whatever the cursor's index, range and
    // filters show; the changed ones are those of nonzero status.
    TServerModeScope scope(Cursor);
    const std::int32_t total = Cursor.Table()->GetPhysicalRecordCount();
    for (std::int32_t recordNo = 1; recordNo <= total; ++recordNo) {
      TRecord* stored = nullptr;
      if (!Cursor.Buffers().GetRecordBuffer(recordNo, true, 1, true, stored)) Cursor.RaiseError(BRISEL_RECNOTFOUND);
      // Copies no more than either side holds. The table's buffer is released right after, before
      // writeRecord goes on to read BLOBs.
      const std::size_t size = std::min(record.size(), static_cast<std::size_t>(stored->Size()));
      std::copy(stored->Data(), stored->Data() + size, record.begin());
      Cursor.Buffers().ReleaseRecordBuffer(stored);
      // Live records are unchanged and are left out, though progress still counts them.
      if (Cursor.GetRecordStatus(record) != RecordStatus::Live) writeRecord(record, recordNo);
      progress.Report(recordNo, total);
    }
  } else {
    const std::int32_t total = Cursor.GetRecordCount();
    std::int32_t counter = 0;
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record) == 0) {
      writeRecord(record, Cursor.GetPhysicalRecNo());
      ++counter;
      progress.Report(counter, total);
    }
  }
  // The last staged bytes are not in Block until this runs.
  writer.Flush();
  progress.Finish();
  // Block is a member of a local object, so without the move it would be copied.
  return std::move(writer.Block);
}

void TCursorTransfer::LoadFromStream(std::span<const std::uint8_t> block, bool further, bool progressWanted,
                                     TStreamMode mode) {
  static_cast<void>(further);
  static_cast<void>(progressWanted);
  // An empty block is taken as nothing to load and reported as finished; the header check would
  // refuse it for its missing signature.
  if (block.empty()) {
    Cursor.DoProgress(100);
    return;
  }
  // True for record mode alone, unlike the flag of the same name in SaveToStream, which covers
  // server mode too.
  const bool records = mode == TStreamMode::Records;
  const bool keptIDs = Cursor.KeepRecordIDs();
  if (records) Cursor.SetKeepRecordIDs(true);
  try {
    // Declared before the load so that it outlives it. Index and filters are back when this block
    // is left, by its end or by an error, and so before Resynchronize runs.
    std::optional<TServerModeScope> scope;
    if (mode == TStreamMode::Server) scope.emplace(Cursor);
    TStreamLoad load(Cursor, block, mode, ServerCallback);
    load.Run();
  } catch (...) {
    // Comes first in the handler, so the setting is back even if the steps after it fail.
    Cursor.SetKeepRecordIDs(keptIDs);
    try {
      Cursor.FreeAllBlobs(false, false);
      if (!records) Cursor.Resynchronize();
    } catch (const std::exception&) {
      // The load's own error is the one to report.
    }
    throw;
  }
  Cursor.SetKeepRecordIDs(keptIDs);
  if (!records) Cursor.Resynchronize();
}

}  // namespace brisel
