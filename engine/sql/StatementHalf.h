// The SQL statement's operations that have a remote half, behind one
// interface.
//
// A statement of a local database is parsed and run in this process
// (TLocalStatement, QueryStatement.cpp: the statement's parser, verifier
// and query); one of a remote database is prepared and run by the server
// (TRemoteStatement, RemoteStatement.cpp). TQueryStatement takes the one of
// its directory when it is made; the SQL engine below it never asks which.
//
//   statement.Execute(params, false, plan);   // -> Half->Execute(params, false, plan)
//
// The signatures and contracts are the front's (QueryStatement.h). Not safe
// for concurrent use (the statement's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/QueryStatement.h"

namespace brisel {

class TStatementHalf {
 public:
  virtual ~TStatementHalf() = default;

  virtual void Prepare(std::string_view text, std::int32_t line, std::int32_t column) = 0;
  virtual TDataCursor* Execute(const TStatementParams& params, bool generatePlan, std::string& plan) = 0;
  virtual TDataCursor* GetResultCursor() const = 0;
  virtual void SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes) = 0;
};

std::unique_ptr<TStatementHalf> MakeLocalStatementHalf(TQueryStatement& statement);
std::unique_ptr<TStatementHalf> MakeRemoteStatementHalf(TQueryStatement& statement);

}  // namespace brisel
