/*
 * Works on whole expression trees by recursion: it searches, copies, compares and renumbers them,
 * renders them as text and carries them through a byte stream. The yes/no questions share one
 * search template and differ in the two predicates they pass to it. WriteTree and TTreeReader
 * mirror each other: the writer puts a node before its left operand, right operand and arguments,
 * and the reader accepts a sub-tree only at the position it has just reached. Constants held in a
 * ListConstants object appear in text and stream as ordinary operands, so a tree that was written
 * and read back holds them as argument nodes. A change to the stream layout has to be made on both
 * sides.
 */
#include "engine/expr/ExpressionTree.h"

#include <cstring>

#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/StreamCodec.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {

namespace {

// Depth-first search. match decides whether a node qualifies; enter whether
// the search goes on below a node that does not.
template <typename MatchFn, typename EnterFn>
const TExpToken* Search(const TExpToken* token, const MatchFn& match, const EnterFn& enter) {
  // Operands and argument entries are passed in unchecked, so an empty one has to end its branch
  // here.
  if (token == nullptr) return nullptr;
  if (match(*token)) return token;
  // The match test runs before this one, so a node that qualifies is found even where enter would
  // refuse to pass it. ExpressionHasNot depends on that order: its enter rule refuses unary nodes,
  // NOT among them.
  if (!enter(*token)) return nullptr;
  switch (token->Kind) {
    case TExpKind::Unary: return Search(token->Left.get(), match, enter);
    case TExpKind::Binary:
    case TExpKind::PartialCompare:
      // Going left first makes the result the first match in operand order, which
      // FindFirstColumnToken promises to its callers.
      if (const TExpToken* found = Search(token->Left.get(), match, enter)) return found;
      return Search(token->Right.get(), match, enter);
    case TExpKind::Extended:
    case TExpKind::Function:
      for (const auto& argument : token->Arguments) {
        if (const TExpToken* found = Search(argument.get(), match, enter)) return found;
      }
      return nullptr;
    case TExpKind::None:
    case TExpKind::Column:
    case TExpKind::Constant:
    case TExpKind::Reserved: return nullptr;
  }
  // Reached when Kind holds a number that TExpKind does not name, as in a tree renumbered for old
  // peers; the search then ends without a find.
  return nullptr;
}

bool EnterAll(const TExpToken&) { return true; }
bool IsColumn(const TExpToken& t) { return t.Kind == TExpKind::Column; }
// Serves in two roles: ExpressionHasAggregate looks for such a node, while
// ExpressionHasNonAggregatedColumn uses it as the barrier its search does not cross.
bool IsAggregateCall(const TExpToken& t) { return t.Kind == TExpKind::Function && IsAggregateCode(t.Code); }

}  // namespace

bool ExpressionHasColumn(const TExpToken* token) { return Search(token, IsColumn, EnterAll) != nullptr; }

bool ExpressionHasConstant(const TExpToken* token) {
  // A value list with list constants holds constants though no node of
  // the tree is one.
  return Search(
             token,
             [](const TExpToken& t) {
               // A ListConstants object without entries does not count as holding a constant.
               return t.Kind == TExpKind::Constant || (t.ListConstants && !t.ListConstants->Empty());
             },
             EnterAll) != nullptr;
}

bool ExpressionHasNot(const TExpToken* token) {
  return Search(
             token, [](const TExpToken& t) { return t.Kind == TExpKind::Unary && t.Code == TExpCode::Not; },
             [](const TExpToken& t) { return t.Kind != TExpKind::Unary; }) != nullptr;
}

bool ExpressionHasTextSearch(const TExpToken* token) {
  return Search(
             token, [](const TExpToken& t) { return t.Kind == TExpKind::Function && t.Code == TExpCode::TextSearch; },
             EnterAll) != nullptr;
}

bool ExpressionHasAggregate(const TExpToken* token) { return Search(token, IsAggregateCall, EnterAll) != nullptr; }

// In SUM(a) + b the walk stops at SUM and goes on to find b, so the answer is true; for SUM(a)
// alone the column lies behind the barrier and the answer is false.
bool ExpressionHasNonAggregatedColumn(const TExpToken* token) {
  return Search(token, IsColumn, [](const TExpToken& t) { return !IsAggregateCall(t); }) != nullptr;
}

