// The label-format update: the list document read safely (bare "AV*.plg"
// names only, a digest required, no document type declaration, a size
// cap), installed plug-ins left out, files installed only when their
// SHA-256 matches, through a temporary name, into the user's folder where a
// rescan finds the new layouts; and the HTTPS fetch against a local server
// with a certificate of its own, trusted only when the test hands it over.
#include "app/output/labels/PluginUpdates.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo {
namespace {

using brisel::testing_support::ReadFileText;
using brisel::testing_support::TTempFolder;

std::string Sha256(std::string_view bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

std::string ListDocument(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string document = "<?xml version=\"1.0\"?>\n<pluginlist>\n";
  for (const auto& [name, digest] : files) {
    document += "  <labelfile type=\"US\" name=\"" + name + "\" version=\"1.0\" size=\"1|x2-5/8|\" sha256=\"" + digest +
                "\">\n    <labelformat>5160 Address</labelformat>\n  </labelfile>\n";
  }
  return document + "</pluginlist>\n";
}

class TScriptedFetcher : public TLabelUpdateFetcher {
 public:
  std::string Get(const std::string& path, std::size_t maxBytes) override {
    Paths.push_back(path);
    auto it = Files.find(path);
    if (it == Files.end()) throw ELabelUPdateError("404 for " + path);
    if (it->second.size() > maxBytes) throw ELabelUPdateError("too large");
    return it->second;
  }
  std::map<std::string, std::string> Files;
  std::vector<std::string> Paths;
};

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PluginUpdates, TheListKeepsOnlyBareNamesWithADigest) {
  const std::string digest(64, 'a');
  const std::vector<TLabelUpdateRecClass> records = ParseLabelFormatList(ListDocument({
      {"AVSheet42.plg", digest},
      {"avsmall.PLG", digest},
      {"../AVEvil.plg", digest},
      {"sub/AVEvil.plg", digest},
      {"AV..plg", digest},
      {"AVEvil.so", digest},
      {"Sheet.plg", digest},
      {"AVNoDigest.plg", ""},
      {"AVShortDigest.plg", "abc"},
  }));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Name, "AVSheet42.plg");
  EXPECT_EQ(records[1].Name, "avsmall.PLG");
  EXPECT_EQ(records[0].Size, "1\"x2-5/8\"");
  EXPECT_EQ(records[0].Type, "US");
  ASSERT_EQ(records[0].FormatCount(), 1);
  EXPECT_EQ(records[0].GetFormat(0), "5160 Address");
  for (const char* name : {"AV\\x.plg", "AV\x01.plg", "AV:x.plg", ""})
    EXPECT_FALSE(IsLabelPluginFileName(name)) << name;
}

TEST(PluginUpdates, EntitiesOversizedAndBrokenListsAreRefused) {
  const std::string entity =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<l><labelfile name=\"AVx.plg\" sha256=\"" +
      std::string(64, 'a') + "\"><labelformat>&x;</labelformat></labelfile></l>";
  EXPECT_THROW(ParseLabelFormatList(entity), ELabelUPdateError);
  EXPECT_THROW(ParseLabelFormatList("<l><labelfile>"), ELabelUPdateError);
  EXPECT_THROW(ParseLabelFormatList(std::string(MaxLabelFormatListBytes + 1, ' ')), ELabelUPdateError);
}

TEST(PluginUpdates, InstalledPluginsAreNotOffered) {
  TLabelPluginListClass plugins;
  LoadLabelPlugin("AVSheet13.plg", plugins, LABEL_PLUGIN_FOLDER);
  TScriptedFetcher fetcher;
  const std::string digest(64, 'b');
  fetcher.Files["/q3v/download/pluginlist.xml"] =
      ListDocument({{"AVSheet13.plg", digest}, {"AVSheet42.plg", digest}, {"avsheet13.plg", digest}});
  std::vector<TLabelUpdateRecClass> records;
  FetchLabelFormatList(fetcher, plugins, records);
  ASSERT_EQ(records.size(), 2u);  // the comparison is exact
  EXPECT_EQ(records[0].Name, "AVSheet42.plg");
  EXPECT_EQ(records[1].Name, "avsheet13.plg");
  // A failed download of the list raises and fills nothing.
  TScriptedFetcher broken;
  std::vector<TLabelUpdateRecClass> none;
  EXPECT_THROW(FetchLabelFormatList(broken, plugins, none), ELabelUPdateError);
  EXPECT_TRUE(none.empty());
}

