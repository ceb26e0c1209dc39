// A message type's fields listed once, in wire order, from which it gets
// its writer and its reader. Each member goes as its C++ type says: bool a
// Boolean, std::uint8_t and char a Byte, std::uint16_t a Word, std::int32_t
// an Int, std::uint32_t a UInt, std::int64_t an Int64, double a Double,
// std::string a Text, std::vector<std::string> a List, std::vector of bytes
// a field of any length, std::array of bytes a field of exactly its size,
// std::optional a value the payload may stop before, and any type with its
// own Write and Read (another message, a wrapper below) as those say.
//
//   struct TDataLostAnswer {
//     bool ContinueThis = false;
//     bool ForAll = false;
//     BRISEL_WIRE_FIELDS(ContinueThis, ForAll)     // WireFields, Write(w), Read(r)
//     bool operator==(const TDataLostAnswer&) const = default;
//   };
//   // A list whose reader needs a size or a version takes them, and so do
//   // its Write (AnySize for a size) and Read:
//   template <class V> void WireFields(V&& v, std::int64_t version, std::size_t recordSize) {
//     v(AtMost(Record, recordSize), RecordNo, When(version >= FirstWithRecordStatus, Tail(Status)));
//   }
//   void Write(TFieldWriter& w, std::int64_t v) const { WriteFields(w, *this, v, AnySize); }
//   void Read(TFieldReader& r, std::int64_t v, std::size_t size) { ReadFields(r, *this, v, size); }
//
// A list may call v more than once: a condition on a field read earlier
// goes in a later call (v(Action); v(When(Action == Retry, ...))), since
// the arguments of one call are taken before any is read. A read starts
// from the type's defaults, so a field the peer did not send keeps its
// default; it raises the codec's error for what does not fit (15002 past
// the end, 11308 a field too long or of the wrong size).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

// The size a writer passes for a reader's limit: writers check none.
inline constexpr std::size_t AnySize = std::numeric_limits<std::size_t>::max();

namespace wire_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {};

template <class T>
void WriteOne(TFieldWriter& w, const T& value);
template <class T>
void ReadOne(TFieldReader& r, T& value);

template <class T>
void WriteOne(TFieldWriter& w, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    w.Boolean(value);
  } else if constexpr (std::same_as<T, std::uint8_t> || std::same_as<T, char>) {
    w.Byte(static_cast<std::uint8_t>(value));
  } else if constexpr (std::same_as<T, std::uint16_t>) {
    w.Word(value);
  } else if constexpr (std::same_as<T, std::int32_t>) {
    w.Int(value);
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    w.UInt(value);
  } else if constexpr (std::same_as<T, std::int64_t>) {
    w.Int64(value);
  } else if constexpr (std::same_as<T, double>) {
    w.Double(value);
  } else if constexpr (std::same_as<T, std::string>) {
    w.Text(value);
  } else if constexpr (std::same_as<T, std::vector<std::string>>) {
    w.List(value);
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>> || IsByteArray<T>::value) {
    w.Field(value.data(), value.size());
  } else if constexpr (IsOptional<T>::value) {
    if (value) WriteOne(w, *value);
  } else if constexpr (requires { value.Write(w); }) {
    value.Write(w);
  } else {
    WireWrite(w, value);  // a type of another folder, by its own function
  }
}

template <class T>
void ReadOne(TFieldReader& r, T& value) {
  if constexpr (std::same_as<T, bool>) {
    value = r.Boolean();
  } else if constexpr (std::same_as<T, std::uint8_t> || std::same_as<T, char>) {
    value = static_cast<T>(r.Byte());
  } else if constexpr (std::same_as<T, std::uint16_t>) {
    value = r.Word();
  } else if constexpr (std::same_as<T, std::int32_t>) {
    value = r.Int();
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    value = r.UInt();
  } else if constexpr (std::same_as<T, std::int64_t>) {
    value = r.Int64();
  } else if constexpr (std::same_as<T, double>) {
    value = r.Double();
  } else if constexpr (std::same_as<T, std::string>) {
    value = r.Text();
  } else if constexpr (std::same_as<T, std::vector<std::string>>) {
    value = r.List();
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
    const auto field = r.Field(std::numeric_limits<std::size_t>::max());
    value.assign(field.begin(), field.end());
  } else if constexpr (IsByteArray<T>::value) {
    r.Fixed(value.data(), value.size());
  } else if constexpr (IsOptional<T>::value) {
    if (!r.AtEnd()) ReadOne(r, value.emplace());
  } else if constexpr (requires { value.Read(r); }) {
    value.Read(r);
  } else {
    WireRead(r, value);
  }
}

// The visitors a field list is handed: each takes the fields of one call
// in their order.
struct TWriteVisitor {
  TFieldWriter& W;
  template <class... TFields>
  void operator()(const TFields&... fields) const {
    (WriteOne(W, fields), ...);
  }
};
struct TReadVisitor {
  TFieldReader& R;
  template <class... TFields>
  void operator()(TFields&&... fields) const {
    (ReadOne(R, fields), ...);
  }
};

}  // namespace wire_detail

// Writes the fields message lists, with the arguments its list takes. The
// list is not const, as one list serves both sides; the writer's visitor
// only reads what it is handed.
template <class T, class... TArgs>
void WriteFields(TFieldWriter& w, const T& message, TArgs... args) {
  const_cast<T&>(message).WireFields(wire_detail::TWriteVisitor{w}, args...);
}

// Reads the fields message lists into a message of the type's defaults.
template <class T, class... TArgs>
void ReadFields(TFieldReader& r, T& message, TArgs... args) {
  message = T{};
  message.WireFields(wire_detail::TReadVisitor{r}, args...);
}

