// What an import/export plug-in keeps of a transfer document while it reads
// it: the field descriptions of an import request, as text, and the field
// descriptions of an export document together with the current record's
// values. Shared by the three plug-ins; one reader at a time.
//
//   TDataDescListClass fields;                          // in field_description order
//   fields.Add(std::make_unique<TDataDescRecClass>("1", "Name", "S", "40", ""));
//   if (TDataDescRecClass* field = fields.Get(id - 1)) field->Value = text;   // field db_id="id"
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cartavelo::transfer {

// One field description of an import request, exactly as read.
struct TFieldDescRecClass {
  std::string ID;         // db_id
  std::string FieldNum;   // field_num: the column of the file, from 1
  std::string FieldName;  // field_name
  std::string DataType;   // datatype
  std::string MaxLength;  // maxlength
  std::string Precision;  // precision

  void Clear();
};

class TFieldDescListClass {
 public:
  void Add(std::unique_ptr<TFieldDescRecClass> entry) { Entries.push_back(std::move(entry)); }
  // The entry whose FieldNum is the text, the last of several; null when none.
  const TFieldDescRecClass* FindByFieldNum(std::string_view fieldNum) const;
  std::size_t Count() const { return Entries.size(); }

 private:
  std::vector<std::unique_ptr<TFieldDescRecClass>> Entries;
};

// One exported field and its value in the current record.
struct TDataDescRecClass {
  // The number texts that are no numbers give 0.
  TDataDescRecClass(std::string_view id, std::string name, std::string dataType, std::string_view maxLength,
                    std::string_view precision);

  std::int32_t ID = 0;
  std::string Name;
  std::string DataType;
  std::int16_t MaxLength = 0;
  float Precision = 0;
  bool HasValue = false;
  std::string Value;
  bool InDetail = false;  // the value came from a detail_record
};

class TDataDescListClass {
 public:
  void Add(std::unique_ptr<TDataDescRecClass> entry) { Entries.push_back(std::move(entry)); }
  std::size_t Count() const { return Entries.size(); }
  // The entry at a 0-based index; null past the end (and for a negative index).
  TDataDescRecClass* Get(std::int64_t index) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= Entries.size()) return nullptr;
    return Entries[static_cast<std::size_t>(index)].get();
  }

 private:
  std::vector<std::unique_ptr<TDataDescRecClass>> Entries;
};

// A whole decimal integer (optional sign, no blanks) that fits the type.
bool ParseWholeNumber(std::string_view text, std::int64_t& value);

}  // namespace cartavelo::transfer
