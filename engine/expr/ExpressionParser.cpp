// The grammar: precedence levels from OR down to primaries, predicates,
// literals, columns, parameters, sub-selects, the built-in functions, custom
// functions and SQL type names.
#include "engine/expr/ExpressionParser.h"

#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/OperatorEval.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/Numeric.h"

namespace brisel {

namespace {

// Permission for a bare star travels only with the leftmost operand. When that operand is parsed,
// it is not yet known whether an operator follows, so the flag stays set there and is cleared for
// operands that come later.
constexpr std::uint8_t WithoutStar(std::uint8_t flags) {
  return static_cast<std::uint8_t>(flags & ~ParseFlags::StarColumn);
}

// Every level between two primaries adds at most this many nodes to a
// tree's height besides the operator chains that THeightGuard counts.
constexpr int LevelsPerNesting = 5;
// What remains of the depth budget once the nesting share is set aside. It must stay above zero,
// because THeightGuard::Add compares before it counts and would otherwise refuse the first AND or
// plus sign.
constexpr int MaxChainHeight = MaxExpressionDepth - LevelsPerNesting * TExpressionParser::MaxNesting;

// Query and DataType keep their defaults here. The "?" and NULL primaries set Query afterwards;
// the NULLs supplied for IS NULL and for a CASE without ELSE leave it as it is.
std::unique_ptr<TExpToken> NullConstant(std::string text, std::int32_t line, std::int32_t column) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = TExpKind::Constant;
  node->IsNull = true;
  node->Text = std::move(text);
  node->Line = line;
  node->Column = column;
  return node;
}

// "-1" reads as a sign and its operand. In a value list it becomes the
// literal it stands for, the value the rewrite would fold it to, so that
// lists of negative numbers stay compact too.
void FoldSignedNumber(TExpToken& node) {
  // Only a sign directly on a non-NULL numeric literal is folded. "-(1 + 2)" keeps its nodes
  // because the operand is Binary, and "-?" because a marker is a NULL constant.
  if (node.Kind != TExpKind::Unary || (node.Code != TExpCode::Negate && node.Code != TExpCode::Plus)) return;
  const TExpToken* operand = node.Left.get();
  if (operand == nullptr || operand->Kind != TExpKind::Constant || operand->IsNull) return;
  const TDataType type = operand->DataType;
  if (type != TDataType::Integer && type != TDataType::LargeInt && type != TDataType::Float) return;
  node.IsNull = false;
  // The operand still belongs to node.Left, so the value must be computed before Left is reset.
  // Text is untouched and keeps the sign and the digits that ParseUnary put there.
  EvaluateUnaryOperator(node.Code, *operand, node);
  node.Kind = TExpKind::Constant;
  node.Code = TExpCode::None;
  node.Left.reset();
}

// One row per accepted spelling. Several spellings map to the same type and subtype, so the
// spelling itself is not kept in the node that ParseDataType fills.
struct TSqlTypeName {
  std::string_view Name;
  TDataType DataType;
  TSubType SubType;
  // Decides what ParseDataType reads after the name. NoSize reads nothing, so the "(" in DATE(3)
  // is left to the caller; OptionalPrecision takes one or two values in parentheses if they are
  // there; RequiredSize demands exactly one.
  enum : std::uint8_t { NoSize, OptionalPrecision, RequiredSize } Size;
};

constexpr TSqlTypeName SqlTypeNames[] = {
    {"SMALLINT", TDataType::SmallInt, TSubType::None, TSqlTypeName::NoSize},
    {"WORD", TDataType::Word, TSubType::None, TSqlTypeName::NoSize},
    {"INTEGER", TDataType::Integer, TSubType::None, TSqlTypeName::NoSize},
    {"INT", TDataType::Integer, TSubType::None, TSqlTypeName::NoSize},
    {"AUTOINC", TDataType::Integer, TSubType::AutoInc, TSqlTypeName::NoSize},
    {"LARGEINT", TDataType::LargeInt, TSubType::None, TSqlTypeName::NoSize},
    {"DECIMAL", TDataType::Bcd, TSubType::None, TSqlTypeName::OptionalPrecision},
    {"NUMERIC", TDataType::Bcd, TSubType::None, TSqlTypeName::OptionalPrecision},
    {"FLOAT", TDataType::Float, TSubType::None, TSqlTypeName::OptionalPrecision},
    {"MONEY", TDataType::Float, TSubType::Money, TSqlTypeName::NoSize},
    {"CHARACTER", TDataType::String, TSubType::FixedChar, TSqlTypeName::RequiredSize},
    {"CHAR", TDataType::String, TSubType::FixedChar, TSqlTypeName::RequiredSize},
    {"VARCHAR", TDataType::String, TSubType::None, TSqlTypeName::RequiredSize},
    {"WIDECHAR", TDataType::String, TSubType::WideChar, TSqlTypeName::RequiredSize},
    {"GUID", TDataType::String, TSubType::Guid, TSqlTypeName::NoSize},
    {"BYTES", TDataType::Bytes, TSubType::None, TSqlTypeName::RequiredSize},
    {"BINARY", TDataType::Bytes, TSubType::None, TSqlTypeName::RequiredSize},
    {"VARBYTES", TDataType::VarBytes, TSubType::None, TSqlTypeName::RequiredSize},
    {"VARBINARY", TDataType::VarBytes, TSubType::None, TSqlTypeName::RequiredSize},
    {"DATE", TDataType::Date, TSubType::None, TSqlTypeName::NoSize},
    {"TIME", TDataType::Time, TSubType::None, TSqlTypeName::NoSize},
    {"TIMESTAMP", TDataType::Timestamp, TSubType::None, TSqlTypeName::NoSize},
    {"BOOLEAN", TDataType::Boolean, TSubType::None, TSqlTypeName::NoSize},
    {"BOOL", TDataType::Boolean, TSubType::None, TSqlTypeName::NoSize},
    {"BIT", TDataType::Boolean, TSubType::None, TSqlTypeName::NoSize},
    {"BLOB", TDataType::Blob, TSubType::None, TSqlTypeName::NoSize},
    {"LONGVARBINARY", TDataType::Blob, TSubType::None, TSqlTypeName::NoSize},
    {"LONGVARCHAR", TDataType::Blob, TSubType::Memo, TSqlTypeName::NoSize},
    {"MEMO", TDataType::Blob, TSubType::Memo, TSqlTypeName::NoSize},
    {"GRAPHIC", TDataType::Blob, TSubType::Graphic, TSqlTypeName::NoSize},
};

}  // namespace

