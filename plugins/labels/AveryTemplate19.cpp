// Labels of 1/2 x 1-3/4 inches, eighty to a letter sheet.
#include "plugins/labels/LabelCommon.h"

namespace cartavelo::labels {

namespace {
const std::int32_t Sheets[] = {5167, 5267, 5667, 6267, 6504, 8167, 8567, 8667, 15167, 15267, 18167, 18667};
}

const TLabelTable LabelTable = {
    {20, 4, 0.3, 0.5, 2.05, 0.5, 1.75, 0.5, 0.05, 0.05, 11, 8.5, 0},
    "1/2\" x 1-3/4\"",
    Sheets,
    static_cast<std::int32_t>(sizeof Sheets / sizeof Sheets[0]),
    "1.0.0.17",
    "Cartavelo Label Descriptions",
    "AVSheet19",
};

}  // namespace cartavelo::labels
