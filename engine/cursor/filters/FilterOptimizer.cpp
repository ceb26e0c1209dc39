/*
 * Decides how far a table's indexes can answer a filter tree and which condition of an AND chain
 * should come first. A bottom-up pass reads each candidate node as column, operator and constant,
 * looks for a serving index, checks that the constants have keys, and stores a level and, on
 * request, estimates in the node's Plan. Parent nodes combine the plans of their operands, so
 * operands must be optimised before their parent. Reordering reads only those stored plans and
 * therefore has to follow a pass over the same tree. Key counts come from the cursor's active
 * index, which is switched during the pass and restored by a scope object.
 */
#include "engine/cursor/filters/FilterOptimizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/ranges/CursorKeyRanges.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/expr/OperatorEval.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

using L = TOptimizeLevel;

// These comparisons depend on the order of values and not only on equality, which is why LOWER of
// a column cannot serve them.
bool IsOrdering(TExpCode code) {
  return IsComparisonCode(code) && code != TExpCode::Equal && code != TExpCode::NotEqual;
}

bool IsConstant(const TExpToken* node) { return node != nullptr && node->Kind == TExpKind::Constant; }

bool IsAnd(const TExpToken& node) {
  return node.Kind == TExpKind::Binary && node.Code == TExpCode::And && node.Left && node.Right;
}

// Comparing ranks is meaningful only while the values of TOptimizeLevel grow from None through
// Partial to Full.
int LevelRank(L level) { return static_cast<int>(level); }

}  // namespace

// Evaluates the comparison twice, once with a Boolean answer of 1 and once with 0, so no operator
// needs its own rule here. Comparing with = TRUE gives WhenTrue only, and <> TRUE gives WhenFalse
// only.
TTextSearchOutcome TextSearchOutcome(TExpCode code, const TExpToken& constant, TLocaleId locale) {
  TExpToken answer;
  answer.DataType = TDataType::Boolean;
  answer.SetDataSize(2);
  TTextSearchOutcome outcome;
  answer.SetWord(1);
  outcome.WhenTrue = CompareValues(code, answer, constant, locale);
  answer.SetWord(0);
  outcome.WhenFalse = CompareValues(code, answer, constant, locale);
  return outcome;
}

// ---------------------------------------------------------------------------
// Reading a node as an index condition

