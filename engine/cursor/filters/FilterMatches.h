// The records a filter selects, as a list of record numbers, for a caller
// that reads them itself instead of navigating the filtered cursor.
//
// The SQL engine's nested-loop joins give a joined table's filter new
// constants for every driving row. Activating the filter each time would
// recount the set, rebuild its key list and find the position again; the
// join only needs the matching records in record order, and reads each one
// by its number. The filter stays inactive on the cursor, so the cursor's
// own navigation, count and position are as they were.
//
//   TFilter& filter = cursor.AddFilter(nullptr, nullptr, {}, tree, {.OwnsExpression = true});
//   TFilterMatches matches;
//   matches.Collect(filter, locale, &columns);          // per driving row
//   for (std::int32_t recordNo : matches.RecordNumbers()) ReadRecordByNumber(cursor, recordNo, record);
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/RecordsBitmap.h"
#include "engine/storage/engine/MemoryBudget.h"

namespace brisel {

class TCursorBTree;
class TCursorKeys;
class TDataCursor;
class TFilter;
struct TFilterPeers;
class TPage;
struct TFieldDefinition;

// The keys and record numbers of the entries of one index of a table that
// a walk of the index gathered for TFilterMatches::PassOverKeysOutsideFilters:
// those of the records the other filters' sets held, or with Whole every
// record's. Each as its key (an integer key as CollectStored makes it, the
// presence byte left out) and record number, ordered by both. Keys close
// together are also bits (bit n for key Lowest + n). Whole keys unique and
// close together are a table instead (Dense: RecordOf[n] the record of key
// Lowest + n, 0 for none), four bytes a key; whole keys close together that
// records share, with where each key's entries begin. Whole keys are what
// the index holds while the index file's ContentStamp and change counter
// stand as they stood at the walk (IndexNumber's entries).
struct TGatheredKeys {
  bool Whole = false;
  std::uint8_t IndexNumber = 0;
  std::uint64_t ContentStamp = 0;
  std::uint32_t ChangeCount = 0;
  bool Dense = false;
  std::uint32_t Lowest = 0;
  std::uint32_t Highest = 0;
  std::uint32_t Count = 0;
  // The entries a walk is expected to give (room taken at once).
  std::uint32_t Expected = 0;
  std::vector<std::pair<std::uint32_t, std::int32_t>> Entries;
  std::vector<std::uint64_t> Bits;
  std::vector<std::int32_t> RecordOf;
  // With Whole, keys close together that some records share: the entries
  // of key Lowest + n are Entries[Starts[n]] up to Entries[Starts[n + 1]].
  std::vector<std::uint32_t> Starts;
  // What the lists hold, charged to the memory budget current when they
  // were gathered (a server session's): keys the budget refuses are not
  // gathered, and the lookups go on as before.
  TMemoryCharge Charge;
  // Appends the record numbers of key, ascending.
  void ListRecords(std::uint32_t key, std::vector<std::int32_t>& numbers) const;
  // Takes the next entry of a walk (keys ascending): into RecordOf while
  // Dense holds, else (and from the first key that breaks it on) into
  // Entries.
  void Add(std::uint32_t key, std::int32_t recordNo);
  // The bytes the lists hold now.
  std::int64_t HeldBytes() const;
};

class TFilterMatches {
 public:
  // The constants of filter that stand for outer expressions take their
  // values now (evaluated with locale and columns); then the record numbers
  // of the records that pass it, ascending, replace the list. The filter's
  // set is built as the cursor would build it for an active filter alone
  // on a cursor without a range, so the list holds exactly the records the
  // filtered cursor would show. The cursor's active index and place stay.
  void Collect(TFilter& filter, TLocaleId locale, TExpressionBinding* columns);
  std::span<const std::int32_t> RecordNumbers() const { return Numbers; }
  // The same for the next value of the constant, given as the stored bytes
  // of a field (source, its presence byte first at stored) whose values the
  // constant takes: when the last Collect listed an equality of an indexed
  // column by one key range and source holds values of the column's own
  // type, the key is made from those bytes at once, without evaluating the
  // constant (which keeps its last value). False, with nothing done, for a
  // NULL value, another type or filter, or a value without an exact key:
  // the caller then collects as usual.
  bool CollectStored(TFilter& filter, const TFieldDefinition& source, const std::uint8_t* stored);
  // Forgets the list and what it kept of the last filter's tree: before
  // another filter (or the same one after a change of its tree) is given.
  // A cursor index kept by KeepIndex is forgotten too: RestoreIndex first
  // while the cursor is open.
  void Clear() {
    Numbers.clear();
    ColumnValues.clear();
    Layout = {};
    Walked = {};
    KeepsIndex = false;
    Kept = {};
    SievesKeys = false;
    Sieve.Reset();
  }
  // From the next Collect on, a list by one key range leaves the cursor on
  // the index it walked, so that the next walk needs no switch of index
  // (each switch copies the index's description); the cursor's own index
  // and place are kept until RestoreIndex. For a caller that meanwhile
  // reads the cursor's records only by number (ReadRecordByNumber, which
  // does not depend on the index).
  void KeepIndex() { KeepsIndex = true; }
  // The cursor (open) back on the index and place it had before the first
  // Collect that kept another; nothing when none was kept.
  void RestoreIndex();
  // From the next CollectStored of a 4-byte integer key on, the list holds
  // only the records that the sets of the cursor's other active filters
  // (all but the listed filter, which stays inactive) hold: once the
  // lookups since the sets or the index last changed have cost about as
  // much as one walk of the whole index, and while the sets leave out most
  // of the table (or, without other filters, the table is not too large to
  // hold every key), that walk gathers the keys and record numbers of those
  // records, and the lists come from them without a lookup (a key none of
  // them has lists nothing). For a caller that takes only the matches
  // those sets hold (a join whose table has WHERE filters of its own, or
  // none): for it, the list is the same. Every record's keys, gathered
  // with no memory budget current (not for a server's session, whose
  // budget they would hold between its requests) and not too many, stay
  // with the open table (TDataTable::KeepKeys): a later statement's lists
  // come from them at once while the index file is as it was.
  void PassOverKeysOutsideFilters() { SievesKeys = true; }

