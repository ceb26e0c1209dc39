#include "engine/storage/formats/IndexPage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/Numeric.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {
namespace {

// The most bytes a buffer holds (TBuffer's limit).
constexpr std::int32_t MaxPageMemory = 65535;
constexpr std::int32_t LinkSize = 4;
// Offsets after the key inside an entry in memory.
constexpr std::int32_t LinkAt = 0;
constexpr std::int32_t CountAt = 4;
constexpr std::int32_t PrefixAt = 8;
constexpr std::int32_t TrailingAt = 9;

}  // namespace

TPage::TPage(TIndexFile& Owner) : TBuffer(Owner), File(Owner) {}

void TPage::Corrupt() const {
  File.RaiseBuffersCorrupt();
  throw std::logic_error("RaiseBuffersCorrupt returned");
}

std::int32_t TPage::Payload() const { return std::max(0, File.GetPageSize() - PageHeaderSize); }

std::int32_t TPage::MaxEntriesInMemory(std::uint16_t KeySize) { return MaxPageMemory / (KeySize + PageEntryOverhead); }

void TPage::SizeData(std::int32_t Entries) {
  const std::int64_t bytes = static_cast<std::int64_t>(Entries) * EntrySize();
  if (bytes > MaxPageMemory) Corrupt();
  SetBufferSize(static_cast<std::int32_t>(bytes));
}

std::uint8_t* TPage::Entry(std::int32_t N) {
  return const_cast<std::uint8_t*>(static_cast<const TPage*>(this)->Entry(N));
}

const std::uint8_t* TPage::Entry(std::int32_t N) const {
  // A full-text parameter page counts keys but holds no entries.
  if (N < 1 || N > KeyCount || static_cast<std::int64_t>(N) * EntrySize() > Size())
    throw std::out_of_range("index page entry out of range");
  return Data() + static_cast<std::ptrdiff_t>(N - 1) * EntrySize();
}

// ---------------------------------------------------------------------------
// The buffer's operations

void TPage::Assign(const TBuffer& Other) {
  SetBufferSize(Other.Size());
  TBuffer::Assign(Other);
  if (const auto* page = dynamic_cast<const TPage*>(&Other)) {
    PageType = page->PageType;
    KeyCount = page->KeyCount;
    PriorPage = page->PriorPage;
    NextPage = page->NextPage;
    UsedSize = page->UsedSize;
    Key = page->Key;
  }
}

void TPage::Clear(std::int8_t IndexNumber) {
  TBuffer::Clear(IndexNumber);
  PageType = 0;
  KeyCount = 0;
  PriorPage = 0;
  NextPage = 0;
  UsedSize = 0;
  Key = File.PageLayout(IndexNumber);
}

void TPage::LoadImage(std::span<const std::uint8_t> Image) {
  if (File.TableEncrypted()) {
    std::vector<std::uint8_t>& plain = File.Scratch();
    plain.assign(Image.begin(), Image.end());
    File.DecipherUnit(plain);
    Image = plain;
  }
  if (Image.size() < static_cast<std::size_t>(PageHeaderSize)) Corrupt();
  PageType = Image[PageOffsets::PageType];
  KeyCount = LoadUInt16(&Image[PageOffsets::KeyCount]);
  PriorPage = LoadInt32(&Image[PageOffsets::PriorPage]);
  NextPage = LoadInt32(&Image[PageOffsets::NextPage]);
  UsedSize = LoadUInt16(&Image[PageOffsets::UsedSize]);
  DecodePage(Image.subspan(PageHeaderSize));
  SetDirty(false);
}

void TPage::StoreImage(std::span<std::uint8_t> Image) {
  if (Image.size() < static_cast<std::size_t>(PageHeaderSize)) Corrupt();
  EncodePage(Image.subspan(PageHeaderSize));
  Image[PageOffsets::PageType] = PageType;
  StoreUInt16(&Image[PageOffsets::KeyCount], KeyCount);
  StoreInt32(&Image[PageOffsets::PriorPage], PriorPage);
  StoreInt32(&Image[PageOffsets::NextPage], NextPage);
  StoreUInt16(&Image[PageOffsets::UsedSize], static_cast<std::uint16_t>(UsedSize));
  File.EncipherUnit(Image);
  SetDirty(false);
}

