/*
 * Looks up field descriptions and turns their text attributes into numbers. The import finds a
 * file column's description by its number as text, while the export builds typed descriptions
 * whose unusable numbers stay at 0 instead of raising an error.
 */
#include "plugins/transfer/common/RecDesc.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace cartavelo::transfer {

// The export handler reuses one record, so clearing keeps an omitted element from inheriting the
// previous field's text.
void TFieldDescRecClass::Clear() { *this = TFieldDescRecClass(); }

const TFieldDescRecClass* TFieldDescListClass::FindByFieldNum(std::string_view fieldNum) const {
  const TFieldDescRecClass* found = nullptr;
  for (const auto& entry : Entries) {
    // There is no early exit, so the last duplicate wins. The comparison is textual: "01" does not
    // match column "1".
    if (entry->FieldNum == fieldNum) found = entry.get();
  }
  return found;
}

bool ParseWholeNumber(std::string_view text, std::int64_t& value) {
  // from_chars accepts a minus sign but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

TDataDescRecClass::TDataDescRecClass(std::string_view id, std::string name, std::string dataType,
                                     std::string_view maxLength, std::string_view precision)
    : Name(std::move(name)), DataType(std::move(dataType)) {
  std::int64_t number = 0;
  if (ParseWholeNumber(id, number) && number >= std::numeric_limits<std::int32_t>::min() &&
      number <= std::numeric_limits<std::int32_t>::max())
    ID = static_cast<std::int32_t>(number);
  // A length of "40000" exceeds the 16-bit maximum of 32767 and leaves MaxLength at 0.
  if (ParseWholeNumber(maxLength, number) && number >= std::numeric_limits<std::int16_t>::min() &&
      number <= std::numeric_limits<std::int16_t>::max())
    MaxLength = static_cast<std::int16_t>(number);
  float fraction = 0;
  const auto result = std::from_chars(precision.data(), precision.data() + precision.size(), fraction);
  if (!precision.empty() && result.ec == std::errc() && result.ptr == precision.data() + precision.size())
    Precision = fraction;
}

}  // namespace cartavelo::transfer
