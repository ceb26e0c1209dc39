#include "engine/expr/ExpressionTree.h"

#include <cstring>

#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/StreamCodec.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {

namespace {

// Depth-first search. Match decides whether a node qualifies; Enter whether
// the search goes on below a node that does not.
template <typename MatchFn, typename EnterFn>
const TExpToken* Search(const TExpToken* Token, const MatchFn& Match, const EnterFn& Enter) {
  if (Token == nullptr) return nullptr;
  if (Match(*Token)) return Token;
  if (!Enter(*Token)) return nullptr;
  switch (Token->Kind) {
    case TExpKind::Unary:
      return Search(Token->Left.get(), Match, Enter);
    case TExpKind::Binary:
    case TExpKind::PartialCompare:
      if (const TExpToken* Found = Search(Token->Left.get(), Match, Enter)) return Found;
      return Search(Token->Right.get(), Match, Enter);
    case TExpKind::Extended:
    case TExpKind::Function:
      for (const auto& Argument : Token->Arguments) {
        if (const TExpToken* Found = Search(Argument.get(), Match, Enter)) return Found;
      }
      return nullptr;
    case TExpKind::None:
    case TExpKind::Column:
    case TExpKind::Constant:
    case TExpKind::Reserved:
      return nullptr;
  }
  return nullptr;
}

bool EnterAll(const TExpToken&) { return true; }
bool IsColumn(const TExpToken& T) { return T.Kind == TExpKind::Column; }
bool IsAggregateCall(const TExpToken& T) { return T.Kind == TExpKind::Function && IsAggregateCode(T.Code); }

}  // namespace

bool ExpressionHasColumn(const TExpToken* Token) { return Search(Token, IsColumn, EnterAll) != nullptr; }

bool ExpressionHasConstant(const TExpToken* Token) {
  return Search(Token, [](const TExpToken& T) { return T.Kind == TExpKind::Constant; }, EnterAll) != nullptr;
}

bool ExpressionHasNot(const TExpToken* Token) {
  return Search(
             Token, [](const TExpToken& T) { return T.Kind == TExpKind::Unary && T.Code == TExpCode::Not; },
             [](const TExpToken& T) { return T.Kind != TExpKind::Unary; }) != nullptr;
}

bool ExpressionHasTextSearch(const TExpToken* Token) {
  return Search(
             Token, [](const TExpToken& T) { return T.Kind == TExpKind::Function && T.Code == TExpCode::TextSearch; },
             EnterAll) != nullptr;
}

bool ExpressionHasAggregate(const TExpToken* Token) { return Search(Token, IsAggregateCall, EnterAll) != nullptr; }

bool ExpressionHasNonAggregatedColumn(const TExpToken* Token) {
  return Search(Token, IsColumn, [](const TExpToken& T) { return !IsAggregateCall(T); }) != nullptr;
}

TExpToken* FindFirstColumnToken(TExpToken* Token) {
  return const_cast<TExpToken*>(Search(Token, IsColumn, EnterAll));
}

const TExpToken* LastPositionedNode(const TExpToken* Token) {
  if (Token == nullptr) return nullptr;
  switch (Token->Kind) {
    case TExpKind::Unary:
      return Token->Left ? LastPositionedNode(Token->Left.get()) : Token;
    case TExpKind::Binary:
    case TExpKind::PartialCompare: {
      const TExpToken* L = Token->Left ? LastPositionedNode(Token->Left.get()) : nullptr;
      const TExpToken* R = Token->Right ? LastPositionedNode(Token->Right.get()) : nullptr;
      if (R == nullptr) return L ? L : Token;
      if (L != nullptr && (L->Line > R->Line || (L->Line == R->Line && L->Column > R->Column))) return L;
      return R;
    }
    case TExpKind::None:
    case TExpKind::Extended:
    case TExpKind::Column:
    case TExpKind::Constant:
    case TExpKind::Reserved:
    case TExpKind::Function:
      return Token;
  }
  return Token;
}

std::unique_ptr<TExpToken> CloneExpression(const TExpToken* Token) {
  if (Token == nullptr) return nullptr;
  auto Copy = std::make_unique<TExpToken>();
  Copy->CopyFrom(*Token);
  // A copy keeps its place in the source so that messages about it point
  // at the text it came from.
  Copy->Line = Token->Line;
  Copy->Column = Token->Column;
  Copy->Left = CloneExpression(Token->Left.get());
  Copy->Right = CloneExpression(Token->Right.get());
  Copy->Arguments.reserve(Token->Arguments.size());
  for (const auto& Argument : Token->Arguments) Copy->Arguments.push_back(CloneExpression(Argument.get()));
  return Copy;
}