// Casting const away is sound because the caller handed in a mutable tree and Search merely added
// the const.
TExpToken* FindFirstColumnToken(TExpToken* token) { return const_cast<TExpToken*>(Search(token, IsColumn, EnterAll)); }

const TExpToken* LastPositionedNode(const TExpToken* token) {
  if (token == nullptr) return nullptr;
  switch (token->Kind) {
    case TExpKind::Unary: return token->Left ? LastPositionedNode(token->Left.get()) : token;
    case TExpKind::Binary:
    case TExpKind::PartialCompare: {
      const TExpToken* l = token->Left ? LastPositionedNode(token->Left.get()) : nullptr;
      const TExpToken* r = token->Right ? LastPositionedNode(token->Right.get()) : nullptr;
      // With one operand missing the other is used, and with both missing the operator itself, so
      // the result is null for a null tree alone. RaiseErrorAtToken in the verifier dereferences
      // it on that ground.
      if (r == nullptr) return l ? l : token;
      if (l != nullptr && (l->Line > r->Line || (l->Line == r->Line && l->Column > r->Column))) return l;
      return r;
    }
    case TExpKind::None:
    case TExpKind::Extended:
    case TExpKind::Column:
    case TExpKind::Constant:
    case TExpKind::Reserved:
    case TExpKind::Function: return token;
  }
  return token;
}

std::unique_ptr<TExpToken> CloneExpression(const TExpToken* token) {
  if (token == nullptr) return nullptr;
  auto copy = std::make_unique<TExpToken>();
  copy->CopyFrom(*token);
  // A copy keeps its place in the source so that messages about it point
  // at the text it came from.
  copy->Line = token->Line;
  copy->Column = token->Column;
  copy->Left = CloneExpression(token->Left.get());
  copy->Right = CloneExpression(token->Right.get());
  copy->Arguments.reserve(token->Arguments.size());
  // An empty entry clones to an empty entry and is still appended. Arguments are addressed by
  // index, so dropping one would shift an optional third argument into second place.
  for (const auto& argument : token->Arguments) copy->Arguments.push_back(CloneExpression(argument.get()));
  return copy;
}

// Compares the operands first and the contents of the two nodes last, stopping at the first
// difference.
bool SameExpressionTree(const TExpToken* a, const TExpToken* b) {
  // Two missing operands are alike; a missing one and a present one are not.
  if (a == nullptr || b == nullptr) return a == b;
  if (!SameExpressionTree(a->Left.get(), b->Left.get())) return false;
  if (!SameExpressionTree(a->Right.get(), b->Right.get())) return false;
  if (a->ListConstants || b->ListConstants) {
    // A value list compares operand by operand, whether each is held as a
    // node or as a list constant.
    if (a->Arguments.empty() || b->Arguments.empty()) return false;
    // Entry 0 is the tested value, the left side of IN. It is compared on its own, apart from the
    // list operands.
    if (!SameExpressionTree(a->Arguments[0].get(), b->Arguments[0].get())) return false;
    // The counts have to agree before the loop, since it uses one index for both lists.
    const std::size_t count = ListOperandCount(*a);
    if (ListOperandCount(*b) != count) return false;
    // One scratch node per side, because both operands of a pair are in use during the comparison.
    TExpToken scratchA;
    TExpToken scratchB;
    for (std::size_t i = 0; i < count; ++i) {
      if (!SameExpressionTree(ListOperandAt(*a, i, scratchA), ListOperandAt(*b, i, scratchB))) return false;
    }
    return a->IsSameNode(*b);
  }
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (std::size_t i = 0; i < a->Arguments.size(); ++i) {
    if (!SameExpressionTree(a->Arguments[i].get(), b->Arguments[i].get())) return false;
  }
  return a->IsSameNode(*b);
}

// ---------------------------------------------------------------------------
// Text form

