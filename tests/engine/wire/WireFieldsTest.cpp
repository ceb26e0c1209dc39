// A field list gives each member's codec call, in the list's order; its
// wrappers refuse what the reader's size forbids with the codec's errors;
// fields of a later version or a tail an older peer stops before are left
// at their defaults when absent.
#include "engine/wire/WireFields.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/wire/CallbackMessages.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using brisel::testing_support::EngineErrorCode;

namespace {

// Checks that one field list per message drives both its writing and its reading. The sample
// messages pass their members to a visitor, and WriteFields and ReadFields run the same list in
// either direction, with a version or a size where the list depends on one. The tests build the
// expected bytes with direct TFieldWriter calls, compare them with what the list wrote, and read
// them back through ReadAll. Writing sets no size limits, so a payload that breaks a limit can be
// written first and then refused on reading.
struct TEveryType {
  bool Boolean = false;
  std::uint8_t Byte = 0;
  char Char = 0;
  std::uint16_t Word = 0;
  std::int32_t Int = 0;
  std::uint32_t UInt = 0;
  std::int64_t Int64 = 0;
  double Double = 0;
  std::string Text{};
  std::vector<std::string> List{};
  std::vector<std::uint8_t> Bytes{};
  std::array<std::uint8_t, 3> Fixed{};
  TDataLostAnswer Nested{};
  std::optional<std::int32_t> Optional{};
  BRISEL_WIRE_FIELDS(Boolean, Byte, Char, Word, Int, UInt, Int64, Double, Text, List, Bytes, Fixed, Nested, Optional)
  bool operator==(const TEveryType&) const = default;
};

// A field of a later version, a field whose presence an earlier one says,
// and a tail, each with a default no read leaves by chance.
constexpr std::int64_t FirstWithLater = 500;
struct TVersioned {
  std::int32_t First = 0;
  std::int32_t Later = -7;
  bool HasMore = false;
  std::string More = "none";
  std::uint16_t TailWord = 9;
  std::string TailText = "tail";
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    // Version 500 includes Later and 499 passes over it, when writing as well as when reading, so
    // both ends must use the same version.
    v(First, When(version >= FirstWithLater, Later), HasMore);
    // A second call on purpose: the arguments of a call are evaluated before v runs, so HasMore
    // has to be read by the call above before it can decide about More.
    v(When(HasMore, More), Tail(TailWord, TailText));
  }
  void Write(TFieldWriter& w, std::int64_t version) const { WriteFields(w, *this, version); }
  void Read(TFieldReader& r, std::int64_t version) { ReadFields(r, *this, version); }
  bool operator==(const TVersioned&) const = default;
};

// Each wrapper over a byte field, with the reader's size.
struct TWrapped {
  std::vector<std::uint8_t> Bounded{};
  std::vector<std::uint8_t> Exact{};
  std::string CountedText{};
  std::vector<std::uint8_t> CountedBytes{};
  std::optional<std::vector<std::uint8_t>> MaybeBounded{};
  template <class V>
  void WireFields(V&& v, std::size_t size) {
    // With a size of 4, Bounded may hold 0 to 4 bytes and Exact must hold 4. A counted field has
    // its length ahead of it as an integer of its own, and CountedBytes has no upper bound. The
    // optional field comes last because nothing in the bytes says that it is absent, except that
    // they end.
    v(AtMost(Bounded, size), Exactly(Exact, size), Counted(CountedText, size), Counted(CountedBytes),
      AtMost(MaybeBounded, size));
  }
  // AnySize lifts the bounds for writing, which is how the tests get oversized fields into a
  // payload.
  void Write(TFieldWriter& w) const { WriteFields(w, *this, AnySize); }
  void Read(TFieldReader& r, std::size_t size) { ReadFields(r, *this, size); }
  bool operator==(const TWrapped&) const = default;
};

// Reads one message and also demands that nothing is left over, so a field missing from a list is
// noticed. EXPECT is used because ASSERT returns without a value and would not compile in a
// function that has one.
template <class T, class... TArgs>
T ReadAll(const std::vector<std::uint8_t>& payload, TArgs... args) {
  TFieldReader r(payload);
  T read = ReadMessage<T>(r, args...);
  EXPECT_TRUE(r.AtEnd());
  return read;
}

// A message that holds one whose list takes the reader's size (last, as
// the held one ends in an optional field).
struct TOuter {
  std::int32_t Before = 0;
  TWrapped Inner{};
  bool After = false;
  template <class V>
  void WireFields(V&& v, std::size_t size) {
    // The list sets the order of the bytes, not the declarations: After is declared last but goes
    // before Inner. The size is handed on to the inner message's own list.
    v(Before, After, Nested(Inner, size));
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this, AnySize); }
  void Read(TFieldReader& r, std::size_t size) { ReadFields(r, *this, size); }
  bool operator==(const TOuter&) const = default;
};

}  // namespace

