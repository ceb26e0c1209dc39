#include "platform/http/HttpsGet.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <type_traits>

namespace cartavelo {

namespace {

// libcurl is loaded on the first request, not with the program: with the
// TLS, name and directory libraries it brings, it would be nearly a quarter
// of the libraries every start of the program maps and relocates, for a
// request few runs make. The handle stays open for the rest of the process.
struct TCurl {
  decltype(&curl_global_init) GlobalInit = nullptr;
  decltype(&curl_easy_init) EasyInit = nullptr;
  decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&curl_easy_setopt) EasySetopt = nullptr;
  decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
  decltype(&curl_easy_perform) EasyPerform = nullptr;
  decltype(&curl_easy_strerror) EasyStrerror = nullptr;
};

// The library's entry points, loaded and initialised once; nullptr when it
// cannot be loaded.
const TCurl* Curl() {
  static const TCurl* const loaded = []() -> const TCurl* {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static TCurl curl;
    const auto find = [library](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
      return entry != nullptr;
    };
    if (!find(curl.GlobalInit, "curl_global_init") || !find(curl.EasyInit, "curl_easy_init") ||
        !find(curl.EasyCleanup, "curl_easy_cleanup") || !find(curl.EasySetopt, "curl_easy_setopt") ||
        !find(curl.EasyGetinfo, "curl_easy_getinfo") || !find(curl.EasyPerform, "curl_easy_perform") ||
        !find(curl.EasyStrerror, "curl_easy_strerror") || curl.GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return nullptr;
    return &curl;
  }();
  return loaded;
}

struct TCurlDeleter {
  void operator()(CURL* curl) const { Curl()->EasyCleanup(curl); }
};

struct TTransfer {
  const THttpsRequest& Request;
  THttpsAnswer& Answer;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  if (transfer.Answer.Body.size() + bytes > transfer.Request.MaxBytes) {
    transfer.Answer.TooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.Answer.Body.append(data, bytes);
  return bytes;
}

// The system's authorities that libcurl would use, followed by the extra
// ones: a CA blob replaces the system's file rather than adding to it.
std::string AuthoritiesWith(const TCurl& lib, CURL* curl, const std::string& extraPem) {
  std::string pem;
  char* systemFile = nullptr;
  if (lib.EasyGetinfo(curl, CURLINFO_CAINFO, &systemFile) == CURLE_OK && systemFile) {
    std::ifstream in(systemFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    pem = text.str();
  }
  if (!pem.empty() && pem.back() != '\n') pem += '\n';
  return pem + extraPem;
}

}  // namespace

THttpsAnswer HttpsGet(const THttpsRequest& request) {
  THttpsAnswer answer;
  if (request.Url.rfind("https://", 0) != 0) {
    answer.Error = "Only an https:// address is fetched.";
    return answer;
  }
  const TCurl* lib = Curl();
  std::unique_ptr<CURL, TCurlDeleter> curl(lib != nullptr ? lib->EasyInit() : nullptr);
  if (!curl) {
    answer.Error = "The connection could not be set up.";
    return answer;
  }
  CURL* c = curl.get();
  TTransfer transfer{request, answer};
  char message[CURL_ERROR_SIZE] = {};
  const std::string authorities =
      request.ExtraCaPem.empty() ? std::string() : AuthoritiesWith(*lib, c, request.ExtraCaPem);
  curl_blob blob{const_cast<char*>(authorities.data()), authorities.size(), CURL_BLOB_NOCOPY};
  lib->EasySetopt(c, CURLOPT_URL, request.Url.c_str());
  lib->EasySetopt(c, CURLOPT_PROTOCOLS_STR, "https");
  lib->EasySetopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib->EasySetopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!authorities.empty()) lib->EasySetopt(c, CURLOPT_CAINFO_BLOB, &blob);
  // A redirect is an answer we did not ask for: its status fails the request.
  lib->EasySetopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // No signals: the request runs on a worker thread of a program with others.
  lib->EasySetopt(c, CURLOPT_NOSIGNAL, 1L);
  lib->EasySetopt(c, CURLOPT_TIMEOUT_MS, request.TimeoutMs);
  lib->EasySetopt(c, CURLOPT_ERRORBUFFER, message);
  lib->EasySetopt(c, CURLOPT_WRITEFUNCTION, Receive);
  lib->EasySetopt(c, CURLOPT_WRITEDATA, &transfer);
  const CURLcode result = lib->EasyPerform(c);
  if (answer.TooLarge) return answer;
  if (result != CURLE_OK) {
    answer.Error = message[0] ? message : lib->EasyStrerror(result);
    return answer;
  }
  lib->EasyGetinfo(c, CURLINFO_RESPONSE_CODE, &answer.Status);
  return answer;
}

}  // namespace cartavelo
