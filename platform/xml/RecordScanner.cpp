#include "platform/xml/RecordScanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/xml/XmlWriter.h"

namespace cartavelo::platform {

namespace {

// The records of the document at the scanner's place, one at a time (see
// the header for what it takes).
class TRecordScanner {
 public:
  enum class TScan { Record, More, Other };

  // The record at text[at] (after blanks) into Fields, at moved past it;
  // More when text ends inside it, Other when it is no record the scanner
  // takes.
  TScan Next(std::string_view text, std::size_t& at) {
    std::size_t p = SkipBlanks(text, at);
    constexpr std::string_view start = "<data_record>";
    if (text.size() - p < start.size()) return start.starts_with(text.substr(p)) ? TScan::More : TScan::Other;
    if (text.substr(p, start.size()) != start) return TScan::Other;
    p += start.size();
    TakenCount = 0;
    for (;;) {
      p = SkipBlanks(text, p);
      constexpr std::string_view end = "</data_record>";
      constexpr std::string_view field = "<field db_id=\"";
      const std::string_view rest = text.substr(p);
      if (rest.size() < end.size() && end.starts_with(rest)) return TScan::More;
      if (rest.starts_with(end)) {
        at = p + end.size();
        return TScan::Record;
      }
      if (rest.size() < field.size()) return field.starts_with(rest) ? TScan::More : TScan::Other;
      if (!rest.starts_with(field)) return TScan::Other;
      p += field.size();
      const std::size_t idStart = p;
      while (p < text.size() && ((text[p] >= '0' && text[p] <= '9') || text[p] == '-' || text[p] == '+')) ++p;
      if (p + 3 > text.size()) return TScan::More;
      if (text[p] != '"') return TScan::Other;
      const std::string_view id = text.substr(idStart, p - idStart);
      ++p;
      if (TakenCount == Taken.size()) Taken.emplace_back();
      auto& [idText, value] = Taken[TakenCount];
      value.clear();
      if (text.substr(p, 2) == "/>") {
        idText = id;
        ++TakenCount;
        p += 2;
        continue;
      }
      if (text[p] != '>') return TScan::Other;
      ++p;
      const TScan scanned = Text(text, p, value);
      if (scanned != TScan::Record) return scanned;
      idText = id;
      ++TakenCount;
    }
  }

  // The fields of the record Next took: their db_id texts (in the text
  // given to Next) and values, which the caller may take.
  std::span<TScannedField> Fields() { return {Taken.data(), TakenCount}; }

 private:
  static std::size_t SkipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n' || text[at] == '\t')) ++at;
    return at;
  }

  // A field's text up to and past its end tag into value, as the reader
  // gives it: a text of blanks alone is none.
  static TScan Text(std::string_view text, std::size_t& at, std::string& value) {
    std::size_t p = at;
    bool bytes = false;
    for (;;) {
      const std::size_t run = p;
      while (p < text.size() && PlainText[static_cast<unsigned char>(text[p])]) ++p;
      value.append(text.substr(run, p - run));
      if (p >= text.size()) return TScan::More;
      const auto c = static_cast<unsigned char>(text[p]);
      if (c >= 0x80) {
        // Well-formed UTF-8 of a character XML allows (no U+FFFE, U+FFFF).
        if (text.size() - p < static_cast<std::size_t>(c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2)) return TScan::More;
        const std::size_t length = TXmlWriter::Utf8Length(text, p);
        if (length == 0 || (length == 3 && c == 0xEF && static_cast<unsigned char>(text[p + 1]) == 0xBF &&
                            static_cast<unsigned char>(text[p + 2]) >= 0xBE))
          return TScan::Other;
        value.append(text.substr(p, length));
        p += length;
        continue;
      }
      if (c == '&') {
        static constexpr std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#13;", '\r'}};
        const std::string_view rest = text.substr(p);
        bool known = false;
        for (const auto& [entity, character] : entities) {
          if (rest.size() < entity.size() && entity.starts_with(rest)) return TScan::More;
          if (rest.starts_with(entity)) {
            value += character;
            p += entity.size();
            known = true;
            break;
          }
        }
        if (!known) return TScan::Other;
        continue;
      }
      if (c == '<') {
        constexpr std::string_view end = "</field>";
        constexpr std::string_view byte = "<?byte ";
        const std::string_view rest = text.substr(p);
        if (rest.size() < end.size() && (end.starts_with(rest) || byte.starts_with(rest))) return TScan::More;
        if (rest.starts_with(end)) {
          at = p + end.size();
          if (!bytes &&
              std::none_of(value.begin(), value.end(), [](char ch) { return static_cast<unsigned char>(ch) > ' '; }))
            value.clear();
          return TScan::Record;
        }
        if (!rest.starts_with(byte)) return TScan::Other;
        if (rest.size() < byte.size() + 4) return TScan::More;
        const int high = HexDigit(rest[byte.size()]);
        const int low = HexDigit(rest[byte.size() + 1]);
        if (high < 0 || low < 0 || rest.substr(byte.size() + 2, 2) != "?>") return TScan::Other;
        value += static_cast<char>(high * 16 + low);
        bytes = true;
        p += byte.size() + 4;
        continue;
      }
      // A control character, a carriage return (the reader makes it a line
      // feed) or a bare ">".
      return TScan::Other;
    }
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The bytes of a field's text taken as they stand: printable ASCII other
  // than markup, and the tab and line feed.
  static constexpr std::array<bool, 256> PlainText = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = c != '&' && c != '<' && c != '>';
    plain['\t'] = true;
    plain['\n'] = true;
    return plain;
  }();