 private:
  // An empty list that no later walk takes for its own.
  void Forget() {
    Numbers.clear();
    Walked.Valid = false;
  }
  // The list for a filter that is one comparison served by one key range;
  // False when the filter is another kind.
  bool CollectByKeys(TFilter& filter);
  // The walk of the range Layout's buffers hold, or the list the last walk
  // left when that was the same range and the index has not changed since.
  void WalkLayoutRange(const TFilterPeers& peers);
  // Whether the lists come from Sieve (PassOverKeysOutsideFilters); gathers
  // it when that is due (the caller holds the read bracket and the index
  // the lists walk is active).
  bool SieveReady(const TFilter& filter);
  // The keys and record numbers of the index's entries whose records lie
  // in the other filters' sets, into keys; False when a page read found
  // the table changed.
  bool GatherSieve(const TFilter& filter, TGatheredKeys& keys);
  // Whether the table of filter's cursor kept every key of the index the
  // lists walk, gathered by an earlier statement from the index file as it
  // is now: then Sieve takes them.
  bool TakeKeptKeys(const TFilter& filter);
  // parent: the node whose operand node is (nullptr for the root).
  void RefreshConstants(TExpToken& node, const TExpToken* parent, const TEvaluationContext& context,
                        std::size_t depth = 0);
  void RefreshConstant(TExpToken& constant, const TExpToken* parent, const TEvaluationContext& context);

