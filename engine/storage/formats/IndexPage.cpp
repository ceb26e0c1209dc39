#include "engine/storage/formats/IndexPage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/Numeric.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {
namespace {

constexpr std::int32_t LinkSize = 4;
// Offsets after the key inside an entry in memory.
constexpr std::int32_t LinkAt = EntryLinkAt;
constexpr std::int32_t CountAt = 4;
constexpr std::int32_t PrefixAt = 8;
constexpr std::int32_t TrailingAt = 9;
// The fixed length DecodePage copies a key of up to WideCopy - 4 bytes and
// its link with.
constexpr std::size_t WideCopy = 16;

// CommonPrefixLength and TrailingZeroCount, inline for the bulk load of a
// result's keys, which counts every key it appends: the same counts, a
// word at a time.
inline std::uint64_t WordAt(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline std::int32_t SharedHead(const std::uint8_t* a, const std::uint8_t* b, std::int32_t count) {
  const std::int32_t limit = std::min(count, MaxCompressedRun);
  std::int32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    const std::uint64_t difference = WordAt(a + n) ^ WordAt(b + n);
    if (difference == 0) continue;
    if constexpr (std::endian::native == std::endian::little) return n + std::countr_zero(difference) / 8;
    return n + std::countl_zero(difference) / 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Zero bytes at the end of the count bytes that end with last.
inline std::int32_t ZeroTail(const std::uint8_t* last, std::int32_t count) {
  const std::uint8_t* end = last + 1;
  const std::int32_t limit = std::min(count, MaxCompressedRun);
  std::int32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    const std::uint64_t word = WordAt(end - n - 8);
    if (word == 0) continue;
    if constexpr (std::endian::native == std::endian::little) return n + std::countl_zero(word) / 8;
    return n + std::countr_zero(word) / 8;
  }
  while (n < limit && end[-n - 1] == 0) ++n;
  return n;
}

}  // namespace

TPage::TPage(TIndexFile& owner) : TBuffer(owner), File(owner) {}

void TPage::Corrupt() const {
  File.RaiseBuffersCorrupt();
  throw std::logic_error("RaiseBuffersCorrupt returned");
}

std::int32_t TPage::Payload() const { return std::max(0, File.GetPageSize() - PageHeaderSize); }

void TPage::SizeData(std::int32_t entries) {
  const std::int64_t bytes = static_cast<std::int64_t>(entries) * EntrySize();
  if (bytes > MaxPageMemory) Corrupt();
  SetBufferSize(static_cast<std::int32_t>(bytes));
}

void TPage::EntryOutOfRange() { throw std::out_of_range("index page entry out of range"); }

// ---------------------------------------------------------------------------
// The buffer's operations

void TPage::Assign(const TBuffer& other) {
  SetBufferSize(other.Size());
  TBuffer::Assign(other);
  if (const auto* page = dynamic_cast<const TPage*>(&other)) {
    PageType = page->PageType;
    KeyCount = page->KeyCount;
    PriorPage = page->PriorPage;
    NextPage = page->NextPage;
    UsedSize = page->UsedSize;
    Key = page->Key;
  }
}

std::size_t TPage::SaveState(std::uint8_t* into) const {
  const THeaderState state{PageType, KeyCount, PriorPage, NextPage, UsedSize, Key};
  std::memcpy(into, &state, sizeof state);
  return sizeof state;
}

void TPage::RestoreState(const std::uint8_t* from) {
  THeaderState state;
  std::memcpy(&state, from, sizeof state);
  PageType = state.PageType;
  KeyCount = state.KeyCount;
  PriorPage = state.PriorPage;
  NextPage = state.NextPage;
  UsedSize = state.UsedSize;
  Key = state.Key;
}

void TPage::Clear(std::int8_t indexNumber) {
  // A page without entries holds no data: sized to none, the page makes the
  // next clear zero only what its entries showed since (a page handed out
  // by the cache is cleared by the cache, then again by its user).
  SetBufferSize(0);
  TBuffer::Clear(indexNumber);
  PageType = 0;
  KeyCount = 0;
  PriorPage = 0;
  NextPage = 0;
  UsedSize = 0;
  Key = File.PageLayout(indexNumber);
}

void TPage::LoadImage(std::span<const std::uint8_t> image) {
  image = File.PlainImage(image);
  if (image.size() < static_cast<std::size_t>(PageHeaderSize)) Corrupt();
  PageType = image[PageOffsets::PageType];
  KeyCount = LoadUInt16(&image[PageOffsets::KeyCount]);
  PriorPage = LoadInt32(&image[PageOffsets::PriorPage]);
  NextPage = LoadInt32(&image[PageOffsets::NextPage]);
  UsedSize = LoadUInt16(&image[PageOffsets::UsedSize]);
  DecodePage(image.subspan(PageHeaderSize));
  SetDirty(false);
}

void TPage::StoreImage(std::span<std::uint8_t> image) {
  if (image.size() < static_cast<std::size_t>(PageHeaderSize)) Corrupt();
  EncodePage(image.subspan(PageHeaderSize));
  image[PageOffsets::PageType] = PageType;
  StoreUInt16(&image[PageOffsets::KeyCount], KeyCount);
  StoreInt32(&image[PageOffsets::PriorPage], PriorPage);
  StoreInt32(&image[PageOffsets::NextPage], NextPage);
  StoreUInt16(&image[PageOffsets::UsedSize], static_cast<std::uint16_t>(UsedSize));
  File.EncipherUnit(image);
  SetDirty(false);
}

// ---------------------------------------------------------------------------
// Header

void TPage::SetPageType(std::uint8_t value) { SetHeaderField(PageType, value); }

void TPage::SetKeyCount(std::uint16_t value) {
  if (KeyCount == value) return;
  SizeData(value);
  KeyCount = value;
  MarkDirty();
}

void TPage::SetPriorPage(std::int32_t value) { SetHeaderField(PriorPage, value); }

void TPage::SetNextPage(std::int32_t value) { SetHeaderField(NextPage, value); }

// ---------------------------------------------------------------------------
// Entries

void TPage::SetKey(const std::uint8_t* keyBytes, std::int32_t n) {
  std::memcpy(Entry(n), keyBytes, Key.KeySize);
  MarkDirty();
}

void TPage::InsertKey(const std::uint8_t* keyBytes, std::int32_t& position) {
  const std::int32_t count = KeyCount;
  if (position < 0 || position > count) throw std::out_of_range("index page position out of range");
  if (count + 1 > MaxEntriesInMemory(Key.KeySize)) Corrupt();
  const std::int32_t size = EntrySize();
  // The memory grows once to the entries the page holds before it splits,
  // not by doubling as entries come: each doubling took a new block of
  // memory, copied the page into it and touched it for the first time,
  // which cost more than the inserts.
  if (static_cast<std::int64_t>(count + 1) * size > Room()) TakeRoom(EntriesBeforeSplit());
  SizeData(count + 1);
  std::uint8_t* at = Data() + static_cast<std::ptrdiff_t>(position) * size;
  std::memmove(at + size, at, static_cast<std::size_t>(count - position) * static_cast<std::size_t>(size));
  std::memcpy(at, keyBytes, Key.KeySize);
  ++KeyCount;
  ++position;
  MarkDirty();
}

std::size_t TPage::AppendEntries(const std::uint8_t* keys, const std::int32_t* links, const std::int32_t* keyCounts,
                                 std::size_t count) {
  const std::int32_t k = Key.KeySize;
  const std::int32_t size = EntrySize();
  const bool compressed = IsCompressedLeaf();
  const std::int32_t payload = Payload();
  // The page splits at MaxEntriesInMemory entries, a page of whole entries
  // past its maximum count.
  std::int64_t room = static_cast<std::int64_t>(MaxEntriesInMemory(Key.KeySize)) - 1 - KeyCount;
  if (!compressed) room = std::min<std::int64_t>(room, GetMaxKeyCount() - KeyCount);
  if (room <= 0 || count == 0) return 0;
  const std::size_t limit = std::min(count, static_cast<std::size_t>(room));
  // The memory grows a run of entries at a time, not an entry at a time,
  // and shows at most a run more than the entries it keeps (a clear of
  // the page zeroes what it showed).
  constexpr std::size_t Run = 64;
  std::size_t sized = 0;
  std::uint8_t* entry = nullptr;
  // The bytes the four steps would leave alone stay as they are.
  const bool counted = !IsLeaf() && !Key.NoKeyStatistics;
  const bool sharesHead = Key.Compression != KeyCompression::TrailingByte;
  const bool dropsTail = Key.Compression != KeyCompression::DuplicateByte;
  // The suffix that keeps equal keys apart is kept whole.
  const std::int32_t suffix = Key.Unique ? 0 : KeySuffixSize;
  std::size_t taken = 0;
  for (; taken < limit; ++taken, entry += size) {
    if (taken == sized) {
      sized = std::min(limit, sized + Run);
      SizeData(KeyCount + static_cast<std::int32_t>(sized - taken));
      entry = Data() + static_cast<std::ptrdiff_t>(KeyCount) * size;
    }
    std::memcpy(entry, keys + taken * static_cast<std::size_t>(k), static_cast<std::size_t>(k));
    StoreInt32(entry + k + LinkAt, links[taken]);
    if (counted) StoreInt32(entry + k + CountAt, keyCounts[taken]);
    if (compressed) {
      // The counts CountEntry gives the last entry (no successor whose
      // counts change).
      const std::int32_t prefix = sharesHead && KeyCount > 0 ? SharedHead(entry - size, entry, k) : 0;
      const std::int32_t span = k - prefix - suffix;
      const std::int32_t trailing = dropsTail && span > 0 ? ZeroTail(entry + k - suffix - 1, span) : 0;
      entry[k + PrefixAt] = static_cast<std::uint8_t>(prefix);
      entry[k + TrailingAt] = static_cast<std::uint8_t>(trailing);
      const std::int32_t length = LeafEntryLength(prefix, trailing);
      if (UsedSize + length > payload) {
        std::memset(entry, 0, static_cast<std::size_t>(size));
        break;
      }
      UsedSize += length;
    }
    ++KeyCount;
  }
  if (!compressed) UsedSize = 0;
  SizeData(KeyCount);
  if (taken > 0) MarkDirty();
  return taken;
}

void TPage::DeleteKey(std::int32_t& n) {
  std::uint8_t* at = Entry(n);
  const std::int32_t size = EntrySize();
  std::memmove(at, at + size, static_cast<std::size_t>(KeyCount - n) * static_cast<std::size_t>(size));
  --KeyCount;
  SizeData(KeyCount);
  n = std::min<std::int32_t>(n, KeyCount);
  MarkDirty();
}

void TPage::SplitEntries(TPage& to, std::int32_t keeping, bool handOver) {
  const std::int32_t count = KeyCount;
  if (keeping < 0 || keeping > count || to.KeyCount != 0 || to.EntrySize() != EntrySize())
    throw std::out_of_range("index page split out of range");
  const std::int32_t moving = count - keeping;
  const auto size = static_cast<std::size_t>(EntrySize());
  const std::size_t kept = static_cast<std::size_t>(keeping) * size;
  const std::size_t moved = static_cast<std::size_t>(moving) * size;
  if (!handOver) {
    to.TakeRoom(EntriesBeforeSplit());
    to.SetKeyCount(static_cast<std::uint16_t>(moving));
    if (moving > 0) std::memcpy(to.Data(), Data() + kept, moved);
    SetKeyCount(static_cast<std::uint16_t>(keeping));
    return;
  }
  // The empty page's memory, of no entries, is this page's from here on:
  // it takes its entries' size, and no more than a capacity it had.
  SwapMemory(to);
  Reserve(std::max(static_cast<std::int32_t>(kept), Capacity()));
  SetBufferSize(static_cast<std::int32_t>(kept));
  if (keeping > 0) std::memcpy(Data(), to.Data(), kept);
  if (moving > 0) std::memmove(to.Data(), to.Data() + kept, moved);
  to.SetBufferSize(static_cast<std::int32_t>(moved));
  KeyCount = static_cast<std::uint16_t>(keeping);
  to.KeyCount = static_cast<std::uint16_t>(moving);
  MarkDirty();
  to.MarkDirty();
}

void TPage::SetEntryLink(std::int32_t n, std::int32_t value) {
  if (KeyCount == 0) return;
  StoreInt32(Entry(n) + Key.KeySize + LinkAt, value);
  MarkDirty();
}

std::int32_t TPage::GetEntryKeyCount(std::int32_t n) const {
  if (IsLeaf()) return 1;
  if (KeyCount == 0) return 0;
  return LoadInt32(Entry(n) + Key.KeySize + CountAt);
}

void TPage::SetEntryKeyCount(std::int32_t n, std::int32_t value) {
  if (IsLeaf() || KeyCount == 0 || Key.NoKeyStatistics) return;
  StoreInt32(Entry(n) + Key.KeySize + CountAt, value);
  MarkDirty();
}

void TPage::IncEntryKeyCount(std::int32_t n) {
  if (IsLeaf() || KeyCount == 0 || Key.NoKeyStatistics) return;
  SetEntryKeyCount(n, GetEntryKeyCount(n) + 1);
}

void TPage::DecEntryKeyCount(std::int32_t n) {
  if (IsLeaf() || KeyCount == 0 || Key.NoKeyStatistics) return;
  SetEntryKeyCount(n, GetEntryKeyCount(n) - 1);
}

std::int64_t TPage::GetTotalKeyCount() const { return CountKeysBefore(KeyCount + 1); }

std::int64_t TPage::CountKeysBefore(std::int32_t n) const {
  const std::int32_t last = std::min<std::int32_t>(n - 1, KeyCount);
  if (IsLeaf()) return std::max(0, last);
  if (!IsBranch() || last <= 0) return 0;
  // The furthest entry checked once covers those before it; then the counts
  // are read at the entry stride (a descent sums a branch at every level).
  CheckEntry(last);
  const std::int32_t stride = EntrySize();
  const std::uint8_t* count = Data() + Key.KeySize + CountAt;
  std::int64_t sum = 0;
  for (std::int32_t entry = 1; entry <= last; ++entry, count += stride) sum += LoadInt32(count);
  return sum;
}

// ---------------------------------------------------------------------------
// Compression

std::int32_t TPage::GetSharedPrefix(std::int32_t a, std::int32_t b) const {
  if (a == 0) return 0;
  return CommonPrefixLength(Entry(a), Entry(b), Key.KeySize);
}

std::int32_t TPage::GetTrailingZeros(std::int32_t n, std::int32_t prefix) const {
  return TrailingZerosOf(Entry(n), prefix);
}

std::int32_t TPage::TrailingZerosOf(const std::uint8_t* key, std::int32_t prefix) const {
  const std::int32_t k = Key.KeySize;
  // The suffix that keeps equal keys apart is kept whole.
  const std::int32_t suffix = Key.Unique ? 0 : KeySuffixSize;
  const std::int32_t span = k - prefix - suffix;
  return span <= 0 ? 0 : TrailingZeroCount(key + k - suffix - 1, static_cast<std::uint16_t>(span));
}

std::uint8_t TPage::GetPrefixCount(std::int32_t n) const { return Entry(n)[Key.KeySize + PrefixAt]; }

void TPage::SetPrefixCount(std::int32_t n, std::uint8_t value) { Entry(n)[Key.KeySize + PrefixAt] = value; }

std::uint8_t TPage::GetTrailingCount(std::int32_t n) const { return Entry(n)[Key.KeySize + TrailingAt]; }

void TPage::SetTrailingCount(std::int32_t n, std::uint8_t value) { Entry(n)[Key.KeySize + TrailingAt] = value; }

std::int32_t TPage::LeafEntryLength(std::int32_t prefix, std::int32_t trailing) const {
  const std::int32_t k = Key.KeySize;
  switch (Key.Compression) {
    case KeyCompression::DuplicateByte: return k - prefix + 5;
    case KeyCompression::TrailingByte: return k - trailing + 5;
    case KeyCompression::Full: return k - prefix - trailing + 6;
    default: return k + LinkSize;
  }
}

std::int32_t TPage::BranchEntryLength() const { return Key.KeySize + (Key.NoKeyStatistics ? 4 : 8); }

std::int32_t TPage::EncodedEntryLength(std::int32_t n) const {
  if (!IsLeaf()) return BranchEntryLength();
  return LeafEntryLength(GetPrefixCount(n), GetTrailingCount(n));
}

void TPage::CountEntry(std::uint8_t* entry, const std::uint8_t* against) {
  const std::int32_t k = Key.KeySize;
  std::int32_t prefix = 0;
  if (Key.Compression != KeyCompression::TrailingByte && against != nullptr)
    prefix = CommonPrefixLength(against, entry, Key.KeySize);
  const std::int32_t trailing = Key.Compression == KeyCompression::DuplicateByte ? 0 : TrailingZerosOf(entry, prefix);
  entry[k + PrefixAt] = static_cast<std::uint8_t>(prefix);
  entry[k + TrailingAt] = static_cast<std::uint8_t>(trailing);
}

void TPage::UpdateEntryCompression(std::int32_t n, bool inserting) {
  if (!IsCompressedLeaf()) {
    UsedSize = 0;
    return;
  }
  // Only the entry and its successor change: a trailing count does not
  // depend on the neighbours, a prefix count only on the entry before.
  const bool successor = Key.Compression != KeyCompression::TrailingByte && n < KeyCount;
  const std::int32_t k = Key.KeySize;
  auto length = [&](const std::uint8_t* e) { return LeafEntryLength(e[k + PrefixAt], e[k + TrailingAt]); };
  std::uint8_t* entry = Entry(n);
  const std::uint8_t* before = n > 1 ? Entry(n - 1) : nullptr;
  std::uint8_t* after = successor ? Entry(n + 1) : nullptr;
  if (inserting) {
    CountEntry(entry, before);
    UsedSize += length(entry);
    if (after) {
      UsedSize -= length(after);
      CountEntry(after, entry);
      UsedSize += length(after);
    }
  } else {
    UsedSize -= length(entry);
    if (after) {
      UsedSize -= length(after);
      CountEntry(after, before);
      UsedSize += length(after);
    }
  }
}

void TPage::RecalcUsedSize() {
  std::int32_t used = 0;
  if (IsCompressedLeaf())
    for (std::int32_t n = 1; n <= KeyCount; ++n) used += EncodedEntryLength(n);
  UsedSize = used;
}

// ---------------------------------------------------------------------------
// Size

void TPage::SizeToPage() { SetBufferSize(Payload()); }

std::int32_t TPage::EntriesBeforeSplit() const {
  const std::int32_t count = KeyCount;
  std::int64_t room = GetMaxKeyCount() + 1;
  // A compressed leaf is expected to hold as many more entries as its
  // encoded bytes leave room for at their present average length.
  if (IsCompressedLeaf() && count > 0 && UsedSize > 0)
    room = static_cast<std::int64_t>(count) * Payload() / UsedSize + count / 8 + 1;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(room, count + 1, MaxEntriesInMemory(Key.KeySize)));
}