TIndexCondition TCursorOptimizer::AnalyzeCondition(const TExpToken& node) const {
  TIndexCondition condition;
  const TDataTable* table = State.Table();
  if (table == nullptr) return condition;
  const TExpressionBinding* own = Filters.Binding();
  // A column of this table: bound to nothing yet or to this cursor's
  // filters (an SQL statement binds the columns of its other tables).
  const auto tableColumn = [&](const TExpToken* column) -> const TFieldDefinition* {
    if (column == nullptr || column->Kind != TExpKind::Column || column->FieldNumber == 0) return nullptr;
    if (column->Binding != nullptr && column->Binding != own) return nullptr;
    // The type in the token must agree with the table's definition, because constants are later
    // checked and encoded by the field's type, not by the token's.
    const TFieldDefinition* field = table->FindFieldDef(column->FieldNumber);
    if (field == nullptr || field->DataType != column->DataType) return nullptr;
    return field;
  };
  // The column operand of a comparison: the column itself, or when the
  // comparison ignores case an UPPER or LOWER call of it. LOWER serves
  // only equality: the index holds the upper-cased texts, whose order is
  // not that of the lower-cased ones ("_" lies between "Z" and "a").
  const auto columnOperand = [&](const TExpToken* operand, bool ignoresCase, bool ordering) {
    // An UPPER or LOWER call in a comparison that respects case takes the other branch and is then
    // refused by tableColumn, since a function node is not a column.
    if (ignoresCase && IsCaseFunctionOfColumn(operand)) {
      if (ordering && operand->Code == TExpCode::Lower) return false;
      condition.Column = operand->GetArgument(0);
      condition.CaseInsensitive = true;
    } else {
      condition.Column = operand;
      condition.CaseInsensitive = false;
    }
    condition.Field = tableColumn(condition.Column);
    return condition.Field != nullptr;
  };

  TIndexConditionKind kind = TIndexConditionKind::None;
  switch (node.Kind) {
    case TExpKind::Binary: {
      // Only the form with the constant on the right is recognised; a constant on the left leaves
      // the kind None and the node is tested on the records.
      if (!IsComparisonCode(node.Code) || !IsConstant(node.Right.get()) || !node.Left) break;
      const TExpToken& left = *node.Left;
      // Argument 0 is the search text and argument 1 the column. The break below also applies when
      // the checks fail, so a TEXTSEARCH call is not tried as an ordinary column operand.
      if (left.Kind == TExpKind::Function && left.Code == TExpCode::TextSearch) {
        condition.Column = left.GetArgument(1);
        condition.Field = tableColumn(condition.Column);
        if (IsConstant(left.GetArgument(0)) && condition.Field != nullptr &&
            TextIndex.IsTextIndexField(condition.Field->FieldNo))
          kind = TIndexConditionKind::TextSearch;
        break;
      }
      if (columnOperand(&left, node.CaseInsensitive, IsOrdering(node.Code))) kind = TIndexConditionKind::Comparison;
      break;
    }
    case TExpKind::PartialCompare: {
      if (node.Code != TExpCode::Equal && node.Code != TExpCode::NotEqual) break;
      if (!IsConstant(node.Right.get()) || !node.Left) break;
      if (!columnOperand(node.Left.get(), node.CaseInsensitive, false)) break;
      // A plain column compared without case asks for the comparison's own
      // rule of the index.
      if (node.Left->Kind == TExpKind::Column) condition.CaseInsensitive = node.CaseInsensitive;
      // Zero stands for a comparison of the whole value, and a negative length is treated the same
      // way.
      condition.PartialLength = std::max(node.CompareLength, 0);
      // Under a collation the texts that begin alike do not lie together in
      // index order: letter case and accents weigh only after all the
      // letters ("BQ" sorts between "b" and "bz").
      if (condition.PartialLength > 0 && Fields.Locale() != DefaultLocale) break;
      kind = TIndexConditionKind::Comparison;
      break;
    }
    case TExpKind::Extended: {
      const bool list = node.Code == TExpCode::In || node.Code == TExpCode::NotIn;
      const bool range = node.Code == TExpCode::Between || node.Code == TExpCode::NotBetween;
      if (!list && !range) break;
      // The three arguments are the tested operand, the low bound and the high bound, in that
      // order.
      if (range && node.ArgumentCount() != 3) break;
      if (list && ListOperandCount(node) < 1) break;
      // List constants are constants; only the argument operands are looked at.
      bool constants = true;
      for (std::size_t i = 1; i < node.ArgumentCount(); ++i) constants = constants && IsConstant(node.GetArgument(i));
      // BETWEEN depends on index order and so passes range as the ordering flag: LOWER(column) is
      // accepted for IN but refused for BETWEEN.
      if (!constants || !columnOperand(node.GetArgument(0), node.CaseInsensitive, range)) break;
      kind = list ? TIndexConditionKind::InList : TIndexConditionKind::Between;
      break;
    }
    default: break;
  }
  condition.Kind = kind;
  // The helpers may have filled Column and Field before a later check refused the node. Clearing
  // them keeps the rule that both are null whenever Kind is None.
  if (kind == TIndexConditionKind::None) {
    condition.Column = nullptr;
    condition.Field = nullptr;
  }
  return condition;
}

