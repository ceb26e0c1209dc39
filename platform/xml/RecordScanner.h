// Reading the records of a transfer document (an export document, an import
// answer) straight from its bytes, with the XML reader only around them.
//
//   class TReader : public TSaxContentHandler, public TRecordHandler {
//     void StartElement(TElement& element) override;    // as TSaxParser's handler
//     void EndElement(TElement& element, std::string_view name) override;
//     void TakeRecord(std::span<TScannedField> fields) override;   // a whole data_record
//   };
//   TScannedPushParser parser(reader, reader);
//   while (...) if (!parser.Feed(piece)) break;       // or Buffer and FeedBuffer
//   parser.Feed({}, true);
//   TSaxResult result = parser.Result();
//
// The reader (TSaxPushParser) takes the document's start up to its
// "data_records" start tag, and the rest from the first byte the scanner
// does not take. The scanner takes a "data_record" only whole and only when
// every byte of it is one it knows: its fields as "<field db_id="n">text
// </field>" or "<field db_id="n"/>" between blanks and line ends (the form
// TXmlWriter writes), their text plain UTF-8 (no control characters), the
// five named entities, "&#13;" and the byte instruction of TXmlWriter.
// Anything else (a detail record, a comment, another attribute, a character
// XML forbids) is left to the reader, which then reads on from that
// record's start to the end: what the handlers see is the same either way,
// and the reader still judges whether the document is well-formed. A start
// with a comment, a section or an instruction other than the declaration
// goes to the reader whole.
//
// A record the scanner takes reaches TakeRecord instead of the content
// handler's calls for the data_record and its fields; the element holder is
// left as it was. Each field's text is given as the reader would set it (a
// text of blanks alone is none), and may be taken: its emptied string goes
// back to the scanner, its room kept for the next record. A TakeRecord that
// throws stops the parse as a content handler that throws does.
//
// A parser object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/xml/SaxParser.h"

namespace cartavelo::platform {

// A field of a scanned record: its db_id as the document spells it (valid
// during TakeRecord) and its text.
using TScannedField = std::pair<std::string_view, std::string>;

class TRecordHandler {
 public:
  virtual ~TRecordHandler() = default;
  // A whole data_record: what the content handler would be given for its
  // start, its fields' starts and ends, in order, and its end.
  virtual void TakeRecord(std::span<TScannedField> fields) = 0;
};

// TSaxPushParser's calls, with the records scanned.
class TScannedPushParser {
 public:
  TScannedPushParser(TSaxContentHandler& handler, TRecordHandler& records);
  ~TScannedPushParser();
  TScannedPushParser(const TScannedPushParser&) = delete;
  TScannedPushParser& operator=(const TScannedPushParser&) = delete;

  // The records in bytes are read where they lie; only a record cut by the
  // piece's end is kept until the next piece.
  bool Feed(std::string_view bytes, bool last = false);
  // Room for the next size bytes: the reader's own once the scanner is done.
  std::span<char> Buffer(std::size_t size);
  bool FeedBuffer(std::size_t count, bool last = false);
  bool Ended() const { return AtEnd; }
  const TSaxResult& Result() const;

 private:
  struct TState;
  // Hands the held bytes on as far as they go; last says the document ends.
  void Settle(bool last);
  // Hands the records of text to the record handler; the bytes taken.
  std::size_t TakeRecords(std::string_view text, bool last);
  // The parse stopped: a record handler threw, or memory ran out.
  void Stop(std::string message);

  TSaxPushParser Reader;
  TRecordHandler& Records;
  std::unique_ptr<TState> State;
  TSaxResult Stopped;
  bool AtEnd = false;
};

}  // namespace cartavelo::platform
