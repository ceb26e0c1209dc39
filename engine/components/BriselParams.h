// Named, typed parameter values of queries (and of a session's remote
// procedures and the engine's custom functions and procedures), the scanner
// that cuts an SQL script into statements and turns their ":name" markers
// into the engine's positional "?" markers, and the conversion of a
// parameter list to and from the engine's parameter records.
//
//   TBriselParams params(query);
//   TSqlScanPosition scan;
//   std::string text;
//   params.ParseSQL(sql, scan, text, true);        // text: "... WHERE ID = ?"
//   params.ParamByName("ID")->SetAsInteger(7);
//   TEngineParams engineParams;
//   params.ToEngine(engineParams);
//   statement.Prepare(text, scan.StatementLine, scan.StatementColumn);
//   statement.Execute(engineParams.StatementParams(), false, plan);
//
// A parameter whose name repeats an earlier one of the list shares that
// parameter's value and type: a statement naming ":ID" twice needs one value.
//
// Not safe for concurrent use: a parameter list belongs to the thread of its
// owner.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/QueryStatement.h"
#include "engine/storage/formats/FieldTypes.h"
#include "platform/dataset/Classes.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Variant.h"

namespace brisel {

class TField;
class TBriselParams;

class TBriselParam : public TCollectionItem {
 public:
  explicit TBriselParam(TCollection* collection);
  std::string_view ClassName() const override { return "TBriselParam"; }

  const std::string& Name() const { return ParamName; }
  void SetName(std::string_view value);
  TFieldType DataType() const { return Reference().Type; }
  // At design time a value is converted to the new type (cleared when it
  // cannot be); otherwise the value is cleared.
  void SetDataType(TFieldType value);
  const Variant& Value() const { return Reference().ParamValue; }
  // Bound once the value is not Unassigned; an untyped parameter takes its
  // type from the variant.
  void SetValue(const Variant& value);
  bool IsNull() const { return Reference().Null; }
  bool Bound() const { return Reference().IsBound; }
  void SetBound(bool value) { Reference().IsBound = value; }
  void Clear();

  // Typed setters set the type, then the value.
  void SetAsSmallInt(std::int16_t value);
  void SetAsInteger(std::int32_t value);
  void SetAsWord(std::uint16_t value);
  void SetAsBoolean(bool value);
  void SetAsFloat(double value);
  void SetAsCurrency(Currency value);
  void SetAsBCD(Currency value);
  void SetAsLargeInt(std::int64_t value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  void SetAsDateTime(TDateTime value);
  void SetAsMemo(std::string_view value);
  void SetAsBlob(std::string_view value);
  void SetAsString(std::string_view value);
  // Typed getters answer 0, False or "" for a null parameter.
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  bool AsBoolean() const;
  double AsFloat() const;
  // Rounded to the currency's four decimals.
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  // "True" or "False" for a Boolean parameter.
  std::string AsString() const;

  // The value in its native layout (dates as day numbers, times as
  // milliseconds, BCD as the 34-byte record, strings with a terminating
  // zero, BLOB kinds as their bytes). Unknown and unsupported types raise.
  std::int32_t GetDataSize() const;
  // Writes GetDataSize() bytes to buffer.
  void GetData(std::span<std::uint8_t> buffer) const;
  // Reads a native value of the parameter's type.
  void SetData(std::span<const std::uint8_t> buffer);

  // Type, value (null clears), name and bound flag from a field; a
  // fixed-character string field gives ftFixedChar, a memo field of more
  // than 512 bytes ftString.
  void AssignField(const TField* field);
  // From a TBriselParam, a platform TParam, a TField or a TStrings (its
  // text as a memo).
  void Assign(const TPersistent* source) override;
  std::string DisplayName() const override;

 protected:
  // Into a TField (the value) or a platform TParam.
  void AssignTo(TPersistent* dest) const override;

 private:
  friend class TBriselParams;
  // The first parameter of the list with this name (ignoring ASCII case):
  // every value and type access goes through it.
  TBriselParam& Reference();
  const TBriselParam& Reference() const;
  const TComponent* OwnerComponent() const;
  // Raises the unknown or unsupported type error of this parameter.
  [[noreturn]] void RaiseTypeError(bool unknown) const;

  std::string ParamName;
  TFieldType Type = TFieldType::ftUnknown;
  Variant ParamValue;
  bool Null = true;
  bool IsBound = false;
};

// Where ParseSQL stands in a script: the 1-based character position where
// the next statement starts, the line counter and the position where the
// current line began; and, after a cut, the line and column where the cut
// statement began, for TQueryStatement::Prepare. A new script starts with
// every value 1.
struct TSqlScanPosition {
  std::int32_t Position = 1;
  std::int32_t Line = 1;
  std::int32_t LineStart = 1;
  std::int32_t StatementLine = 1;
  std::int32_t StatementColumn = 1;
  friend bool operator==(const TSqlScanPosition&, const TSqlScanPosition&) = default;
};

// A parameter list in the two forms the engine reads, made by ToEngine.
//
// Definitions and Values are the engine's parameter records: per parameter
// a 768-byte definition (number, name, type, subtype, value size at 169,
// BCD scale at 171, 16-bit offset into Values at 172) and, at that offset
// in Values, a presence byte and the value. A BLOB's 8 value bytes are its
// 32-bit length and the 32-bit index of its bytes in Blobs: the records
// never hold an address.
//
// Descs and Data are the same parameters as TQueryStatement::Execute takes
// them, decoded from the definitions: BLOB bytes stand inline after their
// length, and so the BLOBs are placed after every other value, shortest
// first. ToEngine refuses a list in which a value would start beyond the
// 16-bit offsets of either form.
struct TEngineParams {
  std::int32_t Count = 0;
  std::vector<std::uint8_t> Definitions;
  std::vector<std::uint8_t> Values;
  std::vector<std::vector<std::uint8_t>> Blobs;
  std::vector<TFieldDefinition> Descs;
  std::vector<std::uint8_t> Data;

