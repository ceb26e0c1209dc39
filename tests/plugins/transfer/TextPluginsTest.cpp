#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/output/transfer/EICommon.h"
#include "app/output/transfer/TransferXml.h"
#include "platform/xml/SaxParser.h"
#include "plugins/transfer/common/TransferPlugin.h"
#include "tests/app/output/transfer/HeapPeak.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/SecondAccount.h"
#include "tests/support/TempFolder.h"

namespace cartavelo {
namespace {

using brisel::testing_support::BecomeAccount;
using brisel::testing_support::InChildProcess;
using brisel::testing_support::OpenForReading;
using brisel::testing_support::ReadFileText;
using brisel::testing_support::RunKillableChild;
using brisel::testing_support::SecondAccount;
using brisel::testing_support::TAccount;
using brisel::testing_support::TChildEnd;
using brisel::testing_support::THeldChild;
using brisel::testing_support::TTempFolder;
using brisel::testing_support::WriteFileText;
using transfer::TRecordReader;

struct TPlugins {
  TPlugins() {
    LoadEIPlugin("EICommaText.plg", Exporters, TRANSFER_PLUGIN_FOLDER, "E");
    LoadEIPlugin("EISplitText.plg", Exporters, TRANSFER_PLUGIN_FOLDER, "E");
    LoadEIPlugin("EIColumnText.plg", Exporters, TRANSFER_PLUGIN_FOLDER, "E");
    LoadEIPlugin("EICommaText.plg", Importers, TRANSFER_PLUGIN_FOLDER, "I");
    LoadEIPlugin("EISplitText.plg", Importers, TRANSFER_PLUGIN_FOLDER, "I");
    LoadEIPlugin("EIColumnText.plg", Importers, TRANSFER_PLUGIN_FOLDER, "I");
  }
  TEIPluginRecClass& Comma() { return Exporters.Get(0); }
  TEIPluginRecClass& Split() { return Exporters.Get(1); }
  TEIPluginRecClass& Column() { return Exporters.Get(2); }
  TEIPluginListClass Exporters;
  TEIPluginListClass Importers;
};

// The answer's records: one list of (db_id, value) per data_record.
struct TAnswerReader : platform::TSaxContentHandler {
  std::vector<std::vector<std::pair<std::string, std::string>>> Records;
  void StartElement(platform::TElement& element) override {
    if (element.LocalName == "data_record") Records.emplace_back();
  }
  void EndElement(platform::TElement& element, std::string_view name) override {
    if (name == "field") Records.back().emplace_back(element.Attribute("db_id"), element.Text);
  }
};

std::vector<std::vector<std::pair<std::string, std::string>>> ImportAnswer(TEIPluginRecClass& plugin,
                                                                           const TTransferOptions& options,
                                                                           const std::vector<int>& columns,
                                                                           std::string* error = nullptr) {
  std::vector<TImportFieldDesc> fields;
  for (int column : columns) fields.push_back({100 + column, "Field", "S", "60", "", column});
  TEIMemoryStream stream;
  WriteImportRequest(stream.Data, options, fields);
  std::string text;
  const std::int32_t result = plugin.Import(stream, text);
  if (error != nullptr) *error = std::to_string(result) + ":" + text;
  TAnswerReader reader;
  if (result == EI_OK) {
    EXPECT_TRUE(platform::TSaxParser().Parse(stream.Data, reader).Complete());
  }
  return reader.Records;
}

// The characters of UTF-8 text, as an editor counts them.
std::size_t CharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

const std::vector<TExportFieldDesc> Fields = {
    {"Name", "S", "10", ""}, {"Amount", "F", "15", "2"}, {"Count", "I", "0", ""}, {"Kept", "B", "1", ""}};

std::string ExportDocument(const std::string& file, const std::string& delimiter, const std::string& quote, bool titles,
                           const std::vector<std::vector<std::string>>& rows,
                           const std::vector<TExportFieldDesc>& fields = Fields) {
  std::string document;
  TExportDocumentWriter writer(document, {file, delimiter, quote, titles}, fields);
  for (const auto& row : rows) writer.AddRow(row);
  writer.End();
  return document;
}

// The files in a folder, by name.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A long export to file through plugin in a child process that kills
// itself (SIGKILL) while it writes, after first (in the child).
TChildEnd KilledExport(TEIPluginRecClass& plugin, const std::string& file, const std::function<void()>& first) {
  const std::string document =
      ExportDocument(file, "", "", false, std::vector<std::vector<std::string>>(8000, {"new", "1", "2", "Y"}));
  return RunKillableChild([&] {
    first();
    std::size_t at = 0;
    int pieces = 0;
    std::string error;
    plugin.Export(
        [&](std::string& piece) {
          if (++pieces == 5) kill(getpid(), SIGKILL);
          piece = document.substr(at, 1 << 16);
          at += piece.size();
          return at < document.size();
        },
        error);
  });
}

TEST(TextPluginsTest, TextsParametersAndModes) {
  TPlugins plugins;
  struct TCase {
    TEIPluginRecClass* Plugin;
    const char* Description;
    const char* Ext;
    const char* Filter;
    const char* Prompt;
    bool Titles, Quote, Memo;
  };
  const TCase cases[] = {
      {&plugins.Comma(), "CSV (Comma Delimited)", "csv", "CSV Text (*.csv)|*.csv|Any file (*.*)|*.*", "", true, false,
       true},
      {&plugins.Split(), "Delimited Text", "txt", "Text Files (*.txt)|*.txt|Any file (*.*)|*.*", "Record Delimiter",
       true, true, false},
      {&plugins.Column(), "Fixed Length Text", "txt", "Text Files (*.txt)|*.txt|Any file (*.*)|*.*", "", false, false,
       false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Plugin->Description, c.Description);
    EXPECT_EQ(c.Plugin->FileExt, c.Ext);
    EXPECT_EQ(c.Plugin->FileFilter, c.Filter);
    TEIParamClass& param = c.Plugin->GetParam();
    EXPECT_EQ(param.Raw().ReservedByte, 1);
    EXPECT_EQ(param.Raw().ReservedWord, 1);
    EXPECT_EQ(param.Prompt(), c.Prompt);
    EXPECT_EQ(param.TitlesOption(), c.Titles) << c.Description;
    EXPECT_EQ(param.QuoteOption(), c.Quote) << c.Description;
    EXPECT_EQ(param.MemoFields(), c.Memo) << c.Description;
    EXPECT_FALSE(param.GraphicFields());
  }
  ASSERT_EQ(plugins.Importers.Count(), 2);
  EXPECT_EQ(plugins.Importers.Get(0).Description, "CSV (Comma Delimited)");
  EXPECT_EQ(plugins.Importers.Get(1).Description, "Delimited Text");
}

TEST(TextPluginsTest, ExportGoldenFiles) {
  TPlugins plugins;
  TTempFolder folder;
  const std::vector<std::vector<std::string>> rows = {
      {"Smith, J", "12.5", "3", "Y"}, {"say \"hi\"", "-0.25", "-17", "N"}, {"", "", "", "N"}};
  struct TCase {
    TEIPluginRecClass* Plugin;
    const char* Delimiter;
    const char* Quote;
    bool Titles;
    std::string Expected;
  };
  const TCase cases[] = {
      {&plugins.Comma(), "", "", true,
       "Name,Amount,Count,Kept\r\n\"Smith, J\",12.5,3,Y\r\n\"say \"\"hi\"\"\",-0.25,-17,N\r\n,,,N\r\n"},
      {&plugins.Comma(), "", "", false, "\"Smith, J\",12.5,3,Y\r\n\"say \"\"hi\"\"\",-0.25,-17,N\r\n,,,N\r\n"},
      {&plugins.Split(), "TAB", "", false, "Smith, J\t12.5\t3\tY\r\nsay \"hi\"\t-0.25\t-17\tN\r\n\t\t\tN\r\n"},
      {&plugins.Split(), ";", "34", true,
       "\"Name\";\"Amount\";\"Count\";\"Kept\"\r\n\"Smith, J\";12.5;3;Y\r\n\"say \"\"hi\"\"\";-0.25;-17;N\r\n"
       "\"\";;;N\r\n"},
      {&plugins.Split(), "", "", false,
       "Smith, J             12.53          Y\r\nsay \"hi\"            -0.25-17        N\r\n"
       "                                    N\r\n"},
      {&plugins.Column(), "", "", true,
       "Smith, J  12.5           3          Y\r\nsay \"hi\"  -0.25          -17        N\r\n"
       "                                    N\r\n"},
  };
  for (const TCase& c : cases) {
    const std::string file = folder / "out.txt";
    std::string error;
    ASSERT_EQ(c.Plugin->Export(ExportDocument(file, c.Delimiter, c.Quote, c.Titles, rows), error), EI_OK) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFileText(file), c.Expected) << c.Plugin->Description << " '" << c.Delimiter << "'";
  }
}

// The bytes every plug-in writes for every option, whatever the pieces the
// document arrives in: quotes, delimiters, line breaks and memos, empty
// values, text beyond ASCII, and thousands of rows across every piece's
// edge. The files of the few rows are given whole; those of the many rows
// by their length and a digest of their bytes.
TEST(TextPluginsTest, ExportBytesStayTheSameInAnyPieces) {
  TPlugins plugins;
  TTempFolder folder;
  const std::vector<TExportFieldDesc> memoFields = {
      {"Name", "S", "30", ""}, {"Amount", "F", "15", "2"}, {"Kept", "B", "1", ""}, {"Notes", "M", "0", ""}};
  const std::vector<TExportFieldDesc> plainFields = {
      {"Name", "S", "20", ""}, {"Amount", "F", "15", "2"}, {"Count", "I", "0", ""}, {"Kept", "B", "1", ""}};
  // Values a quoting format carries whole: the field delimiters, quotes and
  // line breaks of every option, markup, blanks.
  const std::vector<std::vector<std::string>> quotedRows = {
      {"Smith, J", "12.5", "Y", "line one\r\nline two"},
      {"say \"hi\" it's", "", "N", "a;b\tc,d"},
      {"Caf\xC3\xA9 Noir \xE2\x98\x95", "1234567.25", "Y", "lf\nonly, cr\ronly"},
      {"", "", "N", ""},
      {"  <spaced> & ", "-3", "N", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6"},
  };
  // Values every format writes: no delimiter, no line break, within their
  // columns.
  const std::vector<std::vector<std::string>> plainRows = {
      {"Smith J", "12.5", "3", "Y"},
      {"say \"hi\" it's", "", "-17", "N"},
      {"Caf\xC3\xA9 Noir \xE2\x98\x95", "1234567.25", "", "Y"},
      {"", "", "", "N"},
      {"  <spaced> & ", "-3", "2147483647", "N"},
  };
  struct TCase {
    TEIPluginRecClass* Plugin;
    TTransferOptions Options;  // the file is set below
    bool Quoted;               // the rows with every kind of value
    std::string Expected;      // the few rows' file
    std::size_t ManyLength;    // the many rows' file
    std::uint64_t ManyDigest;
  };
  const TCase cases[] = {
      {&plugins.Comma(),
       {"", "", "", true},
       true,
       "Name,Amount,Kept,Notes\r\n"
       "\"Smith, J\",12.5,Y,\"line one\r\n"
       "line two\"\r\n"
       "\"say \"\"hi\"\" it's\",,N,\"a;b\tc,d\"\r\n"
       "Caf\xC3\xA9 Noir \xE2\x98\x95,1234567.25,Y,\"lf\nonly, cr\ronly\"\r\n"
       ",,N,\r\n"
       "  <spaced> & ,-3,N,\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6\r\n",
       68514,
       7762000335632038298u},
      {&plugins.Comma(),
       {"", "", "", false},
       true,
       "\"Smith, J\",12.5,Y,\"line one\r\n"
       "line two\"\r\n"
       "\"say \"\"hi\"\" it's\",,N,\"a;b\tc,d\"\r\n"
       "Caf\xC3\xA9 Noir \xE2\x98\x95,1234567.25,Y,\"lf\nonly, cr\ronly\"\r\n"
       ",,N,\r\n"
       "  <spaced> & ,-3,N,\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6\r\n",
       68490,
       8780512414590857787u},
      {&plugins.Split(),
       {"", ";", "34", true},
       true,
       "\"Name\";\"Amount\";\"Kept\";\"Notes\"\r\n"
       "\"Smith, J\";12.5;Y;\"line one\r\n"
       "line two\"\r\n"
       "\"say \"\"hi\"\" it's\";;N;\"a;b\tc,d\"\r\n"
       "\"Caf\xC3\xA9 Noir \xE2\x98\x95\";1234567.25;Y;\"lf\nonly, cr\ronly\"\r\n"
       "\"\";;N;\"\"\r\n"
       "\"  <spaced> & \";-3;N;\"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6\"\r\n",
       72522,
       9662316065834775149u},
      {&plugins.Split(),
       {"", "TAB", "39", false},
       true,
       "'Smith, J'\t12.5\tY\t'line one\r\n"
       "line two'\r\n"
       "'say \"hi\" it''s'\t\tN\t'a;b\tc,d'\r\n"
       "'Caf\xC3\xA9 Noir \xE2\x98\x95'\t1234567.25\tY\t'lf\nonly, cr\ronly'\r\n"
       "''\t\tN\t''\r\n"
       "'  <spaced> & '\t-3\tN\t'\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6'\r\n",
       72090,
       15467026432944672875u},
      {&plugins.Split(),
       {"", "TAB", "", true},
       false,
       "Name\tAmount\tCount\tKept\r\n"
       "Smith J\t12.5\t3\tY\r\n"
       "say \"hi\" it's\t\t-17\tN\r\n"
       "Caf\xC3\xA9 Noir \xE2\x98\x95\t1234567.25\t\tY\r\n"
       "\t\t\tN\r\n"
       "  <spaced> & \t-3\t2147483647\tN\r\n",
       48114,
       6994070887801606299u},
      {&plugins.Split(),
       {"", "|", "", false},
       false,
       "Smith J|12.5|3|Y\r\n"
       "say \"hi\" it's||-17|N\r\n"
       "Caf\xC3\xA9 Noir \xE2\x98\x95|1234567.25||Y\r\n"
       "|||N\r\n"
       "  <spaced> & |-3|2147483647|N\r\n",
       48090,
       14242454185689476465u},
      {&plugins.Split(),
       {"", "", "", false},
       false,
       "Smith J                        12.53          Y\r\n"
       "say \"hi\" it's                      -17        N\r\n"
       "Caf\xC3\xA9 Noir \xE2\x98\x95              1234567.25           Y\r\n"
       "                                              N\r\n"
       "  <spaced> &                     -32147483647 N\r\n",
       98400,
       13116959994250952875u},
      {&plugins.Column(),
       {"", "", "", false},
       false,
       "Smith J             12.5           3          Y\r\n"
       "say \"hi\" it's                      -17        N\r\n"
       "Caf\xC3\xA9 Noir \xE2\x98\x95         1234567.25                Y\r\n"
       "                                              N\r\n"
       "  <spaced> &        -3             2147483647 N\r\n",
       98400,
       8457306762721444979u},
  };
  const auto digest = [](const std::string& text) {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a, 64 bits
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return hash;
  };
  const std::string file = folder / "out.txt";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Plugin->Description + " '" + c.Options.Delimiter + "' " + c.Options.QuoteChar);
    TTransferOptions options = c.Options;
    options.FileName = file;
    const auto& rows = c.Quoted ? quotedRows : plainRows;
    const auto& fields = c.Quoted ? memoFields : plainFields;
    // The many rows: the few again and again, each name numbered.
    std::vector<std::vector<std::string>> many;
    for (int i = 0; i < 2000; ++i) {
      many.push_back(rows[static_cast<std::size_t>(i) % rows.size()]);
      many.back()[0] = std::to_string(i) + many.back()[0].substr(0, 12);
    }
    const std::string few =
        ExportDocument(file, options.Delimiter, options.QuoteChar, options.TitlesIncluded, rows, fields);
    const std::string lots =
        ExportDocument(file, options.Delimiter, options.QuoteChar, options.TitlesIncluded, many, fields);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{4099}, std::size_t{1} << 16, std::string::npos}) {
      for (const std::string* document : {&few, &lots}) {
        // Small pieces only for the few rows: the many would take long.
        if (piece < 4096 && document == &lots) continue;
        std::size_t at = 0;
        std::string error;
        const std::int32_t result = c.Plugin->Export(
            [&](std::string& out) {
              const std::string part = document->substr(at, piece);
              out += part;
              at += part.size();
              return at < document->size();
            },
            error);
        ASSERT_EQ(result, EI_OK) << error;
        const std::string written = ReadFileText(file);
        if (document == &few) {
          EXPECT_EQ(written, c.Expected) << "pieces of " << piece;
        } else {
          EXPECT_EQ(written.size(), c.ManyLength) << "pieces of " << piece;
          EXPECT_EQ(digest(written), c.ManyDigest) << "pieces of " << piece;
        }
      }
    }
  }
}

