// Labels of 2/3 x 3-7/16 inches, thirty to a letter sheet. The table's order
// is the order the sheets were added in, not numeric, and stays so.
#include "plugins/labels/LabelCommon.h"

namespace cartavelo::labels {

namespace {
const std::int32_t Sheets[] = {5066, 5166, 5266, 5268, 5666, 5766, 5866, 5966, 6466, 8166,
                               5366, 5368, 5378, 6368, 6500, 6505, 6865, 8066, 8366, 8478};
}

const TLabelTable LabelTable = {
    {15, 2, 0.539, 0.505, 3.969, 0.666, 3.438, 0.666, 0.1, 0.1, 11, 8.5, 0},
    "2/3\" x 3-7/16\"",
    Sheets,
    static_cast<std::int32_t>(sizeof Sheets / sizeof Sheets[0]),
    "1.0.0.17",
    "Cartavelo Label Definitions",
    "AVSheet99",
};

}  // namespace cartavelo::labels
