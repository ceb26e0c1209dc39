// The IN (NOT IN) test of a sub-select: whether its result holds the
// tested value.
//
// The first test of a run installs the filter "column = value" on the
// result (which the plan text describes) and answers from it. A filter
// built anew for every outer row costs a scan or an index lookup per row,
// so the first test also reads the result's column into a hash set once
// (unless the list of the result's keys, made for the outer table's index
// earlier in the run, read it already); every later test of the run looks
// its value up there. The set answers exactly what the filter would: a
// value is found when a stored one compares equal to it by the evaluator's
// rules (NULL equal to NULL). Values whose equality a hash cannot follow
// (texts under a collation, BCD, booleans, bytes, NaN) leave the tests to
// the filter.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterMatches.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/execution/ColumnFetching.h"
#include "engine/sql/items/SourceTable.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

namespace {

// A set of 64-bit keys in one array (open addressing, linear probing): no
// allocation per value, and a look-up reads a slot or two. The key 0 marks
// an empty slot and is kept apart.
class TNumberSet {
 public:
  // True when the set did not hold key yet.
  bool Insert(std::uint64_t key) {
    if (key == 0) return !std::exchange(HasZero, true);
    if ((Count + 1) * 2 > Slots.size()) Grow(Slots.empty() ? 16 : Slots.size() * 2);
    for (std::size_t at = Home(key);; at = (at + 1) & Mask) {
      if (Slots[at] == key) return false;
      if (Slots[at] == 0) {
        Slots[at] = key;
        ++Count;
        return true;
      }
    }
  }
  // Room for count keys without growing on the way.
  void Reserve(std::size_t count) {
    if (count * 2 > Slots.size()) Grow(std::bit_ceil(count * 2));
  }
  bool Contains(std::uint64_t key) const {
    if (key == 0) return HasZero;
    if (Slots.empty()) return false;
    for (std::size_t at = Home(key);; at = (at + 1) & Mask) {
      if (Slots[at] == key) return true;
      if (Slots[at] == 0) return false;
    }
  }

 private:
  // The slot a key starts its search at: the high bits of a multiplicative
  // hash, which spreads keys that differ in any bits.
  std::size_t Home(std::uint64_t key) const { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> Shift); }
  // size: a power of two.
  void Grow(std::size_t size) {
    std::vector<std::uint64_t> old(size, 0);
    old.swap(Slots);
    Mask = size - 1;
    Shift = 64 - std::countr_zero(size);
    Count = 0;
    for (const std::uint64_t key : old) {
      if (key != 0) Insert(key);
    }
  }

  std::vector<std::uint64_t> Slots;
  std::size_t Count = 0;
  std::size_t Mask = 0;
  int Shift = 64;
  bool HasZero = false;
};

}  // namespace

// The values of one sub-select result column, each kept as a key that
// equals another value's key exactly when the evaluator finds the two
// values equal. Not safe for concurrent use; it belongs to its query's run.
class TInSubSelectValues {
 public:
  explicit TInSubSelectValues(TDataType dataType) : DataType(dataType) {}

  // Room for count values (a result's row count) without growing, up to
  // a bound: a large result may hold few distinct values.
  void Reserve(std::int32_t count) {
    constexpr std::int32_t bound = 1 << 16;
    if (count > 0 && DataType != TDataType::String) {
      Numbers.Reserve(static_cast<std::size_t>(std::min(count, bound)));
    }
  }

  // Whether values of the type have such keys: numbers compare by their
  // value, dates and times by their day or millisecond count, and texts
  // without a collation byte by byte.
  static bool Hashable(TDataType dataType, TLocaleId locale) {
    switch (dataType) {
      case TDataType::SmallInt:
      case TDataType::Word:
      case TDataType::Integer:
      case TDataType::LargeInt:
      case TDataType::Date:
      case TDataType::Time:
      case TDataType::Float:
      case TDataType::Timestamp: return true;
      case TDataType::String: return locale == DefaultLocale;
      default: return false;
    }
  }

