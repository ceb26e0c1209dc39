// What the program's two data modules (AppDataMod.h, DelDataMod.h) share:
// the run's state and services their work reports through, their table
// components found by name, and scratch queries and tables on their own
// session and database.
#pragma once

#include <memory>
#include <string_view>

#include "platform/dataset/Classes.h"

namespace brisel {
class TBriselQuery;
class TBriselTable;
}  // namespace brisel

namespace cartavelo {

struct TApplicationState;
class TUiServices;

class TDataModule : public brisel::TComponent {
 public:
  // The state and the services must outlive the module.
  TApplicationState& State;
  TUiServices& Ui;

  // The table component of that name (ignoring case), or none.
  brisel::TBriselTable* Table(std::string_view componentName) const;
  // A scratch query on the module's session and database with the SQL text,
  // for the caller to own.
  std::unique_ptr<brisel::TBriselQuery> NewQuery(std::string_view sql) const;
  // A scratch table component on the module's session and database over the
  // table of that name, closed, for the caller to own: a cursor of its own,
  // whose position and range no other reader of the table shares.
  std::unique_ptr<brisel::TBriselTable> NewTable(std::string_view tableName) const;

 protected:
  // sessionName and databaseName name the module's components; they are
  // kept as views, so they must outlive the module (string literals).
  TDataModule(TApplicationState& state, TUiServices& ui, brisel::TComponent* owner, std::string_view sessionName,
              std::string_view databaseName)
      : TComponent(owner), State(state), Ui(ui), QuerySession(sessionName), QueryDatabase(databaseName) {}

 private:
  std::string_view QuerySession;
  std::string_view QueryDatabase;
};

}  // namespace cartavelo
