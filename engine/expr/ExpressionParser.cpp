// The grammar: precedence levels from OR down to primaries, predicates,
// literals, columns, parameters, sub-selects, the built-in functions, custom
// functions and SQL type names.
#include "engine/expr/ExpressionParser.h"

#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/Numeric.h"

namespace brisel {

namespace {

constexpr std::uint8_t WithoutStar(std::uint8_t Flags) {
  return static_cast<std::uint8_t>(Flags & ~ParseFlags::StarColumn);
}

// Every level between two primaries adds at most this many nodes to a
// tree's height besides the operator chains that THeightGuard counts.
constexpr int LevelsPerNesting = 5;
constexpr int MaxChainHeight = MaxExpressionDepth - LevelsPerNesting * TExpressionParser::MaxNesting;

std::unique_ptr<TExpToken> NullConstant(std::string Text, std::int32_t Line, std::int32_t Column) {
  auto Node = std::make_unique<TExpToken>();
  Node->Kind = TExpKind::Constant;
  Node->IsNull = true;
  Node->Text = std::move(Text);
  Node->Line = Line;
  Node->Column = Column;
  return Node;
}

struct TSqlTypeName {
  std::string_view Name;
  TDataType DataType;
  TSubType SubType;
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
  explicit TNestingGuard(TExpressionParser& Parser) : Parser(Parser) {
    if (Parser.Nesting >= MaxNesting) Parser.RaiseMessage("Expression nested too deeply", false);
    ++Parser.Nesting;
  }
  ~TNestingGuard() { --Parser.Nesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  TExpressionParser& Parser;
};

// Counts the operator nodes that chains (a OR b OR c, a + b + c) stack on
// the path being parsed, so that no tree grows deeper than the tree walks
// and the stream reader accept.
class TExpressionParser::THeightGuard {
 public:
  explicit THeightGuard(TExpressionParser& Parser) : Parser(Parser) {}
  ~THeightGuard() { Parser.Height -= Added; }
  THeightGuard(const THeightGuard&) = delete;
  THeightGuard& operator=(const THeightGuard&) = delete;

  void Add() {
    if (Parser.Height >= MaxChainHeight) Parser.RaiseMessage("Expression nested too deeply", false);
    ++Parser.Height;
    ++Added;
  }

