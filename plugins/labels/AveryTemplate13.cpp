// Labels of 2 x 4 inches, ten to a letter sheet.
#include "plugins/labels/LabelCommon.h"

namespace cartavelo::labels {

namespace {
const std::int32_t Sheets[] = {5163, 5263, 5513, 5523, 5795, 5923,  5963,  5978, 8163,
                               8253, 8463, 8663, 8763, 8923, 15163, 18163, 18663};
}

const TLabelTable LabelTable = {
    {5, 2, 0.17, 0.5, 4.16, 2, 4, 2, 0.187, 0.187, 11, 8.5, 0},
    "2\" x 4\"",
    Sheets,
    static_cast<std::int32_t>(sizeof Sheets / sizeof Sheets[0]),
    "1.0.0.21",
    "Cartavelo Label Definitions",
    "AVSheet13",
};

}  // namespace cartavelo::labels
