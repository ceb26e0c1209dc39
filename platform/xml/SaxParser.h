// Reading XML element by element on expat, as the transfer readers (the
// import answer handler and the plug-ins' document readers) need it.
//
//   class TReader : public TSaxContentHandler {
//     void StartElement(TElement& element) override;              // names and attributes set
//     void EndElement(TElement& element, std::string_view name) override;
//   };
//   TReader reader;
//   TSaxResult result = TSaxParser().Parse(document, reader);
//
// One TElement holds the element being parsed for the whole parse. A start
// tag clears it and stores the element's names and attributes; the text of
// an element reaches it when the element's character data ends (at the next
// start or end tag), and only when that run of characters holds at least one
// character above the space, so indentation never replaces a value. The run
// is collected whole before that test: expat hands character data over in
// chunks (at every entity, character reference, line end and buffer end),
// and a value such as "A &amp; B" must arrive as one text, not as its last
// chunk. Because only a start tag clears the holder, at the end of a
// container element it still holds the text of the last element that
// started inside it.
//
// The parse never lets an exception out of a handler into expat: a handler
// that throws stops the parse, and Parse returns with the handler's message.
// A document that is not well-formed stops where it breaks; what the handler
// did until then stands. The processing instruction "<?byte XX?>" of
// TXmlWriter is read back as that byte of the text. A document with a
// document type declaration is refused before any entity in it is read:
// transfer documents never have one, and so neither external nor expanding
// entities are ever loaded.
//
// A parser object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cartavelo::platform {

// The element being parsed.
struct TElement {
  std::vector<std::pair<std::string, std::string>> Attributes;  // in document order
  std::string QName;
  std::string LocalName;
  std::string Text;
  std::vector<std::pair<std::string, std::string>> Extra;  // kept empty

  void Clear();
  // The value of the attribute, or the empty text when it has none.
  const std::string& Attribute(std::string_view name) const;
};

class TSaxContentHandler {
 public:
  virtual ~TSaxContentHandler() = default;
  // element has been cleared and holds the new element's names and attributes.
  virtual void StartElement(TElement& element) = 0;
  // name is the local name of the element that ends; element holds the text.
  virtual void EndElement(TElement& element, std::string_view name) = 0;
};

struct TSaxResult {
  enum class TStatus { Complete, Malformed, Stopped };
  TStatus Status = TStatus::Complete;
  // The parser's or the handler's reason; empty when complete. It never
  // names a line: the documents are the program's own, and a user is told
  // which record and field broke by the handler that knows them.
  std::string Message;
  std::int64_t Line = 0;  // where a malformed document broke; never shown to a user
  bool Complete() const { return Status == TStatus::Complete; }
};

// The same reading for a document that arrives in pieces (a plug-in's
// answer as it writes it): each piece is handled as it comes, so nothing of
// the document needs to be kept.
//
//   TSaxPushParser parser(handler);
//   while (...) if (!parser.Feed(piece)) break;     // stopped or malformed
//   parser.Feed({}, true);                          // the end
//   TSaxResult result = parser.Result();
class TSaxPushParser {
 public:
  explicit TSaxPushParser(TSaxContentHandler& handler);
  ~TSaxPushParser();
  TSaxPushParser(const TSaxPushParser&) = delete;
  TSaxPushParser& operator=(const TSaxPushParser&) = delete;

  // Hands the next bytes to the reader; last says the document ends with
  // them. False once the parse stopped or broke, or after the end.
  bool Feed(std::string_view bytes, bool last = false);
  // The same without a copy: the reader's own room for the next size
  // bytes, to be filled and handed over by FeedBuffer with the count
  // filled. Empty when size is 0 and once the parse stopped or broke.
  std::span<char> Buffer(std::size_t size);
  bool FeedBuffer(std::size_t count, bool last = false);
  bool Ended() const { return AtEnd; }
  // Complete until the parse stops or breaks; after the last piece a
  // document that ended early is malformed.
  const TSaxResult& Result() const { return Outcome; }

 private:
  struct TState;
  std::unique_ptr<void, void (*)(void*)> Parser;
  std::unique_ptr<TState> State;
  TSaxResult Outcome;
  // What XML_Parse or XML_ParseBuffer answered: the outcome follows from it.
  bool Settle(int status, bool last);
  bool AtEnd = false;
};

class TSaxParser {
 public:
  // Parses the whole document. chunkSize > 0 hands it to expat in chunks of
  // that many bytes through TSaxPushParser::Buffer (a stream's reads do the
  // same), so tests can show that no split changes what the handler sees.
  TSaxResult Parse(std::string_view document, TSaxContentHandler& handler, std::size_t chunkSize = 0);
};

}  // namespace cartavelo::platform
