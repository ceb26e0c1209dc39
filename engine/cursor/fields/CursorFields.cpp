#include "engine/cursor/fields/CursorFields.h"

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineStrings.h"
#include "engine/storage/engine/DataEngine.h"

namespace brisel {
namespace {

constexpr std::int32_t MaxOriginLength = 100;

}  // namespace

void TCursorFields::SetLocale(TLocaleId locale) {
  LocaleId = locale;
  CollationTable = locale == 0 ? nullptr : &Cursor.Engine().GetLocaleCollation(locale);
}

void TCursorFields::BuildFieldList() {
  TDataTable& table = *Cursor.Table();
  FieldDefs.clear();
  const std::int32_t count = table.GetFieldCount();
  FieldDefs.reserve(static_cast<std::size_t>(count));
  const TDataSession& session = Cursor.GetSession();
  const std::string database = session.IsRestricted() ? Cursor.Directory().DatabaseName()
                                                      : CopyLeftChars(Cursor.Directory().GetPath(), MaxOriginLength);
  for (std::int32_t position = 1; position <= count; ++position) {
    TFieldDefinition field = table.GetFieldDef(position);
    if (field.DataType == TDataType::Integer && field.SubType == TSubType::AutoInc) AutoInc = true;
    if (field.Required || !field.MinValue.empty() || !field.MaxValue.empty()) Constraints = true;
    if (!field.DefaultValue.empty()) Defaults = true;
    if (!Cursor.ResultSet()) {
      field.Origin = CopyLeftChars(Cursor.TableName() + "." + field.FieldName, MaxOriginLength);
      field.SourceFieldNo = field.FieldNo;
      field.SourceDatabase = database;
    } else if (!Cursor.SqlSource()) {
      field.SourceFieldNo = field.FieldNo;
    }
    FieldDefs.push_back(std::move(field));
  }
}

void TCursorFields::ClearFieldList() {
  FieldDefs.clear();
  BufferSize = 0;
  LocaleId = 0;
  CollationTable = nullptr;
  Constraints = false;
  Defaults = false;
  CalculatedFields = false;
  AutoInc = false;
}

}  // namespace brisel
