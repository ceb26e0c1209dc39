#include "engine/cursor/filters/CursorFilters.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/FilterIndexScan.h"
#include "engine/cursor/filters/FilterOptimizer.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/cursor/navigation/CursorReading.h"
#include "engine/cursor/ranges/CursorKeyRanges.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/OperatorEval.h"
#include "engine/expr/RecordCondition.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

bool IsComparison(TExpCode code) {
  switch (code) {
    case TExpCode::Equal:
    case TExpCode::NotEqual:
    case TExpCode::Less:
    case TExpCode::Greater:
    case TExpCode::LessEqual:
    case TExpCode::GreaterEqual: return true;
    default: return false;
  }
}

// A comparison at the root (under any NOT or sign) with the column on the
// right side gets it on the left, where the index path looks for it. Only
// that one comparison: those below AND and OR keep their order.
void NormalizeFilterComparison(TExpToken& tree) {
  TExpToken* node = &tree;
  while (node->Kind == TExpKind::Unary && node->Left) node = node->Left.get();
  if (node->Kind != TExpKind::Binary || !IsComparison(node->Code) || !node->Left || !node->Right) return;
  if (!ExpressionHasColumn(node->Left.get()) && ExpressionHasColumn(node->Right.get())) SwapComparisonSides(*node);
}

// The column values of one record-by-record scan. The fields' layouts do
// not change while a scan runs, so each field the tree reads is looked up
// once per scan; a fixed-width or single-byte text field is then copied
// straight from the record, as the cursor's own column read copies it.
// Every other field (BLOBs, two-byte texts, the built-in fields, a layout
// that does not fit the record) goes through the cursor's own read, which
// also raises its errors. (The cursor's read also refuses to run inside
// another field read; a scan never runs inside one.)
enum class TScanLayoutKind : std::uint8_t { Unknown, Fixed, Text, Other };
struct TScanLayout {
  TScanLayoutKind Kind = TScanLayoutKind::Unknown;
  std::size_t Offset = 0;
  std::size_t Size = 0;
};

}  // namespace

// What one scan learns and builds, kept by the filter list so that the
// next scan (a prepared statement's filter is built at every run) reuses
// its storage; each scan starts it afresh.
struct TFilterScanStorage {
  std::vector<TScanLayout> Layouts;
  TRecordCondition Condition;
  // What Condition was compiled from (VisitConditionFacts of the tree) and on
  // which open table: a scan of a tree with the same facts on the same table
  // compiles the same, so it keeps Condition (a prepared statement's filter
  // is scanned at every run). Forgotten when the cursor closes.
  std::vector<std::uint64_t> Facts;
  const TDataTable* FactsTable = nullptr;
  std::int32_t FactsRecordSize = 0;
  bool HasFacts = false;
  bool InUse = false;

  void ForgetCondition() {
    Condition.Clear();
    HasFacts = false;
  }
};

namespace {

// Everything that compiling a condition (TRecordCondition::Compile) reads
// of node and the nodes under it that it reaches, a word at a time to visit
// (false stops the walk, and is answered): the kind, operator, type and
// NULL flag of each, a column's field number, a constant's value bytes (the
// eight it reads, zero when it has fewer), and which operands are there.
// Compiling stops at any other kind of node, and so do the facts.
template <class TVisit>
bool VisitConditionFacts(const TExpToken& node, TVisit& visit) {
  if (!visit(static_cast<std::uint64_t>(node.Kind) | static_cast<std::uint64_t>(node.Code) << 8 |
             static_cast<std::uint64_t>(node.DataType) << 16 | std::uint64_t{node.IsNull} << 24 |
             std::uint64_t{node.Left != nullptr} << 25 | std::uint64_t{node.Right != nullptr} << 26 |
             std::uint64_t{node.FieldNumber} << 32))
    return false;
  switch (node.Kind) {
    case TExpKind::Constant: {
      std::uint64_t value = 0;
      if (node.GetBufferSize() >= 8) std::memcpy(&value, node.GetValue(), sizeof value);
      return visit(value);
    }
    case TExpKind::Unary:
    case TExpKind::Binary:
      return (!node.Left || VisitConditionFacts(*node.Left, visit)) &&
             (!node.Right || VisitConditionFacts(*node.Right, visit));
    default: return true;
  }
}

// Whether facts are tree's condition facts.
bool SameConditionFacts(const TExpToken& tree, const std::vector<std::uint64_t>& facts) {
  std::size_t at = 0;
  auto same = [&facts, &at](std::uint64_t word) { return at < facts.size() && facts[at++] == word; };
  return VisitConditionFacts(tree, same) && at == facts.size();
}

void CollectConditionFacts(const TExpToken& tree, std::vector<std::uint64_t>& facts) {
  facts.clear();
  auto add = [&facts](std::uint64_t word) {
    facts.push_back(word);
    return true;
  };
  VisitConditionFacts(tree, add);
}

class TScanColumns final : public TExpressionBinding {
 public:
  // layouts: storage for the looked-up fields, emptied here.
  TScanColumns(TExpressionBinding& cursorColumns, TCursorFields& fields, std::vector<TScanLayout>& layouts)
      : CursorColumns(cursorColumns),
        Fields(fields),
        RecordSize(static_cast<std::size_t>(fields.RecordSize())),
        Layouts(layouts) {
    Layouts.clear();
  }

  void GetColumnValue(const void* recordContext, TExpToken& column) override {
    const TLayout& layout = LayoutOf(column.FieldNumber);
    if (layout.Kind == TLayoutKind::Other || recordContext == nullptr) {
      CursorColumns.GetColumnValue(recordContext, column);
      return;
    }
    // The text functions of a column ask its binding: the cursor's.
    if (column.Binding == nullptr) column.Binding = &CursorColumns;
    const auto* field = static_cast<const std::uint8_t*>(recordContext) + layout.Offset;
    column.IsNull = field[0] == 0;
    const std::uint8_t* stored = field + 1;
    if (layout.Kind == TLayoutKind::Text) {
      const std::size_t length = strnlen(reinterpret_cast<const char*>(stored), layout.Size);
      column.SetDataSize(static_cast<std::int32_t>(length + 1));
      std::memcpy(column.GetValue(), stored, length);
      column.GetValue()[length] = 0;
      return;
    }
    const auto size = static_cast<std::int32_t>(layout.Size);
    if (column.GetDataSize() != size || column.GetBufferSize() < size) column.SetDataSize(size);
    std::uint8_t* value = column.GetValue();
    switch (size) {
      case 2: std::memcpy(value, stored, 2); break;
      case 4: std::memcpy(value, stored, 4); break;
      case 8: std::memcpy(value, stored, 8); break;
      default: std::memcpy(value, stored, layout.Size); break;
    }
  }