namespace {

// Declared ahead because AppendExtended and AppendFunction call back into it for their operands.
void AppendText(const TExpToken* token, std::string& out);

// Writes the tested value and the operator's text, then the remaining operands in the form its
// code calls for. An IN list comes out as "a IN (1 , 2)", a range as "a BETWEEN 1 AND 10".
void AppendExtended(const TExpToken& t, std::string& out) {
  AppendText(t.GetArgument(0), out);
  out += ' ';
  out += t.Text;
  const std::size_t count = t.ArgumentCount();
  switch (t.Code) {
    case TExpCode::In:
    case TExpCode::NotIn: {
      out += " (";
      bool first = true;
      // Shared by both loops below, so that argument nodes and list constants read as one list: a
      // node 7 followed by a constant 8 gives "(7 , 8)".
      const auto separate = [&] {
        if (!first) out += " , ";
        first = false;
      };
      for (std::size_t i = 1; i < count; ++i) {
        separate();
        AppendText(t.GetArgument(i), out);
      }
      if (t.ListConstants) {
        for (std::size_t i = 0; i < t.ListConstants->Size(); ++i) {
          separate();
          out += t.ListConstants->TextOf(i);
        }
      }
      out += ')';
      break;
    }
    case TExpCode::Between:
    case TExpCode::NotBetween:
      out += ' ';
      AppendText(t.GetArgument(1), out);
      for (std::size_t i = 2; i < count; ++i) {
        out += " AND ";
        AppendText(t.GetArgument(i), out);
      }
      break;
    default:  // LIKE, NOT LIKE and the sub-select forms of IN
      for (std::size_t i = 1; i < count; ++i) {
        out += ' ';
        AppendText(t.GetArgument(i), out);
      }
      break;
  }
}

void AppendFunction(const TExpToken& t, std::string& out) {
  out += t.Text;
  out += '(';
  switch (t.Code) {
    // The keyword is derived from the code, not from an argument. Argument 0 holds the characters
    // to trim and argument 1 the text they are trimmed from.
    case TExpCode::TrimLeading:
    case TExpCode::TrimTrailing:
    case TExpCode::TrimBoth:
      out += t.Code == TExpCode::TrimLeading ? "LEADING" : t.Code == TExpCode::TrimTrailing ? "TRAILING" : "BOTH";
      out += ' ';
      AppendText(t.GetArgument(0), out);
      out += ',';
      AppendText(t.GetArgument(1), out);
      break;
    case TExpCode::Cast:
      AppendText(t.GetArgument(0), out);
      out += ',';
      // The target type lives in the CAST node itself, so its text is built from the node's type,
      // size and scale, and length or scale arguments are not written separately.
      out += SqlTypeText(t.DataType, t.SubType, t.GetDataSize(), t.Scale);
      break;
    default:
      // The lookup doubles as the test: a non-empty name means the code is one of the EXTRACT
      // parts, and that name goes before the source value.
      if (const std::string_view part = ExtractPartName(t.Code); !part.empty()) {
        out += part;
        out += ',';
        AppendText(t.GetArgument(0), out);
        break;
      }
      // An empty optional argument adds no text but keeps its comma, so the ones after it stay
      // recognizable by position, as in "F(a,,c)".
      for (std::size_t i = 0; i < t.ArgumentCount(); ++i) {
        if (i > 0) out += ',';
        AppendText(t.GetArgument(i), out);
      }
      break;
  }
  out += ')';
}

void AppendText(const TExpToken* token, std::string& out) {
  if (token == nullptr) return;
  const TExpToken& t = *token;
  switch (t.Kind) {
    case TExpKind::Unary:
      out += t.Text;
      if (t.Code == TExpCode::Not) {
        out += ' ';
        AppendText(t.Left.get(), out);
      }
      break;
    case TExpKind::Binary:
    case TExpKind::PartialCompare:
      AppendText(t.Left.get(), out);
      out += ' ';
      out += t.Text;
      out += ' ';
      AppendText(t.Right.get(), out);
      break;
    case TExpKind::Extended: AppendExtended(t, out); break;
    case TExpKind::Function: AppendFunction(t, out); break;
    case TExpKind::None:
    case TExpKind::Column:
    case TExpKind::Constant:
    case TExpKind::Reserved: out += t.Text; break;
  }
}

}  // namespace

std::string ExpressionToText(const TExpToken* token) {
  std::string out;
  AppendText(token, out);
  return out;
}

// ---------------------------------------------------------------------------
// Stream form of trees

