// Filters of a cursor: conditions that hide the records failing them.
//
// A filter is an expression (a filter text, or a tree the SQL engine built)
// or a callback of the caller that accepts or rejects one record. Each
// active filter owns a record set with one bit per record slot of the
// table, set for the records that pass; the cursor navigates the
// intersection of the active filters' sets (and, under a range, of the
// range's set), keeps its count, and while the set is small also the
// sorted keys of its records on the active index, so that moving in index
// order walks a short list instead of the whole index.
//
//   TFilter& f = cursor.AddFilter(nullptr, "Grp = 3", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
//   cursor.ActivateFilter(&f);
//   ... cursor.GetRecordCount() records pass, navigation sees only them ...
//   cursor.DropFilter(&f, false);
//
// Record sets are built here record by record; a record the cursor itself
// inserts, posts or deletes is re-tested alone. A change by another
// session rebuilds every set when the cursor notices it.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorCore.h"
#include "engine/cursor/CursorFlags.h"
#include "engine/cursor/EngineFunctionCatalog.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/RecordsBitmap.h"

namespace brisel {

class TCursorBTree;
class TCursorBuffers;
class TCursorDefinitions;
class TCursorFields;
class TCursorFilters;
class TCursorKeyRanges;
class TCursorKeys;
class TCursorNavigation;
class TCursorOptimizer;
class TCursorState;
class TCursorSync;
class TCursorTextIndex;
class TDataCursor;
class TIndexChoice;
class TIndexFile;
struct TIndexCondition;
struct TFilterIndexScan;
struct TFilterScanStorage;

// The peers the filters work through, handed by the cursor; the filter list
// keeps them and each filter reads them through its list.
struct TFilterPeers : TCursorCore {
  TCursorDefinitions& Definitions;
  TCursorNavigation& Navigation;
  TCursorKeyRanges& KeyRanges;
  TCursorTextIndex& TextIndex;
  TCursorOptimizer& Optimizer;
};

// The record test of a callback filter: (data given when the filter was
// added, record length, record buffer, record number) -> passes.
using TFilterCallback =
    std::function<bool(void* data, std::uint16_t recordLength, const std::uint8_t* record, std::int32_t recordNo)>;

// What activating a filter does with the cursor's place.
enum class TFilterPlace : std::uint8_t {
  // The cursor stands on its record again, or on the nearest that passes.
  Kept = 0,
  // The caller places the cursor anew (SetToBegin, SetToEnd) before it
  // reads: finding the old record again would only be undone. Until then
  // the cursor's place is not to be read.
  SetByCaller = 1,
};

// What a record set holds when its building starts.
enum class TFilterMode : std::uint8_t {
  // Every record slot is to be tested.
  Unrestricted = 0,
  // Only the records already in the set (narrowed by a range or by earlier
  // filters) are to be tested; the AND operator's code.
  Restricted = 10,
};

// One filter of a cursor. The cursor owns it; callers keep the reference
// AddFilter gave as a handle.
class TFilter {
 public:
  // The flags' parse switches are the adder's: a filter takes its text
  // already parsed.
  TFilter(TCursorFilters& owner, TFilterCallback callback, void* callbackData, TExpToken* expression,
          std::string_view text, const TFilterFlags& flags);
  // The same for cursor's filter list (made with the front's forwards).
  TFilter(TDataCursor& cursor, TFilterCallback callback, void* callbackData, TExpToken* expression,
          std::string_view text, const TFilterFlags& flags);
  // An independent filter owning expression, which the cursor's
  // OptimizeExpression(*expression, estimateCosts) planned just now and
  // answered plannedLevel: that plan stands instead of a second one.
  TFilter(TCursorFilters& owner, bool estimateCosts, TExpToken* expression, TOptimizeLevel plannedLevel);
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  void MarkActive() { Active = true; }
  void MarkInactive() { Active = false; }
  // Narrows Records to the records that pass (mode: what it holds now;
  // holdsEverySlot: Records holds every record slot of the table;
  // bitsUnset: it stands for every slot, sized, but its bits are not set
  // yet: the build sets them before anything reads them, unless a
  // comparison through an index writes the whole set first).
  void BuildRecordSet(TFilterMode mode, bool holdsEverySlot = false, bool bitsUnset = false);
  // Re-tests one record: its bit is set when it passes, cleared otherwise.
  bool TestRecord(std::int32_t recordNo, const std::uint8_t* record);
  void ExcludeRecord(std::int32_t recordNo) { Records.ExcludeRecord(recordNo); }
  // Every constant of the tree that carries its source expression takes
  // that expression's value now (partial comparisons are not entered).
  void RefreshConstants(TLocaleId locale, TExpressionBinding* columns);

