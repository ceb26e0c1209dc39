/*
 * Writes and reads the field lists of cursor requests, their replies and the shared position and
 * state blocks. Every Write puts its members out in a fixed order and the matching Read takes them
 * in that same order, so a change to one side must be made in the other. Record, key and bookmark
 * sizes are not taken from the message: the caller passes the cursor's size and the helpers here
 * hold the field to it. BLOB messages share one head and one content form. A Read fills members as
 * it goes, so an error part way leaves the message partly filled.
 */
#include "engine/wire/CursorMessages.h"

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/wire/ProtocolCodes.h"

namespace brisel {

// The size serves first as the reader's upper limit, then as the length required, so a short field
// is refused as well: with size 40, a field of 39 bytes raises the error instead of coming back
// unpadded.
std::vector<std::uint8_t> ReadExactBytes(TFieldReader& r, std::size_t size) {
  std::vector<std::uint8_t> bytes = ReadBytes(r, size);
  if (bytes.size() != size) RaiseError(BRISEL_REMOTEINVREQUEST);
  return bytes;
}

// Returns a copy the message can own. Only the upper limit is applied, so a shorter or empty field
// is accepted; callers that need the full length use ReadExactBytes.
std::vector<std::uint8_t> ReadBytes(TFieldReader& r, std::size_t maxSize) {
  const auto bytes = r.Field(maxSize);
  return {bytes.begin(), bytes.end()};
}

void TCursorPosition::Write(TFieldWriter& w) const {
  w.Field(Bookmark);
  w.Boolean(BeforeFirst);
  w.Boolean(AfterLast);
}
void TCursorPosition::Read(TFieldReader& r, std::size_t bookmarkSize) {
  const auto bookmark = r.Field(bookmarkSize);
  // Checked before the assignment, so a bookmark of the wrong length leaves the old position
  // untouched.
  if (bookmark.size() != bookmarkSize) RaiseError(BRISEL_REMOTEINVREQUEST);
  Bookmark.assign(bookmark.begin(), bookmark.end());
  BeforeFirst = r.Boolean();
  AfterLast = r.Boolean();
}

void TCursorStateBlock::Write(TFieldWriter& w) const {
  w.Int(RecNo);
  w.Int(PhysicalRecNo);
  w.Int(RecordCount);
  w.Int(PhysicalRecordCount);
  w.Int(LastAutoIncValue);
  w.Double(LastUpdated);
  w.Int(TotalRecordCount);
  Position.Write(w);
}
void TCursorStateBlock::Read(TFieldReader& r, std::size_t maxBookmark) {
  RecNo = r.Int();
  PhysicalRecNo = r.Int();
  RecordCount = r.Int();
  PhysicalRecordCount = r.Int();
  LastAutoIncValue = r.Int();
  LastUpdated = r.Double();
  TotalRecordCount = r.Int();
  // The position's three fields are read here rather than through Position.Read, which would
  // demand a bookmark of exactly maxBookmark bytes. Their order must still follow
  // TCursorPosition::Write, which the writer above uses.
  Position.Bookmark = ReadBytes(r, maxBookmark);
  Position.BeforeFirst = r.Boolean();
  Position.AfterLast = r.Boolean();
}

namespace {

// A BLOB's content: its length, then its bytes.
void WriteContent(TFieldWriter& w, const std::vector<std::uint8_t>& content) {
  // The count goes first because ReadContent uses it as the limit of the field that follows.
  w.Int(static_cast<std::int32_t>(content.size()));
  w.Field(content);
}
std::vector<std::uint8_t> ReadContent(TFieldReader& r) {
  const std::int32_t size = r.Int();
  // The sign is tested before the cast below, where -1 would turn into an enormous unsigned limit.
  if (size < 0 || size > MaxWireBlobBytes) RaiseError(BRISEL_REMOTEINVREQUEST);
  const auto bytes = r.Field(static_cast<std::size_t>(size));
  // The count and the field must agree: a count of 5 followed by a field of 4 bytes is refused.
  // Empty content is a count of 0 and an empty field, both still present.
  if (bytes.size() != static_cast<std::size_t>(size)) RaiseError(BRISEL_REMOTEINVREQUEST);
  return {bytes.begin(), bytes.end()};
}

// The head every BLOB request starts with: the field's number and the
// record the BLOB belongs to, exactly a record long.
void WriteBlobHead(TFieldWriter& w, std::int16_t fieldNo, const std::vector<std::uint8_t>& record) {
  // The cast keeps the bit pattern, so a field number of -1 travels as 65535 and ReadBlobHead
  // turns it back into -1.
  w.Word(static_cast<std::uint16_t>(fieldNo));
  w.Field(record);
}
void ReadBlobHead(TFieldReader& r, std::size_t recordSize, std::int16_t& fieldNo, std::vector<std::uint8_t>& record) {
  fieldNo = static_cast<std::int16_t>(r.Word());
  record = ReadExactBytes(r, recordSize);
}

}  // namespace

void TBlobFieldRequest::Write(TFieldWriter& w) const {
  WriteBlobHead(w, FieldNo, Record);
  w.Boolean(Physical);
}
void TBlobFieldRequest::Read(TFieldReader& r, std::size_t recordSize) {
  ReadBlobHead(r, recordSize, FieldNo, Record);
  Physical = r.Boolean();
}

void TOpenBlobRequest::Write(TFieldWriter& w) const {
  WriteBlobHead(w, FieldNo, Record);
  w.Byte(Mode);
  w.Boolean(Physical);
}
void TOpenBlobRequest::Read(TFieldReader& r, std::size_t recordSize) {
  ReadBlobHead(r, recordSize, FieldNo, Record);
  Mode = r.Byte();
  Physical = r.Boolean();
}

void TOpenBlobReply::Write(TFieldWriter& w) const {
  w.Field(Record);
  WriteContent(w, Content);
}
void TOpenBlobReply::Read(TFieldReader& r, std::size_t recordSize) {
  // Not ReadExactBytes, which the request heads use: a reply's record may be shorter than
  // recordSize.
  Record = ReadBytes(r, recordSize);
  Content = ReadContent(r);
}

void TGetBlobRequest::Write(TFieldWriter& w) const {
  WriteBlobHead(w, FieldNo, Record);
  w.Int(Offset);
  w.Int(Length);
  w.Boolean(Physical);
}
// Offset and Length are taken as sent, negative values included; only the record's length is
// checked at this point.
void TGetBlobRequest::Read(TFieldReader& r, std::size_t recordSize) {
  ReadBlobHead(r, recordSize, FieldNo, Record);
  Offset = r.Int();
  Length = r.Int();
  Physical = r.Boolean();
}

void TGetBlobReply::Write(TFieldWriter& w) const { WriteContent(w, Content); }
void TGetBlobReply::Read(TFieldReader& r) { Content = ReadContent(r); }

void TPutBlobRequest::Write(TFieldWriter& w) const {
  WriteBlobHead(w, FieldNo, Record);
  w.Int(Offset);
  WriteContent(w, Bytes);
  w.Boolean(Physical);
}
void TPutBlobRequest::Read(TFieldReader& r, std::size_t recordSize) {
  ReadBlobHead(r, recordSize, FieldNo, Record);
  Offset = r.Int();
  // The count inside the content form is the only length sent for the bytes, so Offset says where
  // they go and Bytes.size() how many there are.
  Bytes = ReadContent(r);
  Physical = r.Boolean();
}

void TTruncateBlobRequest::Write(TFieldWriter& w) const {
  WriteBlobHead(w, FieldNo, Record);
  w.Int(Size);
  w.Boolean(Physical);
}
void TTruncateBlobRequest::Read(TFieldReader& r, std::size_t recordSize) {
  ReadBlobHead(r, recordSize, FieldNo, Record);
  Size = r.Int();
  Physical = r.Boolean();
}

void TSetToBookmarkRequest::Write(TFieldWriter& w) const {
  w.Field(Bookmark);
  w.Boolean(Nearest);
  w.Boolean(SkipChangeCheck);
}
void TSetToBookmarkRequest::Read(TFieldReader& r, std::size_t bookmarkSize) {
  Bookmark = ReadExactBytes(r, bookmarkSize);
  Nearest = r.Boolean();
  SkipChangeCheck = r.Boolean();
}

void TFindRequest::Write(TFieldWriter& w) const {
  w.Field(Key);
  w.Int(FieldCount);
  w.Boolean(Nearest);
  w.Word(PartialLength);
  w.Boolean(ReturnRecord);
}
// The key must fill keySize however few of its fields count: with a size of 30 and FieldCount 1,
// all 30 bytes are still expected.
void TFindRequest::Read(TFieldReader& r, std::size_t keySize) {
  Key = ReadExactBytes(r, keySize);
  FieldCount = r.Int();
  Nearest = r.Boolean();
  PartialLength = r.Word();
  ReturnRecord = r.Boolean();
}

void TLocateRequest::Write(TFieldWriter& w) const {
  w.Word(FieldCount);
  std::array<std::uint8_t, 2 * MaxFields> list{};
  // The whole array is sent, whatever FieldCount says, which keeps the field at 256 bytes. Number
  // i lies at byte 2 * i, so number 3 takes bytes 6 and 7.
  for (std::size_t i = 0; i < MaxFields; ++i) StoreInt16(list.data() + 2 * i, FieldNumbers[i]);
  w.Field(list);
  w.Field(Values);
  w.Boolean(CaseInsensitive);
  w.Word(PartialLength);
  w.Boolean(ReturnRecord);
}
void TLocateRequest::Read(TFieldReader& r, std::size_t recordSize) {
  FieldCount = r.Word();
  std::array<std::uint8_t, 2 * MaxFields> list{};
  // Takes a field of just the list's bytes, the counterpart of the full array the writer sends.
  r.Fixed(list.data(), list.size());
  for (std::size_t i = 0; i < MaxFields; ++i) FieldNumbers[i] = LoadInt16(list.data() + 2 * i);
  Values = ReadExactBytes(r, recordSize);
  CaseInsensitive = r.Boolean();
  PartialLength = r.Word();
  ReturnRecord = r.Boolean();
}

void TSetRangeRequest::Write(TFieldWriter& w) const {
  w.Field(LowKey);
  w.Int(LowFieldCount);
  w.Field(HighKey);
  w.Int(HighFieldCount);
  w.Boolean(LowGiven);
  w.Boolean(HighGiven);
}
void TSetRangeRequest::Read(TFieldReader& r, std::size_t keySize) {
  LowKey = ReadExactBytes(r, keySize);
  LowFieldCount = r.Int();
  HighKey = ReadExactBytes(r, keySize);
  HighFieldCount = r.Int();
  // The end is tested first, since reading a Boolean there would raise an error. A payload that
  // stops after HighFieldCount sets both flags true; one that stops after LowGiven sets only
  // HighGiven by default.
  LowGiven = r.AtEnd() || r.Boolean();
  HighGiven = r.AtEnd() || r.Boolean();
}

void TAddExpressionFilterRequest::Write(TFieldWriter& w, std::int64_t clientVersion) const {
  w.Int(static_cast<std::int32_t>(Expression.size()));
  w.Field(Expression);
  w.Boolean(NoPartialCompare);
  w.Boolean(Dependent);
  // Keeps the layout that versions before FirstWithoutFilterExtra use. Writer and reader must be
  // given the same clientVersion, or this byte is taken for EstimateCosts or the reverse.
  if (clientVersion < FirstWithoutFilterExtra) w.Byte(0);
  w.Boolean(EstimateCosts);
}
void TAddExpressionFilterRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  const std::int32_t size = r.Int();
  if (size < 0) RaiseError(BRISEL_REMOTEINVREQUEST);
  const auto stream = r.Field(static_cast<std::size_t>(size));
  // The field may not be longer than the count, by the limit passed above, nor shorter, by this
  // test.
  if (stream.size() != static_cast<std::size_t>(size)) RaiseError(BRISEL_REMOTEINVREQUEST);
  Expression.assign(stream.begin(), stream.end());
  NoPartialCompare = r.Boolean();
  Dependent = r.Boolean();
  // Read only to step over it; the value is dropped.
  if (clientVersion < FirstWithoutFilterExtra) r.Byte();
  EstimateCosts = r.Boolean();
}

