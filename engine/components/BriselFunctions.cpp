/*
 * Keeps an application's function declarations and turns them into the engine's byte records, and
 * one such record back into the engine's own form. A declaration doesn't always answer for itself:
 * name and result type are read and written through Holder(), the first declaration of the same
 * name, while the parameters stay with each declaration. Holder() remembers what it found, so
 * Update() and the destructor must clear those pointers when names change or a declaration goes. A
 * setter first compares and then asks CheckEngineInactive, so setting an equal value passes even
 * while the engine runs.
 */
#include "engine/components/BriselFunctions.h"

#include <algorithm>
#include <span>

#include "engine/components/BriselFieldInfo.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {
namespace {

// Declarations are what the engine read when it started; it keeps its own
// copy, so they are fixed while it runs.
void CheckEngineInactive() {
  // Raises instead of returning a result, so callers put it before their first change and leave
  // the declaration untouched when it fails.
  if (GetDataEngine().Active()) throw EDatabaseError("Cannot perform this operation when the engine is active");
}

}  // namespace

TCustomFunctionParam EngineTypeOfField(TFieldType type) {
  const TEngineTypePair engine = FieldToEngineType(type);
  return {engine.Type, engine.SubType};
}

// The reverse of the layout BuildEngineList writes. The name is read from the first 129 bytes
// alone: one length byte and up to 128 characters.
TCustomFunction EngineFunctionFromRecord(const TEngineFunctionRecord& record) {
  namespace O = EngineFunctionOffsets;
  TCustomFunction function;
  function.Name = LoadShortString(std::span<const std::uint8_t>(record.data(), O::Name + O::NameLength + 1), O::Name);
  function.ResultType = record[O::ResultType];
  function.ResultSubType = record[O::ResultSubType];
  // The count byte can say up to 255, but a record has room for (260 - 132) / 2 = 64 pairs. The
  // limit keeps the loop below inside the record.
  function.ParamCount = static_cast<std::uint8_t>(std::min<std::size_t>(record[O::ParamCount], O::MaxParams));
  for (std::size_t i = 0; i < function.ParamCount; ++i) {
    // Parameter i sits at 132 + 2 * i, so the third one (i = 2) has its type in byte 136 and its
    // subtype in byte 137.
    function.ParamTypes[i] = {record[O::ParamTypes + 2 * i], record[O::ParamTypes + 2 * i + 1]};
  }
  return function;
}

// ---------------------------------------------------------------------------
// Parameters

void TBriselFunctionParam::SetDataType(TFieldType value) {
  if (value == Type) return;
  CheckEngineInactive();
  Type = value;
  Changed(false);
}

void TBriselFunctionParam::Assign(const TPersistent* source) {
  // Checked here as well as in SetDataType, so that assigning an equal type also raises while the
  // engine is active.
  CheckEngineInactive();
  if (const auto* other = dynamic_cast<const TBriselFunctionParam*>(source)) {
    SetDataType(other->Type);
    return;
  }
  TCollectionItem::Assign(source);
}

void TBriselFunctionParams::Assign(const TPersistent* source) {
  CheckEngineInactive();
  TCollection::Assign(source);
}

// ---------------------------------------------------------------------------
// Declarations

TBriselFunction::TBriselFunction(TCollection* collection)
    : TCollectionItem(collection), FunctionParams(std::make_unique<TBriselFunctionParams>(this)) {}

TBriselFunction::~TBriselFunction() {
  // Later declarations of this name may hold on to this one as theirs.
  if (Collection() == nullptr) return;
  for (int i = 0; i < Collection()->Count(); ++i) {
    auto* function = dynamic_cast<TBriselFunction*>(Collection()->Items(i));
    // Only pointers to this object are cleared. Without this they would dangle, and the next
    // Holder() call on such a declaration would return freed memory.
    if (function != nullptr && function->CachedHolder == this) function->CachedHolder = nullptr;
  }
}

// Takes the first declaration whose name matches without regard to letter case: with "Age" at 0
// and "AGE" at 1, both get item 0. A declaration with no name or no collection holds its own data,
// and that answer isn't cached, so it's decided afresh once a name is set.
TBriselFunction& TBriselFunction::Holder() const {
  auto* self = const_cast<TBriselFunction*>(this);
  if (CachedHolder != nullptr) return *CachedHolder;
  if (Collection() == nullptr || FunctionName.empty()) return *self;
  for (int i = 0; i < Collection()->Count(); ++i) {
    auto* function = dynamic_cast<TBriselFunction*>(Collection()->Items(i));
    if (function != nullptr && SameTextAscii(function->FunctionName, FunctionName)) {
      CachedHolder = function;
      return *function;
    }
  }
  return *self;
}

const TBriselFunction& TBriselFunction::DataHolder() const { return Holder(); }

const std::string& TBriselFunction::Name() const { return Holder().FunctionName; }

