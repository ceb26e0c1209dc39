/*
 * Keeps the label-format plug-ins of a run: loads each library, lets it fill a layout list through
 * plain function pointers, checks what it listed, and gives the layouts out by index.
 * ScanLabelPlugins hands each file to LoadLabelPlugin, which builds a record holding the library
 * and its list, calls the plug-in, puts each layout through LabelLayoutFault and only then adds
 * the record to the plug-in list. The layouts are freed by functions inside the library, so a list
 * has to be emptied while its library is still loaded. The fonts and text lines of a label are
 * simple 1-based holders that refuse an index outside 1 to 4.
 */
#include "app/output/labels/LabelCommon.h"

#include <algorithm>
#include <cmath>

#include "app/data/ProgramFiles.h"
#include "app/output/labels/PrintLabel.h"

namespace cartavelo {

namespace {

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::string CutText(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte the cut lies inside
  // a character, so it moves back to that character's lead byte, which is dropped too: "aé" is
  // three bytes, and cut to 2 it becomes "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

// The length comes from the plug-in, so it is capped at the size of the field; a larger one would
// read past the array.
std::string LayoutName(const TAVLabelPageLayout& layout) {
  return std::string(layout.Name, std::min<std::size_t>(layout.NameLength, sizeof layout.Name));
}

// --- the layout list -------------------------------------------------------

TAVLabelsListClass::TAVLabelsListClass() {
  HostRecord.Size = sizeof(TAVLabelsListHost);
  // The callbacks are static and find their list again through this pointer, so the object must
  // stay at one address for as long as a plug-in may use the record.
  HostRecord.Context = this;
  HostRecord.RegisterClass = &RegisterClassCallback;
  HostRecord.FreeAllAndClear = &FreeAllAndClearCallback;
  HostRecord.Add = &AddCallback;
}

TAVLabelsListClass::~TAVLabelsListClass() { Clear(); }

const TAVLabelPageLayout& TAVLabelsListClass::GetLayout(std::uint8_t index) const {
  if (index >= Layouts.size()) throw std::out_of_range("layout index out of range");
  return *Layouts[index].Layout;
}

// The entries are moved out before the first destroy function runs. A destroy function that calls
// back into FreeAllAndClear then finds an empty list, and no layout is destroyed twice. Classes is
// kept, so slot numbers already given out stay valid.
void TAVLabelsListClass::Clear() {
  std::vector<TEntry> layouts;
  layouts.swap(Layouts);
  // Add admitted only layouts of a registered slot.
  for (const TEntry& entry : layouts) Classes[entry.ClassSlot - 1](entry.Layout);
}

// Answers a 1-based slot, with 0 for a refusal. A function registered again gets its old slot: two
// different functions get 1 and 2, and the first one asked again gets 1. Exceptions are turned
// into the refusal value because none may leave a noexcept function called from the plug-in.
std::uint32_t TAVLabelsListClass::RegisterClassCallback(void* context, TAVDestroyLayout destroy) noexcept {
  try {
    auto* self = static_cast<TAVLabelsListClass*>(context);
    if (!destroy) return 0;
    auto found = std::find(self->Classes.begin(), self->Classes.end(), destroy);
    if (found != self->Classes.end()) return static_cast<std::uint32_t>(found - self->Classes.begin()) + 1;
    self->Classes.push_back(destroy);
    return static_cast<std::uint32_t>(self->Classes.size());
  } catch (...) {
    return 0;
  }
}

void TAVLabelsListClass::FreeAllAndClearCallback(void* context) noexcept {
  try {
    static_cast<TAVLabelsListClass*>(context)->Clear();
  } catch (...) {}
}

std::int32_t TAVLabelsListClass::AddCallback(void* context, TAVLabelPageLayout* layout) noexcept {
  try {
    auto* self = static_cast<TAVLabelsListClass*>(context);
    // Slot n is looked up as Classes[n - 1] when the layout is destroyed, so a slot of 0 or one
    // past the last registered is refused here. On -1 the list holds no entry and will not destroy
    // the layout.
    if (!layout || layout->ClassSlot == 0 || layout->ClassSlot > self->Classes.size()) return -1;
    if (self->Layouts.size() >= static_cast<std::size_t>(MaxLabelLayouts)) return -1;
    self->Layouts.push_back({layout, layout->ClassSlot});
    return static_cast<std::int32_t>(self->Layouts.size()) - 1;
  } catch (...) {
    return -1;
  }
}

// --- fonts, texts ----------------------------------------------------------

TAVLabelFontClass::TAVLabelFontClass() = default;

report::TReportFont& TAVLabelFontClass::GetFont(int index) {
  if (index < 1 || index > 4) throw std::out_of_range("label font index out of range");
  return Fonts[static_cast<std::size_t>(index - 1)];
}

const report::TReportFont& TAVLabelFontClass::GetFont(int index) const {
  // Lends the range check of the other overload; the cast writes nothing, and the result is const
  // again.
  return const_cast<TAVLabelFontClass*>(this)->GetFont(index);
}

void TAVLabelFontClass::SetFont(int index, const report::TReportFont& font) { GetFont(index) = font; }

void TAVLabelTextClass::SetLine(int index, std::string text) {
  if (index < 1 || index > 4) throw std::out_of_range("label line index out of range");
  Lines[static_cast<std::size_t>(index - 1)] = std::move(text);
}

const std::string& TAVLabelTextClass::GetLine(int index) const {
  if (index < 1 || index > 4) throw std::out_of_range("label line index out of range");
  return Lines[static_cast<std::size_t>(index - 1)];
}

// --- plug-ins --------------------------------------------------------------

TLabelPluginRecClass::~TLabelPluginRecClass() {
  // The destroy functions live in the library: the layouts go first.
  Layouts.Clear();
  // The destructor of Layouts still runs after this body and calls Clear once more. It finds no
  // entries, so nothing is called in the unloaded library.
  Library.Unload();
}

TLabelPluginRecClass& TLabelPluginListClass::GetPlugin(std::uint8_t index) const {
  if (index >= Plugins.size()) throw std::out_of_range("plug-in index out of range");
  return *Plugins[index];
}

std::int32_t TLabelPluginListClass::Add(std::unique_ptr<TLabelPluginRecClass> record) {
  // 256 records use the indexes 0 to 255, all that the 8-bit index of GetPlugin can reach. A
  // refused record is destroyed on return, with its layouts and its library.
  if (Plugins.size() >= static_cast<std::size_t>(MaxLabelPlugins)) return -1;
  Plugins.push_back(std::move(record));
  return static_cast<std::int32_t>(Plugins.size()) - 1;
}

void LoadLabelPlugin(const std::string& fileName, TLabelPluginListClass& list, const std::string& folder) {
  std::string path = folder.empty() || folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
  std::string reason;
  platform::TDynLib library = platform::TDynLib::Load(path, reason);
  if (!library.Loaded())
    throw EAVLabelError("An error occurred loading the Label Format plug-in " + fileName + ".  The LoadLibrary " +
                        " function failed.");

  // From here on the record owns the library, so a throw further down destroys the layouts listed
  // so far and then unloads it.
  auto record = std::make_unique<TLabelPluginRecClass>();
  record->Library = std::move(library);
  record->FileName = CutText(fileName, 255);

  auto interfaceVersion = record->Library.Symbol<TAVLabelInterfaceVersion>("AVLabelInterfaceVersion");
  auto fill = record->Library.Symbol<TAVLabelList>("AVLabelList");
  // Both symbols are tested before the version function is called, and the version is compared
  // before the plug-in may fill anything, since another version may lay out the shared records
  // differently.
  if (!fill || !interfaceVersion || interfaceVersion() != AV_LABEL_INTERFACE_VERSION)
    throw EAVLabelError("File: " + fileName + " is not a valid Label Format plug-in.");

  // The plug-in reaches the list only through this variable; whatever it
  // leaves in it, the record keeps its own list.
  TAVLabelsListHost* listVariable = record->Layouts.Host();
  fill(&listVariable);
  // One faulty layout refuses the whole plug-in, its good layouts included. The message copies the
  // layout's name while the record, and so the layout, is still alive.
  for (std::int32_t i = 0; i < record->Layouts.Count(); ++i) {
    const TAVLabelPageLayout& layout = record->Layouts.GetLayout(static_cast<std::uint8_t>(i));
    const std::string fault = LabelLayoutFault(layout);
    if (!fault.empty())
      throw EAVLabelError("File: " + fileName + " is not a valid Label Format plug-in: its layout \"" +
                          LayoutName(layout) + "\" " + fault + ".");
  }

  record->Version = CutText(GetFileVersionText(path, "FileVersion"), 255);
  list.Add(std::move(record));
}

// Answers the words that LoadLabelPlugin puts between the layout's name and a full stop. The tests
// build on each other: counts first, then finite lengths, then sizes, and last the sums over the
// whole grid.
std::string LabelLayoutFault(const TAVLabelPageLayout& layout) {
  // The largest paper sold by the sheet (A0, 46.8" long) with room to
  // spare, and the smallest label a sheet is cut into.
  constexpr double largestPage = 50;
  constexpr double smallestLabel = 0.1;
  // What rounding in a plug-in's table may leave past the page edge.
  constexpr double slack = 0.01;
  // 50 / 0.1 gives 500, the most labels of the smallest size that fit along the longest page.
  constexpr std::int32_t mostLabels = static_cast<std::int32_t>(largestPage / smallestLabel);

  const std::int32_t rows = layout.Rows;
  const std::int32_t columns = layout.Columns;
  if (rows < 1 || rows > mostLabels) return "has " + std::to_string(rows) + " rows";
  if (columns < 1 || columns > mostLabels) return "has " + std::to_string(columns) + " columns";

  const TLabelMeasurements m = LabelMeasurementsInInches(layout);
  // This has to come before the comparisons below: a NaN makes each of them false and would pass
  // as a good measurement.
  for (double length : {m.LeftMargin, m.TopMargin, m.HorizontalPitch, m.VerticalPitch, m.LabelWidth, m.LabelHeight,
                        m.HorizontalTextInset, m.VerticalTextInset, m.PageHeight, m.PageWidth})
    if (!std::isfinite(length) || length < 0) return "has a measurement that is no length";
  if (m.PageWidth > largestPage || m.PageHeight > largestPage) return "is on a page larger than any paper";
  if (m.LabelWidth < smallestLabel || m.LabelHeight < smallestLabel) return "has labels too small to print on";
  // The pitch runs from one label's edge to the same edge of the next, so a pitch equal to the
  // width means labels that touch, which is allowed. The rule holds for a single row or column
  // too.
  if (m.HorizontalPitch < m.LabelWidth || m.VerticalPitch < m.LabelHeight) return "has labels that overlap";
  // The inset is taken from both sides: a label 1" wide with an inset of 0.5" has no width left.
  if (2 * m.HorizontalTextInset >= m.LabelWidth || 2 * m.VerticalTextInset >= m.LabelHeight)
    return "leaves no room for text inside its labels";
  // The last label starts columns - 1 pitches after the first. With a margin of 0.25", two
  // columns, and a pitch and width of 4", the grid ends at 8.25" and fits a page of 8.5"; a third
  // column would end at 12.25".
  if (m.LeftMargin + (columns - 1) * m.HorizontalPitch + m.LabelWidth > m.PageWidth + slack ||
      m.TopMargin + (rows - 1) * m.VerticalPitch + m.LabelHeight > m.PageHeight + slack)
    return "does not fit on its page";
  return "";
}

// Failures come back as fixed texts and not as errors, so a plug-in without version information
// still loads, with such a text as its version.
std::string GetFileVersionText(const std::string& path, const std::string& key) {
  try {
    std::string reason;
    platform::TDynLib library = platform::TDynLib::Load(path, reason);
    auto versionText = library.Symbol<TAVVersionText>("AVVersionText");
    if (!versionText) return "No Version Info";
    char buffer[256] = {};
    if (versionText(key.c_str(), buffer, sizeof buffer) != AV_OK) return "Error Retrieving Version Info";
    // Ends the text inside the buffer even if the plug-in filled all 256 bytes without a
    // terminator.
    buffer[sizeof buffer - 1] = '\0';
    if (buffer[0] == '\0') return "No such Version Info";
    return buffer;
  } catch (const std::exception& e) {
    return std::string("Exception Error Retrieving Version Information\r\r") + e.what() + ".";
  }
}

// The names are copied, while the ID holds positions for GetPlugin and GetLayout, good only as
// long as the list is unchanged. With two layouts in the first plug-in, the third entry is {1, 0}.
std::vector<TLabelSizeEntry> ListLabelSizes(const TLabelPluginListClass& plugins) {
  std::vector<TLabelSizeEntry> entries;
  for (std::int32_t p = 0; p < plugins.Count(); ++p) {
    const TAVLabelsListClass& layouts = plugins.GetPlugin(static_cast<std::uint8_t>(p)).Layouts;
    for (std::int32_t l = 0; l < layouts.Count(); ++l)
      entries.push_back({LayoutName(layouts.GetLayout(static_cast<std::uint8_t>(l))), {p, l}});
  }
  return entries;
}

std::string LabelPluginFolder() { return FindProgramFile("Label Plugins"); }

std::vector<std::string> ScanLabelPlugins(const std::string& folder, TLabelPluginListClass& list) {
  const std::vector<std::string> names = platform::PluginFileNames(folder, "AV");

  std::vector<std::string> messages;
  for (const std::string& name : names) {
    // Tested before each load, because LoadLabelPlugin does not report a record that a full list
    // has dropped.
    if (list.Count() >= MaxLabelPlugins) break;
    try {
      LoadLabelPlugin(name, list, folder);
    } catch (const EAVLabelError& e) {
      messages.emplace_back(e.what());
    }
  }
  return messages;
}

}  // namespace cartavelo
