#include "platform/xml/RecordScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/xml/SaxParser.h"

namespace cartavelo::platform {
namespace {

// What a transfer reader sees, the same whether a record came element by
// element or whole: element starts with their attributes, field texts, and
// the ends of the other elements. A field whose text is "boom" throws
// where its end would be seen.
struct TRecorder : TSaxContentHandler, TRecordHandler {
  std::vector<std::string> Events;
  int Scanned = 0;  // records that came whole

  void StartElement(TElement& element) override {
    std::string event = "<" + element.LocalName;
    for (const auto& [name, value] : element.Attributes) event += " " + name + "=" + value;
    Events.push_back(event);
  }
  void EndElement(TElement& element, std::string_view name) override {
    if (name == "field") {
      EndField(element.Text);
      return;
    }
    Events.push_back("/" + std::string(name));
  }
  void TakeRecord(std::span<TScannedField> fields) override {
    ++Scanned;
    Events.emplace_back("<data_record");
    for (auto& [id, text] : fields) {
      Events.push_back("<field db_id=" + std::string(id));
      EndField(text);
    }
    Events.emplace_back("/data_record");
  }

 private:
  void EndField(const std::string& text) {
    if (text == "boom") throw std::runtime_error("The value boom was refused.");
    Events.push_back("/field:" + text);
  }
};

struct TOutcome {
  std::vector<std::string> Events;
  TSaxResult::TStatus Status = TSaxResult::TStatus::Complete;
  std::string Message;
  int Scanned = 0;
};

// The document through the reader alone.
TOutcome Plain(const std::string& document) {
  TRecorder recorder;
  const TSaxResult result = TSaxParser().Parse(document, recorder);
  return {recorder.Events, result.Status, result.Message, 0};
}

// The document through the scanning parser, handed over in pieces of
// piece bytes (0: whole), by Feed or into the parser's own room.
TOutcome Scanned(const std::string& document, std::size_t piece, bool room) {
  TRecorder recorder;
  TScannedPushParser parser(recorder, recorder);
  std::string_view rest = document;
  while (!parser.Ended()) {
    const std::size_t take = piece == 0 ? rest.size() : std::min(piece, rest.size());
    const bool last = take == rest.size();
    if (room) {
      const std::span<char> space = parser.Buffer(std::max<std::size_t>(take, 1));
      if (space.empty()) break;
      std::copy_n(rest.data(), take, space.data());
      if (!parser.FeedBuffer(take, last)) break;
    } else if (!parser.Feed(rest.substr(0, take), last)) {
      break;
    }
    rest.remove_prefix(take);
  }
  return {recorder.Events, parser.Result().Status, parser.Result().Message, recorder.Scanned};
}

void ExpectSame(const TOutcome& scanned, const TOutcome& plain, const std::string& what) {
  EXPECT_EQ(scanned.Events, plain.Events) << what;
  EXPECT_EQ(scanned.Status, plain.Status) << what;
  EXPECT_EQ(scanned.Message, plain.Message) << what;
}

// An import answer as the plug-ins write it, each record one field of the
// raw markup given (the text between the field's tags).
std::string Answer(const std::vector<std::string>& texts) {
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<transfer transfertype=\"Import\">\r\n"
      "  <data_records>\r\n";
  for (const std::string& text : texts)
    document += "    <data_record>\r\n      <field db_id=\"1\">" + text + "</field>\r\n    </data_record>\r\n";
  return document + "  </data_records>\r\n</transfer>\r\n";
}

// Awkward texts between a field's tags, and awkward records: each, between
// two plain records, gives the reader's events, outcome and message,
// whole and in pieces of every kind, whether the scanner takes it or
// leaves it to the reader.
TEST(RecordScannerTest, AwkwardValuesAndRecordsReadAsTheReaderReadsThem) {
  const std::vector<std::string> texts = {
      // taken by the scanner
      "", " ", "  \t\n ", " padded ", "a\tb\nc", "A &amp; B", "&lt;&gt;&quot;&apos;&amp;amp;", "&#13;", "a&#13;\nb",
      "<?byte 01?>", " <?byte 20?> ", "Caf<?byte E9?>", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xEF\xBF\xBD",
      "\"Quoted \"\"Name\"\"\"", "x > y", std::string(5000, 'v'),
      // left to the reader: well-formed
      "\r", "a\r\nb", "&#65;&#x42;", "<![CDATA[<c>]]>", "a<!-- note -->b", "a<?other x?>b", "<?byte e9?>", "<b>in</b>",
      "\xEF\xBF\xBD<?byte 0?>",
      // left to the reader: not well-formed
      "\x01", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xF4\x90\x80\x80", "]]>", "&unknown;", "&amp", "a<b",
      "</fiel", "boom"};
  const std::vector<std::string> fields = {
      "<field db_id=\"1\"/>",
      "<field db_id=\"1\" />",
      "<field db_id='1'>q</field>",
      "<field db_id = \"1\">s</field>",
      "<field db_id=\"+01\">p</field>",
      "<field db_id=\"x\">n</field>",
      "<field db_id=\"1\" extra=\"y\">e</field>",
      "<field>none</field>",
      "<field db_id=\"1\">a</field><field db_id=\"2\">b</field>",
      "<detail_records><detail_record><field db_id=\"2\">d</field></detail_record></detail_records>",
      "<field db_id=\"1\">a</field",
      "<field db_id=\"1\">a</field> x",
      "<other/>"};
  std::vector<std::string> documents;
  for (const std::string& text : texts) documents.push_back(Answer({"first", text, "last"}));
  for (const std::string& field : fields) {
    std::string document = Answer({"first", "@", "last"});
    const std::string placeholder = "<field db_id=\"1\">@</field>";
    document.replace(document.find(placeholder), placeholder.size(), field);
    documents.push_back(document);
  }
  for (const std::string& document : documents) {
    const TOutcome plain = Plain(document);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{13}, std::size_t{4096}}) {
      for (const bool room : {false, true})
        ExpectSame(Scanned(document, piece, room), plain,
                   document.substr(0, 300) + " in pieces of " + std::to_string(piece) + (room ? " in its room" : ""));
    }
  }
  // The plain records do come whole.
  EXPECT_EQ(Scanned(Answer({"first", "A &amp; B", "last"}), 0, false).Scanned, 3);
  EXPECT_EQ(Scanned(Answer({"first", "A &amp; B", "last"}), 1, true).Scanned, 3);
}