  // Where a fixed-width column lies in the records: false for any other.
  bool Place(const TExpToken& column, TRecordCondition::TColumnPlace& place) {
    try {
      const TLayout& layout = LayoutOf(column.FieldNumber);
      if (layout.Kind != TLayoutKind::Fixed) return false;
      place = {.Offset = layout.Offset, .Size = layout.Size};
      return true;
    } catch (const EBriselEngineError&) {
      // The column's own read raises it when a record reaches it.
      return false;
    }
  }

 private:
  using TLayoutKind = TScanLayoutKind;
  using TLayout = TScanLayout;

  const TLayout& LayoutOf(std::uint16_t fieldNo) {
    if (fieldNo >= Layouts.size()) Layouts.resize(static_cast<std::size_t>(fieldNo) + 1);
    TLayout& layout = Layouts[fieldNo];
    if (layout.Kind != TLayoutKind::Unknown) return layout;
    layout.Kind = TLayoutKind::Other;
    if (fieldNo == 0) return layout;
    const TFieldDefinition& definition = Fields.GetPhysicalFieldDef(fieldNo);
    const bool builtIn = definition.FieldNo == RecordIDFieldNo || definition.FieldNo == RecordHashFieldNo;
    const std::size_t end = std::size_t{definition.Offset} + 1 + definition.PhysicalSize;
    if (builtIn || definition.DataType == TDataType::Blob || definition.Offset < RecordOffsets::FirstField ||
        end > RecordSize)
      return layout;
    if (definition.DataType == TDataType::String) {
      if (definition.SubType == TSubType::WideChar) return layout;
      layout.Kind = TLayoutKind::Text;
    } else {
      layout.Kind = TLayoutKind::Fixed;
    }
    layout.Offset = definition.Offset;
    layout.Size = definition.PhysicalSize;
    return layout;
  }

  TExpressionBinding& CursorColumns;
  TCursorFields& Fields;
  const std::size_t RecordSize;
  std::vector<TLayout>& Layouts;
};

// Gives the table's read lock back every so many records of a long scan,
// so that other sessions' writers get their turn.
std::int32_t LockPeriod(const TCursorState& state, std::int32_t visits) {
  const std::int32_t perLock = std::max<std::int32_t>(1, state.Engine().Settings().TableMaxReadLockCount);
  return std::max<std::int32_t>(1, visits / perLock);
}

}  // namespace

// ---------------------------------------------------------------------------
// One filter

namespace {

// The scratch page as a clear in record order leaves it: record order is
// no index, and its page layout the empty one (TIndexFile::PageLayout of
// a number outside 0 .. 31).
bool EmptyScratch(const TPage& scratch) {
  return scratch.Size() == 0 && scratch.GetKeyCount() == 0 && scratch.GetPageType() == 0 &&
         scratch.GetPriorPage() == 0 && scratch.GetNextPage() == 0 && !scratch.Dirty() &&
         scratch.Layout() == TPageKeyLayout{};
}

// The cursor stands in record order, its scratch page (if any) empty: the
// state that going back to record order makes again.
bool RecordOrderWithEmptyScratch(const TFilterPeers& peers) {
  if (peers.Keys.ActiveIndex() != TCursorState::RecordOrder || peers.State.Table() == nullptr) return false;
  const TPage* scratch = peers.Tree.ScratchPage();
  return scratch == nullptr || EmptyScratch(*scratch);
}

}  // namespace

TFilter::TFilter(TCursorFilters& owner, TFilterCallback callback, void* callbackData, TExpToken* expression,
                 std::string_view text, const TFilterFlags& flags)
    : Owner(owner), Peers(owner.Peers()), Dependent(flags.Dependent), EstimateCosts(flags.EstimateCosts) {
  if (callback) {
    IsCallback = true;
    Callback = std::move(callback);
    CallbackData = callbackData;
    return;
  }
  OwnsExpression = flags.OwnsExpression;
  Text = std::string(text);
  Expression = expression;
  if (OwnsExpression) OwnedTree.reset(expression);
  if (Expression == nullptr || !Peers.State.IsOpen()) return;
  // The levels and estimates describe the final order of an AND chain.
  OptimizeLevel = OptimizeLevelByte(Peers.Optimizer.OptimizeExpression(*Expression, EstimateCosts));
  Rewritten = Peers.Optimizer.ReorderAndConditions(*Expression, EstimateCosts);
  if (Rewritten) OptimizeLevel = OptimizeLevelByte(Peers.Optimizer.OptimizeExpression(*Expression, EstimateCosts));
}

TFilter::TFilter(TCursorFilters& owner, bool estimateCosts, TExpToken* expression, TOptimizeLevel plannedLevel)
    : Owner(owner), Peers(owner.Peers()), EstimateCosts(estimateCosts) {
  OwnsExpression = true;
  Expression = expression;
  OwnedTree.reset(expression);
  if (Expression == nullptr || !Peers.State.IsOpen()) return;
  OptimizeLevel = OptimizeLevelByte(plannedLevel);
  Rewritten = Peers.Optimizer.ReorderAndConditions(*Expression, estimateCosts);
  if (Rewritten) OptimizeLevel = OptimizeLevelByte(Peers.Optimizer.OptimizeExpression(*Expression, estimateCosts));
}

TFilter::~TFilter() {
  if (!OwnsExpression) static_cast<void>(OwnedTree.release());
}