// A type whose writer and reader take nothing but the field list.
#define BRISEL_WIRE_FIELDS(...)                                                    \
  template <class V>                                                               \
  void WireFields(V&& v) {                                                         \
    v(__VA_ARGS__);                                                                \
  }                                                                                \
  void Write(::brisel::TFieldWriter& w) const { ::brisel::WriteFields(w, *this); } \
  void Read(::brisel::TFieldReader& r) { ::brisel::ReadFields(r, *this); }

// --- wrappers, for a field whose reading needs more than its type

// Bytes of at most limit (11308 beyond); of an optional, written when
// present and read when the payload goes on.
template <class TBytes>
struct TAtMost {
  TBytes& Bytes;
  std::size_t Limit;
  void Write(TFieldWriter& w) const {
    if constexpr (wire_detail::IsOptional<TBytes>::value) {
      if (Bytes) w.Field(Bytes->data(), Bytes->size());
    } else {
      w.Field(Bytes.data(), Bytes.size());
    }
  }
  void Read(TFieldReader& r) const {
    if constexpr (wire_detail::IsOptional<TBytes>::value) {
      if (!r.AtEnd()) TAtMost<typename TBytes::value_type>{Bytes.emplace(), Limit}.Read(r);
    } else {
      const auto field = r.Field(Limit);
      Bytes.assign(field.begin(), field.end());
    }
  }
};
template <class TBytes>
TAtMost<TBytes> AtMost(TBytes& bytes, std::size_t limit) {
  return {bytes, limit};
}

// Bytes of exactly size (11308 otherwise).
struct TExactly {
  std::vector<std::uint8_t>& Bytes;
  std::size_t Size;
  void Write(TFieldWriter& w) const { w.Field(Bytes); }
  // Sized from what arrived, not from the size the reader was told: a
  // peer that claims a large record and sends none costs nothing.
  void Read(TFieldReader& r) const {
    const auto field = r.Exact(Size);
    Bytes.assign(field.begin(), field.end());
  }
};
inline TExactly Exactly(std::vector<std::uint8_t>& bytes, std::size_t size) { return {bytes, size}; }

// Its length as an Int, then the bytes (a text's or a buffer's), at most
// limit; a length that is not the field's raises 11308.
template <class TBytes>
struct TCounted {
  TBytes& Bytes;
  std::size_t Limit;
  void Write(TFieldWriter& w) const {
    w.Int(static_cast<std::int32_t>(Bytes.size()));
    w.Field(Bytes.data(), Bytes.size());
  }
  void Read(TFieldReader& r) const {
    const std::int32_t length = r.Int();
    const auto field = r.Field(Limit);
    if (length < 0 || static_cast<std::size_t>(length) != field.size()) RaiseError(BRISEL_REMOTEINVREQUEST);
    Bytes.assign(field.begin(), field.end());
  }
};
template <class TBytes>
TCounted<TBytes> Counted(TBytes& bytes, std::size_t limit = static_cast<std::size_t>(MaxMessageSize)) {
  return {bytes, limit};
}

// Another message whose list takes arguments, with those its reader takes
// (the writer's AnySize for a size): its fields where it stands.
template <class T, class... TArgs>
struct TNested {
  T& Message;
  std::tuple<TArgs...> Args;
  void Write(TFieldWriter& w) const {
    std::apply([&](auto... args) { WriteFields(w, Message, args...); }, Args);
  }
  void Read(TFieldReader& r) const {
    std::apply([&](auto... args) { ReadFields(r, Message, args...); }, Args);
  }
};
template <class T, class... TArgs>
TNested<T, TArgs...> Nested(T& message, TArgs... args) {
  return {message, std::tuple<TArgs...>(args...)};
}

// Fields present only when condition holds (a peer's version, an earlier
// field): neither written nor read otherwise.
template <class... TFields>
struct TWhen {
  bool Condition;
  std::tuple<TFields...> Fields;
  void Write(TFieldWriter& w) const {
    if (Condition) std::apply([&](const auto&... f) { wire_detail::TWriteVisitor{w}(f...); }, Fields);
  }
  void Read(TFieldReader& r) const {
    if (Condition) std::apply([&](auto&... f) { wire_detail::TReadVisitor{r}(f...); }, Fields);
  }
};
template <class... TFields>
TWhen<TFields...> When(bool condition, TFields&&... fields) {
  return {condition, std::tuple<TFields...>(std::forward<TFields>(fields)...)};
}

// Fields an older peer stops before: always written, read only when the
// payload goes on (all of them then). A tail, like an optional, ends its
// message, and the message that holds it ends there too.
template <class... TFields>
struct TTail {
  std::tuple<TFields...> Fields;
  void Write(TFieldWriter& w) const {
    std::apply([&](const auto&... f) { wire_detail::TWriteVisitor{w}(f...); }, Fields);
  }
  void Read(TFieldReader& r) const {
    if (!r.AtEnd()) std::apply([&](auto&... f) { wire_detail::TReadVisitor{r}(f...); }, Fields);
  }
};
template <class... TFields>
TTail<TFields...> Tail(TFields&&... fields) {
  return {std::tuple<TFields...>(std::forward<TFields>(fields)...)};
}

// A message of one value: a request that sends a number, a text or a
// handle and nothing else, and a reply of one number, text, flag or list.
template <class T>
struct TValueMessage {
  T Value{};
  BRISEL_WIRE_FIELDS(Value)
  bool operator==(const TValueMessage&) const = default;
};

}  // namespace brisel
