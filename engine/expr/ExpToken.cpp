#include "engine/expr/ExpToken.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "engine/expr/StreamCodec.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"

namespace brisel {

TExpToken::TExpToken() = default;

namespace {

// The nodes this thread freed, kept for the next ones it makes. A statement
// makes its nodes one by one and frees them together; the general allocator
// keeps only a few free blocks of a size at hand and, past them, merges
// each freed block into its free memory and splits it off again for the
// next node. Under the address sanitizer a kept node stays poisoned, so a
// use after its free is still reported.
class TNodeCache {
 public:
  // At most this many nodes (about 80 KB) wait for reuse.
  static constexpr std::uint32_t Capacity = 256;

  void* Take() {
    TFreeNode* node = Head;
    if (node == nullptr) return nullptr;
    Unpoison(node);
    Head = node->Next;
    --Count;
    return node;
  }

  bool Keep(void* pointer) {
    if (Count == Capacity || Closed) return false;
    if (!DrainAtExit) {
      // The thread's own object, made at the first node kept, gives the
      // kept nodes back to the allocator as the thread ends.
      static thread_local TDrain drain;
      DrainAtExit = true;
    }
    auto* node = static_cast<TFreeNode*>(pointer);
    node->Next = Head;
    Poison(node);
    Head = node;
    ++Count;
    return true;
  }

 private:
  struct TFreeNode {
    TFreeNode* Next;
  };
  struct TDrain {
    TDrain() = default;
    TDrain(const TDrain&) = delete;
    TDrain& operator=(const TDrain&) = delete;
    ~TDrain();
  };

  static void Poison([[maybe_unused]] TFreeNode* node) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(node, sizeof(TExpToken));
#endif
  }
  static void Unpoison([[maybe_unused]] TFreeNode* node) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(node, sizeof(TExpToken));
#endif
  }

  TFreeNode* Head;
  std::uint32_t Count;
  bool DrainAtExit;
  // Set as the thread ends: a node freed after that goes to the allocator.
  bool Closed;
};

// Zero-initialised and trivially destructible, so that it can be read at
// any time of the thread's life, its end included.
thread_local TNodeCache NodeCache;

TNodeCache::TDrain::~TDrain() {
  NodeCache.Closed = true;
  while (void* node = NodeCache.Take()) ::operator delete(node);
}

}  // namespace

void* TExpToken::operator new(std::size_t size) {
  if (size == sizeof(TExpToken)) {
    if (void* node = NodeCache.Take()) return node;
  }
  return ::operator new(size);
}

void TExpToken::operator delete(void* pointer, std::size_t size) noexcept {
  if (pointer == nullptr) return;
  if (size == sizeof(TExpToken) && NodeCache.Keep(pointer)) return;
  ::operator delete(pointer);
}

// Deep trees (long chains of AND or OR) are freed without recursion and
// without memory of their own: the nodes taken from their parents wait in
// a chain through Parent (a dying node's parent is of no further use), and
// each is emptied of its own children before it is destroyed.
TExpToken::~TExpToken() {
  TExpToken* pending = nullptr;
  const auto take = [&pending](std::unique_ptr<TExpToken>& slot) {
    if (!slot) return;
    TExpToken* node = slot.release();
    node->Parent = pending;
    pending = node;
  };
  const auto takeChildren = [&take](TExpToken& node) {
    take(node.Left);
    take(node.Right);
    for (auto& argument : node.Arguments) take(argument);
    node.Arguments.clear();
  };
  takeChildren(*this);
  while (pending != nullptr) {
    TExpToken* node = pending;
    pending = node->Parent;
    takeChildren(*node);
    delete node;
  }
}

void TExpToken::SetBufferSize(std::int32_t size) {
  if (size <= 0) {
    LargeValue.reset();
    BufferSize = 0;
  } else if (size <= MinBufferSize) {
    // The bytes the buffer keeps move inside the node; those it gains are
    // zero.
    if (LargeValue) {
      std::memcpy(SmallValue, LargeValue.get(), MinBufferSize);
      LargeValue.reset();
    } else {
      std::memset(SmallValue + BufferSize, 0, static_cast<std::size_t>(MinBufferSize - BufferSize));
    }
    BufferSize = MinBufferSize;
  } else if (size > BufferSize) {
    auto grown = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size));
    std::memcpy(grown.get(), Bytes(), static_cast<std::size_t>(BufferSize));
    LargeValue = std::move(grown);
    BufferSize = size;
  }
  // The value never claims more bytes than the buffer holds.
  DataSize = std::min(DataSize, BufferSize);
}

void TExpToken::SetDataSize(std::int32_t size) {
  size = std::max(size, 0);
  if (size == DataSize && (size == 0 || BufferSize != 0)) return;
  SetBufferSize(size);
  DataSize = size;
}

void TExpToken::SetString(std::string_view s) {
  SetDataSize(static_cast<std::int32_t>(s.size() + 1));
  std::uint8_t* bytes = Bytes();
  std::memcpy(bytes, s.data(), s.size());
  bytes[s.size()] = 0;
}