// ---------------------------------------------------------------------------
// Header

void TPage::SetPageType(std::uint8_t Value) {
  if (PageType == Value) return;
  PageType = Value;
  MarkDirty();
}

void TPage::SetKeyCount(std::uint16_t Value) {
  if (KeyCount == Value) return;
  SizeData(Value);
  KeyCount = Value;
  MarkDirty();
}

void TPage::SetPriorPage(std::int32_t Value) {
  if (PriorPage == Value) return;
  PriorPage = Value;
  MarkDirty();
}

void TPage::SetNextPage(std::int32_t Value) {
  if (NextPage == Value) return;
  NextPage = Value;
  MarkDirty();
}

// ---------------------------------------------------------------------------
// Entries

std::uint8_t* TPage::GetKeyPtr(std::int32_t N) { return Entry(N); }

const std::uint8_t* TPage::GetKeyPtr(std::int32_t N) const { return Entry(N); }

void TPage::SetKey(const std::uint8_t* KeyBytes, std::int32_t N) {
  std::memcpy(Entry(N), KeyBytes, Key.KeySize);
  MarkDirty();
}

void TPage::InsertKey(const std::uint8_t* KeyBytes, std::int32_t& Position) {
  const std::int32_t count = KeyCount;
  if (Position < 0 || Position > count) throw std::out_of_range("index page position out of range");
  if (count + 1 > MaxEntriesInMemory(Key.KeySize)) Corrupt();
  SizeData(count + 1);
  const std::int32_t size = EntrySize();
  std::uint8_t* at = Data() + static_cast<std::ptrdiff_t>(Position) * size;
  std::memmove(at + size, at, static_cast<std::size_t>(count - Position) * static_cast<std::size_t>(size));
  std::memcpy(at, KeyBytes, Key.KeySize);
  ++KeyCount;
  ++Position;
  MarkDirty();
}

void TPage::DeleteKey(std::int32_t& N) {
  std::uint8_t* at = Entry(N);
  const std::int32_t size = EntrySize();
  std::memmove(at, at + size, static_cast<std::size_t>(KeyCount - N) * static_cast<std::size_t>(size));
  --KeyCount;
  SizeData(KeyCount);
  N = std::min<std::int32_t>(N, KeyCount);
  MarkDirty();
}

std::int32_t TPage::GetEntryLink(std::int32_t N) const {
  if (KeyCount == 0) return 0;
  return LoadInt32(Entry(N) + Key.KeySize + LinkAt);
}

void TPage::SetEntryLink(std::int32_t N, std::int32_t Value) {
  if (KeyCount == 0) return;
  StoreInt32(Entry(N) + Key.KeySize + LinkAt, Value);
  MarkDirty();
}

std::int32_t TPage::GetEntryKeyCount(std::int32_t N) const {
  if (IsLeaf()) return 1;
  if (KeyCount == 0) return 0;
  return LoadInt32(Entry(N) + Key.KeySize + CountAt);
}

void TPage::SetEntryKeyCount(std::int32_t N, std::int32_t Value) {
  if (IsLeaf() || KeyCount == 0 || Key.NoKeyStatistics) return;
  StoreInt32(Entry(N) + Key.KeySize + CountAt, Value);
  MarkDirty();
}

void TPage::IncEntryKeyCount(std::int32_t N) {
  if (IsLeaf() || KeyCount == 0 || Key.NoKeyStatistics) return;
  SetEntryKeyCount(N, GetEntryKeyCount(N) + 1);
}

void TPage::DecEntryKeyCount(std::int32_t N) {
  if (IsLeaf() || KeyCount == 0 || Key.NoKeyStatistics) return;
  SetEntryKeyCount(N, GetEntryKeyCount(N) - 1);
}

std::int64_t TPage::GetTotalKeyCount() const { return CountKeysBefore(KeyCount + 1); }

std::int64_t TPage::CountKeysBefore(std::int32_t N) const {
  const std::int32_t last = std::min<std::int32_t>(N - 1, KeyCount);
  if (IsLeaf()) return std::max(0, last);
  if (!IsBranch()) return 0;
  std::int64_t sum = 0;
  for (std::int32_t n = 1; n <= last; ++n) sum += GetEntryKeyCount(n);
  return sum;
}

