#include "platform/registry/Registry.h"

#include <QByteArray>
#include <QDir>
#include <QIODevice>
#include <QLatin1StringView>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace brisel {

struct TRegistry::TLocation {
  std::unique_ptr<QSettings> Settings;
};

namespace {

QString ToQ(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::vector<std::string> SplitKeyPath(std::string_view key) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : key) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The folder that holds the root's INI files, read from the environment
// each time so that tests can move it.
QString ConfigFolder(TRegistryRoot root) {
  if (root == TRegistryRoot::CurrentUser) {
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) return home;
    return qEnvironmentVariable("HOME") + "/.config";
  }
  const QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(':', Qt::SkipEmptyParts);
  for (const QString& dir : dirs)
    if (QDir::isAbsolutePath(dir)) return dir;
  return "/etc/xdg";
}

std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// ---------------------------------------------------------------------------
// The settings files' format.
//
// QSettings' own INI format reads an unquoted comma as a list, applies its
// escapes to every value and keeps values as Unicode text only, so a folder
// name that a person wrote with a comma read back as a list, and one whose
// bytes are not UTF-8 read back changed. This format keeps a value as the
// bytes of the file:
// - "[Section]" opens a section; "\" in its name separates groups, and
//   "General" is the product's own key (as QSettings spells it, so files it
//   wrote read the same). Section and value names escape other bytes than
//   letters, digits, "_", "-" and "." as "%XX" (or "%UXXXX"), as QSettings
//   does.
// - "Name=value": the value is the rest of the line without the blanks
//   around it, exactly as written. A value in double quotes is read with
//   the escapes below; the program writes a value that way only when it
//   could not be read back plainly (blanks at an end, control characters,
//   bytes that are not UTF-8, a leading quote), so the file stays UTF-8 text
//   that a person can edit without harm.
// - Escapes inside quotes: \\ \" \n \r \t and \xHH (one byte); any other
//   backslash is kept as written.
// - Lines that begin with ";" or "#" are comments; the first of two values
//   of one name counts.

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char HexDigits[] = "0123456789ABCDEF";

// The length of the well-formed UTF-8 sequence at the start of text, 0 when
// none starts there (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short).
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return false;
  if (IsBlank(value.front()) || IsBlank(value.back()) || value.front() == '"') return true;
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) return true;
    const std::size_t length = Utf8SequenceLength(value.substr(i));
    if (length == 0) return true;
    i += length;
  }
  return false;
}

// The characters a quoted value writes as a backslash and a letter, the
// letter after the character; reading maps each letter back.
constexpr std::pair<char, char> LetterEscapes[] = {{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};

// The letter c is written as, 0 when it has none.
char EscapeLetter(char c) {
  for (const auto& [escaped, letter] : LetterEscapes)
    if (escaped == c) return letter;
  return 0;
}

// The character a backslash and letter stand for, 0 when none.
char EscapedCharacter(char letter) {
  for (const auto& [escaped, written] : LetterEscapes)
    if (written == letter) return escaped;
  return 0;
}

void AppendByteEscape(QByteArray& out, unsigned char c) {
  out += "\\x";
  out += HexDigits[c >> 4];
  out += HexDigits[c & 0xF];
}

void AppendValue(QByteArray& out, std::string_view value) {
  if (!NeedsQuotes(value)) {
    out.append(value.data(), static_cast<qsizetype>(value.size()));
    return;
  }
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (const char letter = EscapeLetter(c); letter != 0) {
      out += '\\';
      out += letter;
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendByteEscape(out, byte);
    } else if (const std::size_t length = Utf8SequenceLength(value.substr(i)); length == 0) {
      AppendByteEscape(out, byte);
    } else {
      out.append(value.data() + i, static_cast<qsizetype>(length));
      i += length;
      continue;
    }
    ++i;
  }
  out += '"';
}

