#include "engine/storage/locales/TextIndexWords.h"

#include <algorithm>
#include <cstdint>

#include "engine/lib/LocaleStringList.h"

namespace brisel {
namespace {

constexpr bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length a lead byte announces; 1 for ASCII and for bytes that lead
// nothing.
constexpr std::size_t AnnouncedLength(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC2) return 2;
  return 1;
}

// The word under construction, on the stack.
class TWordBuffer {
 public:
  bool Empty() const { return Length == 0; }
  std::string_view Word() const { return {Bytes.data(), Length}; }
  std::size_t Start() const { return StartPos; }

  void Add(unsigned char c, std::size_t pos) {
    if (Length == 0 && !Capped) StartPos = pos;
    if (Capped) return;
    if (Length < Bytes.size()) {
      Bytes[Length++] = static_cast<char>(c);
      return;
    }
    // A byte beyond the cap. When it continues a character, that character
    // lost its tail: drop what of it made it into the buffer.
    Capped = true;
    if (IsContinuationByte(c)) DropCutCharacter();
  }

  void Reset() {
    Length = 0;
    Capped = false;
  }

 private:
  void DropCutCharacter() {
    std::size_t lead = Length;
    while (lead > 0 && Length - lead < 3 && IsContinuationByte(static_cast<unsigned char>(Bytes[lead - 1]))) --lead;
    if (lead == 0) return;
    --lead;
    if (lead + AnnouncedLength(static_cast<unsigned char>(Bytes[lead])) > Length) Length = lead;
  }

  std::array<char, MaxTextIndexWordLength> Bytes;
  std::size_t Length = 0;
  std::size_t StartPos = 0;
  bool Capped = false;
};

void AddWord(TLocaleStringList& list, std::string_view word, std::size_t start, bool countWords) {
  if (!countWords) {
    list.AddObject(word, static_cast<std::int64_t>(start));
    return;
  }
  // A list that merges equal words answers the entry already there.
  const std::size_t index = list.AddObject(word, 0);
  list.PutObject(index, std::min(list.GetObject(index) + 1, MaxTextIndexWordCount));
}

}  // namespace

void SplitTextIndexWords(std::string_view text, const TCharSet& spaceChars, const TCharSet& includeChars,
                         bool countWords, bool allowWildcards, TLocaleStringList& list,
                         const TTextIndexWordFilter& accept) {
  list.Clear();
  TWordBuffer word;
  auto endWord = [&] {
    if (!word.Empty() && (!accept || accept(word.Word()))) AddWord(list, word.Word(), word.Start(), countWords);
    word.Reset();
  };
  for (std::size_t j = 0; j < text.size(); ++j) {
    const unsigned char c = static_cast<unsigned char>(text[j]);
    const bool wildcard = allowWildcards && c == '*';
    if (spaceChars[c] && !wildcard)
      endWord();
    else if (wildcard || includeChars[c])
      word.Add(c, j);
  }
  endWord();
}

}  // namespace brisel
