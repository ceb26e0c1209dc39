// The field and index definitions a table component describes its table
// with when it creates or alters it. They are the platform's definitions
// plus what the engine keeps per field (default, range and description as
// expression text, character case, compression) and per index (key
// compression, no key statistics).
//
//   TBriselFieldDefs fields(table);
//   fields.Add("ID", TFieldType::ftAutoInc, 0, true);
//   fields.Add("Name", TFieldType::ftString, 40, false, "'none'", "", "", "The box's name");
//   TBriselIndexDefs indexes(table);
//   indexes.Add("", "ID", TIndexOption::ixPrimary);
//   indexes.GetIndexForFields("Name", false);   // an index on Name, Name;..., or none
//
// The table may be none: then there is nothing to refresh from and no
// component to name in messages. Not safe for concurrent use; the
// collections belong to their table's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/components/BriselFieldInfo.h"
#include "platform/dataset/FieldDefs.h"

namespace brisel {

class TComponent;
class TDataSet;

// The size every type gets when it is assigned: 20 characters for strings,
// 16 bytes for byte fields, a scale of 4 for BCD, 10 elements for arrays,
// 38 characters for a GUID, else 0.
std::int32_t DefaultFieldSize(TFieldType type);

// Raises "Invalid field size" (naming component when given) when size does
// not suit type: character and byte types take 1 to 512, BCD at most 32,
// every other type 0. The type is taken modulo 128, as stored bytes may
// carry a flag in the high bit.
void CheckFieldSize(TFieldType type, std::uint16_t size, const TComponent* component = nullptr);

class TBriselFieldDef : public TFieldDef {
 public:
  explicit TBriselFieldDef(TCollection* collection) : TFieldDef(collection) {}
  std::string_view ClassName() const override { return "TBriselFieldDef"; }

  // Also gives the type's default size.
  void SetDataType(TFieldType value) override;
  // Stores the size, then checks it against a known type; a size of 0
  // always passes, so it can be set before the type.
  void SetSize(std::int32_t value) override;

  const std::string& DefaultValue() const { return DefDefault; }
  void SetDefaultValue(std::string_view value) { DefDefault = value; }
  const std::string& MinValue() const { return DefMin; }
  void SetMinValue(std::string_view value) { DefMin = value; }
  const std::string& MaxValue() const { return DefMax; }
  void SetMaxValue(std::string_view value) { DefMax = value; }
  const std::string& Description() const { return DefDescription; }
  void SetDescription(std::string_view value) { DefDescription = value; }
  TFieldCharCase CharCase() const { return DefCharCase; }
  void SetCharCase(TFieldCharCase value) { DefCharCase = value; }
  // 0 none to 9.
  std::uint8_t Compression() const { return DefCompression; }
  void SetCompression(std::uint8_t value) { DefCompression = value; }

  // From another engine definition everything is copied; from a platform
  // definition only what it knows (number, name, type, size, attributes),
  // so the engine extras stay.
  void Assign(const TPersistent* source) override;

 protected:
  // Into a platform definition: what it knows, as a plain stored field
  // (precision 0, not an internal calculated field).
  void AssignTo(TPersistent* dest) const override;

 private:
  std::string DefDefault;
  std::string DefMin;
  std::string DefMax;
  std::string DefDescription;
  TFieldCharCase DefCharCase = TFieldCharCase::fcNoChange;
  std::uint8_t DefCompression = 0;
};

class TBriselFieldDefs : public TFieldDefs {
 public:
  // owner defaults to the table.
  explicit TBriselFieldDefs(TDataSet* table, TPersistent* owner = nullptr) : TFieldDefs(table, owner) {}
  std::string_view ClassName() const override { return "TBriselFieldDefs"; }

  TBriselFieldDef* Items(int index) const { return static_cast<TBriselFieldDef*>(TCollection::Items(index)); }
  TBriselFieldDef* AddFieldDef() { return static_cast<TBriselFieldDef*>(TCollection::Add()); }

