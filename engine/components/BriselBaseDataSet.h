// The common base of the engine's datasets: the cursor-backed datasets
// (tables and queries) and the one-record dataset that trigger events see.
// It holds the engine cursor and the two operations every descendant uses:
// finding the record buffer that field access works on, and adding a field
// definition from an engine field.
//
// A dataset belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/components/BriselFieldInfo.h"
#include "platform/dataset/DataSet.h"

namespace brisel {

class TDataCursor;

class TBriselBaseDataSet : public TDataSet {
 public:
  using TDataSet::TDataSet;
  std::string_view ClassName() const override { return "TBriselBaseDataSet"; }

  // The engine cursor; none while closed.
  TDataCursor* Cursor() const { return FCursor; }
  // Field numbers address the table's physical fields instead of the
  // cursor's fields.
  bool PhysicalFieldNumbers() const { return FPhysical; }

  // The buffer field access works on in the current state; false when the
  // state has none.
  virtual bool GetActiveRecordBuffer(TRecordBuffer& buffer) = 0;
  // Adds one platform field definition, unless the type has no platform
  // field. Descendants that keep the engine extras (default, range,
  // description, case, compression) take them from info as well.
  virtual void AddFieldDef(const TEngineFieldInfo& info);
  // Whether AddFieldDef takes those extras: a dataset that does not is
  // handed the field's type alone (GetEngineFieldType), its extras' text
  // left uncopied.
  virtual bool KeepsEngineFieldExtras() const { return false; }
  // A stream over the BLOB of field in the active record buffer, read and
  // written in place in the engine's record.
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

 protected:
  // A BCD value converted to the engine's form starts from a zeroed
  // destination, so unused digits never carry stale bytes.
  void DataConvert(TField* field, const void* source, void* dest, bool toNative) override;

  TDataCursor* FCursor = nullptr;
  bool FPhysical = false;
};

}  // namespace brisel