std::string TExpToken::GetString() const {
  const auto* begin = reinterpret_cast<const char*>(Bytes());
  const auto limit = static_cast<std::size_t>(std::min(DataSize, BufferSize));
  return std::string(begin, strnlen(begin, limit));
}

// Fixed-width values sit at the start of the buffer, which always holds at
// least MinBufferSize bytes once a size is set; a getter on a smaller buffer
// answers 0.
void TExpToken::SetWord(std::uint16_t v) {
  SetDataSize(2);
  StoreUInt16(Bytes(), v);
}
std::uint16_t TExpToken::GetWord() const { return BufferSize < 2 ? 0 : LoadUInt16(Bytes()); }
void TExpToken::SetInt32(std::int32_t v) {
  SetDataSize(4);
  StoreInt32(Bytes(), v);
}
std::int32_t TExpToken::GetInt32() const { return BufferSize < 4 ? 0 : LoadInt32(Bytes()); }
void TExpToken::SetInt64(std::int64_t v) {
  SetDataSize(8);
  StoreInt64(Bytes(), v);
}
std::int64_t TExpToken::GetInt64() const { return BufferSize < 8 ? 0 : LoadInt64(Bytes()); }
void TExpToken::SetFloat(double v) { SetInt64(std::bit_cast<std::int64_t>(v)); }
double TExpToken::GetFloat() const { return std::bit_cast<double>(GetInt64()); }

void TExpToken::CopyFrom(const TExpToken& source) {
  if (&source == this) return;
  Text = source.Text;
  Kind = source.Kind;
  Code = source.Code;
  Plan = source.Plan;
  ColumnName = source.ColumnName;
  FieldNumber = source.FieldNumber;
  TableName = source.TableName;
  Binding = source.Binding;
  Query = source.Query;
  CompareLength = source.CompareLength;
  CaseInsensitive = source.CaseInsensitive;
  Reserved = source.Reserved;
  Parent = source.Parent;
  ListConstants = source.ListConstants;
  CopyValue(source);
}

void TExpToken::CopyValue(const TExpToken& source) {
  if (&source == this) return;
  // The buffer takes source's size and bytes, as a copy of it would.
  if (source.BufferSize <= MinBufferSize) {
    LargeValue.reset();
    std::memcpy(SmallValue, source.Bytes(), static_cast<std::size_t>(source.BufferSize));
  } else {
    if (BufferSize != source.BufferSize) {
      LargeValue = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(source.BufferSize));
    }
    std::memcpy(LargeValue.get(), source.LargeValue.get(), static_cast<std::size_t>(source.BufferSize));
  }
  BufferSize = source.BufferSize;
  IsNull = source.IsNull;
  ValueChanged = source.ValueChanged;
  DataType = source.DataType;
  SubType = source.SubType;
  DataSize = source.DataSize;
  Scale = source.Scale;
}

TExpToken* TExpToken::GetArgument(std::size_t index) const {
  return index < Arguments.size() ? Arguments[index].get() : nullptr;
}

void TExpToken::SetArgument(std::size_t index, std::unique_ptr<TExpToken> node) {
  if (index >= Arguments.size()) Arguments.resize(index + 1);
  Arguments[index] = std::move(node);
}

