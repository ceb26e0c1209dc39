// The application's own SQL and filter functions, as the engine component
// declares them: a name, a result type and the types of the parameters, all
// in the platform's field types. When the engine starts it asks for them in
// its own form, one 260-byte record per declaration (BuildEngineList), and
// from then on its parser accepts calls of these names.
//
//   TBriselFunction* age = engine.Functions().Add();
//   age->SetName("Age");
//   age->SetResultType(TFieldType::ftInteger);
//   age->Params().Add()->SetDataType(TFieldType::ftDate);
//
// Declarations change only while the engine is inactive. Two declarations
// of one name share the first one's name and result type. Not safe for
// concurrent use; the engine reads its own copy while it runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/engine/CustomFunctions.h"
#include "platform/dataset/FieldDefs.h"

namespace brisel {

// One declaration in the engine's form: the name as a length-prefixed
// string of at most 128 characters, the result's type and subtype, the
// parameter count and a type and subtype per parameter, zero beyond the
// last.
inline constexpr std::size_t EngineFunctionRecordSize = 260;
using TEngineFunctionRecord = std::array<std::uint8_t, EngineFunctionRecordSize>;
namespace EngineFunctionOffsets {
inline constexpr std::size_t Name = 0;
inline constexpr std::size_t NameLength = 128;
inline constexpr std::size_t ResultType = 129;
inline constexpr std::size_t ResultSubType = 130;
inline constexpr std::size_t ParamCount = 131;
inline constexpr std::size_t ParamTypes = 132;  // type byte, subtype byte, ...
inline constexpr std::size_t MaxParams = (EngineFunctionRecordSize - ParamTypes) / 2;
}  // namespace EngineFunctionOffsets

// The engine's type and subtype of a platform field type; type 0 for a
// type the engine has no values of.
TCustomFunctionParam EngineTypeOfField(TFieldType type);
// The declaration a record holds, as the engine object keeps it.
TCustomFunction EngineFunctionFromRecord(const TEngineFunctionRecord& record);

class TBriselFunctionParam : public TCollectionItem {
 public:
  explicit TBriselFunctionParam(TCollection* collection) : TCollectionItem(collection) {}
  std::string_view ClassName() const override { return "TBriselFunctionParam"; }

  TFieldType DataType() const { return Type; }
  void SetDataType(TFieldType value);

  void Assign(const TPersistent* source) override;

 private:
  TFieldType Type = TFieldType::ftUnknown;
};

class TBriselFunctionParams : public TCollection {
 public:
  explicit TBriselFunctionParams(TPersistent* owner) : TCollection(owner) {}
  std::string_view ClassName() const override { return "TBriselFunctionParams"; }

  TBriselFunctionParam* Items(int index) const { return static_cast<TBriselFunctionParam*>(TCollection::Items(index)); }
  TBriselFunctionParam* Add() { return static_cast<TBriselFunctionParam*>(TCollection::Add()); }

  void Assign(const TPersistent* source) override;

 protected:
  TCollectionItem* NewItem() override { return new TBriselFunctionParam(this); }
};

class TBriselFunction : public TCollectionItem {
 public:
  explicit TBriselFunction(TCollection* collection);
  ~TBriselFunction() override;
  std::string_view ClassName() const override { return "TBriselFunction"; }

  // Name and result type are those of the first declaration of this name
  // in the collection, which a change here also changes.
  const std::string& Name() const;
  void SetName(std::string_view value);
  TFieldType ResultType() const;
  void SetResultType(TFieldType value);
  TBriselFunctionParams& Params() { return *FunctionParams; }
  const TBriselFunctionParams& Params() const { return *FunctionParams; }
  void SetParams(const TBriselFunctionParams& value);

  // The name, else the platform's.
  std::string DisplayName() const override;

  // Copies the result type, the name and the parameters of another
  // declaration.
  void Assign(const TPersistent* source) override;

  // The declaration that holds this one's name and result type.
  const TBriselFunction& DataHolder() const;

 private:
  friend class TBriselFunctions;
  TBriselFunction& Holder() const;

  std::string FunctionName;
  TFieldType Result = TFieldType::ftUnknown;
  std::unique_ptr<TBriselFunctionParams> FunctionParams;
  // The first declaration of this name, found on first use and forgotten
  // whenever the collection changes.
  mutable TBriselFunction* CachedHolder = nullptr;
};

class TBriselFunctions : public TCollection {
 public:
  // owner: the engine component.
  explicit TBriselFunctions(TPersistent* owner) : TCollection(owner) {}
  std::string_view ClassName() const override { return "TBriselFunctions"; }

  // The declaration that holds the data of the item at index.
  TBriselFunction* Items(int index) const;
  TBriselFunction* Add() { return static_cast<TBriselFunction*>(TCollection::Add()); }

  // The first declaration of that name, letter case aside; raises
  // "Function '%s' not found".
  TBriselFunction* FindFunction(std::string_view name) const;
  // The same, or none.
  TBriselFunction* FindFunctionOrNone(std::string_view name) const;

  // One record per declaration, in order; the number of declarations. A
  // declaration without a result type or with an untyped parameter raises
  // and leaves list as it was.
  int BuildEngineList(std::vector<TEngineFunctionRecord>& list) const;

  void Assign(const TPersistent* source) override;

 protected:
  TCollectionItem* NewItem() override { return new TBriselFunction(this); }
  void Update(TCollectionItem* item) override;
};

}  // namespace brisel
