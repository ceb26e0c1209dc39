// One index page in the cache: a 13-byte page header and an array of
// fixed-size entries that the B-tree code addresses by position.
//
// In memory every entry is the key, a 4-byte link (record number in a leaf,
// child page in a branch), a 4-byte key count (keys below a branch entry),
// and the entry's prefix and trailing counts: entry n (1-based) starts at
// (n - 1) * (key size + 10). On disk, leaf entries may be compressed: the
// bytes shared with the previous key are left out (duplicate-byte), the
// zero bytes at the end of the key are left out (trailing-byte), or both
// (full). A page is decoded when it is loaded and encoded when it is
// written; while the B-tree code inserts and removes entries,
// UpdateEntryCompression keeps the page's used size (the length of its
// encoded entries) current, and NeedsSplit tells when the page is full.
//
//   std::int32_t position = 0;             // before the first entry
//   page.InsertKey(key, position);         // now entry 1
//   page.SetEntryLink(position, record);
//   page.UpdateEntryCompression(position, true);
//   if (page.NeedsSplit()) ...
//
// Decoding checks every count it reads against the key size and the page:
// a page whose counts are impossible raises 8965 and never reads outside
// its image or writes outside the entry being decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/lib/ByteOrder.h"
#include "engine/storage/files/BufferedFile.h"

namespace brisel {

class TIndexFile;

inline constexpr std::int32_t PageHeaderSize = 13;
// Link, key count, prefix count and trailing count after each key.
inline constexpr std::int32_t PageEntryOverhead = 10;
// Where the link lies after an entry's key in memory.
inline constexpr std::int32_t EntryLinkAt = 0;
// The most bytes a page's entries take in memory (a buffer's limit).
inline constexpr std::int32_t MaxPageMemory = 65535;

// Offsets inside a stored page.
namespace PageOffsets {
inline constexpr std::size_t PageType = 0;
inline constexpr std::size_t KeyCount = 1;   // uint16
inline constexpr std::size_t PriorPage = 3;  // int32
inline constexpr std::size_t NextPage = 7;   // int32
inline constexpr std::size_t UsedSize = 11;  // uint16
}  // namespace PageOffsets

namespace PageTypes {
inline constexpr std::uint8_t RootBranch = 0;
inline constexpr std::uint8_t Branch = 1;
inline constexpr std::uint8_t Leaf = 2;
inline constexpr std::uint8_t RootLeaf = 3;
// A full-text parameter page: raw payload.
inline constexpr std::uint8_t TextParameters = 4;
}  // namespace PageTypes

namespace KeyCompression {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t DuplicateByte = 1;
inline constexpr std::uint8_t TrailingByte = 2;
inline constexpr std::uint8_t Full = 3;
}  // namespace KeyCompression

// What a page takes from the definition of its index.
struct TPageKeyLayout {
  std::uint16_t KeySize = 0;
  bool Unique = false;
  std::uint8_t Compression = KeyCompression::None;
  bool NoKeyStatistics = false;

  friend bool operator==(const TPageKeyLayout&, const TPageKeyLayout&) = default;
};

class TPage : public TBuffer {
 public:
  explicit TPage(TIndexFile& owner);

  // Data size as the source's, the data, then the header and layout.
  void Assign(const TBuffer& other) override;
  // Zero data and header, the data sized to no entries; the key layout of
  // index indexNumber (0..31), none for any other number (-1 and -128 mean
  // "no index").
  void Clear(std::int8_t indexNumber) override;
  // Deciphers (encrypted tables), takes the header and decodes the entries;
  // 8965 for impossible counts.
  void LoadImage(std::span<const std::uint8_t> image) override;
  // Header, encoded entries, zeros after them; enciphered for encrypted
  // tables. 8965 when the entries do not fit the page.
  void StoreImage(std::span<std::uint8_t> image) override;
  // The header fields and the key layout.
  std::size_t SaveState(std::uint8_t* into) const override;
  void RestoreState(const std::uint8_t* from) override;

  const TPageKeyLayout& Layout() const { return Key; }
  void SetLayout(const TPageKeyLayout& layout) { Key = layout; }
  // No entries, header or change, as a clear leaves a page, which keeps
  // its block number: a clear for another index would change its layout
  // alone.
  bool Cleared() const {
    return Size() == 0 && KeyCount == 0 && PageType == 0 && PriorPage == 0 && NextPage == 0 && UsedSize == 0 &&
           !Dirty();
  }
  // Cleared and of no block, as record order and an empty position leave
  // the scratch page.
  bool Blank() const { return Cleared() && BlockNumber() == 0; }

  // --- header (setters mark the page dirty when the value changes)

