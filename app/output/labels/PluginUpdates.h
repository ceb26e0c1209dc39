// New label formats from the product's web site: the list of published
// label-format plug-in files ("pluginlist.xml"), the files not installed
// yet, and their download into the user's own plug-in folder, which the
// label windows scan beside the program's "Label Plugins".
//
// Everything that comes from the server is untrusted: the list is capped in
// size and read by the XML reader that refuses document type declarations
// (so no entity is ever resolved); a published name is taken only when it
// is a bare "AV*.plg" file name; a file is installed only when its size is
// within the cap and its SHA-256 digest equals the one the list gives; it
// is written under a temporary name in the folder and renamed into place,
// so a failed download never leaves a half-written plug-in.
//
//   THttpsLabelUpdateFetcher fetcher(LabelUpdateServer());   // HTTPS, certificates checked
//   std::vector<TLabelUpdateRecClass> records;
//   FetchLabelFormatList(fetcher, plugins, records);      // ELabelUPdateError when it fails
//   DownloadLabelPlugins(fetcher, records, {"AVSheet42.plg"}, UserLabelPluginFolder());
//
// The fetches block: the label windows run them on a worker thread. The
// list and the downloads take the fetcher, the records and the folder they
// are handed, nothing shared.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/output/labels/LabelCommon.h"

namespace cartavelo {

class ELabelUPdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The caps on what is read from the server.
inline constexpr std::size_t MaxLabelFormatListBytes = 1 << 20;
inline constexpr std::size_t MaxLabelPluginBytes = 16 << 20;

// One published plug-in file.
class TLabelUpdateRecClass {
 public:
  std::string Name;
  std::string Type;  // "US": 8-1/2 x 11 inch sheets; anything else A4
  std::string Version;
  std::string Size;    // the label size, with "|" shown as a double quote
  std::string Sha256;  // lower-case hex digest of the file
  void AddFormat(std::string format) { Formats.push_back(std::move(format)); }
  std::int32_t FormatCount() const { return static_cast<std::int32_t>(Formats.size()); }
  const std::string& GetFormat(std::uint8_t index) const { return Formats.at(index); }

 private:
  std::vector<std::string> Formats;
};

// Gets a path of the update server; ELabelUPdateError for any failure (no
// connection, a certificate that does not check, an HTTP error, more than
// maxBytes). The fetcher of the program speaks HTTPS only.
class TLabelUpdateFetcher {
 public:
  virtual ~TLabelUpdateFetcher() = default;
  virtual std::string Get(const std::string& path, std::size_t maxBytes) = 0;
};

// A bare plug-in file name: "AV" ... ".plg" (letter case ignored), no folder
// separator, no "..", no control character, at most 255 bytes.
bool IsLabelPluginFileName(std::string_view name);

// The published files of a list document, in document order; files whose
// name is not a plug-in file name or that have no digest are left out.
// ELabelUPdateError for a document that is too large or not well-formed.
std::vector<TLabelUpdateRecClass> ParseLabelFormatList(std::string_view document);

// Gets "/q3v/download/pluginlist.xml": the published files (blocking; a
// worker's half of FetchLabelFormatList).
std::vector<TLabelUpdateRecClass> FetchPublishedLabelFormats(TLabelUpdateFetcher& fetcher);
// The published files whose name no installed plug-in has (exact
// comparison), in order.
std::vector<TLabelUpdateRecClass> NotInstalledLabelFormats(std::vector<TLabelUpdateRecClass> published,
                                                           const TLabelPluginListClass& plugins);
// Both: fills records with the published files not installed.
void FetchLabelFormatList(TLabelUpdateFetcher& fetcher, const TLabelPluginListClass& plugins,
                          std::vector<TLabelUpdateRecClass>& records);

// Downloads each chosen name from "/q3v/download/" + name into folder (made
// when missing), checked against its record. Stops at the first failure
// with ELabelUPdateError; the files installed before it stay.
void DownloadLabelPlugins(TLabelUpdateFetcher& fetcher, const std::vector<TLabelUpdateRecClass>& records,
                          const std::vector<std::string>& names, const std::string& folder);

// Checks the file's bytes against its record and puts them in place as
// folder + "/" + name through a temporary file and a rename.
void InstallLabelPlugin(const std::string& folder, const TLabelUpdateRecClass& record, std::string_view bytes);

// The user's own plug-in folder: "Label Plugins" in the user's data folder.
std::string UserLabelPluginFolder();
// The server the updates come from: the product's web site (one setting with
// the FAQ page's, ProductWebSite).
std::string LabelUpdateServer();

// An HTTPS fetcher (platform/http), blocking: the system's certificate
// authorities and, for tests, extra ones in PEM; anything but "https://" is
// refused.
class THttpsLabelUpdateFetcher : public TLabelUpdateFetcher {
 public:
  explicit THttpsLabelUpdateFetcher(std::string server, std::string extraCaPem = {});
  std::string Get(const std::string& path, std::size_t maxBytes) override;

 private:
  std::string Server;
  std::string ExtraCaPem;
};

}  // namespace cartavelo