namespace {

// Offsets and counts are stored as signed 32-bit numbers, and this is the largest of those.
constexpr std::size_t MaxStreamSize = 0x7FFFFFFF;

// Written for an empty argument entry: every piece empty or zero, kind 0.
const TExpToken& EmptyArgumentNode() {
  // One shared instance is enough, as it is handed out as const and merely read.
  static const TExpToken node;
  return node;
}

// Refuses a value that does not fit instead of letting the cast wrap it to a negative offset.
// WriteTree uses it for argument counts as well as positions.
std::int32_t AsOffset(std::size_t position) {
  if (position > MaxStreamSize) StreamCodec::Corrupt("tree too large for the stream form");
  return static_cast<std::int32_t>(position);
}

// Leaves room for the node at position, writes its sub-trees behind that room, and writes the node
// last, once their offsets are known. A node of 100 bytes at position 0 puts its left operand at
// 100; if that ends at 160, the right operand starts there. Returns the first position after the
// whole sub-tree.
std::size_t WriteTree(const TExpToken* token, std::vector<std::uint8_t>& buffer, std::size_t position) {
  const TExpToken& node = token ? *token : EmptyArgumentNode();
  std::size_t end = position + node.GetStreamSize();
  TExpToken::TStreamLinks links;
  // An absent operand keeps offset 0, which the reader takes as "none". No sub-tree can really
  // start there, because the root does.
  if (node.Left) {
    links.LeftOffset = AsOffset(end);
    end = WriteTree(node.Left.get(), buffer, end);
  }
  if (node.Right) {
    links.RightOffset = AsOffset(end);
    end = WriteTree(node.Right.get(), buffer, end);
  }
  // List constants travel as the argument nodes they were parsed from.
  const std::size_t listConstants = node.ListConstants ? node.ListConstants->Size() : 0;
  if (!node.Arguments.empty() || listConstants > 0) {
    // The count covers both sources: one argument node and three list constants are announced as
    // 4.
    links.ArgumentCount = AsOffset(node.Arguments.size() + listConstants);
    links.ArgumentsOffset = AsOffset(end);
    for (const auto& argument : node.Arguments) end = WriteTree(argument.get(), buffer, end);
    // A single node is refilled for each constant, which works because WriteTree has finished with
    // it before the next Load.
    TExpToken constant;
    for (std::size_t i = 0; i < listConstants; ++i) {
      node.ListConstants->Load(i, constant);
      end = WriteTree(&constant, buffer, end);
    }
  }
  // Called for its check alone: it catches a last sub-tree that runs past the limit, whose end no
  // offset would have tested.
  AsOffset(end);
  node.WriteToBuffer(buffer, position, links);
  return end;
}

// A tree renumbered in place keeps kinds that the other numbering lacks as
// they stand.
TExpKind KindToOld(TExpKind kind) { return static_cast<TExpKind>(ExpKindByte(kind, TKindNumbering::Old)); }

// Kind holds an old number at this point. It is turned back into its byte, and that byte is then
// read by the old numbering.
TExpKind KindFromOld(TExpKind kind) {
  TExpKind current = TExpKind::None;
  return ExpKindFromByte(ExpKindByte(kind), current, TKindNumbering::Old) ? current : kind;
}

// Operators carry the codes of their kind; extended operators and functions
// are checked by their argument ranges, and other nodes carry no code.
bool CodeBelongsToKind(TExpKind kind, TExpCode code) {
  switch (kind) {
    case TExpKind::Unary: return code == TExpCode::Not || code == TExpCode::Negate || code == TExpCode::Plus;
    case TExpKind::Binary:
      // The range test relies on the arithmetic codes lying together in TExpCode; Mod is named on
      // its own.
      return IsComparisonCode(code) || code == TExpCode::And || code == TExpCode::Or ||
             (code >= TExpCode::Add && code <= TExpCode::Divide) || code == TExpCode::Mod;
    case TExpKind::PartialCompare: return code == TExpCode::Equal || code == TExpCode::NotEqual;
    case TExpKind::Extended:
    case TExpKind::Function: return true;
    case TExpKind::None:
    case TExpKind::Column:
    case TExpKind::Constant:
    case TExpKind::Reserved: return code == TExpCode::None;
  }
  return false;
}

class TTreeReader {
 public:
  TTreeReader(std::span<const std::uint8_t> input, TKindNumbering numbering) : Input(input), Numbering(numbering) {}

