// What the folder and box label windows compose and keep, without widgets:
// the folder label's four field rows (line, order within the line, text
// before and after), their renumbering when a row is switched or moved,
// the label lines they compose, the box label's fixed lines, and the
// settings both windows keep between sessions under "FolderLabels" and
// "BoxLabels".
//
//   TLabelFieldRows rows = DefaultFieldRows();    // folder name on line 1
//   rows[2].Checked = true; rows[2].Line = 1;
//   RenumberFieldRows(rows, 2);                   // document type after it
//   TAVLabelTextClass label = ComposeFolderLabel(rows, {name, period, type, category});
//
// Plain values; main thread only where the settings are read and written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/output/labels/LabelCommon.h"

namespace cartavelo {

// One field row: folder name, period, document type, document category.
struct TLabelFieldRow {
  bool Checked = false;
  std::int32_t Line = 0;   // 1 to 4; 0: none chosen
  std::int32_t Order = 0;  // 1 to 4; 0: none chosen
  std::string Before;
  std::string After;
  bool operator==(const TLabelFieldRow&) const = default;
};
using TLabelFieldRows = std::array<TLabelFieldRow, 4>;

// The folder name on line 1, order 1; the other rows off.
TLabelFieldRows DefaultFieldRows();

// After row `changed` (0-based) was switched or moved to another line: the
// other rows close up on their lines, and a checked changed row goes to the
// first free place of its line.
void RenumberFieldRows(TLabelFieldRows& rows, int changed);
// Row `changed` takes order `order` on its line; the rows from that place on
// move one place back (one pushed past 4 loses its place).
void ChooseFieldOrder(TLabelFieldRows& rows, int changed, std::int32_t order);

// The label of one folder: per line, the non-empty places in order joined by
// one space; a place holds before + value + after of each checked row in it.
TAVLabelTextClass ComposeFolderLabel(const TLabelFieldRows& rows, const std::array<std::string, 4>& values);

// The box label: "Box # " + number, the description, and "Create Date: " /
// "Destroy Date: " with the dates as given (empty for a box without one);
// a field switched off leaves its lines empty.
struct TBoxLabelFields {
  bool Number = true;
  bool Name = false;
  bool Dates = false;
};
TAVLabelTextClass ComposeBoxLabel(const TBoxLabelFields& fields, std::string_view boxNum, std::string_view boxDesc,
                                  std::string_view createDate, std::string_view destroyDate);

// A field row as saved: "1,<line>,<order>,<before>,<after>" when checked,
// "0,0,0,," when not. A comma or "%" inside the texts is written as "%2C" or
// "%25", so that a text with a comma reads back whole.
std::string EncodeFieldRow(const TLabelFieldRow& row);
// None for a value that is not of that form (a line or order that is no
// digit 0 to 4).
std::optional<TLabelFieldRow> DecodeFieldRow(std::string_view value);

// Four "1"/"0" characters: bold, italic, underline, strikeout.
std::string EncodeFontAttributes(const report::TReportFont& font);
void DecodeFontAttributes(std::string_view value, report::TReportFont& font);

// The folder label window's settings.
struct TFolderLabelSettings {
  TLabelFieldRows Rows = DefaultFieldRows();
  std::string LabelName;
  report::TReportFont Font{"Arial", 10};
  bool SaveSettings = true;  // the window's "Save these settings"
};
// From the key "FolderLabels"; without a key the first-run defaults (Arial
// 10, save unchecked). A row whose value is unreadable takes its default.
TFolderLabelSettings LoadFolderLabelSettings();
// Writes them; false when the key cannot be opened.
bool SaveFolderLabelSettings(const TFolderLabelSettings& settings);

// The box label window's settings.
struct TBoxLabelSettings {
  TBoxLabelFields Fields;
  std::string LabelName;
  std::array<report::TReportFont, 3> Fonts{report::TReportFont{"Arial", 16, true}, report::TReportFont{"Arial", 10},
                                           report::TReportFont{"Arial", 10}};
  bool SaveSettings = true;
};
// From the key "BoxLabels": without a key the first-run defaults (box
// number on, 16-point bold Arial, save checked); with one, save unchecked.
TBoxLabelSettings LoadBoxLabelSettings();
bool SaveBoxLabelSettings(const TBoxLabelSettings& settings);

}  // namespace cartavelo