  // False when value has no key (another type, NaN): the set is then of no
  // use. added: whether the set did not hold the value yet.
  bool Add(const TExpToken& value, bool& added) {
    if (value.IsNull) {
      added = !HasNull;
      HasNull = true;
      return true;
    }
    if (DataType == TDataType::String) {
      added = Texts.emplace(ValueText(value)).second;
      return true;
    }
    std::uint64_t key = 0;
    if (!NumberKey(value, key)) return false;
    added = Numbers.Insert(key);
    return true;
  }
  bool Add(const TExpToken& value) {
    bool added = false;
    return Add(value, added);
  }

  // Whether AddStored may take a record's value of field from its bytes:
  // a stored number field of the set's own type, whose value (as the
  // cursor reads it for an expression) is the bytes past its presence byte.
  bool TakesStored(const TFieldDefinition& field) const {
    return DataType != TDataType::String && field.DataType == DataType && field.FieldNo != RecordIDFieldNo &&
           field.FieldNo != RecordHashFieldNo && field.Offset >= RecordOffsets::FirstField &&
           std::int32_t{field.PhysicalSize} >= DataTypeValueSize(DataType, TSubType::None);
  }
  // Add for the value field (TakesStored) holds in record: False, as Add,
  // for a value without a key, or for a record too short to hold it.
  bool AddStored(std::span<const std::uint8_t> record, const TFieldDefinition& field) {
    if (std::size_t{field.Offset} + 1 + field.PhysicalSize > record.size()) return false;
    const std::uint8_t* bytes = record.data() + field.Offset;
    if (bytes[0] == 0) {
      HasNull = true;
      return true;
    }
    std::uint64_t key = 0;
    if (!StoredKey(bytes + 1, key)) return false;
    Numbers.Insert(key);
    return true;
  }

  // found: whether a stored value equals value. False (found untouched)
  // when the set cannot tell: the filter must answer.
  bool Find(const TExpToken& value, bool& found) const {
    if (value.IsNull) {
      found = HasNull;
      return true;
    }
    if (value.DataType != DataType) return false;
    if (DataType == TDataType::String) {
      found = Texts.contains(ValueText(value));
      return true;
    }
    std::uint64_t key = 0;
    if (!NumberKey(value, key)) return false;
    found = Numbers.Contains(key);
    return true;
  }

  // As Find, for the value that FoldComparedConstant(Equal, typeToken,
  // tested, context) gives: tested is evaluated in a copy kept for the next
  // test, and folded only when its value needs a conversion to typeToken's
  // type (a NULL, a text or a value of that type is taken as folding leaves
  // it). A value that no value of the type equals is found nowhere.
  bool FindValueOf(const TExpToken& typeToken, const TExpToken& tested, const TEvaluationContext& context,
                   bool& found) {
    if (TestedSource != &tested) {
      Tested = CloneExpression(&tested);
      TestedSource = &tested;
      FindStoredField(typeToken, tested);
    }
    if (StoredField != nullptr) {
      // The column's value, as the evaluator would read it, is its stored
      // bytes: the key comes from them.
      const std::vector<std::uint8_t>& row = StoredTable->RecordBuffer;
      if (StoredTable->AtEnd || row.empty() || row[StoredField->Offset] == 0) {
        found = HasNull;
        return true;
      }
      std::uint64_t key = 0;
      if (!StoredKey(row.data() + StoredField->Offset + 1, key)) return false;
      found = Numbers.Contains(key);
      return true;
    }
    EvaluateExpression(*Tested, context);
    if (Tested->IsNull || Tested->DataType == TDataType::String || Tested->DataType == typeToken.DataType) {
      return Find(*Tested, found);
    }
    TFoldedComparison outcome = TFoldedComparison::Compare;
    const std::unique_ptr<TExpToken> value =
        FoldComparedConstant(TExpCode::Equal, typeToken, tested, context, &outcome);
    if (outcome == TFoldedComparison::AlwaysFalse) {
      // No value of the set's type equals it (a fraction, or past the
      // type's range).
      found = false;
      return true;
    }
    return Find(*value, found);
  }