  // --- the record sets of an expression's nodes (through the indexes as
  //     far as each node's optimisation level says, record by record for
  //     the rest)

  // Narrows records (sized to the table's record slots) to node's records.
  void EvaluateNode(TRecordsBitmap& records, TExpToken& node, TFilterMode mode);
  // Its ways, each for the nodes it serves: a node without a column holds
  // for every record or none; NOT, sign, AND and OR combine the sets of
  // their operands (false: node is none of them); a condition an index
  // serves reads its key ranges (false: no index serves it now, records
  // untouched but for its bits set).
  void EvaluateWithoutColumn(TRecordsBitmap& records, TExpToken& node, TFilterMode mode);
  bool EvaluateConnective(TRecordsBitmap& records, TExpToken& node, TFilterMode mode, bool everySlot);
  void EvaluateAnd(TRecordsBitmap& records, TExpToken& node, bool everySlot);
  bool EvaluateThroughIndex(TRecordsBitmap& records, TExpToken& node);
  bool EvaluateTextCondition(TRecordsBitmap& records, TExpToken& node, const TIndexCondition& condition);
  bool EvaluateInList(TRecordsBitmap& records, TExpToken& node, const TIndexCondition& condition,
                      TCursorKeyRanges& ranges, bool caseInsensitive);
  // records := the records whose column (the first key field of the index
  // whose keys ranges builds and scans, of letter case rule
  // caseInsensitive) compares by op with constant, over partialLength
  // characters when that is not 0. False, records untouched, when no key
  // stands for the constant.
  bool EvaluateComparison(TRecordsBitmap& records, TExpCode op, std::int32_t partialLength, const TExpToken* constant,
                          const TIndexCondition& column, TCursorKeyRanges& ranges, bool caseInsensitive);
  // The same for BETWEEN and NOT BETWEEN.
  bool EvaluateBetween(TRecordsBitmap& records, TExpCode op, const TExpToken* high, const TExpToken* low,
                       const TIndexCondition& column, TCursorKeyRanges& ranges, bool caseInsensitive);
  // records := the records whose field fieldNo holds every word of text,
  // from the full-text index (made active).
  void EvaluateTextSearch(TRecordsBitmap& records, std::int32_t fieldNo, std::string_view text,
                          std::string_view fieldName);
  void EvaluateByRecords(TRecordsBitmap& records, TExpToken* node, TFilterMode mode);

  // Chooses the index that serves column and answers the range building
  // and scanning on it, and its letter case rule; nullptr when no index
  // serves column. From the list's second build of a set on (a prepared
  // statement run again) the list's own index parts take the index; the
  // first build (a cursor made for one statement) switches the cursor's
  // own index, which the build puts back: that costs less than making the
  // parts.
  TCursorKeyRanges* RangesFor(const TIndexCondition& column, bool& caseInsensitive);

  // A set of records' slots, empty, for the work of one node while the
  // set is built; ReleaseScratchSet gives back the last one taken. The
  // first few levels are kept from one build to the next, so that building
  // the set again (a prepared statement run with new values) allocates
  // nothing; deeper ones are made and freed each time.
  TRecordsBitmap& TakeScratchSet(const TRecordsBitmap& records);
  void ReleaseScratchSet();

  // The list that owns the filter, and the peers it works through.
  TCursorFilters& Owner;
  const TFilterPeers& Peers;
  bool OwnsExpression = false;
  std::string Text;
  TExpToken* Expression = nullptr;
  void* CallbackData = nullptr;
  TFilterCallback Callback;
  TRecordsBitmap Records;
  bool Active = false;
  bool IsCallback = false;
  // 0 un-optimised: every record is evaluated.
  std::uint8_t OptimizeLevel = 0;
  // Evaluated only on the records that pass the active filters ahead of it.
  bool Dependent = false;
  bool Rewritten = false;
  bool EstimateCosts = false;

 private:
  std::unique_ptr<TExpToken> OwnedTree;
  // The cursor's index and place, kept while BuildRecordSet works through
  // other indexes; made once per index file (it holds a page of it).
  std::unique_ptr<TIndexChoice> SavedChoice;
  const TIndexFile* SavedChoiceFile = nullptr;
  bool ChoiceSaved = false;
  std::vector<std::unique_ptr<TRecordsBitmap>> ScratchSets;
  std::size_t ScratchSetsTaken = 0;
  // Records holds every record slot as the build of its set begins: the
  // top node may narrow it in place (read and cleared by EvaluateNode).
  bool RecordsHoldEverySlot = false;
  // Records stands for every slot but its bits are not set yet
  // (BuildRecordSet's bitsUnset); SetUnsetRecords sets them.
  bool RecordsUnset = false;
  // Sets the bits of records when it is Records and they are still unset.
  void SetUnsetRecords(TRecordsBitmap& records) {
    if (&records != &Records || !RecordsUnset) return;
    RecordsUnset = false;
    Records.SetAll();
  }
  // records, Records with its bits unset, was written whole.
  void RecordsWritten(const TRecordsBitmap& records) {
    if (&records == &Records) RecordsUnset = false;
  }
};

class TCursorFilters : private TExpressionBinding {
 public:
  static constexpr std::size_t MaxFilters = 64;

