/*
 * Decides what the four lines of a folder or box label say, and keeps those choices in the
 * registry. A folder label has four field rows, each with a line and an order on that line;
 * RenumberFieldRows and ChooseFieldOrder adjust the orders after a change, and ComposeFolderLabel
 * joins the values by them. A box label has fixed lines that are switched on or off. The load and
 * save functions turn rows and fonts into short strings and back, and a missing or malformed
 * folder row falls back to its default.
 */
#include "app/output/labels/LabelContent.h"

#include <charconv>

#include "platform/registry/Registry.h"

namespace cartavelo {

namespace {

constexpr const char* FolderLabelsKey = "\\Software\\Quillan\\Cartavelo\\FolderLabels";
constexpr const char* BoxLabelsKey = "\\Software\\Quillan\\Cartavelo\\BoxLabels";
// Entry n names the stored value of field row n. Reordering the names would give stored settings
// to the wrong rows.
constexpr std::array<const char*, 4> FieldValueNames = {"NameSettings", "PeriodSettings", "TypeSettings",
                                                        "CategorySettings"};
// In the order of the field arrays in LoadBoxLabelSettings and SaveBoxLabelSettings; the three
// must change together.
constexpr std::array<const char*, 3> BoxFieldValueNames = {"NumberSettings", "NameSettings", "DateSettings"};

// The 4 x 4 places of line and order; -1 for an empty one.
using TPlaces = std::array<std::array<int, 4>, 4>;

// The places hold row indexes, and 0 is a valid one, so an empty place has to be -1.
TPlaces EmptyPlaces() {
  TPlaces places;
  for (auto& line : places) line.fill(-1);
  return places;
}

// Guards the array indexes made from Line - 1 and Order - 1. It looks at the numbers only, not at
// Checked.
bool Placed(const TLabelFieldRow& row) { return row.Line >= 1 && row.Line <= 4 && row.Order >= 1 && row.Order <= 4; }

// Each entry moves at most one place toward the front.
void CloseUp(std::array<int, 4>& line) {
  // Going front to back lets a single gap travel to the end: {0, -1, 2, 3} becomes {0, 2, 3, -1}.
  // A wider gap is only narrowed: {-1, -1, -1, 3} becomes {-1, -1, 3, -1}.
  for (int order = 1; order < 4; ++order) {
    if (line[order - 1] == -1 && line[order] != -1) {
      line[order - 1] = line[order];
      line[order] = -1;
    }
  }
}

void ApplyOrders(TLabelFieldRows& rows, const std::array<int, 4>& line) {
  for (int order = 0; order < 4; ++order)
    if (line[order] != -1) rows[static_cast<std::size_t>(line[order])].Order = order + 1;
}

// The comma separates the parts of a stored row. The percent sign is escaped as well so that a
// typed "%2C" survives: it is stored as "%252C" and read back as "%2C", not as a comma.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '%') {
      out += "%25";
    } else if (c == ',') {
      out += "%2C";
    } else {
      out += c;
    }
  }
  return out;
}

// Reads once from left to right and never looks again at what it has put out, which is what makes
// "%252C" come back right. Other percent signs, and "%2c" in lower case, stay as they are.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "%2C") {
      out += ',';
      i += 2;
    } else if (text.substr(i, 3) == "%25") {
      out += '%';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A missing value reads as empty text, which the callers take as nothing stored.
std::string Read(const brisel::TRegistry& registry, const char* name) {
  return registry.ValueExists(name) ? registry.ReadString(name) : std::string();
}

// Name, size and style from the three values of font n; an empty name
// keeps the default.
void ReadFont(const brisel::TRegistry& registry, int n, report::TReportFont& font) {
  const std::string suffix = std::to_string(n);
  const std::string name = Read(registry, ("FontName" + suffix).c_str());
  // Without a name the size and attributes are not read either, so the font stays wholly as it
  // was.
  if (name.empty()) return;
  font.Name = name;
  const std::string size = Read(registry, ("FontSize" + suffix).c_str());
  double points = 0;
  const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), points);
  // The whole text must be a number above 0 and below 1000: "10pt" is refused and leaves the size
  // as it was, while the name and attributes still apply.
  if (error == std::errc() && end == size.data() + size.size() && points > 0 && points < 1000) font.Size = points;
  DecodeFontAttributes(Read(registry, ("FontAttributes" + suffix).c_str()), font);
}

void WriteFont(brisel::TRegistry& registry, int n, const report::TReportFont& font) {
  const std::string suffix = std::to_string(n);
  registry.WriteString("FontName" + suffix, font.Name);
  char size[32];
  // Writes the shortest digits that read back as the same number, with a point whatever the
  // locale, as from_chars in ReadFont expects.
  const auto [end, error] = std::to_chars(size, size + sizeof size, font.Size);
  registry.WriteString("FontSize" + suffix, error == std::errc() ? std::string(size, end) : std::string("10"));
  registry.WriteString("FontAttributes" + suffix, EncodeFontAttributes(font));
}

}  // namespace

