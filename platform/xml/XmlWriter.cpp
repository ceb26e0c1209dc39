#include "platform/xml/XmlWriter.h"

namespace cartavelo::platform {

TXmlWriter::TXmlWriter(std::string& stream) : Out(stream) { Out.clear(); }

bool TXmlWriter::IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

void TXmlWriter::AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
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

void TXmlWriter::OpenTag(std::string_view name, std::initializer_list<TXmlAttribute> attributes) {
  CloseOpenTag();
  Indent(Open.size());
  Out += '<';
  Out += name;
  for (const auto& [attributeName, value] : attributes) {
    Out += ' ';
    Out += attributeName;
    Out += "=\"";
    AppendEscaped(Out, value, true);
    Out += '"';
  }
}

void TXmlWriter::StartElement(std::string_view name, std::initializer_list<TXmlAttribute> attributes) {
  OpenTag(name, attributes);
  Open.emplace_back(name);
  TagPending = true;
}

void TXmlWriter::TextElement(std::string_view name, std::string_view text,
                             std::initializer_list<TXmlAttribute> attributes) {
  OpenTag(name, attributes);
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
  if (Open.empty()) return;
  if (TagPending) {
    Out += "/>\r\n";
    TagPending = false;
  } else {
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
