#include "app/data/DataModule.h"

#include "app/data/EngineNames.h"

namespace cartavelo {

TBriselTable* TDataModule::Table(std::string_view componentName) const {
  return dynamic_cast<TBriselTable*>(FindComponent(componentName));
}

std::unique_ptr<TBriselQuery> TDataModule::NewQuery(std::string_view sql) const {
  auto query = std::make_unique<TBriselQuery>();
  query->SetSessionName(QuerySession);
  query->SetDatabaseName(QueryDatabase);
  query->SetSQL(sql);
  return query;
}

std::unique_ptr<TBriselTable> TDataModule::NewTable(std::string_view tableName) const {
  auto table = std::make_unique<TBriselTable>();
  table->SetSessionName(QuerySession);
  table->SetDatabaseName(QueryDatabase);
  table->SetTableName(tableName);
  return table;
}

}  // namespace cartavelo
