// This test program links the data layer, its sample-data library and the
// test support, as the command-line sample-data generator links the first
// two: every shared library loaded into it is one that the data layer
// brings along.
#include <gtest/gtest.h>
#include <link.h>

#include <string>
#include <vector>

#include "util/Dates.h"

namespace cartavelo {
namespace {

std::vector<std::string> LoadedLibraries() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

TEST(DataLayerLinks, DatesComeWithoutTheWidgets) {
  // The data layer's dates are linked in, not taken from the utility
  // library that also holds the widget helpers.
  EXPECT_EQ(qsutil::AddMonths(qsutil::NearestValidDate(2024, 1, 31), 1), qsutil::NearestValidDate(2024, 2, 29));
  for (const std::string& name : LoadedLibraries()) {
    EXPECT_EQ(name.find("libQt6Widgets"), std::string::npos) << name;
    EXPECT_EQ(name.find("libQt6Gui"), std::string::npos) << name;
    EXPECT_EQ(name.find("libQSUtil32"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace cartavelo
