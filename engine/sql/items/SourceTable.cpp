#include "engine/sql/items/SourceTable.h"

#include <algorithm>

#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {

namespace {

bool IsControlChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

[[noreturn]] void RefuseName(std::string_view name) { RaiseError(BRISEL_OSEACCES, {.TableName = std::string(name)}); }

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

TSqlTableName ResolveSqlTableName(std::string_view name, std::string_view dataFileExtension) {
  TSqlTableName resolved;
  resolved.Written.assign(name);
  std::replace(resolved.Written.begin(), resolved.Written.end(), '\\', '/');
  const std::string& written = resolved.Written;
  if (written.find("..") != std::string::npos || std::any_of(written.begin(), written.end(), IsControlChar)) {
    RefuseName(name);
  }
  const std::size_t cut = written.rfind('/');
  const std::string_view filePart =
      cut == std::string::npos ? std::string_view(written) : std::string_view(written).substr(cut + 1);
  resolved.TableName = StripFileExt(filePart, dataFileExtension);
  if (!IsValidTableName(resolved.TableName)) RefuseName(name);
  if (cut != std::string::npos) {
    const std::string_view directory = std::string_view(written).substr(0, cut == 0 ? 1 : cut);
    resolved.DatabaseName = IsMemoryDirectory(directory) ? "Memory" : RemoveTrailingPathDelimiters(directory);
  }
  return resolved;
}

void TSourceTable::SetTableName(std::string_view name, std::string_view dataFileExtension) {
  TSqlTableName resolved = ResolveSqlTableName(name, dataFileExtension);
  WrittenName = std::move(resolved.Written);
  DatabaseName = std::move(resolved.DatabaseName);
  TableName = std::move(resolved.TableName);
  if (CorrelationName.empty()) CorrelationName = TableName;
}

int CompareSourceTablesByNumber(const TSourceTable& a, const TSourceTable& b) {
  return Order(a.TableNumber, b.TableNumber);
}

int CompareSourceTablesByJoinPosition(const TSourceTable& a, const TSourceTable& b) {
  return Order(a.JoinPosition, b.JoinPosition);
}

}  // namespace brisel