void TPage::TakeRoom(std::int32_t entries) {
  Reserve(static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(std::max(entries, 0)) * EntrySize(), MaxPageMemory)));
}

std::int32_t TPage::GetMaxKeyCount() const {
  const std::int32_t entry = IsBranch() ? BranchEntryLength() : Key.KeySize + LinkSize;
  return Payload() / entry;
}

bool TPage::NeedsSplit() const {
  if (KeyCount >= MaxEntriesInMemory(Key.KeySize)) return true;
  if (IsCompressedLeaf()) return UsedSize > Payload();
  return KeyCount > GetMaxKeyCount();
}

// ---------------------------------------------------------------------------
// Coding

void TPage::EncodePage(std::span<std::uint8_t> dest) {
  if (PageType == PageTypes::TextParameters) {
    const std::size_t n = std::min(dest.size(), static_cast<std::size_t>(Size()));
    if (n > 0) std::memcpy(dest.data(), Data(), n);
    std::fill(dest.begin() + static_cast<std::ptrdiff_t>(n), dest.end(), std::uint8_t{0});
    return;
  }
  std::uint8_t* out = dest.data();
  if (KeyCount > 0) {
    if (!IsLeaf() && !IsBranch()) Corrupt();
    // A compression this engine does not know has no entry lengths.
    if (IsLeaf() && Key.Compression > KeyCompression::Full) Corrupt();
    // Every entry lies in the data (what Entry checks one at a time), so
    // the entries are walked by pointer.
    if (static_cast<std::int64_t>(KeyCount) * EntrySize() > Size())
      throw std::out_of_range("index page entry out of range");
    out = IsCompressedLeaf() ? EncodeCompressedLeaf(dest) : EncodeWhole(dest);
  }
  UsedSize = IsCompressedLeaf() ? static_cast<std::int32_t>(out - dest.data()) : 0;
  std::fill(out, dest.data() + dest.size(), std::uint8_t{0});
}