// Builds an image of the field as a record would hold it, then has that image encoded like a
// stored value. The condition must have a Field, and the key bytes may be used only when the
// answer is Null or Value, since an Unusable answer can leave the prefix partly written.
TConstantKey TCursorOptimizer::EncodeConstantKeyPrefix(const TIndexCondition& condition, const TExpToken* constant,
                                                       std::span<std::uint8_t> key, bool caseInsensitive) const {
  // Clearing the span first is what makes the Null answer complete: its presence byte is already 0
  // and the value bytes after it are 0 too.
  std::fill(key.begin(), key.end(), std::uint8_t{0});
  if (constant == nullptr || constant->IsNull) return TConstantKey::Null;
  const TFieldDefinition& field = *condition.Field;
  if (constant->DataType != field.DataType) return TConstantKey::Unusable;
  // Only the field's own bytes of the value buffer are read: zeroing the
  // rest would cost more than the key itself.
  std::array<std::uint8_t, MaxKeyLength> value;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  if (field.PhysicalSize > value.size()) return TConstantKey::Unusable;
  // A short text has to be followed by zeros up to the field's size, or stale buffer bytes would
  // reach the encoder. With a PhysicalSize of 11, "abc" gives three letters and eight zeros.
  std::fill_n(value.data(), field.PhysicalSize, std::uint8_t{0});
  if (field.DataType == TDataType::String) {
    // A text longer than the field would be cut in its key and then match
    // values it does not equal.
    const std::string text = constant->GetString();
    // An equal size is refused as well, which leaves at least one zero byte after the text: a
    // PhysicalSize of 11 accepts at most 10 bytes.
    if (text.size() >= field.PhysicalSize) return TConstantKey::Unusable;
    std::memcpy(value.data(), text.data(), text.size());
  } else {
    // A width of zero or less marks a type without a fixed-size value here. The other two tests
    // keep the copy inside both the field's image and the constant's own data.
    const std::int32_t size = FixedValueWidth(field.DataType);
    if (size <= 0 || size > field.PhysicalSize || constant->GetDataSize() < size) return TConstantKey::Unusable;
    std::memcpy(value.data(), constant->GetValue(), static_cast<std::size_t>(size));
  }
  key[0] = 1;
  const TFieldKeyStatus status =
      EncodeFieldKey(field, std::span(value.data(), field.PhysicalSize),
                     key.first(static_cast<std::size_t>(FieldKeySize(field)) + 1), Fields.Locale(), caseInsensitive);
  // A key that is not exact could select records the constant does not equal, so anything short of
  // Exact is treated as having no key.
  if (status != TFieldKeyStatus::Exact) return TConstantKey::Unusable;
  return TConstantKey::Value;
}

// The result is a byte count in both cases, although under a locale partialLength counts
// characters. It can be shorter than asked when the text ends first: length 3 on "ab" gives 2.
std::int32_t TCursorOptimizer::PartialKeyLength(const TExpToken& constant, std::int32_t partialLength) const {
  if (partialLength <= 0) return 0;
  const std::string text = constant.GetString();
  if (Fields.Locale() == DefaultLocale)
    return std::min<std::int32_t>(partialLength, static_cast<std::int32_t>(text.size()));
  // Characters: whole UTF-8 sequences.
  std::int32_t characters = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Bytes of the form 10xxxxxx continue a character; any other byte starts one. Stopping only at
    // the start of the next character keeps the last one whole: for the bytes C3 A9 61 and a
    // length of 1, the loop stops at 61 and returns 2.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      if (characters == partialLength) break;
      ++characters;
    }
    ++at;
  }
  return static_cast<std::int32_t>(at);
}

