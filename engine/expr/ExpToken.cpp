#include "engine/expr/ExpToken.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "engine/expr/StreamCodec.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"

namespace brisel {

TExpToken::TExpToken() { SetBufferSize(MinBufferSize); }

// Deep trees (long chains of AND or OR) are freed without recursion: the
// children are moved onto a local stack and each is emptied of its own
// children before it is destroyed.
TExpToken::~TExpToken() {
  std::vector<std::unique_ptr<TExpToken>> Pending;
  auto TakeChildren = [&Pending](TExpToken& Node) {
    if (Node.Left) Pending.push_back(std::move(Node.Left));
    if (Node.Right) Pending.push_back(std::move(Node.Right));
    for (auto& Argument : Node.Arguments) {
      if (Argument) Pending.push_back(std::move(Argument));
    }
    Node.Arguments.clear();
  };
  TakeChildren(*this);
  while (!Pending.empty()) {
    std::unique_ptr<TExpToken> Node = std::move(Pending.back());
    Pending.pop_back();
    TakeChildren(*Node);
  }
}

void TExpToken::SetBufferSize(std::int32_t Size) {
  if (Size <= 0) {
    std::vector<std::uint8_t>().swap(Value);
  } else if (Size <= MinBufferSize) {
    Value.resize(MinBufferSize);
    Value.shrink_to_fit();
  } else if (static_cast<std::size_t>(Size) > Value.size()) {
    Value.resize(static_cast<std::size_t>(Size));
  }
  // The value never claims more bytes than the buffer holds.
  DataSize = std::min(DataSize, static_cast<std::int32_t>(Value.size()));
}

void TExpToken::SetDataSize(std::int32_t Size) {
  Size = std::max(Size, 0);
  if (Size == DataSize && (Size == 0 || !Value.empty())) return;
  SetBufferSize(Size);
  DataSize = Size;
}

void TExpToken::SetString(std::string_view S) {
  SetDataSize(static_cast<std::int32_t>(S.size() + 1));
  std::memcpy(Value.data(), S.data(), S.size());
  Value[S.size()] = 0;
}

std::string TExpToken::GetString() const {
  const auto* Begin = reinterpret_cast<const char*>(Value.data());
  const std::size_t Limit = std::min(static_cast<std::size_t>(DataSize), Value.size());
  return std::string(Begin, strnlen(Begin, Limit));
}

// Fixed-width values sit at the start of the buffer, which always holds at
// least MinBufferSize bytes once a size is set; a getter on a smaller buffer
// answers 0.
void TExpToken::SetWord(std::uint16_t V) {
  SetDataSize(2);
  StoreUInt16(Value.data(), V);
}
std::uint16_t TExpToken::GetWord() const { return Value.size() < 2 ? 0 : LoadUInt16(Value.data()); }
void TExpToken::SetInt32(std::int32_t V) {
  SetDataSize(4);
  StoreInt32(Value.data(), V);
}
std::int32_t TExpToken::GetInt32() const { return Value.size() < 4 ? 0 : LoadInt32(Value.data()); }
void TExpToken::SetInt64(std::int64_t V) {
  SetDataSize(8);
  StoreInt64(Value.data(), V);
}
std::int64_t TExpToken::GetInt64() const { return Value.size() < 8 ? 0 : LoadInt64(Value.data()); }
void TExpToken::SetFloat(double V) { SetInt64(std::bit_cast<std::int64_t>(V)); }
double TExpToken::GetFloat() const { return std::bit_cast<double>(GetInt64()); }

void TExpToken::CopyFrom(const TExpToken& Source) {
  if (&Source == this) return;
  Text = Source.Text;
  Kind = Source.Kind;
  Code = Source.Code;
  Plan = Source.Plan;
  ColumnName = Source.ColumnName;
  FieldNumber = Source.FieldNumber;
  TableName = Source.TableName;
  Binding = Source.Binding;
  Query = Source.Query;
  CompareLength = Source.CompareLength;
  CaseInsensitive = Source.CaseInsensitive;
  Reserved = Source.Reserved;
  Parent = Source.Parent;
  CopyValue(Source);
}

void TExpToken::CopyValue(const TExpToken& Source) {
  if (&Source == this) return;
  Value = Source.Value;
  IsNull = Source.IsNull;
  ValueChanged = Source.ValueChanged;
  DataType = Source.DataType;
  SubType = Source.SubType;
  DataSize = Source.DataSize;
  Scale = Source.Scale;
}

TExpToken* TExpToken::GetArgument(std::size_t Index) const {
  return Index < Arguments.size() ? Arguments[Index].get() : nullptr;
}

void TExpToken::SetArgument(std::size_t Index, std::unique_ptr<TExpToken> Node) {
  if (Index >= Arguments.size()) Arguments.resize(Index + 1);
  Arguments[Index] = std::move(Node);
}

bool TExpToken::IsSameNode(const TExpToken& Other) const {
  if (Kind != Other.Kind || Code != Other.Code || CompareLength != Other.CompareLength ||
      CaseInsensitive != Other.CaseInsensitive || Reserved != Other.Reserved || DataType != Other.DataType ||
      SubType != Other.SubType || DataSize != Other.DataSize || Scale != Other.Scale) {
    return false;
  }
  if (CompareShortText(ColumnName, Other.ColumnName) != 0) return false;
  if (CompareShortText(TableName, Other.TableName) != 0) return false;
  if (Kind == TExpKind::Constant) {
    if (IsNull != Other.IsNull) return false;
    const auto n = static_cast<std::size_t>(DataSize);
    if (n > 0 && (Value.size() < n || Other.Value.size() < n || std::memcmp(Value.data(), Other.Value.data(), n) != 0)) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Record form

namespace {
constexpr std::int32_t MaxShortStringValue = 512;
constexpr std::int32_t RecordReferenceSize = 8;

class TLentValues {
 public:
  std::uint32_t Lend(std::span<const std::uint8_t> Bytes) {
    std::lock_guard Lock(Section);
    do {
      ++Next;
    } while (Next == 0 || Slots.contains(Next));
    Slots.emplace(Next, Bytes);
    return Next;
  }
  std::span<const std::uint8_t> Find(std::uint32_t Slot) {
    std::lock_guard Lock(Section);
    const auto It = Slots.find(Slot);
    return It == Slots.end() ? std::span<const std::uint8_t>{} : It->second;
  }
  void Return(std::uint32_t Slot) {
    std::lock_guard Lock(Section);
    Slots.erase(Slot);
  }

 private:
  std::mutex Section;
  std::uint32_t Next = 0;
  std::unordered_map<std::uint32_t, std::span<const std::uint8_t>> Slots;
};

TLentValues& LentValues() {
  static TLentValues Table;
  return Table;
}
}  // namespace

std::span<const std::uint8_t> FindLentValue(std::uint32_t Slot) { return LentValues().Find(Slot); }
void ReturnLentValue(std::uint32_t Slot) { LentValues().Return(Slot); }

bool TExpToken::IsLongValue() const {
  return DataType == TDataType::Blob || (DataType == TDataType::String && DataSize - 1 > MaxShortStringValue);
}

TDataType TExpToken::GetRecordDataType() const { return IsLongValue() ? TDataType::Blob : DataType; }
TSubType TExpToken::GetRecordSubType() const { return IsLongValue() ? TSubType::Memo : SubType; }
std::int32_t TExpToken::GetRecordDataSize() const { return IsLongValue() ? RecordReferenceSize : DataSize; }

std::uint32_t TExpToken::CopyRecordValue(std::span<std::uint8_t> Dest) const {
  const auto Needed = static_cast<std::size_t>(GetRecordDataSize());
  if (Dest.size() < Needed) throw std::out_of_range("TExpToken::CopyRecordValue: destination too small");
  if (!IsLongValue()) {
    if (Needed > 0) std::memcpy(Dest.data(), Value.data(), Needed);
    return 0;
  }
  // Texts and memos carry a terminator that the length leaves out; binary
  // BLOB bytes are all counted.
  const bool Terminated = DataType == TDataType::String || SubType == TSubType::Memo;
  const std::int32_t Length = std::max(Terminated ? DataSize - 1 : DataSize, 0);
  const std::uint32_t Slot = LentValues().Lend({Value.data(), static_cast<std::size_t>(Length)});
  StreamCodec::PutU32(Dest.data(), static_cast<std::uint32_t>(Length));
  StreamCodec::PutU32(Dest.data() + 4, Slot);
  return Slot;
}

// ---------------------------------------------------------------------------
// Stream form of one node

namespace {
// Fixed piece widths; the variable pieces are Text, ColumnName and the value.
constexpr std::size_t PieceHeader = 4;
constexpr std::size_t PieceCount = 19;
constexpr std::size_t FixedPieceBytes = 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
constexpr std::size_t MaxNameLength = 255;
static_assert(PieceCount * PieceHeader + FixedPieceBytes == TExpToken::MinStreamSize);
}  // namespace

// The stream holds at most a short string of the name.
std::string_view TExpToken::StreamedName() const {
  return std::string_view(ColumnName).substr(0, Utf8CutLength(ColumnName, MaxShortTextLength));
}

std::size_t TExpToken::GetStreamSize() const {
  return PieceCount * PieceHeader + FixedPieceBytes + Text.size() + StreamedName().size() +
         static_cast<std::size_t>(DataSize);
}

std::size_t TExpToken::WriteToBuffer(std::vector<std::uint8_t>& Buffer, std::size_t Position,
                                     const TStreamLinks& Links) const {
  const std::size_t End = Position + GetStreamSize();
  if (Buffer.size() < End) Buffer.resize(End);
  StreamCodec::TWriter W(Buffer.data(), Position);
  W.Piece(Text);
  W.PieceU8(ExpKindByte(Kind));
  W.PieceU8(ExpCodeByte(Code));
  W.PieceU8(OptimizeLevelByte(Plan.OptimizeLevel));
  W.Piece(StreamedName());
  W.PieceU16(FieldNumber);
  W.PieceI32(DataSize);
  W.Piece({Value.data(), static_cast<std::size_t>(DataSize)});
  W.PieceU8(IsNull ? 1 : 0);
  W.PieceI32(CompareLength);
  W.PieceU8(CaseInsensitive ? 1 : 0);
  W.PieceU8(Reserved);
  W.PieceU8(DataTypeByte(DataType));
  W.PieceU8(SubTypeByte(SubType));
  W.PieceU8(Scale);
  W.PieceI32(Links.LeftOffset);
  W.PieceI32(Links.RightOffset);
  W.PieceI32(Links.ArgumentCount);
  W.PieceI32(Links.ArgumentsOffset);
  return W.Position();
}

std::size_t TExpToken::ReadFromBuffer(std::span<const std::uint8_t> Buffer, std::size_t Position,
                                      TStreamLinks& Links, TKindNumbering numbering) {
  StreamCodec::TReader R(Buffer, Position);
  Text = R.PieceText(R.Remaining());
  if (!ExpKindFromByte(R.PieceU8(), Kind, numbering)) StreamCodec::Corrupt("unknown node kind");
  if (!ExpCodeFromByte(R.PieceU8(), Code)) StreamCodec::Corrupt("unknown code");
  if (!OptimizeLevelFromByte(R.PieceU8(), Plan.OptimizeLevel)) StreamCodec::Corrupt("unknown optimisation level");
  ColumnName = R.PieceText(MaxNameLength);
  FieldNumber = R.PieceU16();
  const std::int32_t Size = R.PieceI32();
  const std::span<const std::uint8_t> Bytes = R.PieceBytes();
  if (Size < 0 || Bytes.size() != static_cast<std::size_t>(Size)) StreamCodec::Corrupt("value size does not match");
  // The buffer keeps its minimum size even for an empty value, so that no
  // reader of a fixed-width value can run past it.
  DataSize = Size;
  SetBufferSize(std::max(Size, 1));
  if (!Bytes.empty()) std::memcpy(Value.data(), Bytes.data(), Bytes.size());
  IsNull = R.PieceU8() != 0;
  CompareLength = R.PieceI32();
  CaseInsensitive = R.PieceU8() != 0;
  Reserved = R.PieceU8();
  if (!DataTypeFromByte(R.PieceU8(), DataType)) StreamCodec::Corrupt("unknown data type");
  if (!SubTypeFromByte(R.PieceU8(), SubType)) StreamCodec::Corrupt("unknown subtype");
  Scale = R.PieceU8();
  Links.LeftOffset = R.PieceI32();
  Links.RightOffset = R.PieceI32();
  Links.ArgumentCount = R.PieceI32();
  Links.ArgumentsOffset = R.PieceI32();
  return R.Position();
}

}  // namespace brisel