std::uint8_t* TPage::EncodeWhole(std::span<std::uint8_t> dest) {
  const std::int32_t k = Key.KeySize;
  const bool counted = IsBranch() && !Key.NoKeyStatistics;
  const std::int32_t length = IsBranch() ? BranchEntryLength() : k + LinkSize;
  if (static_cast<std::size_t>(KeyCount) * static_cast<std::size_t>(length) > dest.size()) Corrupt();
  std::uint8_t* out = dest.data();
  const std::uint8_t* e = Data();
  for (std::int32_t n = 1; n <= KeyCount; ++n, e += EntrySize()) {
    // The key and its link, then a branch entry's key count.
    std::memcpy(out, e, static_cast<std::size_t>(k + LinkSize));
    if (counted) std::memcpy(out + k + LinkSize, e + k + CountAt, 4);
    out += length;
  }
  return out;
}

std::uint8_t* TPage::EncodeCompressedLeaf(std::span<std::uint8_t> dest) {
  // Each entry's counts are taken again from the keys, against the entry
  // before, as the entry is written: a key changed without
  // UpdateEntryCompression still encodes right.
  const std::int32_t k = Key.KeySize;
  const bool prefixed = Key.Compression != KeyCompression::TrailingByte;
  const bool trailed = Key.Compression != KeyCompression::DuplicateByte;
  std::uint8_t* out = dest.data();
  const std::uint8_t* const end = dest.data() + dest.size();
  auto put = [&](const std::uint8_t* from, std::int32_t count) {
    std::memcpy(out, from, static_cast<std::size_t>(count));
    out += count;
  };
  std::uint8_t* e = Data();
  const std::uint8_t* before = nullptr;
  for (std::int32_t n = 1; n <= KeyCount; ++n, before = e, e += EntrySize()) {
    CountEntry(e, before);
    const std::int32_t prefix = e[k + PrefixAt];
    const std::int32_t trailing = e[k + TrailingAt];
    if (end - out < LeafEntryLength(prefix, trailing)) Corrupt();
    if (prefixed) *out++ = static_cast<std::uint8_t>(prefix);
    if (trailed) *out++ = static_cast<std::uint8_t>(trailing);
    if (!Key.Unique && trailing > 0) {
      // The zeros lie in front of the suffix, which is written whole.
      put(e + prefix, k - prefix - trailing - KeySuffixSize);
      put(e + k - KeySuffixSize, KeySuffixSize);
    } else {
      put(e + prefix, k - prefix - trailing);
    }
    put(e + k + LinkAt, LinkSize);
  }
  return out;
}

