/*
 * Turns the server's XML list into records, drops those whose file name is already installed, and
 * writes chosen files into a folder. Network access goes only through the fetcher passed in, so
 * parsing, filtering and installing work on plain text, records and bytes. A list request runs
 * Get, ParseLabelFormatList and NotInstalledLabelFormats in that order. A download then looks each
 * chosen name up in the resulting records and hands record and bytes to InstallLabelPlugin, which
 * checks both before it touches the disk.
 */
#include "app/output/labels/PluginUpdates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/data/ProgramFiles.h"
#include "platform/http/HttpsGet.h"
#include "platform/xml/SaxParser.h"

namespace cartavelo {

namespace {

constexpr const char* ListPath = "/q3v/download/pluginlist.xml";
constexpr const char* DownloadPath = "/q3v/download/";
constexpr long FetchTimeoutMs = 60'000;

// The casts matter: tolower is undefined for negative values, which bytes from 0x80 on become
// where char is signed.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Accepts lower case only, so the text must go through Lower first. A SHA-256 digest has 32 bytes,
// at two hex digits each 64 characters; an empty text fails on its length.
bool IsHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Builds one record at a time: the start of a labelfile resets Current, each labelformat ending
// inside it adds its text, and the end of the labelfile decides whether the record is kept. The
// vector is borrowed and must outlive the reader.
class TListReader : public platform::TSaxContentHandler {
 public:
  explicit TListReader(std::vector<TLabelUpdateRecClass>& records) : Records(records) {}
  void StartElement(platform::TElement& element) override {
    if (element.LocalName != "labelfile") return;
    // A fresh record, so that formats collected for an earlier file that was turned down do not
    // carry over to this one.
    Current = TLabelUpdateRecClass();
    Current.Name = element.Attribute("name");
    Current.Version = element.Attribute("version");
    Current.Type = element.Attribute("type");
    Current.Size = element.Attribute("size");
    for (char& c : Current.Size)
      if (c == '|') c = '"';
    Current.Sha256 = Lower(element.Attribute("sha256"));
    InFile = true;
  }
  void EndElement(platform::TElement& element, std::string_view name) override {
    // Taken at the end tag, when the element's text is complete. A labelformat outside any
    // labelfile is ignored.
    if (name == "labelformat" && InFile) Current.AddFormat(element.Text);
    if (name != "labelfile" || !InFile) return;
    InFile = false;
    // A name that could leave the plug-in folder, or a file that cannot be
    // checked, is never offered.
    if (IsLabelPluginFileName(Current.Name) && IsHexDigest(Current.Sha256)) Records.push_back(std::move(Current));
  }