// A record written in any other well-formed markup than the host's plain
// one (a comment, a section, a character reference, other quotes or blanks
// in a tag) gives the same line, in the first record, far into the
// document or in the last, and every record after it too.
TEST(TextPluginsTest, RecordsInOtherMarkupGiveTheSameLines) {
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "markup.csv";
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 1500; ++i) rows.push_back({"a&b " + std::to_string(i), "1.5", "2", "Y"});
  const std::string plain = ExportDocument(file, "", "", true, rows);
  std::string error;
  ASSERT_EQ(plugins.Comma().Export(plain, error), EI_OK) << error;
  const std::string expected = ReadFileText(file);
  const std::pair<std::string, std::string> variants[] = {
      {"<field db_id=\"1\">a&amp;b ", "<field db_id='1'>a&amp;b "},
      {"<field db_id=\"1\">a&amp;b ", "<field  db_id=\"1\" >a<![CDATA[&]]>b "},
      {"<field db_id=\"1\">a&amp;b ", "<!-- a comment --><field db_id=\"1\">a&#38;b "},
      {"<field db_id=\"1\">a&amp;b ", "<field db_id=\"1\">a&#x26;b "},
  };
  for (const auto& [from, to] : variants) {
    for (const int record : {0, 1000, 1499}) {
      SCOPED_TRACE(to + " in record " + std::to_string(record));
      std::string document = plain;
      const std::string at = from + std::to_string(record) + "<";
      const std::size_t found = document.find(at);
      ASSERT_NE(found, std::string::npos);
      document.replace(found, from.size(), to);
      std::size_t read = 0;
      ASSERT_EQ(plugins.Comma().Export(
                    [&](std::string& out) {
                      out += document.substr(read, 5000);
                      read = std::min(document.size(), read + 5000);
                      return read < document.size();
                    },
                    error),
                EI_OK)
          << error;
      EXPECT_TRUE(ReadFileText(file) == expected);
    }
  }
}