void TAddExpressionFilterReply::Write(TFieldWriter& w) const {
  w.UInt(Filter);
  w.Byte(OptimizeLevel);
}
void TAddExpressionFilterReply::Read(TFieldReader& r) {
  Filter = r.UInt();
  OptimizeLevel = r.Byte();
}

void TAddCallbackFilterRequest::Write(TFieldWriter& w, std::int64_t clientVersion) const {
  w.Boolean(Dependent);
  if (clientVersion < FirstWithoutFilterExtra) w.Byte(0);
  w.Boolean(EstimateCosts);
}
void TAddCallbackFilterRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  Dependent = r.Boolean();
  // The same skip as in the expression filter, needed to reach EstimateCosts.
  if (clientVersion < FirstWithoutFilterExtra) r.Byte();
  EstimateCosts = r.Boolean();
}

void TReadAbsoluteRecordBlockRequest::Write(TFieldWriter& w) const {
  w.Int(Sequence);
  w.Int(Count);
}
// Both numbers have the same wire type, so swapping them on one side would raise no error and
// merely exchange start and count.
void TReadAbsoluteRecordBlockRequest::Read(TFieldReader& r) {
  Sequence = r.Int();
  Count = r.Int();
}

void TReadBookmarkRecordBlockRequest::Write(TFieldWriter& w) const {
  w.Int(Skip);
  w.Field(Bookmark);
  w.Boolean(KeepPosition);
  w.Int(Count);
}
void TReadBookmarkRecordBlockRequest::Read(TFieldReader& r, std::size_t bookmarkSize) {
  Skip = r.Int();
  // Skip has already been stored when a bookmark of the wrong length raises the error here.
  Bookmark = ReadExactBytes(r, bookmarkSize);
  KeepPosition = r.Boolean();
  Count = r.Int();
}

