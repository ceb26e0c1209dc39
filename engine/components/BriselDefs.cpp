/*
 * Applies the engine's rules to field and index definitions while they are set, copied and added
 * to their collections. Setting one value may change another: a field's type brings a size, an
 * index's field list drops the expression option, and a descending list and the descending option
 * follow each other. Code that must store values exactly as given, such as the copying methods,
 * therefore calls the platform base setters by qualified name to bypass these rules. Adding runs
 * the setters in a fixed order inside one update bracket and removes the new item if one raises.
 * Index lookup refreshes the definitions first, then searches them in collection order.
 */
#include "engine/components/BriselDefs.h"

#include <string>

#include "platform/dataset/DataSet.h"

namespace brisel {
namespace {

// Changes inside the bracket reach the collection's owner once, also when
// the body raises.
template <class F>
void InOneUpdate(TCollection* collection, F&& body) {
  // A definition need not belong to a collection; then there is nobody to notify and the body runs
  // bare.
  if (collection == nullptr) {
    body();
    return;
  }
  collection->BeginUpdate();
  try {
    body();
  } catch (...) {
    // Each BeginUpdate needs its EndUpdate even on failure, or the collection would stay in its
    // updating state and hold back later changes.
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
}

// The table the definition's collection describes, named in messages.
const TComponent* TableOf(const TCollectionItem& item) {
  // A cast of a null collection gives null too, so a free-standing definition yields no component
  // and the message simply names none.
  const auto* defs = dynamic_cast<const TDefCollection*>(item.Collection());
  return defs != nullptr ? defs->DataSet() : nullptr;
}

}  // namespace

std::int32_t DefaultFieldSize(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString: return 20;
    case TFieldType::ftBCD: return 4;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: return 16;
    case TFieldType::ftArray: return 10;
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    case TFieldType::ftGuid: return 38;
    default: return 0;
  }
}

void CheckFieldSize(TFieldType type, std::uint16_t size, const TComponent* component) {
  bool fits = false;
  // A stored type byte of 129 is checked as type 1, because 129 % 128 = 1.
  switch (static_cast<TFieldType>(static_cast<std::uint8_t>(type) % 128)) {
    case TFieldType::ftString:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid: fits = size >= 1 && size <= 512; break;
    case TFieldType::ftBCD: fits = size <= 32; break;
    default: fits = size == 0; break;
  }
  if (!fits) DatabaseError("Invalid field size", component);
}

// ---------------------------------------------------------------------------
// Field definitions

void TBriselFieldDef::SetDataType(TFieldType value) {
  // The size held before is lost even when the type stays the same: a string field of size 40 set
  // to ftString again has size 20. Callers that want their own size must set it after the type.
  TFieldDef::SetDataType(value);
  TFieldDef::SetSize(DefaultFieldSize(value));
}

void TBriselFieldDef::SetSize(std::int32_t value) {
  // The value is stored before the check, so a refused size, such as 513 for a string, is still in
  // the definition when the error reaches the caller.
  TFieldDef::SetSize(value);
  if (DataType() != TFieldType::ftUnknown && value != 0) {
    CheckFieldSize(DataType(), static_cast<std::uint16_t>(value), TableOf(*this));
  }
}

void TBriselFieldDef::Assign(const TPersistent* source) {
  // The engine type is tested first because an engine definition is a TFieldDef as well and would
  // otherwise take the second branch, losing its extras.
  if (const auto* other = dynamic_cast<const TBriselFieldDef*>(source)) {
    InOneUpdate(Collection(), [&] {
      TFieldDef::Assign(other);
      DefDefault = other->DefDefault;
      DefMin = other->DefMin;
      DefMax = other->DefMax;
      DefDescription = other->DefDescription;
      DefCharCase = other->DefCharCase;
      DefCompression = other->DefCompression;
    });
  } else if (const auto* def = dynamic_cast<const TFieldDef*>(source)) {
    // Only what a platform definition knows; setting the type would also
    // reset the size, so the size goes last.
    InOneUpdate(Collection(), [&] {
      SetFieldNo(def->FieldNo());
      SetName(def->Name());
      TFieldDef::SetDataType(def->DataType());
      TFieldDef::SetSize(def->Size());
      SetAttributes(def->Attributes());
    });
  } else {
    TFieldDef::Assign(source);
  }
}

void TBriselFieldDef::AssignTo(TPersistent* dest) const {
  auto* def = dynamic_cast<TFieldDef*>(dest);
  if (def == nullptr) {
    TFieldDef::AssignTo(dest);
    return;
  }
  InOneUpdate(def->Collection(), [&] {
    def->SetFieldNo(FieldNo());
    def->SetName(Name());
    // The destination may itself be an engine definition. The qualified calls keep its overrides
    // from resetting or checking the size, and its default, range, description, character case and
    // compression stay untouched.
    def->TFieldDef::SetDataType(DataType());
    def->TFieldDef::SetSize(Size());
    def->SetPrecision(0);
    def->SetAttributes(Attributes());
    def->SetInternalCalcField(false);
  });
}

TBriselFieldDef* TBriselFieldDefs::Add(std::string_view name, TFieldType dataType, std::int32_t size, bool required,
                                       std::string_view defaultValue, std::string_view minValue,
                                       std::string_view maxValue, std::string_view description, TFieldCharCase charCase,
                                       std::uint8_t compression) {
  return AddWithNumber(0, name, dataType, size, required, defaultValue, minValue, maxValue, description, charCase,
                       compression);
}

TBriselFieldDef* TBriselFieldDefs::AddWithNumber(std::int32_t fieldNo, std::string_view name, TFieldType dataType,
                                                 std::int32_t size, bool required, std::string_view defaultValue,
                                                 std::string_view minValue, std::string_view maxValue,
                                                 std::string_view description, TFieldCharCase charCase,
                                                 std::uint8_t compression) {
  // Checked before anything is added, so a missing name leaves the collection unchanged.
  if (name.empty()) DatabaseError("Field name missing", DataSet());
  TBriselFieldDef* def = nullptr;
  InOneUpdate(this, [&] {
    def = AddFieldDef();
    try {
      def->SetFieldNo(fieldNo);
      def->SetName(name);
      // The type must come before the size, since setting it overwrites the size with the type's
      // default.
      def->SetDataType(dataType);
      def->SetSize(size);
      def->SetRequired(required);
      def->SetDefaultValue(defaultValue);
      def->SetMinValue(minValue);
      def->SetMaxValue(maxValue);
      def->SetDescription(description);
      def->SetCharCase(charCase);
      def->SetCompression(compression);
    } catch (...) {
      // The half-filled item is deleted while the update bracket is still open, so the owner is
      // told only after it is gone.
      delete def;
      throw;
    }
  });
  return def;
}

TBriselFieldDef* TBriselFieldDefs::Find(std::string_view name) const {
  return static_cast<TBriselFieldDef*>(TFieldDefs::Find(name));
}

void TBriselFieldDefs::Update() {
  if (DataSet() == nullptr) return;
  TFieldDefs& tableDefs = DataSet()->FieldDefs();
  // The mark goes over first because it decides whether the table is read: an unset mark here
  // forces a read even if the table's own definitions were marked updated.
  tableDefs.SetUpdated(Updated());
  tableDefs.Update();
  SetUpdated(tableDefs.Updated());
}

TCollectionItem* TBriselFieldDefs::NewItem() {
  auto* def = new TBriselFieldDef(this);
  // Definitions made in a table follow the table's naming; elsewhere an
  // unnamed one is named after its owner so that it can be told apart.
  const auto* owner = dynamic_cast<const TComponent*>(Owner());
  if (owner != nullptr && Owner() != DataSet() && def->Name().empty()) {
    // Characters 1 to 5 of the class name "TBriselFieldDef" are "Brise", so with an owner named
    // "Box" the item with ID 0 becomes "BoxBrise1".
    def->SetName(owner->Name() + std::string(def->ClassName().substr(1, 5)) + std::to_string(def->ID() + 1));
  }
  return def;
}

// ---------------------------------------------------------------------------
// Index definitions

std::string TBriselIndexDef::Fields() const {
  // Only this answer is empty; the stored list remains, and copying reads it through
  // TIndexDef::Fields().
  if (Options().Contains(TIndexOption::ixExpression)) return {};
  return TIndexDef::Fields();
}

void TBriselIndexDef::SetFields(std::string_view value) {
  // An unchanged list is no reason to stop for an expression index, as its expression option still
  // has to be cleared.
  if (value == TIndexDef::Fields() && !Options().Contains(TIndexOption::ixExpression)) return;
  TIndexOptions options = Options();
  TIndexDef::SetOptions(options.Exclude(TIndexOption::ixExpression));
  TIndexDef::SetFields(value);
}

void TBriselIndexDef::SetDescFields(std::string_view value) {
  TIndexDef::SetDescFields(value);
  // An empty list leaves the descending option as it was.
  if (!value.empty()) {
    TIndexOptions options = Options();
    TIndexDef::SetOptions(options.Include(TIndexOption::ixDescending));
  }
}

void TBriselIndexDef::SetOptions(TIndexOptions value) {
  TIndexDef::SetOptions(value);
  // The options are already stored, so Fields() answers by the new ones: with "A;B" the descending
  // list becomes "A;B", while an expression index gives an empty list.
  if (value.Contains(TIndexOption::ixDescending) && DescFields().empty()) TIndexDef::SetDescFields(Fields());
}

std::string TBriselIndexDef::DisplayName() const {
  if (Name().empty() && Options().Contains(TIndexOption::ixPrimary)) return "<Primary>";
  return Name();
}

void TBriselIndexDef::Assign(const TPersistent* source) {
  const auto* def = dynamic_cast<const TIndexDef*>(source);
  if (def == nullptr) {
    TIndexDef::Assign(source);
    return;
  }
  const auto* other = dynamic_cast<const TBriselIndexDef*>(source);
  InOneUpdate(Collection(), [&] {
    // The stored lists are copied as they are: the setters' rules would
    // otherwise turn an expression index into a field index.
    SetName(def->Name());
    TIndexDef::SetFields(def->TIndexDef::Fields());
    TIndexDef::SetDescFields(def->DescFields());
    TIndexDef::SetOptions(def->Options());
    // A platform source has neither setting, so both are reset here rather than left from the
    // definition's earlier contents.
    KeyCompression = other != nullptr ? other->KeyCompression : TIndexCompression::icNone;
    NoStatistics = other != nullptr && other->NoStatistics;
  });
}

void TBriselIndexDef::AssignTo(TPersistent* dest) const {
  auto* def = dynamic_cast<TIndexDef*>(dest);
  if (def == nullptr) {
    TIndexDef::AssignTo(dest);
    return;
  }
  // Key compression and the statistics setting are not passed on; an engine definition as
  // destination keeps its own.
  InOneUpdate(def->Collection(), [&] {
    def->SetName(Name());
    def->TIndexDef::SetFields(TIndexDef::Fields());
    def->TIndexDef::SetDescFields(DescFields());
    def->TIndexDef::SetOptions(Options());
  });
}

TBriselIndexDef* TBriselIndexDefs::Add(std::string_view name, std::string_view fields, TIndexOptions options,
                                       std::string_view descFields, TIndexCompression compression,
                                       bool noKeyStatistics) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt("Duplicate index name '%s'", {name}, DataSet());
  TBriselIndexDef* def = nullptr;
  InOneUpdate(this, [&] {
    def = AddIndexDef();
    try {
      def->SetName(name);
      // Fields go before options for two reasons: SetFields clears the expression option, which
      // SetOptions can then set for good, and SetOptions may copy the field list into the
      // descending list.
      def->SetFields(fields);
      def->SetDescFields(descFields);
      // SetOptions replaces the whole set, so the descending option that a non-empty descFields
      // has just switched on must be carried over or it would be lost.
      if (def->Options().Contains(TIndexOption::ixDescending)) options.Include(TIndexOption::ixDescending);
      def->SetOptions(options);
      def->SetCompression(compression);
      def->SetNoKeyStatistics(noKeyStatistics);
    } catch (...) {
      delete def;
      throw;
    }
  });
  return def;
}