 private:
  struct TTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  bool NumberKey(const TExpToken& value, std::uint64_t& key) const {
    if (value.DataType != DataType) return false;
    switch (DataType) {
      case TDataType::SmallInt:
        key = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int16_t>(value.GetWord())});
        return true;
      case TDataType::Word: key = value.GetWord(); return true;
      case TDataType::Integer:
      case TDataType::Date:
      case TDataType::Time: key = static_cast<std::uint64_t>(std::int64_t{value.GetInt32()}); return true;
      case TDataType::LargeInt: key = static_cast<std::uint64_t>(value.GetInt64()); return true;
      case TDataType::Float:
      case TDataType::Timestamp: return FloatKey(std::bit_cast<double>(value.GetInt64()), key);
      default: return false;
    }
  }

  // The key of a double; False for NaN. -0 equals 0.
  static bool FloatKey(double number, std::uint64_t& key) {
    if (std::isnan(number)) return false;
    if (number == 0) number = 0;
    std::memcpy(&key, &number, sizeof key);
    return true;
  }

  // NumberKey of the value a stored field of the set's type holds: bytes
  // past its presence byte, at least the type's width (the value's form,
  // which the accessors read the same way).
  bool StoredKey(const std::uint8_t* bytes, std::uint64_t& key) const {
    switch (DataType) {
      case TDataType::SmallInt: key = static_cast<std::uint64_t>(std::int64_t{LoadInt16(bytes)}); return true;
      case TDataType::Word: key = LoadUInt16(bytes); return true;
      case TDataType::Integer:
      case TDataType::Date:
      case TDataType::Time: key = static_cast<std::uint64_t>(std::int64_t{LoadInt32(bytes)}); return true;
      case TDataType::LargeInt: key = static_cast<std::uint64_t>(LoadInt64(bytes)); return true;
      case TDataType::Float:
      case TDataType::Timestamp: return FloatKey(std::bit_cast<double>(LoadInt64(bytes)), key);
      default: return false;
    }
  }

  // Notes tested's table and field when tested is a stored column of a
  // source table, of the set's type as typeToken is (so that its value
  // would be taken as it is): FindValueOf then reads its bytes.
  void FindStoredField(const TExpToken& typeToken, const TExpToken& tested) {
    StoredTable = nullptr;
    StoredField = nullptr;
    const TSourceTable* table = tested.Kind == TExpKind::Column ? TSourceTable::Of(tested.Binding) : nullptr;
    if (table == nullptr || DataType == TDataType::String || tested.DataType != DataType ||
        typeToken.DataType != DataType) {
      return;
    }
    const TFieldDefinition* field = table->StoredField(tested.FieldNumber);
    if (field == nullptr || field->DataType != DataType ||
        std::int32_t{field->PhysicalSize} < DataTypeValueSize(DataType, TSubType::None)) {
      return;
    }
    StoredTable = table;
    StoredField = field;
  }

  TDataType DataType;
  bool HasNull = false;
  // The tested expression of the last FindValueOf and its working copy.
  const TExpToken* TestedSource = nullptr;
  std::unique_ptr<TExpToken> Tested;
  // The tested column read from its stored bytes; nullptr when evaluated.
  const TSourceTable* StoredTable = nullptr;
  const TFieldDefinition* StoredField = nullptr;
  TNumberSet Numbers;
  std::unordered_set<std::string, TTextHash, std::equal_to<>> Texts;
};

