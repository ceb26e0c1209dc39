// The tables of the three label-format plug-ins, one family of sheets each;
// the build compiles this unit into each plug-in with LABEL_SHEET set to the
// family's number (13, 99 or 19), which picks the plug-in's own table.
#include <iterator>

#include "plugins/labels/LabelCommon.h"

namespace cartavelo::labels {

namespace {

// Labels of 2 x 4 inches, ten to a letter sheet.
constexpr std::int32_t Sheets13[] = {5163, 5263, 5513, 5523, 5795, 5923,  5963,  5978, 8163,
                                     8253, 8463, 8663, 8763, 8923, 15163, 18163, 18663};
// Labels of 2/3 x 3-7/16 inches, thirty to a letter sheet. The order is the
// order the sheets were added in, not numeric, and stays so.
constexpr std::int32_t Sheets99[] = {5066, 5166, 5266, 5268, 5666, 5766, 5866, 5966, 6466, 8166,
                                     5366, 5368, 5378, 6368, 6500, 6505, 6865, 8066, 8366, 8478};
// Labels of 1/2 x 1-3/4 inches, eighty to a letter sheet.
constexpr std::int32_t Sheets19[] = {5167, 5267, 5667, 6267, 6504, 8167, 8567, 8667, 15167, 15267, 18167, 18667};

struct TFamily {
  std::int32_t Number;
  TLabelTable Table;
};

constexpr TFamily Families[] = {
    {13,
     {{5, 2, 0.17, 0.5, 4.16, 2, 4, 2, 0.187, 0.187, 11, 8.5, 0},
      "2\" x 4\"",
      Sheets13,
      std::size(Sheets13),
      "1.0.0.21",
      "Cartavelo Label Definitions",
      "AVSheet13"}},
    {99,
     {{15, 2, 0.539, 0.505, 3.969, 0.666, 3.438, 0.666, 0.1, 0.1, 11, 8.5, 0},
      "2/3\" x 3-7/16\"",
      Sheets99,
      std::size(Sheets99),
      "1.0.0.17",
      "Cartavelo Label Definitions",
      "AVSheet99"}},
    {19,
     {{20, 4, 0.3, 0.5, 2.05, 0.5, 1.75, 0.5, 0.05, 0.05, 11, 8.5, 0},
      "1/2\" x 1-3/4\"",
      Sheets19,
      std::size(Sheets19),
      "1.0.0.17",
      "Cartavelo Label Descriptions",
      "AVSheet19"}},
};

consteval TLabelTable FamilyTable(std::int32_t number) {
  for (const TFamily& family : Families)
    if (family.Number == number) return family.Table;
  throw "no label sheet family of that number";
}

}  // namespace

const TLabelTable LabelTable = FamilyTable(LABEL_SHEET);

}  // namespace cartavelo::labels
