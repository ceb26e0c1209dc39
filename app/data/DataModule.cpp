/*
 * Makes scratch queries and tables through one template that sets the module's session and
 * database names, and finds the module's own tables by component name.
 */
#include "app/data/DataModule.h"

#include "app/data/EngineNames.h"

namespace cartavelo {

namespace {

// A dataset of type T on the session and database of those names.
template <typename T>
std::unique_ptr<T> NewDataSet(std::string_view sessionName, std::string_view databaseName) {
  // No owner is passed, so the returned pointer alone keeps the dataset alive.
  auto dataSet = std::make_unique<T>();
  dataSet->SetSessionName(sessionName);
  dataSet->SetDatabaseName(databaseName);
  return dataSet;
}

}  // namespace

TBriselTable* TDataModule::Table(std::string_view componentName) const {
  // The cast also gives null when the name belongs to a component that is not a table.
  return dynamic_cast<TBriselTable*>(FindComponent(componentName));
}

std::unique_ptr<TBriselQuery> TDataModule::NewQuery(std::string_view sql) const {
  auto query = NewDataSet<TBriselQuery>(QuerySession, QueryDatabase);
  // The text is only set here; opening or executing the query is left to the caller.
  query->SetSQL(sql);
  return query;
}

std::unique_ptr<TBriselTable> TDataModule::NewTable(std::string_view tableName) const {
  auto table = NewDataSet<TBriselTable>(QuerySession, QueryDatabase);
  table->SetTableName(tableName);
  return table;
}

}  // namespace cartavelo