void TPage::DecodePage(std::span<const std::uint8_t> source) {
  // The used size is counted, not taken from the page.
  UsedSize = 0;
  if (PageType == PageTypes::TextParameters) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(source.size(), MaxPageMemory));
    SetBufferSize(n);
    if (n > 0) std::memcpy(Data(), source.data(), static_cast<std::size_t>(n));
    return;
  }
  if (KeyCount == 0) {
    SizeData(0);
    return;
  }
  const std::int32_t k = Key.KeySize;
  // The key fields take at most MaxKeyLength bytes; a non-unique key adds
  // its suffix to them.
  const std::int32_t longest = static_cast<std::int32_t>(MaxKeyLength) + (Key.Unique ? 0 : KeySuffixSize);
  if (k == 0 || k > longest || KeyCount > MaxEntriesInMemory(Key.KeySize)) Corrupt();
  if (!IsLeaf() && !IsBranch()) Corrupt();
  if (IsLeaf() && Key.Compression > KeyCompression::Full) Corrupt();
  SizeData(KeyCount);
  if (IsCompressedLeaf()) {
    DecodeLeaf(source);
    return;
  }
  const std::int32_t per = IsBranch() ? BranchEntryLength() : k + LinkSize;
  if (static_cast<std::size_t>(KeyCount) * static_cast<std::size_t>(per) > source.size()) Corrupt();
  // SizeData sized the data to the entries: they are written one after
  // another, each its key and link, then its counts.
  const bool counted = IsBranch() && !Key.NoKeyStatistics;
  const auto copied = static_cast<std::size_t>(k + LinkSize);
  const auto size = static_cast<std::size_t>(EntrySize());
  std::uint8_t* e = Data();
  std::uint8_t* const end = e + static_cast<std::size_t>(KeyCount) * size;
  const std::uint8_t* in = source.data();
  const std::uint8_t* const inEnd = source.data() + source.size();
  for (; e != end; e += size, in += per) {
    // A short key and its link are copied as one block of fixed length
    // where the page and the data hold that many bytes: a copy of a length
    // known only at run time costs more than the entry's other work. The
    // bytes past the link reach only this entry's counts and the next
    // entry, both written after.
    if (copied <= WideCopy && static_cast<std::size_t>(inEnd - in) >= WideCopy &&
        static_cast<std::size_t>(end - e) >= WideCopy)
      std::memcpy(e, in, WideCopy);
    else
      std::memcpy(e, in, copied);
    if (counted)
      std::memcpy(e + k + CountAt, in + k + LinkSize, 4);
    else
      StoreInt32(e + k + CountAt, 0);
    e[k + PrefixAt] = 0;
    e[k + TrailingAt] = 0;
  }
}

