// Letting go of the BLOB openings a result row holds. Building a row opens
// the BLOB of each of its BLOB columns on the result cursor (to write the
// value, and again to read it back for a LIST); the row's write saves the
// value but leaves the opening, and a cursor holds at most 128. A builder
// calls ReleaseRowBlobs once a row is stored or its values are copied:
//
//   FillResultRow(row); AppendRecord(row, ...); ReleaseRowBlobs(result, row);
//
// The values themselves pass uncharged (TPassingBlobValues).
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/storage/engine/MemoryBudget.h"

namespace brisel {

class TDataCursor;
class TExpToken;

// Frees every opening of the cursor's BLOBs that row's BLOB fields hold;
// each such field gets its stored handle back.
void ReleaseRowBlobs(TDataCursor& cursor, std::span<std::uint8_t> row);

// For its scope, the BLOB values that pass from a source row into a result
// or target row are carried by buffers charged to no memory budget, so
// never refused: a row must hold its values to be written, and what keeps
// the rows (a result table, which goes to disk past the budget, or the
// target table) is charged as it grows, outside the scope. What Count is
// told stands for them against the budget current when the scope began,
// counted but never refused, until the scope ends. Only the reading and
// the buffering of values belong inside: a structure that first takes
// memory inside would stay uncharged.
class TPassingBlobValues {
 public:
  TPassingBlobValues() : Budget(TMemoryBudget::Current()), Uncharged(nullptr) {}
  ~TPassingBlobValues() { Count(0); }
  TPassingBlobValues(const TPassingBlobValues&) = delete;
  TPassingBlobValues& operator=(const TPassingBlobValues&) = delete;

  // The values pass with bytes in all.
  void Count(std::size_t bytes) noexcept {
    if (Budget == nullptr) return;
    const auto now = static_cast<std::int64_t>(bytes);
    Budget->Add(now - Counted);
    Counted = now;
  }

 private:
  std::shared_ptr<TMemoryBudget> Budget;
  std::int64_t Counted = 0;
  TMemoryBudgetScope Uncharged;
};

// The bytes a BLOB column stores of an evaluated value (not NULL): a string
// up to its first zero (a computed one's buffer runs on to its declared
// size), a memo value without its terminating zero, any other value whole.
std::span<const std::uint8_t> BlobValueBytes(const TExpToken& value);

}  // namespace brisel