TEST(WireFields, EachMemberGoesAsItsTypesCodecCallInTheListsOrder) {
  // Values with the top bit set, such as 0xFE and 0xBEEF, and negative numbers reveal a wrong
  // width or sign. 0.375 is exact in binary, so it compares equal after the round trip.
  const TEveryType value{.Boolean = true,
                         .Byte = 0xFE,
                         .Char = ';',
                         .Word = 0xBEEF,
                         .Int = -2,
                         .UInt = 0xFFFFFFF0u,
                         .Int64 = -0x123456789ALL,
                         .Double = 0.375,
                         .Text = std::string(255, 't'),
                         .List = {"a", "", "ccc"},
                         .Bytes = std::vector<std::uint8_t>(1000, 0x5A),
                         .Fixed = {1, 2, 3},
                         .Nested = {.ContinueThis = false, .ForAll = true},
                         .Optional = 0x01020304};
  TFieldWriter expected;
  expected.Boolean(true);
  expected.Byte(0xFE);
  // A char has no call of its own and goes as a byte.
  expected.Byte(';');
  expected.Word(0xBEEF);
  expected.Int(-2);
  expected.UInt(0xFFFFFFF0u);
  expected.Int64(-0x123456789ALL);
  expected.Double(0.375);
  expected.Text(value.Text);
  expected.List(value.List);
  expected.Field(value.Bytes);
  expected.Field(value.Fixed.data(), value.Fixed.size());
  // The nested message adds no frame: its two booleans stand where the member stands in the list.
  expected.Boolean(false);
  expected.Boolean(true);
  // A present optional is written like a plain integer, with no mark of presence before it.
  expected.Int(0x01020304);
  TFieldWriter w;
  value.Write(w);
  EXPECT_EQ(w.Payload(), expected.Payload());
  EXPECT_EQ(ReadAll<TEveryType>(w.Payload()), value);

  // An absent optional is not written, and a payload that stops before it
  // leaves it absent.
  TEveryType without = value;
  without.Optional.reset();
  w.Clear();
  without.Write(w);
  // The missing integer saves 8 bytes, its four-byte count and its four bytes of value.
  EXPECT_EQ(w.Payload().size(), expected.Payload().size() - 8);
  EXPECT_EQ(ReadAll<TEveryType>(w.Payload()), without);
}

TEST(WireFields, AVersionedFieldAConditionalOneAndATailAreAbsentForOlderPeersAndReadAsDefaults) {
  const TVersioned full{.First = 1, .Later = 2, .HasMore = true, .More = "more", .TailWord = 3, .TailText = "t"};
  struct TCase {
    const char* Name;
    TVersioned Value;
    std::int64_t Version;
    // Used in both directions, as what the writer must produce and as what the reader is given.
    std::vector<std::uint8_t> Bytes;
  };
  const auto bytes = [](const std::function<void(TFieldWriter&)>& write) {
    TFieldWriter w;
    write(w);
    return w.Payload();
  };
  // The value is also what reading must return, and an older peer's bytes bring no Later, so the
  // default has to stand here.
  TVersioned old = full;
  old.Later = -7;  // never sent to a peer before the later version
  TVersioned plain = full;
  plain.HasMore = false;
  // Must be the default as well: with HasMore false the text is not sent, and the reader gives
  // back "none".
  plain.More = "none";
  const TCase cases[] = {
      {"current peer", full, FirstWithLater, bytes([](TFieldWriter& w) {
         w.Int(1);
         w.Int(2);
         w.Boolean(true);
         w.Text("more");
         w.Word(3);
         w.Text("t");
       })},
      {"older peer", old, FirstWithLater - 1, bytes([](TFieldWriter& w) {
         w.Int(1);
         w.Boolean(true);
         w.Text("more");
         w.Word(3);
         w.Text("t");
       })},
      {"without the conditional field", plain, FirstWithLater, bytes([](TFieldWriter& w) {
         w.Int(1);
         w.Int(2);
         w.Boolean(false);
         w.Word(3);
         w.Text("t");
       })},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFieldWriter w;
    c.Value.Write(w, c.Version);
    EXPECT_EQ(w.Payload(), c.Bytes);
    EXPECT_EQ(ReadAll<TVersioned>(c.Bytes, c.Version), c.Value);
  }

  // A peer that stops before the tail: the tail keeps its defaults, even
  // in a message that held other values before the read.
  const std::vector<std::uint8_t> untailed = bytes([](TFieldWriter& w) {
    w.Int(1);
    w.Int(2);
    w.Boolean(false);
  });
  // Starts with values that are not defaults, so a reader that merely skipped absent fields would
  // leave "more", 3 and "t" behind.
  TVersioned reused = full;
  TFieldReader r(untailed);
  reused.Read(r, FirstWithLater);
  // The inner parentheses keep the macro from splitting its argument at the comma between the
  // braces.
  EXPECT_EQ(reused, (TVersioned{.First = 1, .Later = 2}));
  // A tail is read whole once it starts.
  std::vector<std::uint8_t> halfTail = untailed;
  const auto word = bytes([](TFieldWriter& w) { w.Word(3); });
  // Adds the tail's word but not its text. Absence is allowed only for the tail as a whole, so the
  // missing text is an error and not a default.
  halfTail.insert(halfTail.end(), word.begin(), word.end());
  TFieldReader half(halfTail);
  EXPECT_EQ(EngineErrorCode([&] { ReadMessage<TVersioned>(half, FirstWithLater); }), 15002);
}