// ---------------------------------------------------------------------------
// Compression

std::int32_t TPage::GetSharedPrefix(std::int32_t A, std::int32_t B) const {
  if (A == 0) return 0;
  return CommonPrefixLength(Entry(A), Entry(B), Key.KeySize);
}

std::int32_t TPage::GetTrailingZeros(std::int32_t N, std::int32_t Prefix) const {
  const std::int32_t k = Key.KeySize;
  const std::uint8_t* key = Entry(N);
  if (Key.Unique) {
    const std::int32_t span = k - Prefix;
    return span <= 0 ? 0 : TrailingZeroCount(key + k - 1, static_cast<std::uint16_t>(span));
  }
  // The suffix that keeps equal keys apart is kept whole.
  const std::int32_t span = k - Prefix - KeySuffixSize;
  return span <= 0 ? 0 : TrailingZeroCount(key + k - KeySuffixSize - 1, static_cast<std::uint16_t>(span));
}

std::uint8_t TPage::GetPrefixCount(std::int32_t N) const { return Entry(N)[Key.KeySize + PrefixAt]; }

void TPage::SetPrefixCount(std::int32_t N, std::uint8_t Value) { Entry(N)[Key.KeySize + PrefixAt] = Value; }

std::uint8_t TPage::GetTrailingCount(std::int32_t N) const { return Entry(N)[Key.KeySize + TrailingAt]; }

void TPage::SetTrailingCount(std::int32_t N, std::uint8_t Value) { Entry(N)[Key.KeySize + TrailingAt] = Value; }

std::int32_t TPage::LeafEntryLength(std::int32_t Prefix, std::int32_t Trailing) const {
  const std::int32_t k = Key.KeySize;
  switch (Key.Compression) {
    case KeyCompression::DuplicateByte:
      return k - Prefix + 5;
    case KeyCompression::TrailingByte:
      return k - Trailing + 5;
    case KeyCompression::Full:
      return k - Prefix - Trailing + 6;
    default:
      return k + LinkSize;
  }
}

std::int32_t TPage::BranchEntryLength() const { return Key.KeySize + (Key.NoKeyStatistics ? 4 : 8); }

std::int32_t TPage::EncodedEntryLength(std::int32_t N) const {
  if (!IsLeaf()) return BranchEntryLength();
  return LeafEntryLength(GetPrefixCount(N), GetTrailingCount(N));
}

void TPage::RecountEntry(std::int32_t N, std::int32_t PrefixAgainst) {
  const std::int32_t prefix =
      Key.Compression == KeyCompression::TrailingByte ? 0 : GetSharedPrefix(PrefixAgainst, N);
  const std::int32_t trailing = Key.Compression == KeyCompression::DuplicateByte ? 0 : GetTrailingZeros(N, prefix);
  SetPrefixCount(N, static_cast<std::uint8_t>(prefix));
  SetTrailingCount(N, static_cast<std::uint8_t>(trailing));
}

