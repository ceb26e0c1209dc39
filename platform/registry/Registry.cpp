#include "platform/registry/Registry.h"

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdlib>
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
  location->Settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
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
  const QVariant value = Location->Settings->value(ToQ(name));
  if (!value.isValid()) return {};
  if (value.typeId() != QMetaType::QString) throw ERegistryException("Invalid data type for " + Quoted(name));
  return value.toString().toStdString();
}

std::int32_t TRegistry::ReadInteger(std::string_view name) const {
  const QVariant value = Location ? Location->Settings->value(ToQ(name)) : QVariant();
  bool ok = false;
  const int number = value.typeId() == QMetaType::QString ? value.toString().trimmed().toInt(&ok) : 0;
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
  Location->Settings->setValue(ToQ(name), ToQ(value));
  Sync(name);
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
  CheckWritable(name);
  Location->Settings->setValue(ToQ(name), QString::number(value));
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
