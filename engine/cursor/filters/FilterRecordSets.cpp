// The record set of each node of an expression filter: key ranges of the
// indexes for the conditions they serve, bit-wise AND, OR and NOT for the
// connectives, record-by-record evaluation for the rest (and for any
// condition the indexes cannot serve when the set is built).
//
// Every set answers what the expression evaluator answers record by record,
// NULLs included: the evaluator's comparisons are two-valued (a NULL
// compares equal to NULL and unequal to any value; in an ordering a NULL
// text reads as the empty text, any other NULL satisfies none), and the
// key ranges below are built to select exactly those records.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterIndexScan.h"
#include "engine/cursor/filters/FilterOptimizer.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/ranges/CursorKeyRanges.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/OperatorEval.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/locales/TextIndexWords.h"

namespace brisel {

namespace {

using TKey = std::array<std::uint8_t, MaxIndexKeySize>;

TConditionOperator ConditionOperator(TExpCode code) { return static_cast<TConditionOperator>(code); }

// ExpressionHasColumn's answer, walked here without its general search: a
// set's build asks it of every node it reaches, and a condition's column
// mostly stands right at its left.
bool HasColumn(const TExpToken* node) {
  while (node != nullptr) {
    switch (node->Kind) {
      case TExpKind::Column: return true;
      case TExpKind::Unary: node = node->Left.get(); continue;
      case TExpKind::Binary:
      case TExpKind::PartialCompare:
        if (node->Left != nullptr && (node->Left->Kind == TExpKind::Column || HasColumn(node->Left.get()))) return true;
        node = node->Right.get();
        continue;
      case TExpKind::Extended:
      case TExpKind::Function:
        return std::any_of(node->Arguments.begin(), node->Arguments.end(),
                           [](const auto& argument) { return HasColumn(argument.get()); });
      default: return false;
    }
  }
  return false;
}

// How many nesting levels of scratch sets a filter keeps between builds.
constexpr std::size_t KeptScratchLevels = 4;

// A scratch set of filter's for the life of the object: the same record
// slots as records, empty.
class TScratchSet {
 public:
  TScratchSet(TFilter& filter, const TRecordsBitmap& records) : Filter(filter), Set(filter.TakeScratchSet(records)) {}
  ~TScratchSet() { Filter.ReleaseScratchSet(); }
  TScratchSet(const TScratchSet&) = delete;
  TScratchSet& operator=(const TScratchSet&) = delete;

  operator TRecordsBitmap&() { return Set; }

