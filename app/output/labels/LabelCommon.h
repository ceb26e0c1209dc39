// The program's side of the label-format plug-ins: the layout list a plug-in
// fills, one loaded plug-in and the list of them, the loader and scan, the
// version reader, and the values a label window hands the label sheet
// renderer (four fonts, four text lines, a start position).
//
//   TLabelPluginListClass plugins;                       // lives as long as the window
//   for (const std::string& message : ScanLabelPlugins(LabelPluginFolder(), plugins))
//     ShowOkMessage(ui, "", message, mkError);           // a bad file is skipped, the scan goes on
//   const TAVLabelPageLayout& layout = *plugins.GetPlugin(0).Layouts.GetLayout(0);
//
// Ownership across the library boundary: a plug-in makes the layouts it
// appends and registers its destroy function with the list; the list
// destroys each layout through the function of its class slot, and a plug-in
// record destroys its list before it unloads the library. Layouts handed to
// the renderer are borrowed. Used on the main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dynlib/DynLib.h"
#include "platform/report/ReportTypes.h"
#include "plugins/abi/LabelPluginAbi.h"

namespace cartavelo {

// A plug-in that cannot be loaded or is not a label plug-in.
class EAVLabelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Layouts are addressed by an 8-bit index.
inline constexpr int MaxLabelLayouts = AV_LABEL_MAX_LAYOUTS;
inline constexpr int MaxLabelPlugins = 256;

// The name of a layout as its length-prefixed field holds it.
std::string LayoutName(const TAVLabelPageLayout& layout);

class TAVLabelsListClass {
 public:
  TAVLabelsListClass();
  ~TAVLabelsListClass();  // destroys every layout through its own class
  TAVLabelsListClass(const TAVLabelsListClass&) = delete;
  TAVLabelsListClass& operator=(const TAVLabelsListClass&) = delete;

  std::int32_t Count() const { return static_cast<std::int32_t>(Layouts.size()); }
  // The layout at a 0-based index; throws std::out_of_range past the end.
  const TAVLabelPageLayout& GetLayout(std::uint8_t index) const;
  void Clear();

  // What a plug-in is handed: the address of a variable holding this.
  TAVLabelsListHost* Host() { return &HostRecord; }

 private:
  static std::uint32_t RegisterClassCallback(void* context, TAVDestroyLayout destroy) noexcept;
  static void FreeAllAndClearCallback(void* context) noexcept;
  static std::int32_t AddCallback(void* context, TAVLabelPageLayout* layout) noexcept;

  struct TEntry {
    TAVLabelPageLayout* Layout;
    std::uint32_t ClassSlot;  // as added: the plug-in's memory is not read back to free it
  };
  std::vector<TEntry> Layouts;
  std::vector<TAVDestroyLayout> Classes;  // slot n is Classes[n - 1]
  TAVLabelsListHost HostRecord;
};

// The fonts of one label run: font i prints line i (1 to 4).
class TAVLabelFontClass {
 public:
  TAVLabelFontClass();
  report::TReportFont& GetFont(int index);
  const report::TReportFont& GetFont(int index) const;
  void SetFont(int index, const report::TReportFont& font);

 private:
  std::array<report::TReportFont, 4> Fonts;
};

// One label: four lines, 1 to 4 from the top; empty at creation.
class TAVLabelTextClass {
 public:
  void SetLine(int index, std::string text);
  const std::string& GetLine(int index) const;

 private:
  std::array<std::string, 4> Lines;
};

// The 1-based row and column of the first label on the first sheet.
struct TAVLabelPosClass {
  std::int32_t Row = 1;
  std::int32_t Column = 1;
};

// One loaded plug-in. Destroying it destroys its layouts, then unloads it.
class TLabelPluginRecClass {
 public:
  TLabelPluginRecClass() = default;
  ~TLabelPluginRecClass();
  TLabelPluginRecClass(const TLabelPluginRecClass&) = delete;
  TLabelPluginRecClass& operator=(const TLabelPluginRecClass&) = delete;

  platform::TDynLib Library;
  std::string FileName;  // without folder, at most 255 bytes
  std::string Version;   // "FileVersion", at most 255 bytes
  TAVLabelsListClass Layouts;
};

class TLabelPluginListClass {
 public:
  void Clear() { Plugins.clear(); }
  std::int32_t Count() const { return static_cast<std::int32_t>(Plugins.size()); }
  TLabelPluginRecClass& GetPlugin(std::uint8_t index) const;
  // Appends and answers the new index; -1 (and the record is dropped) when
  // the list already holds MaxLabelPlugins.
  std::int32_t Add(std::unique_ptr<TLabelPluginRecClass> record);

 private:
  std::vector<std::unique_ptr<TLabelPluginRecClass>> Plugins;
};

// Carried by an entry of the folder-label window's size list.
struct TLabelPluginIDClass {
  std::int32_t PluginIndex = 0;
  std::int32_t LayoutIndex = 0;
};

// Loads folder + "/" + fileName and appends it to the list. Raises
// EAVLabelError with the load message when the file is no loadable library,
// and with the "not a valid" message when it lacks AVLabelList, was built
// for another interface version or lists a layout with a fault.
void LoadLabelPlugin(const std::string& fileName, TLabelPluginListClass& list, const std::string& folder);

// Why a layout cannot be printed on a physical label sheet ("has 0 rows"),
// or empty when it can: a count of at least 1, finite measurements, a page
// no larger than the largest paper, labels no smaller than a label can be,
// apart from their neighbours and with room for text, and the whole grid on
// the page. Printing trusts these bounds.
std::string LabelLayoutFault(const TAVLabelPageLayout& layout);

// One text of a plug-in file's version block, or the fixed texts of a file
// without one.
std::string GetFileVersionText(const std::string& path, const std::string& key);

// One entry of a label window's size list: a layout's name and where it is.
struct TLabelSizeEntry {
  std::string Name;
  TLabelPluginIDClass ID;
};
// Every layout of every plug-in, in plug-in order and then layout order.
std::vector<TLabelSizeEntry> ListLabelSizes(const TLabelPluginListClass& plugins);

// "Label Plugins" beside the program.
std::string LabelPluginFolder();

// Loads every regular file of folder matching "AV*.plg" (case ignored, in
// name order) into list; a missing folder is an empty one. A file that fails
// to load is skipped and its message returned, so one broken file never
// hides the others. Files past MaxLabelPlugins are not loaded.
std::vector<std::string> ScanLabelPlugins(const std::string& folder, TLabelPluginListClass& list);

}  // namespace cartavelo