QByteArray ParsedValue(std::string_view text) {
  text = Trimmed(text);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"')
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  text = text.substr(1, text.size() - 2);
  QByteArray value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      value += text[i];
      continue;
    }
    const char next = text[i + 1];
    if (next == '\\' || next == '"') {
      value += next;
    } else if (const char escaped = EscapedCharacter(next); escaped != 0) {
      value += escaped;
    } else if (next == 'x' && i + 3 < text.size() && HexValue(text[i + 2]) >= 0 && HexValue(text[i + 3]) >= 0) {
      value += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 2;
    } else {
      value += '\\';
      continue;
    }
    ++i;
  }
  return value;
}

// A section or value name as QSettings escapes it: "/" as "\", letters,
// digits, "_", "-" and "." as they are, other characters as %XX or %UXXXX.
void AppendName(QByteArray& out, const QString& name) {
  for (const QChar qc : name) {
    const char16_t c = qc.unicode();
    if (c == '/') {
      out += '\\';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.') {
      out += static_cast<char>(c);
    } else if (c <= 0xFF) {
      out += '%';
      out += HexDigits[c >> 4];
      out += HexDigits[c & 0xF];
    } else {
      out += "%U";
      for (int shift = 12; shift >= 0; shift -= 4) out += HexDigits[(c >> shift) & 0xF];
    }
  }
}

QString ParsedName(std::string_view text) {
  text = Trimmed(text);
  QString name;
  std::string plain;  // bytes not yet added, read as UTF-8
  const auto flush = [&] {
    name += QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size()));
    plain.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      plain += '/';
    } else if (c == '%' && i + 5 < text.size() && text[i + 1] == 'U' && HexValue(text[i + 2]) >= 0 &&
               HexValue(text[i + 3]) >= 0 && HexValue(text[i + 4]) >= 0 && HexValue(text[i + 5]) >= 0) {
      flush();
      int code = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k) code = code * 16 + HexValue(text[k]);
      name += QChar(static_cast<char16_t>(code));
      i += 5;
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      flush();
      name += QChar(static_cast<char16_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      plain += c;
    }
  }
  flush();
  return name;
}

constexpr QLatin1StringView TopSection("General");

bool ReadSettingsFile(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray bytes = device.readAll();
  std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  QString section;  // the group prefix of the names, with its "/"
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos || close == 0) continue;
      const std::string_view name = line.substr(1, close - 1);
      if (Trimmed(name) == std::string_view("General")) {
        section.clear();
      } else {
        section = ParsedName(name);
        if (!section.isEmpty()) section += '/';
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const QString name = ParsedName(line.substr(0, equals));
    if (name.isEmpty()) continue;
    const QString key = section + name;
    if (!map.contains(key)) map.insert(key, ParsedValue(line.substr(equals + 1)));
  }
  return true;
}

bool WriteSettingsFile(QIODevice& device, const QSettings::SettingsMap& map) {
  // Sections in order of name, the product's own key first; each name once.
  std::map<QString, std::vector<std::pair<QString, QByteArray>>> sections;
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    const qsizetype slash = it.key().lastIndexOf('/');
    const QString section = slash < 0 ? QString() : it.key().left(slash);
    sections[section].emplace_back(it.key().mid(slash + 1), it.value().toByteArray());
  }
  QByteArray out;
  for (const auto& [section, values] : sections) {
    if (!out.isEmpty()) out += '\n';
    out += '[';
    if (section.isEmpty()) {
      out += TopSection;
    } else {
      // A group that is named as the product's own key is told apart by
      // its escaped first letter.
      if (section == TopSection) out += '%';
      AppendName(out, section);
    }
    out += "]\n";
    for (const auto& [name, value] : values) {
      AppendName(out, name);
      out += '=';
      AppendValue(out, std::string_view(value.constData(), static_cast<std::size_t>(value.size())));
      out += '\n';
    }
  }
  return device.write(out) == out.size();
}

