#include "engine/cursor/keys/CursorKeys.h"

#include "engine/cursor/DataCursor.h"

namespace brisel {

void TCursorKeys::ClearIndexDescription() {
  Name.clear();
  Size = 0;
  FieldCount = 0;
  Fields.fill(0);
  FieldDefs.fill(nullptr);
  Desc.fill(false);
  KeyCompression = 0;
  IsDescending = false;
  IsUnique = false;
  IsCaseInsensitive = false;
  NoStatistics = false;
}

void TCursorKeys::LoadIndexDescription(std::uint8_t n) {
  const TDataTable& table = *Cursor.Table();
  const TIndexDefinition& index = table.GetIndexDef(n);
  Name = index.IndexName;
  Size = index.KeySize;
  FieldCount = index.KeyFieldCount;
  Fields = index.KeyFields;
  Desc = index.DescFields;
  KeyCompression = index.Compression;
  IsDescending = index.Descending;
  IsUnique = index.Unique;
  IsCaseInsensitive = index.CaseInsensitive;
  NoStatistics = index.NoKeyStatistics;
  FieldDefs.fill(nullptr);
  for (std::size_t i = 0; i < FieldCount && i < Fields.size(); ++i) FieldDefs[i] = table.FindFieldDef(Fields[i]);
}

void TCursorKeys::SelectIndex(std::uint8_t n) {
  if (n == TDataCursor::RecordOrder) {
    ClearIndexDescription();
  } else {
    LoadIndexDescription(n);
  }
  Active = n;
}

}  // namespace brisel
