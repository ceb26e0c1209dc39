// The remote protocol's request codes and their names.
#include "engine/wire/ProtocolCodes.h"

#include <gtest/gtest.h>

using namespace brisel;

TEST(ProtocolCodes, NamesOfTheCodes) {
  EXPECT_EQ(RequestCodeName(0), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(RequestCodeName(5), "");
  EXPECT_EQ(RequestCodeName(1251), "REQUEST_PROCEDURE");
  EXPECT_EQ(RequestCodeName(1360), "REQUEST_DELETERECORDBLOCK");
  int named = 0;
  // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop; a std::uint16_t
  // would wrap to 0 and run for ever.
  for (unsigned code = 0; code <= 0xFFFF; ++code)
    if (!RequestCodeName(static_cast<std::uint16_t>(code)).empty()) ++named;
  // A code added to the table or taken out of it changes this count, so the number is kept in step
  // with the table by hand.
  EXPECT_EQ(named, 153);
}

TEST(ProtocolCodes, WireCodesOfTheConstants) {
  // The numbers travel on the wire; each constant keeps its number and name.
  struct Case {
    std::uint16_t Constant;
    std::uint16_t Code;
    const char* Name;
  };
  const Case cases[] = {
      {REQUEST_CONNECTPARAMS, 0, "REQUEST_CONNECTPARAMS"},
      {REQUEST_PING, 1, "REQUEST_PING"},
      {REQUEST_STARTTRANS, 110, "REQUEST_STARTTRANS"},
      {REQUEST_GETMAINTHREADCACHESIZE, 1171, "REQUEST_GETMAINTHREADCACHESIZE"},
      {REQUEST_PROCEDURE, 1251, "REQUEST_PROCEDURE"},
      {REQUEST_DELETERECORDBLOCK, 1360, "REQUEST_DELETERECORDBLOCK"},
  };
  for (const Case& c : cases) {
    // The constant is held against a literal number and not against the table, so renumbering both
    // together still fails.
    EXPECT_EQ(c.Constant, c.Code) << c.Name;
    EXPECT_EQ(RequestCodeName(c.Code), c.Name);
  }
  EXPECT_EQ(RequestCodeName(840), "") << "a gap in the numbering";
}
