// The Float columns of a result's rows, where a negative zero is made zero
// before rows are told apart by their bytes (DISTINCT, UNION, INTERSECT,
// EXCEPT): = and GROUP BY take -0.0 and 0.0 for one value, so the row's
// bytes and its digest must too.
//
//   const TNegativeZeros zeros(result);
//   zeros.Clear(row);   // before the row's digest is computed
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brisel {

class TDataCursor;

class TNegativeZeros {
 public:
  explicit TNegativeZeros(const TDataCursor& result);

  // The rows have Float columns to look at.
  bool Any() const { return !Offsets.empty(); }
  // True when row held a negative zero, which is now zero.
  bool Clear(std::span<std::uint8_t> row) const;

 private:
  std::vector<std::size_t> Offsets;
};

}  // namespace brisel