namespace {

void AddSectionTitle(TDataQuery& query, std::string_view title) {
  query.AddPlanLine(title);
  query.AddPlanLine(std::string(title.size(), '-'));
  query.AddPlanLine();
}

// The constant of the filter that stands for the tested value; nullptr when
// the filter's tree no longer has the shape BuildInFilter gave it.
const TExpToken* TestedConstant(const TFilter& filter, const TExpToken& tested) {
  const TExpToken* tree = filter.Expression;
  if (tree == nullptr || tree->Kind != TExpKind::Binary || tree->Code != TExpCode::Equal) return nullptr;
  const TExpToken* constant = tree->Right.get();
  if (constant == nullptr || constant->Kind != TExpKind::Constant || constant->SourceExpression != &tested) {
    return nullptr;
  }
  return constant;
}

// Hands take the value of column in every live record of result, until it
// answers false (then false). Moves the result cursor. byNumber: the
// records are read by their numbers, in record order, which costs no walk
// of the result's index: for a result whose cursor nothing filters or
// limits, when the order of the values does not matter.
template <class TTake>
bool EachResultValue(TDataCursor& result, const TExpToken& column, bool byNumber, TTake&& take) {
  std::unique_ptr<TExpToken> value = CloneExpression(&column);
  value->Binding = nullptr;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(result.GetRecordSize()));
  const auto each = [&](std::span<const std::uint8_t> row) {
    if (result.GetRecordStatus(row) != 0) return true;
    result.Fields().GetCalcFieldValue(row, *value);
    return take(*value);
  };
  if (byNumber && !result.Filters().Filtered() && !result.RangeActive()) {
    bool all = true;
    for (std::int32_t recordNo = 1; all && ReadRecordByNumber(result, recordNo, record) == 0; ++recordNo) {
      all = each(record);
    }
    result.SetToBegin();
    return all;
  }
  result.SetToBegin();
  while (result.GetNextRecord(record) == 0) {
    if (!each(record)) return false;
  }
  return true;
}

// The values of column in every live record of result; nullptr when they
// cannot be hashed. Moves the result cursor.
std::shared_ptr<TInSubSelectValues> ReadResultValues(TDataCursor& result, const TExpToken& column, bool byNumber) {
  const TLocaleId locale = result.Fields().Locale();
  if (!TInSubSelectValues::Hashable(column.DataType, locale)) return nullptr;
  auto values = std::make_shared<TInSubSelectValues>(column.DataType);
  // A canned result counts its rows at once; a live one may not.
  if (byNumber) values->Reserve(result.GetRecordCount());
  const TFieldDefinition* field = column.FieldNumber > 0 && column.FieldNumber <= result.GetFieldCount()
                                      ? &result.GetPhysicalFieldDef(column.FieldNumber)
                                      : nullptr;
  if (byNumber && field != nullptr && values->TakesStored(*field) && !result.Filters().Filtered() &&
      !result.RangeActive()) {
    // The values' keys straight from the records' bytes, without reading
    // each into an expression node first.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(result.GetRecordSize()));
    bool all = true;
    for (std::int32_t recordNo = 1; all && ReadRecordByNumber(result, recordNo, record) == 0; ++recordNo) {
      all = result.GetRecordStatus(record) != 0 || values->AddStored(record, *field);
    }
    result.SetToBegin();
    return all ? values : nullptr;
  }
  if (!EachResultValue(result, column, byNumber, [&](TExpToken& value) { return values->Add(value); })) return nullptr;
  return values;
}

}  // namespace

std::shared_ptr<const TConstantList> TQueryRunner::ResultKeyList(const TExpToken& inNode, std::size_t limit) {
  const TExpToken* column = inNode.GetArgument(1);
  if (Run.ResultCursor == nullptr || column == nullptr) return nullptr;
  TDataCursor& result = *Run.ResultCursor;
  if (!TInSubSelectValues::Hashable(column->DataType, result.Fields().Locale())) return nullptr;
  // The walk reads every value, also after the list is given up, so that
  // the set it fills answers the run's IN tests without a second walk.
  auto seen = std::make_shared<TInSubSelectValues>(column->DataType);
  if (!Plan.LiveResult) seen->Reserve(result.GetRecordCount());
  auto keys = std::make_shared<TConstantList>();
  bool listed = true;
  // A canned result is read by record number; a live one (the source
  // table's cursor) as its navigation shows it.
  const bool complete = EachResultValue(result, *column, !Plan.LiveResult, [&](TExpToken& value) {
    bool added = false;
    if (!seen->Add(value, added)) return false;
    // NULL finds NULL in the test; an index list is left without it.
    if (value.IsNull || (added && keys->Size() >= limit)) listed = false;
    if (!listed || !added) return true;
    value.Text.clear();
    keys->Append(value);
    return true;
  });
  if (!complete) return nullptr;
  if (Run.InValues == nullptr) Run.InValues = std::move(seen);
  if (!listed) return nullptr;
  keys->ShrinkToFit();
  return keys;
}

