/*
 * Parses a SELECT after its keyword into the query's Select and Sources parts. ParseSelect drives
 * the clause methods in the order the clauses are written, and each optional one returns without
 * reading when its keyword is absent. Select items are sorted into plain columns, aggregates and
 * computed expressions, and aggregates inside a larger expression get hidden fields of their own.
 * The operands of UNION, INTERSECT and EXCEPT are parsed as separate queries but gathered by the
 * first SELECT, which also reads the order of the combined result. Column numbers are only stored
 * here; prepare checks them against the result.
 */
#include "engine/sql/grammar/SelectGrammar.h"

#include <algorithm>
#include <array>
#include <limits>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/Numeric.h"
#include "engine/sql/DataQuery.h"
#include "engine/storage/engine/DataEngine.h"

namespace brisel {

namespace {

// Words that end a FROM-list entry instead of naming its correlation.
constexpr std::array<std::string_view, 17> FromStopWords = {
    "EXCLUSIVE", "LEFT",  "RIGHT",     "INNER",  "JOIN",           "WHERE", "ORDER",     "GROUP", "HAVING",
    "TOP",       "RANGE", "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT"};
// The source SELECT of an INSERT may be followed by COMMIT.
constexpr std::array<std::string_view, 18> InsertSourceStopWords = {
    "EXCLUSIVE", "LEFT",  "RIGHT",     "INNER",  "JOIN",           "WHERE", "ORDER",     "GROUP",  "HAVING",
    "TOP",       "RANGE", "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT", "COMMIT"};
// A joined table is followed by its condition, so ON must not be taken for a correlation name.
constexpr std::array<std::string_view, 2> JoinedStopWords = {"EXCLUSIVE", "ON"};

// The text of the expression just read, cut to a short text, into text.
// Nearly every one lies on one line and is short enough to be copied
// straight from the statement's text.
void AssignShortExpressionText(const TExpressionParser& parser, std::string& text) {
  // The view is the raw source text, so it serves only when it has no line break and needs no cut.
  // Other expressions go through GetExpressionText, which builds a string.
  const std::string_view written = parser.GetExpressionView();
  if (written.size() <= static_cast<std::size_t>(MaxShortTextLength) &&
      std::none_of(written.begin(), written.end(), [](char c) { return c == '\r' || c == '\n'; })) {
    text.assign(written);
    return;
  }
  std::string whole = parser.GetExpressionText();
  text = whole.size() <= static_cast<std::size_t>(MaxShortTextLength) ? std::move(whole)
                                                                      : CopyLeftChars(whole, MaxShortTextLength);
}

bool IsAggregateCall(const TExpToken* node) {
  return node != nullptr && node->Kind == TExpKind::Function && IsAggregateCode(node->Code);
}

// A code that is no aggregate maps to None.
TAggregateKind AggregateKindOf(TExpCode code) {
  switch (code) {
    case TExpCode::Sum: return TAggregateKind::Sum;
    case TExpCode::RunSum: return TAggregateKind::RunSum;
    case TExpCode::Min: return TAggregateKind::Min;
    case TExpCode::Max: return TAggregateKind::Max;
    case TExpCode::Avg: return TAggregateKind::Avg;
    case TExpCode::StdDev: return TAggregateKind::StdDev;
    case TExpCode::Count: return TAggregateKind::Count;
    case TExpCode::List: return TAggregateKind::List;
    default: return TAggregateKind::None;
  }
}

// The first aggregate call in a walk of the tree, or nullptr.
const TExpToken* FindAggregateCall(const TExpToken* node) {
  // The node is tested before its children, so the outermost, leftmost call is found; SetAggregate
  // reports its error at that place. A null node is allowed, as for a call without arguments.
  if (node == nullptr) return nullptr;
  if (IsAggregateCall(node)) return node;
  if (const TExpToken* found = FindAggregateCall(node->Left.get())) return found;
  if (const TExpToken* found = FindAggregateCall(node->Right.get())) return found;
  for (const auto& argument : node->Arguments) {
    if (const TExpToken* found = FindAggregateCall(argument.get())) return found;
  }
  return nullptr;
}

// Builds the node for the implicit ORDER BY 1, with the text and the value set to match.
std::unique_ptr<TExpToken> IntegerConstant(std::int32_t value) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = TExpKind::Constant;
  node->DataType = TDataType::Integer;
  node->Text = std::to_string(value);
  node->SetInt32(value);
  return node;
}

// A result column number written as an integer constant; a number that no
// result column can have becomes the largest number, which prepare refuses.
std::uint16_t ColumnNumberOf(const TExpToken& constant) {
  // The value is widened to 64 bits and tested before it is narrowed. A plain cast would turn
  // 70000 into 4464, which could be a real column; here 70000 and -1 both become 65535, while 3
  // stays 3.
  const std::int64_t value =
      constant.DataType == TDataType::LargeInt ? constant.GetInt64() : static_cast<std::int64_t>(constant.GetInt32());
  if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) return std::numeric_limits<std::uint16_t>::max();
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// True while this query is the right-hand side of a set operation; ParseSetOperations sets the
// operation before the operand is parsed.
bool TSelectGrammar::IsSetOperand() const { return Query.SetOperation != TSetOperation::None; }

bool TSelectGrammar::AtJoinKeyword() const {
  // FULL is left out on purpose of this test: ParseJoins refuses it separately after the chain.
  return Parser.IsKeyword("JOIN") || Parser.IsKeyword("INNER") || Parser.IsKeyword("LEFT") || Parser.IsKeyword("RIGHT");
}

void TSelectGrammar::ParseSelect() {
  TSelectClauses& select = Query.Select;
  // SELECT @@IDENTITY is a complete statement by itself: no select list, no FROM, and the end must
  // follow.
  if (Parser.IsTokenType('@')) {
    Parser.NextToken();
    Parser.ConsumeToken('@');
    Parser.ExpectKeyword("IDENTITY");
    Parser.NextToken();
    select.SelectIdentity = true;
    ParseEndOfStatement();
    return;
  }
  if (Parser.IsKeyword("ALL")) {
    Parser.NextToken();
  } else if (Parser.IsKeyword("DISTINCT")) {
    Parser.NextToken();
    select.Distinct = true;
  }
  // Room for a short select list at once, not grown column by column.
  select.ResultFields.reserve(4);
  do {
    // The field is stored before it is parsed, and it lives on the heap, so the reference stays
    // good when the vector grows.
    select.ResultFields.push_back(std::make_unique<TResultField>(&Query));
    ParseSelectItem(*select.ResultFields.back());
  } while (Parser.SkipTokenType(','));
  // Set only when the star is the whole list: "SELECT *, A" has two fields and doesn't count.
  select.SelectStar = select.ResultFields.size() == 1 && select.ResultFields.front()->ColumnName == "*";
  ParseInto();
  Parser.ExpectKeyword("FROM");
  Parser.NextToken();
  ParseFromList();
  ParseWhere();
  ParseGroupBy();
  ParseHaving();
  // An operand leaves ORDER BY unread, because it orders the combined result. In "SELECT A FROM T
  // UNION SELECT A FROM U ORDER BY A" the second SELECT stops at ORDER and the first one reads it.
  if (!IsSetOperand()) ParseOrderBy();
  ParseSelectOptions();
  // The closing parenthesis comes before any set operation, so "(SELECT ...) UNION ..." continues
  // below.
  if (Query.Parenthesised) Parser.ConsumeToken(')');
  // Operands return here, so a chain stays flat: in A UNION B EXCEPT C, B stops at EXCEPT and A's
  // loop adds both B and C.
  if (IsSetOperand()) return;
  // An ORDER BY that was written ends the query, so no operand is looked for after it. The
  // implicit order of a sub-select doesn't count, as ParseOrderBy can still replace it.
  if (!select.HasOrderBy || select.ImplicitOrderBy) ParseSetOperations();
  // Sub-selects and INSERT sources return at the token that follows them, which belongs to the
  // enclosing statement.
  if (Query.QueryRole == TQueryRole::Statement) ParseEndOfStatement();
}

void TSelectGrammar::ParseFromList() {
  const bool insertSource = Query.QueryRole == TQueryRole::InsertSource;
  // The two lists differ in length and so in type; the spans give them a common one.
  const std::span<const std::string_view> stopWords = insertSource
                                                          ? std::span<const std::string_view>(InsertSourceStopWords)
                                                          : std::span<const std::string_view>(FromStopWords);
  for (;;) {
    int openParens = 0;
    while (Parser.SkipTokenType('(')) ++openParens;
    // The position is taken before the name is read, since reading moves the parser past it.
    const std::int32_t line = Parser.GetLine();
    const std::int32_t column = Parser.GetColumn();
    TSourceTable& table = AddSourceTable(ParseSourceTableName(), line, column);
    ParseCorrelationName(table, stopWords);
    if (Parser.IsKeyword("EXCLUSIVE")) {
      table.Exclusive = true;
      Parser.NextToken();
    }
    // The check waits until the correlation name has been read, because that name can tell two
    // uses of one table apart.
    CheckDuplicateName(table);
    ParseJoins(openParens);
    if (!Parser.SkipTokenType(',')) return;
    // A comma between tables counts as a join too, though it adds no join expression.
    Query.Select.HasJoins = true;
  }
}

// Reads a chain of joins and closes the parentheses opened before its first table. For "((A JOIN B
// ON x) JOIN C ON y)" openParens starts at 2, falls to 1 after B's condition and to 0 after C's.
// Only as many as were opened are taken, so a further ")" is left for an enclosing sub-select.
void TSelectGrammar::ParseJoins(int& openParens) {
  if (!AtJoinKeyword()) {
    // Parentheses only group join chains: one that no chain follows would
    // otherwise stay open, and a ")" meant for an enclosing IN list or
    // sub-select would be taken for it.
    if (openParens > 0) Parser.ExpectedError("JOIN", false);
    return;
  }
  do {
    // A bare JOIN is an inner join; OUTER after LEFT or RIGHT is optional and changes nothing.
    TJoinType joinType = TJoinType::Inner;
    if (Parser.IsKeyword("INNER")) {
      Parser.NextToken();
    } else if (Parser.IsKeyword("LEFT") || Parser.IsKeyword("RIGHT")) {
      // The side is read from the current token, so this must come before NextToken.
      joinType = Parser.IsKeyword("LEFT") ? TJoinType::LeftOuter : TJoinType::RightOuter;
      Parser.NextToken();
      if (Parser.IsKeyword("OUTER")) Parser.NextToken();
    }
    Parser.ExpectKeyword("JOIN");
    Parser.NextToken();
    Query.Select.HasJoins = true;
    const std::int32_t line = Parser.GetLine();
    const std::int32_t column = Parser.GetColumn();
    TSourceTable& joined = AddSourceTable(ParseSourceTableName(), line, column);
    ParseCorrelationName(joined, JoinedStopWords);
    if (Parser.IsKeyword("EXCLUSIVE")) {
      joined.Exclusive = true;
      Parser.NextToken();
    }
    CheckDuplicateName(joined);
    Parser.ExpectKeyword("ON");
    Parser.NextToken();
    auto condition = Parser.ParseExpression(SelectClauseFlags::JoinOn);
    // The join expression takes over the condition and keeps a pointer to the joined table's
    // entry, which must therefore stay at its address.
    Query.Sources.JoinExpressions.push_back(
        std::make_unique<TJoinExpression>(&Query, &joined, std::move(condition), joinType));
    while (openParens > 0 && Parser.SkipTokenType(')')) --openParens;
  } while (AtJoinKeyword());
  // FULL is no join keyword here, so it ends the loop and is refused at this point instead of
  // being left for a later clause.
  if (Parser.IsKeyword("FULL")) Parser.InvalidExpressionError(false);
  if (openParens > 0) Parser.ExpectedError(")", false);
}

// Gathers the operands that follow this SELECT, in the order written. Once there is at least one,
// the ORDER BY and options after the last operand are read for the combined result.
void TSelectGrammar::ParseSetOperations() {
  bool anyOperand = false;
  for (;;) {
    TSetOperation operation = TSetOperation::None;
    if (Parser.IsKeyword("UNION")) {
      operation = TSetOperation::Union;
    } else if (Parser.IsKeyword("INTERSECT")) {
      operation = TSetOperation::Intersect;
    } else if (Parser.IsKeyword("EXCEPT")) {
      operation = TSetOperation::Except;
    } else {
      break;
    }
    if (Query.Select.HasOrderBy && !Query.Select.ImplicitOrderBy) Parser.InvalidExpressionError(false);
    Parser.NextToken();
    if (Parser.IsKeyword("ALL")) {
      // UNION ALL, INTERSECT ALL and EXCEPT ALL follow their plain forms.
      operation = static_cast<TSetOperation>(static_cast<std::uint8_t>(operation) + 1);
      Parser.NextToken();
    } else if (Parser.IsKeyword("DISTINCT")) {
      // DISTINCT names the plain form, so the operation stays as it is.
      Parser.NextToken();
    }
    // An operand is a SELECT, never a statement of another kind.
    if (!Parser.IsTokenType('(') && !Parser.IsKeyword("SELECT")) Parser.ExpectedError("SELECT", false);
    auto operand = std::make_unique<TDataQuery>(Query.Statement);
    operand->RequestLive = true;
    // The operation must be set before Parse: ParseSelect tests it to leave ORDER BY unread, to
    // skip further operands and to return without checking for the statement's end.
    operand->SetOperation = operation;
    TDataQuery& added = Query.AddSetQuery(std::move(operand));
    // Runs at the end of each pass of the loop, also when the operand's parse raises an error, so
    // the parser points at this query again before the next operand.
    struct TRestore {
      TExpressionParser& Parser;
      TExpressionQuery* Saved;
      ~TRestore() { Parser.CurrentQuery = Saved; }
    } restore{Parser, Parser.CurrentQuery};
    Parser.CurrentQuery = &added;
    added.Parse(&Query);
    anyOperand = true;
  }
  // Without operands ParseSelect has already read the order and options. With them, in "... UNION
  // SELECT A FROM U ORDER BY 1 TOP 5" the operand stops at ORDER, so both clauses go to this
  // query. A TOP directly after U would be read by the operand.
  if (!anyOperand) return;
  ParseOrderBy();
  ParseSelectOptions();
}

void TSelectGrammar::ParseInto() {
  if (!Parser.IsKeyword("INTO")) return;
  // Only the top query may create a table; a sub-select or an INSERT source with INTO is refused.
  if (!Query.IsTopQuery()) Parser.InvalidExpressionError(false);
  Parser.NextToken();
  // With INTO the rows go to the target table, so no live result is requested.
  Query.RequestLive = false;
  Query.Names.TargetTable = ParseTableName();
}

// Also reached by other statement families through TQueryGrammar::ParseWhere, so it must not rely
// on a select list or a FROM list having been read.
void TSelectGrammar::ParseWhere() {
  if (!Parser.IsKeyword("WHERE")) return;
  Parser.NextToken();
  Query.Select.HasWhere = true;
  Query.Select.WhereTree = Parser.ParseExpression(SelectClauseFlags::Where);
}

void TSelectGrammar::ParseGroupBy() {
  if (!Parser.IsKeyword("GROUP")) return;
  Parser.NextToken();
  Parser.ExpectKeyword("BY");
  Parser.NextToken();
  Query.Select.HasGroupBy = true;
  do {
    ParseGroupByItem();
  } while (Parser.SkipTokenType(','));
}

void TSelectGrammar::ParseHaving() {
  if (!Parser.IsKeyword("HAVING")) return;
  Parser.NextToken();
  Query.Select.HasHaving = true;
  Query.Select.HavingGiven = true;
  Query.Select.HavingTree = Parser.ParseExpression(SelectClauseFlags::Having);
}

// May run twice for one query: in ParseSelect, and again after its set operations. On the second
// run an explicit order replaces an implicit one, and a missing one changes nothing.
void TSelectGrammar::ParseOrderBy() {
  TSelectClauses& select = Query.Select;
  if (Parser.IsKeyword("ORDER")) {
    // The position of ORDER is kept, because the clause's tokens are gone once it has been read.
    select.OrderByLine = Parser.GetLine();
    select.OrderByColumn = Parser.GetColumn();
    Parser.NextToken();
    Parser.ExpectKeyword("BY");
    Parser.NextToken();
    // An explicit order of the combined result replaces the implicit one
    // of a sub-select.
    if (select.ImplicitOrderBy) {
      select.OrderByFields.clear();
      select.ImplicitOrderBy = false;
    }
    select.HasOrderBy = true;
    do {
      ParseOrderByItem();
    } while (Parser.SkipTokenType(','));
    if (Parser.IsKeyword("NOCASE")) {
      select.OrderByNoCase = true;
      Parser.NextToken();
    }
    return;
  }
  // Only a sub-select without an order goes on. It is then ordered by its first column, as if
  // ORDER BY 1 were written; the check on HasOrderBy keeps a second call from adding the field
  // twice.
  if (Query.QueryRole != TQueryRole::SubSelect || select.HasOrderBy) return;
  select.HasOrderBy = true;
  select.ImplicitOrderBy = true;
  select.OrderByNoCase = false;
  auto field = std::make_unique<TOrderByField>(&Query);
  field->Text = "1";
  field->Expression = IntegerConstant(1);
  field->ColumnNumber = 1;
  select.OrderByFields.push_back(std::move(field));
}

// The options are tried in this order only, and each may be absent.
void TSelectGrammar::ParseSelectOptions() {
  if (Parser.IsKeyword("TOP")) {
    Parser.NextToken();
    Query.Select.TopCount = ParseInteger();
  }
  ParseLocaleOption();
  ParseEncryptedOption();
  ParseJoinOptions();
}

void TSelectGrammar::ParseSelectItem(TResultField& field) {
  TSelectClauses& select = Query.Select;
  // The mark must precede the parse, since the item's text is measured from it. That text is taken
  // before the alias is read, so the alias is no part of it.
  Parser.MarkExpressionStart();
  field.SetExpression(Parser.ParseExpression(SelectClauseFlags::Item));
  AssignShortExpressionText(Parser, field.Text);
  if (Parser.IsKeyword("AS")) {
    // The alias may follow without AS. INTO and FROM are names to the parser as well, so they are
    // excluded there, or the next clause's keyword would become the alias.
    Parser.NextToken();
    field.Alias = Parser.ParsePrimary(SelectClauseFlags::Primary);
  } else if (Parser.IsNameToken() && !Parser.IsKeyword("INTO") && !Parser.IsKeyword("FROM")) {
    field.Alias = Parser.ParsePrimary(SelectClauseFlags::Primary);
  }
  TExpToken& node = *field.Expression();
  // Four cases: A is a plain column, SUM(A) an aggregate, SUM(A) / COUNT(B) an expression over
  // aggregates, and A + 1 is computed per row. The aggregate call is tested before the general
  // search, which would find it too.
  if (node.Kind == TExpKind::Column) {
    field.Computed = false;
    field.TableName = node.TableName;
    field.SetColumnName(node.ColumnName);
  } else if (IsAggregateCall(&node)) {
    SetAggregate(field, field.Text);
  } else if (ExpressionHasAggregate(&node)) {
    field.Computed = true;
    field.OverAggregates = true;
    CollectAggregates(node);
    select.HasComputedColumns = true;
    select.HasAggregateExpression = true;
  } else {
    field.Computed = true;
    select.HasComputedColumns = true;
  }
  if (field.Alias) {
    // The alias was read as a primary expression, so it must be checked to be a plain name. It is
    // applied last, because SetAggregate may clear ResultName.
    Verifier.RequireColumn(*field.Alias);
    field.ResultName = field.Alias->ColumnName;
    field.NameDerived = false;
  }
}

// Fills a field from its aggregate call, for a visible item as well as for a hidden one from
// CollectAggregates.
void TSelectGrammar::SetAggregate(TResultField& field, const std::string& text) {
  TSelectClauses& select = Query.Select;
  TExpToken& call = *field.Expression();
  TExpToken* const first = call.GetArgument(0);
  if (const TExpToken* nested = FindAggregateCall(first)) {
    // SUM(MAX(A)) is refused, and the error points at MAX, the inner call.
    Verifier.RaiseErrorAt(*nested, "Invalid nesting of aggregate functions");
  }
  field.AggregateKind = AggregateKindOf(call.Code);
  switch (field.AggregateKind) {
    case TAggregateKind::RunSum: select.HasRunSum = true; break;
    case TAggregateKind::Avg: select.HasAvg = true; break;
    case TAggregateKind::StdDev: select.HasStdDev = true; break;
    case TAggregateKind::List:
      if (TExpToken* separator = call.GetArgument(1)) {
        // The separator is a value known now, not per row.
        if (ExpressionHasColumn(separator)) Verifier.RequireConstant(*separator);
        // A copy is verified and evaluated, so the call's own argument stays as it was parsed. A
        // NULL separator joins the values with nothing between them; a missing one gives a comma.
        auto value = CloneExpression(separator);
        Verifier.VerifyExpression(value.get(), false, false);
        Verifier.CheckStringOperand(*value, false);
        EvaluateExpression(*value, TEvaluationContext{});
        field.ListSeparator = value->IsNull ? std::string() : CopyLeftChars(value->GetString(), MaxShortTextLength);
      } else {
        field.ListSeparator = ",";
      }
      break;
    default: break;
  }
  if (first != nullptr) {
    // SUM(A) takes its table and column from A and needs no computed value, while SUM(A * 2) has
    // to compute its argument first.
    if (first->Kind == TExpKind::Column) {
      field.Computed = false;
      field.TableName = first->TableName;
      field.ColumnName = first->ColumnName;
      field.ResultName.clear();
    } else {
      field.Computed = true;
      select.HasComputedColumns = true;
    }
  }
  // For a visible item text refers to field.Text itself. Assigning a string to itself is harmless,
  // but clearing field.Text earlier in this method would lose the text.
  field.Text = text;
}

// Walks an expression and gives each aggregate call in it a hidden field. SUM(A) / COUNT(B) + 1
// adds two, and SUM(A) + SUM(A) also adds two, since equal calls aren't merged.
void TSelectGrammar::CollectAggregates(TExpToken& node) {
  if (IsAggregateCall(&node)) {
    auto hidden = std::make_unique<TResultField>(&Query);
    hidden->Hidden = true;
    // The hidden field refers to the node inside the item's tree, so that tree must stay in place
    // as long as the field is used.
    hidden->ShareExpression(&node);
    TResultField& added = *Query.Select.AggregateFields.emplace_back(std::move(hidden));
    SetAggregate(added, CopyLeftChars(ExpressionToText(&node), MaxShortTextLength));
    // The walk stops at the call, so columns inside its arguments are allowed.
    return;
  }
  switch (node.Kind) {
    // A column reached here lies outside every aggregate: in SUM(A) + B the error points at B.
    case TExpKind::Column: Verifier.RaiseErrorAt(node, "Invalid use of non-aggregated column in expression");
    case TExpKind::Unary:
      if (node.Left) CollectAggregates(*node.Left);
      return;
    case TExpKind::Binary:
    case TExpKind::PartialCompare:
      if (node.Left) CollectAggregates(*node.Left);
      if (node.Right) CollectAggregates(*node.Right);
      return;
    case TExpKind::Extended:
    case TExpKind::Function:
      for (const auto& argument : node.Arguments) {
        if (argument) CollectAggregates(*argument);
      }
      return;
    default: return;
  }
}

// Shared by GROUP BY and ORDER BY items; the expression must already be set.
void TSelectGrammar::ReadItemReference(TGroupByField& field) {
  // A column by name, or a result column by its number.
  AssignShortExpressionText(Parser, field.Text);
  const TExpToken& node = *field.Expression;
  Verifier.RequireColumnOrConstant(node);
  if (node.Kind == TExpKind::Column) {
    field.TableName = node.TableName;
    field.ColumnName = node.ColumnName;
  } else {
    // The type is checked first, because ColumnNumberOf reads the constant as a 32-bit or 64-bit
    // integer.
    Verifier.CheckIntegerOperand(node, false);
    field.ColumnNumber = ColumnNumberOf(node);
  }
}

void TSelectGrammar::ParseGroupByItem() {
  auto field = std::make_unique<TGroupByField>(&Query);
  Parser.MarkExpressionStart();
  // Only a primary is read, so in "GROUP BY A + 1" the item ends after A.
  field->Expression = Parser.ParsePrimary(SelectClauseFlags::Primary);
  ReadItemReference(*field);
  Query.Select.GroupByFields.push_back(std::move(field));
}

void TSelectGrammar::ParseOrderByItem() {
  auto field = std::make_unique<TOrderByField>(&Query);
  Parser.MarkExpressionStart();
  field->Expression = Parser.ParsePrimary(SelectClauseFlags::Primary);
  // Ascending is the default, so the word is only skipped.
  if (Parser.IsKeyword("ASC") || Parser.IsKeyword("ASCENDING")) {
    Parser.NextToken();
  } else if (Parser.IsKeyword("DESC") || Parser.IsKeyword("DESCENDING")) {
    field->Descending = true;
    Parser.NextToken();
  }
  ReadItemReference(*field);
  Query.Select.OrderByFields.push_back(std::move(field));
}

}  // namespace brisel