// Bounds how deeply the grammar recurses (parentheses, function arguments,
// CASE), so that hostile text cannot exhaust the stack.
class TExpressionParser::TNestingGuard {
 public:
  explicit TNestingGuard(TExpressionParser& parser) : Parser(parser) {
    // The check precedes the increment because a constructor that raises never gets its destructor
    // run. Counting first would leave Nesting one too high after the error.
    if (parser.Nesting >= MaxNesting) parser.RaiseMessage("Expression nested too deeply", false);
    ++parser.Nesting;
  }
  ~TNestingGuard() { --Parser.Nesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  TExpressionParser& Parser;
};

// Counts the operator nodes that chains (a OR b OR c, a + b + c) stack on
// the path being parsed, so that no tree grows deeper than the tree walks
// and the stream reader accept. A loop that reads two levels of operators
// keeps one guard per level and releases the tighter level's count when a
// looser operator closes its chain.
class TExpressionParser::THeightGuard {
 public:
  explicit THeightGuard(TExpressionParser& parser) : Parser(parser) {}
  ~THeightGuard() { Release(); }
  THeightGuard(const THeightGuard&) = delete;
  THeightGuard& operator=(const THeightGuard&) = delete;

  // Parser.Height is shared by the guards alive at the moment, while Added is this guard's own
  // share. Both grow together, and only after the check has passed, so Release gives back exactly
  // what was taken.
  void Add() {
    if (Parser.Height >= MaxChainHeight) Parser.RaiseMessage("Expression nested too deeply", false);
    ++Parser.Height;
    ++Added;
  }
  void Release() {
    Parser.Height -= Added;
    // Zeroing the share makes Release repeatable: the destructor calls it again after a loop has
    // already released the guard, and that second call must subtract nothing.
    Added = 0;
  }

