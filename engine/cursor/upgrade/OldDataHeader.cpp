/*
 * Turns the fixed-size header bytes of an older table into a TOldDataHeader, and builds a
 * current-format header from that struct. Both steps work purely in memory and share no state, so
 * the caller reads the bytes and decides what to do with the result. Numbers pass through as
 * stored, while text is unscrambled where needed and its length limited.
 */
#include "engine/cursor/upgrade/OldDataHeader.h"

#include <algorithm>
#include <cstring>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/Numeric.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

namespace {

namespace O = OldDataHeaderOffsets;

// The short string of capacity characters at offset, unscrambled first
// when scrambled.
std::string OldText(std::span<const std::uint8_t, OldDataHeaderSize> bytes, std::size_t offset, std::size_t capacity,
                    bool scrambled) {
  std::array<std::uint8_t, OldDataHeaderSize> text{};
  // The extra byte is the length byte in front of the characters. A description takes 51 bytes, 35
  // to 85, and so ends just before the Encrypted flag at 86.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), capacity + 1, text.begin());
  // The length byte is scrambled along with the characters, so this must come before text[0] is
  // read. Working on a copy leaves the caller's bytes unchanged.
  if (scrambled)
    ScrambleBytes(text.data(), static_cast<std::int32_t>(capacity + 1), OldHeaderTextSeed1, OldHeaderTextSeed2);
  // A stored length beyond the field is cut to its capacity: 200 in a description gives 50
  // characters, not bytes of whatever follows.
  const std::size_t length = std::min<std::size_t>(text[0], capacity);
  return std::string(reinterpret_cast<const char*>(text.data() + 1), length);
}

}  // namespace

TOldDataHeader DecodeOldDataHeader(std::span<const std::uint8_t, OldDataHeaderSize> bytes) {
  const std::uint8_t* const b = bytes.data();
  TOldDataHeader old;
  old.Version = b[O::Version];
  old.ChangeCount = LoadInt32(b + O::ChangeCount);
  old.BlobBlockSize = LoadInt32(b + O::BlobBlockSize);
  old.NextFreeRecord = LoadInt32(b + O::NextFreeRecord);
  old.NextRecordNo = LoadInt32(b + O::NextRecordNo);
  old.LastRecordID = LoadInt32(b + O::LastRecordID);
  old.RecordSize = LoadUInt16(b + O::RecordSize);
  old.FieldCount = LoadUInt16(b + O::FieldCount);
  old.BlobFieldCount = LoadUInt16(b + O::BlobFieldCount);
  std::copy_n(b + O::LastUpdated, old.LastUpdated.size(), old.LastUpdated.begin());
  // Must be decoded before the two texts below, which depend on it. Without encryption, Password
  // stays empty.
  old.Encrypted = b[O::Encrypted] != 0;
  old.Description = OldText(bytes, O::Description, OldDescriptionLength, old.Encrypted);
  if (old.Encrypted) old.Password = OldText(bytes, O::Password, OldPasswordLength, true);
  // The two 16-bit IDs become one locale ID, which the current header stores as a single 32-bit
  // value.
  old.Locale = MakeLocaleId(LoadUInt16(b + O::LanguageID), LoadUInt16(b + O::SortID));
  old.UserMajorVersion = LoadUInt16(b + O::UserMajorVersion);
  old.UserMinorVersion = LoadUInt16(b + O::UserMinorVersion);
  old.BlobVersion = LoadInt32(b + O::BlobVersion);
  return old;
}

TTableHeader CurrentDataHeaderOf(const TOldDataHeader& old, const TMD5Digest& signature) {
  namespace H = DataHeaderOffsets;
  // Zero-filled first, so whatever is not stored below reads as zero. That includes the password
  // digest: old.Password is not carried over, though the Encrypted flag is.
  TTableHeader header{};
  std::uint8_t* const h = header.data();
  StoreInt32(h + TableHeaderOffsets::ChangeCount, old.ChangeCount);
  h[TableHeaderOffsets::Version] = CurrentTableVersion;
  std::copy(signature.begin(), signature.end(), h + TableHeaderOffsets::SignatureDigest);
  StoreInt32(h + H::NextFreeRecord, old.NextFreeRecord);
  StoreInt32(h + H::NextRecordNo, old.NextRecordNo);
  StoreInt32(h + H::LastRecordID, old.LastRecordID);
  StoreInt32(h + H::LastAutoIncValue, old.LastRecordID);
  StoreInt32(h + H::RecordCount, 0);
  StoreUInt16(h + H::RecordSize, old.RecordSize);
  StoreUInt16(h + H::FieldCount, old.FieldCount);
  StoreUInt16(h + H::BlobFieldCount, old.BlobFieldCount);
  StoreInt32(h + H::BlobBlockSize, old.BlobBlockSize);
  StoreInt32(h + H::BlobVersion, old.BlobVersion);
  StoreInt32(h + H::IndexPageSize, 4096);
  std::copy(old.LastUpdated.begin(), old.LastUpdated.end(), h + H::LastUpdated);
  StoreShortString(header, H::Description, MaxFieldTextLength, old.Description);
  h[H::Encrypted] = old.Encrypted ? 1 : 0;
  StoreUInt32(h + H::LocaleID, old.Locale);
  StoreUInt16(h + H::UserMajorVersion, old.UserMajorVersion);
  StoreUInt16(h + H::UserMinorVersion, old.UserMinorVersion);
  return header;
}

}  // namespace brisel