bool SameExpressionTree(const TExpToken* A, const TExpToken* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (!SameExpressionTree(A->Left.get(), B->Left.get())) return false;
  if (!SameExpressionTree(A->Right.get(), B->Right.get())) return false;
  if (A->Arguments.size() != B->Arguments.size()) return false;
  for (std::size_t i = 0; i < A->Arguments.size(); ++i) {
    if (!SameExpressionTree(A->Arguments[i].get(), B->Arguments[i].get())) return false;
  }
  return A->IsSameNode(*B);
}

// ---------------------------------------------------------------------------
// Text form

namespace {

void AppendText(const TExpToken* Token, std::string& Out);

void AppendExtended(const TExpToken& T, std::string& Out) {
  AppendText(T.GetArgument(0), Out);
  Out += ' ';
  Out += T.Text;
  const std::size_t Count = T.ArgumentCount();
  switch (T.Code) {
    case TExpCode::In:
    case TExpCode::NotIn:
      Out += " (";
      AppendText(T.GetArgument(1), Out);
      for (std::size_t i = 2; i < Count; ++i) {
        Out += " , ";
        AppendText(T.GetArgument(i), Out);
      }
      Out += ')';
      break;
    case TExpCode::Between:
    case TExpCode::NotBetween:
      Out += ' ';
      AppendText(T.GetArgument(1), Out);
      for (std::size_t i = 2; i < Count; ++i) {
        Out += " AND ";
        AppendText(T.GetArgument(i), Out);
      }
      break;
    default:  // LIKE, NOT LIKE and the sub-select forms of IN
      for (std::size_t i = 1; i < Count; ++i) {
        Out += ' ';
        AppendText(T.GetArgument(i), Out);
      }
      break;
  }
}

void AppendFunction(const TExpToken& T, std::string& Out) {
  Out += T.Text;
  Out += '(';
  switch (T.Code) {
    case TExpCode::TrimLeading:
    case TExpCode::TrimTrailing:
    case TExpCode::TrimBoth:
      Out += T.Code == TExpCode::TrimLeading ? "LEADING" : T.Code == TExpCode::TrimTrailing ? "TRAILING" : "BOTH";
      Out += ' ';
      AppendText(T.GetArgument(0), Out);
      Out += ',';
      AppendText(T.GetArgument(1), Out);
      break;
    case TExpCode::Cast:
      AppendText(T.GetArgument(0), Out);
      Out += ',';
      Out += SqlTypeText(T.DataType, T.SubType, T.GetDataSize(), T.Scale);
      break;
    default:
      if (const std::string_view Part = ExtractPartName(T.Code); !Part.empty()) {
        Out += Part;
        Out += ',';
        AppendText(T.GetArgument(0), Out);
        break;
      }
      for (std::size_t i = 0; i < T.ArgumentCount(); ++i) {
        if (i > 0) Out += ',';
        AppendText(T.GetArgument(i), Out);
      }
      break;
  }
  Out += ')';
}

void AppendText(const TExpToken* Token, std::string& Out) {
  if (Token == nullptr) return;
  const TExpToken& T = *Token;
  switch (T.Kind) {
    case TExpKind::Unary:
      Out += T.Text;
      if (T.Code == TExpCode::Not) {
        Out += ' ';
        AppendText(T.Left.get(), Out);
      }
      break;
    case TExpKind::Binary:
    case TExpKind::PartialCompare:
      AppendText(T.Left.get(), Out);
      Out += ' ';
      Out += T.Text;
      Out += ' ';
      AppendText(T.Right.get(), Out);
      break;
    case TExpKind::Extended:
      AppendExtended(T, Out);
      break;
    case TExpKind::Function:
      AppendFunction(T, Out);
      break;
    case TExpKind::None:
    case TExpKind::Column:
    case TExpKind::Constant:
    case TExpKind::Reserved:
      Out += T.Text;
      break;
  }
}

}  // namespace

std::string ExpressionToText(const TExpToken* Token) {
  std::string Out;
  AppendText(Token, Out);
  return Out;
}

// ---------------------------------------------------------------------------
// Stream form of trees