std::unique_ptr<TExpToken> TQueryRunner::BuildInFilter(const TExpToken& token) {
  const TExpToken* tested = token.GetArgument(0);
  const TExpToken* column = token.GetArgument(1);
  if (tested == nullptr || column == nullptr) Query.RaiseError("Internal error: invalid IN sub-query expression");
  auto condition = std::make_unique<TExpToken>();
  condition->Kind = TExpKind::Binary;
  condition->Code = TExpCode::Equal;
  condition->DataType = TDataType::Boolean;
  condition->Text.assign(1, '=');
  condition->Left = CloneExpression(column);
  // The result cursor's filter reads the column from its own records.
  condition->Left->Binding = nullptr;
  condition->Left->Parent = condition.get();
  TFetchSourceColumn outerColumns;
  const TEvaluationContext context{
      .Columns = &outerColumns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions};
  condition->Right = FoldComparedConstant(TExpCode::Equal, *condition->Left, *tested, context);
  condition->Right->SourceExpression = const_cast<TExpToken*>(tested);
  condition->Right->Parent = condition.get();
  return condition;
}

bool TQueryRunner::ExecuteInSubQuery(TExpToken& inNode) {
  if (Run.ResultCursor == nullptr) Query.RaiseError("The statement has not been prepared");
  TDataCursor& result = *Run.ResultCursor;
  TFetchSourceColumn outerColumns;
  if (Run.InFilter != nullptr) {
    const TExpToken* tested = inNode.GetArgument(0);
    const TExpToken* constant = tested != nullptr ? TestedConstant(*Run.InFilter, *tested) : nullptr;
    if (Run.InValues != nullptr && constant != nullptr) {
      // The value the filter's constant would take now.
      const TEvaluationContext context{
          .Columns = &outerColumns, .Locale = Query.TableOptions.LocaleID, .CustomFunctions = &Statement.Functions};
      bool found = false;
      // The filter's column is what the constant is compared with: the
      // constant itself keeps the type of a value that no value of the
      // column's type equals.
      if (Run.InValues->FindValueOf(*Run.InFilter->Expression->Left, *tested, context, found)) return found;
    }
    result.ApplyFilter(*Run.InFilter, Query.TableOptions.LocaleID, &outerColumns);
    return result.GetRecordCount() > 0;
  }
  const TExpToken* column = inNode.GetArgument(1);
  if (Run.InValues == nullptr && column != nullptr) Run.InValues = ReadResultValues(result, *column, !Plan.LiveResult);
  std::unique_ptr<TExpToken> condition = BuildInFilter(inNode);
  TFilter& filter = result.AddFilter(&Query, nullptr, {}, condition.release(), {.OwnsExpression = true});
  Run.InFilter = &filter;
  if (Query.GeneratePlan()) {
    AddSectionTitle(Query, "Sub-Query Execution");
    Query.AddPlanLine("The expression:");
    Query.AddPlanLine();
    Query.AddPlanLine(ExpressionToText(&inNode));
    Query.AddPlanLine();
    const std::string level(OptimizationLevelText(filter.OptimizeLevel));
    Query.AddPlanLine(std::string(filter.Rewritten ? "has been rewritten and is " : "is ") + level +
                      " and is estimated to cost 0 bytes per candidate row");
    Query.AddPlanLine();
  }
  result.ActivateFilter(&filter);
  return result.GetRecordCount() > 0;
}

}  // namespace brisel
