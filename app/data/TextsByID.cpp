#include "app/data/TextsByID.h"

#include <algorithm>

#include "app/data/AppDataMod.h"
#include "engine/components/BriselQuery.h"

namespace cartavelo {

TTextsByID::TTextsByID(const TDataContext& context, std::string_view table, std::string_view idField,
                       std::string_view textField) {
  auto query = context.Data.NewQuery("select " + std::string(idField) + ", " + std::string(textField) + " from " +
                                     std::string(table));
  query->Open();
  const brisel::TField* id = query->FieldByName(idField);
  const brisel::TField* text = query->FieldByName(textField);
  for (; !query->Eof(); query->Next())
    if (!id->IsNull() && !text->IsNull()) Rows.emplace_back(id->AsInteger(), text->AsString());
  query->Close();
  std::sort(Rows.begin(), Rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (Rows.empty()) return;
  First = Rows.front().first;
  const std::int64_t span = std::int64_t{Rows.back().first} - First + 1;
  if (span > 4 * static_cast<std::int64_t>(Rows.size()) + 64) return;
  Places.assign(static_cast<std::size_t>(span), 0);
  for (std::size_t i = 0; i < Rows.size(); ++i)
    Places[static_cast<std::size_t>(Rows[i].first - First)] = static_cast<std::uint32_t>(i + 1);
}

const std::string* TTextsByID::Find(std::int32_t id) const {
  if (!Places.empty()) {
    const std::int64_t at = std::int64_t{id} - First;
    if (at < 0 || at >= static_cast<std::int64_t>(Places.size())) return nullptr;
    const std::uint32_t place = Places[static_cast<std::size_t>(at)];
    return place == 0 ? nullptr : &Rows[place - 1].second;
  }
  const auto found = std::lower_bound(Rows.begin(), Rows.end(), id,
                                      [](const auto& row, std::int32_t value) { return row.first < value; });
  return found == Rows.end() || found->first != id ? nullptr : &found->second;
}

}  // namespace cartavelo
