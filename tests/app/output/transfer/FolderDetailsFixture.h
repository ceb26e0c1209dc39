// The small office that the "File Folder Details" export is checked on, and
// the files each shipped plug-in writes of it: folders with categories,
// types, periods and label names, one folder with no name (it takes its
// label's), one with nothing set. Shared by the export's own tests and the
// export wizard's.
//
//   for (const TFixtureRow& row : FolderDetailsRows()) Add(row.Table, row.Values);
//   for (const TFolderDetailsGolden& c : FolderDetailsGolden(file)) ...;
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/output/transfer/TransferXml.h"

namespace cartavelo::testing_support {

struct TFixtureRow {
  std::string Table;
  std::vector<std::pair<std::string, std::string>> Values;
};

inline std::vector<TFixtureRow> FolderDetailsRows() {
  std::vector<TFixtureRow> rows = {
      {"DocCategory", {{"DocCategoryID", "1"}, {"CategoryDesc", "Finance"}, {"ActiveFlag", "Y"}}},
      {"DocType",
       {{"DocTypeID", "1"},
        {"TypeDesc", "Invoices"},
        {"Retention", "7"},
        {"RetentionPeriod", "Y"},
        {"DocCategoryID", "1"},
        {"ActiveFlag", "Y"}}},
      {"Period", {{"PeriodID", "1"}, {"PeriodDesc", "2024"}}},
  };
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"1", "Acme, Inc."}, {"2", "Caf\xC3\xA9 \"Noir\""}, {"3", "czzza"}, {"4", "\xC3\x89tienne"}, {"5", "Delta"}};
  for (const auto& [id, name] : labels)
    rows.push_back(
        {"LabelName", {{"LabelID", id}, {"LabelName", name}, {"LabelCategoryID", "0"}, {"ActiveFlag", "Y"}}});
  rows.push_back({"Folder",
                  {{"FolderID", "1"},
                   {"FolderDesc", "Acme invoices"},
                   {"DocCategoryID", "1"},
                   {"DocTypeID", "1"},
                   {"PeriodID", "1"},
                   {"Comments", "line one\r\nline two"}}});
  rows.push_back(
      {"Folder", {{"FolderID", "2"}, {"FolderDesc", "CZZZA & co <x>"}, {"DocCategoryID", "1"}, {"DocTypeID", "1"}}});
  rows.push_back({"Folder", {{"FolderID", "3"}, {"FolderDesc", ""}}});
  rows.push_back({"Folder", {{"FolderID", "4"}, {"FolderDesc", "C\xC3\xA9lestine"}}});
  rows.push_back({"Folder", {{"FolderID", "5"}, {"FolderDesc", "Delta box"}}});
  for (const auto& [folder, label] :
       std::vector<std::pair<std::string, std::string>>{{"1", "1"}, {"2", "3"}, {"3", "4"}, {"4", "2"}, {"5", "5"}})
    rows.push_back({"FolderContent", {{"FolderID", folder}, {"LabelID", label}}});
  return rows;
}

// The fields the golden files hold, in their order.
inline std::vector<std::string> FolderDetailsGoldenCaptions() {
  return {"Folder Name", "Doc Category", "Retention Period", "Label Name"};
}

// The filtered cases take the folder names from "a" to "c" (every name
// starting with a, b or c, whatever its case).
struct TFolderDetailsGolden {
  const char* Plugin;
  TTransferOptions Options;
  bool Filtered;
  std::string Expected;
};

inline std::vector<TFolderDetailsGolden> FolderDetailsGolden(const std::string& file) {
  // Fixed columns of 50, 30, 15 and 50 characters.
  const auto pad = [](const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (const char ch : text) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    return text + std::string(width - characters, ' ');
  };
  const auto row = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    return pad(a, 50) + pad(b, 30) + pad(c, 15) + pad(d, 50) + "\r\n";
  };
  return {
      {"CSV (Comma Delimited)",
       {file, "", "", true},
       false,
       "Folder Name,Doc Category,Retention Period,Label Name\r\n"
       "Acme invoices,Finance,7,\"Acme, Inc.\"\r\n"
       "CZZZA & co <x>,Finance,7,czzza\r\n"
       "\xC3\x89tienne,<No Document Category>,,\xC3\x89tienne\r\n"
       "C\xC3\xA9lestine,<No Document Category>,,\"Caf\xC3\xA9 \"\"Noir\"\"\"\r\n"
       "Delta box,<No Document Category>,,Delta\r\n"},
      {"CSV (Comma Delimited)",
       {file, "", "", false},
       true,
       "Acme invoices,Finance,7,\"Acme, Inc.\"\r\n"
       "CZZZA & co <x>,Finance,7,czzza\r\n"
       "C\xC3\xA9lestine,<No Document Category>,,\"Caf\xC3\xA9 \"\"Noir\"\"\"\r\n"},
      {"Delimited Text",
       {file, "TAB", "", false},
       true,
       "Acme invoices\tFinance\t7\tAcme, Inc.\r\n"
       "CZZZA & co <x>\tFinance\t7\tczzza\r\n"
       "C\xC3\xA9lestine\t<No Document Category>\t\tCaf\xC3\xA9 \"Noir\"\r\n"},
      {"Fixed Length Text",
       {file, "", "", false},
       true,
       row("Acme invoices", "Finance", "7", "Acme, Inc.") + row("CZZZA & co <x>", "Finance", "7", "czzza") +
           row("C\xC3\xA9lestine", "<No Document Category>", "", "Caf\xC3\xA9 \"Noir\"")},
      {"Delimited Text",
       {file, "TAB", "", false},
       false,
       "Acme invoices\tFinance\t7\tAcme, Inc.\r\n"
       "CZZZA & co <x>\tFinance\t7\tczzza\r\n"
       "\xC3\x89tienne\t<No Document Category>\t\t\xC3\x89tienne\r\n"
       "C\xC3\xA9lestine\t<No Document Category>\t\tCaf\xC3\xA9 \"Noir\"\r\n"
       "Delta box\t<No Document Category>\t\tDelta\r\n"},
      {"Fixed Length Text",
       {file, "", "", false},
       false,
       row("Acme invoices", "Finance", "7", "Acme, Inc.") + row("CZZZA & co <x>", "Finance", "7", "czzza") +
           row("\xC3\x89tienne", "<No Document Category>", "", "\xC3\x89tienne") +
           row("C\xC3\xA9lestine", "<No Document Category>", "", "Caf\xC3\xA9 \"Noir\"") +
           row("Delta box", "<No Document Category>", "", "Delta")},
  };
}

}  // namespace cartavelo::testing_support