  // Appends a definition numbered 0 (the next free number when the table
  // is made). An empty name raises "Field name missing"; when a value is
  // refused the new definition is gone again and the error passes.
  TBriselFieldDef* Add(std::string_view name, TFieldType dataType, std::int32_t size = 0, bool required = false,
                       std::string_view defaultValue = {}, std::string_view minValue = {},
                       std::string_view maxValue = {}, std::string_view description = {},
                       TFieldCharCase charCase = TFieldCharCase::fcNoChange, std::uint8_t compression = 0);
  // The same with a given field number.
  TBriselFieldDef* AddWithNumber(std::int32_t fieldNo, std::string_view name, TFieldType dataType,
                                 std::int32_t size = 0, bool required = false, std::string_view defaultValue = {},
                                 std::string_view minValue = {}, std::string_view maxValue = {},
                                 std::string_view description = {},
                                 TFieldCharCase charCase = TFieldCharCase::fcNoChange, std::uint8_t compression = 0);
  // Raises "Field '%s' not found".
  TBriselFieldDef* Find(std::string_view name) const;

  // Refreshes through the table's own field definitions, which read the
  // table from the engine unless they are marked updated; this
  // collection's mark travels with them and comes back.
  void Update();

 protected:
  using TFieldDefs::Update;
  TCollectionItem* NewItem() override;
};

enum class TIndexCompression : std::uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

class TBriselIndexDef : public TIndexDef {
 public:
  explicit TBriselIndexDef(TCollection* collection) : TIndexDef(collection) {}
  std::string_view ClassName() const override { return "TBriselIndexDef"; }

  // Empty for an expression index, which has an expression, not fields.
  std::string Fields() const override;
  // A field list makes the index a field index again.
  void SetFields(std::string_view value) override;
  // A non-empty list makes the index descending.
  void SetDescFields(std::string_view value) override;
  // A descending index without its own descending list descends on all
  // its fields.
  void SetOptions(TIndexOptions value) override;

  TIndexCompression Compression() const { return KeyCompression; }
  void SetCompression(TIndexCompression value) { KeyCompression = value; }
  bool NoKeyStatistics() const { return NoStatistics; }
  void SetNoKeyStatistics(bool value) { NoStatistics = value; }

  // The name; the unnamed primary index shows as "<Primary>".
  std::string DisplayName() const override;

  // From another engine definition everything is copied; from a platform
  // definition its name, lists and options, with no key compression and
  // key statistics kept.
  void Assign(const TPersistent* source) override;

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  TIndexCompression KeyCompression = TIndexCompression::icNone;
  bool NoStatistics = false;
};

class TBriselIndexDefs : public TIndexDefs {
 public:
  explicit TBriselIndexDefs(TDataSet* table, TPersistent* owner = nullptr) : TIndexDefs(table, owner) {}
  std::string_view ClassName() const override { return "TBriselIndexDefs"; }

  TBriselIndexDef* Items(int index) const { return static_cast<TBriselIndexDef*>(TCollection::Items(index)); }
  TBriselIndexDef* AddIndexDef() { return static_cast<TBriselIndexDef*>(TCollection::Add()); }

  // A name already present, letter case aside, raises "Duplicate index
  // name '%s'" (the primary index is the one with the empty name).
  TBriselIndexDef* Add(std::string_view name, std::string_view fields, TIndexOptions options = {},
                       std::string_view descFields = {}, TIndexCompression compression = TIndexCompression::icNone,
                       bool noKeyStatistics = false);
  // Raises "Index '%s' not found".
  TBriselIndexDef* Find(std::string_view name) const;
  // As GetIndexForFields ignoring case; none raises "No index for fields
  // '%s'".
  TBriselIndexDef* FindIndexForFields(std::string_view fields);
  // After a refresh: the first ascending field index whose fields are
  // exactly fields (letter case aside), else the first whose fields start
  // with them; with caseInsensitive only case-insensitive indexes count.
  // None: nullptr.
  TBriselIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);

 protected:
  TCollectionItem* NewItem() override { return new TBriselIndexDef(this); }
};

}  // namespace brisel