void TPage::DecodeLeaf(std::span<const std::uint8_t> source) {
  const std::int32_t k = Key.KeySize;
  const bool prefixed = Key.Compression != KeyCompression::TrailingByte;
  const bool trailed = Key.Compression != KeyCompression::DuplicateByte;
  std::size_t at = 0;
  auto take = [&](std::uint8_t* to, std::int32_t count) {
    if (count < 0 || source.size() - at < static_cast<std::size_t>(count)) Corrupt();
    std::memcpy(to, source.data() + at, static_cast<std::size_t>(count));
    at += static_cast<std::size_t>(count);
  };
  std::int32_t used = 0;
  for (std::int32_t n = 1; n <= KeyCount; ++n) {
    std::uint8_t counts[2] = {0, 0};
    take(counts, (prefixed ? 1 : 0) + (trailed ? 1 : 0));
    // The first entry's stored prefix byte means nothing.
    const std::int32_t prefix = (prefixed && n > 1) ? counts[0] : 0;
    const std::int32_t trailing = trailed ? counts[prefixed ? 1 : 0] : 0;
    if (prefix > k || trailing > k || prefix + trailing > k) Corrupt();
    std::uint8_t* e = Entry(n);
    if (prefix > 0) std::memcpy(e, e - EntrySize(), static_cast<std::size_t>(prefix));
    if (!Key.Unique && trailing > 0) {
      // Only zeros in front of the suffix are ever left out.
      const std::int32_t stored = k - prefix - trailing - KeySuffixSize;
      if (stored < 0) Corrupt();
      take(e + prefix, stored);
      std::memset(e + prefix + stored, 0, static_cast<std::size_t>(trailing));
      take(e + k - KeySuffixSize, KeySuffixSize);
    } else {
      take(e + prefix, k - prefix - trailing);
      std::memset(e + k - trailing, 0, static_cast<std::size_t>(trailing));
    }
    take(e + k + LinkAt, LinkSize);
    StoreInt32(e + k + CountAt, 0);
    e[k + PrefixAt] = static_cast<std::uint8_t>(prefix);
    e[k + TrailingAt] = static_cast<std::uint8_t>(trailing);
    used += LeafEntryLength(prefix, trailing);
  }
  // Recounted rather than trusted: the split rule depends on it.
  UsedSize = used;
}

}  // namespace brisel