TBriselIndexDef* TBriselIndexDefs::Find(std::string_view name) const {
  return static_cast<TBriselIndexDef*>(TIndexDefs::Find(name));
}

TBriselIndexDef* TBriselIndexDefs::FindIndexForFields(std::string_view fields) {
  // Passing false puts no condition on case sensitivity: both kinds of index qualify.
  TBriselIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt("No index for fields '%s'", {fields}, DataSet());
  return def;
}

TBriselIndexDef* TBriselIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
  Update();
  const auto usable = [&](const TBriselIndexDef* def) {
    const TIndexOptions options = def->Options();
    if (options.Contains(TIndexOption::ixDescending) || options.Contains(TIndexOption::ixExpression)) return false;
    return !caseInsensitive || options.Contains(TIndexOption::ixCaseInsensitive);
  };
  // Exact matches get a full pass of their own, so an index on "Name" wins over one on "Name;City"
  // that stands earlier in the collection.
  for (int i = 0; i < Count(); ++i) {
    TBriselIndexDef* def = Items(i);
    if (usable(def) && SameTextAscii(def->Fields(), fields)) return def;
  }
  for (int i = 0; i < Count(); ++i) {
    TBriselIndexDef* def = Items(i);
    if (!usable(def)) continue;
    // Fields() returns a temporary string; the named copy keeps the text alive for the view taken
    // below.
    const std::string list = def->Fields();
    // The match must end at a field boundary. For "Name" the list "Name;City" fits, since its
    // character 4 is ';', but "NameCode" does not. The length test comes first so that the prefix
    // and that character exist.
    if (list.size() >= fields.size() && SameTextAscii(std::string_view(list).substr(0, fields.size()), fields) &&
        (list.size() == fields.size() || list[fields.size()] == ';')) {
      return def;
    }
  }
  return nullptr;
}

}  // namespace brisel
