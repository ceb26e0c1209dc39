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

  void Add(unsigned char c, std::size_t Pos) {
    if (Length == 0 && !Capped) StartPos = Pos;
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

void AddWord(TLocaleStringList& List, std::string_view Word, std::size_t Start, bool CountWords) {
  if (!CountWords) {
    List.AddObject(Word, static_cast<std::int64_t>(Start));
    return;
  }
  // A list that merges equal words answers the entry already there.
  const std::size_t index = List.AddObject(Word, 0);
  List.PutObject(index, std::min(List.GetObject(index) + 1, MaxTextIndexWordCount));
}

}  // namespace

void SplitTextIndexWords(std::string_view Text, const TCharSet& SpaceChars, const TCharSet& IncludeChars,
                         bool CountWords, bool AllowWildcards, TLocaleStringList& List,
                         const TTextIndexWordFilter& Accept) {
  List.Clear();
  TWordBuffer word;
  auto endWord = [&] {
    if (!word.Empty() && (!Accept || Accept(word.Word()))) AddWord(List, word.Word(), word.Start(), CountWords);
    word.Reset();
  };
  for (std::size_t j = 0; j < Text.size(); ++j) {
    const unsigned char c = static_cast<unsigned char>(Text[j]);
    const bool wildcard = AllowWildcards && c == '*';
    if (SpaceChars[c] && !wildcard) endWord();
    else if (wildcard || IncludeChars[c]) word.Add(c, j);
  }
  endWord();
}

}  // namespace brisel
