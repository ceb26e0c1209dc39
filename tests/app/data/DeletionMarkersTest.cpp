/*
 * Checks markers such as F12, a letter and a number strung together in a DeletedBy text: how they
 * are found, removed and appended.
 */
#include "app/data/DeletionMarkers.h"

#include <gtest/gtest.h>

namespace cartavelo {
namespace {

TEST(DeletionMarkersTest, MarkersMatchAndLeaveAsWholeTokens) {
  struct TCase {
    const char* DeletedBy;
    const char* Marker;
    bool Has;
    bool Only;
    const char* Removed;
  };
  // The whole number must match: F123 does not hold F12. Letter case is ignored, and removal takes
  // every occurrence, so L5F12L5 without L5 leaves F12.
  const TCase cases[] = {
      {"F12", "F12", true, true, ""},          {"F123", "F12", false, false, "F123"},
      {"F12", "F1", false, false, "F12"},      {"L5F12", "F12", true, false, "L5"},
      {"F12L5", "F12", true, false, "L5"},     {"L51F12", "L5", false, false, "L51F12"},
      {"L5F12L5", "L5", true, false, "F12"},   {"f12", "F12", true, true, ""},
      {"B3L5F12", "F12", true, false, "B3L5"}, {"", "F12", false, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.DeletedBy) + " / " + c.Marker);
    EXPECT_EQ(HasMarker(c.DeletedBy, c.Marker), c.Has);
    EXPECT_EQ(IsOnlyMarker(c.DeletedBy, c.Marker), c.Only);
    EXPECT_EQ(RemoveMarker(c.DeletedBy, c.Marker), c.Removed);
  }
}

TEST(DeletionMarkersTest, AMarkerThatWouldNotFitTheColumnIsRefusedNotCut) {
  EXPECT_EQ(AppendMarker("L5", DeletionMarker('F', 12)), "L5F12");
  // Each marker has 11 characters, a letter and ten digits; a third would make 33.
  const std::string full = DeletionMarker('L', 2147483647) + DeletionMarker('F', 2147483647);
  EXPECT_EQ(full.size(), 22u);
  EXPECT_THROW(AppendMarker(full, DeletionMarker('B', 2147483647)), EDataLayerError);
}

}  // namespace
}  // namespace cartavelo
