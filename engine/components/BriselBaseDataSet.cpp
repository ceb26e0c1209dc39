#include "engine/components/BriselBaseDataSet.h"

#include <cstring>
#include <span>
#include <vector>

#include "engine/components/BriselBlobStream.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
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
  // A value of a streamed result's window, which the cursor holds in
  // memory, is read as a copy of its bytes without opening the BLOB: a
  // window that replaces it meanwhile leaves the copy as it was.
  TRecordBuffer buffer = nullptr;
  if (mode == TBlobStreamMode::bmRead && FCursor != nullptr && GetActiveRecordBuffer(buffer)) {
    const std::span<const std::uint8_t> record(buffer, static_cast<std::size_t>(FCursor->GetRecordSize()));
    if (const std::vector<std::uint8_t>* held = FCursor->Blobs().HeldFieldValue(field->FieldNo(), record, FPhysical)) {
      auto stream = std::make_unique<TMemoryStream>();
      if (!held->empty()) stream->WriteBuffer(held->data(), static_cast<std::int32_t>(held->size()));
      stream->SetPosition(0);
      return stream;
    }
  }
  return std::make_unique<TBriselBlobStream>(blobField, mode);
}

void TBriselBaseDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  if (toNative && field->DataType() == TFieldType::ftBCD) std::memset(dest, 0, field->DataSize());
  TDataSet::DataConvert(field, source, dest, toNative);
}

}  // namespace brisel