QSettings::Format SettingsFormat() {
  static const QSettings::Format format =
      QSettings::registerFormat("ini", ReadSettingsFile, WriteSettingsFile, Qt::CaseSensitive);
  return format;
}

}  // namespace

TRegistry::TRegistry(TRegistryRoot root) : Root(root) {}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(TRegistryRoot root) {
  CloseKey();
  Root = root;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) { return Open(key, canCreate, false); }

bool TRegistry::OpenKeyReadOnly(std::string_view key) { return Open(key, false, true); }

void TRegistry::CloseKey() {
  Location.reset();
  Path.clear();
  IsReadOnly = false;
}

bool TRegistry::KeyExists(std::string_view key) {
  TRegistry probe(Root);
  return probe.OpenKeyReadOnly(key);
}

bool TRegistry::DeleteKey(std::string_view key) {
  TRegistry target(Root);
  if (!target.OpenKey(key, false)) return false;
  QSettings& settings = *target.Location->Settings;
  // An empty name removes everything in the key's group.
  settings.remove(QString());
  settings.sync();
  return settings.status() == QSettings::NoError;
}

bool TRegistry::Open(std::string_view key, bool canCreate, bool readOnly) {
  CloseKey();
  const std::vector<std::string> parts = SplitKeyPath(key);
  if (parts.size() < 3 || !EqualNoCase(parts[0], "Software")) return false;
  QString group;
  for (std::size_t i = 3; i < parts.size(); ++i) {
    if (!group.isEmpty()) group += '/';
    group += ToQ(parts[i]);
  }
  const QString file = ConfigFolder(Root) + "/" + ToQ(parts[1]) + "/" + ToQ(parts[2]) + ".ini";
  auto location = std::make_unique<TLocation>();
  location->Settings = std::make_unique<QSettings>(file, SettingsFormat());
  QSettings& settings = *location->Settings;
  if (!group.isEmpty()) settings.beginGroup(group);
  const bool exists = !settings.childKeys().isEmpty() || !settings.childGroups().isEmpty();
  if (!exists && !canCreate) return false;
  Location = std::move(location);
  Path = std::string(key);
  IsReadOnly = readOnly;
  return true;
}

bool TRegistry::ValueExists(std::string_view name) const { return Location && Location->Settings->contains(ToQ(name)); }

std::string TRegistry::ReadString(std::string_view name) const {
  if (!Location) return {};
  const QByteArray value = Location->Settings->value(ToQ(name)).toByteArray();
  return std::string(value.constData(), static_cast<std::size_t>(value.size()));
}

std::int32_t TRegistry::ReadInteger(std::string_view name) const {
  const QVariant value = Location ? Location->Settings->value(ToQ(name)) : QVariant();
  bool ok = false;
  const int number = value.isValid() ? value.toByteArray().trimmed().toInt(&ok) : 0;
  if (!ok) throw ERegistryException("Invalid data type for " + Quoted(name));
  return number;
}

void TRegistry::CheckWritable(std::string_view name) const {
  if (!Location || IsReadOnly) throw ERegistryException("Failed to set data for " + Quoted(name));
}

void TRegistry::Sync(std::string_view name) const {
  Location->Settings->sync();
  if (Location->Settings->status() != QSettings::NoError)
    throw ERegistryException("Failed to set data for " + Quoted(name));
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  CheckWritable(name);
  Location->Settings->setValue(ToQ(name), QByteArray(value.data(), static_cast<qsizetype>(value.size())));
  Sync(name);
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
  CheckWritable(name);
  Location->Settings->setValue(ToQ(name), QByteArray::number(value));
  Sync(name);
}

bool TRegistry::DeleteValue(std::string_view name) {
  CheckWritable(name);
  if (!Location->Settings->contains(ToQ(name))) return false;
  Location->Settings->remove(ToQ(name));
  Sync(name);
  return true;
}

}  // namespace brisel
