// Variant type codes and conversions: parameters choose field types from the
// code, and fields and parameters convert through these rules.
#include "platform/dataset/Variant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisel {
namespace {

TEST(VariantTest, EachMakerGivesItsTypeCode) {
  struct TCodeCase {
    Variant Value;
    TVarType Type;
  };
  // The plain constructors cover int, 64-bit integer, double, bool and text; the other types need
  // a named maker, since a literal 1 would give varInteger. FromCurrency takes ten-thousandths, so
  // 10000 is 1.
  const std::vector<TCodeCase> cases = {
      {Variant(), TVarType::varEmpty},
      {Variant::Null(), TVarType::varNull},
      {Variant::FromSmallint(1), TVarType::varSmallint},
      {Variant::FromShortInt(1), TVarType::varShortInt},
      {Variant::FromByte(1), TVarType::varByte},
      {Variant::FromWord(1), TVarType::varWord},
      {Variant(1), TVarType::varInteger},
      {Variant::FromLongWord(1), TVarType::varLongWord},
      {Variant(std::int64_t{1}), TVarType::varInt64},
      {Variant::FromSingle(1), TVarType::varSingle},
      {Variant(1.0), TVarType::varDouble},
      {Variant::FromCurrency(10000), TVarType::varCurrency},
      {Variant::FromDate(1), TVarType::varDate},
      {Variant(true), TVarType::varBoolean},
      {Variant("x"), TVarType::varString},
      {Variant::FromOleStr("x"), TVarType::varOleStr},
      {VarArrayOf({Variant(1)}), TVarType::varVariantArray},
      {Variant::FromBytes({1}), TVarType::varByteArray},
  };
  for (const TCodeCase& c : cases) {
    SCOPED_TRACE(std::string(VarTypeName(c.Type)));
    EXPECT_EQ(c.Value.VarType(), c.Type);
    // Both array kinds count as arrays, the one of variants and the one of bytes; the other codes
    // in the table must not.
    EXPECT_EQ(VarIsArray(c.Value), c.Type == TVarType::varVariantArray || c.Type == TVarType::varByteArray);
  }
}

TEST(VariantTest, ConversionsFollowThePlatformRules) {
  struct TConversionCase {
    Variant Value;
    std::string Text;
    std::int64_t Integer;
    double Float;
    bool Boolean;
  };
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. True is -1 as
  // a number. Blanks around a number are ignored in conversion but kept in the text. The single
  // 0.1f prints as 0.1, yet as a double it equals the widened float and not 0.1.
  const std::vector<TConversionCase> cases = {
      {Variant(), "", 0, 0, false},
      {Variant(42), "42", 42, 42, true},
      {Variant(2.5), "2.5", 2, 2.5, true},  // half to even
      {Variant(3.5), "3.5", 4, 3.5, true},
      {Variant(-2.5), "-2.5", -2, -2.5, true},
      {Variant::FromCurrency(25000), "2.5", 2, 2.5, true},
      {Variant::FromCurrency(-15000), "-1.5", -2, -1.5, true},
      {Variant::FromSingle(0.1f), "0.1", 0, static_cast<double>(0.1f), true},
      {Variant(true), "True", -1, -1, true},
      {Variant(false), "False", 0, 0, false},
      {Variant(" 17 "), " 17 ", 17, 17, true},
      {Variant("1.5E3"), "1.5E3", 1500, 1500, true},
      {Variant("true"), "true", 0, 0, true},
  };
  for (const TConversionCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value.AsString(), c.Text);
    // The text "true" converts to a Boolean but is no number, so the zeros in its row are not
    // checked.
    if (c.Value.VarType() != TVarType::varString || c.Text != "true") {
      EXPECT_EQ(c.Value.AsInt64(), c.Integer);
      EXPECT_EQ(c.Value.AsFloat(), c.Float);
    }
    EXPECT_EQ(c.Value.AsBoolean(), c.Boolean);
  }
  // Currency results are ten-thousandths: 1.23456 becomes 12345.6 and rounds to 12346. The text
  // 0.00005 is exactly half a unit and gives 1, where rounding to even would give 0.
  EXPECT_EQ(Variant(1.23456).AsCurrency(), 12346);
  EXPECT_EQ(Variant("0.00005").AsCurrency(), 1);
  EXPECT_EQ(Variant(7).AsCurrency(), 70000);
  // Day 0 is 1899-12-30, so 1.5 is noon of the following day.
  EXPECT_EQ(Variant::FromDate(1.5).AsString(), "1899-12-31 12:00:00");
  EXPECT_EQ(Variant("2024-02-29").AsDateTime(), EncodeDate(2024, 2, 29));
}

TEST(VariantTest, ConversionsThatCannotBeMadeRaise) {
  // Null raises here, whereas the unassigned variant in the previous test converts to an empty
  // text and zeros.
  EXPECT_THROW(Variant::Null().AsString(), EVariantError);
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
  EXPECT_THROW(Variant("abc").AsInt64(), EVariantError);
  EXPECT_THROW(Variant("abc").AsBoolean(), EVariantError);
  EXPECT_THROW(Variant("not a date").AsDateTime(), EVariantError);
  // Two to the 40th fits 64 bits but not 32, so the narrower conversion must raise and not cut the
  // value.
  EXPECT_THROW(Variant(std::int64_t{1} << 40).AsInteger(), EVariantError);
  EXPECT_THROW(Variant(1e30).AsInt64(), EVariantError);
  EXPECT_THROW(Variant(1e30).AsCurrency(), EVariantError);
  EXPECT_THROW(VarArrayOf({Variant(1)}).AsString(), EVariantError);
  EXPECT_THROW(Variant(1)[0], EVariantError);
  // The array has one element, so index 1 is just past its end.
  EXPECT_THROW(VarArrayOf({Variant(1)})[1], EVariantError);
  EXPECT_EQ(VarToStr(Variant::Null()), "") << "VarToStr is the lenient one";
}

// The type code is compared along with the value, so an integer 1 and a smallint 1 differ, as do
// null and unassigned. Arrays compare element by element.
TEST(VariantTest, EqualityNeedsTheSameTypeAndValue) {
  EXPECT_EQ(Variant(1), Variant::FromInteger(1));
  EXPECT_NE(Variant(1), Variant::FromSmallint(1));
  EXPECT_NE(Variant(1), Variant(2));
  EXPECT_EQ(Variant::Null(), Variant::Null());
  EXPECT_NE(Variant::Null(), Variant());
  EXPECT_EQ(VarArrayOf({Variant(1), Variant("a")}), VarArrayOf({Variant(1), Variant("a")}));
  EXPECT_NE(VarArrayOf({Variant(1), Variant("a")}), VarArrayOf({Variant(1), Variant("b")}));
  EXPECT_EQ(Variant::FromBytes({1, 2}), Variant::FromBytes({1, 2}));
}

}  // namespace
}  // namespace brisel
