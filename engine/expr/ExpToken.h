// TExpToken: one node of an expression tree, the form in which every filter,
// range, locate condition and SQL expression of the engine is held.
//
// The parser builds trees of these nodes, the verifier fixes each node's
// result type, the optimiser rewrites copies, and the evaluator computes
// values in place in the nodes' value buffers. A node owns its operands and
// arguments; Parent, SourceExpression, Binding, Query and CustomFunction are
// references to objects that others own.
//
// The node also knows its own piece of the stream form in which trees travel
// between a remote client and the database server (ExpressionTree.h writes
// and reads whole trees).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/expr/ExpTypes.h"
#include "engine/lib/DataTypes.h"

namespace brisel {

class TExpressionQuery;
class TExpressionBinding;
class TConstantList;
struct TCustomFunctionDecl;

// What the planners (the cursor's filter optimiser, the SQL engine's join
// and WHERE preparation) record on a node while they plan; the node only
// carries it for them. Plan data of new kinds goes here, never into new
// fields of the node. Only OptimizeLevel travels in the stream form.
struct TExpPlan {
  TOptimizeLevel OptimizeLevel = TOptimizeLevel::None;
  std::int32_t EstimatedCount = 0;  // records expected to match
  std::int64_t EstimatedCost = 0;   // bytes expected to be read
  std::int32_t Depth = 0;           // depth under a chain of AND nodes
};

class TExpToken {
 public:
  // The smallest value buffer a node with a value keeps: room for every
  // fixed-width value (the widest, a BCD record, takes 34 bytes) and a short
  // text, so that a fixed-width read or an in-place conversion of a small
  // value stays inside the buffer. Longer values get what they need. Nodes
  // are made and copied by the dozen per statement run (folding, plan
  // copies), so this is kept small.
  static constexpr std::int32_t MinBufferSize = 64;

  TExpToken();
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;
  // Nodes made with new come from a cache of those this thread freed
  // (ExpToken.cpp), and go back to it.
  static void* operator new(std::size_t size);
  static void operator delete(void* pointer, std::size_t size) noexcept;

  std::string Text;  // the source text of the token
  TExpKind Kind = TExpKind::None;
  TExpCode Code = TExpCode::None;
  TExpPlan Plan;
  std::string ColumnName;  // at most 255 bytes
  std::uint16_t FieldNumber = 0;
  std::string TableName;  // at most 255 bytes
  TExpressionBinding* Binding = nullptr;
  TExpressionQuery* Query = nullptr;
  bool IsNull = false;
  bool ValueChanged = false;
  std::int32_t CompareLength = 0;
  bool CaseInsensitive = false;
  std::uint8_t Reserved = 0;
  TDataType DataType = TDataType::None;
  TSubType SubType = TSubType::None;
  std::uint8_t Scale = 0;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  TExpToken* Parent = nullptr;
  std::unique_ptr<TExpToken> Left;
  std::unique_ptr<TExpToken> Right;
  TExpToken* SourceExpression = nullptr;
  std::vector<std::unique_ptr<TExpToken>> Arguments;  // entries may be empty
  // The literals of an IN or NOT IN value list, held compactly
  // (ConstantList.h): the node's only argument is then the tested value.
  // Shared by the node's copies and never changed through them.
  std::shared_ptr<const TConstantList> ListConstants;
  const TCustomFunctionDecl* CustomFunction = nullptr;

  // Value buffer. Invariant: at least MinBufferSize bytes whenever DataSize
  // is between 1 and MinBufferSize, at least DataSize bytes above that. A
  // buffer of MinBufferSize bytes lies inside the node, so that the many
  // small constants and results of a statement allocate nothing; a larger
  // one is allocated. Either way it moves only when it grows or shrinks.
  std::int32_t GetDataSize() const { return DataSize; }
  std::int32_t GetBufferSize() const { return BufferSize; }
  std::uint8_t* GetValue() { return Bytes(); }
  const std::uint8_t* GetValue() const { return Bytes(); }
  std::span<const std::uint8_t> ValueBytes() const { return {Bytes(), static_cast<std::size_t>(DataSize)}; }

  // 0 (or less) frees the buffer; 1..MinBufferSize makes it exactly
  // MinBufferSize bytes; a larger size grows it, never shrinks it. New
  // bytes are zero. A DataSize larger than the new buffer is cut to it.
  void SetBufferSize(std::int32_t size);
  // Sets DataSize and sizes the buffer for it; an equal size changes nothing.
  // A negative size counts as 0.
  void SetDataSize(std::int32_t size);

