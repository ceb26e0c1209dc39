// The items of INSERT, UPDATE, CREATE TABLE, ALTER TABLE and CREATE INDEX:
// assigned columns and values, column definitions and index definitions.
// Not safe for concurrent use.
#pragma once

#include <memory>
#include <vector>

#include "engine/sql/items/StatementItems.h"

namespace brisel {

struct TDefinitionItems {
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;  // absent without a TEXT INDEX clause
};

}  // namespace brisel
