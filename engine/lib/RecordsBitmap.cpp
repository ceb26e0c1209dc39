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
constexpr int CountBits(std::uint64_t Word) {
  Word -= (Word >> 1) & 0x5555555555555555u;
  Word = (Word & 0x3333333333333333u) + ((Word >> 2) & 0x3333333333333333u);
  Word = (Word + (Word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((Word * 0x0101010101010101u) >> 56);
}

// Bit index (0..31) of the N-th set bit of Word counted from bit 0, or from
// bit 31 downwards; Word holds at least N set bits, N >= 1.
int NthSetBitFromLow(std::uint32_t Word, std::int32_t N) {
  for (std::int32_t i = 1; i < N; ++i) Word &= Word - 1;
  return std::countr_zero(Word);
}

int NthSetBitFromHigh(std::uint32_t Word, std::int32_t N) {
  for (std::int32_t i = 1; i < N; ++i) Word &= ~(0x80000000u >> std::countl_zero(Word));
  return 31 - std::countl_zero(Word);
}

}  // namespace

void TRecordsBitmap::SetRecordCount(std::int32_t Count) {
  Count = std::max(Count, 0);
  // More records than any table may hold (a damaged header): refused before
  // the word arithmetic below could overflow.
  if (Count > MaxRecordsBitmapCount) RaiseError(BRISEL_TABLEFULL);
  if (Count == FRecordCount) return;
  const std::int32_t OldWordCount = FWordCount;
  const std::int32_t Tail = Count % BitsPerWord;
  const std::int32_t Capacity = Tail != 0 ? Count / BitsPerWord * BitsPerWord + BitsPerWord : Count;
  const std::int32_t Words = Capacity / BitsPerWord;
  // Grow before touching any field, so a failed allocation changes nothing.
  if (Bits.size() < static_cast<std::size_t>(Words)) Bits.resize(static_cast<std::size_t>(Words), 0);
  const bool Shrinks = Count < FRecordCount;
  FRecordCount = Count;
  FTailBits = Tail;
  FBitCapacity = Capacity;
  FWordCount = Words;
  if (Shrinks) {
    std::fill(Bits.begin() + Words, Bits.begin() + OldWordCount, 0u);
    MaskTail();
  }
}

bool TRecordsBitmap::IsRecordSet(std::int32_t RecordNo) const {
  if (RecordNo < 1 || RecordNo > FRecordCount) return false;
  const auto Index = static_cast<std::uint32_t>(RecordNo - 1);
  return (Bits[Index / BitsPerWord] >> (Index % BitsPerWord) & 1u) != 0;
}

void TRecordsBitmap::IncludeRecord(std::int32_t RecordNo) {
  if (RecordNo < 1 || RecordNo > FRecordCount) return;
  const auto Index = static_cast<std::uint32_t>(RecordNo - 1);
  Bits[Index / BitsPerWord] |= 1u << (Index % BitsPerWord);
}

void TRecordsBitmap::ExcludeRecord(std::int32_t RecordNo) {
  if (RecordNo < 1 || RecordNo > FRecordCount) return;
  const auto Index = static_cast<std::uint32_t>(RecordNo - 1);
  Bits[Index / BitsPerWord] &= ~(1u << (Index % BitsPerWord));
}

std::int32_t TRecordsBitmap::CountSet() const {
  // Two words at a time: the bit count works on 64 bits anyway.
  const auto Words = static_cast<std::size_t>(FWordCount);
  std::int32_t Count = 0;
  std::size_t i = 0;
  for (; i + 1 < Words; i += 2) Count += CountBits(Bits[i] | std::uint64_t{Bits[i + 1]} << 32);
  if (i < Words) Count += CountBits(Bits[i]);
  return Count;
}

bool TRecordsBitmap::FindNext(std::int32_t& RecordNo, std::int32_t Count) const {
  std::int32_t Remaining = std::max(Count, 1);
  // The candidate's 0-based bit index is the 1-based number it follows.
  const std::int32_t Start = std::max(RecordNo, 0);
  if (Start >= FRecordCount) return false;
  std::int32_t Word = Start / BitsPerWord;
  std::uint32_t Members = Bits[static_cast<std::size_t>(Word)] & (FullWord << (Start % BitsPerWord));
  while (true) {
    // Every word, empty, full or mixed, is taken in one step.
    if (Members != 0) {
      const std::int32_t InWord = Remaining == 1 ? 1 : CountBits(Members);
      if (InWord >= Remaining) {
        RecordNo = Word * BitsPerWord + NthSetBitFromLow(Members, Remaining) + 1;
        return true;
      }
      Remaining -= InWord;
    }
    if (++Word >= FWordCount) return false;
    Members = Bits[static_cast<std::size_t>(Word)];
  }
}

bool TRecordsBitmap::FindPrior(std::int32_t& RecordNo, std::int32_t Count) const {
  std::int32_t Remaining = std::max(Count, 1);
  const std::int64_t Start = std::min<std::int64_t>(RecordNo, std::int64_t{FRecordCount} + 1);
  if (Start <= 1) return false;
  // 0-based bit index of the candidate Start - 1.
  const auto Index = static_cast<std::int32_t>(Start - 2);
  std::int32_t Word = Index / BitsPerWord;
  const int TopBit = Index % BitsPerWord;
  std::uint32_t Members = Bits[static_cast<std::size_t>(Word)] & (FullWord >> (BitsPerWord - 1 - TopBit));
  while (true) {
    if (Members != 0) {
      const std::int32_t InWord = Remaining == 1 ? 1 : CountBits(Members);
      if (InWord >= Remaining) {
        RecordNo = Word * BitsPerWord + NthSetBitFromHigh(Members, Remaining) + 1;
        return true;
      }
      Remaining -= InWord;
    }
    if (Word == 0) return false;
    Members = Bits[static_cast<std::size_t>(--Word)];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& Other) {
  const std::int32_t Shared = std::min(FWordCount, Other.FWordCount);
  for (std::int32_t i = 0; i < Shared; ++i) Bits[static_cast<std::size_t>(i)] &= Other.Bits[static_cast<std::size_t>(i)];
  std::fill(Bits.begin() + Shared, Bits.begin() + FWordCount, 0u);
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& Other) {
  const std::int32_t Shared = std::min(FWordCount, Other.FWordCount);
  for (std::int32_t i = 0; i < Shared; ++i) Bits[static_cast<std::size_t>(i)] |= Other.Bits[static_cast<std::size_t>(i)];
  // A longer Other may hold members beyond this set's last record.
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

void TRecordsBitmap::CopyFrom(const TRecordsBitmap& Source) {
  if (&Source == this) return;
  SetRecordCount(Source.FRecordCount);
  std::copy(Source.Bits.begin(), Source.Bits.begin() + FWordCount, Bits.begin());
}

void TRecordsBitmap::MaskTail() {
  if (FTailBits != 0) Bits[static_cast<std::size_t>(FWordCount - 1)] &= FullWord >> (BitsPerWord - FTailBits);
}

}  // namespace brisel