  // Typed access to the first bytes of the value (little-endian).
  void SetString(std::string_view s);  // DataSize = length + 1, terminated
  std::string GetString() const;       // up to the terminator or DataSize
  void SetWord(std::uint16_t v);
  std::uint16_t GetWord() const;
  void SetInt32(std::int32_t v);
  std::int32_t GetInt32() const;
  void SetInt64(std::int64_t v);
  std::int64_t GetInt64() const;
  void SetFloat(double v);
  double GetFloat() const;

  // Copies the node's own fields from source: everything but the operand
  // and argument links (which a node owns and therefore never shares),
  // Line, Column, SourceExpression and CustomFunction. The value buffer
  // takes source's size and bytes; the list constants are shared.
  void CopyFrom(const TExpToken& source);
  // The value part only: buffer, IsNull, ValueChanged, DataType, SubType,
  // DataSize, Scale.
  void CopyValue(const TExpToken& source);

  // The argument at index, or nullptr past the end.
  TExpToken* GetArgument(std::size_t index) const;
  // Stores node at index, growing the list with empty entries first.
  void SetArgument(std::size_t index, std::unique_ptr<TExpToken> node);
  std::size_t ArgumentCount() const { return Arguments.size(); }

  // Whether the two nodes agree in their own fields (operands, arguments
  // and list constants are not looked at); constants also compare their
  // values.
  bool IsSameNode(const TExpToken& other) const;

  // Record form of the value, as passed to custom functions. A long node
  // (a String longer than 512 characters, or a BLOB) travels as an 8-byte
  // reference: the 32-bit length and the 32-bit slot of the lent buffer.
  bool IsLongValue() const;
  TDataType GetRecordDataType() const;
  TSubType GetRecordSubType() const;
  std::int32_t GetRecordDataSize() const;
  // Writes the record form into dest (at least GetRecordDataSize bytes).
  // For a long node the value buffer is lent under the slot written to
  // dest; the returned slot must be given back with ReturnLentValue once
  // the record is no longer read. 0 when nothing was lent.
  std::uint32_t CopyRecordValue(std::span<std::uint8_t> dest) const;

  // Stream form of the node alone: nineteen pieces, each a 32-bit
  // little-endian length and that many bytes. links carries what the tree
  // walk decides: where the sub-trees start and how many arguments follow.
  struct TStreamLinks {
    std::int32_t LeftOffset = 0;  // 0 = none
    std::int32_t RightOffset = 0;
    std::int32_t ArgumentCount = 0;
    std::int32_t ArgumentsOffset = 0;
  };
  // Bytes that WriteToBuffer appends; a node with no text, name or value
  // takes MinStreamSize.
  static constexpr std::size_t MinStreamSize = 111;
  std::size_t GetStreamSize() const;
  // Writes the pieces at position, growing buffer as needed (never
  // shrinking it); returns the position after the node.
  std::size_t WriteToBuffer(std::vector<std::uint8_t>& buffer, std::size_t position, const TStreamLinks& links) const;
  // Reads the pieces at position into this node and links and returns the
  // position after them, reading the kind in the given numbering. The input
  // is untrusted: every length is checked against its field and against the
  // end of buffer, and a piece that does not fit, or a kind, code,
  // optimisation level, data type or subtype that is none, raises
  // BRISEL_REMOTEINVREQUEST without touching memory beyond buffer or the
  // field.
  std::size_t ReadFromBuffer(std::span<const std::uint8_t> buffer, std::size_t position, TStreamLinks& links,
                             TKindNumbering numbering = TKindNumbering::Current);

 private:
  std::string_view StreamedName() const;

  std::uint8_t* Bytes() { return LargeValue ? LargeValue.get() : SmallValue; }
  const std::uint8_t* Bytes() const { return LargeValue ? LargeValue.get() : SmallValue; }

  std::int32_t DataSize = 0;
  // 0, MinBufferSize (SmallValue) or more (LargeValue).
  std::int32_t BufferSize = MinBufferSize;
  std::unique_ptr<std::uint8_t[]> LargeValue;
  std::uint8_t SmallValue[MinBufferSize] = {};
};

// Value buffers lent through the record form, by slot. Slots are never 0.
// The buffer stays valid until the slot is returned and its node is
// neither changed nor freed in between.
std::span<const std::uint8_t> FindLentValue(std::uint32_t slot);
void ReturnLentValue(std::uint32_t slot);

}  // namespace brisel