void TDeleteRecordRequest::Write(TFieldWriter& w) const {
  w.Field(Record);
  w.Boolean(Reposition);
}
void TDeleteRecordRequest::Read(TFieldReader& r, std::size_t recordSize) {
  // A record of another length is refused before Reposition is read.
  Record = ReadExactBytes(r, recordSize);
  Reposition = r.Boolean();
}

void TOpenCursorRequest::Write(TFieldWriter& w) const {
  w.Text(TableName);
  w.Boolean(Exclusive);
  w.Boolean(ReadOnly);
}
void TOpenCursorRequest::Read(TFieldReader& r) {
  TableName = r.Text();
  Exclusive = r.Boolean();
  ReadOnly = r.Boolean();
}

void TFlushRequest::Write(TFieldWriter& w) const {
  w.Boolean(EvenExclusive);
  w.Boolean(Trim);
  w.Boolean(ForceDataHeader);
  w.Boolean(ForceIndexHeader);
  w.Boolean(ForceBlobHeader);
}
// Five Booleans in a row are told apart by position alone. A new flag inserted between them would
// shift the later ones without an error at that point.
void TFlushRequest::Read(TFieldReader& r) {
  EvenExclusive = r.Boolean();
  Trim = r.Boolean();
  ForceDataHeader = r.Boolean();
  ForceIndexHeader = r.Boolean();
  ForceBlobHeader = r.Boolean();
}

}  // namespace brisel