 private:
  TExpressionParser& Parser;
  int Added = 0;
};

TExpressionParser::TExpressionParser(TExpressionOwner* owner) : Owner(owner) {}

// Text and position come from the mark, not from the current token. Callers therefore call
// MarkPosition at the construct's first token and create the node before parsing operands, since
// parsing an operand moves the mark.
std::unique_ptr<TExpToken> TExpressionParser::NewToken() const {
  auto node = std::make_unique<TExpToken>();
  node->Text.assign(GetMarkedView());
  node->Line = GetMarkLine();
  node->Column = GetMarkColumn();
  node->Query = CurrentQuery;
  return node;
}

std::unique_ptr<TExpToken> TExpressionParser::NewOperator(TExpKind kind, TExpCode code) const {
  auto node = NewToken();
  node->Kind = kind;
  node->Code = code;
  return node;
}

void TExpressionParser::Link(TExpToken& node, std::unique_ptr<TExpToken> left, std::unique_ptr<TExpToken> right) {
  node.Left = std::move(left);
  node.Right = std::move(right);
}

// Called on a left operand as soon as an operator follows it. In "* + 1" the star has already been
// accepted as a column, and only the plus sign shows that it is no select item.
void TExpressionParser::RejectStarColumn(const TExpToken* node) {
  if (node != nullptr && node->Kind == TExpKind::Column && node->ColumnName == "*") InvalidExpressionError(true);
}

// The keyword and the comma are interchangeable, so SUBSTRING(s FROM 2 FOR 3) and SUBSTRING(s, 2,
// 3) give the same arguments. The parameter choice is only the wording of the error.
void TExpressionParser::ExpectSeparator(std::string_view keyword, std::string_view choice) {
  if (IsKeyword(keyword) || IsTokenType(',')) {
    NextToken();
    return;
  }
  ExpectedError(choice, false);
}

void TExpressionParser::ExpectComma() {
  if (!SkipTokenType(',')) ExpectedError(",", false);
}

// ---------------------------------------------------------------------------
// Operator levels

// The binary operator at the current token, its node begun: the operator
// read, the right operand still to come.
std::unique_ptr<TExpToken> TExpressionParser::BeginBinary(TExpCode code, const TExpToken& left) {
  // The left operand was parsed with the caller's flags, so a star may have got through; this is
  // the first point where it is known to be an operand.
  RejectStarColumn(&left);
  MarkPosition();
  auto node = NewOperator(TExpKind::Binary, code);
  // AdditiveOperatorAt accepts the first bar alone, so the second is demanded here and a single
  // "|" raises an error. The text is taken again to cover both bars.
  if (IsTokenType('|')) {  // "||", two tokens
    NextToken();
    ExpectTokenType('|');
    node->Text = GetMarkedText();
  }
  NextToken();
  // For arithmetic this is a provisional type taken from the left operand alone, as the right one
  // has not been read yet. AND and OR are Boolean whatever their operands are.
  node->DataType = (code == TExpCode::Or || code == TExpCode::And) ? TDataType::Boolean : left.DataType;
  return node;
}

// OR over AND, both left-associative, in one loop: an AND joins the
// operand before it, an OR takes a whole AND chain as its right operand.
// The trees are those of one level per operator.
std::unique_ptr<TExpToken> TExpressionParser::ParseLogical(bool andOnly, std::uint8_t flags) {
  THeightGuard orChain(*this);
  THeightGuard andChain(*this);
  auto left = ParseNot(flags);
  const std::uint8_t rightFlags = WithoutStar(flags);
  // For "a OR b AND c OR d", left starts as a. The first OR reads "b AND c" as its right operand
  // and left becomes a OR (b AND c); the second OR then takes d and puts that whole tree on its
  // left. Since an OR's right operand swallows the ANDs after it, this loop meets AND only before
  // its first OR.
  for (;;) {
    std::unique_ptr<TExpToken> node;
    if (IsKeyword("AND")) {
      andChain.Add();
      node = BeginBinary(TExpCode::And, *left);
      node->Right = ParseNot(rightFlags);
    } else if (!andOnly && IsKeyword("OR")) {
      // The AND chain before the OR is closed.
      andChain.Release();
      orChain.Add();
      node = BeginBinary(TExpCode::Or, *left);
      // With andOnly set, the inner call stops at the next OR and leaves it to this loop. Without
      // that, "a OR b OR c" would group to the right.
      node->Right = ParseLogical(true, rightFlags);
    } else {
      return left;
    }
    node->Left = std::move(left);
    left = std::move(node);
  }
}

// The additive operators over the multiplicative ones, as ParseLogical
// reads OR over AND.
std::unique_ptr<TExpToken> TExpressionParser::ParseArithmetic(bool multiplicativeOnly, std::uint8_t flags) {
  THeightGuard additiveChain(*this);
  THeightGuard multiplicativeChain(*this);
  auto left = ParseUnary(flags);
  const std::uint8_t rightFlags = WithoutStar(flags);
  // For "10 - 2 * 3 - 1", left is 10. The first minus reads 2 * 3 through the multiplicative-only
  // call, which stops at the second minus, giving 10 - (2 * 3). The second minus wraps that, so
  // the result is 3; grouping to the right would give 5.
  for (;;) {
    std::unique_ptr<TExpToken> node;
    if (const TExpCode code = MultiplicativeOperatorAt(); code != TExpCode::None) {
      multiplicativeChain.Add();
      node = BeginBinary(code, *left);
      node->Right = ParseUnary(rightFlags);
    } else if (const TExpCode additive = multiplicativeOnly ? TExpCode::None : AdditiveOperatorAt();
               additive != TExpCode::None) {
      multiplicativeChain.Release();
      additiveChain.Add();
      node = BeginBinary(additive, *left);
      node->Right = ParseArithmetic(true, rightFlags);
    } else {
      return left;
    }
    node->Left = std::move(left);
    left = std::move(node);
  }
}

TExpCode TExpressionParser::AdditiveOperatorAt() const {
  // Both spellings yield the Add code, so "a || b" and "a + b" differ only in the node's text.
  if (IsTokenType('+') || IsTokenType('|')) return TExpCode::Add;
  return IsTokenType('-') ? TExpCode::Subtract : TExpCode::None;
}

TExpCode TExpressionParser::MultiplicativeOperatorAt() const {
  // The star means multiplication only after a complete operand, which is where this is asked.
  // Where an operand is expected, ParsePrimary reads the same token as the star column.
  if (IsTokenType('*')) return TExpCode::Multiply;
  if (IsTokenType('/')) return TExpCode::Divide;
  return IsKeyword("MOD") ? TExpCode::Mod : TExpCode::None;
}

// The widest entry point. The narrower ones exist so that a caller can stop before an operator or
// keyword that belongs to its own syntax, such as the AND of BETWEEN or the IN of REPLACE.
std::unique_ptr<TExpToken> TExpressionParser::ParseExpression(std::uint8_t flags) { return ParseLogical(false, flags); }

std::unique_ptr<TExpToken> TExpressionParser::ParseAnd(std::uint8_t flags) { return ParseLogical(true, flags); }

std::unique_ptr<TExpToken> TExpressionParser::ParseAdditive(std::uint8_t flags) {
  return ParseArithmetic(false, flags);
}

std::unique_ptr<TExpToken> TExpressionParser::ParseMultiplicative(std::uint8_t flags) {
  return ParseArithmetic(true, flags);
}

// NOT binds more loosely than comparisons and more tightly than AND: "NOT a = b AND c" reads as
// (NOT (a = b)) AND c. A single NOT is read here, since the operand is parsed one level down.
std::unique_ptr<TExpToken> TExpressionParser::ParseNot(std::uint8_t flags) {
  if (!IsKeyword("NOT")) return ParseComparison(flags);
  MarkPosition();
  auto node = NewOperator(TExpKind::Unary, TExpCode::Not);
  node->DataType = TDataType::Boolean;
  NextToken();
  node->Left = ParseComparison(WithoutStar(flags));
  return node;
}

// At most one comparison or predicate is read, without a loop. In "a = b = c" the second "=" is
// left for the caller, so comparisons do not chain without parentheses.
std::unique_ptr<TExpToken> TExpressionParser::ParseComparison(std::uint8_t flags) {
  auto left = ParseAdditive(flags);
  TExpCode code;
  switch (GetTokenKind()) {
    case '=': code = TExpCode::Equal; break;
    case '<': code = TExpCode::Less; break;
    case '>': code = TExpCode::Greater; break;
    default:
      // NOT after an operand can only begin NOT BETWEEN, NOT LIKE or NOT IN. The leading NOT of a
      // condition has already been taken by ParseNot.
      if (IsKeyword("BETWEEN") || IsKeyword("LIKE") || IsKeyword("IN") || IsKeyword("IS") || IsKeyword("NOT")) {
        return ParsePredicate(std::move(left), flags);
      }
      return left;
  }
  RejectStarColumn(left.get());
  MarkPosition();
  auto node = NewOperator(TExpKind::Binary, code);
  node->DataType = TDataType::Boolean;
  NextToken();
  // Two-character operators are two tokens, possibly with blanks between.
  TExpCode joined = TExpCode::None;
  // The current token is now the one after the first sign. Both "<>" and "><" mean NotEqual, but
  // "=<" is not joined: its "<" reaches ParsePrimary, which raises the "expression" error.
  if (code == TExpCode::Less && IsTokenType('>')) joined = TExpCode::NotEqual;
  if (code == TExpCode::Less && IsTokenType('=')) joined = TExpCode::LessEqual;
  if (code == TExpCode::Greater && IsTokenType('<')) joined = TExpCode::NotEqual;
  if (code == TExpCode::Greater && IsTokenType('=')) joined = TExpCode::GreaterEqual;
  if (joined != TExpCode::None) {
    node->Code = joined;
    node->Text = GetMarkedText();
    NextToken();
  }
  auto right = ParseAdditive(WithoutStar(flags));
  Link(*node, std::move(left), std::move(right));
  return node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParsePredicate(std::unique_ptr<TExpToken> left, std::uint8_t flags) {
  // Callers that do not allow predicates fail here, at the keyword, after the left operand has
  // been parsed normally.
  if ((flags & ParseFlags::Predicates) == 0) InvalidExpressionError(false);
  RejectStarColumn(left.get());
  const std::uint8_t sub = WithoutStar(flags);
  MarkPosition();
  if (IsKeyword("IS")) {
    NextToken();
    TExpCode code = TExpCode::Equal;
    if (IsKeyword("NOT")) {
      NextToken();
      if (!IsKeyword("NULL")) ExpectedError("NULL", false);
      code = TExpCode::NotEqual;
    } else if (!IsKeyword("NULL")) {
      ExpectedError("NULL or NOT", false);
    }
    // IS NULL becomes an ordinary Equal, and IS NOT NULL a NotEqual, with a NULL constant on the
    // right. The node is created while NULL is the current token, so its text spans the whole
    // phrase.
    auto node = NewOperator(TExpKind::Binary, code);
    node->DataType = TDataType::Boolean;
    // This constant has empty text, whereas a NULL written as an operand carries its token's text.
    // It is built before NextToken so that its position is that of the NULL keyword.
    auto right = NullConstant("", GetLine(), GetColumn());
    NextToken();
    Link(*node, std::move(left), std::move(right));
    return node;
  }
  // The negation is folded into the operator code instead of wrapping the predicate in a Not node,
  // so later steps see one node with a code such as NotLike.
  const bool negated = IsKeyword("NOT");
  if (negated) {
    NextToken();
    if (!IsKeyword("BETWEEN") && !IsKeyword("LIKE") && !IsKeyword("IN")) ExpectedError("expression", false);
  }
  TExpCode code;
  if (IsKeyword("BETWEEN")) {
    code = negated ? TExpCode::NotBetween : TExpCode::Between;
  } else if (IsKeyword("LIKE")) {
    code = negated ? TExpCode::NotLike : TExpCode::Like;
  } else {
    code = negated ? TExpCode::NotIn : TExpCode::In;
  }
  auto node = NewOperator(TExpKind::Extended, code);
  node->DataType = TDataType::Boolean;
  // Argument 0 is the tested value for all the predicates built here; bounds, pattern, list items
  // or the sub-select follow it.
  node->Arguments.push_back(std::move(left));
  NextToken();
  switch (code) {
    case TExpCode::Between:
    case TExpCode::NotBetween:
      // The bounds are read at the additive level so that AND stays unread. In "x BETWEEN 1 AND 5
      // AND y = 2" the first AND separates the bounds 1 and 5, and the second goes back to
      // ParseLogical.
      node->Arguments.push_back(ParseAdditive(sub));
      ExpectKeyword("AND");
      NextToken();
      node->Arguments.push_back(ParseAdditive(sub));
      return node;
    case TExpCode::Like:
    case TExpCode::NotLike:
      node->Arguments.push_back(ParseAdditive(sub));
      // The escape operand is present only when written, so a LIKE node has two or three
      // arguments.
      if (IsKeyword("ESCAPE")) {
        NextToken();
        node->Arguments.push_back(ParsePrimary(sub));
      }
      return node;
    // Only In and NotIn can arrive here, as the other four codes have returned.
    default: return ParseInList(std::move(node), flags);
  }
}

std::unique_ptr<TExpToken> TExpressionParser::ParseInList(std::unique_ptr<TExpToken> node, std::uint8_t flags) {
  // An empty list is an error: with ")" directly after "(", ParsePrimary finds no operand.
  ConsumeToken('(');
  if (IsKeyword("SELECT")) {
    if ((flags & ParseFlags::SubSelects) == 0) InvalidExpressionError(false);
    // The code changes along with the layout of the arguments: argument 1 is then a single column
    // node standing for the sub-select, not a list item.
    node->Code = node->Code == TExpCode::In ? TExpCode::InSubSelect : TExpCode::NotInSubSelect;
    node->Arguments.push_back(ParseSubSelect());
  } else {
    // Literals go into the node's compact list as they are read, so that
    // a long list never stands as nodes; the first operand of another kind
    // (a "?" among them) turns the list back into nodes for good.
    auto constants = std::make_shared<TConstantList>();
    bool compact = true;
    do {
      // A "?" parses to a NULL constant and cannot be told from a written NULL by its kind.
      // Comparing the counter detects it, even inside parentheses. It must remain a node, because
      // the owner was handed that very node, while an operand appended to the compact list is
      // destroyed.
      const int parametersBefore = ParametersRead;
      auto operand = ParseAdditive(WithoutStar(flags));
      if (compact && ParametersRead == parametersBefore) FoldSignedNumber(*operand);
      if (compact && operand->Kind == TExpKind::Constant && ParametersRead == parametersBefore) {
        constants->Append(*operand);
        // In a do loop, continue jumps to the condition, so the comma after this literal is still
        // consumed.
        continue;
      }
      // For "x IN (1, -2, y, 3)" the literals 1 and -2 are compact when y arrives. They are
      // expanded first and y is added after them, which keeps the written order; 3 then goes
      // straight in as a node. The pointer has been moved away, so compact must stay false from
      // here on.
      if (compact) {
        compact = false;
        node->ListConstants = std::move(constants);
        ExpandListConstants(*node);
      }
      node->Arguments.push_back(std::move(operand));
    } while (SkipTokenType(','));
    if (compact) {
      constants->ShrinkToFit();
      node->ListConstants = std::move(constants);
    }
  }
  ConsumeToken(')');
  return node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseSubSelect() {
  TExpressionQuery* const outer = CurrentQuery;
  // Without a current query, or with one that holds no sub-selects, there is nothing to own the
  // SELECT, so it is refused before any of it is parsed.
  TExpressionQuery* const sub = outer ? outer->CreateSubSelect() : nullptr;
  if (sub == nullptr) InvalidExpressionError(false);
  MarkPosition();
  auto column = NewToken();
  column->Kind = TExpKind::Column;
  // Overrides the outer query that NewToken recorded: through this pointer the IN node reaches its
  // sub-select. The pointer does not own it; the outer query does.
  column->Query = sub;
  const std::size_t start = GetTokenStart();
  // Puts the outer query back on every way out, including an error raised inside the SELECT.
  // Otherwise nodes parsed later would record the sub-select as their query.
  struct TRestore {
    TExpressionParser& Parser;
    TExpressionQuery* Query;
    ~TRestore() { Parser.CurrentQuery = Query; }
  } restore{*this, outer};
  CurrentQuery = sub;
  sub->ParseSubSelect(*this, outer);
  column->Text = GetTextFrom(start);
  return column;
}

// The sign applies to one primary, so "-a * b" is (-a) * b, and a second sign directly after the
// first is an error unless it is in parentheses.
std::unique_ptr<TExpToken> TExpressionParser::ParseUnary(std::uint8_t flags) {
  if (!IsTokenType('+') && !IsTokenType('-')) return ParsePrimary(flags);
  MarkPosition();
  auto node = NewOperator(TExpKind::Unary, IsTokenType('-') ? TExpCode::Negate : TExpCode::Plus);
  NextToken();
  // Taken after the sign has been skipped, so that the text becomes the sign followed at once by
  // the operand, without the blanks between them.
  const std::size_t operandStart = GetTokenStart();
  node->Left = ParsePrimary(WithoutStar(flags));
  node->DataType = node->Left->DataType;
  // The sign followed by the operand as written.
  node->Text += GetTextFrom(operandStart);
  return node;
}

// ---------------------------------------------------------------------------
// Primaries

std::unique_ptr<TExpToken> TExpressionParser::ParsePrimary(std::uint8_t flags) {
  TNestingGuard nested(*this);
  // The mark serves the node for this token only. Recursive calls set it anew, so the branches
  // below create their node before they descend.
  MarkPosition();
  switch (GetTokenKind()) {
    case '(': {
      NextToken();
      // Parentheses leave no node behind; grouping lives on only in the tree's shape. The caller's
      // flags pass through whole, so parentheses do not widen what is allowed.
      auto inner = ParseExpression(flags);
      ConsumeToken(')');
      return inner;
    }
    case TokenKinds::StringLiteral:
    case TokenKinds::CharConstant:
    case TokenKinds::Integer:
    case TokenKinds::Number: return ParseConstant();
    case '*': {
      if ((flags & ParseFlags::StarColumn) == 0) InvalidExpressionError(false);
      auto node = NewOperator(TExpKind::Column, TExpCode::None);
      node->ColumnName = "*";
      NextToken();
      return node;
    }
    case '?': {
      if ((flags & ParseFlags::Parameters) == 0) InvalidExpressionError(false);
      auto node = NullConstant(GetTokenText(), GetMarkLine(), GetMarkColumn());
      node->Query = CurrentQuery;
      // Counting is separate from reporting, so ParseInList recognises a marker even when there is
      // no owner. The owner receives the heap node itself, whose address does not change as the
      // unique_ptr moves up the tree.
      ++ParametersRead;
      if (Owner != nullptr) Owner->AddParameter(*node);
      NextToken();
      return node;
    }
    // Bracketed and quoted names skip the lookups below, so a column named like a function or a
    // keyword can be reached by quoting it.
    case TokenKinds::BracketedName:
    case TokenKinds::QuotedName: return ParseColumn(flags);
    case TokenKinds::Identifier: break;
    default: ExpectedError("expression", false);
  }
  // The order of the lookups is the precedence of names: aggregates, built-in functions, TRUE and
  // FALSE, NULL, custom functions, then columns. A custom function therefore cannot replace a
  // built-in one, and since no "(" is looked for, an unquoted function name is never taken as a
  // column.
  const std::string_view name = GetTokenView();
  if (const TExpCode aggregate = AggregateCodeOfName(name); aggregate != TExpCode::None) {
    if ((flags & ParseFlags::Aggregates) == 0) InvalidExpressionError(true);
    return ParseAggregate(aggregate, flags);
  }
  if (const TBuiltinFunction* function = FindBuiltinFunction(name)) return ParseFunction(*function, flags);
  if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
    auto node = NewOperator(TExpKind::Constant, TExpCode::None);
    node->DataType = TDataType::Boolean;
    node->SetWord(IsKeyword("TRUE") ? 1 : 0);
    NextToken();
    return node;
  }
  if (IsKeyword("NULL")) {
    auto node = NullConstant(GetTokenText(), GetMarkLine(), GetMarkColumn());
    node->Query = CurrentQuery;
    NextToken();
    return node;
  }
  if (CustomFunctions != nullptr && CustomFunctions->FindCustomFunction(name) != nullptr) {
    return ParseCustomFunction(flags);
  }
  return ParseColumn(flags);
}

std::unique_ptr<TExpToken> TExpressionParser::ParseConstant() {
  auto node = NewOperator(TExpKind::Constant, TExpCode::None);
  // This is a view of the current token, so the value is read before NextToken at the end moves
  // on.
  const std::string_view text = GetTokenView();
  switch (GetTokenKind()) {
    case TokenKinds::StringLiteral: {
      const std::string value = GetTokenValue();
      node->DataType = TDataType::String;
      node->SetString(value);
      // An empty string literal is a NULL String. The flag is assigned after SetString so that
      // this rule has the last word.
      node->IsNull = value.empty();
      break;
    }
    case TokenKinds::CharConstant: {
      std::int32_t charCode = -1;
      // The token's first character is its prefix and the rest a decimal code. It has to fit one
      // byte: 65 gives the bytes 65 and 0, 256 is refused.
      if (!TryTextToInt(std::string_view(text).substr(1), charCode) || charCode < 0 || charCode > 255) {
        ExpectedError("character constant", false);
      }
      node->DataType = TDataType::String;
      // One character and its terminating zero. The size is set before the two bytes are written
      // through GetValue.
      node->SetDataSize(2);
      node->GetValue()[0] = static_cast<std::uint8_t>(charCode);
      node->GetValue()[1] = 0;
      break;
    }
    case TokenKinds::Integer: {
      std::int32_t i32 = 0;
      std::int64_t i64 = 0;
      double f = 0;
      // The narrowest type that holds the digits wins: 2147483647 is an Integer, 2147483648 a
      // LargeInt, and digits beyond 64 bits become a Float. A minus sign is not part of the token,
      // so -2147483648 starts from a LargeInt operand.
      if (TryTextToInt(text, i32)) {
        node->DataType = TDataType::Integer;
        node->SetInt32(i32);
      } else if (TryTextToInt64(text, i64)) {
        node->DataType = TDataType::LargeInt;
        node->SetInt64(i64);
      } else if (TryTextToFloat(text, f)) {
        node->DataType = TDataType::Float;
        node->SetFloat(f);
      } else {
        ExpectedError("numeric expression", false);
      }
      break;
    }
    default: {
      double f = 0;
      if (!TryTextToFloat(text, f)) ExpectedError("numeric expression", false);
      node->DataType = TDataType::Float;
      node->SetFloat(f);
      break;
    }
  }
  NextToken();
  return node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseColumn(std::uint8_t flags) {
  auto node = NewOperator(TExpKind::Column, TExpCode::None);
  // Stored as the column's name first, because only the next token shows whether it was a table
  // qualifier.
  AssignNameValue(node->ColumnName);
  NextToken();
  if (!IsTokenType('.')) return node;
  // The first name was the table's; the column's name comes next.
  std::string first = std::move(node->ColumnName);
  if ((flags & ParseFlags::QualifiedColumns) == 0) InvalidExpressionError(false);
  NextToken();
  if (IsTokenType('*')) {
    if ((flags & ParseFlags::StarColumn) == 0) InvalidExpressionError(false);
    node->ColumnName = "*";
  } else if (IsNameToken()) {
    AssignNameValue(node->ColumnName);
  } else {
    ExpectedError("identifier", false);
  }
  // Taken again while the second name is still the current token, so that the text covers the
  // qualifier, the dot and the column.
  node->Text.assign(GetMarkedView());
  // A qualifier without a folder, an extension or a length to cut, as
  // nearly every one is, names the table as it stands.
  if (first.size() <= static_cast<std::size_t>(MaxShortTextLength) && first.find_first_of(":/\\.") == std::string::npos)
    node->TableName = std::move(first);
  else
    node->TableName = CopyLeftChars(ExtractFileNameNoExt(first, DataFileExtension), MaxShortTextLength);
  NextToken();
  return node;
}

void TExpressionParser::AssignNameValue(std::string& name) const {
  // An identifier holds no quotes: its value is its text.
  if (GetTokenKind() == TokenKinds::Identifier) {
    const std::string_view value = TrimBlanks(GetTokenView());
    // Names that are too long are cut, not refused, so two identifiers that agree up to the limit
    // end up as the same name.
    name.assign(value.substr(0, Utf8CutLength(value, static_cast<std::size_t>(MaxShortTextLength))));
    return;
  }
  name = CopyLeftChars(TrimBlanks(GetTokenValue()), MaxShortTextLength);
}

std::unique_ptr<TExpToken> TExpressionParser::ParseAggregate(TExpCode code, std::uint8_t flags) {
  auto node = NewOperator(TExpKind::Function, code);
  NextToken();
  ConsumeToken('(');
  std::uint8_t argumentFlags = WithoutStar(flags);
  // COUNT allows the star even where the caller does not, as in COUNT(*). For the other aggregates
  // the flag stays cleared and a star is refused.
  if (code == TExpCode::Count) argumentFlags |= ParseFlags::StarColumn;
  node->Arguments.push_back(ParseAdditive(argumentFlags));
  if (code == TExpCode::List && SkipTokenType(',')) node->Arguments.push_back(ParseAdditive(WithoutStar(flags)));
  ConsumeToken(')');
  return node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseFunction(const TBuiltinFunction& function, std::uint8_t flags) {
  using S = TFunctionSyntax;
  const std::uint8_t sub = WithoutStar(flags);
  // Created while the function's name is marked. The preset type and size are only a start: for
  // CAST, ParseDataType replaces the type.
  auto node = NewOperator(TExpKind::Function, function.Code);
  node->DataType = function.PresetType;
  node->SubType = function.PresetSubType;
  if (function.PresetSize > 0) node->SetDataSize(function.PresetSize);
  // CASE has no parentheses and ends with END, so it must branch off before the name is skipped
  // and "(" is demanded.
  if (function.Syntax == S::Case) return ParseCase(std::move(node), sub);
  NextToken();
  auto add = [&node](std::unique_ptr<TExpToken> argument) { node->Arguments.push_back(std::move(argument)); };
  auto separator = [this](std::string_view keyword) { ExpectSeparator(keyword, std::string(keyword) + " or ,"); };

  // The empty parentheses are optional, so the name alone is a complete call.
  if (function.Syntax == S::NoArguments) {
    if (SkipTokenType('(')) ConsumeToken(')');
    return node;
  }
  if (function.Syntax == S::Rand) {
    // Accepts the bare name, "()", "(n)" and "(RANGE n)"; the last two give the same single
    // argument.
    if (SkipTokenType('(')) {
      if (!IsTokenType(')')) {
        if (IsKeyword("RANGE")) NextToken();
        add(ParseAdditive(sub));
      }
      ConsumeToken(')');
    }
    return node;
  }
  ConsumeToken('(');
  switch (function.Syntax) {
    case S::One: add(ParseAdditive(sub)); break;
    case S::Pair:
      add(ParseAdditive(sub));
      separator(function.Separator);
      add(ParseAdditive(sub));
      break;
    case S::CommaPair:
      add(ParseAdditive(sub));
      ExpectComma();
      add(ParseAdditive(sub));
      break;
    case S::ExprPair:
      add(ParseExpression(sub));
      ExpectComma();
      add(ParseExpression(sub));
      break;
    case S::Substring:
      add(ParseAdditive(sub));
      separator("FROM");
      add(ParseAdditive(sub));
      // The third argument exists only if written; nothing is filled in for a missing length.
      if (IsKeyword("FOR") || IsTokenType(',')) {
        NextToken();
        add(ParseAdditive(sub));
      }
      break;
    case S::Replace:
      // The arguments keep their written order: for "a WITH b IN c" they are a, b, c. They are
      // read at the additive level because a full expression would take "b IN" as the start of a
      // list predicate.
      add(ParseAdditive(sub));
      separator("WITH");
      add(ParseAdditive(sub));
      separator("IN");
      add(ParseAdditive(sub));
      break;
    case S::Cast:
      add(ParseExpression(sub));
      separator("AS");
      // The type goes into the node itself and its size into the arguments after the value: CAST(x
      // AS VARCHAR(20)) has x as argument 0 and 20 as argument 1.
      ParseDataType(*node, sub, false);
      break;
    case S::Trim:
      if (IsKeyword("LEADING")) {
        node->Code = TExpCode::TrimLeading;
      } else if (IsKeyword("TRAILING")) {
        node->Code = TExpCode::TrimTrailing;
      } else if (IsKeyword("BOTH")) {
        node->Code = TExpCode::TrimBoth;
      } else {
        ExpectedError("LEADING, TRAILING, or BOTH", false);
      }
      NextToken();
      // The characters to trim come first and the text second. The keyword appears nowhere but in
      // the code set above.
      add(ParsePrimary(sub));
      separator("FROM");
      add(ParseAdditive(sub));
      break;
    case S::BlankTrim: {
      // Supplies the blank that the syntax leaves out, so these functions have the same two
      // arguments as TRIM: the character, then the text.
      auto blank = std::make_unique<TExpToken>();
      blank->Kind = TExpKind::Constant;
      blank->Text = "' '";
      blank->DataType = TDataType::String;
      blank->SetString(" ");
      blank->Line = node->Line;
      blank->Column = node->Column;
      add(std::move(blank));
      add(ParseAdditive(sub));
      break;
    }
    case S::Extract: {
      // The part is a name, not an argument. It replaces the function's code, and the node keeps
      // one argument, the source value.
      const TExpCode part =
          GetTokenKind() == TokenKinds::Identifier ? ExtractCodeOfName(GetTokenText()) : TExpCode::None;
      if (part == TExpCode::None) {
        ExpectedError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND", false);
      }
      node->Code = part;
      NextToken();
      separator("FROM");
      add(ParseAdditive(sub));
      break;
    }
    case S::Rounding:
      add(ParseAdditive(sub));
      if (IsKeyword("TO") || IsTokenType(',')) {
        NextToken();
        add(ParsePrimary(sub));
      }
      break;
    case S::Conditional: {
      // IF takes full conditions in its branches, whatever the caller allows.
      const std::uint8_t branchFlags =
          function.Code == TExpCode::If ? static_cast<std::uint8_t>(flags | ParseFlags::Predicates) : sub;
      add(ParseExpression(branchFlags));
      separator("THEN");
      add(ParseExpression(branchFlags));
      separator("ELSE");
      add(ParseExpression(branchFlags));
      break;
    }
    case S::Coalesce: do { add(ParseExpression(sub));
      } while (SkipTokenType(','));
      break;
    case S::WordsIn:
      add(ParseAdditive(sub));
      separator("IN");
      add(ParsePrimary(sub));
      break;
    case S::TableName: add(ParsePrimary(sub)); break;
    default: break;
  }
  ConsumeToken(')');
  return node;
}

// Builds two parallel lists: argument 0 holds the conditions, argument 1 the results. Condition i
// belongs to result i, and the results have one entry more, the ELSE value, in last place.
std::unique_ptr<TExpToken> TExpressionParser::ParseCase(std::unique_ptr<TExpToken> node, std::uint8_t flags) {
  auto conditions = NewOperator(TExpKind::Function, TExpCode::CaseWhenList);
  auto results = NewOperator(TExpKind::Function, TExpCode::CaseResultList);
  NextToken();
  std::unique_ptr<TExpToken> selector;
  if (!IsKeyword("WHEN")) selector = ParseExpression(flags);
  // Demands at least one WHEN, so the lists are never empty.
  ExpectKeyword("WHEN");
  while (IsKeyword("WHEN")) {
    NextToken();
    auto condition = ParseExpression(flags);
    if (selector) {
      // "CASE x WHEN 1 THEN ..." becomes the condition x = 1, so both forms of CASE leave the
      // parser alike. Each comparison owns its operands, hence a fresh clone of the selector for
      // each WHEN.
      auto equal = std::make_unique<TExpToken>();
      equal->Kind = TExpKind::Binary;
      equal->Code = TExpCode::Equal;
      equal->Text = "=";
      equal->DataType = TDataType::Boolean;
      equal->Line = condition->Line;
      equal->Column = condition->Column;
      equal->Query = CurrentQuery;
      Link(*equal, CloneExpression(selector.get()), std::move(condition));
      condition = std::move(equal);
    }
    conditions->Arguments.push_back(std::move(condition));
    ExpectKeyword("THEN");
    NextToken();
    results->Arguments.push_back(ParseExpression(flags));
  }
  if (IsKeyword("ELSE")) {
    NextToken();
    results->Arguments.push_back(ParseExpression(flags));
  } else {
    // A missing ELSE is stored as a NULL result, which keeps the results one longer than the
    // conditions.
    results->Arguments.push_back(NullConstant("NULL", GetLine(), GetColumn()));
  }
  ExpectKeyword("END");
  NextToken();
  node->Arguments.push_back(std::move(conditions));
  node->Arguments.push_back(std::move(results));
  return node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseCustomFunction(std::uint8_t flags) {
  // Relies on ParsePrimary having just found this name in a non-null catalog; the result is used
  // without another check, and the name must still be the current token.
  const TCustomFunctionDecl* decl = CustomFunctions->FindCustomFunction(GetTokenText());
  auto node = NewOperator(TExpKind::Function, TExpCode::CustomFunction);
  node->DataType = decl->DataType;
  node->SubType = decl->SubType;
  node->SetDataSize(DataTypeValueSize(decl->DataType, decl->SubType));
  NextToken();
  ConsumeToken('(');
  // The declaration fixes the number of arguments. One too few fails at the missing comma, one too
  // many at the closing parenthesis, and a function without parameters still needs "()".
  for (std::size_t i = 0; i < decl->Params.size(); ++i) {
    if (i > 0) ExpectComma();
    node->Arguments.push_back(ParseExpression(WithoutStar(flags)));
  }
  ConsumeToken(')');
  return node;
}

bool TExpressionParser::ParseDataType(TExpToken& node, std::uint8_t flags, bool optional) {
  const TSqlTypeName* type = nullptr;
  if (GetTokenKind() == TokenKinds::Identifier) {
    for (const auto& candidate : SqlTypeNames) {
      if (IsKeyword(candidate.Name)) {
        type = &candidate;
        break;
      }
    }
  }
  if (type == nullptr) {
    // When the type is optional, returning here leaves both the node and the current token
    // untouched, so the caller can go on as if nothing had been tried.
    if (optional) return false;
    ExpectedError("SQL data type", false);
  }
  node.DataType = type->DataType;
  node.SubType = type->SubType;
  const bool isInt = type->Name == "INT" || type->Name == "INTEGER";
  NextToken();
  // INT IDENTITY and INTEGER IDENTITY end up with the same type and subtype as AUTOINC. After
  // other type names the word is not consumed.
  if (isInt && IsKeyword("IDENTITY")) {
    node.SubType = TSubType::AutoInc;
    NextToken();
  }
  const std::uint8_t sub = WithoutStar(flags);
  if (type->Size == TSqlTypeName::RequiredSize) {
    ConsumeToken('(');
    // Index 0 is left alone because CAST keeps its value there. Only the syntax is checked here,
    // not whether the size is a constant or in range.
    node.SetArgument(1, ParsePrimary(sub));
    ConsumeToken(')');
  } else if (type->Size == TSqlTypeName::OptionalPrecision && SkipTokenType('(')) {
    node.SetArgument(1, ParsePrimary(sub));
    // DECIMAL(10, 2) stores 10 as argument 1 and 2 as argument 2. With the second number omitted,
    // argument 2 is not set.
    if (SkipTokenType(',')) node.SetArgument(2, ParsePrimary(sub));
    ConsumeToken(')');
  }
  return true;
}

}  // namespace brisel