  explicit TCursorFilters(const TFilterPeers& peers);
  ~TCursorFilters() override;
  // The custom functions that filter texts may call, as declared when the
  // cursor was made; every evaluation of a filter passes them on.
  const TCustomFunctionCatalog* CustomFunctions() const { return &Functions; }
  TCursorFilters(const TCursorFilters&) = delete;
  TCursorFilters& operator=(const TCursorFilters&) = delete;

  // --- the filter list

  // A new, inactive filter: from text when given, else on tree (owned when
  // ownsExpression), else calling callback. 9482 past 64 filters, 10051 for
  // a text that does not parse or is not a condition, or without any of
  // the three.
  TFilter& AddFilter(void* userData, const char* text, TFilterCallback callback, TExpToken* tree,
                     const TFilterFlags& flags = {});
  // AddFilter of an owned tree, independent, for a caller that planned the
  // tree through this cursor's OptimizeExpression(*tree, estimateCosts) an
  // instant ago (answered plannedLevel) and changed nothing since, such as
  // the SQL engine deciding where a WHERE condition goes: planning it again
  // would find the same.
  TFilter& AddPlannedFilter(TExpToken* tree, bool estimateCosts, TOptimizeLevel plannedLevel);
  // nullptr: all. 10050 for a filter not in the list.
  void DropFilter(TFilter* filter);
  // Takes filter (nullptr: every filter) off the list and frees it without
  // a new position or record set: a remote cursor's filters are applied by
  // its server. 10506 (no such filter) as DropFilter.
  void ForgetFilter(TFilter* filter);
  void ActivateFilter(TFilter* filter, TFilterPlace place = TFilterPlace::Kept);
  void DeactivateFilter(TFilter* filter);
  // After the SQL engine gave its outer-query expressions new values: the
  // constants standing for them take the new values (evaluated with locale
  // and columns), and the filter's set is built anew.
  void ApplyFilter(TFilter& filter, TLocaleId locale, TExpressionBinding* columns);
  std::size_t FilterCount() const { return List.size(); }
  TFilter& FilterAt(std::size_t n) const { return *List[n]; }
  double LastFilterTime() const { return FilterSeconds; }
  bool HasActiveCallbackFilter() const;

  // --- the filtered state

  // Some filter is active: navigation walks the filtered record set.
  bool Filtered() const { return FilterActive; }
  void UpdateFilteredState();
  const TRecordsBitmap& FilterBitmap() const { return Combined; }
  std::int32_t FilteredCount() const { return Count; }

  // Whether record recordNo (buffer record) passes the range and every
  // active filter; the sets are brought up to date for it on the way.
  bool RecordPassesFilters(std::int32_t recordNo, const std::uint8_t* record);
  // Whether the set of every active filter but leftOut holds record
  // recordNo, as the sets stand (no record is read or tested again).
  bool InActiveSetsBut(const TFilter* leftOut, std::int32_t recordNo) const;
  // Counts the changes of the active filters' sets and of which filters are
  // active: what a caller derived from the sets holds while the count
  // stays.
  std::uint64_t SetsStamp() const { return SetChanges; }

  // --- recomputing, in this order, whenever the table or the index changed

  void RebuildAllFilters();
  void RecountFilteredRecords();
  void BuildFilterKeyList();

  // --- upkeep after this cursor's own writes

  void FilterRecordChanged(std::int32_t recordNo, const std::uint8_t* record);
  void FilterRecordDeleted(std::int32_t recordNo);
  // The record's entry leaves the key list and comes back under its new
  // key when it is in the filtered set.
  void UpdateFilterKeyList(std::int32_t recordNo, const std::uint8_t* record);
  void RemoveFromFilterKeyList(std::int32_t recordNo);

  // --- the key list (sorted keys of a small filtered set)

