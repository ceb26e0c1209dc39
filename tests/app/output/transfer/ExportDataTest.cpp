#include "app/output/transfer/ExportData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/TLabelName.h"
#include "app/output/transfer/ImportData.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/DateTime.h"
#include "tests/app/data/RecTestSupport.h"
#include "tests/app/output/transfer/FolderDetailsFixture.h"
#include "tests/app/output/transfer/HeapPeak.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::testing_support::ReadFileText;
using testing_support::TRecordTablesTest;

// The small office of FolderDetailsFixture.h.
class ExportDataTest : public TRecordTablesTest {
 protected:
  ExportDataTest() {
    CreateTables(DataFolder, false, nullptr);
    for (const TTableSchema& schema : AppTables()) {
      if (TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    State.ProgramDateFormat = "mm/dd/yyyy";
    for (const testing_support::TFixtureRow& row : testing_support::FolderDetailsRows()) Add(row.Table, row.Values);
  }
  ~ExportDataTest() override { ReleaseWorkstationSlot(*Module); }

  void Add(const std::string& table, const std::vector<std::pair<std::string, std::string>>& values) {
    TBriselTable& t = *Module->Table("tbl" + table);
    t.Append();
    for (const auto& [name, value] : values) {
      if (!value.empty()) t.FieldByName(name)->SetAsString(value);
    }
    t.Post();
  }

  std::vector<TExportFieldOffer> Offers(bool memo) {
    return ExportFieldOffers(Context(), TExportDataSet::FolderDetails, memo, false);
  }
  TExportFilter Filter(TExportFilter::TKind kind, const std::string& caption) {
    TExportFilter filter;
    filter.Kind = kind;
    filter.Field = Offer(caption);
    return filter;
  }
  TExportFieldOffer Offer(const std::string& caption) {
    for (const TExportFieldOffer& offer : Offers(true)) {
      if (offer.Caption == caption) return offer;
    }
    ADD_FAILURE() << caption;
    return {};
  }
};

TEST_F(ExportDataTest, OffersCaptionedFieldsAndMemosOnlyWhenTaken) {
  std::vector<std::string> captions;
  for (const TExportFieldOffer& offer : Offers(true)) captions.push_back(offer.Caption + "=" + offer.Column);
  EXPECT_EQ(captions, (std::vector<std::string>{"Folder Name=F.FolderDesc", "Doc Category=D.CategoryDesc",
                                                "Doc Type=T.TypeDesc", "Retention Period=T.Retention",
                                                "Retention Code=T.RetentionPeriod", "Folder Period=P.PeriodDesc",
                                                "Label Name=N.LabelName", "Folder Comments=F.Comments"}));
  EXPECT_EQ(Offers(false).size(), captions.size() - 1);
}

TEST_F(ExportDataTest, FiltersBindTheirValuesAndTextRangesTakeWholePrefixes) {
  struct TCase {
    TExportFilter Filter;
    std::string Description;
    std::vector<std::string> Folders;
  };
  TExportFilter text = Filter(TExportFilter::TKind::Text, "Folder Name");
  text.StartText = "c";
  text.EndText = "c";
  TExportFilter quote = text;
  quote.StartText = "x' or 1=1 or 'x";
  quote.EndText = "";
  TExportFilter labels = Filter(TExportFilter::TKind::Text, "Label Name");
  labels.StartText = "\xC3\xA9";
  labels.EndText = "\xC3\xA9";
  TExportFilter number = Filter(TExportFilter::TKind::Number, "Retention Period");
  number.StartNumber = 5;
  const TCase cases[] = {
      {text, "Folder Name is between c and c", {"CZZZA & co <x>", "C\xC3\xA9lestine"}},
      {quote, "Folder Name is equal to or greater than x' or 1=1 or 'x", {}},
      {labels, "Label Name is between \xC3\xA9 and \xC3\xA9", {"\xC3\x89tienne"}},
      {number, "Retention Period is equal to or greater than 5", {"Acme invoices", "CZZZA & co <x>"}},
      {{}, "", {"Acme invoices", "CZZZA & co <x>", "\xC3\x89tienne", "C\xC3\xA9lestine", "Delta box"}},
  };
  const std::vector<TExportFieldOffer> chosen = {Offer("Folder Name")};
  for (const TCase& c : cases) {
    const TExportCondition condition = BuildExportFilter(c.Filter, "mm/dd/yyyy");
    EXPECT_EQ(condition.Description, c.Description);
    EXPECT_EQ(condition.Condition.find('\''), std::string::npos) << condition.Condition;
    std::string document;
    WriteExportDocumentFor(Context(), TExportDataSet::FolderDetails, chosen, {"/x", "", "", false}, c.Filter, document);
    std::vector<std::string> folders;
    for (std::size_t at = document.find("<field db_id=\"1\">"); at != std::string::npos;
         at = document.find("<field db_id=\"1\">", at + 1)) {
      const std::size_t start = at + 17;
      std::string value = document.substr(start, document.find("</field>", start) - start);
      for (std::size_t amp; (amp = value.find("&amp;")) != std::string::npos;) value.replace(amp, 5, "&");
      for (std::size_t lt; (lt = value.find("&lt;")) != std::string::npos;) value.replace(lt, 4, "<");
      for (std::size_t gt; (gt = value.find("&gt;")) != std::string::npos;) value.replace(gt, 4, ">");
      folders.push_back(value);
    }
    EXPECT_EQ(folders, c.Folders) << c.Description;
  }
}

// Every data set opens, offers its fields, and exports with a filter on any
// of them: no column name is ambiguous between the joined tables.
TEST_F(ExportDataTest, EveryDataSetExportsFilteredOnAnyField) {
  for (TExportDataSet set :
       {TExportDataSet::BoxSummaries, TExportDataSet::BoxContents, TExportDataSet::FolderDetails}) {
    const std::vector<TExportFieldOffer> offers = ExportFieldOffers(Context(), set, true, false);
    EXPECT_FALSE(offers.empty()) << ExportDataSetText(set);
    for (const TExportFieldOffer& offer : offers) {
      if (!offer.Filterable) continue;
      TExportFilter filter;
      filter.Field = offer;
      filter.Kind = offer.Type == brisel::TFieldType::ftBoolean ? TExportFilter::TKind::Boolean
                    : ExportDataType(offer.Type) == "D"         ? TExportFilter::TKind::Date
                    : ExportDataType(offer.Type) == "I" || ExportDataType(offer.Type) == "F"
                        ? TExportFilter::TKind::Number
                        : TExportFilter::TKind::Text;
      filter.StartDate = brisel::EncodeDate(2020, 1, 1);
      filter.StartText = "A";
      filter.EndText = "Z";
      std::string document;
      EXPECT_NO_THROW(WriteExportDocumentFor(Context(), set, offers, {"/x", "", "", false}, filter, document))
          << ExportDataSetText(set) << " " << offer.Column;
    }
  }
}

// The count for the progress leaves out the joins that find at most one
// row by their table's primary key, unless the condition or a join after
// them names their table; a join it cannot read keeps every table.
TEST_F(ExportDataTest, TheCountLeavesOutOnlyJoinsThatChangeNoCount) {
  const std::string folders = Module->qryExportFolders->SQL().Text();
  const std::string boxes = Module->qryExportBoxSum->SQL().Text();
  const std::string contents = Module->qryExportBoxContent->SQL().Text();
  const std::string folderContent = "\n    left outer join FolderContent FC on F.FolderID = FC.FolderID";
  const std::string label = "\n    left outer join LabelName N on FC.LabelID = N.LabelID";
  struct TCase {
    std::string Sql;
    std::string Condition;
    std::string Count;
  };
  const TCase cases[] = {
      {folders, "", "select count(*)\nfrom Folder F" + folderContent},
      {folders, "Upper(N.LabelName) >= :FilterStart",
       "select count(*)\nfrom Folder F" + folderContent + label + "\nwhere Upper(N.LabelName) >= :FilterStart"},
      {folders, "d.categorydesc >= :FilterStart",
       "select count(*)\nfrom Folder F\n    left outer join DocCategory D on F.DocCategoryID = D.DocCategoryID" +
           folderContent + "\nwhere d.categorydesc >= :FilterStart"},
      // "FD." is not "D.".
      {folders, "FD.X = 1", "select count(*)\nfrom Folder F" + folderContent + "\nwhere FD.X = 1"},
      {boxes, "", "select count(*)\nfrom Box B\n    left outer join BoxControl C on B.BoxID = C.BoxID"},
      // The folder's join names its column without its table: every table
      // before it stays.
      {contents, "",
       "select count(*)\nfrom Box B\n    left outer join Location L on B.LocationID = L.LocationID\n    left outer "
       "join Folder F on BoxID = F.BoxID" +
           folderContent},
      {"select A.X\nfrom Folder F inner join Period P on F.PeriodID = P.PeriodID", "",
       "select count(*)\nfrom Folder F inner join Period P on F.PeriodID = P.PeriodID"},
      {"select X from Folder", "", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ExportCountSql(c.Sql, c.Condition), c.Count) << c.Sql << c.Condition;
}

// The progress counts every row the export writes, in each data set, with
// no filter and with one on any field: a folder with two labels or none, a
// box checked out twice or with no folder, a label of a folder that does
// not exist and one taken off its folder again.
TEST_F(ExportDataTest, TheProgressCountsEveryRowOfEachDataSet) {
  Add("FolderContent", {{"FolderID", "1"}, {"LabelID", "5"}, {"PeriodID", "1"}});
  Add("FolderContent", {{"FolderID", "99"}, {"LabelID", "3"}, {"PeriodID", "8"}});
  Add("FolderContent", {{"FolderID", "6"}, {"LabelID", "4"}, {"PeriodID", "9"}});
  Module->Table("tblFolderContent")->Delete();
  Add("Folder", {{"FolderID", "6"}, {"FolderDesc", "Bare"}, {"BoxID", "2"}, {"DocCategoryID", "9"}});
  Add("Folder", {{"FolderID", "7"}, {"FolderDesc", "Boxed"}, {"BoxID", "1"}, {"PeriodID", "1"}});
  Add("FolderContent", {{"FolderID", "7"}, {"LabelID", "1"}, {"PeriodID", "7"}});
  Add("FolderContent", {{"FolderID", "7"}, {"LabelID", "2"}, {"PeriodID", "7"}});
  Add("Box", {{"BoxID", "1"}, {"BoxNum", "B1"}, {"LocationID", "3"}});
  Add("Box", {{"BoxID", "2"}, {"BoxNum", "B2"}});
  Add("Box", {{"BoxID", "3"}, {"BoxNum", "B3"}});
  for (const char* control : {"1", "2"}) Add("BoxControl", {{"ControlID", control}, {"BoxID", "2"}});
  for (TExportDataSet set :
       {TExportDataSet::BoxSummaries, TExportDataSet::BoxContents, TExportDataSet::FolderDetails}) {
    const std::vector<TExportFieldOffer> offers = ExportFieldOffers(Context(), set, true, false);
    std::vector<TExportFilter> filters = {TExportFilter()};
    for (const TExportFieldOffer& offer : offers) {
      if (!offer.Filterable || offer.Type != brisel::TFieldType::ftString) continue;
      TExportFilter filter;
      filter.Kind = TExportFilter::TKind::Text;
      filter.Field = offer;
      filter.StartText = "";
      filters.push_back(filter);
    }
    for (const TExportFilter& filter : filters) {
      std::int32_t rows = 0;
      std::int32_t counted = -1;
      std::string document;
      WriteExportDocumentFor(Context(), set, offers, {"/x", "", "", false}, filter, document,
                             [&](std::int32_t row, std::int32_t count) {
                               rows = row;
                               counted = count;
                             });
      std::int32_t records = 0;
      for (std::size_t at = document.find("<data_record>"); at != std::string::npos;
           at = document.find("<data_record>", at + 1))
        ++records;
      EXPECT_EQ(rows, records) << ExportDataSetText(set) << " " << filter.Field.Column;
      EXPECT_EQ(counted, records) << ExportDataSetText(set) << " " << filter.Field.Column;
    }
  }
}

// "File Folder Details" from the fixture through each plug-in, with and
// without a filter, is exactly the file below.
TEST_F(ExportDataTest, FolderDetailsThroughEachPluginGolden) {
  TEIPluginListClass plugins;
  ScanEIPlugins(TRANSFER_PLUGIN_FOLDER, plugins, "E");
  ASSERT_EQ(plugins.Count(), 3);
  std::map<std::string, TEIPluginRecClass*> byName;
  for (int i = 0; i < plugins.Count(); ++i)
    byName[plugins.Get(static_cast<std::uint8_t>(i)).Description] = &plugins.Get(static_cast<std::uint8_t>(i));

  std::vector<TExportFieldOffer> chosen;
  for (const std::string& caption : testing_support::FolderDetailsGoldenCaptions()) chosen.push_back(Offer(caption));
  TExportFilter filter = Filter(TExportFilter::TKind::Text, "Folder Name");
  filter.StartText = "a";
  filter.EndText = "c";
  const std::string file = Scratch.Path + "export.txt";
  for (const testing_support::TFolderDetailsGolden& c : testing_support::FolderDetailsGolden(file)) {
    std::string error;
    const TExportFilter used = c.Filtered ? filter : TExportFilter();
    const std::int32_t result =
        RunExport(Context(), *byName.at(c.Plugin), TExportDataSet::FolderDetails, chosen, c.Options, used, error);
    ASSERT_EQ(result, EI_OK) << c.Plugin << ": " << error;
    EXPECT_EQ(ReadFileText(file), c.Expected) << c.Plugin;
  }
}

// The document used to be written whole before the plug-in read any of it.
// Now it is made as the plug-in reads: by the last row's turn the plug-in
// has written the earlier ones into the file it will put in place.
TEST_F(ExportDataTest, TheDocumentIsMadeAsThePluginReadsIt) {
  // About a hundred rows fill one piece of the document.
  for (int i = 0; i < 400; ++i)
    Add("Folder", {{"FolderID", std::to_string(1000 + i)}, {"FolderDesc", "Bulk " + std::to_string(i)}});
  TEIPluginListClass plugins;
  ScanEIPlugins(TRANSFER_PLUGIN_FOLDER, plugins, "E");
  const std::string file = Scratch.Path + "bulk.csv";
  std::uintmax_t writtenBeforeTheLastRow = 0;
  const TExportProgress progress = [&](std::int32_t row, std::int32_t count) {
    if (row != count) return;
    for (const auto& entry : std::filesystem::directory_iterator(Scratch.Path))
      if (entry.path().filename().string().find("bulk") != std::string::npos)
        writtenBeforeTheLastRow += entry.file_size();
  };
  std::string error;
  ASSERT_EQ(RunExport(Context(), plugins.Get(0), TExportDataSet::FolderDetails, Offers(false), {file, "", "", true}, {},
                      error, progress),
            EI_OK)
      << error;
  EXPECT_GT(writtenBeforeTheLastRow, 0u);
  const std::string text = ReadFileText(file);
  EXPECT_NE(text.find("Bulk 399"), std::string::npos);

  // A failure while the document is being made reaches the caller, and the
  // file written so far is not put in place.
  const TExportProgress failing = [](std::int32_t row, std::int32_t) {
    if (row == 300) throw std::runtime_error("stopped at row 300");
  };
  EXPECT_THROW(RunExport(Context(), plugins.Get(0), TExportDataSet::FolderDetails, Offers(false), {file, "", "", true},
                         {}, error, failing),
               std::runtime_error);
  EXPECT_EQ(ReadFileText(file), text);
}

// The export made as the plug-in reads it writes the bytes of the whole
// document handed over at once, and both are the file the values make:
// memos with line ends, quotes, markup and UTF-8, nulls and empty names
// (the label stands in), blanks alone, and comments of every length around
// a BLOB block's edge and the document's piece of 64 KB, read in the order
// they were written. An export stopped while its document is made, at its
// first row, its last or between, reports the failure and leaves no file.
TEST_F(ExportDataTest, TheStreamedExportWritesTheBytesOfTheWholeDocument) {
  std::vector<std::pair<std::string, std::string>> folders = {
      {"Crlf", "line one\r\nline two"},
      {"Lf, and comma", "a\nb"},
      {"Cr", "a\rb"},
      {"Quotes \"q\"", "say \"hi\", then \"\"go\"\""},
      {"M\xC3\xBCller \xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x93\xA6 box & <tag> ]]> &amp; \x7F"},
      {"", "no name, no label"},
      {"Null comment", ""},
      {"Blanks", "   "},
      {"Tab", "\tx\t"},
  };
  for (int length = 480; length <= 530; ++length) folders.push_back({"Edge " + std::to_string(length), ""});
  for (int length = 990; length <= 1040; length += 2) folders.push_back({"Twice " + std::to_string(length), ""});
  for (int length : {65535, 65536, 65537, 131072}) folders.push_back({"Piece " + std::to_string(length), ""});
  Module->CartaveloDB->StartTransaction();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto& [name, comment] = folders[i];
    const std::size_t space = name.find(' ');
    if (comment.empty() && space != std::string::npos && name != "Null comment") {
      // A comment of that many bytes, its characters telling where it is.
      const std::size_t length = std::stoul(name.substr(space + 1));
      for (std::size_t at = 0; comment.size() < length; ++at) comment += static_cast<char>('a' + at % 26);
      comment.back() = '"';
    }
    Add("Folder", {{"FolderID", std::to_string(100 + i)}, {"FolderDesc", name}, {"Comments", comment}});
  }
  Module->CartaveloDB->Commit();

  // The file by hand: the fixture's folders, then these.
  const auto csv = [](const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  std::string expected =
      "Folder Name,Folder Comments\r\nAcme invoices,\"line one\r\nline two\"\r\nCZZZA & co <x>,\r\n"
      "\xC3\x89tienne,\r\nC\xC3\xA9lestine,\r\nDelta box,\r\n";
  for (const auto& [name, comment] : folders) {
    // Blanks alone are no text in the document.
    const bool blank = comment.find_first_not_of(" ") == std::string::npos;
    expected += csv(name) + "," + (blank ? std::string() : csv(comment)) + "\r\n";
  }

  TEIPluginListClass plugins;
  ScanEIPlugins(TRANSFER_PLUGIN_FOLDER, plugins, "E");
  TEIPluginRecClass* found = nullptr;
  for (int i = 0; i < plugins.Count(); ++i) {
    if (plugins.Get(static_cast<std::uint8_t>(i)).Description == "CSV (Comma Delimited)")
      found = &plugins.Get(static_cast<std::uint8_t>(i));
  }
  ASSERT_NE(found, nullptr);
  TEIPluginRecClass& comma = *found;
  const std::vector<TExportFieldOffer> chosen = {Offer("Folder Name"), Offer("Folder Comments")};
  const std::string streamed = Scratch.Path + "streamed.csv";
  const std::string whole = Scratch.Path + "whole.csv";
  std::string error;
  std::int32_t counted = 0;
  ASSERT_EQ(RunExport(Context(), comma, TExportDataSet::FolderDetails, chosen, {streamed, "", "", true}, {}, error,
                      [&](std::int32_t, std::int32_t count) { counted = count; }),
            EI_OK)
      << error;
  std::string document;
  WriteExportDocumentFor(Context(), TExportDataSet::FolderDetails, chosen, {whole, "", "", true}, {}, document);
  ASSERT_EQ(comma.Export(document, error), EI_OK) << error;
  EXPECT_EQ(ReadFileText(streamed), expected);
  EXPECT_EQ(ReadFileText(whole), expected);

  const auto names = [&] {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Scratch.Path))
      files.insert(entry.path().filename().string());
    return files;
  };
  const std::set<std::string> before = names();
  for (const std::int32_t stop : {1, counted / 2, counted - 1, counted}) {
    SCOPED_TRACE(stop);
    const std::string stopped = Scratch.Path + "stopped.csv";
    const TExportProgress progress = [&](std::int32_t row, std::int32_t) {
      if (row == stop) throw std::runtime_error("stopped");
    };
    EXPECT_THROW(RunExport(Context(), comma, TExportDataSet::FolderDetails, chosen, {stopped, "", "", true}, {}, error,
                           progress),
                 std::runtime_error);
    EXPECT_EQ(names(), before);
  }
}

// Thousands of folders go out through the joins a part at a time: every
// row in the order the whole result has (by folder, then label), while no
// result table of the session's in-memory database ever holds more than a
// few thousand rows; the progress counts every row of the whole.
TEST_F(ExportDataTest, ALargeExportHoldsAPartOfItsRowsAtATime) {
  constexpr int Folders = 7000;
  // One commit for them all: each of its own would sync.
  Module->CartaveloDB->StartTransaction();
  for (int i = 1; i <= Folders; ++i) {
    const std::string id = std::to_string(100 + i);
    Add("Folder", {{"FolderID", id}, {"FolderDesc", "Bulk " + std::to_string(i)}, {"DocCategoryID", "1"}});
    if (i % 3 == 0) Add("FolderContent", {{"FolderID", id}, {"LabelID", std::to_string(1 + i % 5)}, {"PeriodID", id}});
  }
  Module->CartaveloDB->Commit();
  std::vector<TExportFieldOffer> offers;
  for (const char* caption : {"Folder Name", "Doc Category", "Label Name"}) offers.push_back(Offer(caption));
  brisel::TDataDirectory& memory = Module->CartaveloDB->DataDirectory()->Session().OpenDirectory("Memory", {}, false);
  std::int32_t mostHeld = 0;
  std::int32_t rows = 0;
  std::int32_t counted = 0;
  const TExportProgress progress = [&](std::int32_t row, std::int32_t count) {
    rows = row;
    counted = count;
    if (row % 500 != 0) return;
    for (std::size_t t = 0; t < memory.TableCount(); ++t)
      mostHeld = std::max(mostHeld, memory.Table(t).GetPhysicalRecordCount());
  };
  std::string document;
  WriteExportDocumentFor(Context(), TExportDataSet::FolderDetails, offers, {Scratch.Path + "bulk.csv", "", "", true},
                         {}, document, progress);
  memory.Session().CloseDirectory(memory, false);
  EXPECT_EQ(rows, 5 + Folders);
  EXPECT_EQ(counted, rows);
  EXPECT_GT(mostHeld, 0);
  EXPECT_LE(mostHeld, 4096);
  std::size_t at = 0;
  for (int i = 1; i <= Folders; ++i) {
    at = document.find("Bulk " + std::to_string(i) + "<", at);
    ASSERT_NE(at, std::string::npos) << i;
  }
}

// The fields offered hold no more memory for more folders: they come from
// the description of the query's result, not from a run of its rows (which
// took megabytes for these). Each folder has a label and a comment.
TEST_F(ExportDataTest, TheFieldsOfferedHoldNoMoreMemoryForMoreRows) {
  if (!testing_support::THeapPeak::Measured()) GTEST_SKIP() << "the heap is measured through the sanitizer's hooks";
  int added = 0;
  const auto addFolders = [&](int count) {
    Module->CartaveloDB->StartTransaction();
    for (int end = added + count; added < end; ++added) {
      const std::string id = std::to_string(1000 + added);
      Add("Folder", {{"FolderID", id},
                     {"FolderDesc", "Folder " + id},
                     {"DocCategoryID", "1"},
                     {"Comments", "notes on folder " + id + std::string(100, '.')}});
      Add("FolderContent", {{"FolderID", id}, {"LabelID", std::to_string(1 + added % 5)}, {"PeriodID", id}});
    }
    Module->CartaveloDB->Commit();
  };
  const auto peak = [&] {
    std::vector<TExportFieldOffer> offers;
    const std::int64_t bytes = testing_support::THeapPeak::Of([&] { offers = Offers(true); });
    EXPECT_EQ(offers.size(), 8u);
    return bytes;
  };
  // What the first opening of all makes once and keeps is no part of either.
  peak();
  addFolders(500);
  const std::int64_t fewer = peak();
  addFolders(1500);
  const std::int64_t more = peak();
  EXPECT_LT(more, fewer + (256 << 10)) << fewer;
}

// The whole road of a value: stored folder names holding every character
// from 1 to 255 (in UTF-8, as the program stores text) and text beyond
// Latin go out through the export document and a plug-in into a file, and
// come back through the plug-in and the import answer as label names,
// byte for byte.
TEST_F(ExportDataTest, EveryCharacterGoesOutAndComesBackAsALabelName) {
  const auto utf8 = [](int code) {
    return code < 0x80 ? std::string(1, static_cast<char>(code))
                       : std::string{static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
  };
  std::vector<std::string> values;
  std::string run;
  for (int code = 1; code <= 255; ++code) {
    values.push_back("a" + utf8(code) + "z");
    // Runs of neighbouring characters, each within the 50 bytes of a name.
    if (run.size() + 2 > 40) {
      values.push_back(run);
      run.clear();
    }
    run += utf8(code);
  }
  values.push_back(run);
  values.push_back("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xC3\x9F \xF0\x9F\x93\xA6 M\xC3\xBCnchen");
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string id = std::to_string(100 + i);
    Add("Folder", {{"FolderID", id}, {"FolderDesc", values[i]}});
  }
  std::vector<TExportFieldOffer> chosen = {Offer("Folder Name")};
  TEIPluginListClass exporters;
  TEIPluginListClass importers;
  ScanEIPlugins(TRANSFER_PLUGIN_FOLDER, exporters, "E");
  ScanEIPlugins(TRANSFER_PLUGIN_FOLDER, importers, "I");
  const auto named = [](const TEIPluginListClass& list, const std::string& description) -> TEIPluginRecClass& {
    for (int i = 0; i < list.Count(); ++i) {
      if (list.Get(static_cast<std::uint8_t>(i)).Description == description)
        return list.Get(static_cast<std::uint8_t>(i));
    }
    throw std::runtime_error("no plug-in " + description);
  };
  const std::vector<TImportFieldClass> fields = LoadImportFields(Context());
  const std::string file = Scratch.Path + "round.txt";
  for (const TTransferOptions& options :
       {TTransferOptions{file, "", "", false}, TTransferOptions{file, ";", "34", false},
        TTransferOptions{file, "TAB", "39", true}}) {
    const std::string plugin = options.Delimiter.empty() ? "CSV (Comma Delimited)" : "Delimited Text";
    SCOPED_TRACE(plugin + " " + options.Delimiter);
    std::string error;
    ASSERT_EQ(RunExport(Context(), named(exporters, plugin), TExportDataSet::FolderDetails, chosen, options,
                        TExportFilter(), error),
              EI_OK)
        << error;
    TImportRun imported;
    ASSERT_TRUE(RunImport(Context(), named(importers, plugin), fields, options, 1, imported)) << imported.Error;
    // Names that differ only in case are one label name: the later ones are
    // listed as in use, as they came back.
    std::set<std::string> back(imported.Duplicates.begin(), imported.Duplicates.end());
    TBriselTable& labels = *Module->tblLabelName;
    labels.Refresh();
    for (labels.First(); !labels.Eof(); labels.Next()) back.insert(labels.FieldByName("LabelName")->AsString());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(back.contains(values[i])) << "value " << i;
    EXPECT_EQ(static_cast<std::size_t>(imported.Stored) + imported.Duplicates.size(), values.size() + 5);
  }
}

}  // namespace
}  // namespace cartavelo
