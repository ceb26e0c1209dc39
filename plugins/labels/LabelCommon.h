// What the three label-format plug-ins share: the table of one family of
// label sheets (one geometry, many sheet numbers) and the routines on the
// host's layout list. A plug-in is this unit plus the table unit
// (LabelSheets.cpp) that defines its LabelTable; the unit answers the exports of
// plugins/abi/LabelPluginAbi.h from it. Plug-ins keep no state between calls
// and link nothing of the program.
#pragma once

#include <cstdint>

#include "plugins/abi/LabelPluginAbi.h"

namespace cartavelo::labels {

struct TLabelGeometry {
  std::int32_t Rows, Columns;
  double LeftMargin, TopMargin, HorizontalPitch, VerticalPitch, LabelWidth, LabelHeight;
  double HorizontalTextInset, VerticalTextInset, PageHeight, PageWidth;
  std::uint8_t Unit;
};

struct TLabelTable {
  TLabelGeometry Geometry;
  const char* LabelSize;  // "2\" x 4\"": the part of each name in parentheses
  const std::int32_t* SheetNumbers;
  std::int32_t SheetCount;
  // The version block's texts.
  const char* FileVersion;
  const char* FileDescription;
  const char* LibraryName;  // InternalName and OriginalFilename
};

// The one table of the plug-in being built, defined by the table unit.
extern const TLabelTable LabelTable;

// A layout's name: "Avery", the sheet number right-aligned in five places
// after one space, one space and the size in parentheses.
void SetLayoutName(TAVLabelPageLayout& layout, std::int32_t sheetNumber, const char* labelSize);
// Copies rows, columns, the ten measurements and the unit (not the name).
void CopyGeometry(const TAVLabelPageLayout& from, TAVLabelPageLayout& to);
// Empties the host's list (every layout through its own class) and appends
// one layout per sheet number of the table; the index of the last one, or
// AV_FAILED. Never throws.
std::int32_t FillLabelList(TAVLabelsListHost* list, const TLabelTable& table) noexcept;

}  // namespace cartavelo::labels