TLabelFieldRows DefaultFieldRows() {
  TLabelFieldRows rows;
  rows[0] = {true, 1, 1, "", ""};
  return rows;
}

void RenumberFieldRows(TLabelFieldRows& rows, int changed) {
  TPlaces places = EmptyPlaces();
  for (int k = 0; k < 4; ++k) {
    const TLabelFieldRow& row = rows[static_cast<std::size_t>(k)];
    if (k != changed && Placed(row))
      places[static_cast<std::size_t>(row.Line - 1)][static_cast<std::size_t>(row.Order - 1)] = k;
  }
  for (auto& line : places) CloseUp(line);
  TLabelFieldRow& row = rows[static_cast<std::size_t>(changed)];
  if (row.Checked && row.Line >= 1 && row.Line <= 4) {
    auto& line = places[static_cast<std::size_t>(row.Line - 1)];
    // At most three other rows can be on the line, so one of its four places is free.
    for (int order = 0; order < 4; ++order) {
      if (line[order] == -1) {
        line[order] = changed;
        break;
      }
    }
  }
  for (const auto& line : places) ApplyOrders(rows, line);
}

// Moves a row to the chosen order within its line and pushes the rows from there on back by one.
// With rows A, B and C in orders 1, 2 and 3, choosing 1 for C gives C, A, B. A line or order
// outside 1 to 4 changes nothing.
void ChooseFieldOrder(TLabelFieldRows& rows, int changed, std::int32_t order) {
  TLabelFieldRow& row = rows[static_cast<std::size_t>(changed)];
  if (row.Line < 1 || row.Line > 4 || order < 1 || order > 4) return;
  std::array<int, 4> line;
  line.fill(-1);
  for (int k = 0; k < 4; ++k) {
    const TLabelFieldRow& other = rows[static_cast<std::size_t>(k)];
    if (k != changed && other.Line == row.Line && other.Order >= 1 && other.Order <= 4)
      line[static_cast<std::size_t>(other.Order - 1)] = k;
  }
  CloseUp(line);
  // Runs from the back so that no entry is overwritten before it is copied. The last place is free
  // by now, as at most three other rows were closed up. An order past the end of the line stays as
  // chosen, with a gap that ComposeFolderLabel skips.
  for (int place = 3; place >= order; --place) line[place] = line[place - 1];
  line[static_cast<std::size_t>(order - 1)] = changed;
  ApplyOrders(rows, line);
}

// values[n] belongs to rows[n]. A row with "Taxes" at order 1 and one with "2024" between "(" and
// ")" at order 2 of the same line give "Taxes (2024)".
TAVLabelTextClass ComposeFolderLabel(const TLabelFieldRows& rows, const std::array<std::string, 4>& values) {
  std::array<std::array<std::string, 4>, 4> places;
  for (std::size_t n = 0; n < 4; ++n) {
    const TLabelFieldRow& row = rows[n];
    if (!row.Checked || !Placed(row)) continue;
    // Adds to the place instead of setting it, so two rows with the same line and order both
    // print, in row order and with no space between them.
    places[static_cast<std::size_t>(row.Line - 1)][static_cast<std::size_t>(row.Order - 1)] +=
        row.Before + values[n] + row.After;
  }
  TAVLabelTextClass label;
  for (int line = 0; line < 4; ++line) {
    std::string text;
    for (const std::string& place : places[static_cast<std::size_t>(line)]) {
      // Skipping empty places keeps gaps in the orders from leaving double or leading spaces.
      if (place.empty()) continue;
      if (!text.empty()) text += ' ';
      text += place;
    }
    label.SetLine(line + 1, text);
  }
  return label;
}

// Each field has its fixed line; one that is off leaves its line blank, and the others do not move
// up.
TAVLabelTextClass ComposeBoxLabel(const TBoxLabelFields& fields, std::string_view boxNum, std::string_view boxDesc,
                                  std::string_view createDate, std::string_view destroyDate) {
  TAVLabelTextClass label;
  if (fields.Number) label.SetLine(1, "Box # " + std::string(boxNum));
  if (fields.Name) label.SetLine(2, std::string(boxDesc));
  if (fields.Dates) {
    label.SetLine(3, "Create Date: " + std::string(createDate));
    label.SetLine(4, "Destroy Date: " + std::string(destroyDate));
  }
  return label;
}

std::string EncodeFieldRow(const TLabelFieldRow& row) {
  if (!row.Checked) return "0,0,0,,";
  return "1," + std::to_string(row.Line) + "," + std::to_string(row.Order) + "," + Escape(row.Before) + "," +
         Escape(row.After);
}