  // Reads one node and everything below it, moving position past the sub-tree. The node's own
  // shape is checked before its links are followed, the arguments after they have been read.
  std::unique_ptr<TExpToken> Read(std::size_t& position, int depth, bool isArgument) {
    // The root is read at depth 1, so a tree of 4096 levels passes and one of 4097 is refused.
    if (depth > MaxExpressionDepth) StreamCodec::Corrupt("tree nested too deeply");
    auto node = std::make_unique<TExpToken>();
    TExpToken::TStreamLinks links;
    position = node->ReadFromBuffer(Input, position, links, Numbering);
    // Kind None stands for an empty argument entry and is accepted just there and without links.
    // The null result keeps the entry's place in Arguments.
    if (node->Kind == TExpKind::None) {
      if (!isArgument || links.LeftOffset != 0 || links.RightOffset != 0 || links.ArgumentCount != 0 ||
          links.ArgumentsOffset != 0) {
        StreamCodec::Corrupt("empty node out of place");
      }
      return nullptr;
    }
    CheckNode(*node, links);
    if (links.LeftOffset != 0) {
      ExpectAt(links.LeftOffset, position);
      node->Left = Read(position, depth + 1, false);
    }
    if (links.RightOffset != 0) {
      ExpectAt(links.RightOffset, position);
      node->Right = Read(position, depth + 1, false);
    }
    if (links.ArgumentCount != 0) {
      ExpectAt(links.ArgumentsOffset, position);
      // Each argument takes at least the pieces of an empty node, so a
      // count that the rest of the stream cannot hold is refused before
      // anything is reserved for it.
      if (static_cast<std::size_t>(links.ArgumentCount) > (Input.size() - position) / TExpToken::MinStreamSize) {
        // With 1000 bytes left and a smallest node of 100, for example, a count of 10 would pass
        // and 11 would end here.
        StreamCodec::Corrupt("argument count beyond the stream");
      }
      node->Arguments.reserve(static_cast<std::size_t>(links.ArgumentCount));
      for (std::int32_t i = 0; i < links.ArgumentCount; ++i) {
        node->Arguments.push_back(Read(position, depth + 1, true));
      }
    }
    // Has to wait until the arguments exist, since the CASE rule looks into them.
    CheckArguments(*node);
    return node;
  }

 private:
  static void ExpectAt(std::int32_t offset, std::size_t position) {
    // Offsets are compared, not followed. A stream therefore cannot point backwards, share a
    // sub-tree between two parents or leave gaps, and reading moves steadily forward.
    if (offset < 0 || static_cast<std::size_t>(offset) != position) {
      StreamCodec::Corrupt("sub-tree offset does not match the layout");
    }
  }

  static void CheckNode(const TExpToken& node, const TExpToken::TStreamLinks& links) {
    const bool hasLeft = links.LeftOffset != 0;
    const bool hasRight = links.RightOffset != 0;
    // Count and offset must both be zero or both be set, so that the reader can go by the count
    // alone.
    if (links.ArgumentCount < 0 || (links.ArgumentCount == 0) != (links.ArgumentsOffset == 0)) {
      StreamCodec::Corrupt("argument count and offset disagree");
    }
    const auto count = static_cast<std::uint32_t>(links.ArgumentCount);
    TArgumentRange range{};
    // Starts as false, so a kind that sets no shape below is refused.
    bool shape = false;
    switch (node.Kind) {
      case TExpKind::Unary: shape = hasLeft && !hasRight && count == 0; break;
      case TExpKind::Binary:
      case TExpKind::PartialCompare: shape = hasLeft && hasRight && count == 0; break;
      case TExpKind::Extended:
        // A sub-select cannot travel with its tree: its query stays behind.
        shape = !hasLeft && !hasRight && ExtendedArgumentRange(node.Code, range) &&
                node.Code != TExpCode::InSubSelect && node.Code != TExpCode::NotInSubSelect && count >= range.Min &&
                count <= range.Max;
        break;
      case TExpKind::Function:
        shape = !hasLeft && !hasRight && FunctionArgumentRange(node.Code, range) && count >= range.Min &&
                count <= range.Max;
        break;
      case TExpKind::Column:
      case TExpKind::Constant:
      case TExpKind::Reserved: shape = !hasLeft && !hasRight && count == 0; break;
      case TExpKind::None:  // read as an empty argument entry before
        break;
    }
    if (!CodeBelongsToKind(node.Kind, node.Code)) StreamCodec::Corrupt("code does not belong to the node kind");
    if (!shape) StreamCodec::Corrupt("operands do not match the node");
    // Text values are zero-terminated, so a zero has to lie within the stated size: four bytes
    // holding "abc" and a zero pass, "abcd" does not. Empty values are exempt.
    if (node.DataType == TDataType::String && node.GetDataSize() > 0 &&
        std::memchr(node.GetValue(), 0, static_cast<std::size_t>(node.GetDataSize())) == nullptr) {
      StreamCodec::Corrupt("text value without terminator");
    }
  }