void TFilter::BuildRecordSet(TFilterMode mode, bool holdsEverySlot, bool bitsUnset) {
  RecordsHoldEverySlot = false;
  RecordsUnset = bitsUnset;
  // However the build ends, a set that nothing wrote holds every slot.
  struct TSetAtEnd {
    TFilter& Filter;
    ~TSetAtEnd() { Filter.SetUnsetRecords(Filter.Records); }
  } setAtEnd{*this};
  if (IsCallback || Expression == nullptr) {
    SetUnsetRecords(Records);
    OptimizeLevel = 0;
    Owner.FilterRecordsByEvaluation(Records, nullptr, Callback, CallbackData, mode);
    return;
  }
  Owner.CountSetBuild();
  // The nodes switch to the indexes that serve them; the cursor keeps its
  // own index and place.
  if (ChoiceSaved) {
    // A build inside a build of this filter: a choice of its own.
    SetUnsetRecords(Records);
    TIndexChoiceScope keep(Peers.Keys, Peers.Tree);
    EvaluateNode(Records, *Expression, mode);
    return;
  }
  if (RecordOrderWithEmptyScratch(Peers)) {
    // Nothing to keep of the scratch page but its emptiness: the cursor
    // goes back to record order, which empties the page as it was, and to
    // its leaf and sequence numbers, without copying the page twice (a
    // prepared statement's filter is built so at every run).
    struct TRestoreOrder {
      TFilter& Filter;
      std::int32_t Leaf;
      std::int32_t Sequence;
      ~TRestoreOrder() {
        Filter.ChoiceSaved = false;
        // Through the list's own index parts key ranges leave the cursor's
        // index as it is.
        if (Filter.Peers.Keys.ActiveIndex() != TCursorState::RecordOrder)
          Filter.Peers.Keys.SelectIndex(TCursorState::RecordOrder);
        if (TPage* scratch = Filter.Peers.Tree.ScratchPage(); scratch != nullptr && !EmptyScratch(*scratch)) {
          scratch->SetBufferSize(0);
          scratch->Clear(static_cast<std::int8_t>(TCursorState::RecordOrder));
        }
        Filter.Peers.Tree.SetLeafPosition(Leaf);
        Filter.Peers.Tree.SetSequenceNo(Sequence);
      }
    };
    ChoiceSaved = true;
    TRestoreOrder restore{*this, Peers.Tree.LeafPosition(), Peers.Tree.SequenceNo()};
    RecordsHoldEverySlot = holdsEverySlot && mode == TFilterMode::Unrestricted;
    EvaluateNode(Records, *Expression, mode);
    return;
  }
  const TIndexFile* file = Peers.State.Table() != nullptr ? &Peers.State.Table()->IndexFile() : nullptr;
  if (!SavedChoice || SavedChoiceFile != file) {
    SavedChoice = std::make_unique<TIndexChoice>();
    SavedChoiceFile = file;
  }
  struct TRestore {
    TFilter& Filter;
    ~TRestore() {
      Filter.ChoiceSaved = false;
      Filter.SavedChoice->Restore(Filter.Peers.Keys, Filter.Peers.Tree);
    }
  };
  SavedChoice->Save(Peers.Keys, Peers.Tree);
  ChoiceSaved = true;
  TRestore restore{*this};
  RecordsHoldEverySlot = holdsEverySlot && mode == TFilterMode::Unrestricted;
  EvaluateNode(Records, *Expression, mode);
}

bool TFilter::TestRecord(std::int32_t recordNo, const std::uint8_t* record) {
  Records.SetRecordCount(std::max(Records.RecordCount(), Peers.Definitions.GetPhysicalRecordCount()));
  Records.IncludeRecord(recordNo);
  return Owner.EvaluateFilterRecord(record, recordNo, Callback, CallbackData, IsCallback ? nullptr : Expression,
                                    Records);
}

namespace {

// parent: the node whose operand node is, which a constant's new value is
// compared by.
void RefreshNode(TExpToken* node, const TExpToken* parent, const TEvaluationContext& context) {
  if (node == nullptr) return;
  switch (node->Kind) {
    case TExpKind::Unary: RefreshNode(node->Left.get(), node, context); break;
    case TExpKind::Binary:
      RefreshNode(node->Left.get(), node, context);
      RefreshNode(node->Right.get(), node, context);
      break;
    case TExpKind::Extended:
    case TExpKind::Function:
      for (const auto& argument : node->Arguments) RefreshNode(argument.get(), node, context);
      break;
    case TExpKind::Constant:
      if (node->SourceExpression != nullptr) {
        const std::unique_ptr<TExpToken> value = RefoldConstant(*node, parent, context);
        node->CopyValue(*value);
      }
      break;
    default: break;
  }
}

}  // namespace

void TFilter::RefreshConstants(TLocaleId locale, TExpressionBinding* columns) {
  if (IsCallback) return;
  RefreshNode(Expression, nullptr,
              TEvaluationContext{.Columns = columns, .Locale = locale, .CustomFunctions = Owner.CustomFunctions()});
}

// ---------------------------------------------------------------------------
// The filter list

TCursorFilters::TCursorFilters(const TFilterPeers& peers) : Peer(peers) {}

TCursorFilters::~TCursorFilters() = default;

std::int32_t TFilterIndexScan::IndexForField(const TCursorOptimizer& optimizer, std::int32_t fieldNo,
                                             bool caseInsensitive) {
  const TDataTable* table = State.Table();
  if (table == nullptr) return optimizer.IndexForField(fieldNo, caseInsensitive, false);
  // The answer reads the field's definition, the index count and the
  // definitions of the indexes up to it, nothing else.
  const std::uint64_t stamp = table->DefinitionStamp();
  const std::int32_t count = table->GetIndexCount();
  if (AskedStamp != stamp || AskedIndexCount != count || AskedField != fieldNo ||
      AskedCaseInsensitive != caseInsensitive) {
    Answer = optimizer.IndexForField(fieldNo, caseInsensitive, false);
    AskedStamp = stamp;
    AskedIndexCount = count;
    AskedField = fieldNo;
    AskedCaseInsensitive = caseInsensitive;
  }
  return Answer;
}

TFilterIndexScan& TCursorFilters::IndexScan() {
  if (!Scan) Scan = std::make_unique<TFilterIndexScan>(Peer.State, Peer.Fields, Peer.Tree.BufferClient());
  return *Scan;
}