// A record longer than the scanner keeps is read by the reader from its
// start, as is the rest of the document: in linear time, whatever the
// pieces.
TEST(RecordScannerTest, ARecordLongerThanTheScannerKeepsGoesToTheReader) {
  const std::string document = Answer({"first", std::string(3 << 20, 'v'), "last"});
  const TOutcome plain = Plain(document);
  const TOutcome scanned = Scanned(document, 1 << 16, true);
  ExpectSame(scanned, plain, "a value of 3 MB");
  EXPECT_EQ(scanned.Scanned, 1);
}

// Cut anywhere, a document gives what the reader gives for it.
TEST(RecordScannerTest, ADocumentCutAnywhereReadsAsTheReaderReadsIt) {
  const std::string document = Answer({"one", " two &amp; <?byte 01?>", "", "\xC3\xA9", "\r"});
  for (std::size_t length = 0; length <= document.size(); ++length) {
    const std::string cut = document.substr(0, length);
    const TOutcome plain = Plain(cut);
    ExpectSame(Scanned(cut, 0, false), plain, "cut at " + std::to_string(length));
    ExpectSame(Scanned(cut, 7, true), plain, "cut at " + std::to_string(length) + " in pieces");
  }
}

// A start the scanner does not take whole (a comment, another instruction,
// no records' start at all) leaves the whole document to the reader.
TEST(RecordScannerTest, AnUnusualStartLeavesTheDocumentToTheReader) {
  const std::string records = "<data_records><data_record><field db_id=\"1\">a</field></data_record></data_records>";
  for (const std::string& document : std::vector<std::string>{
           "<!-- made by hand --><transfer>" + records + "</transfer>", "<?pi x?><transfer>" + records + "</transfer>",
           "<transfer><![CDATA[<data_records>]]>" + records + "</transfer>", "<transfer><data_record/></transfer>",
           "<transfer>" + records + "</transfer>"}) {
    const TOutcome plain = Plain(document);
    const TOutcome scanned = Scanned(document, 0, false);
    ExpectSame(scanned, plain, document);
    EXPECT_EQ(scanned.Scanned, document.starts_with("<transfer><data_records>") ? 1 : 0) << document;
  }
}

}  // namespace
}  // namespace cartavelo::platform