  std::uint8_t GetPageType() const { return PageType; }
  void SetPageType(std::uint8_t value);
  bool IsLeaf() const { return PageType == PageTypes::Leaf || PageType == PageTypes::RootLeaf; }
  bool IsBranch() const { return PageType == PageTypes::RootBranch || PageType == PageTypes::Branch; }
  std::uint16_t GetKeyCount() const { return KeyCount; }
  // Also sizes the data to value entries.
  void SetKeyCount(std::uint16_t value);
  std::int32_t GetPriorPage() const { return PriorPage; }
  void SetPriorPage(std::int32_t value);
  std::int32_t GetNextPage() const { return NextPage; }
  void SetNextPage(std::int32_t value);
  // Compressed leaves: the bytes their encoded entries take; 0 otherwise.
  std::int32_t GetUsedSize() const { return UsedSize; }

  // --- entries: n is 1-based and must lie within 1 .. key count (entry
  // access outside throws std::out_of_range); a position is 0-based, 0 =
  // before the first entry.

  // Inline, as Entry: the searches and range walks read a key or a link
  // at every step.
  std::uint8_t* GetKeyPtr(std::int32_t n) { return Entry(n); }
  const std::uint8_t* GetKeyPtr(std::int32_t n) const { return Entry(n); }
  void SetKey(const std::uint8_t* key, std::int32_t n);
  // Opens an entry after position (0 .. key count), copies key into it and
  // moves position onto it. The entry's other bytes are the caller's to set.
  // 8965 when the page cannot hold another entry in memory.
  void InsertKey(const std::uint8_t* key, std::int32_t& position);
  // Removes entry n; n is kept within the new key count.
  void DeleteKey(std::int32_t& n);
  // A split's move: entries keeping + 1 .. key count go to to, an empty
  // page of the same layout, in their order; this page keeps entries 1 ..
  // keeping. The entries' bytes are moved as they are, counts included.
  // With handOver (the page was filling at its end, as keys that come in
  // order fill it) to takes this page's memory, touched already as far as
  // the page was filled, and this page's entries move into memory of their
  // own size: the half that fills on needs no fresh memory, and the half
  // left behind keeps no room it will not use. Otherwise to takes room for
  // the entries it is expected to hold before it splits.
  void SplitEntries(TPage& to, std::int32_t keeping, bool handOver);
  // Adds entries after the last while they fit, each as InsertKey at the
  // key count, then SetEntryLink, SetEntryKeyCount and
  // UpdateEntryCompression(.., true) leave it, stopping before the first
  // after which NeedsSplit would answer true (the bulk load of keys that
  // come in order). Entry i is keys[i * key size ..], links[i] and, on a
  // branch, keyCounts[i] (nullptr for a leaf). Answers how many it took of
  // count; fewer means the page is full.
  std::size_t AppendEntries(const std::uint8_t* keys, const std::int32_t* links, const std::int32_t* keyCounts,
                            std::size_t count);
  // 0 (getter) or nothing (setter) on an empty page.
  std::int32_t GetEntryLink(std::int32_t n) const {
    if (KeyCount == 0) return 0;
    return LoadInt32(Entry(n) + Key.KeySize + EntryLinkAt);
  }
  void SetEntryLink(std::int32_t n, std::int32_t value);
  // 1 on a leaf, 0 on an empty branch, else the keys below entry n.
  std::int32_t GetEntryKeyCount(std::int32_t n) const;
  // Ignored on leaves, on an empty page and without key statistics.
  void SetEntryKeyCount(std::int32_t n, std::int32_t value);
  void IncEntryKeyCount(std::int32_t n);
  void DecEntryKeyCount(std::int32_t n);
  // Leaf: the key count; branch: the sum of the entries' key counts.
  std::int64_t GetTotalKeyCount() const;
  // Keys in the subtrees of entries 1 .. n - 1 (leaf: n - 1).
  std::int64_t CountKeysBefore(std::int32_t n) const;

  // --- compression

  // Equal leading bytes of the keys of entries a and b (0 when a is 0), at
  // most 254.
  std::int32_t GetSharedPrefix(std::int32_t a, std::int32_t b) const;
  // Zero bytes at the end of entry n's key that compression may leave out
  // when prefix bytes are shared; a non-unique key's 4-byte suffix always
  // stays. At most 254.
  std::int32_t GetTrailingZeros(std::int32_t n, std::int32_t prefix) const;
  std::uint8_t GetPrefixCount(std::int32_t n) const;
  void SetPrefixCount(std::int32_t n, std::uint8_t value);
  std::uint8_t GetTrailingCount(std::int32_t n) const;
  void SetTrailingCount(std::int32_t n, std::uint8_t value);
  // After entry n was inserted (inserting) or before it is removed: sets
  // its counts and its successor's, and keeps the used size equal to the
  // sum of the encoded entry lengths. Compressed leaves only; any other
  // page gets used size 0.
  void UpdateEntryCompression(std::int32_t n, bool inserting);
  // The used size from the stored counts of all entries.
  void RecalcUsedSize();
  // The encoded length of entry n with its stored counts.
  std::int32_t EncodedEntryLength(std::int32_t n) const;