std::optional<TLabelFieldRow> DecodeFieldRow(std::string_view value) {
  auto digit = [&](std::size_t at) -> std::optional<std::int32_t> {
    if (at >= value.size() || value[at] < '0' || value[at] > '4') return std::nullopt;
    return value[at] - '0';
  };
  // Line and order are single digits, so the first three commas have fixed positions; the size
  // test makes those positions readable. A digit of 0 is accepted and means no place, as in an
  // unchecked row.
  if (value.size() < 6 || value[1] != ',' || value[3] != ',' || value[5] != ',') return std::nullopt;
  const std::optional<std::int32_t> line = digit(2), order = digit(4);
  if (!line || !order) return std::nullopt;
  TLabelFieldRow row;
  row.Checked = value[0] == '1';
  row.Line = *line;
  row.Order = *order;
  const std::string_view texts = value.substr(6);
  // The split comes before unescaping, so a comma within the first text, still written "%2C" here,
  // does not end it.
  const std::size_t comma = texts.find(',');
  row.Before = Unescape(texts.substr(0, comma));
  row.After = comma == std::string_view::npos ? std::string() : Unescape(texts.substr(comma + 1));
  return row;
}

std::string EncodeFontAttributes(const report::TReportFont& font) {
  std::string text;
  for (const bool on : {font.Bold, font.Italic, font.Underline, font.Strikeout}) text += on ? '1' : '0';
  return text;
}

// A character that is missing or not '1' switches its style off, so an empty value clears all
// four.
void DecodeFontAttributes(std::string_view value, report::TReportFont& font) {
  auto on = [&](std::size_t at) { return at < value.size() && value[at] == '1'; };
  font.Bold = on(0);
  font.Italic = on(1);
  font.Underline = on(2);
  font.Strikeout = on(3);
}

TFolderLabelSettings LoadFolderLabelSettings() {
  TFolderLabelSettings settings;
  brisel::TRegistry registry;
  if (!registry.OpenKeyReadOnly(FolderLabelsKey)) {
    settings.SaveSettings = false;
    return settings;
  }
  const TLabelFieldRows defaults = DefaultFieldRows();
  for (std::size_t n = 0; n < 4; ++n) {
    // Each row falls back on its own: one bad value does not cost the other three.
    const std::optional<TLabelFieldRow> row = DecodeFieldRow(Read(registry, FieldValueNames[n]));
    settings.Rows[n] = row ? *row : defaults[n];
  }
  settings.LabelName = Read(registry, "LabelName");
  ReadFont(registry, 1, settings.Font);
  settings.SaveSettings = true;
  return settings;
}

// Answers false, with nothing written, when the key can be neither opened nor made. It does not
// look at SaveSettings; that choice is the caller's.
bool SaveFolderLabelSettings(const TFolderLabelSettings& settings) {
  brisel::TRegistry registry;
  if (!registry.OpenKey(FolderLabelsKey, true)) return false;
  for (std::size_t n = 0; n < 4; ++n) registry.WriteString(FieldValueNames[n], EncodeFieldRow(settings.Rows[n]));
  registry.WriteString("LabelName", settings.LabelName);
  WriteFont(registry, 1, settings.Font);
  return true;
}

TBoxLabelSettings LoadBoxLabelSettings() {
  TBoxLabelSettings settings;
  brisel::TRegistry registry;
  if (!registry.OpenKeyReadOnly(BoxLabelsKey)) return settings;
  bool* fields[] = {&settings.Fields.Number, &settings.Fields.Name, &settings.Fields.Dates};
  for (std::size_t n = 0; n < 3; ++n) {
    // Once the key exists, a missing value means the field is off; the defaults of the settings
    // hold only when there is no key at all.
    const std::string value = Read(registry, BoxFieldValueNames[n]);
    *fields[n] = !value.empty() && value[0] == '1';
  }
  settings.LabelName = Read(registry, "LabelName");
  for (int n = 1; n <= 3; ++n) ReadFont(registry, n, settings.Fonts[static_cast<std::size_t>(n - 1)]);
  settings.SaveSettings = false;
  return settings;
}

bool SaveBoxLabelSettings(const TBoxLabelSettings& settings) {
  brisel::TRegistry registry;
  if (!registry.OpenKey(BoxLabelsKey, true)) return false;
  const bool fields[] = {settings.Fields.Number, settings.Fields.Name, settings.Fields.Dates};
  for (std::size_t n = 0; n < 3; ++n) registry.WriteString(BoxFieldValueNames[n], fields[n] ? "1" : "0");
  registry.WriteString("LabelName", settings.LabelName);
  for (int n = 1; n <= 3; ++n) WriteFont(registry, n, settings.Fonts[static_cast<std::size_t>(n - 1)]);
  return true;
}

}  // namespace cartavelo
