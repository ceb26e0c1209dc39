// The names of the remote request codes.
#include "engine/wire/ProtocolCodes.h"

#include <algorithm>
#include <iterator>

namespace brisel {

namespace {

struct TRequestName {
  std::uint16_t Code;
  std::string_view Name;
};

constexpr TRequestName RequestNames[] = {
#define BRISEL_REQUEST_NAME(Name, Code) {Code, #Name},
    BRISEL_REMOTE_REQUESTS(BRISEL_REQUEST_NAME)
#undef BRISEL_REQUEST_NAME
};

// Strictly ascending, so each code is listed once and a binary search finds it.
constexpr bool ListedOnceByCode() {
  for (std::size_t i = 1; i < std::size(RequestNames); ++i) {
    if (RequestNames[i - 1].Code >= RequestNames[i].Code) return false;
  }
  return true;
}
static_assert(ListedOnceByCode());

}  // namespace

std::string_view RequestCodeName(std::uint16_t code) {
  const auto it = std::lower_bound(std::begin(RequestNames), std::end(RequestNames), code,
                                   [](const TRequestName& entry, std::uint16_t wanted) { return entry.Code < wanted; });
  return it != std::end(RequestNames) && it->Code == code ? it->Name : std::string_view();
}

}  // namespace brisel