 private:
  std::vector<TLabelUpdateRecClass>& Records;
  TLabelUpdateRecClass Current;
  bool InFile = false;
};

}  // namespace

bool IsLabelPluginFileName(std::string_view name) {
  // The shortest name that passes is "AV.plg" with 6 characters. The lower bound also keeps
  // name.size() - 4 below from wrapping around.
  if (name.size() < 6 || name.size() > 255) return false;
  if (!EqualNoCase(name.substr(0, 2), "AV") || !EqualNoCase(name.substr(name.size() - 4), ".plg")) return false;
  // Two dots in a row are refused anywhere in the name, so "AVa..b.plg" fails as well.
  if (name.find("..") != std::string_view::npos) return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::vector<TLabelUpdateRecClass> ParseLabelFormatList(std::string_view document) {
  if (document.size() > MaxLabelFormatListBytes) throw ELabelUPdateError("The list of label formats is too large.");
  std::vector<TLabelUpdateRecClass> records;
  TListReader reader(records);
  const platform::TSaxResult result = platform::TSaxParser().Parse(document, reader);
  // The records read before the error are dropped with the exception; a caller gets the whole list
  // or none of it.
  if (!result.Complete()) throw ELabelUPdateError("The list of label formats could not be read: " + result.Message);
  return records;
}

std::vector<TLabelUpdateRecClass> FetchPublishedLabelFormats(TLabelUpdateFetcher& fetcher) {
  return ParseLabelFormatList(fetcher.Get(ListPath, MaxLabelFormatListBytes));
}

std::vector<TLabelUpdateRecClass> NotInstalledLabelFormats(std::vector<TLabelUpdateRecClass> published,
                                                           const TLabelPluginListClass& plugins) {
  std::vector<TLabelUpdateRecClass> records;
  for (TLabelUpdateRecClass& record : published) {
    bool installed = false;
    // A published name that differs from the installed one only in letter case still counts as not
    // installed.
    for (std::int32_t i = 0; i < plugins.Count() && !installed; ++i)
      installed = plugins.GetPlugin(static_cast<std::uint8_t>(i)).FileName == record.Name;
    if (!installed) records.push_back(std::move(record));
  }
  return records;
}

void FetchLabelFormatList(TLabelUpdateFetcher& fetcher, const TLabelPluginListClass& plugins,
                          std::vector<TLabelUpdateRecClass>& records) {
  // Appends: what records held before stays, so a second call with the same vector adds the same
  // files again.
  for (TLabelUpdateRecClass& record : NotInstalledLabelFormats(FetchPublishedLabelFormats(fetcher), plugins))
    records.push_back(std::move(record));
}

void InstallLabelPlugin(const std::string& folder, const TLabelUpdateRecClass& record, std::string_view bytes) {
  // The name is checked again here, before it becomes part of a path, since a record need not come
  // from ParseLabelFormatList.
  if (!IsLabelPluginFileName(record.Name)) throw ELabelUPdateError("\"" + record.Name + "\" is no label format file.");
  if (bytes.size() > MaxLabelPluginBytes) throw ELabelUPdateError(record.Name + " is too large.");
  const QByteArray digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                                     QCryptographicHash::Sha256)
                                .toHex();
  // Compared before anything is created, so a mismatch leaves the folder as it was. Lower lets a
  // record carry its digest in upper case.
  if (digest.toStdString() != Lower(record.Sha256))
    throw ELabelUPdateError(record.Name + " does not match its published checksum.");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw ELabelUPdateError("The folder " + folder + " cannot be made: " + error.message());
  // The temporary name never looks like a plug-in, so a scan never loads a
  // file that is still being written.
  std::string temporary = folder + "/.~Q3VXXXXXX";
  // mkstemp writes the chosen name over the X characters, so temporary names the real file
  // afterwards. Being in the target folder, the file can be renamed into place without crossing
  // file systems.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw ELabelUPdateError("A file cannot be made in " + folder + ": " + std::strerror(errno));
  std::size_t written = 0;
  bool ok = true;
  // One write may take only part of the bytes: if the first of 10000 takes 4096, the next asks for
  // the remaining 5904. An interrupted call is repeated; a result of 0 counts as failure, which
  // keeps the loop from spinning.
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that the final name does not come to stand for contents that
  // have not reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when an earlier
  // step failed.
  ok = ::close(fd) == 0 && ok;
  // mkstemp creates the file for its owner alone; this lets other accounts read it.
  ok = ok && ::chmod(temporary.c_str(), 0644) == 0;
  if (!ok || ::rename(temporary.c_str(), (folder + "/" + record.Name).c_str()) != 0) {
    // Copied before unlink, which may set errno itself.
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    throw ELabelUPdateError(record.Name + " cannot be written: " + reason);
  }
}

void DownloadLabelPlugins(TLabelUpdateFetcher& fetcher, const std::vector<TLabelUpdateRecClass>& records,
                          const std::vector<std::string>& names, const std::string& folder) {
  for (const std::string& name : names) {
    const TLabelUpdateRecClass* record = nullptr;
    // The search does not stop at a match, so of several records with the same name the last one
    // is used.
    for (const TLabelUpdateRecClass& r : records)
      if (r.Name == name) record = &r;
    if (!record) throw ELabelUPdateError(name + " is not in the list of label formats.");
    InstallLabelPlugin(folder, *record, fetcher.Get(DownloadPath + name, MaxLabelPluginBytes));
  }
}

std::string UserLabelPluginFolder() {
  // Without a data location the folder is relative to the working directory: "./Cartavelo/Label
  // Plugins".
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return (base.isEmpty() ? std::string(".") : base.toStdString()) + "/Cartavelo/Label Plugins";
}

std::string LabelUpdateServer() { return ProductWebSite(); }

// Trailing slashes are removed because the paths passed to Get begin with one; joined as they are,
// the two would give a double slash.
THttpsLabelUpdateFetcher::THttpsLabelUpdateFetcher(std::string server, std::string extraCaPem)
    : Server(std::move(server)), ExtraCaPem(std::move(extraCaPem)) {
  while (!Server.empty() && Server.back() == '/') Server.pop_back();
}

std::string THttpsLabelUpdateFetcher::Get(const std::string& path, std::size_t maxBytes) {
  // Searching from position 0 only tests the beginning of the text. The comparison is exact, so an
  // upper-case scheme is refused too.
  if (Server.rfind("https://", 0) != 0) throw ELabelUPdateError("The update server must be reached over HTTPS.");
  THttpsAnswer answer = HttpsGet({Server + path, maxBytes, ExtraCaPem, FetchTimeoutMs});
  // Tested before the general error, so an oversized answer gets the message that names the path.
  if (answer.TooLarge) throw ELabelUPdateError("The server sent more than expected for " + path + ".");
  if (!answer.Error.empty()) throw ELabelUPdateError(answer.Error);
  if (answer.Status != 200)
    throw ELabelUPdateError("The server answered " + std::to_string(answer.Status) + " for " + path + ".");
  // Body is a member of a local, not a local itself, so without the move it would be copied.
  return std::move(answer.Body);
}

}  // namespace cartavelo
