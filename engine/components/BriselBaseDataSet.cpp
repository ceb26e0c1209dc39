#include "engine/components/BriselBaseDataSet.h"

#include <cstring>

#include "engine/components/BriselBlobStream.h"
#include "platform/dataset/Fields.h"

namespace brisel {

void TBriselBaseDataSet::AddFieldDef(const TEngineFieldInfo& info) {
  if (info.DataType == TFieldType::ftUnknown) return;
  FieldDefs().BeginUpdate();
  try {
    TFieldDef* def = FieldDefs().AddFieldDef();
    def->SetName(info.Name);
    def->SetDataType(info.DataType);
    def->SetSize(info.Size);
    // The engine fills an autoincrement itself; a new record has no value
    // for it yet, so it must not be demanded.
    def->SetRequired(info.Required && info.DataType != TFieldType::ftAutoInc);
    def->SetFieldNo(info.FieldNo);
  } catch (...) {
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
}

std::unique_ptr<TStream> TBriselBaseDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blobField = dynamic_cast<TBlobField*>(field);
  if (blobField == nullptr) DatabaseErrorFmt("Field '%s' is not a BLOB field", {field->DisplayName()}, this);
  return std::make_unique<TBriselBlobStream>(blobField, mode);
}

void TBriselBaseDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  if (toNative && field->DataType() == TFieldType::ftBCD) std::memset(dest, 0, field->DataSize());
  TDataSet::DataConvert(field, source, dest, toNative);
}

}  // namespace brisel