namespace {

constexpr std::size_t MaxStreamSize = 0x7FFFFFFF;

// Written for an empty argument entry: every piece empty or zero, kind 0.
const TExpToken& EmptyArgumentNode() {
  static const TExpToken Node;
  return Node;
}

std::int32_t AsOffset(std::size_t Position) {
  if (Position > MaxStreamSize) StreamCodec::Corrupt("tree too large for the stream form");
  return static_cast<std::int32_t>(Position);
}

std::size_t WriteTree(const TExpToken* Token, std::vector<std::uint8_t>& Buffer, std::size_t Position) {
  const TExpToken& Node = Token ? *Token : EmptyArgumentNode();
  std::size_t End = Position + Node.GetStreamSize();
  TExpToken::TStreamLinks Links;
  if (Node.Left) {
    Links.LeftOffset = AsOffset(End);
    End = WriteTree(Node.Left.get(), Buffer, End);
  }
  if (Node.Right) {
    Links.RightOffset = AsOffset(End);
    End = WriteTree(Node.Right.get(), Buffer, End);
  }
  if (!Node.Arguments.empty()) {
    Links.ArgumentCount = AsOffset(Node.Arguments.size());
    Links.ArgumentsOffset = AsOffset(End);
    for (const auto& Argument : Node.Arguments) End = WriteTree(Argument.get(), Buffer, End);
  }
  AsOffset(End);
  Node.WriteToBuffer(Buffer, Position, Links);
  return End;
}

// A tree renumbered in place keeps kinds that the other numbering lacks as
// they stand.
TExpKind KindToOld(TExpKind Kind) { return static_cast<TExpKind>(ExpKindByte(Kind, TKindNumbering::Old)); }

TExpKind KindFromOld(TExpKind Kind) {
  TExpKind current = TExpKind::None;
  return ExpKindFromByte(ExpKindByte(Kind), current, TKindNumbering::Old) ? current : Kind;
}

// Operators carry the codes of their kind; extended operators and functions
// are checked by their argument ranges, and other nodes carry no code.
bool CodeBelongsToKind(TExpKind Kind, TExpCode Code) {
  switch (Kind) {
    case TExpKind::Unary:
      return Code == TExpCode::Not || Code == TExpCode::Negate || Code == TExpCode::Plus;
    case TExpKind::Binary:
      return IsComparisonCode(Code) || Code == TExpCode::And || Code == TExpCode::Or ||
             (Code >= TExpCode::Add && Code <= TExpCode::Divide) || Code == TExpCode::Mod;
    case TExpKind::PartialCompare:
      return Code == TExpCode::Equal || Code == TExpCode::NotEqual;
    case TExpKind::Extended:
    case TExpKind::Function:
      return true;
    case TExpKind::None:
    case TExpKind::Column:
    case TExpKind::Constant:
    case TExpKind::Reserved:
      return Code == TExpCode::None;
  }
  return false;
}

class TTreeReader {
 public:
  TTreeReader(std::span<const std::uint8_t> Input, TKindNumbering numbering) : Input(Input), Numbering(numbering) {}

  std::unique_ptr<TExpToken> Read(std::size_t& Position, int Depth, bool IsArgument) {
    if (Depth > MaxExpressionDepth) StreamCodec::Corrupt("tree nested too deeply");
    auto Node = std::make_unique<TExpToken>();
    TExpToken::TStreamLinks Links;
    Position = Node->ReadFromBuffer(Input, Position, Links, Numbering);
    if (Node->Kind == TExpKind::None) {
      if (!IsArgument || Links.LeftOffset != 0 || Links.RightOffset != 0 || Links.ArgumentCount != 0 ||
          Links.ArgumentsOffset != 0) {
        StreamCodec::Corrupt("empty node out of place");
      }
      return nullptr;
    }
    CheckNode(*Node, Links);
    if (Links.LeftOffset != 0) {
      ExpectAt(Links.LeftOffset, Position);
      Node->Left = Read(Position, Depth + 1, false);
    }
    if (Links.RightOffset != 0) {
      ExpectAt(Links.RightOffset, Position);
      Node->Right = Read(Position, Depth + 1, false);
    }
    if (Links.ArgumentCount != 0) {
      ExpectAt(Links.ArgumentsOffset, Position);
      // Each argument takes at least the pieces of an empty node, so a
      // count that the rest of the stream cannot hold is refused before
      // anything is reserved for it.
      if (static_cast<std::size_t>(Links.ArgumentCount) > (Input.size() - Position) / TExpToken::MinStreamSize) {
        StreamCodec::Corrupt("argument count beyond the stream");
      }
      Node->Arguments.reserve(static_cast<std::size_t>(Links.ArgumentCount));
      for (std::int32_t i = 0; i < Links.ArgumentCount; ++i) {
        Node->Arguments.push_back(Read(Position, Depth + 1, true));
      }
    }
    CheckArguments(*Node);
    return Node;
  }

 private:
  static void ExpectAt(std::int32_t Offset, std::size_t Position) {
    if (Offset < 0 || static_cast<std::size_t>(Offset) != Position) {
      StreamCodec::Corrupt("sub-tree offset does not match the layout");
    }
  }