// A plug-in holds no more memory for more rows: the document arrives made
// piece by piece as the host makes it, and each record goes to the file
// as it is read. Ten times the rows take the same.
TEST(TextPluginsTest, AnExportHoldsNoMoreMemoryForMoreRows) {
  if (!testing_support::THeapPeak::Measured()) GTEST_SKIP() << "the heap is measured through the sanitizer's hooks";
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "many.csv";
  const auto peak = [&](TEIPluginRecClass& plugin, int rows) {
    std::string made;
    std::int64_t bytes = 0;
    {
      TExportDocumentWriter writer(made, {file, "", "", false}, Fields);
      int row = 0;
      std::string error;
      bytes = testing_support::THeapPeak::Of([&] {
        EXPECT_EQ(plugin.Export(
                      [&](std::string& out) {
                        while (made.size() < (std::size_t{1} << 16) && row < rows)
                          writer.AddRow({"name " + std::to_string(row++), "1.5", "2", "Y"});
                        if (row == rows) writer.End();
                        out.swap(made);
                        made.clear();
                        return row < rows;
                      },
                      error),
                  EI_OK)
            << error;
      });
    }
    EXPECT_GE(std::filesystem::file_size(file), static_cast<std::uintmax_t>(rows) * 16);
    return bytes;
  };
  for (TEIPluginRecClass* plugin : {&plugins.Comma(), &plugins.Split(), &plugins.Column()}) {
    SCOPED_TRACE(plugin->Description);
    peak(*plugin, 10);
    const std::int64_t fewer = peak(*plugin, 2000);
    const std::int64_t more = peak(*plugin, 20000);
    EXPECT_LT(more, fewer + (128 << 10)) << fewer;
  }
}

TEST(TextPluginsTest, DetailRecordsGiveOneLineEach) {
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "detail.csv";
  const std::string document =
      "<transfer transfertype=\"Export\"><filename>" + file +
      "</filename><field_records titles_included=\"N\">"
      "<field_description db_id=\"1\"><field_name>Box</field_name><datatype>S</datatype><maxlength>5</maxlength>"
      "</field_description><field_description db_id=\"2\"><field_name>Folder</field_name><datatype>S</datatype>"
      "<maxlength>5</maxlength></field_description></field_records><data_records>"
      "<data_record><field db_id=\"1\">B1</field><detail_records>"
      "<detail_record><field db_id=\"2\">F1</field></detail_record>"
      "<detail_record><field db_id=\"2\">F2</field></detail_record></detail_records></data_record>"
      "<data_record><field db_id=\"1\">B2</field></data_record></data_records></transfer>";
  std::string error;
  ASSERT_EQ(plugins.Comma().Export(document, error), EI_OK) << error;
  EXPECT_EQ(ReadFileText(file), "B1,F1\r\nB1,F2\r\nB2,\r\n");
}

// Whatever a value holds, the file reads back to the same value.
// Each value, as the first of two fields (the second "x"), goes out through
// the comma plug-in and the split plug-in with ";" and with TAB, and comes
// back through the matching import unchanged.
void ExpectDelimitedRoundTrip(TPlugins& plugins, TTempFolder& folder, const std::vector<std::string>& values,
                              const char* nameWidth, bool quoteAll) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& value : values) rows.push_back({value, "x"});
  const std::vector<TExportFieldDesc> fields = {{"Name", "S", nameWidth, ""}, {"Other", "S", "5", ""}};
  struct TCase {
    TEIPluginRecClass* Exporter;
    TEIPluginRecClass* Importer;
    const char* Delimiter;
    const char* Quote;
  };
  const TCase cases[] = {{&plugins.Comma(), &plugins.Importers.Get(0), "", ""},
                         {&plugins.Split(), &plugins.Importers.Get(1), ";", "34"},
                         {&plugins.Split(), &plugins.Importers.Get(1), "TAB", "39"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Exporter->Description) + " '" + c.Delimiter + "'");
    const std::string file = folder / "values.txt";
    std::string error;
    ASSERT_EQ(c.Exporter->Export(ExportDocument(file, c.Delimiter, c.Quote, quoteAll, rows, fields), error), EI_OK)
        << error;
    const auto records = ImportAnswer(*c.Importer, {file, c.Delimiter, c.Quote, quoteAll}, {1, 2}, &error);
    ASSERT_EQ(records.size(), values.size()) << error << "\n" << ReadFileText(file);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(records[i], (std::vector<std::pair<std::string, std::string>>{{"101", values[i]}, {"102", "x"}}))
          << "value " << i;
    }
  }
}

TEST(TextPluginsTest, QuotedValuesReadBackUnchanged) {
  TPlugins plugins;
  TTempFolder folder;
  ExpectDelimitedRoundTrip(plugins, folder,
                           {"plain", "a,b", "say \"hi\"", "cr\ronly", "lf\nonly", "both\r\nends", "  spaced  ", "",
                            "a;b", "\"", ",", "tab\tx"},
                           "60", true);
}

