// SQL cases kept as data: every file *.sqlcases in this folder runs, top to
// bottom, on a database of its own, so that a case is added without C++.
//
// A file is a run of blocks separated by blank lines; "#" starts a comment
// line. A block starts with one of these lines:
//
//   statement                 the SQL below runs and must succeed; a
//                             line that ends in ";" ends one statement,
//                             so that one block can hold several
//   query [unordered]         the SQL down to "----" runs; the rows below
//                             "----" are its result, each row's visible
//                             columns joined by " | ", strings in quotes,
//                             NULL, TRUE, FALSE and numbers as
//                             ResultRowsSupport.h writes them; unordered
//                             compares the rows as sorted
//   error CODE [text]         the SQL below must fail with the engine error
//                             CODE, whose message holds text when given
//
// A failing block is reported with its file and line, and the file goes on.
// With CARTAVELO_REMOTE=1 the files run on a database of a server process.
// With CARTAVELO_UPDATE_CASES=1 in the environment the run writes each
// query's rows as the engine gives them now into a copy of the file beside
// it (name.sqlcases.new), for a person to read and take over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/ServedDatabaseTest.h"

namespace brisel {
namespace {

struct TCaseBlock {
  std::int32_t Line = 0;      // of the block's first line
  std::int32_t RowsLine = 0;  // of the first row, below "----"
  std::string Kind;           // statement, query, error
  bool Unordered = false;
  int ErrorCode = 0;
  std::string ErrorText;
  std::string Sql;
  std::vector<std::string> Rows;
};

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The blocks of a case file; a block the runner cannot read is a failure
// of the test, not a crash.
std::vector<TCaseBlock> ReadCases(const std::filesystem::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<TCaseBlock> blocks;
  std::optional<TCaseBlock> block;
  bool inRows = false;
  const auto finish = [&] {
    if (block) blocks.push_back(std::move(*block));
    block.reset();
    inRows = false;
  };
  std::string line;
  for (std::int32_t number = 1; std::getline(in, line); ++number) {
    const std::string text = Trimmed(line);
    if (text.empty()) {
      finish();
      continue;
    }
    if (text.front() == '#') continue;
    if (!block) {
      std::istringstream head(text);
      TCaseBlock next;
      next.Line = number;
      head >> next.Kind;
      if (next.Kind == "query") {
        std::string option;
        head >> option;
        next.Unordered = option == "unordered";
      } else if (next.Kind == "error") {
        head >> next.ErrorCode;
        std::getline(head, next.ErrorText);
        next.ErrorText = Trimmed(next.ErrorText);
      } else if (next.Kind != "statement") {
        ADD_FAILURE() << path.filename() << ":" << number << ": a block starts with statement, query or error";
        continue;
      }
      block = std::move(next);
      continue;
    }
    if (block->Kind == "query" && text == "----") {
      inRows = true;
      block->RowsLine = number + 1;
    } else if (inRows) {
      block->Rows.push_back(text);
    } else {
      block->Sql += (block->Sql.empty() ? "" : "\n") + line;
    }
  }
  finish();
  return blocks;
}

// The statements of a statement block: a line ending in ";" ends one.
std::vector<std::string> Statements(const std::string& sql) {
  std::vector<std::string> statements;
  std::string current;
  std::istringstream lines(sql);
  for (std::string line; std::getline(lines, line);) {
    std::string text = Trimmed(line);
    const bool ends = !text.empty() && text.back() == ';';
    if (ends) text.pop_back();
    current += (current.empty() ? "" : "\n") + text;
    if (ends) {
      statements.push_back(current);
      current.clear();
    }
  }
  if (!Trimmed(current).empty()) statements.push_back(current);
  return statements;
}

bool UpdateRequested() {
  const char* update = std::getenv("CARTAVELO_UPDATE_CASES");
  return update != nullptr && std::string(update) == "1";
}

class SqlCases : public testing_support::TServedDatabaseTest, public ::testing::WithParamInterface<std::string> {};

// The file's lines with each query's rows replaced by rows, for the
// update mode.
void WriteUpdated(const std::filesystem::path& path, const std::vector<TCaseBlock>& blocks,
                  const std::vector<std::vector<std::string>>& rows) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::ofstream out(path.string() + ".new");
  std::size_t next = 0;  // the next line to copy, counting from 0
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const TCaseBlock& block = blocks[b];
    if (block.Kind != "query") continue;
    const std::size_t first = static_cast<std::size_t>(block.RowsLine - 1);
    for (; next < first && next < lines.size(); ++next) out << lines[next] << "\n";
    for (const std::string& row : rows[b]) out << row << "\n";
    next = first + block.Rows.size();
  }
  for (; next < lines.size(); ++next) out << lines[next] << "\n";
}

TEST_P(SqlCases, GiveTheirRowsAndErrors) {
  const std::filesystem::path path = std::filesystem::path(CARTAVELO_SQL_CASES) / GetParam();
  const std::vector<TCaseBlock> blocks = ReadCases(path);
  std::vector<std::vector<std::string>> results(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const TCaseBlock& block = blocks[b];
    const std::string where = GetParam() + ":" + std::to_string(block.Line) + ": " + block.Sql;
    if (block.Kind == "statement") {
      for (const std::string& statement : Statements(block.Sql)) {
        try {
          testing::SelectRows(Db, statement);
        } catch (const EBriselEngineError& error) {
          ADD_FAILURE() << GetParam() << ":" << block.Line << ": " << statement << "\n  failed: " << error.what();
        }
      }
      continue;
    }
    try {
      std::vector<std::string> rows = testing::SelectRows(Db, block.Sql);
      results[b] = rows;
      if (block.Kind == "error") {
        ADD_FAILURE() << where << "\n  ran, but error " << block.ErrorCode << " was expected";
      } else if (block.Kind == "query") {
        std::vector<std::string> expected = block.Rows;
        if (block.Unordered) {
          std::sort(rows.begin(), rows.end());
          std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows, expected) << where;
      }
    } catch (const EBriselEngineError& error) {
      if (block.Kind != "error") {
        ADD_FAILURE() << where << "\n  failed: " << error.what();
        continue;
      }
      EXPECT_EQ(error.ErrorCode, block.ErrorCode) << where << "\n  " << error.what();
      EXPECT_NE(std::string(error.what()).find(block.ErrorText), std::string::npos)
          << where << "\n  the message does not hold \"" << block.ErrorText << "\": " << error.what();
    }
  }
  if (UpdateRequested()) WriteUpdated(path, blocks, results);
}

std::vector<std::string> CaseFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(CARTAVELO_SQL_CASES))
    if (entry.path().extension() == ".sqlcases") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file's test is named by its base name.
std::string CaseName(const ::testing::TestParamInfo<std::string>& file) {
  std::string name = file.param.substr(0, file.param.find('.'));
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, SqlCases, ::testing::ValuesIn(CaseFiles()), CaseName);

}  // namespace
}  // namespace brisel