TEST(PluginUpdates, OnlyAFileMatchingItsDigestIsInstalledAndTheRescanFindsIt) {
  TTempFolder scratch;
  const std::string folder = scratch.Path + "user plugins";
  const std::string plugin = ReadFileText(std::string(LABEL_PLUGIN_FOLDER) + "/AVSheet13.plg");
  TLabelUpdateRecClass good;
  good.Name = "AVSheetNew.plg";
  good.Sha256 = Sha256(plugin);
  TLabelUpdateRecClass bad = good;
  bad.Name = "AVSheetBad.plg";
  bad.Sha256 = Sha256("something else");

  TScriptedFetcher fetcher;
  fetcher.Files["/q3v/download/AVSheetNew.plg"] = plugin;
  fetcher.Files["/q3v/download/AVSheetBad.plg"] = plugin;
  // The second file fails its check: the first stays, nothing else is left.
  EXPECT_THROW(DownloadLabelPlugins(fetcher, {good, bad}, {"AVSheetNew.plg", "AVSheetBad.plg"}, folder),
               ELabelUPdateError);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"AVSheetNew.plg"});
  // An HTTP error saves nothing; a name not in the list is not fetched.
  EXPECT_THROW(DownloadLabelPlugins(fetcher, {good}, {"AVOther.plg"}, folder), ELabelUPdateError);
  TLabelUpdateRecClass missing = good;
  missing.Name = "AVMissing.plg";
  EXPECT_THROW(DownloadLabelPlugins(fetcher, {missing}, {"AVMissing.plg"}, folder), ELabelUPdateError);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"AVSheetNew.plg"});
  // Sizes are capped and names checked again at installation.
  EXPECT_THROW(InstallLabelPlugin(folder, good, std::string(MaxLabelPluginBytes + 1, 'x')), ELabelUPdateError);
  TLabelUpdateRecClass escaping = good;
  escaping.Name = "../AVSheetNew.plg";
  EXPECT_THROW(InstallLabelPlugin(folder, escaping, plugin), ELabelUPdateError);

  TLabelPluginListClass plugins;
  EXPECT_TRUE(ScanLabelPlugins(folder, plugins).empty());
  ASSERT_EQ(plugins.Count(), 1);
  EXPECT_EQ(plugins.GetPlugin(0).FileName, "AVSheetNew.plg");
  EXPECT_GT(plugins.GetPlugin(0).Layouts.Count(), 0);
}

// A local HTTPS server with a certificate made for the test, served on a
// thread of its own: a fetch blocks the thread that asks.
class THttpsServer : public QThread {
 public:
  explicit THttpsServer(const std::string& folder) {
    const QString key = QString::fromStdString(folder + "/key.pem"),
                  cert = QString::fromStdString(folder + "/cert.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                              "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    openssl.waitForFinished(60000);
    CertificatePem = ReadFileText(cert.toStdString());
    KeyPem = ReadFileText(key.toStdString());
  }
  ~THttpsServer() override {
    quit();
    wait();
  }
  // Starts serving Files; false when the server could not listen.
  bool Serve() {
    std::future<int> port = Port.get_future();
    start();
    ServerPort = port.get();
    return ServerPort != 0;
  }
  std::string Url() const { return "https://localhost:" + std::to_string(ServerPort); }

  std::map<std::string, std::string> Files;  // set before Serve
  std::string CertificatePem;

 protected:
  void run() override {
    QSslServer server;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(CertificatePem), QSsl::Pem));
    ssl.setPrivateKey(QSslKey(QByteArray::fromStdString(KeyPem), QSsl::Rsa, QSsl::Pem));
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(ssl);
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
      while (QTcpSocket* socket = server.nextPendingConnection()) Answer(socket);
    });
    Port.set_value(server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0);
    exec();
  }

 private:
  void Answer(QTcpSocket* socket) {
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
      Request += socket->readAll().toStdString();
      if (Request.find("\r\n\r\n") == std::string::npos) return;
      const std::size_t start = Request.find(' ') + 1;
      const std::string path = Request.substr(start, Request.find(' ', start) - start);
      Request.clear();
      auto it = Files.find(path);
      const std::string body = it == Files.end() ? "missing" : it->second;
      const std::string head = std::string(it == Files.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      socket->write(QByteArray::fromStdString(head + body));
      socket->disconnectFromHost();
    });
  }
  std::string KeyPem;
  std::promise<int> Port;
  int ServerPort = 0;
  std::string Request;
};