  // --- size

  // Sizes the data to the whole payload (full-text parameter pages).
  void SizeToPage();
  // Entries of the page's kind that fit the payload uncompressed.
  std::int32_t GetMaxKeyCount() const;
  // The entries the page is expected to hold when it splits, more than it
  // holds and no more than its memory can: a branch or an uncompressed
  // leaf one past GetMaxKeyCount, a compressed leaf as many more as its
  // encoded entries leave room for at their present average length.
  std::int32_t EntriesBeforeSplit() const;
  // Memory for entries at once, before the page is filled toward them
  // (InsertKey, the new half of a split): the entries then never move to
  // larger memory. The sizes stay; the memory never shrinks.
  void TakeRoom(std::int32_t entries);
  // A branch or uncompressed leaf holds more than GetMaxKeyCount entries, a
  // compressed leaf's entries take more than the payload, or the page holds
  // as many entries as its memory can (a compressed leaf of long keys).
  bool NeedsSplit() const;
  // Entries of keySize that a page's memory holds.
  static std::int32_t MaxEntriesInMemory(std::uint16_t keySize) {
    return MaxPageMemory / (keySize + PageEntryOverhead);
  }

  // --- coding of the payload (the page after its header)

  // Writes the entries into dest (the payload) in the page's form and fills
  // the rest with zeros. Compressed leaves recount each entry's prefix and
  // trailing counts from the keys, so that a key changed without
  // UpdateEntryCompression still encodes correctly. 8965 when the entries
  // do not fit (dest may then hold part of them).
  void EncodePage(std::span<std::uint8_t> dest);
  // Reads KeyCount entries from source. 8965 for a count the page cannot
  // hold or the key size cannot have.
  void DecodePage(std::span<const std::uint8_t> source);

 private:
  std::int32_t EntrySize() const { return Key.KeySize + PageEntryOverhead; }
  bool IsCompressedLeaf() const { return IsLeaf() && Key.Compression != KeyCompression::None; }
  std::int32_t Payload() const;
  // Entry n's bytes; std::out_of_range outside 1 .. key count or the data.
  // Inline: every entry access of the B-tree code and the bulk load of a
  // result's index passes here.
  std::uint8_t* Entry(std::int32_t n) {
    CheckEntry(n);
    // Through the writable Data(), so that the buffer knows it may be written.
    return Data() + static_cast<std::ptrdiff_t>(n - 1) * EntrySize();
  }
  const std::uint8_t* Entry(std::int32_t n) const {
    CheckEntry(n);
    return Data() + static_cast<std::ptrdiff_t>(n - 1) * EntrySize();
  }
  void CheckEntry(std::int32_t n) const {
    // A full-text parameter page counts keys but holds no entries.
    if (n < 1 || n > KeyCount || static_cast<std::int64_t>(n) * EntrySize() > Size()) EntryOutOfRange();
  }
  [[noreturn]] static void EntryOutOfRange();
  // Counts of entry n as the encoder and the used size see them.
  std::int32_t LeafEntryLength(std::int32_t prefix, std::int32_t trailing) const;
  std::int32_t BranchEntryLength() const;
  void SizeData(std::int32_t entries);
  // Sets the counts of the entry at entry against the one at against
  // (nullptr: the first entry, nothing shared).
  void CountEntry(std::uint8_t* entry, const std::uint8_t* against);
  std::int32_t TrailingZerosOf(const std::uint8_t* key, std::int32_t prefix) const;
  [[noreturn]] void Corrupt() const;
  void DecodeLeaf(std::span<const std::uint8_t> source);
  // The entries written from the start of dest; 8965 when they do not fit.
  // Both return the end of what they wrote.
  std::uint8_t* EncodeWhole(std::span<std::uint8_t> dest);
  std::uint8_t* EncodeCompressedLeaf(std::span<std::uint8_t> dest);

  // What SaveState keeps.
  struct THeaderState {
    std::uint8_t PageType;
    std::uint16_t KeyCount;
    std::int32_t PriorPage;
    std::int32_t NextPage;
    std::int32_t UsedSize;
    TPageKeyLayout Key;
  };
  static_assert(sizeof(THeaderState) <= MaxStateBytes);

  TIndexFile& File;
  std::uint8_t PageType = 0;
  std::uint16_t KeyCount = 0;
  std::int32_t PriorPage = 0;
  std::int32_t NextPage = 0;
  std::int32_t UsedSize = 0;
  TPageKeyLayout Key;
};

}  // namespace brisel