  // The list is built for the active index and navigation may use it.
  bool KeyListUsable() const;
  std::int32_t KeyListCount() const { return static_cast<std::int32_t>(Keys.size()); }
  const std::uint8_t* KeyListKey(std::int32_t n) const { return Keys[static_cast<std::size_t>(n)].Key.data(); }
  std::int32_t KeyListRecordNo(std::int32_t n) const { return Keys[static_cast<std::size_t>(n)].RecordNo; }
  std::int32_t FilterKeyIndex() const { return KeyIndex; }
  std::int32_t FilterKeyPosition() const { return KeyPosition; }
  void SetFilterKeyPosition(std::int32_t n) { KeyPosition = n; }
  // Binary search for key: found, or the insertion point (the first entry
  // above key) in position.
  bool FindFilterKey(const std::uint8_t* key, std::int32_t& position) const;
  void ClearFilterKeyList();

  // --- record-by-record evaluation

  bool EvaluateFilterRecord(const std::uint8_t* record, std::int32_t recordNo, const TFilterCallback& callback,
                            void* data, TExpToken* tree, TRecordsBitmap& records);
  void FilterRecordsByEvaluation(TRecordsBitmap& records, TExpToken* tree, const TFilterCallback& callback, void* data,
                                 TFilterMode mode);
  void ExcludeDeletedRecords(TRecordsBitmap& records);

  // --- locating without an index

  // Moves onto the first record, in the active order, whose listed fields
  // equal those of values (a record buffer; a field whose flag byte is 0
  // asks for NULL); the last field, a string, compared over its first
  // partialLength characters when that is not 0. Found: the record is
  // copied into record (when not empty). Not found: the cursor goes back
  // where it was. A temporary filter does the work.
  bool LocateByFilter(std::span<const std::int16_t> fieldNumbers, std::span<std::uint8_t> record,
                      std::uint16_t partialLength, bool caseInsensitive, const std::uint8_t* values);

  // Closed cursor: no filters, no state.
  void Clear();

  // What the filters' column nodes are bound to.
  const TExpressionBinding* Binding() const { return this; }
  // The index parts that the filters' key range scans work through, made
  // on first use and forgotten when the cursor closes.
  TFilterIndexScan& IndexScan();
  // Counts a build of a filter's set; from the second one on, its key range
  // scans go through IndexScan().
  void CountSetBuild() {
    if (SetBuilds < 2) ++SetBuilds;
  }
  bool ScansOwnIndex() const { return SetBuilds > 1; }
  const TFilterPeers& Peers() const { return Peer; }

 private:
  struct TKeyEntry {
    std::vector<std::uint8_t> Key;
    std::int32_t RecordNo = 0;
  };

  void GetColumnValue(const void* recordContext, TExpToken& column) override;
  bool TextSearch(std::uint16_t fieldNo, std::string_view columnName, std::string_view words,
                  std::string_view text) override;
  std::int32_t TextOccurs(std::uint16_t fieldNo, std::string_view columnName, std::string_view words,
                          std::string_view text) override;
  std::unique_ptr<TExpToken> ParseFilterText(std::string_view text, bool noPartialCompare, bool caseInsensitive);
  bool LookupFilterColumn(TExpToken& column);
  void InsertFilter(std::unique_ptr<TFilter> filter);
  std::size_t IndexOf(const TFilter* filter) const;
  bool RangeApplies() const;
  std::int32_t PhysicalCount() const;
  void RebuildRangeRecordSet();
  void RebuildFilter(TFilter& filter, bool rangeBuilt);
  // Whether key (of the active index) lies in the range; the range set
  // follows the answer.
  bool TestRange(std::int32_t recordNo, const std::uint8_t* record);
  // After activation, deactivation and dropping: the sets, the count, the
  // key list and (unless the caller sets it) the position, inside the
  // read bracket.
  void Recompute(TFilter* rebuilt, bool rebuild, TFilterPlace place = TFilterPlace::Kept);
  void InsertKeyEntry(TKeyEntry entry);

  const TFilterPeers Peer;
  std::vector<std::unique_ptr<TFilter>> List;
  bool FilterActive = false;
  TRecordsBitmap Combined;
  TRecordsBitmap RangeSet;
  std::int32_t Count = 0;
  std::vector<TKeyEntry> Keys;
  std::int32_t KeyIndex = -1;
  std::int32_t KeyPosition = 0;
  double FilterSeconds = 0;
  TEngineFunctionCatalog Functions;
  // What a record-by-record scan keeps for the next one.
  std::unique_ptr<TFilterScanStorage> ScanStorage;
  std::unique_ptr<TFilterIndexScan> Scan;
  std::uint8_t SetBuilds = 0;
  std::optional<TExpressionParser> Parser;
  std::optional<TExpressionVerifier> Verifier;
  std::uint64_t SetChanges = 0;
};

}  // namespace brisel