  static void CheckNode(const TExpToken& Node, const TExpToken::TStreamLinks& Links) {
    const bool HasLeft = Links.LeftOffset != 0;
    const bool HasRight = Links.RightOffset != 0;
    if (Links.ArgumentCount < 0 || (Links.ArgumentCount == 0) != (Links.ArgumentsOffset == 0)) {
      StreamCodec::Corrupt("argument count and offset disagree");
    }
    const auto Count = static_cast<std::uint32_t>(Links.ArgumentCount);
    TArgumentRange Range{};
    bool Shape = false;
    switch (Node.Kind) {
      case TExpKind::Unary:
        Shape = HasLeft && !HasRight && Count == 0;
        break;
      case TExpKind::Binary:
      case TExpKind::PartialCompare:
        Shape = HasLeft && HasRight && Count == 0;
        break;
      case TExpKind::Extended:
        // A sub-select cannot travel with its tree: its query stays behind.
        Shape = !HasLeft && !HasRight && ExtendedArgumentRange(Node.Code, Range) &&
                Node.Code != TExpCode::InSubSelect && Node.Code != TExpCode::NotInSubSelect &&
                Count >= Range.Min && Count <= Range.Max;
        break;
      case TExpKind::Function:
        Shape = !HasLeft && !HasRight && FunctionArgumentRange(Node.Code, Range) && Count >= Range.Min &&
                Count <= Range.Max;
        break;
      case TExpKind::Column:
      case TExpKind::Constant:
      case TExpKind::Reserved:
        Shape = !HasLeft && !HasRight && Count == 0;
        break;
      case TExpKind::None:  // read as an empty argument entry before
        break;
    }
    if (!CodeBelongsToKind(Node.Kind, Node.Code)) StreamCodec::Corrupt("code does not belong to the node kind");
    if (!Shape) StreamCodec::Corrupt("operands do not match the node");
    if (Node.DataType == TDataType::String && Node.GetDataSize() > 0 &&
        std::memchr(Node.GetValue(), 0, static_cast<std::size_t>(Node.GetDataSize())) == nullptr) {
      StreamCodec::Corrupt("text value without terminator");
    }
  }

  // Required arguments must be present; lists without a limit hold no gaps.
  static void CheckArguments(const TExpToken& Node) {
    TArgumentRange Range{};
    if (Node.Kind == TExpKind::Extended) {
      ExtendedArgumentRange(Node.Code, Range);
    } else if (Node.Kind == TExpKind::Function) {
      FunctionArgumentRange(Node.Code, Range);
    } else {
      return;
    }
    for (std::size_t i = 0; i < Node.Arguments.size(); ++i) {
      if (!Node.Arguments[i] && (i < Range.Min || Range.Max == UINT32_MAX)) {
        StreamCodec::Corrupt("required argument missing");
      }
    }
    if (Node.Kind == TExpKind::Function && Node.Code == TExpCode::Case) {
      const TExpToken* Conditions = Node.GetArgument(0);
      const TExpToken* Results = Node.GetArgument(1);
      if (Conditions->Kind != TExpKind::Function || Conditions->Code != TExpCode::CaseWhenList ||
          Results->Kind != TExpKind::Function || Results->Code != TExpCode::CaseResultList ||
          Results->ArgumentCount() != Conditions->ArgumentCount() + 1) {
        StreamCodec::Corrupt("CASE lists do not match");
      }
    }
  }

  std::span<const std::uint8_t> Input;
  TKindNumbering Numbering;
};

template <typename MapFn>
void Renumber(TExpToken* Token, const MapFn& Map) {
  if (Token == nullptr) return;
  Renumber(Token->Left.get(), Map);
  Renumber(Token->Right.get(), Map);
  for (auto& Argument : Token->Arguments) Renumber(Argument.get(), Map);
  Token->Kind = Map(Token->Kind);
}

}  // namespace

std::vector<std::uint8_t> WriteExpressionTree(const TExpToken* Token) {
  std::vector<std::uint8_t> Buffer;
  if (Token == nullptr) return Buffer;
  const std::size_t End = WriteTree(Token, Buffer, 0);
  Buffer.resize(End);
  return Buffer;
}

std::size_t ReadExpressionTree(std::span<const std::uint8_t> Buffer, std::unique_ptr<TExpToken>& Token,
                               TKindNumbering numbering) {
  Token.reset();
  if (Buffer.empty()) return 0;
  std::size_t Position = 0;
  TTreeReader Reader(Buffer, numbering);
  auto Root = Reader.Read(Position, 1, false);
  Token = std::move(Root);
  return Position;
}

void ConvertExpressionToOldKinds(TExpToken* Token) { Renumber(Token, KindToOld); }
void ConvertExpressionFromOldKinds(TExpToken* Token) { Renumber(Token, KindFromOld); }

}  // namespace brisel
