// The index parts that the record sets of a cursor's filters scan key
// ranges through: an index choice, a tree and range building of their own,
// on the cursor's table and with the cursor's buffer client, so that a
// condition served by an index neither changes the cursor's active index
// nor touches its scratch page and place (a prepared statement's filter is
// built at every run, and switching the cursor's index there and back cost
// more than the key range itself).
//
//   TFilterIndexScan& scan = filters.IndexScan();
//   scan.Select(n);                 // index n, its description checked
//   scan.Ranges.ScanKeyRange(low, high, records);
//
// The tree keeps no scratch page: its reads pin the table's cached pages
// and release them, as the cursor's range scans do.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>

#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/ranges/CursorKeyRanges.h"

namespace brisel {

class TBufferClient;
class TCursorFields;
class TCursorOptimizer;
class TCursorState;

struct TFilterIndexScan {
  TFilterIndexScan(TCursorState& state, const TCursorFields& fields, TBufferClient& client)
      : State(state), Keys(state, fields, Tree), Tree(state, client, Keys), Ranges(state, fields, Keys, Tree) {}
  TFilterIndexScan(const TFilterIndexScan&) = delete;
  TFilterIndexScan& operator=(const TFilterIndexScan&) = delete;

  // Index n of the open table. A definition may have changed since the
  // last build of a set: the description held is checked against it at
  // every call, and copied again when it differs.
  void Select(std::uint8_t n) {
    if (Keys.ActiveIndex() != n || !Keys.DescribesIndex(n)) Keys.SelectIndex(n);
  }
  // optimizer.IndexForField(fieldNo, caseInsensitive, false), the answer
  // kept while the question and the table's definitions and index count
  // stay (a prepared statement's filter asks the same at every build).
  std::int32_t IndexForField(const TCursorOptimizer& optimizer, std::int32_t fieldNo, bool caseInsensitive);

  TCursorState& State;
  TCursorKeys Keys;
  TCursorBTree Tree;
  TCursorKeyRanges Ranges;

 private:
  // The last question IndexForField answered, with the table's definition
  // stamp and index count then (no stamp is 0).
  std::uint64_t AskedStamp = 0;
  std::int32_t AskedIndexCount = 0;
  std::int32_t AskedField = 0;
  bool AskedCaseInsensitive = false;
  std::int32_t Answer = -1;
};

}  // namespace brisel