  TStatementParams StatementParams() const { return {Descs, Data}; }
};

class TBriselParams : public TCollection {
 public:
  // owner: the query, session or engine component the list belongs to.
  explicit TBriselParams(TPersistent* owner = nullptr) : TCollection(owner) {}
  std::string_view ClassName() const override { return "TBriselParams"; }

  // The parameter at index, through its reference: a repeated name gives
  // the first parameter of that name.
  TBriselParam* Items(int index) const;
  // The parameter at index itself.
  TBriselParam* Item(int index) const { return static_cast<TBriselParam*>(TCollection::Items(index)); }
  TBriselParam* AddParam(std::string_view name);
  // The first parameter of that name (ignoring ASCII case), or none.
  TBriselParam* FindParam(std::string_view name) const;
  // Raises "Parameter '%s' not found" with the owner as component.
  TBriselParam* ParamByName(std::string_view name) const;
  // Each parameter of source gives its value to the one of the same name.
  void AssignValues(const TBriselParams& source);
  // Same count and, position by position, the same value, name, type,
  // null state and bound flag.
  bool IsEqual(const TBriselParams& other) const;

  // Cuts the statement that starts at scan.Position into statementText and
  // moves scan past it; ":name" markers become "?". With createParams the
  // list is cleared first and receives one parameter per named marker,
  // repeats included.
  void ParseSQL(std::string_view sql, TSqlScanPosition& scan, std::string& statementText, bool createParams);

  // Fills result from the list; answers the parameter count. Raises "No
  // parameter type for parameter '%s'" for a parameter without an engine
  // type, and refuses values the engine's 16-bit offsets cannot reach.
  std::int32_t ToEngine(TEngineParams& result) const;
  // Clears the list and adds one parameter per descriptor, with its value
  // read from data (the form TQueryStatement::Execute takes).
  void FromEngine(std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data);

  // Reads the list as a stored form's "Data" property holds it.
  void ReadData(TStream& stream);

 protected:
  TCollectionItem* NewItem() override { return new TBriselParam(this); }
  void AssignTo(TPersistent* dest) const override;

 private:
  const TComponent* OwnerComponent() const { return dynamic_cast<const TComponent*>(Owner()); }
};

}  // namespace brisel