std::unique_ptr<TExpToken> TCursorFilters::ParseFilterText(std::string_view text, bool noPartialCompare,
                                                           bool caseInsensitive) {
  TExpressionErrorSettings errors;
  errors.ErrorCode = BRISEL_INVALIDFILTER;
  errors.DatabaseName = Peer.State.Directory().GetDisplayName();
  errors.TableName = Peer.State.GetDisplayName();
  errors.ContextText = "filter expression";
  // Made by the first filter text: most cursors never parse one.
  if (!Parser) {
    Parser.emplace();
    Parser->CustomFunctions = &Functions;
    Verifier.emplace();
    Verifier->CustomFunctions = &Functions;
  }
  TExpressionParser& parser = *Parser;
  parser.Errors = errors;
  parser.Owner = nullptr;
  parser.SetText(text, 1, 1);
  parser.NextToken();
  std::unique_ptr<TExpToken> parsed = parser.ParseExpression(ParseFlags::Predicates);
  if (!parser.IsTokenType(TokenKinds::End)) parser.InvalidExpressionError(false);

  TExpressionVerifier& verifier = *Verifier;
  verifier.Errors = errors;
  verifier.SetColumnCallback([this](TExpToken& column) { return LookupFilterColumn(column); });
  verifier.VerifyExpression(parsed.get(), true, true);
  if (!parsed || parsed->DataType != TDataType::Boolean)
    Peer.State.RaiseError(BRISEL_INVALIDFILTER, {.DatabaseName = errors.DatabaseName,
                                                 .TableName = errors.TableName,
                                                 .ErrorMessage = "filter expression must be a boolean expression"});
  NormalizeFilterComparison(*parsed);

  const TEvaluationContext context{
      .Columns = this, .Locale = Peer.Fields.Locale(), .CustomFunctions = CustomFunctions()};
  TOptimizeOptions options;
  options.LiteralAsterisk = noPartialCompare;
  options.CaseInsensitive = caseInsensitive;
  std::unique_ptr<TExpToken> rewritten = OptimizeExpression(parsed.get(), context, options);
  return rewritten ? std::move(rewritten) : std::move(parsed);
}

bool TCursorFilters::LookupFilterColumn(TExpToken& column) {
  const TFieldDefinition* field = Peer.Fields.FindPhysicalFieldDef(column.ColumnName);
  if (field == nullptr || field->FieldNo == 0) return false;
  column.FieldNumber = field->FieldNo;
  column.TableName.clear();
  column.DataType = field->DataType;
  column.SubType = field->SubType;
  column.SetDataSize(field->Size);
  column.Scale = static_cast<std::uint8_t>(field->Scale);
  return true;
}

void TCursorFilters::GetColumnValue(const void* recordContext, TExpToken& column) {
  if (recordContext == nullptr) Peer.State.RaiseError(BRISEL_NOCURRREC);
  // The text functions of a column ask its binding.
  if (column.Binding == nullptr) column.Binding = this;
  // The field part reads a record's value into a node the way its
  // calculated fields need it, which is what a filter needs too.
  const auto* record = static_cast<const std::uint8_t*>(recordContext);
  Peer.Fields.GetCalcFieldValue(std::span(record, static_cast<std::size_t>(Peer.Fields.RecordSize())), column);
}

bool TCursorFilters::TextSearch(std::uint16_t /*fieldNo*/, std::string_view columnName, std::string_view words,
                                std::string_view text) {
  return Peer.TextIndex.TextSearch(columnName, text, words);
}

std::int32_t TCursorFilters::TextOccurs(std::uint16_t /*fieldNo*/, std::string_view columnName, std::string_view words,
                                        std::string_view text) {
  return Peer.TextIndex.TextOccurs(columnName, text, words);
}

TFilter& TCursorFilters::AddFilter(void* userData, const char* text, TFilterCallback callback, TExpToken* tree,
                                   const TFilterFlags& flags) {
  if (List.size() >= MaxFilters) Peer.State.RaiseError(BRISEL_INTERNALLIMIT);
  std::unique_ptr<TFilter> filter;
  if (text != nullptr) {
    std::unique_ptr<TExpToken> parsed = ParseFilterText(text, flags.NoPartialCompare, flags.CaseInsensitive);
    TFilterFlags owned = flags;
    owned.OwnsExpression = true;
    filter = std::make_unique<TFilter>(*this, TFilterCallback{}, nullptr, parsed.release(), text, owned);
  } else if (tree != nullptr) {
    filter = std::make_unique<TFilter>(*this, TFilterCallback{}, nullptr, tree, "", flags);
  } else {
    if (!callback)
      Peer.State.RaiseError(BRISEL_INVALIDFILTER, {.DatabaseName = Peer.State.Directory().GetDisplayName(),
                                                   .TableName = Peer.State.GetDisplayName()});
    filter = std::make_unique<TFilter>(*this, std::move(callback), userData, nullptr, "", flags);
  }
  TFilter& added = *filter;
  InsertFilter(std::move(filter));
  return added;
}

TFilter& TCursorFilters::AddPlannedFilter(TExpToken* tree, bool estimateCosts, TOptimizeLevel plannedLevel) {
  if (List.size() >= MaxFilters) {
    delete tree;
    Peer.State.RaiseError(BRISEL_INTERNALLIMIT);
  }
  if (tree == nullptr)
    Peer.State.RaiseError(BRISEL_INVALIDFILTER, {.DatabaseName = Peer.State.Directory().GetDisplayName(),
                                                 .TableName = Peer.State.GetDisplayName()});
  auto filter = std::make_unique<TFilter>(*this, estimateCosts, tree, plannedLevel);
  TFilter& added = *filter;
  InsertFilter(std::move(filter));
  return added;
}

void TCursorFilters::InsertFilter(std::unique_ptr<TFilter> filter) {
  // Independent filters come first, each group in the order of adding, so
  // that a dependent filter is asked only about records the others pass.
  if (filter->Dependent) {
    List.push_back(std::move(filter));
    return;
  }
  const auto firstDependent =
      std::find_if(List.begin(), List.end(), [](const std::unique_ptr<TFilter>& f) { return f->Dependent; });
  List.insert(firstDependent, std::move(filter));
}

std::size_t TCursorFilters::IndexOf(const TFilter* filter) const {
  for (std::size_t n = 0; n < List.size(); ++n)
    if (List[n].get() == filter) return n;
  return List.size();
}

