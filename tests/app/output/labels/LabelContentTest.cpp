// What the label windows compose and keep: the field rows' renumbering and
// order choice, the composed folder label lines, the box label lines (an
// empty date prints empty), and the saved settings, including texts with a
// comma and values that do not read.
#include "app/output/labels/LabelContent.h"

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"

namespace cartavelo {
namespace {

// Each row as "line.order" ("-" when off).
std::string Places(const TLabelFieldRows& rows) {
  std::string text;
  for (const TLabelFieldRow& row : rows) {
    if (!text.empty()) text += ' ';
    text += row.Checked ? std::to_string(row.Line) + "." + std::to_string(row.Order) : "-";
  }
  return text;
}

void Check(TLabelFieldRows& rows, int n, std::int32_t line) {
  rows[n].Checked = true;
  rows[n].Line = line;
  RenumberFieldRows(rows, n);
}

void Uncheck(TLabelFieldRows& rows, int n) {
  rows[n].Checked = false;
  RenumberFieldRows(rows, n);
  rows[n].Line = rows[n].Order = 0;
}

TEST(LabelFieldRows, RenumberingTable) {
  struct TCase {
    const char* Steps;
    const char* Expected;
  } cases[] = {
      {"", "1.1 - - -"},
      {"+2@1", "1.1 - 1.2 -"},
      {"+2@1 +1@1 +3@1", "1.1 1.3 1.2 1.4"},
      {"+2@1 +1@1 -0", "- 1.2 1.1 -"},         // the others close up
      {"+2@1 +1@1 -0 +0@1", "1.3 1.2 1.1 -"},  // checked again: at the end of its line
      {"+1@2 +2@2", "1.1 2.1 2.2 -"},
      {"+1@2 =1@1", "1.1 1.2 - -"},  // moved to another line: after the ones there
  };
  for (const TCase& c : cases) {
    TLabelFieldRows rows = DefaultFieldRows();
    std::string steps = c.Steps;
    for (std::size_t at = 0; at < steps.size();) {
      const char op = steps[at];
      const int n = steps[at + 1] - '0';
      if (op == '-') {
        Uncheck(rows, n);
        at += 3;
        continue;
      }
      const int line = steps[at + 3] - '0';
      if (op == '+') Check(rows, n, line);
      if (op == '=') {
        rows[n].Line = line;
        RenumberFieldRows(rows, n);
      }
      at += 5;
    }
    EXPECT_EQ(Places(rows), c.Expected) << c.Steps;
  }
}

TEST(LabelFieldRows, ChoosingAnOrderPushesTheRestBack) {
  TLabelFieldRows rows = DefaultFieldRows();
  Check(rows, 1, 1);
  Check(rows, 2, 1);
  Check(rows, 3, 1);  // 1.1 1.2 1.3 1.4
  ChooseFieldOrder(rows, 3, 1);
  EXPECT_EQ(Places(rows), "1.2 1.3 1.4 1.1");
  ChooseFieldOrder(rows, 3, 3);
  EXPECT_EQ(Places(rows), "1.1 1.2 1.4 1.3");
}

TEST(LabelFieldRows, ComposedLines) {
  const std::array<std::string, 4> values = {"Payroll", "2025", "Time Sheets", "Personnel"};
  TLabelFieldRows rows = DefaultFieldRows();
  rows[1] = {true, 2, 2, "(", ")"};
  rows[2] = {true, 2, 1, "Type: ", ""};
  rows[3] = {false, 3, 1, "x", "y"};
  TAVLabelTextClass label = ComposeFolderLabel(rows, values);
  EXPECT_EQ(label.GetLine(1), "Payroll");
  EXPECT_EQ(label.GetLine(2), "Type: Time Sheets (2025)");
  EXPECT_EQ(label.GetLine(3), "");
  // Two rows in one place follow each other with nothing between them.
  rows[1] = {true, 1, 1, "/", ""};
  label = ComposeFolderLabel(rows, values);
  EXPECT_EQ(label.GetLine(1), "Payroll/2025");
}

TEST(BoxLabel, LinesAndAnEmptyDate) {
  TAVLabelTextClass label = ComposeBoxLabel({true, true, true}, "A-1", "Taxes", "01/15/2024", "");
  EXPECT_EQ(label.GetLine(1), "Box # A-1");
  EXPECT_EQ(label.GetLine(2), "Taxes");
  EXPECT_EQ(label.GetLine(3), "Create Date: 01/15/2024");
  EXPECT_EQ(label.GetLine(4), "Destroy Date: ");
  label = ComposeBoxLabel({false, true, false}, "A-1", "Taxes", "x", "y");
  EXPECT_EQ(label.GetLine(1), "");
  EXPECT_EQ(label.GetLine(3), "");
}

TEST(FieldRowCodec, RoundTripsAndRefusesWhatDoesNotRead) {
  const TLabelFieldRow rows[] = {
      {true, 1, 1, "", ""},
      {true, 2, 3, "Box, shelf ", " (old, kept)"},  // commas in both texts
      {true, 4, 4, "100%", "%2C"},
      {false, 0, 0, "", ""},
  };
  for (const TLabelFieldRow& row : rows) EXPECT_EQ(DecodeFieldRow(EncodeFieldRow(row)), row) << EncodeFieldRow(row);
  EXPECT_EQ(EncodeFieldRow({false, 2, 2, "a", "b"}), "0,0,0,,");
  EXPECT_EQ(EncodeFieldRow({true, 2, 3, "a", "b"}), "1,2,3,a,b");
  // Values written before commas were escaped read as they always did.
  EXPECT_EQ(DecodeFieldRow("1,2,1,Before,After"), (TLabelFieldRow{true, 2, 1, "Before", "After"}));
  for (const char* bad : {"", "1", "1,x,1,,", "1,2,9,,", "garbage", "1;2;1;;"})
    EXPECT_FALSE(DecodeFieldRow(bad).has_value()) << bad;
}

class LabelSettingsTest : public testing_support::AppDataTest {};

TEST_F(LabelSettingsTest, FolderLabelSettingsRoundTripAndFallBack) {
  // First run: the defaults, save unchecked.
  TFolderLabelSettings first = LoadFolderLabelSettings();
  EXPECT_EQ(first.Rows, DefaultFieldRows());
  EXPECT_EQ(first.Font, (report::TReportFont{"Arial", 10}));
  EXPECT_FALSE(first.SaveSettings);

  TFolderLabelSettings settings;
  settings.Rows[1] = {true, 1, 2, "Period, ", ","};
  settings.LabelName = "5160 Address (1\" x 2-5/8\")";
  settings.Font = {"Verdana", 12.5, true, false, true, false};
  ASSERT_TRUE(SaveFolderLabelSettings(settings));
  TFolderLabelSettings loaded = LoadFolderLabelSettings();
  EXPECT_EQ(loaded.Rows, settings.Rows);
  EXPECT_EQ(loaded.LabelName, settings.LabelName);
  EXPECT_EQ(loaded.Font, settings.Font);
  EXPECT_TRUE(loaded.SaveSettings);

  // A value that does not read takes its row's default; the others stay.
  brisel::TRegistry registry;
  ASSERT_TRUE(registry.OpenKey("\\Software\\Quillan\\Cartavelo\\FolderLabels", true));
  registry.WriteString("NameSettings", "1,x,1,,");
  registry.WriteString("PeriodSettings", "bogus");
  registry.WriteString("FontSize1", "huge");
  loaded = LoadFolderLabelSettings();
  EXPECT_EQ(loaded.Rows[0], DefaultFieldRows()[0]);
  EXPECT_EQ(loaded.Rows[1], DefaultFieldRows()[1]);
  EXPECT_EQ(loaded.Font.Name, "Verdana");
  EXPECT_EQ(loaded.Font.Size, 10);
}

TEST_F(LabelSettingsTest, BoxLabelSettingsFirstRunAndAfterSaving) {
  TBoxLabelSettings first = LoadBoxLabelSettings();
  EXPECT_TRUE(first.Fields.Number);
  EXPECT_EQ(first.Fonts[0], (report::TReportFont{"Arial", 16, true}));
  EXPECT_EQ(first.Fonts[1], (report::TReportFont{"Arial", 10}));
  EXPECT_TRUE(first.SaveSettings);
  TBoxLabelSettings settings;
  settings.Fields = {false, true, true};
  settings.LabelName = "Box 3x5";
  settings.Fonts[2] = {"Courier", 9, false, true};
  ASSERT_TRUE(SaveBoxLabelSettings(settings));
  TBoxLabelSettings loaded = LoadBoxLabelSettings();
  EXPECT_FALSE(loaded.Fields.Number);
  EXPECT_TRUE(loaded.Fields.Name);
  EXPECT_TRUE(loaded.Fields.Dates);
  EXPECT_EQ(loaded.LabelName, "Box 3x5");
  EXPECT_EQ(loaded.Fonts[2], settings.Fonts[2]);
  EXPECT_FALSE(loaded.SaveSettings);  // once saved, the box opens unchecked
}

}  // namespace
}  // namespace cartavelo
