/*
 * Answers lookups of a text by its ID from memory. TTextsByID reads a whole table and keeps its
 * rows sorted, while TTextsOfIDs reads the rows of chosen IDs through ReadRowsOfIDs and joins
 * their texts in one string. Both build their index in the constructor and pick its form by how
 * densely the IDs lie: direct places or bits for close ones, a binary search for scattered ones.
 * An empty Places or Chosen tells the lookup that the search applies.
 */
#include "app/data/TextsByID.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "app/data/AppDataMod.h"
#include "app/data/EngineNames.h"
#include "engine/components/BriselReadBatch.h"

namespace cartavelo {

TTextsByID::TTextsByID(const TDataContext& context, std::string_view table, std::string_view idField,
                       std::string_view textField) {
  auto query = context.Data.NewQuery("select " + std::string(idField) + ", " + std::string(textField) + " from " +
                                     std::string(table));
  // The rows are read from the table as it stands, not from a copy of it.
  query->SetRequestLive(true);
  query->Open();
  // The two field pointers are fetched once and give the values of whichever row the query stands
  // on.
  const brisel::TField* id = query->FieldByName(idField);
  const brisel::TField* text = query->FieldByName(textField);
  for (; !query->Eof(); query->Next())
    if (!id->IsNull() && !text->IsNull()) Rows.emplace_back(id->AsInteger(), text->AsString());
  query->Close();
  std::sort(Rows.begin(), Rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (Rows.empty()) return;
  First = Rows.front().first;
  // Worked out in 64 bits, as the distance between a negative and a large positive ID can overflow
  // 32.
  const std::int64_t span = std::int64_t{Rows.back().first} - First + 1;
  // With 100 rows, direct places are used up to a span of 464 IDs. Beyond that they would be
  // mostly gaps, so Places stays empty and Find searches Rows.
  if (span > 4 * static_cast<std::int64_t>(Rows.size()) + 64) return;
  Places.assign(static_cast<std::size_t>(span), 0);
  // Places holds the row's index plus one, leaving 0 for an ID without a row. IDs 5, 7 and 8 give
  // 1, 0, 2, 3: Find(7) reads 2 and takes Rows[1], Find(6) reads 0 and gives null.
  for (std::size_t i = 0; i < Rows.size(); ++i)
    Places[static_cast<std::size_t>(Rows[i].first - First)] = static_cast<std::uint32_t>(i + 1);
}

// The pointer leads into Rows and is good only while this object lives. Null means no such ID, or
// a row whose text was null.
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

// Walks ids and the table side by side, so ids must ascend and the table must be in the order of
// idField. An ID without a row gets no call, and a repeated ID is reported for its first place
// only.
void ReadRowsOfIDs(TBriselTable& rows, std::string_view idField, std::span<const std::int32_t> ids, bool oneRowAnID,
                   const std::function<void(std::size_t place)>& each) {
  const brisel::TField& idOf = *rows.FieldByName(idField);
  // The rows are read under one hold of the table's read lock a stretch of
  // them, not one lock a cache miss.
  brisel::TBriselReadBatch batch({&rows});
  std::size_t place = 0;
  while (place < ids.size()) {
    batch.Step();
    if (!rows.FindKeyValues({Variant(ids[place])})) {
      ++place;
      continue;
    }
    for (;;) {
      const std::int32_t at = idOf.AsInteger();
      while (place < ids.size() && ids[place] < at) ++place;
      if (place == ids.size()) break;
      // Without oneRowAnID the place stays put, so the next row of the same ID is reported for it
      // too.
      if (ids[place] == at) {
        each(place);
        // The ID's only row is read: on to the next ID, by a step or a
        // search.
        if (oneRowAnID && ++place == ids.size()) break;
      }
      // A near ID is reached by stepping on, a far one by a new search. ids[place] is not below at
      // here, so the difference is never negative; 64 bits keep it from overflowing.
      if (ids[place] != at && std::int64_t{ids[place]} - at > StretchGap) break;
      batch.Step();
      rows.Next();
      // The IDs still waiting lie above the last row, so none of them can have one.
      if (rows.Eof()) return;
    }
  }
}

TTextsOfIDs::TTextsOfIDs(const TDataContext& context, std::string_view table, std::string_view idField,
                         std::string_view textField, std::vector<std::int32_t> ids) {
  // Starts always has one entry more than Found: the text at place p runs from Starts[p] to
  // Starts[p + 1].
  Starts.push_back(0);
  if (ids.empty()) return;
  // The chosen IDs in order, each once. IDs handed out in turn lie within a
  // span of a few times their number: a bit each sorts them and later finds
  // their places; far-flung ones are sorted.
  const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
  const std::int64_t span = std::int64_t{*high} - *low + 1;
  std::vector<std::int32_t> dense;
  // Ten IDs may spread over 4736 values and still use bits, which then take 592 bytes.
  if (span <= 64 * static_cast<std::int64_t>(ids.size()) + 4096) {
    First = *low;
    Chosen.assign(static_cast<std::size_t>((span + 63) / 64), 0);
    for (const std::int32_t id : ids) {
      const auto at = static_cast<std::uint64_t>(std::int64_t{id} - First);
      // A repeated ID sets the same bit again, which drops duplicates without sorting.
      Chosen[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    // low and high point into ids and must not be used from here on.
    ids = {};
    ChosenBefore.resize(Chosen.size());
    std::uint32_t count = 0;
    for (std::size_t word = 0; word < Chosen.size(); ++word) {
      // The number of chosen IDs in the words before this one, so that PlaceOf has to count bits
      // in a single word only.
      ChosenBefore[word] = count;
      count += static_cast<std::uint32_t>(std::popcount(Chosen[word]));
    }
    dense.reserve(count);
    // Takes the lowest set bit and clears it each time round, so dense comes out ascending, as
    // ReadRowsOfIDs needs.
    for (std::size_t word = 0; word < Chosen.size(); ++word)
      for (std::uint64_t bits = Chosen[word]; bits != 0; bits &= bits - 1)
        dense.push_back(
            static_cast<std::int32_t>(First + static_cast<std::int64_t>(word * 64) + std::countr_zero(bits)));
  } else {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    Ids = std::move(ids);
  }
  const std::vector<std::int32_t>& order = Chosen.empty() ? Ids : dense;
  const std::size_t count = order.size();
  Starts.reserve(count + 1);
  Found.reserve(count);
  std::unique_ptr<TBriselTable> rows = context.Data.NewTable(table);
  rows->Open();
  const brisel::TField& textOf = *rows->FieldByName(textField);
  // Room for the longest texts at once: what they leave unused is never
  // touched, and the texts are never moved as they come.
  if (textOf.Size() > 0) Texts.reserve(count * static_cast<std::size_t>(textOf.Size()));
  ReadRowsOfIDs(*rows, idField, order, true, [&](std::size_t place) {
    // Places skipped since the last call had no row; each gets an empty stretch to keep Starts in
    // step. For IDs 4, 6 and 9 with the texts "ab", none and "c", Starts becomes 0, 2, 2, 3.
    while (Found.size() < place) {
      Found.push_back(false);
      Starts.push_back(Texts.size());
    }
    // A null text counts as not found, whereas an empty one that is not null is found with length
    // 0.
    const bool found = !textOf.IsNull();
    if (found) Texts += textOf.AsString();
    Found.push_back(found);
    Starts.push_back(Texts.size());
  });
  rows->Close();
  // IDs after the last row read get their entries here, since no further call fills them in.
  while (Found.size() < count) {
    Found.push_back(false);
    Starts.push_back(Texts.size());
  }
}

std::ptrdiff_t TTextsOfIDs::PlaceOf(std::int32_t id) const {
  if (!Chosen.empty()) {
    const std::int64_t at = std::int64_t{id} - First;
    // The bound is that of whole words, so an ID just past the highest one may pass; its bit is 0
    // and the next test turns it away.
    if (at < 0 || at >= static_cast<std::int64_t>(Chosen.size()) * 64) return -1;
    const std::uint64_t word = Chosen[static_cast<std::size_t>(at / 64)];
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    if ((word & bit) == 0) return -1;
    // The place is the number of chosen IDs below this one. With 4, 6 and 9 chosen, 9 is bit 5,
    // two lower bits are set, and its place is 2.
    return ChosenBefore[static_cast<std::size_t>(at / 64)] + std::popcount(word & (bit - 1));
  }
  const auto found = std::lower_bound(Ids.begin(), Ids.end(), id);
  return found == Ids.end() || *found != id ? -1 : found - Ids.begin();
}

// The view points into Texts, so it must not outlive this object.
std::optional<std::string_view> TTextsOfIDs::Find(std::int32_t id) const {
  const std::ptrdiff_t place = PlaceOf(id);
  if (place < 0 || !Found[static_cast<std::size_t>(place)]) return std::nullopt;
  const auto at = static_cast<std::size_t>(place);
  return std::string_view(Texts).substr(Starts[at], Starts[at + 1] - Starts[at]);
}

}  // namespace cartavelo
