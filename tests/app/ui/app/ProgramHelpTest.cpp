// The help pages: every page the program's Help commands, the first start
// and the windows' Help buttons open is installed beside the built program,
// and a page that is missing, or that nothing can show, is reported instead
// of doing nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/ui/app/ProgramUiServices.h"
#include "app/ui/records/ReferenceRec.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo {
namespace {

class TRecordingProgramUi : public TProgramUiServices {
 public:
  TModalResult ShowMessageDialog(std::string_view heading, std::string_view text, TMessageKind, std::uint16_t,
                                 std::int32_t) override {
    Messages.push_back(std::string(heading) + ": " + std::string(text));
    return mrOk;
  }
  std::vector<std::string> Messages;
};

std::string BuiltProgramFolder() { return std::filesystem::path(CARTAVELO_PROGRAM).parent_path().string(); }

TEST(ProgramHelpTest, EveryPageTheProgramOpensIsInstalledBesideIt) {
  // The Help menu (contents, tutorial, support), the main screen's Help
  // button, and the windows' Help buttons.
  std::vector<std::int32_t> contexts = {
      0,      352000, 346000, 1040,   1041,   281000, 2201,   433000, 400000, 277000, 292000, 435000, 436000, 448000,
      447000, 285000, 299000, 304000, 319000, 322000, 315000, 308000, 312000, 326000, 288000, 296000, 278000, 385000,
      297000, 282000, 289000, 300000, 316000, 313000, 320000, 309000, 307000, 323000, 328000, 329000, 330000, 442000,
      331000, 332000, 333000, 334000, 403000, 383000, 1410,   1411,   1412,   1413,   1414,   1415};
  for (const char* form : {"TfrmLabelCategoryRec", "TfrmLabelNameRec", "TfrmDocCategoryRec", "TfrmDocTypeRec",
                           "TfrmPeriodRec", "TfrmBoxLocationRec", "TfrmUserRec"}) {
    contexts.push_back(ReferenceRecForm(form).HelpNew);
    contexts.push_back(ReferenceRecForm(form).HelpEdit);
  }
  for (const std::int32_t context : contexts) {
    const std::optional<std::string> page = HelpPagePath(context, BuiltProgramFolder());
    ASSERT_TRUE(page) << "help page " << context;
    if (context == 0) continue;
    // A page says what its window is for and how to use it: more than its
    // title and a sentence. Its words, less the head, the heading and the
    // way back to the contents.
    std::string text = brisel::testing_support::ReadFileText(*page);
    text = text.substr(text.find("</h1>"));
    text = std::regex_replace(text, std::regex("<[^>]*>"), " ");
    text = std::regex_replace(text, std::regex("&[a-z]+;"), " ");
    const std::regex word("[A-Za-z]+");
    const auto words = std::distance(std::sregex_iterator(text.begin(), text.end(), word), std::sregex_iterator());
    EXPECT_GE(words, 60) << "help page " << context << " says little: " << text;
  }
}

// Each page is made at build time from its heading and text (paragraphs,
// sub-headings and lists, one to a line); what is installed must be a whole
// page that a browser titles by its heading, with the way back to the
// contents, and the contents must lead to each of them and to no page that
// is not there.
TEST(ProgramHelpTest, EveryInstalledPageIsWholeTitledByItsHeadingAndTheContentsLeadToEachOfThem) {
  const std::filesystem::path folder = std::filesystem::path(BuiltProgramFolder()) / "help";
  const std::set<std::string> pages = brisel::testing_support::FolderFiles(folder.string());
  ASSERT_GT(pages.size(), 1u);
  const std::regex shape(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>([^<\n]*) - Cartavelo "
      "Help</title><style>[^<]*</style></head>\n<body>\n<h1>([^\n]*)</h1>\n(<[a-z][a-z0-9]*>[^\n]*\n)*"
      "<p><a href=\"index.html\">Contents</a></p>\n</body>\n</html>\n");
  for (const std::string& page : pages) {
    if (page == "index.html") continue;
    SCOPED_TRACE(page);
    const std::string text = brisel::testing_support::ReadFileText((folder / page).string());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, shape)) << text;
    EXPECT_EQ(match[1].str(), match[2].str());
  }
  const std::string contents = brisel::testing_support::ReadFileText((folder / "index.html").string());
  const std::regex link("href=\"([^\"]+)\"");
  int links = 0;
  for (auto it = std::sregex_iterator(contents.begin(), contents.end(), link); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(pages.contains((*it)[1].str())) << (*it)[1].str();
    ++links;
  }
  EXPECT_EQ(links + 1, static_cast<int>(pages.size()));
}

TEST(ProgramHelpTest, AMissingPageIsReportedAndAPageNothingShowsToo) {
  TRecordingProgramUi ui;
  std::vector<std::string> opened;
  bool opens = true;
  ui.OpenPage = [&](const std::string& path) {
    opened.push_back(path);
    return opens;
  };
  ui.HelpFolder = BuiltProgramFolder();
  ui.OpenHelp(352000);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(std::filesystem::path(opened[0]).filename(), "352000.html");
  EXPECT_TRUE(ui.Messages.empty());

  ui.OpenHelp(999999);
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0],
            "Help page missing: The help page for this window (help/999999.html) is not installed beside Cartavelo.");
  EXPECT_EQ(opened.size(), 1u);

  opens = false;
  ui.OpenHelp(0);
  ASSERT_EQ(ui.Messages.size(), 2u);
  EXPECT_NE(ui.Messages[1].find("Help unavailable: "), std::string::npos);
  EXPECT_NE(ui.Messages[1].find("index.html"), std::string::npos);

  // A program without its help folder says so for the contents as well.
  brisel::testing_support::TTempFolder empty;
  ui.HelpFolder = empty.Path;
  ui.OpenHelp(0);
  ASSERT_EQ(ui.Messages.size(), 3u);
  EXPECT_NE(ui.Messages[2].find("Help page missing: "), std::string::npos);
}

}  // namespace
}  // namespace cartavelo