void TBriselFunction::SetName(std::string_view value) {
  TBriselFunction& holder = Holder();
  // The comparison is exact, so a change of letter case alone still counts as a change and needs
  // an inactive engine.
  if (value == holder.FunctionName) return;
  CheckEngineInactive();
  holder.FunctionName = value;
  Changed(false);
}

TFieldType TBriselFunction::ResultType() const { return Holder().Result; }

void TBriselFunction::SetResultType(TFieldType value) {
  TBriselFunction& holder = Holder();
  if (value == holder.Result) return;
  CheckEngineInactive();
  holder.Result = value;
  Changed(false);
}

void TBriselFunction::SetParams(const TBriselFunctionParams& value) {
  if (&value == FunctionParams.get()) return;
  // Only the count and the types in their order matter. Equal lists return without touching
  // anything; a real difference goes on to Assign, which raises while the engine is active.
  bool same = value.Count() == FunctionParams->Count();
  for (int i = 0; same && i < value.Count(); ++i) {
    same = value.Items(i)->DataType() == FunctionParams->Items(i)->DataType();
  }
  if (same) return;
  FunctionParams->Assign(&value);
}

std::string TBriselFunction::DisplayName() const {
  const std::string& name = Name();
  return name.empty() ? TCollectionItem::DisplayName() : name;
}

void TBriselFunction::Assign(const TPersistent* source) {
  CheckEngineInactive();
  if (const auto* other = dynamic_cast<const TBriselFunction*>(source)) {
    SetResultType(other->ResultType());
    SetName(other->Name());
    SetParams(other->Params());
    return;
  }
  TCollectionItem::Assign(source);
}

// ---------------------------------------------------------------------------
// The collection

TBriselFunction* TBriselFunctions::Items(int index) const {
  // Returns the holder, not necessarily the item at index: two indexes with the same name give the
  // same pointer. Code that needs the item itself calls TCollection::Items, as BuildEngineList
  // does.
  return &static_cast<TBriselFunction*>(TCollection::Items(index))->Holder();
}

TBriselFunction* TBriselFunctions::FindFunctionOrNone(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    auto* function = static_cast<TBriselFunction*>(TCollection::Items(i));
    if (SameTextAscii(function->Name(), name)) return function;
  }
  return nullptr;
}

TBriselFunction* TBriselFunctions::FindFunction(std::string_view name) const {
  TBriselFunction* function = FindFunctionOrNone(name);
  if (function == nullptr) DatabaseErrorFmt("Function '%s' not found", {name});
  return function;
}

int TBriselFunctions::BuildEngineList(std::vector<TEngineFunctionRecord>& list) const {
  namespace O = EngineFunctionOffsets;
  // Built aside and moved into list at the end, so an exception for a later declaration leaves the
  // caller's list unchanged.
  std::vector<TEngineFunctionRecord> records;
  records.reserve(static_cast<std::size_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    // Goes by the item itself, so a repeated name gets its own record, with the shared name and
    // result type but its own parameters.
    const auto* function = static_cast<const TBriselFunction*>(TCollection::Items(i));
    TEngineFunctionRecord& record = records.emplace_back();
    record.fill(0);
    StoreShortString(record, O::Name, O::NameLength, function->Name());
    const TCustomFunctionParam result = EngineTypeOfField(function->ResultType());
    if (result.DataType == 0) DatabaseErrorFmt("No function result type for function '%s'", {function->Name()});
    record[O::ResultType] = result.DataType;
    record[O::ResultSubType] = result.SubType;
    const TBriselFunctionParams& params = function->Params();
    // Parameters after the 64th have no place in the record and are left out, which keeps the
    // writes below within 260 bytes.
    const auto paramCount = std::min<std::size_t>(static_cast<std::size_t>(params.Count()), O::MaxParams);
    record[O::ParamCount] = static_cast<std::uint8_t>(paramCount);
    for (std::size_t p = 0; p < paramCount; ++p) {
      const TCustomFunctionParam param = EngineTypeOfField(params.Items(static_cast<int>(p))->DataType());
      if (param.DataType == 0) {
        DatabaseErrorFmt("Function parameter data type missing for function '%s'", {function->Name()});
      }
      record[O::ParamTypes + 2 * p] = param.DataType;
      record[O::ParamTypes + 2 * p + 1] = param.SubType;
    }
  }
  list = std::move(records);
  return Count();
}

void TBriselFunctions::Assign(const TPersistent* source) {
  CheckEngineInactive();
  TCollection::Assign(source);
}

void TBriselFunctions::Update(TCollectionItem* item) {
  // A change of any name can change which declaration holds whose data.
  for (int i = 0; i < Count(); ++i) {
    if (auto* function = dynamic_cast<TBriselFunction*>(TCollection::Items(i))) function->CachedHolder = nullptr;
  }
  TCollection::Update(item);
}

}  // namespace brisel
