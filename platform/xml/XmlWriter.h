// Writing the transfer documents into an in-memory stream (a string): the
// XML declaration, then one element per line, indented by two spaces per
// level below the root, each line ended by carriage return and line feed.
//
//   std::string stream;
//   TXmlWriter writer(stream);                 // empties the stream
//   writer.StartDocument(true);                // standalone="yes"
//   writer.StartElement("transfer", {{"transfertype", "Export"}});
//   writer.TextElement("filename", path);      // <filename>...</filename>
//   writer.EndElement();                       // </transfer>
//   writer.EndDocument();
//
// An element that gets neither text nor children is written in the short
// form "<name/>". A text made only of spaces, tabs, carriage returns and line
// feeds is written as no text. Text and attribute values are escaped so that
// an XML reader gives back exactly the bytes written: besides "&", "<", ">"
// (and '"' in attributes), a carriage return becomes "&#13;" (a reader turns
// a bare one into a line feed), and in attributes a tab or line feed becomes
// its character reference (a reader turns them into spaces).
//
// What XML 1.0 cannot carry in text at all, not even as a character
// reference (the control characters other than tab, line feed and carriage
// return, a byte that is not part of well-formed UTF-8, and the
// non-characters U+FFFE and U+FFFF), is written byte by byte as the
// processing instruction "<?byte 0C?>" (two hex digits), which TSaxParser
// puts back in place: a stored value travels byte for byte whatever it
// holds. Attribute values carry no such bytes.
//
// The writer keeps a pointer to its string; one thread at a time.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cartavelo::platform {

using TXmlAttribute = std::pair<std::string_view, std::string_view>;

class TXmlWriter {
 public:
  explicit TXmlWriter(std::string& stream);

  void StartDocument(bool standalone);
  void StartElement(std::string_view name, std::initializer_list<TXmlAttribute> attributes = {});
  // A whole element with its text on one line (short form when the text is blank).
  void TextElement(std::string_view name, std::string_view text, std::initializer_list<TXmlAttribute> attributes = {});
  // The start tag of an element written many times with the same name and
  // attributes (the export's fields), escaped once: TextElement(tag, text)
  // writes what TextElement(name, text, attributes) writes at the same
  // depth.
  struct TPreparedTag {
    std::string Name;
    std::string Start;  // "<", the name and the attributes
    std::string Open;   // Start and ">"
    std::string Close;  // the end tag and the line end
    std::string Empty;  // Start, the short form's end and the line end
  };
  static TPreparedTag PrepareTag(std::string_view name, std::initializer_list<TXmlAttribute> attributes = {});
  void TextElement(const TPreparedTag& tag, std::string_view text);
  void EndElement();
  // Closes every element still open.
  void EndDocument();

  // The target of the processing instruction that carries one byte.
  static constexpr std::string_view ByteInstruction = "byte";

  static bool IsBlank(std::string_view text);
  // The length of the well-formed UTF-8 sequence that starts at text[at]
  // (1 to 4 bytes); 0 when the byte there starts none (a stray continuation
  // byte, a sequence cut short, an overlong form, a surrogate, a code past
  // U+10FFFF).
  static std::size_t Utf8Length(std::string_view text, std::size_t at);
  static void AppendEscaped(std::string& out, std::string_view text, bool attribute);

 private:
  void OpenTag(std::string_view name, std::initializer_list<TXmlAttribute> attributes);
  static void AppendTagStart(std::string& out, std::string_view name, std::initializer_list<TXmlAttribute> attributes);
  // After a text element's start tag: its text and end tag, or the short form.
  void FinishText(std::string_view name, std::string_view text);
  void CloseOpenTag();
  void Indent(std::size_t level);

  std::string& Out;
  std::vector<std::string> Open;  // names of the open elements, root first
  bool TagPending = false;        // the innermost start tag still lacks its ">"
};

}  // namespace cartavelo::platform