  // Required arguments must be present; lists without a limit hold no gaps.
  static void CheckArguments(const TExpToken& node) {
    TArgumentRange range{};
    if (node.Kind == TExpKind::Extended) {
      // The result can be ignored here and below, because CheckNode has already refused codes
      // without a range.
      ExtendedArgumentRange(node.Code, range);
    } else if (node.Kind == TExpKind::Function) {
      FunctionArgumentRange(node.Code, range);
    } else {
      return;
    }
    for (std::size_t i = 0; i < node.Arguments.size(); ++i) {
      // With a range of 2 to 3, an empty third entry is allowed and an empty second is not.
      if (!node.Arguments[i] && (i < range.Min || range.Max == UINT32_MAX)) {
        StreamCodec::Corrupt("required argument missing");
      }
    }
    // There is one result per condition and one more for the case that none holds: three
    // conditions need four results.
    if (node.Kind == TExpKind::Function && node.Code == TExpCode::Case) {
      const TExpToken* conditions = node.GetArgument(0);
      const TExpToken* results = node.GetArgument(1);
      if (conditions->Kind != TExpKind::Function || conditions->Code != TExpCode::CaseWhenList ||
          results->Kind != TExpKind::Function || results->Code != TExpCode::CaseResultList ||
          results->ArgumentCount() != conditions->ArgumentCount() + 1) {
        StreamCodec::Corrupt("CASE lists do not match");
      }
    }
  }

  std::span<const std::uint8_t> Input;
  TKindNumbering Numbering;
};

template <typename MapFn>
void Renumber(TExpToken* token, const MapFn& map) {
  // The walk follows the links and not Kind, so it covers a tree in either numbering.
  if (token == nullptr) return;
  // List constants carry no kind of their own: as nodes they take the
  // numbering with the rest of the tree.
  ExpandListConstants(*token);
  Renumber(token->Left.get(), map);
  Renumber(token->Right.get(), map);
  for (auto& argument : token->Arguments) Renumber(argument.get(), map);
  token->Kind = map(token->Kind);
}

}  // namespace

std::vector<std::uint8_t> WriteExpressionTree(const TExpToken* token) {
  std::vector<std::uint8_t> buffer;
  if (token == nullptr) return buffer;
  const std::size_t end = WriteTree(token, buffer, 0);
  // Cuts the buffer to the end of the tree, so that its size is the length of the stream.
  buffer.resize(end);
  return buffer;
}

std::size_t ReadExpressionTree(std::span<const std::uint8_t> buffer, std::unique_ptr<TExpToken>& token,
                               TKindNumbering numbering) {
  token.reset();
  if (buffer.empty()) return 0;
  std::size_t position = 0;
  TTreeReader reader(buffer, numbering);
  auto root = reader.Read(position, 1, false);
  // The caller's token was emptied at the start and is filled only now, so a stream refused
  // halfway leaves it empty. Bytes after the tree are not examined; the returned position tells
  // where they begin.
  token = std::move(root);
  return position;
}

void ConvertExpressionToOldKinds(TExpToken* token) { Renumber(token, KindToOld); }
void ConvertExpressionFromOldKinds(TExpToken* token) { Renumber(token, KindFromOld); }

}  // namespace brisel