  // What a list by one key range keeps for the next (the next driving
  // row's): the comparison node it analysed and what the analysis found
  // (the node's shape, and so the answer, stays while only its constant's
  // value changes), the index chosen for the column of that cursor (whose
  // choice depends on nothing else) and the key buffers.
  struct TKeyLayout {
    const TExpToken* Node = nullptr;
    const TCursorKeys* Keys = nullptr;
    const TExpToken* Column = nullptr;
    const TFieldDefinition* Field = nullptr;
    bool CaseInsensitive = false;
    std::int32_t PartialLength = 0;
    std::uint8_t IndexNumber = 0;
    // Room for a key of any index (MaxIndexKeySize bytes), made uncleared:
    // the constant's key writes the column's part and the range building
    // every byte after it, before any is read.
    std::unique_ptr<std::uint8_t[]> Low;
    std::unique_ptr<std::uint8_t[]> High;
    // The bytes past the column's part of both buffers hold what an
    // equality range of a value (not NULL, not a partial text) puts there:
    // the next such range only copies the column's part across.
    bool EqualTails = false;
  };

  // The last walk of a key range: the range, the leaf where it began and
  // the index file's buffer state count after it. While that count stays,
  // the index holds what the walk read: the same range lists the same
  // records, and a range whose low key lies inside that leaf begins there
  // instead of descending from the root (keys of driving rows read in key
  // order come one after another from the same leaf), reading the leaf's
  // buffer without fetching it again where LeafPage holds it.
  struct TLastWalk {
    bool Valid = false;
    std::uint64_t State = 0;
    std::uint8_t IndexNumber = 0;
    std::int32_t Leaf = 0;
    // The cached buffer of Leaf, still in the cache while State holds;
    // nullptr when the walk went on to other leaves after it.
    const TPage* LeafPage = nullptr;
    std::int32_t Position = 1;
    // As Layout's; a walk copies its keys here before Valid says so.
    std::unique_ptr<std::uint8_t[]> Low;
    std::unique_ptr<std::uint8_t[]> High;
  };

  // The cursor's own choice, while a Collect left another index active.
  struct TKeptChoice {
    TCursorKeys* Keys = nullptr;
    TCursorBTree* Tree = nullptr;
    std::uint8_t Index = 0;
    std::int32_t Leaf = 0;
    std::int32_t Sequence = 0;
  };

  // The records PassOverKeysOutsideFilters lists: gathered (Ready) for the
  // sets as they stood at Stamp and the index as its change count stood at
  // IndexChanges, on index IndexNumber, into Keys (or taken from the table,
  // which kept them from an earlier statement). Lookups counts the lists
  // made since the sets last changed; Idle: the sets hold too many records
  // for the walk to be worth it until they change.
  struct TKeySieve {
    std::uint64_t Stamp = 0;
    std::uint32_t IndexChanges = 0;
    std::uint8_t IndexNumber = 0;
    bool Ready = false;
    bool Idle = false;
    std::uint32_t Lookups = 0;
    std::shared_ptr<const TGatheredKeys> Keys;
    // As a new sieve: nothing gathered, counted or stamped.
    void Reset();
  };

  std::vector<std::int32_t> Numbers;
  bool SievesKeys = false;
  TKeySieve Sieve;
  TKeyLayout Layout;
  TLastWalk Walked;
  bool KeepsIndex = false;
  TKeptChoice Kept;
  // Per constant of the filter's tree that stands for a column: a copy of
  // the column evaluated for each new value.
  std::unordered_map<const TExpToken*, std::unique_ptr<TExpToken>> ColumnValues;
};

// Reads record recordNo of cursor (in record order, the way an SQL source
// cursor stands, or on an index whose place a caller that reads by number
// sets again before the cursor navigates: a TFilterMatches that keeps its
// index puts it back, a reader of a whole result goes to its beginning)
// into record and makes it the cursor's current record: 0, or 8706 with
// record cleared when the table has no such record. A deleted record is
// read as it is; its status tells. A reading through the cursor's front:
// its body is with the front's (DataCursor.cpp).
std::uint16_t ReadRecordByNumber(TDataCursor& cursor, std::int32_t recordNo, std::span<std::uint8_t> record);

}  // namespace brisel
