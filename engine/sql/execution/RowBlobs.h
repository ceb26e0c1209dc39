// Letting go of the BLOB openings a result row holds. Building a row opens
// the BLOB of each of its BLOB columns on the result cursor (to write the
// value, and again to read it back for a LIST); the row's write saves the
// value but leaves the opening, and a cursor holds at most 128. A builder
// calls ReleaseRowBlobs once a row is stored or its values are copied:
//
//   FillResultRow(row); AppendRecord(row, ...); ReleaseRowBlobs(result, row);
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <span>

namespace brisel {

class TDataCursor;
class TExpToken;

// Frees every opening of the cursor's BLOBs that row's BLOB fields hold;
// each such field gets its stored handle back.
void ReleaseRowBlobs(TDataCursor& cursor, std::span<std::uint8_t> row);

// The bytes a BLOB column stores of an evaluated value (not NULL): a string
// up to its first zero (a computed one's buffer runs on to its declared
// size), a memo value without its terminating zero, any other value whole.
std::span<const std::uint8_t> BlobValueBytes(const TExpToken& value);

}  // namespace brisel