// Every character from 1 to 255 (as the program stores text, in UTF-8), alone,
// between letters and all in one value, and text beyond Latin, goes out
// through the export document and each plug-in and comes back through the
// import answer unchanged; the fixed-length plug-in writes each value as it
// is, padded.
TEST(TextPluginsTest, EveryCharacterTravelsOutAndBackUnchanged) {
  TPlugins plugins;
  TTempFolder folder;
  const auto utf8 = [](int code) {
    return code < 0x80 ? std::string(1, static_cast<char>(code))
                       : std::string{static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
  };
  std::vector<std::string> values;
  std::string all;
  for (int code = 1; code <= 255; ++code) {
    const std::string character = utf8(code);
    all += character;
    if (code > ' ') values.push_back(character);
    values.push_back("a" + character + "z");
  }
  values.push_back(all);
  values.push_back("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xC3\x9F \xF0\x9F\x93\xA6 M\xC3\xBCnchen \xC2\xA7 3");
  ExpectDelimitedRoundTrip(plugins, folder, values, "1000", false);

  const std::vector<TExportFieldDesc> fields = {{"Name", "S", "1000", ""}, {"Other", "S", "5", ""}};
  std::vector<std::vector<std::string>> oneLine;
  std::string expected;
  for (const std::string& value : values) {
    if (value.find_first_of("\r\n") != std::string::npos) continue;
    oneLine.push_back({value, "x"});
    expected += value + std::string(1000 - CharacterCount(value), ' ') + "x    \r\n";
  }
  const std::string file = folder / "columns.txt";
  std::string error;
  ASSERT_EQ(plugins.Column().Export(ExportDocument(file, "", "", false, oneLine, fields), error), EI_OK) << error;
  EXPECT_TRUE(ReadFileText(file) == expected);
}

// Fixed columns are measured in characters: every line of one layout is
// as long as an editor counts it, whatever the values are made of, and a
// value of as many characters as its column fits.
TEST(TextPluginsTest, FixedColumnsArePaddedAndMeasuredInCharacters) {
  TPlugins plugins;
  TTempFolder folder;
  const std::vector<TExportFieldDesc> fields = {{"Name", "S", "10", ""}, {"Amount", "F", "6", "2"}};
  const std::string tenAcute = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  const std::vector<std::string> values = {
      "abc",
      "Caf\xC3\xA9",                                       // two bytes
      "\xF0\x9F\x98\x80x",                                 // four bytes
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",              // three bytes each
      "e\xCC\x81",                                         // a combining mark is a character of its own
      tenAcute,                                            // as many characters as the column, twice its bytes
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",                  // right to left
      "\xF0\xA0\x80\x8B\xF0\xA0\x80\x8B\xF0\xA0\x80\x8B",  // beyond the BMP
  };
  std::vector<std::vector<std::string>> rows;
  for (const std::string& value : values) rows.push_back({value, "1.5"});
  struct TCase {
    TEIPluginRecClass* Plugin;
    bool AmountLeftPadded;
  } cases[] = {{&plugins.Column(), false}, {&plugins.Split(), true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Plugin->Description);
    const std::string file = folder / "columns.txt";
    std::string error;
    ASSERT_EQ(c.Plugin->Export(ExportDocument(file, "", "", false, rows, fields), error), EI_OK) << error;
    std::string expected;
    for (const std::string& value : values)
      expected +=
          value + std::string(10 - CharacterCount(value), ' ') + (c.AmountLeftPadded ? "   1.5" : "1.5   ") + "\r\n";
    EXPECT_EQ(ReadFileText(file), expected);
    ASSERT_NE(c.Plugin->Export(ExportDocument(file, "", "", false, {{tenAcute + "\xC3\xA9", "1"}}, fields), error),
              EI_OK);
    EXPECT_EQ(error, "The value of Name is longer than its column of 10 characters (record 1)");
  }
}

// A value that cannot be written so that it reads back is refused with a
// message, and no half-written file stays behind.
TEST(TextPluginsTest, ValuesThatDoNotFitAreRefused) {
  TPlugins plugins;
  TTempFolder folder;
  struct TCase {
    TEIPluginRecClass* Plugin;
    const char* Delimiter;
    std::vector<std::string> Row;
    std::string Error;
  };
  const TCase cases[] = {
      {&plugins.Column(),
       "",
       {"longer than ten", "1", "2", "Y"},
       "The value of Name is longer than its column of 10 characters (record 2)"},
      {&plugins.Column(),
       "",
       {"a", "1234567890123456", "2", "Y"},
       "The value of Amount is longer than its column of 15 characters (record 2)"},
      {&plugins.Column(),
       "",
       {"two\nlines", "1", "2", "Y"},
       "The value of Name holds a line break and cannot be written in a fixed column (record 2)"},
      {&plugins.Split(),
       "",
       {"longer than ten", "1", "2", "Y"},
       "The value of Name is longer than its column of 10 characters (record 2)"},
      {&plugins.Split(),
       ";",
       {"a;b", "1", "2", "Y"},
       "The value of Name holds the field delimiter or a line break and cannot be written without quote marks "
       "(record 2)"},
  };
  for (const TCase& c : cases) {
    const std::string file = folder / "refused.txt";
    std::string error;
    const std::string document = ExportDocument(file, c.Delimiter, "", false, {{"ok", "1", "2", "Y"}, c.Row});
    EXPECT_EQ(c.Plugin->Export(document, error), EI_VALUE_TOO_LONG);
    EXPECT_EQ(error, c.Error);
    EXPECT_FALSE(std::filesystem::exists(file)) << c.Error;
  }
  std::string error;
  EXPECT_EQ(plugins.Comma().Export(ExportDocument("/nonexistent/out.csv", "", "", false, {}), error),
            EI_CANNOT_OPEN_OUTPUT);
  EXPECT_EQ(error, "Cannot open Output file /nonexistent/out.csv\r\nNo such file or directory");
}

// Re-exporting over last month's file: a failure at any point leaves that
// file as it was and nothing else beside it; a success replaces it whole.
TEST(TextPluginsTest, AFailedExportKeepsTheFileItWasToReplace) {
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "monthly.txt";
  const std::string old = "last month\r\n";
  const auto folderNames = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path)) names.push_back(entry.path().filename());
    return names;
  };
  const std::vector<std::vector<std::string>> tooLong = {{"ok", "1", "2", "Y"}, {"longer than ten", "1", "2", "Y"}};
  struct TCase {
    const char* Name;
    TEIPluginRecClass* Plugin;
    std::string Document;
  };
  std::string malformed = ExportDocument(file, "", "", false, {{"ok", "1", "2", "Y"}, {"b", "1", "2", "Y"}});
  malformed.resize(malformed.size() - 40);
  const TCase cases[] = {
      {"a value too long for its column", &plugins.Column(), ExportDocument(file, "", "", false, tooLong)},
      {"a line break in an unquoted field", &plugins.Split(),
       ExportDocument(file, ";", "", false, {{"ok", "1", "2", "Y"}, {"two\nlines", "1", "2", "Y"}})},
      {"a document that breaks off", &plugins.Comma(), malformed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileText(file, old);
    std::string error;
    EXPECT_NE(c.Plugin->Export(c.Document, error), EI_OK);
    EXPECT_EQ(ReadFileText(file), old);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"monthly.txt"});
  }
  // A document another writer broke is placed by its record and field.
  std::string broken = ExportDocument(file, "", "", false, {{"ok", "1", "2", "Y"}, {"b", "1", "2", "Y"}});
  broken.replace(broken.find(">b<"), 3, ">\x01<");
  std::string error;
  EXPECT_EQ(plugins.Comma().Export(broken, error), EI_FAILED);
  EXPECT_EQ(error, "The export document is not complete: not well-formed (invalid token) in record 2, field Name");
  EXPECT_EQ(ReadFileText(file), old);

  ASSERT_EQ(plugins.Comma().Export(ExportDocument(file, "", "", false, {{"new", "1", "2", "Y"}}), error), EI_OK)
      << error;
  EXPECT_EQ(ReadFileText(file), "new,1,2,Y\r\n");
  EXPECT_EQ(folderNames(), std::vector<std::string>{"monthly.txt"});

  // Through a link, the file it names is replaced, or made when it does not
  // exist yet, and the link stays; a link may name a link.
  const std::string link = folder / "link.txt";
  std::filesystem::create_symlink(file, link);
  ASSERT_EQ(plugins.Comma().Export(ExportDocument(link, "", "", false, {{"linked", "1", "2", "Y"}}), error), EI_OK)
      << error;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFileText(file), "linked,1,2,Y\r\n");
  mkdir((folder / "sub").c_str(), 0700);
  std::filesystem::create_symlink("sub/missing.txt", folder / "dangling.txt");
  std::filesystem::create_symlink("dangling.txt", folder / "second.txt");
  for (const char* name : {"dangling.txt", "second.txt"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(plugins.Comma().Export(ExportDocument(folder / name, "", "", false, {{name, "1", "2", "Y"}}), error),
              EI_OK)
        << error;
    EXPECT_TRUE(std::filesystem::is_symlink(folder / name));
    EXPECT_EQ(ReadFileText(folder / "sub/missing.txt"), std::string(name) + ",1,2,Y\r\n");
  }
  EXPECT_EQ(FolderNames(folder.Path + "sub"), std::vector<std::string>{"missing.txt"});
}

// The new file of an export killed half-way stays beside the old one until
// the next export to that name, which removes it; one that another export
// is still writing (it holds a lock on it) stays.
TEST(TextPluginsTest, TheNewFileOfAKilledExportGoesAtTheNextExport) {
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "boxes.csv";
  WriteFileText(file, "last month\r\n");
  EXPECT_EQ(KilledExport(plugins.Comma(), file, [] {}), TChildEnd::Killed);
  std::vector<std::string> names = FolderNames(folder.Path);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "boxes.csv");
  EXPECT_TRUE(names[1].starts_with("boxes.csv.export-")) << names[1];
  EXPECT_EQ(ReadFileText(file), "last month\r\n");

  // Another export's, still being written; and files of other names.
  const std::string writing = folder / "boxes.csv.export-Writer";
  WriteFileText(writing, "new,");
  WriteFileText(folder / "boxes.csv.export-other", "");
  WriteFileText(folder / "other.csv.export-abcdef", "");
  THeldChild writer([&] {
    const int fd = open(writing.c_str(), O_RDONLY);
    return fd >= 0 && flock(fd, LOCK_EX) == 0;
  });
  ASSERT_TRUE(writer.Succeeded());
  std::string error;
  ASSERT_EQ(plugins.Comma().Export(ExportDocument(file, "", "", false, {{"new", "1", "2", "Y"}}), error), EI_OK)
      << error;
  EXPECT_EQ(ReadFileText(file), "new,1,2,Y\r\n");
  EXPECT_EQ(FolderNames(folder.Path), (std::vector<std::string>{"boxes.csv", "boxes.csv.export-Writer",
                                                                "boxes.csv.export-other", "other.csv.export-abcdef"}));
  writer.Release();
}