  std::vector<TScannedField> Taken;
  std::size_t TakenCount = 0;
};

// The bytes of the document read and not yet handed on, with room
// after them that is read into as it stands: none of it is cleared first.
class TPendingBytes {
 public:
  // Room for count more bytes after those held.
  char* Room(std::size_t count) {
    if (Capacity - Size < count) {
      const std::size_t capacity = std::max(Size + count, Capacity * 2);
      auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
      if (Size > 0) std::memcpy(bytes.get(), Bytes.get(), Size);
      Bytes = std::move(bytes);
      Capacity = capacity;
    }
    return Bytes.get() + Size;
  }
  // Keeps count bytes written into Room.
  void Grow(std::size_t count) { Size += count; }
  // Hands the first count bytes on: the rest moves to the start.
  void Drop(std::size_t count) {
    count = std::min(count, Size);
    if (count < Size) std::memmove(Bytes.get(), Bytes.get() + count, Size - count);
    Size -= count;
  }
  std::string_view View() const { return {Bytes.get(), Size}; }
  std::size_t Length() const { return Size; }

 private:
  std::unique_ptr<char[]> Bytes;
  std::size_t Size = 0;
  std::size_t Capacity = 0;
};

// The start the reader looks for before the scanner begins, and how far: a
// start longer than this is read by the reader alone.
constexpr std::string_view RecordsTag = "<data_records>";
constexpr std::size_t LongestStart = std::size_t{1} << 20;
// A record the scanner has not seen whole by this length is read by the
// reader: the scanner starts a record again with each piece, the reader
// goes on where it stopped.
constexpr std::size_t LongestRecord = std::size_t{1} << 20;

}  // namespace

struct TScannedPushParser::TState {
  enum class TPhase { Start, Records, Reader };
  TPhase Phase = TPhase::Start;
  TRecordScanner Scanner;
  TPendingBytes Pending;
  std::size_t Searched = 0;  // where the search for the records' start goes on
};

TScannedPushParser::TScannedPushParser(TSaxContentHandler& handler, TRecordHandler& records)
    : Reader(handler), Records(records), State(std::make_unique<TState>()) {}

TScannedPushParser::~TScannedPushParser() = default;

const TSaxResult& TScannedPushParser::Result() const { return Stopped.Complete() ? Reader.Result() : Stopped; }

void TScannedPushParser::Stop(std::string message) {
  Stopped.Status = TSaxResult::TStatus::Stopped;
  Stopped.Message = std::move(message);
}

