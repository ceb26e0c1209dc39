// What the label tests share: a sheet whose geometry is a real one.
#pragma once

#include <cstdint>
#include <cstring>

#include "plugins/abi/LabelPluginAbi.h"

namespace cartavelo::testing_support {

// The AVSheet13 geometry: 5 rows, 2 columns, ten 2 x 4 inch labels on a
// letter page, in inches.
inline TAVLabelPageLayout Sheet13() {
  TAVLabelPageLayout layout{};
  std::strcpy(layout.Name, "Avery  5163 (2\" x 4\")");
  layout.NameLength = static_cast<std::uint8_t>(std::strlen(layout.Name));
  layout.Rows = 5;
  layout.Columns = 2;
  layout.LeftMargin = 0.17;
  layout.TopMargin = 0.5;
  layout.HorizontalPitch = 4.16;
  layout.VerticalPitch = 2;
  layout.LabelWidth = 4;
  layout.LabelHeight = 2;
  layout.HorizontalTextInset = layout.VerticalTextInset = 0.187;
  layout.PageHeight = 11;
  layout.PageWidth = 8.5;
  return layout;
}

}  // namespace cartavelo::testing_support
