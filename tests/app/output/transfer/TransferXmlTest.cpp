/*
 * Compares the transfer documents byte for byte with fixed texts and checks that numbers turn into
 * text and back alike under any locale tried. An export document grows in the caller's string: the
 * writer is given the file options and field list, AddRow adds one record of values in field
 * order, and End comes last. An import request is written by a single call and has field
 * descriptions but no records. The number test changes the C locale and then the C++ global
 * locale, which the whole process shares, so it puts both back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include "app/output/transfer/TransferXml.h"

namespace cartavelo {
namespace {

TEST(TransferXmlTest, ExportDocumentGoldenBytes) {
  std::string stream;
  // The second list gives name, type, length and precision for each field, and db_id is its place
  // counted from 1. Only Amount has a precision, so the other two descriptions lack that element.
  TExportDocumentWriter writer(stream, {"/data/out & <new>.csv", "TAB", "34", true},
                               {{"Folder Name", "S", "40", ""}, {"Amount", "F", "15", "2"}, {"Kept", "B", "1", ""}});
  // The quotes stay as they are in element text, while the file name above needs its & and angle
  // brackets escaped.
  writer.AddRow({"Smith, \"J\"", "-12.5", "Y"});
  // A value of blanks only counts as empty: three spaces and "" both give a self-closed field
  // element.
  writer.AddRow({"   ", "", "N"});
  writer.End();
  EXPECT_EQ(stream,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<transfer transfertype=\"Export\">\r\n"
            "  <filename>/data/out &amp; &lt;new&gt;.csv</filename>\r\n"
            "  <field_records delimiter=\"TAB\" quotechar=\"34\" titles_included=\"Y\">\r\n"
            "    <field_description db_id=\"1\">\r\n"
            "      <field_name>Folder Name</field_name>\r\n"
            "      <datatype>S</datatype>\r\n"
            "      <maxlength>40</maxlength>\r\n"
            "    </field_description>\r\n"
            "    <field_description db_id=\"2\">\r\n"
            "      <field_name>Amount</field_name>\r\n"
            "      <datatype>F</datatype>\r\n"
            "      <maxlength>15</maxlength>\r\n"
            "      <precision>2</precision>\r\n"
            "    </field_description>\r\n"
            "    <field_description db_id=\"3\">\r\n"
            "      <field_name>Kept</field_name>\r\n"
            "      <datatype>B</datatype>\r\n"
            "      <maxlength>1</maxlength>\r\n"
            "    </field_description>\r\n"
            "  </field_records>\r\n"
            "  <data_records>\r\n"
            "    <data_record>\r\n"
            "      <field db_id=\"1\">Smith, \"J\"</field>\r\n"
            "      <field db_id=\"2\">-12.5</field>\r\n"
            "      <field db_id=\"3\">Y</field>\r\n"
            "    </data_record>\r\n"
            "    <data_record>\r\n"
            "      <field db_id=\"1\"/>\r\n"
            "      <field db_id=\"2\"/>\r\n"
            "      <field db_id=\"3\">N</field>\r\n"
            "    </data_record>\r\n"
            "  </data_records>\r\n"
            "</transfer>\r\n");
}

TEST(TransferXmlTest, ImportRequestGoldenBytes) {
  std::string stream;
  // Here the db_id comes from the caller (2) and differs from the column in the file (field_num
  // 3), so a mix-up of the two would show.
  WriteImportRequest(stream, {"/in/labels.csv", ";", "", false}, {{2, "Label Name", "S", "60", "", 3}});
  EXPECT_EQ(stream,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
            "<transfer transfertype=\"Import\">\r\n"
            "  <filename>/in/labels.csv</filename>\r\n"
            "  <field_records delimiter=\";\" quotechar=\"\" titles_included=\"N\">\r\n"
            "    <field_description db_id=\"2\">\r\n"
            "      <field_name>Label Name</field_name>\r\n"
            "      <datatype>S</datatype>\r\n"
            "      <maxlength>60</maxlength>\r\n"
            "      <field_num>3</field_num>\r\n"
            "    </field_description>\r\n"
            "  </field_records>\r\n"
            "</transfer>\r\n");
}

// A decimal comma for the C++ global locale: the machines that run the tests
// may have no such C locale installed.
struct TCommaPunct : std::numpunct<char> {
  // Grouping keeps the base facet's default of none, so the decimal point is all that differs from
  // the classic locale.
  char do_decimal_point() const override { return ','; }
};

// Numbers carry "." whatever the locale of the process, and negative ones
// are written like any other.
TEST(TransferXmlTest, NumbersIgnoreTheLocale) {
  struct TCase {
    double Value;
    const char* Text;
  };
  // The last two cases have 15 significant digits, which must all survive, while 0.1 must not grow
  // a tail of further digits. Parsing is compared with ==, so each text must lead back to the very
  // same double.
  const TCase cases[] = {{12.5, "12.5"},
                         {-12.5, "-12.5"},
                         {1234567.25, "1234567.25"},
                         {0.1, "0.1"},
                         {-0.001, "-0.001"},
                         {123456789012345.0, "123456789012345"},
                         {0.333333333333333, "0.333333333333333"}};
  // The text is copied because a later setlocale call may overwrite the buffer that this pointer
  // refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    // A null result means the locale is not installed; the current one is then unchanged and there
    // is nothing new to try.
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    for (const TCase& c : cases) {
      EXPECT_EQ(TransferFloatText(c.Value), c.Text) << locale;
      EXPECT_EQ(ParseTransferFloat(c.Text), c.Value) << locale;
    }
    // The comma is refused even under de_DE, where the C library itself would read it as the
    // decimal sign.
    EXPECT_EQ(ParseTransferFloat("12,5"), std::nullopt) << locale;
    EXPECT_EQ(ParseTransferFloat(""), std::nullopt) << locale;
  }
  std::setlocale(LC_ALL, previous.c_str());

  // The new locale owns the facet and deletes it with the last locale that uses it. The call
  // returns the former global locale, kept for the end of the test.
  const std::locale global = std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
  for (const TCase& c : cases) {
    EXPECT_EQ(TransferFloatText(c.Value), c.Text);
    EXPECT_EQ(ParseTransferFloat(c.Text), c.Value);
  }
  std::locale::global(global);
}

}  // namespace
}  // namespace cartavelo