bool TScannedPushParser::Feed(std::string_view bytes, bool last) {
  if (!Result().Complete() || AtEnd) return false;
  if (State->Phase == TState::TPhase::Reader) {
    AtEnd = last;
    return Reader.Feed(bytes, last);
  }
  try {
    TPendingBytes& pending = State->Pending;
    if (State->Phase == TState::TPhase::Records && pending.Length() == 0) {
      // Read in place: only what follows the last whole record is kept.
      const std::size_t taken = TakeRecords(bytes, last);
      AtEnd = last;
      if (!Stopped.Complete()) return false;
      bytes.remove_prefix(taken);
      if (State->Phase == TState::TPhase::Reader) return Reader.Feed(bytes, last);
      std::memcpy(pending.Room(bytes.size()), bytes.data(), bytes.size());
      pending.Grow(bytes.size());
      return true;
    }
    if (!bytes.empty()) std::memcpy(pending.Room(bytes.size()), bytes.data(), bytes.size());
    pending.Grow(bytes.size());
    Settle(last);
  } catch (...) {
    Stop("The XML reader ran out of memory.");
  }
  AtEnd = last;
  return Result().Complete();
}

std::span<char> TScannedPushParser::Buffer(std::size_t size) {
  if (!Result().Complete() || AtEnd || size == 0) return {};
  if (State->Phase == TState::TPhase::Reader) return Reader.Buffer(size);
  try {
    return {State->Pending.Room(size), size};
  } catch (...) {
    Stop("The XML reader ran out of memory.");
    return {};
  }
}

bool TScannedPushParser::FeedBuffer(std::size_t count, bool last) {
  if (!Result().Complete() || AtEnd) return false;
  if (State->Phase == TState::TPhase::Reader) {
    AtEnd = last;
    return Reader.FeedBuffer(count, last);
  }
  State->Pending.Grow(count);
  try {
    Settle(last);
  } catch (...) {
    Stop("The XML reader ran out of memory.");
  }
  AtEnd = last;
  return Result().Complete();
}

void TScannedPushParser::Settle(bool last) {
  TPendingBytes& pending = State->Pending;
  if (State->Phase == TState::TPhase::Start) {
    const std::size_t found = pending.View().find(RecordsTag, State->Searched);
    if (found == std::string_view::npos && !last && pending.Length() < LongestStart) {
      State->Searched = pending.Length() - std::min(pending.Length(), RecordsTag.size());
      return;
    }
    // The tag is the records' start only where no comment, section or
    // instruction other than the declaration comes before it.
    const std::string_view head = pending.View().substr(0, found);
    const std::size_t instruction = head.find("<?");
    const bool scanned = found != std::string_view::npos && head.find("<!") == std::string_view::npos &&
                         (instruction == std::string_view::npos ||
                          (head.starts_with("<?xml ") && head.find("<?", 1) == std::string_view::npos));
    const std::size_t taken = scanned ? found + RecordsTag.size() : pending.Length();
    Reader.Feed(pending.View().substr(0, taken), last && !scanned);
    pending.Drop(taken);
    State->Phase = scanned ? TState::TPhase::Records : TState::TPhase::Reader;
    if (!scanned || !Reader.Result().Complete()) return;
  }
  const std::size_t taken = TakeRecords(pending.View(), last);
  if (!Stopped.Complete()) return;
  if (State->Phase == TState::TPhase::Reader) {
    Reader.Feed(pending.View().substr(taken), last);
    pending.Drop(pending.Length());
  } else {
    pending.Drop(taken);
  }
}

std::size_t TScannedPushParser::TakeRecords(std::string_view text, bool last) {
  TRecordScanner& scanner = State->Scanner;
  std::size_t at = 0;
  for (;;) {
    std::size_t next = at;
    const TRecordScanner::TScan scan = scanner.Next(text, next);
    if (scan != TRecordScanner::TScan::Record) {
      if (scan == TRecordScanner::TScan::Other || last || text.size() - at >= LongestRecord)
        State->Phase = TState::TPhase::Reader;
      return at;
    }
    try {
      Records.TakeRecord(scanner.Fields());
    } catch (const std::exception& e) {
      Stop(e.what());
      return next;
    } catch (...) {
      Stop("The XML reader stopped.");
      return next;
    }
    at = next;
  }
}

}  // namespace cartavelo::platform
