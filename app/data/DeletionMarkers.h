// Deletion markers: what a deleted-records row keeps in its DeletedBy column
// to say which delete carried it there. A marker is a letter ('B' storage
// box, 'F' folder, 'L' label name) followed by the ID in decimal ("F12");
// a later cascade appends its marker to the earlier ones ("L5F12"). Markers
// are matched as whole tokens, so the marker of folder 12 never matches
// within "F123", and removing it never leaves a stray digit behind.
//
//   std::string by = AppendMarker("L5", DeletionMarker('F', 12));  // "L5F12"
//   HasMarker(by, DeletionMarker('F', 1));                          // false
//   RemoveMarker(by, "F12");                                        // "L5"
//
// Plain functions without state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/DataErrors.h"

namespace cartavelo {

// The size of the DeletedBy column of the deleted-records tables.
inline constexpr std::size_t DeletedBySize = 30;

inline std::string DeletionMarker(char kind, std::int32_t id) { return kind + std::to_string(id); }

// The markers of a DeletedBy value, in order. A marker is a letter followed
// by an optional '-' and digits; the letter compares without case.
inline std::vector<std::string> SplitMarkers(std::string_view deletedBy) {
  std::vector<std::string> markers;
  std::size_t i = 0;
  while (i < deletedBy.size()) {
    std::size_t end = i + 1;
    if (end < deletedBy.size() && deletedBy[end] == '-') ++end;
    while (end < deletedBy.size() && deletedBy[end] >= '0' && deletedBy[end] <= '9') ++end;
    std::string marker(deletedBy.substr(i, end - i));
    if (marker[0] >= 'a' && marker[0] <= 'z') marker[0] = static_cast<char>(marker[0] - 'a' + 'A');
    markers.push_back(std::move(marker));
    i = end;
  }
  return markers;
}

inline std::string JoinMarkers(const std::vector<std::string>& markers) {
  std::string joined;
  for (const std::string& marker : markers) joined += marker;
  return joined;
}

// True when one of the markers of deletedBy is the marker.
inline bool HasMarker(std::string_view deletedBy, std::string_view marker) {
  for (const std::string& each : SplitMarkers(deletedBy))
    if (each == JoinMarkers(SplitMarkers(marker))) return true;
  return false;
}

// True when the marker is the only marker of deletedBy.
inline bool IsOnlyMarker(std::string_view deletedBy, std::string_view marker) {
  const std::vector<std::string> markers = SplitMarkers(deletedBy);
  return markers.size() == 1 && markers[0] == JoinMarkers(SplitMarkers(marker));
}

// deletedBy without every occurrence of the marker.
inline std::string RemoveMarker(std::string_view deletedBy, std::string_view marker) {
  const std::string wanted = JoinMarkers(SplitMarkers(marker));
  std::vector<std::string> kept;
  for (std::string& each : SplitMarkers(deletedBy))
    if (each != wanted) kept.push_back(std::move(each));
  return JoinMarkers(kept);
}

// deletedBy with the marker appended. Raises EDataLayerError when the
// result would not fit the DeletedBy column: the delete then stops and rolls
// back rather than store a cut marker that no restore would recognise.
inline std::string AppendMarker(std::string_view deletedBy, std::string_view marker) {
  std::string joined = std::string(deletedBy) + std::string(marker);
  if (joined.size() > DeletedBySize)
    throw EDataLayerError("The deleted record cannot carry another deletion mark (" + joined +
                          "). Please restore or clear the deleted records and try again.");
  return joined;
}

}  // namespace cartavelo
