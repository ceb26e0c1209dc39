#include "engine/lib/RecordsBitmap.h"

#include <algorithm>
#include <bit>

#include "engine/lib/EngineError.h"

namespace brisel {

namespace {

constexpr std::int32_t BitsPerWord = 32;
constexpr std::uint32_t FullWord = 0xFFFFFFFFu;

// Set bits of a word. The build targets the baseline x86-64 without the
// popcnt instruction, where std::popcount becomes a library call per word;
// this form stays inline and lets the counting loop vectorise.
constexpr int CountBits(std::uint64_t word) {
  word -= (word >> 1) & 0x5555555555555555u;
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((word * 0x0101010101010101u) >> 56);
}

// Bit index (0..31) of the n-th set bit of word counted from bit 0, or from
// bit 31 downwards; word holds at least n set bits, n >= 1.
int NthSetBitFromLow(std::uint32_t word, std::int32_t n) {
  for (std::int32_t i = 1; i < n; ++i) word &= word - 1;
  return std::countr_zero(word);
}

int NthSetBitFromHigh(std::uint32_t word, std::int32_t n) {
  for (std::int32_t i = 1; i < n; ++i) word &= ~(0x80000000u >> std::countl_zero(word));
  return 31 - std::countl_zero(word);
}

}  // namespace

void TRecordsBitmap::SetRecordCount(std::int32_t count) {
  count = std::max(count, 0);
  // More records than any table may hold (a damaged header): refused before
  // the word arithmetic below could overflow.
  if (count > MaxRecordsBitmapCount) RaiseError(BRISEL_TABLEFULL);
  if (count == FRecordCount) return;
  const std::int32_t oldWordCount = FWordCount;
  const std::int32_t tail = count % BitsPerWord;
  const std::int32_t capacity = tail != 0 ? count / BitsPerWord * BitsPerWord + BitsPerWord : count;
  const std::int32_t words = capacity / BitsPerWord;
  // Grow before touching any field, so a failed allocation changes nothing.
  if (Bits.size() < static_cast<std::size_t>(words)) Bits.resize(static_cast<std::size_t>(words), 0);
  const bool shrinks = count < FRecordCount;
  FRecordCount = count;
  FTailBits = tail;
  FBitCapacity = capacity;
  FWordCount = words;
  if (shrinks) {
    std::fill(Bits.begin() + words, Bits.begin() + oldWordCount, 0u);
    MaskTail();
  }
}

bool TRecordsBitmap::IsRecordSet(std::int32_t recordNo) const {
  if (recordNo < 1 || recordNo > FRecordCount) return false;
  const auto index = static_cast<std::uint32_t>(recordNo - 1);
  return (Bits[index / BitsPerWord] >> (index % BitsPerWord) & 1u) != 0;
}

void TRecordsBitmap::IncludeRecord(std::int32_t recordNo) {
  if (recordNo < 1 || recordNo > FRecordCount) return;
  const auto index = static_cast<std::uint32_t>(recordNo - 1);
  Bits[index / BitsPerWord] |= 1u << (index % BitsPerWord);
}

void TRecordsBitmap::ExcludeRecord(std::int32_t recordNo) {
  if (recordNo < 1 || recordNo > FRecordCount) return;
  const auto index = static_cast<std::uint32_t>(recordNo - 1);
  Bits[index / BitsPerWord] &= ~(1u << (index % BitsPerWord));
}

std::int32_t TRecordsBitmap::CountSet() const {
  // Two words at a time: the bit count works on 64 bits anyway.
  const auto words = static_cast<std::size_t>(FWordCount);
  std::int32_t count = 0;
  std::size_t i = 0;
  for (; i + 1 < words; i += 2) count += CountBits(Bits[i] | std::uint64_t{Bits[i + 1]} << 32);
  if (i < words) count += CountBits(Bits[i]);
  return count;
}

bool TRecordsBitmap::FindNext(std::int32_t& recordNo, std::int32_t count) const {
  std::int32_t remaining = std::max(count, 1);
  // The candidate's 0-based bit index is the 1-based number it follows.
  const std::int32_t start = std::max(recordNo, 0);
  if (start >= FRecordCount) return false;
  std::int32_t word = start / BitsPerWord;
  std::uint32_t members = Bits[static_cast<std::size_t>(word)] & (FullWord << (start % BitsPerWord));
  while (true) {
    // Every word, empty, full or mixed, is taken in one step.
    if (members != 0) {
      const std::int32_t inWord = remaining == 1 ? 1 : CountBits(members);
      if (inWord >= remaining) {
        recordNo = word * BitsPerWord + NthSetBitFromLow(members, remaining) + 1;
        return true;
      }
      remaining -= inWord;
    }
    if (++word >= FWordCount) return false;
    members = Bits[static_cast<std::size_t>(word)];
  }
}

bool TRecordsBitmap::FindPrior(std::int32_t& recordNo, std::int32_t count) const {
  std::int32_t remaining = std::max(count, 1);
  const std::int64_t start = std::min<std::int64_t>(recordNo, std::int64_t{FRecordCount} + 1);
  if (start <= 1) return false;
  // 0-based bit index of the candidate start - 1.
  const auto index = static_cast<std::int32_t>(start - 2);
  std::int32_t word = index / BitsPerWord;
  const int topBit = index % BitsPerWord;
  std::uint32_t members = Bits[static_cast<std::size_t>(word)] & (FullWord >> (BitsPerWord - 1 - topBit));
  while (true) {
    if (members != 0) {
      const std::int32_t inWord = remaining == 1 ? 1 : CountBits(members);
      if (inWord >= remaining) {
        recordNo = word * BitsPerWord + NthSetBitFromHigh(members, remaining) + 1;
        return true;
      }
      remaining -= inWord;
    }
    if (word == 0) return false;
    members = Bits[static_cast<std::size_t>(--word)];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  const std::int32_t shared = std::min(FWordCount, other.FWordCount);
  for (std::int32_t i = 0; i < shared; ++i)
    Bits[static_cast<std::size_t>(i)] &= other.Bits[static_cast<std::size_t>(i)];
  std::fill(Bits.begin() + shared, Bits.begin() + FWordCount, 0u);
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  const std::int32_t shared = std::min(FWordCount, other.FWordCount);
  for (std::int32_t i = 0; i < shared; ++i)
    Bits[static_cast<std::size_t>(i)] |= other.Bits[static_cast<std::size_t>(i)];
  // A longer other may hold members beyond this set's last record.
  MaskTail();
}

void TRecordsBitmap::InvertAll() {
  for (std::int32_t i = 0; i < FWordCount; ++i) Bits[static_cast<std::size_t>(i)] = ~Bits[static_cast<std::size_t>(i)];
  MaskTail();
}

void TRecordsBitmap::ClearAll() { std::fill(Bits.begin(), Bits.begin() + FWordCount, 0u); }

void TRecordsBitmap::SetAll() {
  std::fill(Bits.begin(), Bits.begin() + FWordCount, FullWord);
  MaskTail();
}

void TRecordsBitmap::CopyFrom(const TRecordsBitmap& source) {
  if (&source == this) return;
  SetRecordCount(source.FRecordCount);
  std::copy(source.Bits.begin(), source.Bits.begin() + FWordCount, Bits.begin());
}

void TRecordsBitmap::MaskTail() {
  if (FTailBits != 0) Bits[static_cast<std::size_t>(FWordCount - 1)] &= FullWord >> (BitsPerWord - FTailBits);
}

}  // namespace brisel