bool TExpToken::IsSameNode(const TExpToken& other) const {
  if (Kind != other.Kind || Code != other.Code || CompareLength != other.CompareLength ||
      CaseInsensitive != other.CaseInsensitive || Reserved != other.Reserved || DataType != other.DataType ||
      SubType != other.SubType || DataSize != other.DataSize || Scale != other.Scale) {
    return false;
  }
  if (CompareShortText(ColumnName, other.ColumnName) != 0) return false;
  if (CompareShortText(TableName, other.TableName) != 0) return false;
  if (Kind == TExpKind::Constant) {
    if (IsNull != other.IsNull) return false;
    const auto n = static_cast<std::size_t>(DataSize);
    if (n > 0 && (static_cast<std::size_t>(BufferSize) < n || static_cast<std::size_t>(other.BufferSize) < n ||
                  std::memcmp(Bytes(), other.Bytes(), n) != 0)) {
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
  std::uint32_t Lend(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(Section);
    do {
      ++Next;
    } while (Next == 0 || Slots.contains(Next));
    Slots.emplace(Next, bytes);
    return Next;
  }
  std::span<const std::uint8_t> Find(std::uint32_t slot) {
    std::lock_guard lock(Section);
    const auto it = Slots.find(slot);
    return it == Slots.end() ? std::span<const std::uint8_t>{} : it->second;
  }
  void Return(std::uint32_t slot) {
    std::lock_guard lock(Section);
    Slots.erase(slot);
  }

 private:
  std::mutex Section;
  std::uint32_t Next = 0;
  std::unordered_map<std::uint32_t, std::span<const std::uint8_t>> Slots;
};

TLentValues& LentValues() {
  static TLentValues table;
  return table;
}
}  // namespace

std::span<const std::uint8_t> FindLentValue(std::uint32_t slot) { return LentValues().Find(slot); }
void ReturnLentValue(std::uint32_t slot) { LentValues().Return(slot); }

bool TExpToken::IsLongValue() const {
  return DataType == TDataType::Blob || (DataType == TDataType::String && DataSize - 1 > MaxShortStringValue);
}

TDataType TExpToken::GetRecordDataType() const { return IsLongValue() ? TDataType::Blob : DataType; }
TSubType TExpToken::GetRecordSubType() const { return IsLongValue() ? TSubType::Memo : SubType; }
std::int32_t TExpToken::GetRecordDataSize() const { return IsLongValue() ? RecordReferenceSize : DataSize; }

std::uint32_t TExpToken::CopyRecordValue(std::span<std::uint8_t> dest) const {
  const auto needed = static_cast<std::size_t>(GetRecordDataSize());
  if (dest.size() < needed) throw std::out_of_range("TExpToken::CopyRecordValue: destination too small");
  if (!IsLongValue()) {
    if (needed > 0) std::memcpy(dest.data(), Bytes(), needed);
    return 0;
  }
  // Texts and memos carry a terminator that the length leaves out; binary
  // BLOB bytes are all counted.
  const bool terminated = DataType == TDataType::String || SubType == TSubType::Memo;
  const std::int32_t length = std::max(terminated ? DataSize - 1 : DataSize, 0);
  const std::uint32_t slot = LentValues().Lend({Bytes(), static_cast<std::size_t>(length)});
  StreamCodec::PutU32(dest.data(), static_cast<std::uint32_t>(length));
  StreamCodec::PutU32(dest.data() + 4, slot);
  return slot;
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

std::size_t TExpToken::WriteToBuffer(std::vector<std::uint8_t>& buffer, std::size_t position,
                                     const TStreamLinks& links) const {
  const std::size_t end = position + GetStreamSize();
  if (buffer.size() < end) buffer.resize(end);
  StreamCodec::TWriter w(buffer.data(), position);
  w.Piece(Text);
  w.PieceU8(ExpKindByte(Kind));
  w.PieceU8(ExpCodeByte(Code));
  w.PieceU8(OptimizeLevelByte(Plan.OptimizeLevel));
  w.Piece(StreamedName());
  w.PieceU16(FieldNumber);
  w.PieceI32(DataSize);
  w.Piece(ValueBytes());
  w.PieceU8(IsNull ? 1 : 0);
  w.PieceI32(CompareLength);
  w.PieceU8(CaseInsensitive ? 1 : 0);
  w.PieceU8(Reserved);
  w.PieceU8(DataTypeByte(DataType));
  w.PieceU8(SubTypeByte(SubType));
  w.PieceU8(Scale);
  w.PieceI32(links.LeftOffset);
  w.PieceI32(links.RightOffset);
  w.PieceI32(links.ArgumentCount);
  w.PieceI32(links.ArgumentsOffset);
  return w.Position();
}

std::size_t TExpToken::ReadFromBuffer(std::span<const std::uint8_t> buffer, std::size_t position, TStreamLinks& links,
                                      TKindNumbering numbering) {
  StreamCodec::TReader r(buffer, position);
  Text = r.PieceText(r.Remaining());
  if (!ExpKindFromByte(r.PieceU8(), Kind, numbering)) StreamCodec::Corrupt("unknown node kind");
  if (!ExpCodeFromByte(r.PieceU8(), Code)) StreamCodec::Corrupt("unknown code");
  if (!OptimizeLevelFromByte(r.PieceU8(), Plan.OptimizeLevel)) StreamCodec::Corrupt("unknown optimisation level");
  ColumnName = r.PieceText(MaxNameLength);
  FieldNumber = r.PieceU16();
  const std::int32_t size = r.PieceI32();
  const std::span<const std::uint8_t> bytes = r.PieceBytes();
  if (size < 0 || bytes.size() != static_cast<std::size_t>(size)) StreamCodec::Corrupt("value size does not match");
  // The buffer keeps its minimum size even for an empty value, so that no
  // reader of a fixed-width value can run past it.
  DataSize = size;
  SetBufferSize(std::max(size, 1));
  if (!bytes.empty()) std::memcpy(Bytes(), bytes.data(), bytes.size());
  IsNull = r.PieceU8() != 0;
  CompareLength = r.PieceI32();
  CaseInsensitive = r.PieceU8() != 0;
  Reserved = r.PieceU8();
  if (!DataTypeFromByte(r.PieceU8(), DataType)) StreamCodec::Corrupt("unknown data type");
  if (!SubTypeFromByte(r.PieceU8(), SubType)) StreamCodec::Corrupt("unknown subtype");
  Scale = r.PieceU8();
  links.LeftOffset = r.PieceI32();
  links.RightOffset = r.PieceI32();
  links.ArgumentCount = r.PieceI32();
  links.ArgumentsOffset = r.PieceI32();
  return r.Position();
}

}  // namespace brisel
