/*
 * Holds one table of a query's FROM list from its written name to the rows read through its
 * cursor. A name is first resolved into database and table parts, then Open finds a directory and
 * opens a cursor on it, and AllocRecordBuffer makes room for a row. Field lookups need the open
 * cursor, and column values stay null until the buffer exists. The joins form a tree: a table owns
 * its TJoin objects, which point to other tables without owning them. Conditions are gathered by
 * AND, and levels and references are found by walking that tree.
 */
#include "engine/sql/items/SourceTable.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

namespace {

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass for
// a control character.
bool IsControlChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

[[noreturn]] void RefuseName(std::string_view name) { RaiseError(BRISEL_OSEACCES, {.TableName = std::string(name)}); }

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Splits at the last separator. For sales\orders, Written is sales/orders, the cut is at 5, the
// table is orders and the database is sales. Without a separator DatabaseName stays empty, which
// Open takes as the statement's own database.
TSqlTableName ResolveSqlTableName(std::string_view name, std::string_view dataFileExtension) {
  TSqlTableName resolved;
  resolved.Written.assign(name);
  std::replace(resolved.Written.begin(), resolved.Written.end(), '\\', '/');
  const std::string& written = resolved.Written;
  // The test covers the whole text, directory and file part alike, and refuses two dots in a row
  // anywhere, so a..b is refused as well.
  if (written.find("..") != std::string::npos || std::any_of(written.begin(), written.end(), IsControlChar)) {
    RefuseName(name);
  }
  const std::size_t cut = written.rfind('/');
  const std::string_view filePart =
      cut == std::string::npos ? std::string_view(written) : std::string_view(written).substr(cut + 1);
  resolved.TableName = StripFileExt(filePart, dataFileExtension);
  // Validity is judged after the extension is stripped, because the stripped name is the one the
  // cursor gets.
  if (!IsValidTableName(resolved.TableName)) RefuseName(name);
  if (cut != std::string::npos) {
    // For /orders the cut is 0, and the "/" itself is kept as the directory. An empty directory
    // would read as the statement's own database.
    const std::string_view directory = std::string_view(written).substr(0, cut == 0 ? 1 : cut);
    resolved.DatabaseName = IsMemoryDirectory(directory) ? "Memory" : RemoveTrailingPathDelimiters(directory);
  }
  return resolved;
}

void TSourceTable::SetTableName(TSqlTableName resolved) {
  WrittenName = std::move(resolved.Written);
  DatabaseName = std::move(resolved.DatabaseName);
  TableName = std::move(resolved.TableName);
  // The table's name stands in until a correlation name is set. One that is already there survives
  // a later call.
  if (CorrelationName.empty()) CorrelationName = TableName;
}

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

// The cursor was built on *Directory, so it must be gone before the directory reference is given
// back. Directory is null if Open never got as far as setting it.
TSourceTable::~TSourceTable() {
  Joins.clear();
  TableCondition.reset();
  Cursor.reset();
  if (Directory != nullptr) Directory->Session().CloseDirectory(*Directory, false);
}

// May be called again: the directory is kept, while the cursor is replaced and the row buffer
// emptied, so AllocRecordBuffer has to follow before rows are read.
void TSourceTable::Open(bool requestLive) {
  TDataDirectory& own = Query->Statement.GetDirectory();
  if (Directory == nullptr) {
    TDataSession& session = own.Session();
    // A second table of the statement's own database takes another
    // reference to the directory the first one opened: the session would
    // find that same object again. A server's session counts its opens
    // itself.
    if (DatabaseName.empty() && !session.IsRemote()) {
      for (const auto& earlier : Query->Sources.SourceTables) {
        // Only tables earlier in the FROM order are considered; the search ends at this table.
        if (earlier.get() == this) break;
        if (earlier->Directory != nullptr && earlier->DatabaseName.empty()) {
          Directory = earlier->Directory;
          // Each table's destructor closes its directory once, so a shared directory needs a
          // reference of its own here.
          Directory->AddReference();
          break;
        }
      }
    }
  }
  if (Directory == nullptr) {
    TDataSession& session = own.Session();
    // A named database is resolved (and, for a server's client, its rights
    // taken) by the session; the read right is the cursor's to check.
    Directory = DatabaseName.empty() ? &session.ReopenDirectory(own)
                                     : &session.OpenNamedDirectory(DatabaseName, own.KeepTablesOpen());
  }
  // Remembered numbers belong to the previous cursor and could be wrong for the new one.
  for (TKnownField& known : KnownFields) known.Number = -1;
  Cursor = std::make_unique<TDataCursor>(*Directory, false);
  Cursor->SetTableName(TableName);
  Cursor->SetReadOnly(!requestLive);
  Cursor->SetExclusive(Exclusive);
  Cursor->SetSqlSource(true);
  Cursor->OpenCursor(false, false);
  RecordBuffer.clear();
}

void TSourceTable::AllocRecordBuffer() { RecordBuffer.assign(static_cast<std::size_t>(Cursor->GetRecordSize()), 0); }

// Looks in a small ring of recent names before asking the cursor. Names compare byte by byte, so
// Name and NAME take separate slots. A negative number is never a hit, so a name that was not
// found is asked for again.
std::int32_t TSourceTable::FindFieldNumber(std::string_view name) const {
  for (const TKnownField& known : KnownFields) {
    if (known.Number >= 0 && known.Length == name.size() &&
        std::memcmp(known.Name.data(), name.data(), name.size()) == 0)
      return known.Number;
  }
  const std::int32_t number = Cursor->FindPhysicalFieldNumber(name);
  if (name.size() <= MaxKnownNameLength) {
    // The oldest slot is overwritten once the ring is full. Names longer than MaxKnownNameLength
    // skip the ring, as they would not fit the slot.
    TKnownField& slot = KnownFields[NextKnownField];
    NextKnownField = static_cast<std::uint8_t>((NextKnownField + 1) % KnownFieldCount);
    std::memcpy(slot.Name.data(), name.data(), name.size());
    slot.Length = static_cast<std::uint8_t>(name.size());
    slot.Number = number;
  }
  return number;
}

// Returns null whenever the field cannot be read straight from the row buffer: no cursor, number
// 0, a calculated field, or a buffer too small or not yet allocated.
const TFieldDefinition* TSourceTable::StoredField(std::uint16_t fieldNumber) const {
  if (Cursor == nullptr || fieldNumber == 0) return nullptr;
  const TFieldDefinition& field = Cursor->GetPhysicalFieldDef(fieldNumber);
  if (field.FieldNo <= 0 || field.Calculated) return nullptr;
  // With Offset 10 and PhysicalSize 4 the buffer needs 10 + 1 + 4 = 15 bytes; 14 give null. The
  // sum is done in size_t so that it cannot wrap in a narrower type.
  if (std::size_t{field.Offset} + 1 + field.PhysicalSize > RecordBuffer.size()) return nullptr;
  return &field;
}

std::int32_t TSourceTable::FirstField(std::string& name) const {
  const TFieldDefinition& field = Cursor->GetPhysicalFieldDef(1);
  name = field.FieldName;
  return field.FieldNo;
}

// A join to the same table with the same type, or with type None, is reused: it takes the new type
// and its condition is joined to the new one by AND. A different type adds a second join. A null
// condition leaves the existing one as it is.
void TSourceTable::AddJoin(TJoinType joinType, std::unique_ptr<TExpToken> condition, TSourceTable* joined) {
  for (const auto& join : Joins) {
    if (join->Joined == joined && (join->JoinType == joinType || join->JoinType == TJoinType::None)) {
      join->JoinType = joinType;
      if (condition) AppendAndCondition(join->Condition, std::move(condition));
      return;
    }
  }
  Joins.push_back(std::make_unique<TJoin>(this, joined, std::move(condition), joinType));
}

// Counts from this table's own JoinPosition, which must be set before. From 0, a table joined here
// gets 1 and one joined to that gets 2. Joins of type None are skipped with all that hangs below
// them.
void TSourceTable::SetJoinLevels() {
  // The join tree has no cycles, but a depth bound keeps a faulty one from
  // recursing without end.
  struct TLevels {
    static void Set(TSourceTable& table, std::size_t depth) {
      if (depth > 4096) return;
      for (const auto& join : table.Joins) {
        if (join->JoinType == TJoinType::None) continue;
        join->Joined->JoinPosition = static_cast<std::uint16_t>(table.JoinPosition + 1);
        Set(*join->Joined, depth + 1);
      }
    }
  };
  TLevels::Set(*this, 0);
}

bool TSourceTable::HasJoin(TJoinType joinType, const TSourceTable* joined) const {
  return std::any_of(Joins.begin(), Joins.end(), [&](const std::unique_ptr<TJoin>& join) {
    return join->JoinType == joinType && join->Joined == joined;
  });
}

void TSourceTable::ReduceJoinConditions() {
  for (const auto& join : Joins) {
    if (join->Condition) join->ReduceCondition();
  }
}

void TSourceTable::CheckJoinConditions(bool allowUntyped) {
  for (const auto& join : Joins) {
    if (join->Condition) Query->VerifyJoinExpression(join->Condition.get(), allowUntyped);
  }
}

namespace {

// Whether table, or a table joined to it, is named by a column of a
// column comparison in node.
bool ComparisonNames(const TExpToken* node, const TSourceTable& table, std::size_t depth) {
  if (node == nullptr || depth > 4096) return false;
  if (node->Kind == TExpKind::Binary && IsComparisonCode(node->Code)) {
    for (const TExpToken* side : {node->Left.get(), node->Right.get()}) {
      // Only a bare column as a direct side counts: a.x = b.y names both tables, but a.x + 1 = b.y
      // names only b.
      if (side != nullptr && side->Kind == TExpKind::Column && side->Binding == &table) return true;
    }
  }
  // Going down both sides and the arguments finds comparisons nested under AND, OR or a function.
  if (ComparisonNames(node->Left.get(), table, depth + 1) || ComparisonNames(node->Right.get(), table, depth + 1)) {
    return true;
  }
  for (const auto& argument : node->Arguments) {
    if (ComparisonNames(argument.get(), table, depth + 1)) return true;
  }
  return false;
}

// Adds the tables below table in the join tree, whatever their join type. The depth here bounds
// the tree walk; the walk through the expression starts its own count at 0.
bool ComparisonNamesTree(const TExpToken* node, const TSourceTable& table, std::size_t depth) {
  if (depth > 4096) return false;
  if (ComparisonNames(node, table, 0)) return true;
  for (const auto& join : table.Joins) {
    if (ComparisonNamesTree(node, *join->Joined, depth + 1)) return true;
  }
  return false;
}

}  // namespace

// The result is a position counted from 1, with 0 for no reference. If join is the third and its
// condition compares a column of the second join's table, the result is 2. The join itself is left
// out, or its own table would match.
std::size_t TSourceTable::LastJoinReferencing(const TJoin& join) const {
  std::size_t last = 0;
  for (std::size_t i = 0; i < Joins.size(); ++i) {
    if (Joins[i].get() != &join && ComparisonNamesTree(join.Condition.get(), *Joins[i]->Joined, 0)) last = i + 1;
  }
  return last;
}

void TSourceTable::AddTableCondition(std::unique_ptr<TExpToken> token) {
  AppendAndCondition(TableCondition, std::move(token));
}

// The buffer keeps its size and is only zeroed, so column reads still go through the cursor's
// fields and do not take the empty-buffer path.
void TSourceTable::ClearRow() {
  AtEnd = true;
  std::fill(RecordBuffer.begin(), RecordBuffer.end(), std::uint8_t{0});
}

void TSourceTable::GetColumnValue(const void* /*recordContext*/, TExpToken& column) {
  if (RecordBuffer.empty()) {
    column.IsNull = true;
    return;
  }
  Cursor->Fields().GetCalcFieldValue(RecordBuffer, column);
}

bool TSourceTable::TextSearch(std::uint16_t /*fieldNo*/, std::string_view columnName, std::string_view words,
                              std::string_view text) {
  // The cursor takes text before words, the reverse of this method's parameters, and finds the
  // field by name.
  return Cursor->TextSearch(columnName, text, words);
}

std::int32_t TSourceTable::TextOccurs(std::uint16_t /*fieldNo*/, std::string_view columnName, std::string_view words,
                                      std::string_view text) {
  return Cursor->TextOccurs(columnName, text, words);
}

// The value is the session's, not one kept for this table.
std::int32_t TSourceTable::LastAutoIncValue() { return Cursor->GetSession().LastAutoIncValue(); }

TJoin::TJoin(TSourceTable* driver, TSourceTable* joined, std::unique_ptr<TExpToken> condition, TJoinType joinType)
    : Driver(driver), JoinType(joinType), Joined(joined), Condition(std::move(condition)) {}

// The filter belongs to the joined table's cursor, so it is dropped only while that cursor exists
// and is open.
TJoin::~TJoin() {
  if (Filter != nullptr && Joined->Cursor != nullptr && Joined->Cursor->IsOpen()) {
    Joined->Cursor->DropFilter(Filter, false);
  }
}

int CompareSourceTablesByNumber(const TSourceTable& a, const TSourceTable& b) {
  return Order(a.TableNumber, b.TableNumber);
}

// Tables at the same join level compare as equal, so their relative order depends on the sort that
// uses this.
int CompareSourceTablesByJoinPosition(const TSourceTable& a, const TSourceTable& b) {
  return Order(a.JoinPosition, b.JoinPosition);
}

}  // namespace brisel
