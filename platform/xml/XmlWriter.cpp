/*
 * Builds an indented XML text by appending to one string that the caller owns. A start tag is
 * first written without its closing bracket, and the next call decides how it ends: a child
 * element closes it, an EndElement that follows at once turns it into the short form. The stack of
 * open names supplies both the indentation and the names of the end tags. Values pass through
 * AppendEscaped, apart from plain text under a prepared tag, which is copied straight in. Element
 * and attribute names are written as given, so callers must pass names that are valid XML.
 */
#include "platform/xml/XmlWriter.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace cartavelo::platform {

TXmlWriter::TXmlWriter(std::string& stream) : Out(stream) { Out.clear(); }

// An empty text counts as blank too, because the loop finds nothing to object to.
bool TXmlWriter::IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

std::size_t TXmlWriter::Utf8Length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // C0 and C1 could only start overlong two-byte forms, and leads above F4 only codes past
  // U+10FFFF, so both ranges fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // The lead byte cannot rule out every overlong form of three or four bytes, so the decoded code
  // is compared with the smallest one that needs the length. E0 80 80 decodes to 0, below 0x800,
  // and is refused.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

namespace {

// The length of the character at text[at] when XML 1.0 allows it; 0 for a
// byte that must travel escaped.
std::size_t XmlCharacterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  const std::size_t length = TXmlWriter::Utf8Length(text, at);
  // U+FFFE and U+FFFF are no characters of XML.
  if (length == 3 && text.substr(at, 2) == "\xEF\xBF" && static_cast<unsigned char>(text[at + 2]) >= 0xBE) return 0;
  return length;
}

void AppendByteInstruction(std::string& out, unsigned char byte) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  out += "<?";
  out += TXmlWriter::ByteInstruction;
  out += ' ';
  out += Digits[byte >> 4];
  out += Digits[byte & 0x0F];
  out += "?>";
}

}  // namespace

namespace {

// The bytes written as they stand in text and in attributes: printable
// ASCII other than the markup characters and the quote.
constexpr std::array<bool, 256> PlainBytes = [] {
  // Space is plain, but tab, carriage return and line feed are not, since their form depends on
  // where they stand.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = c != '&' && c != '<' && c != '>' && c != '"';
  return plain;
}();

bool Plain(unsigned char c) { return PlainBytes[c]; }

}  // namespace