TEST(PluginUpdates, HttpsWithTheCertificateChecked) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  TTempFolder scratch;
  THttpsServer server(scratch.Path);
  ASSERT_FALSE(server.CertificatePem.empty());
  const std::string plugin = ReadFileText(std::string(LABEL_PLUGIN_FOLDER) + "/AVSheet19.plg");
  server.Files["/q3v/download/pluginlist.xml"] = ListDocument({{"AVSheetFresh.plg", Sha256(plugin)}});
  server.Files["/q3v/download/AVSheetFresh.plg"] = plugin;
  ASSERT_TRUE(server.Serve());

  // Not trusted: the certificate does not check and nothing is read.
  THttpsLabelUpdateFetcher untrusted(server.Url());
  TLabelPluginListClass installed;
  std::vector<TLabelUpdateRecClass> records;
  EXPECT_THROW(FetchLabelFormatList(untrusted, installed, records), ELabelUPdateError);
  EXPECT_TRUE(records.empty());
  // Plain HTTP is refused before anything is sent.
  THttpsLabelUpdateFetcher plain("http://localhost:1");
  EXPECT_THROW(plain.Get("/q3v/download/pluginlist.xml", 100), ELabelUPdateError);

  THttpsLabelUpdateFetcher fetcher(server.Url(), server.CertificatePem);
  FetchLabelFormatList(fetcher, installed, records);
  ASSERT_EQ(records.size(), 1u);
  const std::string folder = scratch.Path + "user";
  DownloadLabelPlugins(fetcher, records, {"AVSheetFresh.plg"}, folder);
  EXPECT_EQ(ReadFileText(folder + "/AVSheetFresh.plg"), plugin);
  // An HTTP error and an answer over the cap save nothing.
  EXPECT_THROW(fetcher.Get("/q3v/download/AVNone.plg", 100), ELabelUPdateError);
  EXPECT_THROW(fetcher.Get("/q3v/download/AVSheetFresh.plg", 100), ELabelUPdateError);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"AVSheetFresh.plg"});
}

// A fetch blocks its thread and runs no events of it: the label windows run
// it on a worker, and nothing the caller's thread has queued (a click, a
// window's close) runs inside it.
TEST(PluginUpdates, AFetchRunsNoEventOfTheCallingThread) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  TTempFolder scratch;
  THttpsServer server(scratch.Path);
  server.Files["/q3v/download/pluginlist.xml"] = ListDocument({});
  ASSERT_TRUE(server.Serve());
  THttpsLabelUpdateFetcher fetcher(server.Url(), server.CertificatePem);
  bool queuedRan = false;
  QMetaObject::invokeMethod(
      &application, [&] { queuedRan = true; }, Qt::QueuedConnection);
  EXPECT_EQ(fetcher.Get("/q3v/download/pluginlist.xml", MaxLabelFormatListBytes), ListDocument({}));
  EXPECT_FALSE(queuedRan);
}

}  // namespace
}  // namespace cartavelo