TEST(WireFields, AWrappedFieldIsRefusedWhenItsSizeIsNotTheReadersAndReadBackWhenItIs) {
  constexpr std::size_t Size = 4;
  // Bounded is exactly at the limit of 4, while the 70000 counted bytes show that the size does
  // not apply to a field counted without one.
  const TWrapped fits{.Bounded = {1, 2, 3, 4},
                      .Exact = {5, 6, 7, 8},
                      .CountedText = "abcd",
                      .CountedBytes = std::vector<std::uint8_t>(70000, 9),
                      .MaybeBounded = std::vector<std::uint8_t>{1}};
  TFieldWriter w;
  fits.Write(w);
  EXPECT_EQ(ReadAll<TWrapped>(w.Payload(), Size), fits);
  TWrapped shorter = fits;
  // An empty field is within its bound, and an absent optional has nothing to check.
  shorter.Bounded = {};
  shorter.MaybeBounded.reset();
  w.Clear();
  shorter.Write(w);
  EXPECT_EQ(ReadAll<TWrapped>(w.Payload(), Size), shorter);

  // Each damage moves one field a single byte past what Size allows and leaves the others valid,
  // so the error can come only from that field.
  struct TCase {
    const char* Name;
    std::function<void(TWrapped&)> Damage;
    int Error;
  };
  const TCase cases[] = {
      {"bounded field too long", [](TWrapped& m) { m.Bounded.push_back(0); }, 11308},
      {"exact field too long", [](TWrapped& m) { m.Exact.push_back(0); }, 11308},
      {"exact field too short", [](TWrapped& m) { m.Exact.pop_back(); }, 11308},
      {"counted text too long", [](TWrapped& m) { m.CountedText += 'e'; }, 11308},
      {"optional bounded field too long", [](TWrapped& m) { m.MaybeBounded->assign(Size + 1, 0); }, 11308},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWrapped damaged = fits;
    c.Damage(damaged);
    w.Clear();
    damaged.Write(w);
    TFieldReader r(w.Payload());
    EXPECT_EQ(EngineErrorCode([&] { ReadMessage<TWrapped>(r, Size); }), c.Error);
  }

  // A count that is not its field's, whatever the field's size.
  for (const std::int32_t told : {-1, 3, 5}) {
    SCOPED_TRACE(told);
    w.Clear();
    // The fields ahead of the count are valid, so the reader gets as far as the count.
    w.Field(fits.Bounded);
    w.Field(fits.Exact);
    // The text that follows has 4 bytes. A count of 3 would be within Size and is refused all the
    // same, because the two lengths must agree.
    w.Int(told);
    w.Field(fits.CountedText.data(), fits.CountedText.size());
    TFieldReader r(w.Payload());
    EXPECT_EQ(EngineErrorCode([&] { ReadMessage<TWrapped>(r, Size); }), 11308);
  }
}

TEST(WireFields, ANestedMessageTakesTheReadersSizeWhereItStands) {
  constexpr std::size_t Size = 2;
  const TOuter outer{.Before = -1,
                     .Inner = {.Bounded = {1}, .Exact = {2, 3}, .CountedText = "ab", .CountedBytes = {4}},
                     .After = true};
  TFieldWriter w;
  outer.Write(w);
  TFieldWriter expected;
  expected.Int(-1);
  expected.Boolean(true);
  // The inner message's own writer gives the expected end, which shows that nesting adds no bytes
  // around it.
  outer.Inner.Write(expected);
  EXPECT_EQ(w.Payload(), expected.Payload());
  EXPECT_EQ(ReadAll<TOuter>(w.Payload(), Size), outer);
  TFieldReader r(w.Payload());
  // With a size of 3 the bounded field still fits, but the exact one holds 2 bytes, so the error
  // shows that the outer reader's size reached the inner list.
  EXPECT_EQ(EngineErrorCode([&] { ReadMessage<TOuter>(r, Size + 1); }), 11308) << "the inner exact field";
}