 private:
  TFilter& Filter;
  TRecordsBitmap& Set;
};

}  // namespace

TRecordsBitmap& TFilter::TakeScratchSet(const TRecordsBitmap& records) {
  if (ScratchSetsTaken == ScratchSets.size()) ScratchSets.push_back(std::make_unique<TRecordsBitmap>());
  TRecordsBitmap& set = *ScratchSets[ScratchSetsTaken];
  // Sized first: a failure leaves nothing taken.
  set.SetRecordCount(records.RecordCount());
  set.ClearAll();
  ++ScratchSetsTaken;
  return set;
}

void TFilter::ReleaseScratchSet() {
  if (ScratchSetsTaken == 0) return;
  --ScratchSetsTaken;
  // Sets below the kept levels go with their use.
  if (ScratchSetsTaken >= KeptScratchLevels) ScratchSets.resize(ScratchSetsTaken);
}

TCursorKeyRanges* TFilter::RangesFor(const TIndexCondition& column, bool& caseInsensitive) {
  TCursorOptimizer& optimizer = Peers.Optimizer;
  if (!Owner.ScansOwnIndex()) {
    if (!optimizer.SelectIndexForField(column.Field->FieldNo, column.CaseInsensitive, false)) return nullptr;
    caseInsensitive = Peers.Keys.CaseInsensitive();
    return &Peers.KeyRanges;
  }
  TFilterIndexScan& scan = Owner.IndexScan();
  const std::int32_t n = scan.IndexForField(optimizer, column.Field->FieldNo, column.CaseInsensitive);
  if (n < 0) return nullptr;
  scan.Select(static_cast<std::uint8_t>(n));
  caseInsensitive = scan.Keys.CaseInsensitive();
  return &scan.Ranges;
}

void TFilter::EvaluateByRecords(TRecordsBitmap& records, TExpToken* node, TFilterMode mode) {
  Owner.FilterRecordsByEvaluation(records, node, {}, nullptr, mode);
}

void TFilter::EvaluateNode(TRecordsBitmap& records, TExpToken& node, TFilterMode mode) {
  // Whether records is the filter's own set still holding every slot, as
  // the build of the set began; true for this first node alone.
  const bool everySlot = &records == &Records && RecordsHoldEverySlot;
  RecordsHoldEverySlot = false;
  if (records.RecordCount() == 0) return;
  // Records with its bits still unset (every slot) is set here before it
  // is read, but for an AND narrowed in place down its left and for a
  // comparison through an index, which writes the whole set unread.
  if (!HasColumn(&node)) {
    EvaluateWithoutColumn(records, node, mode);
    return;
  }
  if (node.Plan.OptimizeLevel != TOptimizeLevel::None) {
    if (EvaluateConnective(records, node, mode, everySlot)) return;
    if (EvaluateThroughIndex(records, node)) return;
  }
  // No index serves the node now (its index was deleted, or its constant
  // no longer has a key), or it is not to be optimised: the evaluator
  // answers it.
  SetUnsetRecords(records);
  EvaluateByRecords(records, &node, mode);
}

void TFilter::EvaluateWithoutColumn(TRecordsBitmap& records, TExpToken& node, TFilterMode mode) {
  TCursorFilters& filters = Owner;
  SetUnsetRecords(records);
  // A condition without a column holds for every record or for none.
  EvaluateExpression(node,
                     TEvaluationContext{.Locale = Peers.Fields.Locale(), .CustomFunctions = filters.CustomFunctions()});
  if (node.IsNull || !IsTrueValue(node)) {
    records.ClearAll();
  } else if (mode != TFilterMode::Restricted) {
    records.SetAll();
    filters.ExcludeDeletedRecords(records);
  }
}

bool TFilter::EvaluateConnective(TRecordsBitmap& records, TExpToken& node, TFilterMode mode, bool everySlot) {
  switch (node.Kind) {
    case TExpKind::Unary:
      SetUnsetRecords(records);
      if (node.Code == TExpCode::Not && node.Left) {
        EvaluateNode(records, *node.Left, TFilterMode::Unrestricted);
        records.InvertAll();
        Owner.ExcludeDeletedRecords(records);
        return true;
      }
      if ((node.Code == TExpCode::Negate || node.Code == TExpCode::Plus) && node.Left) {
        EvaluateNode(records, *node.Left, mode);
        return true;
      }
      return false;
    case TExpKind::Binary:
      if (node.Code == TExpCode::And && node.Left && node.Right) {
        EvaluateAnd(records, node, everySlot);
        return true;
      }
      if (node.Code == TExpCode::Or && node.Left && node.Right) {
        SetUnsetRecords(records);
        TScratchSet scratch(*this, records);
        TRecordsBitmap& left = scratch;
        left.CopyFrom(records);
        EvaluateNode(left, *node.Left, TFilterMode::Unrestricted);
        records.SetAll();
        EvaluateNode(records, *node.Right, TFilterMode::Unrestricted);
        records.OrWith(left);
        return true;
      }
      return false;
    default: return false;
  }
}

void TFilter::EvaluateAnd(TRecordsBitmap& records, TExpToken& node, bool everySlot) {
  // A set that holds every slot needs no copy of its own: the left side's
  // set, narrowed by the set, is the left side's set; and a right side
  // tested record by record only narrows what it is given (a prepared
  // statement's filter of an index range and a residual test is built so
  // at every run).
  if (everySlot && node.Right->Plan.OptimizeLevel == TOptimizeLevel::None) {
    // Still every slot for the left side (an AND chain goes so down its
    // left).
    RecordsHoldEverySlot = true;
    EvaluateNode(records, *node.Left, TFilterMode::Restricted);
    SetUnsetRecords(records);
    EvaluateNode(records, *node.Right, TFilterMode::Restricted);
    return;
  }
  SetUnsetRecords(records);
  TScratchSet scratch(*this, records);
  TRecordsBitmap& left = scratch;
  left.CopyFrom(records);
  EvaluateNode(left, *node.Left, TFilterMode::Restricted);
  left.AndWith(records);
  records.CopyFrom(left);
  EvaluateNode(records, *node.Right, TFilterMode::Restricted);
  records.AndWith(left);
}

bool TFilter::EvaluateThroughIndex(TRecordsBitmap& records, TExpToken& node) {
  TCursorOptimizer& optimizer = Peers.Optimizer;
  const TIndexCondition condition = optimizer.AnalyzeCondition(node);
  if (condition.Kind != TIndexConditionKind::Comparison) SetUnsetRecords(records);
  if (condition.Kind == TIndexConditionKind::TextSearch) return EvaluateTextCondition(records, node, condition);
  if (condition.Kind == TIndexConditionKind::None) return false;
  bool caseInsensitive = false;
  TCursorKeyRanges* ranges = RangesFor(condition, caseInsensitive);
  if (ranges == nullptr) return false;
  switch (condition.Kind) {
    case TIndexConditionKind::Comparison:
      if (!EvaluateComparison(records, node.Code, condition.PartialLength, node.Right.get(), condition, *ranges,
                              caseInsensitive)) {
        return false;
      }
      RecordsWritten(records);
      return true;
    case TIndexConditionKind::InList: return EvaluateInList(records, node, condition, *ranges, caseInsensitive);
    case TIndexConditionKind::Between:
      return EvaluateBetween(records, node.Code, node.GetArgument(2), node.GetArgument(1), condition, *ranges,
                             caseInsensitive);
    default: return false;
  }
}

bool TFilter::EvaluateTextCondition(TRecordsBitmap& records, TExpToken& node, const TIndexCondition& condition) {
  const TExpToken& search = *node.Left->GetArgument(0);
  if (!Peers.Optimizer.TextSearchIndexable(search, condition.Field->FieldNo)) return false;
  const TTextSearchOutcome outcome = TextSearchOutcome(node.Code, *node.Right, Peers.Fields.Locale());
  if (outcome.WhenTrue == outcome.WhenFalse) {
    // Every record, or none, whatever its words.
    if (outcome.WhenTrue) {
      records.SetAll();
      Owner.ExcludeDeletedRecords(records);
    } else {
      records.ClearAll();
    }
    return true;
  }
  EvaluateTextSearch(records, condition.Field->FieldNo, search.GetString(), condition.Field->FieldName);
  if (outcome.WhenFalse) {
    records.InvertAll();
    Owner.ExcludeDeletedRecords(records);
  }
  return true;
}

bool TFilter::EvaluateInList(TRecordsBitmap& records, TExpToken& node, const TIndexCondition& condition,
                             TCursorKeyRanges& ranges, bool caseInsensitive) {
  const bool in = node.Code == TExpCode::In;
  TScratchSet combinedScratch(*this, records);
  TScratchSet valueScratch(*this, records);
  TRecordsBitmap& combined = combinedScratch;
  TRecordsBitmap& value = valueScratch;
  bool first = true;
  const bool usable = VisitListOperands(node, [&](const TExpToken* operand) {
    if (!EvaluateComparison(value, in ? TExpCode::Equal : TExpCode::NotEqual, 0, operand, condition, ranges,
                            caseInsensitive)) {
      return false;
    }
    if (first)
      combined.CopyFrom(value);
    else if (in)
      combined.OrWith(value);
    else
      combined.AndWith(value);
    first = false;
    return true;
  });
  if (!usable) return false;
  records.CopyFrom(combined);
  return true;
}

bool TFilter::EvaluateComparison(TRecordsBitmap& records, TExpCode op, std::int32_t partialLength,
                                 const TExpToken* constant, const TIndexCondition& column, TCursorKeyRanges& ranges,
                                 bool caseInsensitive) {
  TCursorOptimizer& optimizer = Peers.Optimizer;
  // Only the column's part of the low key is written here; the range
  // building writes every other byte of the active index's key in both
  // (a prepared statement builds this set at every run: clearing two whole
  // key buffers would cost more than the key range itself).
  TKey low;   // NOLINT(cppcoreguidelines-pro-type-member-init)
  TKey high;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  const TFieldDefinition& field = *column.Field;
  const TConstantKey kind = optimizer.EncodeConstantKeyPrefix(
      column, constant, std::span(low.data(), static_cast<std::size_t>(FieldKeySize(field)) + 1), caseInsensitive);
  if (kind == TConstantKey::Unusable) return false;
  const TDataType type = field.DataType;
  const bool text = type == TDataType::String;
  const bool noValue = kind == TConstantKey::Null;
  // Nothing is below NULL; and only a text (read as empty) is above it.
  if (noValue && (op == TExpCode::Less || (!text && op == TExpCode::Greater))) {
    records.ClearAll();
    return true;
  }
  const std::int32_t fieldKeySize = FieldKeySize(field);
  const std::int32_t partial = constant != nullptr ? optimizer.PartialKeyLength(*constant, partialLength) : 0;
  if (op != TExpCode::NotEqual || noValue) {
    ranges.BuildConditionRange(ConditionOperator(op), type, false, noValue, high.data(), low.data(), partial,
                               fieldKeySize);
    ranges.ScanKeyRange(low.data(), high.data(), records);
    return true;
  }
  if (partial > 0) {
    ranges.BuildConditionRange(TConditionOperator::Equal, type, false, false, high.data(), low.data(), partial,
                               fieldKeySize);
    ranges.ScanKeyRange(low.data(), high.data(), records);
    records.InvertAll();
    Owner.ExcludeDeletedRecords(records);
    return true;
  }
  // The values below and above, NULLs included (NULL is unequal to any
  // value).
  TKey upperLow = low;
  TKey upperHigh{};
  ranges.BuildConditionRange(TConditionOperator::Less, type, true, false, high.data(), low.data(), 0, fieldKeySize);
  ranges.BuildConditionRange(TConditionOperator::Greater, type, true, false, upperHigh.data(), upperLow.data(), 0,
                             fieldKeySize);
  TScratchSet upperScratch(*this, records);
  TRecordsBitmap& upper = upperScratch;
  ranges.ScanKeyRange(low.data(), high.data(), records);
  ranges.ScanKeyRange(upperLow.data(), upperHigh.data(), upper);
  records.OrWith(upper);
  return true;
}

bool TFilter::EvaluateBetween(TRecordsBitmap& records, TExpCode op, const TExpToken* high, const TExpToken* low,
                              const TIndexCondition& column, TCursorKeyRanges& ranges, bool caseInsensitive) {
  TCursorOptimizer& optimizer = Peers.Optimizer;
  // As for a comparison, only the column's part of each key is written
  // here; the range building writes the rest.
  TKey lowKey;   // NOLINT(cppcoreguidelines-pro-type-member-init)
  TKey highKey;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  const TFieldDefinition& field = *column.Field;
  const auto prefix = [&field](TKey& key) {
    return std::span(key.data(), static_cast<std::size_t>(FieldKeySize(field)) + 1);
  };
  const TConstantKey lowKind = optimizer.EncodeConstantKeyPrefix(column, low, prefix(lowKey), caseInsensitive);
  const TConstantKey highKind = optimizer.EncodeConstantKeyPrefix(column, high, prefix(highKey), caseInsensitive);
  if (lowKind == TConstantKey::Unusable || highKind == TConstantKey::Unusable) return false;
  const TDataType type = field.DataType;
  const bool text = type == TDataType::String;
  const bool lowNull = lowKind == TConstantKey::Null;
  const bool highNull = highKind == TConstantKey::Null;
  const std::int32_t fieldKeySize = FieldKeySize(field);
  const bool between = op == TExpCode::Between;
  if (!text && lowNull != highNull) {
    // A value is never both at least NULL and at most a value: BETWEEN
    // holds for no record, NOT BETWEEN for every one.
    if (between) {
      records.ClearAll();
    } else {
      records.SetAll();
      Owner.ExcludeDeletedRecords(records);
    }
    return true;
  }
  if (between || lowNull || highNull) {
    ranges.BuildConditionRange(TConditionOperator::Between, type, false, lowNull && highNull, highKey.data(),
                               lowKey.data(), 0, fieldKeySize);
    ranges.ScanKeyRange(lowKey.data(), highKey.data(), records);
    if (!between) {
      // With a NULL bound the halves below and above do not add up to the
      // complement; the complement itself does.
      records.InvertAll();
      Owner.ExcludeDeletedRecords(records);
    }
    return true;
  }
  TKey belowHigh{};
  TKey aboveHigh{};
  ranges.BuildConditionRange(TConditionOperator::Less, type, true, false, belowHigh.data(), lowKey.data(), 0,
                             fieldKeySize);
  TKey aboveLow = highKey;
  ranges.BuildConditionRange(TConditionOperator::Greater, type, true, false, aboveHigh.data(), aboveLow.data(), 0,
                             fieldKeySize);
  TScratchSet aboveScratch(*this, records);
  TRecordsBitmap& above = aboveScratch;
  ranges.ScanKeyRange(lowKey.data(), belowHigh.data(), records);
  ranges.ScanKeyRange(aboveLow.data(), aboveHigh.data(), above);
  records.OrWith(above);
  return true;
}

void TFilter::EvaluateTextSearch(TRecordsBitmap& records, std::int32_t fieldNo, std::string_view text,
                                 std::string_view fieldName) {
  TCursorTextIndex& textIndex = Peers.TextIndex;
  TLocaleStringList words;
  textIndex.SplitTextWords(fieldName, true, false, words, text);
  records.ClearAll();
  Peers.Keys.SelectIndex(static_cast<std::uint8_t>(TextIndexNumber));
  TScratchSet wordScratch(*this, records);
  TRecordsBitmap& word = wordScratch;
  bool first = true;
  for (const auto& entry : words) {
    std::string_view searched = entry.Text;
    const bool prefix = !searched.empty() && searched.back() == '*';
    if (prefix) {
      searched.remove_suffix(1);
    } else if (textIndex.IsStopWord(searched)) {
      continue;
    }
    TKey low{};
    TKey high{};
    textIndex.BuildWordKey(low.data(), fieldNo, searched, 0);
    // A prefix compares its bytes of the word, a lone "*" the field number
    // only; a word compares whole.
    const auto wordBytes = static_cast<std::int32_t>(std::min(searched.size(), MaxTextIndexWordLength));
    if (prefix && wordBytes == 0) {
      high = low;
      Peers.KeyRanges.FillKeyLow(low.data(), 1);
      Peers.KeyRanges.FillKeyHigh(high.data(), 1);
    } else {
      Peers.KeyRanges.BuildConditionRange(TConditionOperator::Equal, TDataType::String, false, false, high.data(),
                                          low.data(), prefix ? wordBytes : 0,
                                          static_cast<std::int32_t>(TextKeyOffsets::RecordID) - 1);
    }
    Peers.KeyRanges.ScanKeyRange(low.data(), high.data(), word);
    if (first) {
      records.CopyFrom(word);
      first = false;
    } else {
      records.AndWith(word);
    }
  }
  if (first) {
    // Only stop words: a text is searched for nothing, which every text
    // holds.
    records.SetAll();
    Owner.ExcludeDeletedRecords(records);
  }
}

}  // namespace brisel