void TPage::UpdateEntryCompression(std::int32_t N, bool Inserting) {
  if (!IsCompressedLeaf()) {
    UsedSize = 0;
    return;
  }
  // Only the entry and its successor change: a trailing count does not
  // depend on the neighbours, a prefix count only on the entry before.
  const bool successor = Key.Compression != KeyCompression::TrailingByte && N < KeyCount;
  if (Inserting) {
    RecountEntry(N, N - 1);
    UsedSize += EncodedEntryLength(N);
    if (successor) {
      UsedSize -= EncodedEntryLength(N + 1);
      RecountEntry(N + 1, N);
      UsedSize += EncodedEntryLength(N + 1);
    }
  } else {
    UsedSize -= EncodedEntryLength(N);
    if (successor) {
      UsedSize -= EncodedEntryLength(N + 1);
      RecountEntry(N + 1, N - 1);
      UsedSize += EncodedEntryLength(N + 1);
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

void TPage::EncodePage(std::span<std::uint8_t> Dest) {
  if (PageType == PageTypes::TextParameters) {
    const std::size_t n = std::min(Dest.size(), static_cast<std::size_t>(Size()));
    if (n > 0) std::memcpy(Dest.data(), Data(), n);
    std::fill(Dest.begin() + static_cast<std::ptrdiff_t>(n), Dest.end(), std::uint8_t{0});
    return;
  }
  const std::int32_t k = Key.KeySize;
  std::size_t total = 0;
  if (KeyCount > 0) {
    if (!IsLeaf() && !IsBranch()) Corrupt();
    // A compression this engine does not know has no entry lengths.
    if (IsLeaf() && Key.Compression > KeyCompression::Full) Corrupt();
    if (IsCompressedLeaf()) {
      for (std::int32_t n = 1; n <= KeyCount; ++n) {
        RecountEntry(n, n - 1);
        total += static_cast<std::size_t>(EncodedEntryLength(n));
      }
    } else {
      total = static_cast<std::size_t>(KeyCount) * static_cast<std::size_t>(EncodedEntryLength(1));
    }
  }
  if (total > Dest.size()) Corrupt();
  UsedSize = IsCompressedLeaf() ? static_cast<std::int32_t>(total) : 0;

  std::uint8_t* out = Dest.data();
  auto put = [&](const std::uint8_t* From, std::int32_t Count) {
    std::memcpy(out, From, static_cast<std::size_t>(Count));
    out += Count;
  };
  for (std::int32_t n = 1; n <= KeyCount; ++n) {
    const std::uint8_t* e = Entry(n);
    if (IsBranch()) {
      put(e, k + LinkSize);
      if (!Key.NoKeyStatistics) put(e + k + CountAt, 4);
      continue;
    }
    if (Key.Compression == KeyCompression::None) {
      put(e, k + LinkSize);
      continue;
    }
    const std::int32_t prefix = e[k + PrefixAt];
    const std::int32_t trailing = e[k + TrailingAt];
    if (Key.Compression != KeyCompression::TrailingByte) *out++ = static_cast<std::uint8_t>(prefix);
    if (Key.Compression != KeyCompression::DuplicateByte) *out++ = static_cast<std::uint8_t>(trailing);
    if (!Key.Unique && trailing > 0) {
      // The zeros lie in front of the suffix, which is written whole.
      put(e + prefix, k - prefix - trailing - KeySuffixSize);
      put(e + k - KeySuffixSize, KeySuffixSize);
    } else {
      put(e + prefix, k - prefix - trailing);
    }
    put(e + k + LinkAt, LinkSize);
  }
  std::fill(out, Dest.data() + Dest.size(), std::uint8_t{0});
}

void TPage::DecodePage(std::span<const std::uint8_t> Source) {
  // The used size is counted, not taken from the page.
  UsedSize = 0;
  if (PageType == PageTypes::TextParameters) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(Source.size(), MaxPageMemory));
    SetBufferSize(n);
    if (n > 0) std::memcpy(Data(), Source.data(), static_cast<std::size_t>(n));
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
    DecodeLeaf(Source);
    return;
  }
  const std::int32_t per = IsBranch() ? BranchEntryLength() : k + LinkSize;
  if (static_cast<std::size_t>(KeyCount) * static_cast<std::size_t>(per) > Source.size()) Corrupt();
  const std::uint8_t* in = Source.data();
  for (std::int32_t n = 1; n <= KeyCount; ++n) {
    std::uint8_t* e = Entry(n);
    std::memcpy(e, in, static_cast<std::size_t>(k + LinkSize));
    const bool counted = IsBranch() && !Key.NoKeyStatistics;
    if (counted)
      std::memcpy(e + k + CountAt, in + k + LinkSize, 4);
    else
      StoreInt32(e + k + CountAt, 0);
    e[k + PrefixAt] = 0;
    e[k + TrailingAt] = 0;
    in += per;
  }
}

void TPage::DecodeLeaf(std::span<const std::uint8_t> Source) {
  const std::int32_t k = Key.KeySize;
  const bool prefixed = Key.Compression != KeyCompression::TrailingByte;
  const bool trailed = Key.Compression != KeyCompression::DuplicateByte;
  std::size_t at = 0;
  auto take = [&](std::uint8_t* To, std::int32_t Count) {
    if (Count < 0 || Source.size() - at < static_cast<std::size_t>(Count)) Corrupt();
    std::memcpy(To, Source.data() + at, static_cast<std::size_t>(Count));
    at += static_cast<std::size_t>(Count);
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
