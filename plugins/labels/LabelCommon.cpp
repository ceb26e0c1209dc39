/*
 * Turns one constant table of sheet numbers into layout records on a list the host owns, and
 * answers the host's version queries from the same table. AVLabelList hands the host's list to
 * FillLabelList, which registers a destroy callback, then builds, names and appends one layout per
 * sheet number. Ownership passes to the host with each successful append; a refused layout is
 * freed here. Failures come back as codes, since no exception may cross into the host.
 */
#include "plugins/labels/LabelCommon.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace cartavelo::labels {

namespace {

// The plug-in's own destroy operation: layouts are freed with the allocator
// that made them, inside this library.
void DestroyLayout(TAVLabelPageLayout* layout) { delete layout; }

TAVLabelPageLayout* CreateLayout(std::uint32_t classSlot) {
  // The braces zero every member before the slot is stored, and nothrow makes exhausted memory a
  // null result that FillLabelList tests.
  auto* layout = new (std::nothrow) TAVLabelPageLayout{};
  if (layout) layout->ClassSlot = classSlot;
  return layout;
}

void SetGeometry(TAVLabelPageLayout& layout, const TLabelGeometry& g) {
  layout.Rows = g.Rows;
  layout.Columns = g.Columns;
  layout.LeftMargin = g.LeftMargin;
  layout.TopMargin = g.TopMargin;
  layout.HorizontalPitch = g.HorizontalPitch;
  layout.VerticalPitch = g.VerticalPitch;
  layout.LabelWidth = g.LabelWidth;
  layout.LabelHeight = g.LabelHeight;
  layout.HorizontalTextInset = g.HorizontalTextInset;
  layout.VerticalTextInset = g.VerticalTextInset;
  layout.PageHeight = g.PageHeight;
  layout.PageWidth = g.PageWidth;
  layout.Unit = g.Unit;
}

// Appends or, when the host refuses it, frees the layout; false on refusal.
bool Append(TAVLabelsListHost* list, TAVLabelPageLayout* layout, std::int32_t& index) {
  // A negative index means refusal. It is stored in index even then, so FillLabelList returns
  // AV_FAILED itself instead of passing it on.
  index = list->Add(list->Context, layout);
  if (index >= 0) return true;
  DestroyLayout(layout);
  return false;
}

}  // namespace

void SetLayoutName(TAVLabelPageLayout& layout, std::int32_t sheetNumber, const char* labelSize) {
  char text[256];
  // Sheet 5163 with size 2" x 4" gives "Avery  5163 (2" x 4")", 21 characters; 15163 fills the
  // padding and gives 21 too.
  int length = std::snprintf(text, sizeof text, "Avery %5d (%s)", static_cast<int>(sheetNumber), labelSize);
  if (length < 0) length = 0;
  // snprintf returns the length the whole text would have had, so a cut text must be clamped to
  // the 255 characters really written, which is also the most NameLength can hold.
  if (length > 255) length = 255;
  layout.NameLength = static_cast<std::uint8_t>(length);
  // Name is counted by NameLength; clearing it first leaves no old bytes behind a shorter name.
  std::memset(layout.Name, 0, sizeof layout.Name);
  std::memcpy(layout.Name, text, static_cast<std::size_t>(length));
}

void CopyGeometry(const TAVLabelPageLayout& from, TAVLabelPageLayout& to) {
  to.Rows = from.Rows;
  to.Columns = from.Columns;
  to.LeftMargin = from.LeftMargin;
  to.TopMargin = from.TopMargin;
  to.HorizontalPitch = from.HorizontalPitch;
  to.VerticalPitch = from.VerticalPitch;
  to.LabelWidth = from.LabelWidth;
  to.LabelHeight = from.LabelHeight;
  to.HorizontalTextInset = from.HorizontalTextInset;
  to.VerticalTextInset = from.VerticalTextInset;
  to.PageHeight = from.PageHeight;
  to.PageWidth = from.PageWidth;
  to.Unit = from.Unit;
}

std::int32_t FillLabelList(TAVLabelsListHost* list, const TLabelTable& table) noexcept {
  try {
    // Size is checked before the callbacks are read, because a smaller host structure may not
    // contain them.
    if (!list || list->Size < sizeof(TAVLabelsListHost) || !list->RegisterClass || !list->FreeAllAndClear || !list->Add)
      return AV_FAILED;
    // Clearing comes before the remaining checks, so an empty table or a failed registration
    // leaves an empty list. A failure further on leaves the layouts already appended.
    list->FreeAllAndClear(list->Context);
    if (table.SheetCount <= 0) return AV_FAILED;
    std::uint32_t slot = list->RegisterClass(list->Context, &DestroyLayout);
    if (slot == 0) return AV_FAILED;

    TAVLabelPageLayout* first = CreateLayout(slot);
    if (!first) return AV_FAILED;
    SetLayoutName(*first, table.SheetNumbers[0], table.LabelSize);
    SetGeometry(*first, table.Geometry);
    std::int32_t last = AV_FAILED;
    if (!Append(list, first, last)) return AV_FAILED;
    // The host owns the first layout now; the others copy its geometry,
    // read through the host's list would be the same values.
    TAVLabelPageLayout geometry{};
    CopyGeometry(*first, geometry);
    for (std::int32_t i = 1; i < table.SheetCount; ++i) {
      TAVLabelPageLayout* layout = CreateLayout(slot);
      if (!layout) return AV_FAILED;
      CopyGeometry(geometry, *layout);
      SetLayoutName(*layout, table.SheetNumbers[i], table.LabelSize);
      if (!Append(list, layout, last)) return AV_FAILED;
    }
    return last;
  } catch (...) {
    return AV_FAILED;
  }
}

}  // namespace cartavelo::labels

extern "C" {

int32_t AVLabelInterfaceVersion(void) { return AV_LABEL_INTERFACE_VERSION; }

int32_t AVLabelList(TAVLabelsListHost** list) {
  if (!list) return AV_FAILED;
  return cartavelo::labels::FillLabelList(*list, cartavelo::labels::LabelTable);
}

int32_t AVVersionText(const char* key, char* buffer, int32_t bufferSize) {
  if (!key || !buffer || bufferSize <= 0) return AV_FAILED;
  const cartavelo::labels::TLabelTable& table = cartavelo::labels::LabelTable;
  const char* text = nullptr;
  if (std::strcmp(key, "FileVersion") == 0)
    text = table.FileVersion;
  else if (std::strcmp(key, "FileDescription") == 0)
    text = table.FileDescription;
  else if (std::strcmp(key, "ProductName") == 0)
    text = "Cartavelo";
  else if (std::strcmp(key, "InternalName") == 0 || std::strcmp(key, "OriginalFilename") == 0)
    text = table.LibraryName;
  if (!text) return AV_NO_SUCH_KEY;
  std::size_t length = std::strlen(text);
  if (length >= static_cast<std::size_t>(bufferSize)) return AV_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text, length + 1);
  return AV_OK;
}

}  // extern "C"