// Only a regular file is replaced by a new one: a named pipe or a device
// node is written in place and stays what it is.
TEST(TextPluginsTest, AnExportWritesPipesAndDevicesInPlace) {
  TPlugins plugins;
  TTempFolder folder;
  const std::vector<std::vector<std::string>> rows = {{"new", "1", "2", "Y"}};
  const std::string pipe = folder / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Nothing reads it: said at once, never waited on.
  std::string unread;
  EXPECT_EQ(plugins.Comma().Export(ExportDocument(pipe, "", "", false, rows), unread), EI_CANNOT_OPEN_OUTPUT);
  EXPECT_EQ(unread, "Cannot open Output file " + pipe + "\r\nNo program is reading from this named pipe");
  // The reading end is open first, so that the export's opening does not
  // wait; what it writes waits in the pipe until read.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string error;
  EXPECT_EQ(plugins.Comma().Export(ExportDocument(pipe, "", "", false, rows), error), EI_OK) << error;
  char piped[64] = {};
  EXPECT_EQ(std::string(piped, static_cast<std::size_t>(std::max<ssize_t>(read(reader, piped, sizeof piped), 0))),
            "new,1,2,Y\r\n");
  close(reader);
  struct stat info {};
  ASSERT_EQ(lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  // A node like /dev/null in the user's own folder; making one needs root.
  const std::string device = folder / "null";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no device node: not root";
  EXPECT_EQ(plugins.Column().Export(ExportDocument(device, "", "", false, rows), error), EI_OK) << error;
  ASSERT_EQ(lstat(device.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  // Nothing was made beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path), {}), 2);
}

// A file the user may write in a folder he may not create files in is
// written in place, after a copy of its old content is on disk in the
// user's data folder. An export to it that fails puts the old content back,
// one that succeeds replaces it, and neither leaves the copy; an export
// killed half-way leaves the copy, whole, for the user to take back.
TEST(TextPluginsTest, AnExportWritesInPlaceWhereTheFolderForbidsANewFile) {
  std::string why;
  const std::optional<TAccount> user = SecondAccount(why);
  if (!user) GTEST_SKIP() << why;
  TPlugins plugins;
  TTempFolder folder;
  TTempFolder data;
  ASSERT_EQ(chmod(data.Path.c_str(), 0777), 0);
  const std::string copies = data.Path + "Cartavelo/Export Copies/";
  const std::string file = folder / "monthly.txt";
  std::string old;
  for (int i = 0; i < 2000; ++i) old += "last month " + std::to_string(i) + "\r\n";
  WriteFileText(file, old);
  OpenForReading(folder.Path);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  const auto asUser = [&] {
    ASSERT_TRUE(BecomeAccount(*user));
    setenv("XDG_DATA_HOME", data.Path.c_str(), 1);
  };
  const std::vector<std::vector<std::string>> tooLong = {{"ok", "1", "2", "Y"}, {"longer than ten", "1", "2", "Y"}};
  EXPECT_EQ(InChildProcess([&] {
              asUser();
              std::string error;
              if (plugins.Column().Export(ExportDocument(file, "", "", false, tooLong), error) != EI_VALUE_TOO_LONG)
                return 2;
              return ReadFileText(file) == old ? 0 : 3;
            }),
            0);
  EXPECT_EQ(FolderNames(folder.Path), std::vector<std::string>{"monthly.txt"});
  EXPECT_EQ(FolderNames(copies), std::vector<std::string>{});

  // Killed in the middle of writing a long export over it.
  EXPECT_EQ(KilledExport(plugins.Comma(), file, asUser), TChildEnd::Killed);
  const std::string written = ReadFileText(file);
  EXPECT_TRUE(written.starts_with("new,1,2,Y\r\n")) << written.substr(0, 40);
  const std::vector<std::string> kept = FolderNames(copies);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("monthly.txt.")) << kept[0];
  EXPECT_EQ(ReadFileText(copies + kept[0]), old);

  EXPECT_EQ(InChildProcess([&] {
              asUser();
              std::string error;
              if (plugins.Comma().Export(ExportDocument(file, "", "", false, {{"new", "1", "2", "Y"}}), error) != EI_OK)
                return 4;
              return ReadFileText(file) == "new,1,2,Y\r\n" ? 0 : 5;
            }),
            0);
  EXPECT_EQ(FolderNames(folder.Path), std::vector<std::string>{"monthly.txt"});
  EXPECT_EQ(FolderNames(copies), kept);

  // With no place for a copy, the file is refused untouched.
  WriteFileText(file, old);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(InChildProcess([&] {
              asUser();
              setenv("XDG_DATA_HOME", (folder.Path + "no copies").c_str(), 1);
              std::string error;
              if (plugins.Comma().Export(ExportDocument(file, "", "", false, {{"new", "1", "2", "Y"}}), error) !=
                  EI_CANNOT_OPEN_OUTPUT)
                return 6;
              EXPECT_EQ(error, "Cannot open Output file " + file +
                                   "\r\nThe folder does not allow a new file beside it, and no copy of the old file "
                                   "could be kept in " +
                                   folder.Path + "no copies/Cartavelo/Export Copies: Permission denied");
              return ReadFileText(file) == old ? 0 : 7;
            }),
            0);
}

TEST(TextPluginsTest, ImportReadsLineEndsQuotesAndTitles) {
  TPlugins plugins;
  TTempFolder folder;
  TEIPluginRecClass& comma = plugins.Importers.Get(0);
  TEIPluginRecClass& split = plugins.Importers.Get(1);
  using TRecords = std::vector<std::vector<std::pair<std::string, std::string>>>;
  struct TCase {
    TEIPluginRecClass* Plugin;
    std::string Text;
    TTransferOptions Options;
    std::vector<int> Columns;
    TRecords Expected;
  };
  const std::string file = folder / "in.txt";
  const TCase cases[] = {
      {&comma, "Name\r\nAlpha\r\nBeta\r\n", {file, "", "", true}, {1}, {{{"101", "Alpha"}}, {{"101", "Beta"}}}},
      {&comma, "Alpha\nBeta\n", {file, "", "", false}, {1}, {{{"101", "Alpha"}}, {{"101", "Beta"}}}},
      {&comma, "Alpha\r\nBeta", {file, "", "", false}, {1}, {{{"101", "Alpha"}}, {{"101", "Beta"}}}},
      {&comma,
       "x,\"a,b\",\"\"\r\n\r\n,,z\r\n",
       {file, "", "", false},
       {2, 3},
       {{{"102", "a,b"}, {"103", ""}}, {}, {{"102", ""}, {"103", "z"}}}},
      {&comma, "Name\r\n", {file, "", "", true}, {1}, {}},
      {&split,
       "\"a;b\";c\n\nd;e\n",
       {file, ";", "34", false},
       {1, 2},
       {{{"101", "a;b"}, {"102", "c"}}, {{"101", "d"}, {"102", "e"}}}},
      {&split, "a;b\r\n", {file, ";", "", false}, {1, 2}, {{{"101", "a"}, {"102", "b"}}}},
      {&split, "", {file, "TAB", "", false}, {1}, {}},
  };
  for (const TCase& c : cases) {
    WriteFileText(file, c.Text);
    std::string error;
    EXPECT_EQ(ImportAnswer(*c.Plugin, c.Options, c.Columns, &error), c.Expected) << c.Text << " " << error;
  }

  std::string error;
  EXPECT_TRUE(ImportAnswer(comma, {"/nonexistent/in.csv", "", "", false}, {1}, &error).empty());
  EXPECT_EQ(error, "-300:Cannot open Import file /nonexistent/in.csv.\r\nNo such file or directory");
  WriteFileText(file, "\"open quote\r\n");
  ImportAnswer(comma, {file, "", "", false}, {1}, &error);
  EXPECT_EQ(error, "-301:Cannot import file " + file +
                       ".\r\nA problem was encountered parsing the fields in the Import file.\r\n"
                       "A quoted field has no closing quote.");
}

// Files as other programs save them: with a UTF-8 byte-order mark, as
// UTF-16 with its mark in either byte order, or in the Windows ANSI code
// page. Each reads as the same UTF-8 text, in the answer, the count and the
// preview alike.
TEST(TextPluginsTest, ImportReadsByteOrderMarksUtf16AndTheAnsiCodePage) {
  TPlugins plugins;
  TTempFolder folder;
  TEIPluginRecClass& comma = plugins.Importers.Get(0);
  const std::string file = folder / "in.csv";
  const std::string cafe = "Caf\xC3\xA9";
  const auto utf16 = [](std::u16string_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
      const char high = static_cast<char>(unit >> 8);
      const char low = static_cast<char>(unit & 0xFF);
      bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  };
  const std::u16string text16 = u"Alpha,Caf\u00E9\r\n\u65E5\u672C\u8A9E,\U0001F4E6\r\n";
  using TRecords = std::vector<std::vector<std::pair<std::string, std::string>>>;
  const TRecords wide = {{{"101", "Alpha"}, {"102", cafe}},
                         {{"101", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}, {"102", "\xF0\x9F\x93\xA6"}}};
  const struct {
    const char* Name;
    std::string Bytes;
    TRecords Expected;
  } cases[] = {
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "Alpha," +
           cafe + "\r\nBeta,x\r\n",
       {{{"101", "Alpha"}, {"102", cafe}}, {{"101", "Beta"}, {"102", "x"}}}},
      {"UTF-16 little-endian", utf16(text16, false), wide},
      {"UTF-16 big-endian", utf16(text16, true), wide},
      {"Windows-1252",
       "Caf\xE9,\x80 \x93q\x94\r\n\x9F,\x81\r\n",
       {{{"101", cafe}, {"102", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"}},
        {{"101", "\xC5\xB8"}, {"102", "\xC2\x81"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileText(file, c.Bytes);
    std::string error;
    EXPECT_EQ(ImportAnswer(comma, {file, "", "", false}, {1, 2}, &error), c.Expected) << error;
    EXPECT_EQ(comma.RecCount(file, error), 2) << error;
    EXPECT_EQ(comma.FetchRecord(file, 1, "", ""),
              (std::vector<std::string>{c.Expected[0][0].second, c.Expected[0][1].second}));
  }

  std::string error;
  WriteFileText(file, utf16(u"Alpha", false) + std::string("\x00\xDC", 2));
  EXPECT_TRUE(ImportAnswer(comma, {file, "", "", false}, {1}, &error).empty());
  EXPECT_EQ(error, "-301:Cannot import file " + file +
                       ".\r\nThe file is marked as UTF-16 little-endian text but does not hold well-formed UTF-16");
}

// UTF-16 without its byte-order mark, in either order.
std::string UnmarkedUtf16(std::u16string_view text, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// What an import stores is UTF-8 text: a record that is not, or that holds
// a NUL, is refused with its number and the line it starts on, by the
// count and by the import alike, in whatever encoding the file is read.
TEST(TextPluginsTest, ImportRefusesRecordsThatAreNotUtf8TextByNumber) {
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "in.txt";
  const std::string notUtf8 = " holds bytes that are not UTF-8 text (the file is read as UTF-8)";
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Refused;
  } cases[] = {
      {"a Latin-1 byte after the UTF-8 mark",
       "\xEF\xBB\xBF"
       "Alpha\r\nCaf\xE9 after BOM\r\n",
       "Record 2 (line 2)" + notUtf8},
      {"a CESU-8 surrogate pair after the mark",
       "\xEF\xBB\xBF"
       "Alpha\r\n\xED\xA0\xBD\xED\xB8\x80\r\n",
       "Record 2 (line 2)" + notUtf8},
      {"one stray byte in a UTF-8 file",
       "Caf\xC3\xA9\r\nStra\xC3\x9F"
       "e\r\n\"two\r\nlines\"\r\nst\xE9ray\r\n",
       "Record 4 (line 5)" + notUtf8},
      {"an overlong form", "Caf\xC3\xA9\r\n\xC3\xA9\xC3\xA9\r\n\xC0\xAF\r\n", "Record 3 (line 3)" + notUtf8},
      {"a cut character at the end", "Caf\xC3\xA9\r\n\xC3\xA9\xC3\xA9\r\nx\xE6\x97", "Record 3 (line 3)" + notUtf8},
      {"a NUL in a name", std::string("Alpha\r\nAl\0pha\r\n", 15), "Record 2 (line 2) holds a NUL character"},
      {"a NUL in a Windows-1252 file", std::string("Caf\xE9\r\nx\0y\r\n", 11),
       "Record 2 (line 2) holds a NUL character"},
      {"a NUL in UTF-16", "\xFF\xFE" + UnmarkedUtf16(std::u16string(u"ok\r\nA\0B\r\n", 9), false),
       "Record 2 (line 2) holds a NUL character"},
  };
  for (const auto& c : cases) {
    WriteFileText(file, c.Bytes);
    for (const int importer : {0, 1}) {
      TEIPluginRecClass& plugin = plugins.Importers.Get(static_cast<std::uint8_t>(importer));
      SCOPED_TRACE(std::string(c.Name) + ", " + plugin.Description);
      const std::string expected = "Cannot import file " + file +
                                   ".\r\nA problem was encountered parsing the fields in the Import file.\r\n" +
                                   c.Refused;
      std::string error;
      EXPECT_EQ(plugin.RecCount(file, error), 0);
      EXPECT_EQ(error, expected);
      EXPECT_TRUE(ImportAnswer(plugin, {file, "\t", "34", false}, {1}, &error).empty());
      EXPECT_EQ(error, "-301:" + expected);
    }
  }

  // The count names every record it refuses, up to ten.
  std::string many = "Caf";
  for (int i = 0; i < 20; ++i) many += "\xC3\xA9";
  many += "\r\n";
  for (int i = 0; i < 12; ++i) many += "x\r\nb\xE9\r\n";
  WriteFileText(file, many);
  std::string error;
  EXPECT_EQ(plugins.Importers.Get(0).RecCount(file, error), 0);
  std::string listed;
  for (int i = 0; i < 10; ++i)
    listed += "\r\nRecord " + std::to_string(3 + 2 * i) + " (line " + std::to_string(3 + 2 * i) + ")" + notUtf8;
  EXPECT_EQ(error, "Cannot import file " + file +
                       ".\r\nA problem was encountered parsing the fields in the Import file." + listed +
                       "\r\n... and 2 more records");
}

// A character beyond ASCII, a NUL or a stray byte is seen wherever it lies
// in a long name, whichever of the eight bytes the checks take at once it
// falls on: the file is read as UTF-8 for the characters, and the record
// with the NUL or the stray byte is refused.
TEST(TextPluginsTest, EveryByteOfALongNameIsChecked) {
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "in.txt";
  const std::string head =
      "Cannot import file " + file + ".\r\nA problem was encountered parsing the fields in the Import file.\r\n";
  for (std::size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    auto name = [&](const std::string& piece) { return std::string(20, 'n').replace(at, 1, piece) + "\r\n"; };
    const std::string good = name("\xE6\x97\xA5") + name("\xF0\x9F\x93\xA6");
    TEIPluginRecClass& plugin = plugins.Importers.Get(0);
    std::string error;
    WriteFileText(file, good);
    EXPECT_EQ(plugin.RecCount(file, error), 2) << error;
    WriteFileText(file, good + name(std::string(1, '\0')));
    EXPECT_EQ(plugin.RecCount(file, error), 0);
    EXPECT_EQ(error, head + "Record 3 (line 3) holds a NUL character");
    WriteFileText(file, good + name("\xE9"));
    EXPECT_EQ(plugin.RecCount(file, error), 0);
    EXPECT_EQ(error, head + "Record 3 (line 3) holds bytes that are not UTF-8 text (the file is read as UTF-8)");
  }
}

// The encoding is decided once for the whole file and named: UTF-16 is
// known without its mark by its zero bytes, a UTF-8 file with a stray byte
// stays UTF-8, and the count, the preview and the import name it alike.
TEST(TextPluginsTest, ImportNamesTheEncodingTheFileIsReadIn) {
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "in.txt";
  const std::u16string names = u"A\r\nAlpha\r\nBeta\r\nCaf\u00E9\r\n\u65E5\u672C\u8A9E\r\n\U0001F4E6\r\n";
  const std::vector<std::string> utf8Names = {
      "A", "Alpha", "Beta", "Caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xF0\x9F\x93\xA6"};
  // Looks like UTF-16 but for an unpaired surrogate: read as bytes, its
  // NULs are refused.
  const std::string brokenUtf16 = UnmarkedUtf16(u"abcdefghijklmnopq", false) + std::string("\x00\xDC\r\0\n\0", 6);
  // Windows-1252 whose accented capitals before a curly quote or a dash are
  // also well-formed UTF-8 ("\xC9\x92" is U+0252): read as the names they
  // are, alone and among names that are not UTF-8 at all.
  std::string apostrophes, mixed;
  std::vector<std::string> apostropheNames, mixedNames;
  for (int i = 1; i <= 60; ++i) {
    apostrophes += "ANDR\xC9\x92S FILES " + std::to_string(i) + "\r\n";
    apostropheNames.push_back("ANDR\xC3\x89\xE2\x80\x99S FILES " + std::to_string(i));
  }
  mixed = apostrophes;
  mixedNames = apostropheNames;
  for (int i = 1; i <= 50; ++i) {
    mixed += i <= 20 ? "REN\xC9\x96PARIS " + std::to_string(i) + "\r\n" : "CAF\xC9 " + std::to_string(i) + "\r\n";
    mixedNames.push_back(i <= 20 ? "REN\xC3\x89\xE2\x80\x93PARIS " + std::to_string(i)
                                 : "CAF\xC3\x89 " + std::to_string(i));
  }
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Encoding;
    std::vector<std::string> Records;
  } cases[] = {
      {"UTF-8",
       "Caf\xC3\xA9\r\nStra\xC3\x9F"
       "e\r\n",
       "UTF-8",
       {"Caf\xC3\xA9",
        "Stra\xC3\x9F"
        "e"}},
      {"Windows-1252",
       "Caf\xE9\r\nStra\xDF"
       "e\r\n",
       "Windows-1252",
       {"Caf\xC3\xA9",
        "Stra\xC3\x9F"
        "e"}},
      {"UTF-16 little-endian without a mark", UnmarkedUtf16(names, false),
       "UTF-16 little-endian, recognised without a byte-order mark", utf8Names},
      {"UTF-16 big-endian without a mark", UnmarkedUtf16(names, true),
       "UTF-16 big-endian, recognised without a byte-order mark", utf8Names},
      {"UTF-16 with its mark", "\xFF\xFE" + UnmarkedUtf16(names, false), "UTF-16 little-endian", utf8Names},
      {"zeros on every other byte, not UTF-16", brokenUtf16, "Windows-1252", {}},
      {"Windows-1252 that is also UTF-8", apostrophes, "Windows-1252", apostropheNames},
      {"Windows-1252 partly also UTF-8", mixed, "Windows-1252", mixedNames},
      {"UTF-8 of rare letters",
       "\xC8\x98tefan \xC8\x9B"
       "ar\xC4\x83\r\n\xC9\x92 \xCB\x90\r\n",
       "UTF-8",
       {"\xC8\x98tefan \xC8\x9B"
        "ar\xC4\x83",
        "\xC9\x92 \xCB\x90"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileText(file, c.Bytes);
    TEIPluginRecClass& comma = plugins.Importers.Get(0);
    std::string error;
    std::vector<std::vector<std::pair<std::string, std::string>>> expected;
    for (const std::string& name : c.Records) expected.push_back({{"101", name}});
    if (!c.Records.empty()) {
      EXPECT_EQ(comma.RecCount(file, error), static_cast<std::int32_t>(c.Records.size())) << error;
      EXPECT_EQ(comma.FileEncoding(), c.Encoding);
      EXPECT_EQ(comma.FetchRecord(file, 2, "", ""), std::vector<std::string>{c.Records[1]});
      EXPECT_EQ(comma.FileEncoding(), c.Encoding);
    }
    EXPECT_EQ(ImportAnswer(comma, {file, "", "", false}, {1}, &error), expected) << error;
    EXPECT_EQ(comma.FileEncoding(), c.Encoding);
  }
}

// A file of an older system ends at its Ctrl-Z, or before the NUL bytes
// that fill it to its last block: neither is a record, nor part of one.
TEST(TextPluginsTest, ImportEndsAtTheEndMarkOrPaddingOfOlderFiles) {
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "old.txt";
  const std::string nuls(500, '\0');
  const struct {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Names;
  } cases[] = {
      {"a Ctrl-Z after the last line", "Alpha\r\nBeta\r\n\x1A", {"Alpha", "Beta"}},
      {"a Ctrl-Z ending the last line", "Alpha\r\nBeta\x1A", {"Alpha", "Beta"}},
      {"NUL padding", "Alpha\r\nBeta\r\n" + nuls, {"Alpha", "Beta"}},
      {"a Ctrl-Z, then NUL padding", "Caf\xE9\r\nBeta\r\n\x1A" + nuls, {"Caf\xC3\xA9", "Beta"}},
      {"UTF-8 with its mark and a Ctrl-Z",
       "\xEF\xBB\xBF"
       "Caf\xC3\xA9\r\n\x1A\x1A",
       {"Caf\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    WriteFileText(file, c.Bytes);
    std::vector<std::vector<std::pair<std::string, std::string>>> expected;
    for (const std::string& name : c.Names) expected.push_back({{"101", name}});
    for (const int importer : {0, 1}) {
      TEIPluginRecClass& plugin = plugins.Importers.Get(static_cast<std::uint8_t>(importer));
      SCOPED_TRACE(std::string(c.Name) + ", " + plugin.Description);
      std::string error;
      EXPECT_EQ(plugin.RecCount(file, error), static_cast<std::int32_t>(c.Names.size())) << error;
      EXPECT_EQ(ImportAnswer(plugin, {file, "", "", false}, {1}, &error), expected) << error;
    }
  }
}

// Comments of any length a person writes go out and come back whole, with
// the fields after them; a record the import could not hold is refused by
// the export.
TEST(TextPluginsTest, LongCommentsReadBack) {
  TPlugins plugins;
  TTempFolder folder;
  std::string paragraph;
  for (int i = 0; i < 40; ++i)
    paragraph += "Box " + std::to_string(i) + " holds \"letters\", ledgers; \xC3\xA9t\xC3\xA9\r\n";
  std::string comment;
  while (comment.size() < 1200 * 1024) comment += paragraph;
  const std::vector<std::string> comments = {comment.substr(0, 300 * 1024), comment};
  const std::string file = folder / "comments.csv";
  const std::vector<TExportFieldDesc> fields = {{"Comments", "M", "0", ""}, {"Label", "S", "50", ""}};
  std::string error;
  ASSERT_EQ(plugins.Comma().Export(
                ExportDocument(file, "", "", false, {{comments[0], "first"}, {comments[1], "second"}}, fields), error),
            EI_OK)
      << error;
  TEIPluginRecClass& comma = plugins.Importers.Get(0);
  EXPECT_EQ(comma.RecCount(file, error), 2) << error;
  using TRecords = std::vector<std::vector<std::pair<std::string, std::string>>>;
  const TRecords records = ImportAnswer(comma, {file, "", "", false}, {1, 2}, &error);
  ASSERT_EQ(records.size(), 2u) << error;
  for (std::size_t i = 0; i < comments.size(); ++i) {
    EXPECT_TRUE(records[i][0].first == "101" && records[i][0].second == comments[i]) << i;
    EXPECT_EQ(records[i][1].second, i == 0 ? "first" : "second");
  }

  transfer::TDataDescListClass record;
  record.Add(std::make_unique<transfer::TDataDescRecClass>("1", "Comments", "M", "0", ""));
  record.Add(std::make_unique<transfer::TDataDescRecClass>("2", "More", "M", "0", ""));
  record.Get(0)->Value.assign(TRecordReader::MaxRecordBytes / 2 + 1, 'a');
  record.Get(1)->Value.assign(TRecordReader::MaxRecordBytes / 2, 'b');
  std::string line;
  EXPECT_FALSE(transfer::FormatLine({transfer::TTextKind::Comma}, record, false, "", '"', line, error));
  EXPECT_EQ(error, "The record is longer than the " + std::to_string(TRecordReader::MaxRecordBytes) +
                       " bytes an import of the file could read back");

  // Values that take the most room a comma line gives them: quote marks
  // alone, each doubled and the whole quoted; and empty values beside them.
  record.Get(0)->Value = "\"\"\"";
  record.Get(1)->Value.clear();
  ASSERT_TRUE(transfer::FormatLine({transfer::TTextKind::Comma}, record, false, "", '"', line, error)) << error;
  EXPECT_EQ(line, "\"\"\"\"\"\"\"\",");
  record.Get(0)->Value.clear();
  record.Get(1)->Value = "\",\r\n";
  ASSERT_TRUE(transfer::FormatLine({transfer::TTextKind::Comma}, record, false, "", '"', line, error)) << error;
  EXPECT_EQ(line, ",\"\"\",\r\n\"");
}

// A delimiter is a character, however many bytes it takes; one equal to the
// quote character is refused before anything is written or read; the
// record count reads quotes as the preview does.
TEST(TextPluginsTest, DelimitersAreCharactersAndDifferFromTheQuote) {
  TPlugins plugins;
  TTempFolder folder;
  TEIPluginRecClass& split = plugins.Importers.Get(1);
  const std::string file = folder / "values.txt";
  const std::string degrees =
      "Temp 20\xC2\xB0"
      "C";
  const std::string munich = "M\xC3\xBCnchen \xC2\xA7 3";
  const std::vector<TExportFieldDesc> fields = {{"A", "S", "30", ""}, {"B", "S", "30", ""}, {"C", "S", "30", ""}};
  const struct {
    const char* Quote;
    std::vector<std::vector<std::string>> Rows;
  } cases[] = {
      {"34", {{degrees, munich, "x"}, {"\xC2\xA7", "\xC2\xA7\xC2\xA7", ""}}},
      {"", {{degrees, "M\xC3\xBCnchen", "x"}, {"\xC2\xB0", "", "\xC3\xA9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Quote);
    std::string error;
    ASSERT_EQ(plugins.Split().Export(ExportDocument(file, "\xC2\xA7", c.Quote, false, c.Rows, fields), error), EI_OK)
        << error;
    const auto records = ImportAnswer(split, {file, "\xC2\xA7", c.Quote, false}, {1, 2, 3}, &error);
    ASSERT_EQ(records.size(), c.Rows.size()) << error << "\n" << ReadFileText(file);
    for (std::size_t r = 0; r < c.Rows.size(); ++r) {
      EXPECT_EQ(records[r], (std::vector<std::pair<std::string, std::string>>{
                                {"101", c.Rows[r][0]}, {"102", c.Rows[r][1]}, {"103", c.Rows[r][2]}}));
    }
    EXPECT_EQ(split.FetchRecord(file, 1, "\xC2\xA7", *c.Quote == '\0' ? "" : "\""), c.Rows[0]);
  }

  const std::vector<std::vector<std::string>> rows = {{degrees, munich, "x"}};
  WriteFileText(file, "last month\r\n");
  for (const auto& [delimiter, quote] : {std::pair{"\"", "34"}, std::pair{"'", "39"}}) {
    SCOPED_TRACE(delimiter);
    std::string error;
    EXPECT_EQ(plugins.Split().Export(ExportDocument(file, delimiter, quote, false, rows, fields), error), EI_FAILED);
    EXPECT_EQ(error, "The field delimiter cannot be the quote character");
    EXPECT_EQ(ReadFileText(file), "last month\r\n");
    EXPECT_TRUE(ImportAnswer(split, {file, delimiter, quote, false}, {1}, &error).empty());
    EXPECT_EQ(error, "-1:The field delimiter cannot be the quote character");
  }

  // A TAB file without quoting whose field starts with a quote mark.
  WriteFileText(file, "\"Quoted\tplain\r\nnext\tline\r\n");
  std::string error;
  EXPECT_EQ(split.FetchRecord(file, 1, "\t", ""), (std::vector<std::string>{"\"Quoted", "plain"}));
  EXPECT_EQ(split.RecCount(file, error), 2) << error;
  EXPECT_THROW(split.FetchRecord(file, 1, "\t", "\""), EExportImportError);
  EXPECT_EQ(split.RecCount(file, error), 0);
}

TEST(TextPluginsTest, RecordCountsAndSampleRecords) {
  TPlugins plugins;
  TTempFolder folder;
  TEIPluginRecClass& comma = plugins.Importers.Get(0);
  TEIPluginRecClass& split = plugins.Importers.Get(1);
  const std::string file = folder / "in.txt";
  WriteFileText(file, "Name,Size\r\n\"Smith, J\",3\r\nJones,\"4\"\r\n");
  std::string error;
  EXPECT_EQ(comma.RecCount(file, error), 3);
  EXPECT_EQ(comma.FetchRecord(file, 1, "", ""), (std::vector<std::string>{"Name", "Size"}));
  EXPECT_EQ(comma.FetchRecord(file, 2, "", ""), (std::vector<std::string>{"Smith, J", "3"}));
  EXPECT_EQ(comma.FetchRecord(file, 4, "", ""), std::vector<std::string>{});

  WriteFileText(file, "a\tb\n\nc\t\"d\te\"\n");
  EXPECT_EQ(split.RecCount(file, error), 2);
  EXPECT_EQ(split.FetchRecord(file, 2, "\t", "\""), (std::vector<std::string>{"c", "d\te"}));
  EXPECT_EQ(split.FetchRecord(file, 2, "\t", ""), (std::vector<std::string>{"c", "\"d", "e\""}));
  WriteFileText(file, "");
  EXPECT_EQ(split.RecCount(file, error), 1);

  EXPECT_EQ(comma.RecCount("/nonexistent/in.csv", error), 0);
  EXPECT_EQ(error, "Cannot open Import file /nonexistent/in.csv.\r\nNo such file or directory");
  EXPECT_THROW(comma.FetchRecord("/nonexistent/in.csv", 1, "", ""), EExportImportError);
}

// A file several times the plug-ins' piece of 64 KB, with a quoted field
// whose line break lies across the first piece's end: the answer, the
// count and the preview each read every record whole.
TEST(TextPluginsTest, AFileLongerThanAPieceReadsRecordsAcrossPieces) {
  TPlugins plugins;
  TTempFolder folder;
  TEIPluginRecClass& comma = plugins.Importers.Get(0);
  const std::string file = folder / "in.csv";
  std::string text = "Name,Note\r\n";
  std::vector<std::vector<std::string>> expected;
  const auto add = [&](const std::string& name, const std::string& note, const std::string& line) {
    text += line;
    expected.push_back({name, note});
  };
  constexpr std::size_t Piece = 65'536;
  for (int n = 0; text.size() < Piece - 40; ++n)
    add("Name " + std::to_string(n), "plain", "Name " + std::to_string(n) + ",plain\r\n");
  // The quoted field's CR is the piece's last byte, its LF the next one's first.
  const std::string pad(Piece - text.size() - 6, 'p');
  add(pad, "two\r\nlines", pad + ",\"two\r\nlines\"\r\n");
  ASSERT_EQ(text.substr(Piece - 1, 2), "\r\n");
  const std::size_t across = expected.size();
  for (int n = 0; text.size() < 3 * Piece; ++n)
    add("After " + std::to_string(n), "x \"q\"", "After " + std::to_string(n) + ",\"x \"\"q\"\"\"\r\n");
  WriteFileText(file, text);

  std::string error;
  const auto answer = ImportAnswer(comma, {file, "", "", true}, {1, 2}, &error);
  ASSERT_EQ(answer.size(), expected.size()) << error;
  for (std::size_t n = 0; n < expected.size(); ++n)
    ASSERT_EQ(answer[n],
              (std::vector<std::pair<std::string, std::string>>{{"101", expected[n][0]}, {"102", expected[n][1]}}))
        << "record " << n;
  EXPECT_EQ(comma.RecCount(file, error), static_cast<std::int32_t>(expected.size()) + 1) << error;
  // The preview shows a line break inside a value as a space.
  EXPECT_EQ(comma.FetchRecord(file, static_cast<std::int32_t>(across) + 1, "", ""),
            (std::vector<std::string>{pad, "two  lines"}));
  EXPECT_EQ(comma.FetchRecord(file, static_cast<std::int32_t>(expected.size()) + 1, "", ""), expected.back());
}

// The import answer a plug-in writes, byte for byte.
TEST(TextPluginsTest, ImportAnswerGoldenBytes) {
  TPlugins plugins;
  TTempFolder folder;
  const std::string file = folder / "answer.csv";
  WriteFileText(file, "Code,Name\r\n7,\"A & B <c>\"\r\n8,\r\n");
  TEIMemoryStream stream;
  WriteImportRequest(stream.Data, {file, "", "", true}, {{1, "Label Name", "S", "50", "", 2}});
  std::string error;
  ASSERT_EQ(plugins.Importers.Get(0).Import(stream, error), EI_OK) << error;
  EXPECT_EQ(stream.Data,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<transfer transfertype=\"Import\">\r\n"
            "  <data_records>\r\n"
            "    <data_record>\r\n"
            "      <field db_id=\"1\">A &amp; B &lt;c&gt;</field>\r\n"
            "    </data_record>\r\n"
            "    <data_record>\r\n"
            "      <field db_id=\"1\"/>\r\n"
            "    </data_record>\r\n"
            "  </data_records>\r\n"
            "</transfer>\r\n");
}

}  // namespace
}  // namespace cartavelo
