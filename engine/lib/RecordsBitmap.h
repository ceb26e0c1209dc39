// A set of physical record numbers of one table, one bit per record.
//
// The filter optimiser builds one bitmap per indexed condition, combines
// them with AndWith, OrWith and InvertAll, counts the result, and the cursor
// walks it with FindNext and FindPrior, skipping any number of members in one
// call. Record numbers are 1-based: record r is bit (r - 1) mod 32 of word
// (r - 1) div 32.
//
// Invariant: every bit that stands for no record (above RecordCount, in the
// last used word or beyond) is 0; counting and searching rely on it. Record
// numbers outside 1..RecordCount are answered as "not a member" and never
// touch memory outside the set, and bitmaps of different record counts
// combine as if the missing records were not members.
//
// The word array grows but never shrinks while the bitmap lives, so a bitmap
// resized up and down does not reallocate.
//
// The bitmap also knows the span of words that may hold members
// (SpanBegin..SpanEnd, word indexes; every word outside it is 0), so that a
// set of a few members in a large table is counted, searched, combined,
// copied and cleared in time proportional to that span, not to the table.
// The span may be wider than the members (excluding a record does not
// narrow it) but never narrower.
//
// A bitmap has no lock of its own: concurrent readers are safe, a writer
// needs the bitmap to itself (its owner guards it).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brisel {

// The largest record count: the last whole word of bits below 2^31.
inline constexpr std::int32_t MaxRecordsBitmapCount = INT32_MAX / 32 * 32;

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;

  // Records 1..Count; members above a smaller count are dropped, new records
  // are not members. A negative count counts as 0. A count above
  // MaxRecordsBitmapCount raises the table-full engine error (9479), and
  // running out of memory raises std::bad_alloc; both leave the bitmap as it
  // was.
  void SetRecordCount(std::int32_t count);

  bool IsRecordSet(std::int32_t recordNo) const;
  void IncludeRecord(std::int32_t recordNo);
  void ExcludeRecord(std::int32_t recordNo);

  std::int32_t CountSet() const;

  // Moves recordNo to the count-th member after it (a recordNo of 0 or less
  // searches from the start; a count below 1 asks for the nearest member).
  // False, recordNo unchanged, when there is no such member.
  bool FindNext(std::int32_t& recordNo, std::int32_t count) const;
  // The same backwards; a recordNo above RecordCount searches from the end.
  bool FindPrior(std::int32_t& recordNo, std::int32_t count) const;

  void AndWith(const TRecordsBitmap& other);
  void OrWith(const TRecordsBitmap& other);
  // Complements records 1..RecordCount.
  void InvertAll();
  void ClearAll();
  void SetAll();
  // Takes source's record count and members.
  void CopyFrom(const TRecordsBitmap& source);

  std::int32_t RecordCount() const { return FRecordCount; }
  // RecordCount rounded up to a multiple of 32.
  std::int32_t BitCapacity() const { return FBitCapacity; }
  // Bits used in the last word; 0 when it is used in full.
  std::int32_t TailBits() const { return FTailBits; }
  std::int32_t WordCount() const { return FWordCount; }
  // The words that may hold members: [SpanBegin, SpanEnd), within
  // WordCount; both 0 when no word may.
  std::int32_t SpanBegin() const { return FSpanBegin < FSpanEnd ? FSpanBegin : 0; }
  std::int32_t SpanEnd() const { return FSpanEnd; }
  // Bytes of the word array, which never shrinks.
  std::int64_t AllocatedSize() const { return static_cast<std::int64_t>(Bits.size()) * 4; }
  // All allocated words, those beyond WordCount included.
  std::span<const std::uint32_t> Words() const { return Bits; }

 private:
  // Clears the bits of the last word that stand for no record.
  void MaskTail();
  // Zeroes the words [begin, end) of the array.
  void ZeroWords(std::int32_t begin, std::int32_t end);
  // The span becomes [begin, end), empty when begin >= end.
  void SetSpan(std::int32_t begin, std::int32_t end);

  std::vector<std::uint32_t> Bits;
  std::int32_t FRecordCount = 0;
  std::int32_t FBitCapacity = 0;
  std::int32_t FTailBits = 0;
  std::int32_t FWordCount = 0;
  // An empty span is [INT32_MAX, 0), so that including a record only
  // takes the smaller begin and the larger end.
  std::int32_t FSpanBegin = INT32_MAX;
  std::int32_t FSpanEnd = 0;
};

}  // namespace brisel
