/*
 * Reads and writes the session messages whose fields need a check, an optional tail or the
 * caller's own buffers.
 */
#include "engine/wire/SessionMessages.h"

#include "engine/lib/EngineError.h"

namespace brisel {

std::vector<std::string> ReadNames(TFieldReader& r) {
  const std::int32_t count = r.Int();
  // Checked before the reserve, so a negative or huge count never becomes an allocation; 0 gives
  // an empty list.
  if (count < 0 || count > MaxNames) RaiseError(BRISEL_REMOTEINVREQUEST);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) names.push_back(r.Text());
  return names;
}

void TLoginRequest::Write(TFieldWriter& w) const {
  w.Int(static_cast<std::int32_t>(Block.size()));
  w.Field(Block);
  // False is not written at all; Read takes a payload that ends after the block as false.
  if (WithChallenge) w.Boolean(true);
}
void TLoginRequest::Read(TFieldReader& r) {
  const std::int32_t size = r.Int();
  const auto field = r.Field(MaxLoginBlock);
  LengthAgrees = size >= 0 && static_cast<std::size_t>(size) == field.size();
  Block.assign(field.begin(), field.end());
  WithChallenge = !r.AtEnd() && r.Boolean();
}

void TProcedureRequest::WriteFields(TFieldWriter& w, std::string_view procedureName,
                                    std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data) {
  // Read takes the name and the parameter block in this same order.
  w.Text(procedureName);
  WriteParamBlock(w, descs, data);
}
void TProcedureRequest::Read(TFieldReader& r) {
  ProcedureName = r.Text();
  Params = ReadParamBlock(r);
}

}  // namespace brisel
