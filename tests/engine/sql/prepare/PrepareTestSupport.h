// Helpers of the tests of SELECT prepare, result columns and result tables:
// tables of every kind of column, and a statement parsed and prepared over
// them in one call.
//
//   TPrepareTest (fixture):  auto prepared = Prepare("SELECT Name FROM Bin", true);
//                            prepared->Query.Plan.LiveResult ...
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/StatementContext.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/sql/SqlTableFixture.h"
#include "tests/engine/sql/SqlTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing {

// A statement and its top query, parsed and prepared in database.
struct TPreparedStatement {
  explicit TPreparedStatement(TDataDirectory& database) : Query(Statement) { Statement.Directory = &database; }
  TStatementContext Statement;
  TDataQuery Query;

  const TResultField& Column(std::size_t index) const { return *Query.Select.ResultFields.at(index); }
  TDataCursor& Result() const { return *Query.Run.ResultCursor; }
};

// The shared tables' database (SqlTableFixture.h) with two tables more:
// Bin: ID Integer, Name String(20), Amount BCD(2), Price Float, Notes memo,
// Qty SmallInt, Code Bytes(8); primary key ID, "ByName" on Name; BLOB
// blocks of 1024 bytes.
// Papers: ID Integer, BoxID Integer, Name String(30); the default primary
// index.
// Temporary results go to the folder "private" of the database's folder.
class TPrepareTest : public ::testing::Test {
 protected:
  TPrepareTest() {
    using testing_support::Field;
    using testing_support::Index;
    std::filesystem::create_directories(Folder.Path + "private");
    Session.SetPrivateDir(Folder.Path + "private");
    TTableDefinition bin;
    bin.Fields = {Field(1, "ID", TDataType::Integer),
                  Field(2, "Name", TDataType::String, TSubType::None, 20),
                  Field(3, "Amount", TDataType::Bcd, TSubType::None, 0, 2),
                  Field(4, "Price", TDataType::Float),
                  Field(5, "Notes", TDataType::Blob, TSubType::Memo),
                  Field(6, "Qty", TDataType::SmallInt),
                  Field(7, "Code", TDataType::Bytes, TSubType::None, 8)};
    bin.Indexes[0] = Index("", {1});
    bin.Indexes[1] = Index("ByName", {2}, false);
    bin.SecondaryIndexCount = 1;
    testing_support::CreateWithCursor(Db, "Bin", {.BlobBlockSize = 1024}, bin);
    TTableDefinition papers;
    papers.Fields = {Field(1, "ID", TDataType::Integer), Field(2, "BoxID", TDataType::Integer),
                     Field(3, "Name", TDataType::String, TSubType::None, 30)};
    testing_support::CreateWithCursor(Db, "Papers", {}, papers);
  }

  TSqlTables Tables;
  const testing_support::TTempFolder& Folder = Tables.Folder;
  TDataSession& Session = *Tables.Session;
  TDataDirectory& Db = *Tables.Db;

  // text parsed and prepared; a failure when either raises.
  std::unique_ptr<TPreparedStatement> Prepare(const std::string& text, bool requestLive = false) {
    auto prepared = std::make_unique<TPreparedStatement>(Db);
    try {
      prepared->Query.ParseStatement(text);
      // As the prepared statement does: the caller's wish replaces the
      // grammar's.
      prepared->Query.RequestLive = requestLive;
      prepared->Query.Prepare();
    } catch (const EBriselEngineError& e) {
      ADD_FAILURE() << "\"" << text << "\" raised " << e.ErrorCode << " " << e.Detail;
    }
    return prepared;
  }

  // The engine error that preparing text raises (parsing must pass).
  TSqlError PrepareError(const std::string& text, bool requestLive = false) {
    TPreparedStatement prepared(Db);
    prepared.Query.ParseStatement(text);
    prepared.Query.RequestLive = requestLive;
    const EBriselEngineError error = testing_support::RaisedEngineError([&] { prepared.Query.Prepare(); });
    return {error.ErrorCode, error.Detail, error.Line, error.Column};
  }

  // Texts that preparing refuses, each with its message and place.
  void ExpectPrepareRefusals(std::span<const TRefusal> cases) {
    for (const TRefusal& c : cases) {
      const TSqlError error = PrepareError(c.Text);
      EXPECT_EQ(error.Code, BRISEL_SQLPARSE) << c.Text;
      EXPECT_EQ(error.Message, c.Message) << c.Text;
      EXPECT_EQ(error.Line, c.Line) << c.Text;
      EXPECT_EQ(error.Column, c.Column) << c.Text;
    }
  }
};

// "a, a, a ..." count times.
inline std::string Repeated(const std::string& item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i > 0 ? ", " : "") + item;
  return text;
}

// "1, 2, 3 ..., count".
inline std::string Numbers(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? ", " : "") + std::to_string(i);
  return text;
}

}  // namespace brisel::testing