void TCursorFilters::DropFilter(TFilter* filter) {
  // Dropping every filter of a cursor that has none changes no set and no
  // position (a canned result is emptied so at each run).
  if (filter == nullptr && List.empty() && !FilterActive) return;
  bool known = true;
  if (filter == nullptr) {
    List.clear();
  } else if (const std::size_t n = IndexOf(filter); n < List.size()) {
    List.erase(List.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    known = false;
  }
  UpdateFilteredState();
  if (!known) Peer.State.RaiseError(BRISEL_NOSUCHFILTER);
  if (!Peer.State.IsOpen()) return;
  Recompute(nullptr, false);
}

void TCursorFilters::ForgetFilter(TFilter* filter) {
  if (filter == nullptr) {
    List.clear();
  } else if (const std::size_t n = IndexOf(filter); n < List.size()) {
    List.erase(List.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    UpdateFilteredState();
    Peer.State.RaiseError(BRISEL_NOSUCHFILTER);
  }
  UpdateFilteredState();
}

void TCursorFilters::ActivateFilter(TFilter* filter, TFilterPlace place) {
  bool known = true;
  if (filter == nullptr) {
    for (const auto& each : List) each->MarkActive();
  } else if (IndexOf(filter) < List.size()) {
    filter->MarkActive();
  } else {
    known = false;
  }
  UpdateFilteredState();
  if (!known) Peer.State.RaiseError(BRISEL_NOSUCHFILTER);
  if (Peer.State.IsOpen()) Recompute(filter, true, place);
}

void TCursorFilters::DeactivateFilter(TFilter* filter) {
  bool known = true;
  if (filter == nullptr) {
    for (const auto& each : List) each->MarkInactive();
  } else if (IndexOf(filter) < List.size()) {
    filter->MarkInactive();
  } else {
    known = false;
  }
  UpdateFilteredState();
  if (!known) Peer.State.RaiseError(BRISEL_NOSUCHFILTER);
  if (Peer.State.IsOpen()) Recompute(nullptr, false);
}

void TCursorFilters::ApplyFilter(TFilter& filter, TLocaleId locale, TExpressionBinding* columns) {
  if (IndexOf(&filter) >= List.size()) Peer.State.RaiseError(BRISEL_NOSUCHFILTER);
  filter.RefreshConstants(locale, columns);
  if (Peer.State.IsOpen()) Recompute(&filter, true);
}

void TCursorFilters::Recompute(TFilter* rebuilt, bool rebuild, TFilterPlace place) {
  TReadBracket bracket(Peer.Sync, Peer.State);
  TCursorNavigation& navigation = Peer.Navigation;
  navigation.CalcRangeBounds();
  if (rebuild) {
    const auto start = std::chrono::steady_clock::now();
    if (rebuilt == nullptr) {
      RebuildAllFilters();
    } else if (FilterActive && PhysicalCount() > 0) {
      Combined.SetRecordCount(PhysicalCount());
      RebuildFilter(*rebuilt, false);
    }
    FilterSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  RecountFilteredRecords();
  BuildFilterKeyList();
  if (place == TFilterPlace::Kept) navigation.ResyncPosition();
}

bool TCursorFilters::HasActiveCallbackFilter() const {
  return std::any_of(List.begin(), List.end(),
                     [](const std::unique_ptr<TFilter>& f) { return f->Active && f->IsCallback; });
}

void TCursorFilters::UpdateFilteredState() {
  ++SetChanges;
  FilterActive = std::any_of(List.begin(), List.end(), [](const std::unique_ptr<TFilter>& f) { return f->Active; });
}

void TCursorFilters::Clear() {
  ++SetChanges;
  if (ScanStorage) ScanStorage->ForgetCondition();
  Scan.reset();
  SetBuilds = 0;
  List.clear();
  FilterActive = false;
  Combined.SetRecordCount(0);
  RangeSet.SetRecordCount(0);
  Count = 0;
  ClearFilterKeyList();
}

// ---------------------------------------------------------------------------
// Building the sets

bool TCursorFilters::RangeApplies() const {
  return Peer.Navigation.Range().RangeActive() && Peer.Keys.ActiveIndex() != TCursorState::RecordOrder;
}

std::int32_t TCursorFilters::PhysicalCount() const {
  return Peer.State.Table() != nullptr ? Peer.State.Table()->GetPhysicalRecordCount() : 0;
}

void TCursorFilters::RebuildRangeRecordSet() {
  if (!RangeApplies()) return;
  const TCursorRange& range = Peer.Navigation.Range();
  RangeSet.SetRecordCount(Combined.RecordCount());
  Peer.KeyRanges.ScanKeyRange(range.RangeStartKey(), range.RangeEndKey(), RangeSet);
}

void TCursorFilters::RebuildFilter(TFilter& filter, bool rangeBuilt) {
  if (!filter.Active || PhysicalCount() == 0) return;
  Combined.SetRecordCount(PhysicalCount());
  TFilterMode mode = TFilterMode::Unrestricted;
  bool allSet = true;
  if (RangeApplies()) {
    if (!rangeBuilt) RebuildRangeRecordSet();
    filter.Records.CopyFrom(RangeSet);
    mode = TFilterMode::Restricted;
    allSet = false;
  } else {
    // Every slot: the build sets the bits, unless it writes the whole set
    // before reading it.
    filter.Records.SetRecordCount(Combined.RecordCount());
  }
  if (filter.OptimizeLevel != 2 && filter.Dependent) {
    for (const auto& earlier : List) {
      if (earlier.get() == &filter) break;
      if (!earlier->Active) continue;
      if (allSet) {
        filter.Records.CopyFrom(earlier->Records);
        allSet = false;
      } else {
        filter.Records.AndWith(earlier->Records);
      }
      mode = TFilterMode::Restricted;
    }
  }
  filter.BuildRecordSet(mode, allSet, allSet);
}

void TCursorFilters::RebuildAllFilters() {
  if (!FilterActive || PhysicalCount() == 0) return;
  Combined.SetRecordCount(PhysicalCount());
  RebuildRangeRecordSet();
  for (const auto& filter : List) RebuildFilter(*filter, true);
}

void TCursorFilters::RecountFilteredRecords() {
  if (!FilterActive) return;
  // Every rebuild of a set ends here.
  ++SetChanges;
  const std::int32_t physical = PhysicalCount();
  if (physical == 0) {
    Combined.SetRecordCount(0);
    Count = 0;
    return;
  }
  Combined.SetRecordCount(physical);
  const bool range = RangeApplies();
  if (range) RangeSet.SetRecordCount(physical);
  // The sets to intersect: the range's and the active filters'. The
  // intersection starts from the one of the narrowest span and each AND
  // works within what is left, so that a join's filter of a few records
  // beside a filter of most of a large table (its table condition) costs
  // the few records' words, not the table's, each time the join applies it
  // for a new outer row.
  const TRecordsBitmap* narrowest = range ? &RangeSet : nullptr;
  const auto span = [](const TRecordsBitmap& set) { return std::int64_t{set.SpanEnd()} - set.SpanBegin(); };
  for (const auto& filter : List)
    if (filter->Active && (narrowest == nullptr || span(filter->Records) < span(*narrowest)))
      narrowest = &filter->Records;
  if (narrowest == nullptr) {
    Combined.SetAll();
  } else {
    Combined.CopyFrom(*narrowest);
    Combined.SetRecordCount(physical);
    if (range && narrowest != &RangeSet) Combined.AndWith(RangeSet);
    for (const auto& filter : List)
      if (filter->Active && &filter->Records != narrowest) Combined.AndWith(filter->Records);
  }
  if (range) {
    Count = std::min(Combined.CountSet(), Peer.Navigation.GetTotalRecordCount());
    return;
  }
  Count = List.empty() ? Peer.Navigation.GetTotalRecordCount() : Combined.CountSet();
}

void TCursorFilters::FilterRecordsByEvaluation(TRecordsBitmap& records, TExpToken* tree,
                                               const TFilterCallback& callback, void* data, TFilterMode mode) {
  struct TScan {
    TCursorFilters& Filters;
    explicit TScan(TCursorFilters& filters) : Filters(filters) { Filters.Peer.Navigation.SetScanning(true); }
    ~TScan() {
      Filters.Peer.Navigation.SetScanning(false);
      Filters.UpdateFilteredState();
      try {
        Filters.Peer.State.ReadUnlock();
      } catch (const EBriselEngineError&) {
        // The scan's own outcome is what the caller sees.
      }
    }
  } scan(*this);
  const bool restricted = mode == TFilterMode::Restricted;
  std::int32_t visits = restricted ? records.CountSet() : records.RecordCount();
  if (!restricted) records.SetAll();
  const std::int32_t period = LockPeriod(Peer.State, visits);
  // Records left until the read lock is given back.
  std::int32_t untilUnlock = period;
  std::int32_t n = 0;
  const std::int32_t last = records.RecordCount();
  // A tree (and no callback) is evaluated here with the scan's column
  // reads; a callback is asked through EvaluateFilterRecord.
  const bool evaluate = !callback && tree != nullptr;
  // The kept storage, unless a scan inside this one (a callback's) holds it.
  std::unique_ptr<TFilterScanStorage> ownStorage;
  if (!ScanStorage) ScanStorage = std::make_unique<TFilterScanStorage>();
  if (ScanStorage->InUse) ownStorage = std::make_unique<TFilterScanStorage>();
  TFilterScanStorage& storage = ownStorage ? *ownStorage : *ScanStorage;
  struct TUse {
    TFilterScanStorage& Storage;
    explicit TUse(TFilterScanStorage& storage) : Storage(storage) { Storage.InUse = true; }
    ~TUse() { Storage.InUse = false; }
  } use(storage);
  TScanColumns columns(*this, Peer.Fields, storage.Layouts);
  TEvaluationContext context{.Columns = &columns, .Locale = Peer.Fields.Locale(), .CustomFunctions = CustomFunctions()};
  // A tree of small-integer and Boolean conditions on fixed-width fields is
  // compiled once and tested on the record bytes directly.
  TRecordCondition& compiled = storage.Condition;
  if (evaluate) {
    const TDataTable* table = Peer.State.Table();
    const std::int32_t recordSize = Peer.Fields.RecordSize();
    if (!storage.HasFacts || storage.FactsTable != table || storage.FactsRecordSize != recordSize ||
        !SameConditionFacts(*tree, storage.Facts)) {
      storage.ForgetCondition();
      compiled.Compile(*tree, [&columns](const TExpToken& column, TRecordCondition::TColumnPlace& place) {
        return columns.Place(column, place);
      });
      CollectConditionFacts(*tree, storage.Facts);
      storage.FactsTable = table;
      storage.FactsRecordSize = recordSize;
      storage.HasFacts = true;
    }
  } else {
    storage.ForgetCondition();
  }
  for (;;) {
    if (restricted) {
      if (!records.FindNext(n, 1)) break;
    } else if (++n > last) {
      break;
    }
    TRecord* record = nullptr;
    if (!Peer.Buffers.GetRecordBuffer(n, true, 1, true, record) &&
        !Peer.Buffers.GetRecordBuffer(n, true, 1, true, record)) {
      // Changed twice in a row: leave the record out; the change makes the
      // cursor rebuild the set when it notices it.
      records.ExcludeRecord(n);
      continue;
    }
    try {
      if (record->GetStatus() == RecordStatus::Deleted) {
        records.ExcludeRecord(n);
      } else if (compiled.Compiled()) {
        if (!compiled.Holds(record->Data())) records.ExcludeRecord(n);
      } else if (evaluate) {
        context.RecordContext = record->Data();
        EvaluateExpression(*tree, context);
        if (tree->IsNull || !IsTrueValue(*tree)) records.ExcludeRecord(n);
      } else {
        EvaluateFilterRecord(record->Data(), n, callback, data, tree, records);
      }
    } catch (const EBriselEngineError& error) {
      Peer.Buffers.ReleaseRecordBuffer(record);
      if (error.ErrorCode != BRISEL_KEYORRECDELETED) throw;
      records.ExcludeRecord(n);
      continue;
    } catch (...) {
      Peer.Buffers.ReleaseRecordBuffer(record);
      throw;
    }
    Peer.Buffers.ReleaseRecordBuffer(record);
    if (--untilUnlock == 0) {
      Peer.State.ReadUnlock();
      untilUnlock = period;
    }
  }
}

bool TCursorFilters::EvaluateFilterRecord(const std::uint8_t* record, std::int32_t recordNo,
                                          const TFilterCallback& callback, void* data, TExpToken* tree,
                                          TRecordsBitmap& records) {
  bool passes = false;
  if (callback) {
    passes = callback(data, static_cast<std::uint16_t>(Peer.Fields.RecordSize()), record, recordNo);
  } else if (tree != nullptr) {
    const TEvaluationContext context{.RecordContext = record,
                                     .Columns = static_cast<TExpressionBinding*>(this),
                                     .Locale = Peer.Fields.Locale(),
                                     .CustomFunctions = CustomFunctions()};
    EvaluateExpression(*tree, context);
    passes = !tree->IsNull && IsTrueValue(*tree);
  }
  if (!passes) records.ExcludeRecord(recordNo);
  return passes;
}

void TCursorFilters::ExcludeDeletedRecords(TRecordsBitmap& records) {
  const std::int32_t period = LockPeriod(Peer.State, records.CountSet());
  std::int32_t done = 0;
  for (std::int32_t n = 0; records.FindNext(n, 1);) {
    TRecord* record = nullptr;
    if (!Peer.Buffers.GetRecordBuffer(n, true, 1, true, record) &&
        !Peer.Buffers.GetRecordBuffer(n, true, 1, true, record)) {
      records.ExcludeRecord(n);
      continue;
    }
    if (record->GetStatus() == RecordStatus::Deleted) records.ExcludeRecord(n);
    Peer.Buffers.ReleaseRecordBuffer(record);
    if (++done % period == 0) Peer.State.ReadUnlock();
  }
}

// ---------------------------------------------------------------------------
// One record

bool TCursorFilters::TestRange(std::int32_t recordNo, const std::uint8_t* record) {
  const TCursorRange& range = Peer.Navigation.Range();
  // BuildKey writes every byte of the key, and the range reads no more.
  std::array<std::uint8_t, MaxIndexKeySize> key;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  Peer.Keys.BuildKey(record, key.data());
  const bool inside = !range.BelowRange(key.data()) && !range.AboveRange(key.data());
  if (FilterActive) {
    RangeSet.SetRecordCount(std::max(RangeSet.RecordCount(), PhysicalCount()));
    if (inside)
      RangeSet.IncludeRecord(recordNo);
    else
      RangeSet.ExcludeRecord(recordNo);
  }
  return inside;
}

bool TCursorFilters::RecordPassesFilters(std::int32_t recordNo, const std::uint8_t* record) {
  if (PhysicalCount() == 0) return false;
  if (Peer.Keys.ActiveIndex() == TCursorState::RecordOrder && !FilterActive) return true;
  if (FilterActive) ++SetChanges;
  if (record[0] == RecordStatus::Deleted) {
    if (FilterActive) {
      Combined.SetRecordCount(PhysicalCount());
      if (RangeApplies()) RangeSet.ExcludeRecord(recordNo);
      for (const auto& filter : List)
        if (filter->Active) filter->ExcludeRecord(recordNo);
    }
    return false;
  }
  if (!FilterActive) return !RangeApplies() || TestRange(recordNo, record);
  bool passes = !RangeApplies() || TestRange(recordNo, record);
  // Every filter is asked, so that each set stays current for the record.
  for (const auto& filter : List)
    if (filter->Active && !filter->TestRecord(recordNo, record)) passes = false;
  return passes;
}

bool TCursorFilters::InActiveSetsBut(const TFilter* leftOut, std::int32_t recordNo) const {
  if (!FilterActive) return true;
  for (const auto& filter : List)
    if (filter.get() != leftOut && filter->Active && !filter->Records.IsRecordSet(recordNo)) return false;
  return true;
}

void TCursorFilters::FilterRecordChanged(std::int32_t recordNo, const std::uint8_t* record) {
  if (!FilterActive || PhysicalCount() == 0) return;
  ++SetChanges;
  Combined.SetRecordCount(PhysicalCount());
  if (RangeApplies()) static_cast<void>(TestRange(recordNo, record));
  // Each filter judges the record alone; the recount's AND combines them.
  for (const auto& filter : List)
    if (filter->Active) static_cast<void>(filter->TestRecord(recordNo, record));
}

void TCursorFilters::FilterRecordDeleted(std::int32_t recordNo) {
  if (!FilterActive || PhysicalCount() == 0) return;
  ++SetChanges;
  if (RangeApplies()) RangeSet.ExcludeRecord(recordNo);
  for (const auto& filter : List)
    if (filter->Active) filter->ExcludeRecord(recordNo);
  if (Count > 0) --Count;
}

// ---------------------------------------------------------------------------
// The key list

bool TCursorFilters::KeyListUsable() const {
  return FilterActive && !Keys.empty() && KeyIndex == Peer.Keys.ActiveIndex() &&
         Peer.Keys.ActiveIndex() != TCursorState::RecordOrder;
}

void TCursorFilters::ClearFilterKeyList() {
  Keys.clear();
  KeyIndex = -1;
  KeyPosition = 0;
}

bool TCursorFilters::FindFilterKey(const std::uint8_t* key, std::int32_t& position) const {
  const std::int32_t size = Peer.Keys.KeySize();
  std::int32_t low = 0;
  std::int32_t high = static_cast<std::int32_t>(Keys.size()) - 1;
  while (low <= high) {
    const std::int32_t middle = (low + high) / 2;
    const int order = Peer.Keys.CompareKeys(Keys[static_cast<std::size_t>(middle)].Key.data(), key, size);
    if (order == 0) {
      position = middle;
      return true;
    }
    if (order < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  position = low;
  return false;
}

void TCursorFilters::BuildFilterKeyList() {
  if (!FilterActive) return;
  ClearFilterKeyList();
  const std::int32_t physical = PhysicalCount();
  const std::uint8_t index = Peer.Keys.ActiveIndex();
  if (physical == 0 || index == TCursorState::RecordOrder || RangeApplies() || Count <= 0) return;
  // count / physical * 100 <= threshold, in integers: the share is exact,
  // so a set of exactly the threshold's percentage has its list.
  const std::int64_t threshold = Peer.State.Engine().Settings().TableFilterIndexThreshhold;
  if (static_cast<std::int64_t>(Count) * 100 > threshold * physical) return;
  struct TUnlock {
    TCursorState& State;
    ~TUnlock() {
      try {
        State.ReadUnlock();
      } catch (const EBriselEngineError&) {
        // The list's own outcome is what the caller sees.
      }
    }
  } unlock{Peer.State};
  Keys.reserve(static_cast<std::size_t>(Count));
  KeyIndex = index;
  const std::size_t size = Peer.Keys.KeySize();
  for (std::int32_t n = 0; Combined.FindNext(n, 1);) {
    TRecord* record = nullptr;
    if (!Peer.Buffers.GetRecordBuffer(n, false, 0, true, record) &&
        !Peer.Buffers.GetRecordBuffer(n, false, 0, true, record))
      continue;
    TKeyEntry entry;
    entry.Key.assign(MaxIndexKeySize, 0);
    entry.RecordNo = n;
    Peer.Keys.BuildKey(record->Data(), entry.Key.data());
    Peer.Buffers.ReleaseRecordBuffer(record);
    Keys.push_back(std::move(entry));
  }
  std::sort(Keys.begin(), Keys.end(), [this, size](const TKeyEntry& a, const TKeyEntry& b) {
    return Peer.Keys.CompareKeys(a.Key.data(), b.Key.data(), static_cast<std::int32_t>(size)) < 0;
  });
}

void TCursorFilters::InsertKeyEntry(TKeyEntry entry) {
  std::int32_t position = 0;
  static_cast<void>(FindFilterKey(entry.Key.data(), position));
  Keys.insert(Keys.begin() + position, std::move(entry));
}

void TCursorFilters::UpdateFilterKeyList(std::int32_t recordNo, const std::uint8_t* record) {
  if (Keys.empty()) return;
  // Entries are found by their record: the old image's key may be gone
  // with an edit that another part of the change made.
  const auto held =
      std::find_if(Keys.begin(), Keys.end(), [recordNo](const TKeyEntry& e) { return e.RecordNo == recordNo; });
  if (held != Keys.end()) Keys.erase(held);
  if (PhysicalCount() > 0 && Count > 0 && Combined.IsRecordSet(recordNo)) {
    TKeyEntry entry;
    entry.Key.assign(MaxIndexKeySize, 0);
    entry.RecordNo = recordNo;
    Peer.Keys.BuildKey(record, entry.Key.data());
    InsertKeyEntry(std::move(entry));
  }
}

void TCursorFilters::RemoveFromFilterKeyList(std::int32_t recordNo) {
  if (Keys.empty()) return;
  const auto held =
      std::find_if(Keys.begin(), Keys.end(), [recordNo](const TKeyEntry& e) { return e.RecordNo == recordNo; });
  if (held != Keys.end()) Keys.erase(held);
}

// ---------------------------------------------------------------------------
// Locating without an index

namespace {

// The comparison of one field with its value from a values record.
std::unique_ptr<TExpToken> FieldEquals(const TFieldDefinition& field, const std::uint8_t* values,
                                       std::int32_t partialLength, bool caseInsensitive) {
  auto column = std::make_unique<TExpToken>();
  column->Kind = TExpKind::Column;
  column->ColumnName = field.FieldName;
  column->Text = field.FieldName;
  column->FieldNumber = field.FieldNo;
  column->DataType = field.DataType;
  column->SubType = field.SubType;
  column->Scale = static_cast<std::uint8_t>(field.Scale);
  column->SetDataSize(field.Size);

  auto constant = std::make_unique<TExpToken>();
  constant->Kind = TExpKind::Constant;
  constant->DataType = field.DataType;
  constant->SubType = field.SubType;
  constant->Scale = static_cast<std::uint8_t>(field.Scale);
  const std::uint8_t* stored = values + field.Offset;
  if (stored[0] == 0) {
    constant->IsNull = true;
    constant->SetDataSize(field.Size);
  } else if (field.DataType == TDataType::String && field.SubType != TSubType::WideChar) {
    const auto* text = reinterpret_cast<const char*>(stored + 1);
    constant->SetString(std::string_view(text, strnlen(text, field.PhysicalSize)));
  } else {
    constant->SetDataSize(field.PhysicalSize);
    std::memcpy(constant->GetValue(), stored + 1, field.PhysicalSize);
  }

  auto compare = std::make_unique<TExpToken>();
  compare->Kind = TExpKind::PartialCompare;
  compare->Code = TExpCode::Equal;
  compare->Text = "=";
  compare->DataType = TDataType::Boolean;
  compare->SetDataSize(2);
  compare->CaseInsensitive = caseInsensitive;
  compare->CompareLength = partialLength;
  column->Parent = compare.get();
  constant->Parent = compare.get();
  compare->Left = std::move(column);
  compare->Right = std::move(constant);
  return compare;
}

}  // namespace

bool TCursorFilters::LocateByFilter(std::span<const std::int16_t> fieldNumbers, std::span<std::uint8_t> record,
                                    std::uint16_t partialLength, bool caseInsensitive, const std::uint8_t* values) {
  TCursorNavigation& navigation = Peer.Navigation;
  const bool beforeFirst = navigation.BeforeFirst();
  const bool afterLast = navigation.AfterLast();
  std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(Peer.Navigation.Reading().GetBookmarkSize()));
  Peer.Navigation.Reading().GetBookmark(bookmark);

  std::unique_ptr<TExpToken> tree;
  for (std::size_t i = 0; i < fieldNumbers.size(); ++i) {
    const TFieldDefinition& field = Peer.Fields.GetPhysicalFieldDef(fieldNumbers[i]);
    const bool last = i + 1 == fieldNumbers.size();
    const std::int32_t length = last && field.DataType == TDataType::String ? partialLength : 0;
    std::unique_ptr<TExpToken> compare = FieldEquals(field, values, length, caseInsensitive);
    if (!tree) {
      tree = std::move(compare);
      continue;
    }
    // Left-deep: ((c1 AND c2) AND c3) ...
    auto both = std::make_unique<TExpToken>();
    both->Kind = TExpKind::Binary;
    both->Code = TExpCode::And;
    both->Text = "AND";
    both->DataType = TDataType::Boolean;
    both->SetDataSize(2);
    tree->Parent = both.get();
    compare->Parent = both.get();
    both->Left = std::move(tree);
    both->Right = std::move(compare);
    tree = std::move(both);
  }
  if (!tree) return false;

  TFilter& filter =
      AddFilter(nullptr, nullptr, {}, tree.release(), {.CaseInsensitive = caseInsensitive, .OwnsExpression = true});
  bool found = false;
  try {
    ActivateFilter(&filter);
    if (Count > 0) {
      navigation.GoFirst();
      navigation.SetBeforeFirst(false);
      navigation.SetAfterLast(false);
      navigation.ReadCurrentRecord(1);
      navigation.SettleOnVisibleRecord(1);
      found = Count > 0 && !(navigation.BeforeFirst() && navigation.AfterLast());
      if (found && !record.empty()) {
        const TRecord& current = Peer.State.CurrentRecord();
        const std::size_t size = std::min(record.size(), static_cast<std::size_t>(current.Size()));
        std::memcpy(record.data(), current.Data(), size);
        std::fill(record.begin() + static_cast<std::ptrdiff_t>(size), record.end(), std::uint8_t{0});
      }
    }
  } catch (...) {
    DropFilter(&filter);
    throw;
  }
  DropFilter(&filter);
  if (found) return true;
  // A miss leaves the cursor where it was.
  if (beforeFirst && afterLast) {
    navigation.SetEmpty();
    navigation.ReadCurrentRecord(0);
    return false;
  }
  Peer.Navigation.Reading().SetToBookmark(bookmark, true, true);
  navigation.SetBeforeFirst(beforeFirst);
  navigation.SetAfterLast(afterLast);
  return false;
}

}  // namespace brisel