void TXmlWriter::AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t at = 0; at < text.size();) {
    // Most of a value is plain: its run goes in one append, and only what
    // follows it is looked at byte by byte.
    std::size_t end = at;
    while (end < text.size() && Plain(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) {
      out.append(text.substr(at, end - at));
      at = end;
      if (at == text.size()) break;
    }
    const char c = text[at];
    // In an attribute each byte is handled alone, so the bytes of a longer character pass one by
    // one through the default case and come out unchanged.
    const std::size_t length = attribute ? 1 : XmlCharacterLength(text, at);
    // Only one byte is consumed here. For U+FFFE (EF BF BE) the first byte is refused, then BF and
    // BE are met as stray continuation bytes, so three instructions are written.
    if (length == 0) {
      AppendByteInstruction(out, static_cast<unsigned char>(c));
      ++at;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    ++at;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
        } else {
          out += c;
        }
        break;
      case '\n':
        if (attribute) {
          out += "&#10;";
        } else {
          out += c;
        }
        break;
      case '\t':
        if (attribute) {
          out += "&#9;";
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
}

// Appends without closing a pending tag, so it has to come before the first element.
void TXmlWriter::StartDocument(bool standalone) {
  Out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"";
  Out += standalone ? "yes" : "no";
  Out += "\"?>\r\n";
}

void TXmlWriter::Indent(std::size_t level) { Out.append(2 * level, ' '); }

void TXmlWriter::CloseOpenTag() {
  if (TagPending) {
    Out += ">\r\n";
    TagPending = false;
  }
}

void TXmlWriter::AppendTagStart(std::string& out, std::string_view name,
                                std::initializer_list<TXmlAttribute> attributes) {
  out += '<';
  out += name;
  for (const auto& [attributeName, value] : attributes) {
    out += ' ';
    out += attributeName;
    out += "=\"";
    AppendEscaped(out, value, true);
    out += '"';
  }
}

// Leaves the tag without its closing bracket. StartElement marks it as pending, while TextElement
// finishes it at once through FinishText.
void TXmlWriter::OpenTag(std::string_view name, std::initializer_list<TXmlAttribute> attributes) {
  CloseOpenTag();
  Indent(Open.size());
  AppendTagStart(Out, name, attributes);
}

TXmlWriter::TPreparedTag TXmlWriter::PrepareTag(std::string_view name,
                                                std::initializer_list<TXmlAttribute> attributes) {
  TPreparedTag tag{std::string(name), {}, {}, {}, {}};
  AppendTagStart(tag.Start, name, attributes);
  tag.Open = tag.Start + ">";
  tag.Close = "</" + tag.Name + ">\r\n";
  tag.Empty = tag.Start + "/>\r\n";
  return tag;
}

// The element goes on the stack only after OpenTag has indented by the stack's size, so the root
// stands at level 0 and its children at level 1.
void TXmlWriter::StartElement(std::string_view name, std::initializer_list<TXmlAttribute> attributes) {
  OpenTag(name, attributes);
  Open.emplace_back(name);
  TagPending = true;
}

void TXmlWriter::TextElement(std::string_view name, std::string_view text,
                             std::initializer_list<TXmlAttribute> attributes) {
  OpenTag(name, attributes);
  FinishText(name, text);
}

void TXmlWriter::TextElement(const TPreparedTag& tag, std::string_view text) {
  CloseOpenTag();
  // Most values are plain bytes that start with one other than a blank:
  // the line is laid out in one go.
  std::size_t plain = 0;
  while (plain < text.size() && Plain(static_cast<unsigned char>(text[plain]))) ++plain;
  // The test of the first byte replaces IsBlank: a plain text that does not start with a space
  // holds at least one visible character. A plain text that does start with one takes the slower
  // path below, which gives the right result for both cases.
  if (plain == text.size() && !text.empty() && text.front() != ' ') {
    const std::size_t indent = 2 * Open.size();
    const std::size_t at = Out.size();
    // The string grows once by the exact length of the line, and the copies below fill precisely
    // that room. A change to what is copied must change this sum as well.
    Out.resize(at + indent + tag.Open.size() + text.size() + tag.Close.size());
    char* line = Out.data() + at;
    std::memset(line, ' ', indent);
    line += indent;
    std::memcpy(line, tag.Open.data(), tag.Open.size());
    line += tag.Open.size();
    std::memcpy(line, text.data(), text.size());
    line += text.size();
    std::memcpy(line, tag.Close.data(), tag.Close.size());
    return;
  }
  Indent(Open.size());
  if (IsBlank(text)) {
    Out += tag.Empty;
    return;
  }
  Out += tag.Open;
  AppendEscaped(Out, text, false);
  Out += tag.Close;
}

void TXmlWriter::FinishText(std::string_view name, std::string_view text) {
  if (IsBlank(text)) {
    Out += "/>\r\n";
    return;
  }
  Out += '>';
  AppendEscaped(Out, text, false);
  Out += "</";
  Out += name;
  Out += ">\r\n";
}

void TXmlWriter::EndElement() {
  // A surplus call does nothing, as there is no open name left to close.
  if (Open.empty()) return;
  if (TagPending) {
    Out += "/>\r\n";
    TagPending = false;
  } else {
    // The element itself is still on the stack, so its own level is one less than the stack's
    // size.
    Indent(Open.size() - 1);
    Out += "</";
    Out += Open.back();
    Out += ">\r\n";
  }
  Open.pop_back();
}

void TXmlWriter::EndDocument() {
  while (!Open.empty()) EndElement();
}

}  // namespace cartavelo::platform
