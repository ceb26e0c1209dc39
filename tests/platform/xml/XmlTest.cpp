/*
 * Drives an XML writer and a SAX parser, alone and against each other. The writer tests compare
 * the finished string byte for byte, while the round trips parse what was just written, cut into
 * chunks of many sizes, and expect the values back. Further tests hand the parser short documents,
 * some of them broken or carrying a document type. The parser's callbacks go to one recorder that
 * turns them into strings, so a whole parse is checked as one list in document order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/xml/SaxParser.h"
#include "platform/xml/XmlWriter.h"

namespace cartavelo::platform {
namespace {

// Records what a reader acting on element ends would see.
struct TRecorder : TSaxContentHandler {
  // A start is kept as "<name attr=value", an end as "/name:text"; the tests tell the two apart by
  // these prefixes.
  std::vector<std::string> Events;
  // Name of the element whose end throws instead of being recorded.
  std::string ThrowAtEndOf;
  void StartElement(TElement& element) override {
    std::string event = "<" + element.LocalName;
    for (const auto& [name, value] : element.Attributes) event += " " + name + "=" + value;
    Events.push_back(event);
  }
  void EndElement(TElement& element, std::string_view name) override {
    // Thrown before the push, so the element that fails leaves its start in Events but no end.
    if (name == ThrowAtEndOf) throw std::runtime_error("Cannot open Output file x");
    Events.push_back("/" + std::string(name) + ":" + element.Text);
  }
};

TEST(XmlWriterTest, WritesTheLayoutByteForByte) {
  // The expected result begins with the declaration, so text already in the string must be gone
  // once the document is written.
  std::string stream = "left over";
  TXmlWriter writer(stream);
  writer.StartDocument(true);
  writer.StartElement("transfer", {{"transfertype", "Export"}});
  writer.TextElement("filename", "/tmp/a&b<c>.csv");
  writer.StartElement("field_records", {{"delimiter", "\""}, {"quotechar", ""}});
  // A text of nothing but blanks is written as an empty element, so the value itself is lost;
  // blanks around other text, as in "  x  " below, are kept.
  writer.TextElement("field_name", " \t\r\n ");
  writer.EndElement();
  writer.StartElement("data_records");
  writer.StartElement("data_record");
  writer.TextElement("field", "  x  ", {{"db_id", "1"}});
  // A tag made once and written many times comes out as the plain call's.
  const TXmlWriter::TPreparedTag field = TXmlWriter::PrepareTag("field", {{"db_id", "2&"}});
  writer.TextElement(field, "a<b");
  writer.TextElement(field, " \r\n");
  // Three elements are still open here (data_record, data_records and transfer), and EndDocument
  // has to close them from the inside out.
  writer.EndDocument();
  EXPECT_EQ(stream,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<transfer transfertype=\"Export\">\r\n"
            "  <filename>/tmp/a&amp;b&lt;c&gt;.csv</filename>\r\n"
            "  <field_records delimiter=\"&quot;\" quotechar=\"\">\r\n"
            "    <field_name/>\r\n"
            "  </field_records>\r\n"
            "  <data_records>\r\n"
            "    <data_record>\r\n"
            "      <field db_id=\"1\">  x  </field>\r\n"
            "      <field db_id=\"2&amp;\">a&lt;b</field>\r\n"
            "      <field db_id=\"2&amp;\"/>\r\n"
            "    </data_record>\r\n"
            "  </data_records>\r\n"
            "</transfer>\r\n");

  // A second writer on the same string replaces the first document rather than adding to it, and
  // an element that got no content closes as a single tag.
  TXmlWriter request(stream);
  request.StartDocument(false);
  request.StartElement("transfer");
  request.EndDocument();
  EXPECT_EQ(stream, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n<transfer/>\r\n");
}

// A prepared tag writes every kind of value as the plain call does, at
// any depth and after a start tag still open: plain text, text that starts
// or is made of blanks, markup, quotes, line breaks, text beyond ASCII and
// bytes that travel as instructions.
TEST(XmlWriterTest, APreparedTagWritesEveryValueAsThePlainCall) {
  const std::vector<std::string> values = {"Folder 1", "x",           "",     " ",       " lead",
                                           "trail ",   "\tx",         "a\"b", "a<b&c>d", "line\r\nnext",
                                           "\n",       "Caf\xC3\xA9", "\xFF", "a\x01",   "it's"};
  const TXmlWriter::TPreparedTag tag = TXmlWriter::PrepareTag("field", {{"db_id", "7"}});
  for (const std::string& value : values) {
    // At depth 0 the two fields have no parent, which is no well-formed document, but only the two
    // strings are compared and nothing is parsed.
    for (int depth = 0; depth < 3; ++depth) {
      std::string prepared;
      std::string plain;
      TXmlWriter preparedWriter(prepared);
      TXmlWriter plainWriter(plain);
      for (int level = 0; level < depth; ++level) {
        preparedWriter.StartElement("level");
        plainWriter.StartElement("level");
      }
      // Written twice because the places differ: at depth 1 or 2 the first follows a start tag
      // still open, the second a finished element.
      preparedWriter.TextElement(tag, value);
      preparedWriter.TextElement(tag, value);
      plainWriter.TextElement("field", value, {{"db_id", "7"}});
      plainWriter.TextElement("field", value, {{"db_id", "7"}});
      preparedWriter.EndDocument();
      plainWriter.EndDocument();
      EXPECT_EQ(prepared, plain) << "'" << value << "' at depth " << depth;
    }
  }
}

// Every value comes back unchanged, as text and as attribute, however the
// document is cut into chunks on its way to the parser.
TEST(XmlRoundTripTest, ValuesSurviveEveryChunkSplit) {
  // XML parsers turn a raw CR LF into LF in text, and raw tabs and line breaks into spaces in
  // attributes, so these values survive only if the writer escapes such characters. No value here
  // is all blanks, since as text it would come back empty.
  const std::vector<std::string> values = {
      "A & B",       "<tag>",
      "x > y",       "line1\r\nline2",
      "cr\ronly",    "lf\nonly",
      "tab\there",   "  lead and trail  ",
      "\"q\" 'a'",   "caf\xC3\xA9 \xC3\x9C \xE4\xB8\xAD",
      "&amp; stays", "]]>",
  };
  std::string document;
  TXmlWriter writer(document);
  writer.StartDocument(true);
  writer.StartElement("transfer");
  for (const std::string& value : values) writer.TextElement("field", value, {{"v", value}});
  // The blank text comes back empty and the attribute is empty from the start, so one extra "" in
  // the expected list serves both.
  writer.TextElement("field", "  \r\n\t ", {{"v", ""}});
  writer.EndDocument();

  // Chunk size 1 cuts inside every tag, reference and multi-byte character; the last size hands
  // the document over whole.
  for (std::size_t chunk = 1; chunk <= document.size(); ++chunk) {
    TRecorder recorder;
    const TSaxResult result = TSaxParser().Parse(document, recorder, chunk);
    ASSERT_TRUE(result.Complete()) << result.Message;
    std::vector<std::string> texts;
    std::vector<std::string> attributes;
    for (const std::string& event : recorder.Events) {
      // The prefix "/field:" is 7 characters long and "<field v=" is 9. The value is the last
      // thing in either event, so the rest of the string is the value even when it holds spaces or
      // quotes.
      if (event.rfind("/field:", 0) == 0) texts.push_back(event.substr(7));
      if (event.rfind("<field v=", 0) == 0) attributes.push_back(event.substr(9));
    }
    std::vector<std::string> expected = values;
    expected.push_back("");
    ASSERT_EQ(texts, expected) << "chunk size " << chunk;
    ASSERT_EQ(attributes, expected) << "chunk size " << chunk;
  }
}

// What XML 1.0 cannot carry (control characters, bytes that are no UTF-8,
// the two non-characters) travels escaped and comes back as the same bytes:
// every byte from 1 to 255 alone, between letters, and in runs, beside
// well-formed text of one to four bytes a character.
TEST(XmlRoundTripTest, EveryByteTravelsInText) {
  std::vector<std::string> values;
  std::string all;
  for (int c = 1; c <= 255; ++c) {
    const std::string byte(1, static_cast<char>(c));
    all += byte;
    // A blank byte alone would be written as an empty element and come back as ""; it is still
    // covered between the letters and in the run below.
    if (!TXmlWriter::IsBlank(byte)) values.push_back(byte);
    values.push_back("a" + byte + "z");
    // Puts stray bytes right beside a whole character. For 0xC3 the run is C3 C3 C3 A9 C3, where
    // only the third and fourth bytes form a character and the others must travel escaped.
    values.push_back(byte + byte + "\xC3\xA9" + byte);
  }
  // In ascending order no lead byte is followed by a continuation byte, so everything from 0x80 up
  // is ill-formed here.
  values.push_back(all);
  // The two non-characters, a surrogate, overlong forms, a code point above U+10FFFF, a four-byte
  // character among valid ones, a character cut short, and control characters mixed with markup.
  values.insert(values.end(),
                {"\xEF\xBF\xBE \xEF\xBF\xBF", "\xED\xA0\x80", "\xC0\xAF \xE0\x80\xAF", "\xF4\x90\x80\x80",
                 "\xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xC3\x9F", "\xE6\x97", "\x0C&\x0B<\x1F>\r\n"});
  std::string document;
  TXmlWriter writer(document);
  writer.StartDocument(true);
  writer.StartElement("transfer");
  // Text only, without attributes: an attribute value cannot hold the processing instructions that
  // carry such bytes.
  for (const std::string& value : values) writer.TextElement("field", value);
  writer.EndDocument();

  for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    TRecorder recorder;
    const TSaxResult result = TSaxParser().Parse(document, recorder, chunk);
    ASSERT_TRUE(result.Complete()) << result.Message;
    std::vector<std::string> texts;
    for (const std::string& event : recorder.Events) {
      if (event.rfind("/field:", 0) == 0) texts.push_back(event.substr(7));
    }
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(texts.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(texts[i], values[i]) << "value " << i;
  }
}

TEST(SaxParserTest, HolderKeepsTheLastTextAndIgnoresIndentation) {
  const std::string document =
      "<transfer>\r\n  <data_record>\r\n    <field>one</field>\r\n    <field>two</field>\r\n  </data_record>\r\n"
      "  <empty/>\r\n  <blank>  \t </blank>\r\n</transfer>\r\n";
  TRecorder recorder;
  ASSERT_TRUE(TSaxParser().Parse(document, recorder).Complete());
  // A parent's end still sees the text of its last child: data_record ends with "two" despite the
  // indentation after it. The empty and blank elements then reset the text, so transfer ends with
  // none.
  EXPECT_EQ(recorder.Events,
            (std::vector<std::string>{"<transfer", "<data_record", "<field", "/field:one", "<field", "/field:two",
                                      "/data_record:two", "<empty", "/empty:", "<blank", "/blank:", "/transfer:"}));
}

TEST(SaxParserTest, StopsWithoutLettingAnExceptionOut) {
  const std::string document = "<transfer><filename>x</filename><later/></transfer>";
  TRecorder recorder;
  recorder.ThrowAtEndOf = "filename";
  const TSaxResult result = TSaxParser().Parse(document, recorder);
  // An exception from the handler becomes the status Stopped with its text as the message. Nothing
  // is delivered after it, so the element "later" never shows up.
  EXPECT_EQ(result.Status, TSaxResult::TStatus::Stopped);
  EXPECT_EQ(result.Message, "Cannot open Output file x");
  EXPECT_EQ(recorder.Events, (std::vector<std::string>{"<transfer", "<filename"}));
}

TEST(SaxParserTest, RefusesBrokenDocumentsAndDeclarations) {
  struct TCase {
    std::string Document;
    TSaxResult::TStatus Status;
    // What the handler had already been given when the parse gave up; a failure does not take
    // those events back.
    std::vector<std::string> Events;
  };
  // Bad nesting and an empty document are Malformed. A document type gives Stopped instead,
  // whether it declares entities itself or names an outside file, and it does so before the root
  // element is reported.
  const std::vector<TCase> cases = {
      {"<transfer><a>1</a><b>2</transfer>", TSaxResult::TStatus::Malformed, {"<transfer", "<a", "/a:1", "<b"}},
      {"", TSaxResult::TStatus::Malformed, {}},
      {"<?xml version=\"1.0\"?><!DOCTYPE t [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><t>&b;</t>",
       TSaxResult::TStatus::Stopped,
       {}},
      {"<!DOCTYPE t SYSTEM \"file:///etc/passwd\"><t/>", TSaxResult::TStatus::Stopped, {}},
  };
  for (const TCase& c : cases) {
    // Whole, and in chunks through the parser's own room.
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{5}}) {
      TRecorder recorder;
      const TSaxResult result = TSaxParser().Parse(c.Document, recorder, chunk);
      EXPECT_EQ(result.Status, c.Status) << c.Document << " in chunks of " << chunk;
      EXPECT_FALSE(result.Message.empty()) << c.Document << " in chunks of " << chunk;
      EXPECT_EQ(recorder.Events, c.Events) << c.Document << " in chunks of " << chunk;
    }
  }
}

}  // namespace
}  // namespace cartavelo::platform
