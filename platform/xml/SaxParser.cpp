/*
 * Feeds a document's bytes to expat and turns its callbacks into StartElement and EndElement calls
 * on a handler, with one TElement refilled at each start tag. Between tags, character data and
 * escaped bytes gather in a run, which an end tag turns into the element's text. Exceptions must
 * not unwind through expat's C code, so the callbacks record a message in the shared state and
 * stop expat instead. After each piece Settle carries that state, or expat's own error, into the
 * outcome, and a failed or ended parser takes no more input.
 */
#include "platform/xml/SaxParser.h"

#include <expat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <type_traits>

#include "platform/xml/XmlWriter.h"

namespace cartavelo::platform {

void TElement::Clear() {
  Attributes.clear();
  QName.clear();
  LocalName.clear();
  Text.clear();
  Extra.clear();
}

// Names are matched as spelled, prefix included. A missing attribute gives the same empty string
// as an empty one, so a caller cannot tell them apart here.
const std::string& TElement::Attribute(std::string_view name) const {
  static const std::string none;
  for (const auto& [attributeName, value] : Attributes) {
    if (attributeName == name) return value;
  }
  return none;
}

namespace {

struct TParseState {
  XML_Parser Parser = nullptr;
  TSaxContentHandler* Handler = nullptr;
  TElement Element;
  std::string Run;        // character data since the last tag
  bool RunBytes = false;  // the run holds bytes that travelled escaped
  bool Stopped = false;
  std::string Message;
};

// The first message wins. XML_FALSE makes the stop final, but expat may still deliver a few
// callbacks after it, so each callback checks Stopped first.
void Stop(TParseState& state, std::string message) {
  if (state.Stopped) return;
  state.Stopped = true;
  state.Message = std::move(message);
  XML_StopParser(state.Parser, XML_FALSE);
}

// The run of character data before a tag becomes the element's text when it
// holds anything above the space.
void TakeRun(TParseState& state) {
  // A run of "\n  " is no text and leaves Text alone, while an escaped tab counts because RunBytes
  // is set. Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
  // count as blanks.
  const bool text = state.RunBytes || std::any_of(state.Run.begin(), state.Run.end(),
                                                  [](char c) { return static_cast<unsigned char>(c) > ' '; });
  // Swapped, not moved: the run keeps the holder's room for the next text,
  // so that a long value costs no allocation each time.
  if (text) state.Element.Text.swap(state.Run);
  state.Run.clear();
  state.RunBytes = false;
}

// Lower case is taken here too; the record scanner takes upper case alone and leaves a record with
// other digits to this reader.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string_view LocalPart(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& state = *static_cast<TParseState*>(data);
  if (state.Stopped) return;
  try {
    // Text standing before a child's start tag is dropped: in "<a>x<b>" the x reaches no element.
    state.Run.clear();
    state.RunBytes = false;
    // The holder's strings are assigned, not made anew: their room is kept
    // from one element to the next.
    TElement& element = state.Element;
    std::size_t count = 0;
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      if (count == element.Attributes.size()) element.Attributes.emplace_back();
      element.Attributes[count].first = a[0];
      element.Attributes[count].second = a[1];
      ++count;
    }
    // Drops what a previous element with more attributes left over: after three, an element with
    // one reuses the first slot and loses the other two.
    element.Attributes.resize(count);
    const std::string_view qualified(name);
    element.QName.assign(qualified);
    element.LocalName.assign(LocalPart(qualified));
    element.Text.clear();
    element.Extra.clear();
    state.Handler->StartElement(state.Element);
  } catch (const std::exception& e) {
    Stop(state, e.what());
  } catch (...) {
    Stop(state, "The XML reader stopped.");
  }
}

void XMLCALL OnEnd(void* data, const XML_Char* name) {
  auto& state = *static_cast<TParseState*>(data);
  if (state.Stopped) return;
  try {
    TakeRun(state);
    // The holder describes the element started last, not the one ending. In "<a><b>1</b></a>" it
    // still carries b's name at a's end, so the name is passed separately.
    state.Handler->EndElement(state.Element, LocalPart(name));
  } catch (const std::exception& e) {
    Stop(state, e.what());
  } catch (...) {
    Stop(state, "The XML reader stopped.");
  }
}

void XMLCALL OnCharacters(void* data, const XML_Char* text, int length) {
  auto& state = *static_cast<TParseState*>(data);
  if (state.Stopped) return;
  try {
    // expat may split one text over several calls, at a piece's end for instance, so the parts are
    // joined.
    state.Run.append(text, static_cast<std::size_t>(length));
  } catch (...) {
    Stop(state, "The XML reader ran out of memory.");
  }
}

// A byte that XML cannot carry, as TXmlWriter escapes it; any other
// processing instruction is no text.
void XMLCALL OnInstruction(void* data, const XML_Char* target, const XML_Char* text) {
  auto& state = *static_cast<TParseState*>(data);
  if (state.Stopped || std::string_view(target) != TXmlWriter::ByteInstruction) return;
  const std::string_view digits(text);
  const int high = digits.size() == 2 ? HexDigit(digits[0]) : -1;
  const int low = digits.size() == 2 ? HexDigit(digits[1]) : -1;
  if (high < 0 || low < 0) {
    Stop(state, "The XML document holds a byte instruction without its two hex digits.");
    return;
  }
  try {
    // "1F" gives 1 * 16 + 15, the byte 31.
    state.Run += static_cast<char>(high * 16 + low);
    state.RunBytes = true;
  } catch (...) {
    Stop(state, "The XML reader ran out of memory.");
  }
}