 private:
  TExpressionParser& Parser;
  int Added = 0;
};

TExpressionParser::TExpressionParser(TExpressionOwner* Owner) : Owner(Owner) {}

std::unique_ptr<TExpToken> TExpressionParser::NewToken() const {
  auto Node = std::make_unique<TExpToken>();
  Node->Text = GetMarkedText();
  Node->Line = GetMarkLine();
  Node->Column = GetMarkColumn();
  Node->Query = CurrentQuery;
  return Node;
}

std::unique_ptr<TExpToken> TExpressionParser::NewOperator(TExpKind Kind, TExpCode Code) const {
  auto Node = NewToken();
  Node->Kind = Kind;
  Node->Code = Code;
  return Node;
}

void TExpressionParser::Link(TExpToken& Node, std::unique_ptr<TExpToken> Left, std::unique_ptr<TExpToken> Right) {
  Node.Left = std::move(Left);
  Node.Right = std::move(Right);
}

void TExpressionParser::RejectStarColumn(const TExpToken* Node) {
  if (Node != nullptr && Node->Kind == TExpKind::Column && Node->ColumnName == "*") InvalidExpressionError(true);
}

void TExpressionParser::ExpectSeparator(std::string_view Keyword, std::string_view Choice) {
  if (IsKeyword(Keyword) || IsTokenType(',')) {
    NextToken();
    return;
  }
  ExpectedError(Choice, false);
}

void TExpressionParser::ExpectComma() {
  if (!SkipTokenType(',')) ExpectedError(",", false);
}

// ---------------------------------------------------------------------------
// Operator levels

// One level of left-associative operators: Next { operator Next }.
std::unique_ptr<TExpToken> TExpressionParser::ParseChain(std::uint8_t Flags, TLevel Next, TOperatorAt OperatorAt) {
  THeightGuard Chain(*this);
  auto Left = (this->*Next)(Flags);
  for (TExpCode Code = (this->*OperatorAt)(); Code != TExpCode::None; Code = (this->*OperatorAt)()) {
    Chain.Add();
    RejectStarColumn(Left.get());
    MarkPosition();
    auto Node = NewOperator(TExpKind::Binary, Code);
    if (IsTokenType('|')) {  // "||", two tokens
      NextToken();
      ExpectTokenType('|');
      Node->Text = GetMarkedText();
    }
    NextToken();
    Node->DataType = (Code == TExpCode::Or || Code == TExpCode::And) ? TDataType::Boolean : Left->DataType;
    auto Right = (this->*Next)(WithoutStar(Flags));
    Link(*Node, std::move(Left), std::move(Right));
    Left = std::move(Node);
  }
  return Left;
}

TExpCode TExpressionParser::OrOperatorAt() const { return IsKeyword("OR") ? TExpCode::Or : TExpCode::None; }

TExpCode TExpressionParser::AndOperatorAt() const { return IsKeyword("AND") ? TExpCode::And : TExpCode::None; }

TExpCode TExpressionParser::AdditiveOperatorAt() const {
  if (IsTokenType('+') || IsTokenType('|')) return TExpCode::Add;
  return IsTokenType('-') ? TExpCode::Subtract : TExpCode::None;
}

TExpCode TExpressionParser::MultiplicativeOperatorAt() const {
  if (IsTokenType('*')) return TExpCode::Multiply;
  if (IsTokenType('/')) return TExpCode::Divide;
  return IsKeyword("MOD") ? TExpCode::Mod : TExpCode::None;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseExpression(std::uint8_t Flags) {
  return ParseChain(Flags, &TExpressionParser::ParseAnd, &TExpressionParser::OrOperatorAt);
}

std::unique_ptr<TExpToken> TExpressionParser::ParseAnd(std::uint8_t Flags) {
  return ParseChain(Flags, &TExpressionParser::ParseNot, &TExpressionParser::AndOperatorAt);
}

std::unique_ptr<TExpToken> TExpressionParser::ParseAdditive(std::uint8_t Flags) {
  return ParseChain(Flags, &TExpressionParser::ParseMultiplicative, &TExpressionParser::AdditiveOperatorAt);
}

std::unique_ptr<TExpToken> TExpressionParser::ParseMultiplicative(std::uint8_t Flags) {
  return ParseChain(Flags, &TExpressionParser::ParseUnary, &TExpressionParser::MultiplicativeOperatorAt);
}

std::unique_ptr<TExpToken> TExpressionParser::ParseNot(std::uint8_t Flags) {
  if (!IsKeyword("NOT")) return ParseComparison(Flags);
  MarkPosition();
  auto Node = NewOperator(TExpKind::Unary, TExpCode::Not);
  Node->DataType = TDataType::Boolean;
  NextToken();
  Node->Left = ParseComparison(WithoutStar(Flags));
  return Node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseComparison(std::uint8_t Flags) {
  auto Left = ParseAdditive(Flags);
  TExpCode Code;
  switch (GetTokenKind()) {
    case '=': Code = TExpCode::Equal; break;
    case '<': Code = TExpCode::Less; break;
    case '>': Code = TExpCode::Greater; break;
    default:
      if (IsKeyword("BETWEEN") || IsKeyword("LIKE") || IsKeyword("IN") || IsKeyword("IS") || IsKeyword("NOT")) {
        return ParsePredicate(std::move(Left), Flags);
      }
      return Left;
  }
  RejectStarColumn(Left.get());
  MarkPosition();
  auto Node = NewOperator(TExpKind::Binary, Code);
  Node->DataType = TDataType::Boolean;
  NextToken();
  // Two-character operators are two tokens, possibly with blanks between.
  TExpCode Joined = TExpCode::None;
  if (Code == TExpCode::Less && IsTokenType('>')) Joined = TExpCode::NotEqual;
  if (Code == TExpCode::Less && IsTokenType('=')) Joined = TExpCode::LessEqual;
  if (Code == TExpCode::Greater && IsTokenType('<')) Joined = TExpCode::NotEqual;
  if (Code == TExpCode::Greater && IsTokenType('=')) Joined = TExpCode::GreaterEqual;
  if (Joined != TExpCode::None) {
    Node->Code = Joined;
    Node->Text = GetMarkedText();
    NextToken();
  }
  auto Right = ParseAdditive(WithoutStar(Flags));
  Link(*Node, std::move(Left), std::move(Right));
  return Node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParsePredicate(std::unique_ptr<TExpToken> Left, std::uint8_t Flags) {
  if ((Flags & ParseFlags::Predicates) == 0) InvalidExpressionError(false);
  RejectStarColumn(Left.get());
  const std::uint8_t Sub = WithoutStar(Flags);
  MarkPosition();
  if (IsKeyword("IS")) {
    NextToken();
    TExpCode Code = TExpCode::Equal;
    if (IsKeyword("NOT")) {
      NextToken();
      if (!IsKeyword("NULL")) ExpectedError("NULL", false);
      Code = TExpCode::NotEqual;
    } else if (!IsKeyword("NULL")) {
      ExpectedError("NULL or NOT", false);
    }
    auto Node = NewOperator(TExpKind::Binary, Code);
    Node->DataType = TDataType::Boolean;
    auto Right = NullConstant("", GetLine(), GetColumn());
    NextToken();
    Link(*Node, std::move(Left), std::move(Right));
    return Node;
  }
  const bool Negated = IsKeyword("NOT");
  if (Negated) {
    NextToken();
    if (!IsKeyword("BETWEEN") && !IsKeyword("LIKE") && !IsKeyword("IN")) ExpectedError("expression", false);
  }
  TExpCode Code;
  if (IsKeyword("BETWEEN")) {
    Code = Negated ? TExpCode::NotBetween : TExpCode::Between;
  } else if (IsKeyword("LIKE")) {
    Code = Negated ? TExpCode::NotLike : TExpCode::Like;
  } else {
    Code = Negated ? TExpCode::NotIn : TExpCode::In;
  }
  auto Node = NewOperator(TExpKind::Extended, Code);
  Node->DataType = TDataType::Boolean;
  Node->Arguments.push_back(std::move(Left));
  NextToken();
  switch (Code) {
    case TExpCode::Between:
    case TExpCode::NotBetween:
      Node->Arguments.push_back(ParseAdditive(Sub));
      ExpectKeyword("AND");
      NextToken();
      Node->Arguments.push_back(ParseAdditive(Sub));
      return Node;
    case TExpCode::Like:
    case TExpCode::NotLike:
      Node->Arguments.push_back(ParseAdditive(Sub));
      if (IsKeyword("ESCAPE")) {
        NextToken();
        Node->Arguments.push_back(ParsePrimary(Sub));
      }
      return Node;
    default:
      return ParseInList(std::move(Node), Flags);
  }
}

std::unique_ptr<TExpToken> TExpressionParser::ParseInList(std::unique_ptr<TExpToken> Node, std::uint8_t Flags) {
  ConsumeToken('(');
  if (IsKeyword("SELECT")) {
    if ((Flags & ParseFlags::SubSelects) == 0) InvalidExpressionError(false);
    Node->Code = Node->Code == TExpCode::In ? TExpCode::InSubSelect : TExpCode::NotInSubSelect;
    Node->Arguments.push_back(ParseSubSelect());
  } else {
    do {
      Node->Arguments.push_back(ParseAdditive(WithoutStar(Flags)));
    } while (SkipTokenType(','));
  }
  ConsumeToken(')');
  return Node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseSubSelect() {
  TExpressionQuery* const Outer = CurrentQuery;
  TExpressionQuery* const Sub = Outer ? Outer->CreateSubSelect() : nullptr;
  if (Sub == nullptr) InvalidExpressionError(false);
  MarkPosition();
  auto Column = NewToken();
  Column->Kind = TExpKind::Column;
  Column->Query = Sub;
  const std::size_t Start = GetTokenStart();
  struct TRestore {
    TExpressionParser& Parser;
    TExpressionQuery* Query;
    ~TRestore() { Parser.CurrentQuery = Query; }
  } Restore{*this, Outer};
  CurrentQuery = Sub;
  Sub->ParseSubSelect(*this, Outer);
  Column->Text = GetTextFrom(Start);
  return Column;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseUnary(std::uint8_t Flags) {
  if (!IsTokenType('+') && !IsTokenType('-')) return ParsePrimary(Flags);
  MarkPosition();
  auto Node = NewOperator(TExpKind::Unary, IsTokenType('-') ? TExpCode::Negate : TExpCode::Plus);
  NextToken();
  const std::size_t OperandStart = GetTokenStart();
  Node->Left = ParsePrimary(WithoutStar(Flags));
  Node->DataType = Node->Left->DataType;
  // The sign followed by the operand as written.
  Node->Text += GetTextFrom(OperandStart);
  return Node;
}

// ---------------------------------------------------------------------------
// Primaries

std::unique_ptr<TExpToken> TExpressionParser::ParsePrimary(std::uint8_t Flags) {
  TNestingGuard Nested(*this);
  MarkPosition();
  switch (GetTokenKind()) {
    case '(': {
      NextToken();
      auto Inner = ParseExpression(Flags);
      ConsumeToken(')');
      return Inner;
    }
    case TokenKinds::StringLiteral:
    case TokenKinds::CharConstant:
    case TokenKinds::Integer:
    case TokenKinds::Number:
      return ParseConstant();
    case '*': {
      if ((Flags & ParseFlags::StarColumn) == 0) InvalidExpressionError(false);
      auto Node = NewOperator(TExpKind::Column, TExpCode::None);
      Node->ColumnName = "*";
      NextToken();
      return Node;
    }
    case '?': {
      if ((Flags & ParseFlags::Parameters) == 0) InvalidExpressionError(false);
      auto Node = NullConstant(GetTokenText(), GetMarkLine(), GetMarkColumn());
      Node->Query = CurrentQuery;
      if (Owner != nullptr) Owner->AddParameter(*Node);
      NextToken();
      return Node;
    }
    case TokenKinds::BracketedName:
    case TokenKinds::QuotedName:
      return ParseColumn(Flags);
    case TokenKinds::Identifier:
      break;
    default:
      ExpectedError("expression", false);
  }
  const std::string Name = GetTokenText();
  if (const TExpCode Aggregate = AggregateCodeOfName(Name); Aggregate != TExpCode::None) {
    if ((Flags & ParseFlags::Aggregates) == 0) InvalidExpressionError(true);
    return ParseAggregate(Aggregate, Flags);
  }
  if (const TBuiltinFunction* Function = FindBuiltinFunction(Name)) return ParseFunction(*Function, Flags);
  if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
    auto Node = NewOperator(TExpKind::Constant, TExpCode::None);
    Node->DataType = TDataType::Boolean;
    Node->SetWord(IsKeyword("TRUE") ? 1 : 0);
    NextToken();
    return Node;
  }
  if (IsKeyword("NULL")) {
    auto Node = NullConstant(GetTokenText(), GetMarkLine(), GetMarkColumn());
    Node->Query = CurrentQuery;
    NextToken();
    return Node;
  }
  if (CustomFunctions != nullptr && CustomFunctions->FindCustomFunction(Name) != nullptr) {
    return ParseCustomFunction(Flags);
  }
  return ParseColumn(Flags);
}

std::unique_ptr<TExpToken> TExpressionParser::ParseConstant() {
  auto Node = NewOperator(TExpKind::Constant, TExpCode::None);
  const std::string Text = GetTokenText();
  switch (GetTokenKind()) {
    case TokenKinds::StringLiteral: {
      const std::string Value = GetTokenValue();
      Node->DataType = TDataType::String;
      Node->SetString(Value);
      Node->IsNull = Value.empty();
      break;
    }
    case TokenKinds::CharConstant: {
      std::int32_t Char = -1;
      if (!TryTextToInt(std::string_view(Text).substr(1), Char) || Char < 0 || Char > 255) {
        ExpectedError("character constant", false);
      }
      Node->DataType = TDataType::String;
      Node->SetDataSize(2);
      Node->GetValue()[0] = static_cast<std::uint8_t>(Char);
      Node->GetValue()[1] = 0;
      break;
    }
    case TokenKinds::Integer: {
      std::int32_t I32 = 0;
      std::int64_t I64 = 0;
      double F = 0;
      if (TryTextToInt(Text, I32)) {
        Node->DataType = TDataType::Integer;
        Node->SetInt32(I32);
      } else if (TryTextToInt64(Text, I64)) {
        Node->DataType = TDataType::LargeInt;
        Node->SetInt64(I64);
      } else if (TryTextToFloat(Text, F)) {
        Node->DataType = TDataType::Float;
        Node->SetFloat(F);
      } else {
        ExpectedError("numeric expression", false);
      }
      break;
    }
    default: {
      double F = 0;
      if (!TryTextToFloat(Text, F)) ExpectedError("numeric expression", false);
      Node->DataType = TDataType::Float;
      Node->SetFloat(F);
      break;
    }
  }
  NextToken();
  return Node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseColumn(std::uint8_t Flags) {
  auto Node = NewOperator(TExpKind::Column, TExpCode::None);
  const std::string First = CopyLeftChars(TrimBlanks(GetTokenValue()), MaxShortTextLength);
  Node->ColumnName = First;
  NextToken();
  if (!IsTokenType('.')) return Node;
  if ((Flags & ParseFlags::QualifiedColumns) == 0) InvalidExpressionError(false);
  NextToken();
  if (IsTokenType('*')) {
    if ((Flags & ParseFlags::StarColumn) == 0) InvalidExpressionError(false);
    Node->ColumnName = "*";
  } else if (IsNameToken()) {
    Node->ColumnName = CopyLeftChars(TrimBlanks(GetTokenValue()), MaxShortTextLength);
  } else {
    ExpectedError("identifier", false);
  }
  Node->Text = GetMarkedText();
  Node->TableName = CopyLeftChars(ExtractFileNameNoExt(First, DataFileExtension), MaxShortTextLength);
  NextToken();
  return Node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseAggregate(TExpCode Code, std::uint8_t Flags) {
  auto Node = NewOperator(TExpKind::Function, Code);
  NextToken();
  ConsumeToken('(');
  std::uint8_t ArgumentFlags = WithoutStar(Flags);
  if (Code == TExpCode::Count) ArgumentFlags |= ParseFlags::StarColumn;
  Node->Arguments.push_back(ParseAdditive(ArgumentFlags));
  if (Code == TExpCode::List && SkipTokenType(',')) Node->Arguments.push_back(ParseAdditive(WithoutStar(Flags)));
  ConsumeToken(')');
  return Node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseFunction(const TBuiltinFunction& Function, std::uint8_t Flags) {
  using S = TFunctionSyntax;
  const std::uint8_t Sub = WithoutStar(Flags);
  auto Node = NewOperator(TExpKind::Function, Function.Code);
  Node->DataType = Function.PresetType;
  Node->SubType = Function.PresetSubType;
  if (Function.PresetSize > 0) Node->SetDataSize(Function.PresetSize);
  if (Function.Syntax == S::Case) return ParseCase(std::move(Node), Sub);
  NextToken();
  auto Add = [&Node](std::unique_ptr<TExpToken> Argument) { Node->Arguments.push_back(std::move(Argument)); };
  auto Separator = [this](std::string_view Keyword) { ExpectSeparator(Keyword, std::string(Keyword) + " or ,"); };

  if (Function.Syntax == S::NoArguments) {
    if (SkipTokenType('(')) ConsumeToken(')');
    return Node;
  }
  if (Function.Syntax == S::Rand) {
    if (SkipTokenType('(')) {
      if (!IsTokenType(')')) {
        if (IsKeyword("RANGE")) NextToken();
        Add(ParseAdditive(Sub));
      }
      ConsumeToken(')');
    }
    return Node;
  }
  ConsumeToken('(');
  switch (Function.Syntax) {
    case S::One:
      Add(ParseAdditive(Sub));
      break;
    case S::Pair:
      Add(ParseAdditive(Sub));
      Separator(Function.Separator);
      Add(ParseAdditive(Sub));
      break;
    case S::CommaPair:
      Add(ParseAdditive(Sub));
      ExpectComma();
      Add(ParseAdditive(Sub));
      break;
    case S::ExprPair:
      Add(ParseExpression(Sub));
      ExpectComma();
      Add(ParseExpression(Sub));
      break;
    case S::Substring:
      Add(ParseAdditive(Sub));
      Separator("FROM");
      Add(ParseAdditive(Sub));
      if (IsKeyword("FOR") || IsTokenType(',')) {
        NextToken();
        Add(ParseAdditive(Sub));
      }
      break;
    case S::Replace:
      Add(ParseAdditive(Sub));
      Separator("WITH");
      Add(ParseAdditive(Sub));
      Separator("IN");
      Add(ParseAdditive(Sub));
      break;
    case S::Cast:
      Add(ParseExpression(Sub));
      Separator("AS");
      ParseDataType(*Node, Sub, false);
      break;
    case S::Trim:
      if (IsKeyword("LEADING")) {
        Node->Code = TExpCode::TrimLeading;
      } else if (IsKeyword("TRAILING")) {
        Node->Code = TExpCode::TrimTrailing;
      } else if (IsKeyword("BOTH")) {
        Node->Code = TExpCode::TrimBoth;
      } else {
        ExpectedError("LEADING, TRAILING, or BOTH", false);
      }
      NextToken();
      Add(ParsePrimary(Sub));
      Separator("FROM");
      Add(ParseAdditive(Sub));
      break;
    case S::BlankTrim: {
      auto Blank = std::make_unique<TExpToken>();
      Blank->Kind = TExpKind::Constant;
      Blank->Text = "' '";
      Blank->DataType = TDataType::String;
      Blank->SetString(" ");
      Blank->Line = Node->Line;
      Blank->Column = Node->Column;
      Add(std::move(Blank));
      Add(ParseAdditive(Sub));
      break;
    }
    case S::Extract: {
      const TExpCode part =
          GetTokenKind() == TokenKinds::Identifier ? ExtractCodeOfName(GetTokenText()) : TExpCode::None;
      if (part == TExpCode::None) {
        ExpectedError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND", false);
      }
      Node->Code = part;
      NextToken();
      Separator("FROM");
      Add(ParseAdditive(Sub));
      break;
    }
    case S::Rounding:
      Add(ParseAdditive(Sub));
      if (IsKeyword("TO") || IsTokenType(',')) {
        NextToken();
        Add(ParsePrimary(Sub));
      }
      break;
    case S::Conditional: {
      // IF takes full conditions in its branches, whatever the caller allows.
      const std::uint8_t BranchFlags =
          Function.Code == TExpCode::If ? static_cast<std::uint8_t>(Flags | ParseFlags::Predicates) : Sub;
      Add(ParseExpression(BranchFlags));
      Separator("THEN");
      Add(ParseExpression(BranchFlags));
      Separator("ELSE");
      Add(ParseExpression(BranchFlags));
      break;
    }
    case S::Coalesce:
      do {
        Add(ParseExpression(Sub));
      } while (SkipTokenType(','));
      break;
    case S::WordsIn:
      Add(ParseAdditive(Sub));
      Separator("IN");
      Add(ParsePrimary(Sub));
      break;
    case S::TableName:
      Add(ParsePrimary(Sub));
      break;
    default:
      break;
  }
  ConsumeToken(')');
  return Node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseCase(std::unique_ptr<TExpToken> Node, std::uint8_t Flags) {
  auto Conditions = NewOperator(TExpKind::Function, TExpCode::CaseWhenList);
  auto Results = NewOperator(TExpKind::Function, TExpCode::CaseResultList);
  NextToken();
  std::unique_ptr<TExpToken> Selector;
  if (!IsKeyword("WHEN")) Selector = ParseExpression(Flags);
  ExpectKeyword("WHEN");
  while (IsKeyword("WHEN")) {
    NextToken();
    auto Condition = ParseExpression(Flags);
    if (Selector) {
      auto Equal = std::make_unique<TExpToken>();
      Equal->Kind = TExpKind::Binary;
      Equal->Code = TExpCode::Equal;
      Equal->Text = "=";
      Equal->DataType = TDataType::Boolean;
      Equal->Line = Condition->Line;
      Equal->Column = Condition->Column;
      Equal->Query = CurrentQuery;
      Link(*Equal, CloneExpression(Selector.get()), std::move(Condition));
      Condition = std::move(Equal);
    }
    Conditions->Arguments.push_back(std::move(Condition));
    ExpectKeyword("THEN");
    NextToken();
    Results->Arguments.push_back(ParseExpression(Flags));
  }
  if (IsKeyword("ELSE")) {
    NextToken();
    Results->Arguments.push_back(ParseExpression(Flags));
  } else {
    Results->Arguments.push_back(NullConstant("NULL", GetLine(), GetColumn()));
  }
  ExpectKeyword("END");
  NextToken();
  Node->Arguments.push_back(std::move(Conditions));
  Node->Arguments.push_back(std::move(Results));
  return Node;
}

std::unique_ptr<TExpToken> TExpressionParser::ParseCustomFunction(std::uint8_t Flags) {
  const TCustomFunctionDecl* Decl = CustomFunctions->FindCustomFunction(GetTokenText());
  auto Node = NewOperator(TExpKind::Function, TExpCode::CustomFunction);
  Node->DataType = Decl->DataType;
  Node->SubType = Decl->SubType;
  Node->SetDataSize(DataTypeValueSize(Decl->DataType, Decl->SubType));
  NextToken();
  ConsumeToken('(');
  for (std::size_t i = 0; i < Decl->Params.size(); ++i) {
    if (i > 0) ExpectComma();
    Node->Arguments.push_back(ParseExpression(WithoutStar(Flags)));
  }
  ConsumeToken(')');
  return Node;
}

bool TExpressionParser::ParseDataType(TExpToken& Node, std::uint8_t Flags, bool Optional) {
  const TSqlTypeName* Type = nullptr;
  if (GetTokenKind() == TokenKinds::Identifier) {
    for (const auto& Candidate : SqlTypeNames) {
      if (IsKeyword(Candidate.Name)) {
        Type = &Candidate;
        break;
      }
    }
  }
  if (Type == nullptr) {
    if (Optional) return false;
    ExpectedError("SQL data type", false);
  }
  Node.DataType = Type->DataType;
  Node.SubType = Type->SubType;
  const bool IsInt = Type->Name == "INT" || Type->Name == "INTEGER";
  NextToken();
  if (IsInt && IsKeyword("IDENTITY")) {
    Node.SubType = TSubType::AutoInc;
    NextToken();
  }
  const std::uint8_t Sub = WithoutStar(Flags);
  if (Type->Size == TSqlTypeName::RequiredSize) {
    ConsumeToken('(');
    Node.SetArgument(1, ParsePrimary(Sub));
    ConsumeToken(')');
  } else if (Type->Size == TSqlTypeName::OptionalPrecision && SkipTokenType('(')) {
    Node.SetArgument(1, ParsePrimary(Sub));
    if (SkipTokenType(',')) Node.SetArgument(2, ParsePrimary(Sub));
    ConsumeToken(')');
  }
  return true;
}

}  // namespace brisel
