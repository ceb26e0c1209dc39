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
    // Only the span's words beyond the new last one can hold members.
    ZeroWords(std::max(words, FSpanBegin), FSpanEnd);
    SetSpan(FSpanBegin, std::min(FSpanEnd, words));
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
  const auto word = static_cast<std::int32_t>(index / BitsPerWord);
  Bits[static_cast<std::size_t>(word)] |= 1u << (index % BitsPerWord);
  FSpanBegin = std::min(FSpanBegin, word);
  FSpanEnd = std::max(FSpanEnd, word + 1);
}

void TRecordsBitmap::ExcludeRecord(std::int32_t recordNo) {
  if (recordNo < 1 || recordNo > FRecordCount) return;
  const auto index = static_cast<std::uint32_t>(recordNo - 1);
  Bits[index / BitsPerWord] &= ~(1u << (index % BitsPerWord));
}

std::int32_t TRecordsBitmap::CountSet() const {
  // Two words at a time: the bit count works on 64 bits anyway.
  const auto words = static_cast<std::size_t>(FSpanEnd);
  std::int32_t count = 0;
  auto i = static_cast<std::size_t>(FSpanBegin);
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
  if (word >= FSpanEnd) return false;
  std::uint32_t members = 0;
  if (word < FSpanBegin) {
    word = FSpanBegin;
    members = Bits[static_cast<std::size_t>(word)];
  } else {
    members = Bits[static_cast<std::size_t>(word)] & (FullWord << (start % BitsPerWord));
  }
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
    if (++word >= FSpanEnd) return false;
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
  if (word < FSpanBegin || FSpanEnd == 0) return false;
  std::uint32_t members = 0;
  if (word >= FSpanEnd) {
    word = FSpanEnd - 1;
    members = Bits[static_cast<std::size_t>(word)];
  } else {
    const int topBit = index % BitsPerWord;
    members = Bits[static_cast<std::size_t>(word)] & (FullWord >> (BitsPerWord - 1 - topBit));
  }
  while (true) {
    if (members != 0) {
      const std::int32_t inWord = remaining == 1 ? 1 : CountBits(members);
      if (inWord >= remaining) {
        recordNo = word * BitsPerWord + NthSetBitFromHigh(members, remaining) + 1;
        return true;
      }
      remaining -= inWord;
    }
    if (word <= FSpanBegin) return false;
    members = Bits[static_cast<std::size_t>(--word)];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  // Members can remain only where both spans meet (other's span lies within
  // its own word count, so records it lacks are not members).
  const std::int32_t begin = std::max(FSpanBegin, other.FSpanBegin);
  const std::int32_t end = std::min(FSpanEnd, other.FSpanEnd);
  if (begin >= end) {
    ClearAll();
    return;
  }
  ZeroWords(FSpanBegin, begin);
  ZeroWords(end, FSpanEnd);
  for (std::int32_t i = begin; i < end; ++i)
    Bits[static_cast<std::size_t>(i)] &= other.Bits[static_cast<std::size_t>(i)];
  SetSpan(begin, end);
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  const std::int32_t begin = other.FSpanBegin;
  const std::int32_t end = std::min(other.FSpanEnd, FWordCount);
  if (begin >= end) return;
  for (std::int32_t i = begin; i < end; ++i)
    Bits[static_cast<std::size_t>(i)] |= other.Bits[static_cast<std::size_t>(i)];
  if (FSpanBegin < FSpanEnd)
    SetSpan(std::min(FSpanBegin, begin), std::max(FSpanEnd, end));
  else
    SetSpan(begin, end);
  // A longer other may hold members beyond this set's last record.
  MaskTail();
}

void TRecordsBitmap::InvertAll() {
  for (std::int32_t i = 0; i < FWordCount; ++i) Bits[static_cast<std::size_t>(i)] = ~Bits[static_cast<std::size_t>(i)];
  SetSpan(0, FWordCount);
  MaskTail();
}

void TRecordsBitmap::ClearAll() {
  ZeroWords(FSpanBegin, FSpanEnd);
  SetSpan(0, 0);
}

void TRecordsBitmap::SetAll() {
  std::fill(Bits.begin(), Bits.begin() + FWordCount, FullWord);
  SetSpan(0, FWordCount);
  MaskTail();
}

void TRecordsBitmap::CopyFrom(const TRecordsBitmap& source) {
  if (&source == this) return;
  SetRecordCount(source.FRecordCount);
  // Both have the same words now; this set's members outside source's span
  // go, source's span is copied.
  const std::int32_t begin = source.FSpanBegin;
  const std::int32_t end = source.FSpanEnd;
  if (begin >= end) {
    ClearAll();
    return;
  }
  ZeroWords(FSpanBegin, std::min(FSpanEnd, begin));
  ZeroWords(std::max(FSpanBegin, end), FSpanEnd);
  std::copy(source.Bits.begin() + begin, source.Bits.begin() + end, Bits.begin() + begin);
  SetSpan(begin, end);
}

void TRecordsBitmap::ZeroWords(std::int32_t begin, std::int32_t end) {
  if (begin < end) std::fill(Bits.begin() + begin, Bits.begin() + end, 0u);
}

void TRecordsBitmap::SetSpan(std::int32_t begin, std::int32_t end) {
  if (begin < end) {
    FSpanBegin = begin;
    FSpanEnd = end;
  } else {
    FSpanBegin = INT32_MAX;
    FSpanEnd = 0;
  }
}

void TRecordsBitmap::MaskTail() {
  if (FTailBits != 0) Bits[static_cast<std::size_t>(FWordCount - 1)] &= FullWord >> (BitsPerWord - FTailBits);
}

}  // namespace brisel