// expat calls this before it reads the declaration's internal subset, so stopping here means no
// entity declared there is expanded.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Stop(*static_cast<TParseState*>(data), "The XML document has a document type declaration.");
}

}  // namespace

struct TSaxPushParser::TState : TParseState {};

TSaxPushParser::TSaxPushParser(TSaxContentHandler& handler)
    : Parser(XML_ParserCreate("UTF-8"), [](void* parser) { XML_ParserFree(static_cast<XML_Parser>(parser)); }),
      State(std::make_unique<TState>()) {
  if (!Parser) {
    Outcome.Status = TSaxResult::TStatus::Stopped;
    Outcome.Message = "The XML reader could not be created.";
    return;
  }
  XML_Parser parser = static_cast<XML_Parser>(Parser.get());
  State->Parser = parser;
  State->Handler = &handler;
  // The callbacks cast this pointer back to TParseState, which works because TState adds nothing
  // to that single base.
  XML_SetUserData(parser, State.get());
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnCharacters);
  XML_SetProcessingInstructionHandler(parser, OnInstruction);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

TSaxPushParser::~TSaxPushParser() = default;

bool TSaxPushParser::Feed(std::string_view bytes, bool last) {
  if (!Outcome.Complete() || AtEnd) return false;
  XML_Parser parser = static_cast<XML_Parser>(Parser.get());
  // expat takes an int: a larger piece goes in parts.
  constexpr std::size_t most = std::size_t{1} << 30;
  XML_Status status = XML_STATUS_OK;
  // The body runs once even for an empty piece, so that Feed({}, true) still tells expat the
  // document ends. Of a 2.5 GiB last piece, the parts are 1, 1 and 0.5 GiB, and the third alone is
  // marked final.
  do {
    const std::size_t take = std::min(most, bytes.size());
    const bool final = last && take == bytes.size();
    status = XML_Parse(parser, bytes.data(), static_cast<int>(take), final ? XML_TRUE : XML_FALSE);
    bytes.remove_prefix(take);
  } while (status == XML_STATUS_OK && !bytes.empty());
  return Settle(status, last);
}

// The span may be shorter than asked, and is empty after a failure or the end. Write into it, then
// call FeedBuffer with the count written, before asking for room again.
std::span<char> TSaxPushParser::Buffer(std::size_t size) {
  if (!Outcome.Complete() || AtEnd || size == 0) return {};
  // expat takes an int; a caller asks for a piece, not the document.
  constexpr std::size_t most = std::size_t{1} << 30;
  size = std::min(size, most);
  void* room = XML_GetBuffer(static_cast<XML_Parser>(Parser.get()), static_cast<int>(size));
  if (room == nullptr) {
    Outcome.Status = TSaxResult::TStatus::Stopped;
    Outcome.Message = "The XML reader ran out of memory.";
    return {};
  }
  return {static_cast<char*>(room), size};
}

bool TSaxPushParser::FeedBuffer(std::size_t count, bool last) {
  if (!Outcome.Complete() || AtEnd) return false;
  XML_Parser parser = static_cast<XML_Parser>(Parser.get());
  return Settle(XML_ParseBuffer(parser, static_cast<int>(count), last ? XML_TRUE : XML_FALSE), last);
}

bool TSaxPushParser::Settle(int status, bool last) {
  XML_Parser parser = static_cast<XML_Parser>(Parser.get());
  AtEnd = last;
  // Checked before expat's status: a stopped parse also returns an error there, and its generic
  // text would hide the recorded message.
  if (State->Stopped) {
    Outcome.Status = TSaxResult::TStatus::Stopped;
    Outcome.Message = State->Message;
  } else if (status != XML_STATUS_OK) {
    Outcome.Status = TSaxResult::TStatus::Malformed;
    Outcome.Message = XML_ErrorString(XML_GetErrorCode(parser));
    Outcome.Line = static_cast<std::int64_t>(XML_GetCurrentLineNumber(parser));
  }
  return Outcome.Complete();
}

TSaxResult TSaxParser::Parse(std::string_view document, TSaxContentHandler& handler, std::size_t chunkSize) {
  TSaxPushParser parser(handler);
  if (chunkSize == 0) {
    parser.Feed(document, true);
    return parser.Result();
  }
  // In chunks the way a stream's reader hands them over: into the
  // parser's own room.
  do {
    const std::size_t take = std::min(chunkSize, document.size());
    // Reached for an empty document alone, as the chunk that empties a longer one is already
    // marked last: 10 bytes in chunks of 4 go as 4, 4 and 2.
    if (take == 0) {
      parser.Feed({}, true);
      break;
    }
    const std::span<char> room = parser.Buffer(take);
    if (room.size() < take) break;
    std::copy_n(document.data(), take, room.data());
    if (!parser.FeedBuffer(take, take == document.size())) break;
    document.remove_prefix(take);
  } while (!parser.Ended());
  return parser.Result();
}

}  // namespace cartavelo::platform