// Splits the search text into words and checks only those ending in '*'. A table must be open, as
// it is used without a test for null.
bool TCursorOptimizer::TextSearchIndexable(const TExpToken& searchText, std::int32_t fieldNo) {
  const TFieldDefinition* field = State.Table()->FindFieldDef(fieldNo);
  if (field == nullptr) return false;
  TLocaleStringList words;
  TextIndex.SplitTextWords(field->FieldName, true, false, words, searchText.GetString());
  const TLocaleStringList& stopWords = TextIndex.GetTextIndexStopWords();
  for (const auto& entry : words) {
    std::string_view word = entry.Text;
    if (word.empty() || word.back() != '*') continue;
    // With the star removed, "th*" is compared as "th" with the first two characters of each stop
    // word, so a stop word "the" makes the whole search unindexable. A lone "*" leaves an empty
    // prefix, which any stop word begins with.
    word.remove_suffix(1);
    // Stop words have no entries, yet a text's stop word answers a prefix
    // when the text is searched itself.
    const auto length = static_cast<std::uint32_t>(
        Definitions.GetLocaleID() == DefaultLocale ? word.size() : std::count_if(word.begin(), word.end(), [](char c) {
          return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    for (const auto& stop : stopWords) {
      if (word.empty() || LocaleCompareStr(Definitions.GetLocaleID(), stop.Text, word, true, length) == 0) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Index choice

std::int32_t TCursorOptimizer::IndexForField(std::int32_t fieldNo, bool caseInsensitive, bool ignoreCase) const {
  const TDataTable* table = State.Table();
  if (table == nullptr) return -1;
  const TFieldDefinition* field = table->FindFieldDef(fieldNo);
  const bool text = field != nullptr && field->DataType == TDataType::String;
  std::int32_t best = -1;
  std::uint16_t bestSize = 0;
  // The upper bound is inclusive, so definition 0 is considered in addition to those numbered up
  // to GetIndexCount().
  for (std::int32_t n = 0; n <= table->GetIndexCount(); ++n) {
    const TIndexDefinition& index = table->GetIndexDef(n);
    if (index.KeyFieldCount == 0 || index.KeyFields[0] != fieldNo) continue;
    // The letter case rule matters only for text; for other types an index with either setting
    // will do.
    if (text && !ignoreCase && index.CaseInsensitive != caseInsensitive) continue;
    // The strict comparison keeps the lowest number among equal key sizes: with sizes 12, 8 and 8
    // the second index is chosen.
    if (best < 0 || index.KeySize < bestSize) {
      best = n;
      bestSize = index.KeySize;
    }
  }
  return best;
}

bool TCursorOptimizer::SelectIndexForField(std::int32_t fieldNo, bool caseInsensitive, bool ignoreCase) {
  const std::int32_t best = IndexForField(fieldNo, caseInsensitive, ignoreCase);
  if (best < 0) return false;
  Keys.SelectIndex(static_cast<std::uint8_t>(best));
  return true;
}

// ---------------------------------------------------------------------------
// Estimates

std::int64_t TCursorOptimizer::FullScanCost(std::int32_t count) const {
  // Widening the count before the multiplication keeps large tables from overflowing 32 bits. For
  // example, 100 records of 200 bytes cost 20,000.
  return static_cast<std::int64_t>(count) * Fields.GetRecordSize();
}

// Costs are bytes, so they compare directly with FullScanCost. The key size and compression are
// those of the active index, so the index that count belongs to must be active. For 1,000 keys of
// 20 bytes this gives 20,000 plus about 8,000, or about 6,000 when the keys are compressed.
std::int64_t TCursorOptimizer::IndexCost(std::int32_t count) const {
  const auto bytes = static_cast<long double>(count) * Keys.KeySize();
  const long double factor = Keys.Compression() != KeyCompression::None ? 0.3L : 0.4L;
  return static_cast<std::int64_t>(bytes) + static_cast<std::int64_t>(std::trunc(bytes * factor));
}

// The index serving the condition must already be active, because both the letter case rule of the
// key and the counted pages are taken from it.
std::int32_t TCursorOptimizer::EstimateConditionCount(TConditionOperator op, const TIndexCondition& condition,
                                                      std::int32_t partialLength, const TExpToken* constant) {
  // Only the column's part of the low key is written here: the range
  // building writes every other byte of the active index's key in both.
  std::array<std::uint8_t, MaxIndexKeySize> low;   // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::array<std::uint8_t, MaxIndexKeySize> high;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  const TFieldDefinition& field = *condition.Field;
  const TConstantKey kind = EncodeConstantKeyPrefix(
      condition, constant, std::span(low.data(), static_cast<std::size_t>(FieldKeySize(field)) + 1),
      Keys.CaseInsensitive());
  // Without a key there is nothing to count, so the estimate falls back to the whole table.
  if (kind == TConstantKey::Unusable) return Definitions.GetPhysicalRecordCount();
  const TDataType type = field.DataType;
  const bool text = type == TDataType::String;
  const bool noValue = kind == TConstantKey::Null;
  // Nothing sorts below a missing value, whose presence byte is 0. For types other than text, a
  // greater-than comparison with NULL is taken to select nothing either, while text goes on to be
  // counted.
  if (noValue && (op == TConditionOperator::Less || (!text && op == TConditionOperator::Greater))) return 0;
  const std::int32_t fieldKeySize = FieldKeySize(field);
  const std::int32_t partial = constant != nullptr ? PartialKeyLength(*constant, partialLength) : 0;
  if (op == TConditionOperator::NotEqual && !noValue) {
    // A partial inequality is counted as the complement of its equality range: 1,000 records of
    // which 40 begin alike give 960. The clamp at zero covers key and record counts that do not
    // agree.
    if (partial > 0) {
      Ranges.BuildConditionRange(TConditionOperator::Equal, type, false, false, high.data(), low.data(), partial,
                                 fieldKeySize);
      return std::max(0, Definitions.GetPhysicalRecordCount() - Ranges.CountKeysInRange(low.data(), high.data()));
    }
    // The encoded constant is copied before the first range is built, because building writes into
    // low as well as high. A whole-value inequality then becomes two ranges, one below the
    // constant and one above it.
    std::array<std::uint8_t, MaxIndexKeySize> upperLow = low;
    std::array<std::uint8_t, MaxIndexKeySize> upperHigh{};
    Ranges.BuildConditionRange(TConditionOperator::Less, type, true, false, high.data(), low.data(), 0, fieldKeySize);
    Ranges.BuildConditionRange(TConditionOperator::Greater, type, true, false, upperHigh.data(), upperLow.data(), 0,
                               fieldKeySize);
    return Ranges.CountKeysInRange(low.data(), high.data()) +
           Ranges.CountKeysInRange(upperLow.data(), upperHigh.data());
  }
  Ranges.BuildConditionRange(op, type, false, noValue, high.data(), low.data(), partial, fieldKeySize);
  return Ranges.CountKeysInRange(low.data(), high.data());
}

// ---------------------------------------------------------------------------
// Levels

TOptimizeLevel TCursorOptimizer::AndOptimizeLevels(TOptimizeLevel left, TOptimizeLevel right) {
  if (left == L::Full && right == L::Full) return L::Full;
  // One usable side is enough, since it narrows the records on which the other is tested: Full AND
  // None is Partial.
  if (left != L::None || right != L::None) return L::Partial;
  return L::None;
}

// Unlike AND, an OR needs both sides: records matching only the unindexed side would be missed by
// the other side's set. So Full OR None is None, while Full OR Partial is Partial.
TOptimizeLevel TCursorOptimizer::OrOptimizeLevels(TOptimizeLevel left, TOptimizeLevel right) {
  if (left == L::Full && right == L::Full) return L::Full;
  if (left != L::None && right != L::None) return L::Partial;
  return L::None;
}

TOptimizeLevel TCursorOptimizer::OptimizeExpression(TExpToken& node, bool estimateCosts) {
  if (State.Table() == nullptr) return L::None;
  // The recursion below may select other indexes to read their counts; this scope puts the
  // cursor's own choice back on every return.
  TIndexChoiceScope keep(Keys, Tree);
  return Optimize(node, estimateCosts);
}

// Recursive step of OptimizeExpression, which has already made sure there is a table and holds the
// scope that restores the active index.
TOptimizeLevel TCursorOptimizer::Optimize(TExpToken& node, bool estimateCosts) {
  TExpPlan& plan = node.Plan;
  const std::int32_t physical = Definitions.GetPhysicalRecordCount();
  // Start from the cost of reading the whole table, so that a node no index can serve keeps valid
  // estimates for its parent to combine.
  if (estimateCosts) {
    plan.EstimatedCount = physical;
    plan.EstimatedCost = FullScanCost(physical);
  }
  // Without a column the value is the same for all records, so no record has to be read to know
  // it.
  if (!ExpressionHasColumn(&node)) {
    plan.OptimizeLevel = L::Full;
    return plan.OptimizeLevel;
  }
  plan.OptimizeLevel = L::None;
  switch (node.Kind) {
    case TExpKind::Unary: {
      if (!node.Left) break;
      TExpToken& operand = *node.Left;
      const L level = Optimize(operand, estimateCosts);
      if (node.Code == TExpCode::Not) {
        // Inverting a set takes a pass over the records to drop the deleted
        // slots, so a NOT is never answered by the indexes alone.
        if (level == L::None) break;
        plan.OptimizeLevel = L::Partial;
        // The extra cost is that of reading the records counted for the operand: a count of 50
        // with 200-byte records adds 10,000.
        if (estimateCosts) {
          plan.EstimatedCount = operand.Plan.EstimatedCount;
          plan.EstimatedCost = operand.Plan.EstimatedCost + FullScanCost(operand.Plan.EstimatedCount);
        }
      } else if (node.Code == TExpCode::Negate || node.Code == TExpCode::Plus) {
        plan.OptimizeLevel = level;
        if (estimateCosts) {
          plan.EstimatedCount = operand.Plan.EstimatedCount;
          plan.EstimatedCost = operand.Plan.EstimatedCost;
        }
      }
      break;
    }
    case TExpKind::Binary:
      if (node.Code == TExpCode::And || node.Code == TExpCode::Or) {
        OptimizeAndOr(node, estimateCosts);
        break;
      }
      [[fallthrough]];
    default: {
      // Comparisons, partial comparisons, IN and BETWEEN all arrive here, as do nodes no index can
      // serve; the latter keep level None and the full scan estimates.
      const TIndexCondition condition = AnalyzeCondition(node);
      if (condition.Kind != TIndexConditionKind::None)
        plan.OptimizeLevel = OptimizeIndexCondition(node, condition, estimateCosts);
      break;
    }
  }
  return plan.OptimizeLevel;
}

namespace {

// The cast relies on both enumerations giving the comparison operators the same values. Callers
// pass only codes that the analysis accepted as comparisons.
TConditionOperator ConditionOperator(TExpCode code) { return static_cast<TConditionOperator>(code); }

}  // namespace

// Expects a condition whose Kind is not None, which guarantees the operands dereferenced below. A
// return of None leaves the node's full scan estimates in place, because the plan is written only
// at the end.
TOptimizeLevel TCursorOptimizer::OptimizeIndexCondition(TExpToken& node, const TIndexCondition& condition,
                                                        bool estimateCosts) {
  // Only whether each constant has a key is asked: its part of the key
  // alone is written, by the letter case rule of the index that serves the
  // column.
  std::array<std::uint8_t, MaxIndexKeySize> key;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  // Set by chooseIndex and read by keyKind through their captures, so an index must be chosen
  // before any constant is checked.
  bool caseInsensitive = false;
  const auto keyKind = [&](const TExpToken* constant) {
    const std::span prefix(key.data(), static_cast<std::size_t>(FieldKeySize(*condition.Field)) + 1);
    return EncodeConstantKeyPrefix(condition, constant, prefix, caseInsensitive);
  };
  // The index that serves the column, made active only where its key counts
  // are read: the estimates walk its branch pages through the cursor's own
  // index parts. Its letter case rule and whether it keeps statistics are
  // read from its definition (each switch of the active index copies the
  // description of the index, and puts back the cursor's own at the end).
  bool statistics = false;
  const auto chooseIndex = [&] {
    const std::int32_t best = IndexForField(condition.Field->FieldNo, condition.CaseInsensitive, false);
    if (best < 0) return false;
    const TIndexDefinition& index = State.Table()->GetIndexDef(best);
    caseInsensitive = index.CaseInsensitive;
    statistics = estimateCosts && !index.NoKeyStatistics;
    if (statistics) Keys.SelectIndex(static_cast<std::uint8_t>(best));
    return true;
  };
  std::int32_t count = 0;
  L level = L::Full;
  switch (condition.Kind) {
    case TIndexConditionKind::TextSearch: {
      const TExpToken& search = *node.Left->GetArgument(0);
      // This check comes before the index is selected and counted, so a search the entries cannot
      // answer costs no page reads.
      if (!TextSearchIndexable(search, condition.Field->FieldNo)) return L::None;
      // Comparing with FALSE selects the records without the words: the
      // complement of the entries' set, which a pass over the records
      // clears of deleted slots.
      const TTextSearchOutcome outcome = TextSearchOutcome(node.Code, *node.Right, Fields.Locale());
      if (outcome.WhenFalse && !outcome.WhenTrue) level = L::Partial;
      // Selecting the full-text index also makes IndexCost below work with that index's key size.
      Keys.SelectIndex(static_cast<std::uint8_t>(TextIndexNumber));
      count = Ranges.EstimateTextSearchCount(condition.Field->FieldNo, condition.Field->FieldName, search.GetString());
      break;
    }
    case TIndexConditionKind::Comparison: {
      if (!chooseIndex()) return L::None;
      if (keyKind(node.Right.get()) == TConstantKey::Unusable) return L::None;
      // A partial inequality is the complement of one range and so is only Partial; a whole-value
      // inequality is two ranges of its own and stays Full.
      if (node.Code == TExpCode::NotEqual && condition.PartialLength != 0) level = L::Partial;
      if (statistics)
        count =
            EstimateConditionCount(ConditionOperator(node.Code), condition, condition.PartialLength, node.Right.get());
      break;
    }
    case TIndexConditionKind::InList: {
      if (!chooseIndex()) return L::None;
      // One constant without a key rules the index out for the entire list, since the remaining
      // constants alone would not give the node's answer.
      const bool usable =
          VisitListOperands(node, [&](const TExpToken* operand) { return keyKind(operand) != TConstantKey::Unusable; });
      if (!usable) return L::None;
      if (statistics) {
        const TConditionOperator op =
            node.Code == TExpCode::In ? TConditionOperator::Equal : TConditionOperator::NotEqual;
        // Summing in 64 bits and clamping afterwards keeps a long list over a large table from
        // overflowing the 32-bit count.
        std::int64_t sum = 0;
        VisitListOperands(node, [&](const TExpToken* operand) {
          sum += EstimateConditionCount(op, condition, 0, operand);
          return true;
        });
        count = static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
      }
      break;
    }
    case TIndexConditionKind::Between: {
      if (!chooseIndex()) return L::None;
      const TExpToken* lowBound = node.GetArgument(1);
      const TExpToken* highBound = node.GetArgument(2);
      const TConstantKey lowKind = keyKind(lowBound);
      const TConstantKey highKind = keyKind(highBound);
      if (lowKind == TConstantKey::Unusable || highKind == TConstantKey::Unusable) return L::None;
      // NOT BETWEEN with a NULL bound is the complement of BETWEEN.
      if (node.Code == TExpCode::NotBetween && (lowKind == TConstantKey::Null || highKind == TConstantKey::Null))
        level = L::Partial;
      // For BETWEEN the smaller one-sided count is an upper limit on the result: if 700 records
      // lie at or below the high bound and 600 at or above the low one, the estimate is 600,
      // though fewer may satisfy both.
      if (statistics)
        count = std::min(EstimateConditionCount(TConditionOperator::LessOrEqual, condition, 0, highBound),
                         EstimateConditionCount(TConditionOperator::GreaterOrEqual, condition, 0, lowBound));
      break;
    }
    case TIndexConditionKind::None: return L::None;
  }
  // A Partial level adds the reading of the counted records to the index work, as the indexes
  // alone do not finish the answer.
  if (estimateCosts) {
    node.Plan.EstimatedCount = count;
    node.Plan.EstimatedCost = IndexCost(count) + (level == L::Partial ? FullScanCost(count) : 0);
  }
  return level;
}

// Optimises both operands, then combines their plans. The caller has set this node to None with
// full scan estimates, and those stay when an operand is missing or an OR cannot use the indexes.
void TCursorOptimizer::OptimizeAndOr(TExpToken& node, bool estimateCosts) {
  TExpPlan& plan = node.Plan;
  if (!node.Left || !node.Right) return;
  TExpPlan& left = node.Left->Plan;
  TExpPlan& right = node.Right->Plan;
  Optimize(*node.Left, estimateCosts);
  Optimize(*node.Right, estimateCosts);
  if (node.Code == TExpCode::Or) {
    plan.OptimizeLevel = OrOptimizeLevels(left.OptimizeLevel, right.OptimizeLevel);
    // Records matching both sides are counted twice, so the sum errs on the high side; it is
    // formed in 64 bits and clamped to fit the count.
    if (estimateCosts && plan.OptimizeLevel != L::None) {
      plan.EstimatedCount = static_cast<std::int32_t>(
          std::min<std::int64_t>(std::int64_t{left.EstimatedCount} + right.EstimatedCount, INT32_MAX));
      plan.EstimatedCost = left.EstimatedCost + right.EstimatedCost;
    }
    return;
  }
  if (!estimateCosts) {
    plan.OptimizeLevel = AndOptimizeLevels(left.OptimizeLevel, right.OptimizeLevel);
    return;
  }
  // Equal costs are charged once. This covers two unindexed sides, which both carry the cost of a
  // full scan although a single pass tests both conditions.
  if (left.EstimatedCost == right.EstimatedCost) {
    plan.EstimatedCount = std::min(left.EstimatedCount, right.EstimatedCount);
    plan.EstimatedCost = left.EstimatedCost;
    plan.OptimizeLevel = AndOptimizeLevels(left.OptimizeLevel, right.OptimizeLevel);
    return;
  }
  TExpPlan& cheaper = left.EstimatedCost < right.EstimatedCost ? left : right;
  TExpPlan& dearer = &cheaper == &left ? right : left;
  // Reading the cheaper side's records costs less than the other side's
  // index work: the other side is tested on those records instead.
  if (FullScanCost(cheaper.EstimatedCount) < dearer.EstimatedCost) {
    dearer.OptimizeLevel = L::None;
    dearer.EstimatedCount = cheaper.EstimatedCount;
    dearer.EstimatedCost = FullScanCost(cheaper.EstimatedCount);
  }
  plan.EstimatedCount = std::min(left.EstimatedCount, right.EstimatedCount);
  plan.EstimatedCost = left.EstimatedCost + right.EstimatedCost;
  // The level is combined only now because the step above may have lowered an operand: two Full
  // sides become Partial once one of them is to be tested on records.
  plan.OptimizeLevel = AndOptimizeLevels(left.OptimizeLevel, right.OptimizeLevel);
}

// ---------------------------------------------------------------------------
// Reordering an AND chain

TExpToken* TCursorOptimizer::BetterCondition(TExpToken* x, TExpToken* y, bool estimateCosts) {
  const TExpPlan& a = x->Plan;
  const TExpPlan& b = y->Plan;
  if (estimateCosts && a.EstimatedCost != b.EstimatedCost) {
    // A lower cost wins only if it does not trade an index-served condition for an unserved one.
    // In all other cases x stays, so equal conditions are not moved.
    if (b.EstimatedCost < a.EstimatedCost && (b.OptimizeLevel != L::None || a.OptimizeLevel == L::None)) return y;
    return x;
  }
  // Reached without estimates or with equal costs; the higher level wins and a tie keeps x in
  // front.
  return LevelRank(b.OptimizeLevel) > LevelRank(a.OptimizeLevel) ? y : x;
}

// Returns the best operand in a nested AND chain, treating any other node, including an OR, as one
// indivisible condition. On the way down it renews the Depth and Parent of the operands, which the
// reordering depends on.
TExpToken* TCursorOptimizer::FindBestAndCondition(TExpToken& node, bool estimateCosts) {
  if (!IsAnd(node)) return &node;
  for (TExpToken* operand : {node.Left.get(), node.Right.get()}) {
    operand->Plan.Depth = node.Plan.Depth + 1;
    operand->Parent = &node;
  }
  TExpToken* left = FindBestAndCondition(*node.Left, estimateCosts);
  TExpToken* right = FindBestAndCondition(*node.Right, estimateCosts);
  return BetterCondition(left, right, estimateCosts);
}

bool TCursorOptimizer::ReorderAndConditions(TExpToken& node, bool estimateCosts) {
  node.Plan.Depth = 1;
  if (!IsAnd(node)) return false;
  node.Left->Parent = &node;
  node.Right->Parent = &node;
  TExpToken* left = FindBestAndCondition(*node.Left, estimateCosts);
  TExpToken* right = FindBestAndCondition(*node.Right, estimateCosts);
  // Both bests are this node's own operands: only their order can change.
  const bool direct = left == node.Left.get() && right == node.Right.get();
  bool changed = false;
  // When the left best lies deeper than the right one, it is exchanged with it and the operands
  // are swapped. With B best, (A AND B) AND C becomes (A AND C) AND B and then B AND (A AND C).
  // Otherwise this level stays as it is, and the recursion brings the best forward inside the left
  // operand.
  if (BetterCondition(left, right, estimateCosts) == left) {
    if (!direct && left->Plan.Depth > right->Plan.Depth && ExchangeSubtrees(*left, *right)) {
      SwapOperands(node);
      changed = true;
    }
  } else if (direct || right->Plan.Depth <= left->Plan.Depth) {
    SwapOperands(node);
    changed = true;
  } else {
    changed = ExchangeSubtrees(*left, *right);
  }
  // The operands are read again from the node because the steps above may have replaced them. Both
  // calls are made before their results are combined, so a change on the left does not skip the
  // right side.
  const bool leftChanged = ReorderAndConditions(*node.Left, estimateCosts);
  const bool rightChanged = ReorderAndConditions(*node.Right, estimateCosts);
  return changed || leftChanged || rightChanged;
}

}  // namespace brisel
