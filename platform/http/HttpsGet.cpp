#include "platform/http/HttpsGet.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace cartavelo {

namespace {

struct TCurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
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
std::string AuthoritiesWith(CURL* curl, const std::string& extraPem) {
  std::string pem;
  char* systemFile = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &systemFile) == CURLE_OK && systemFile) {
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
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) {
    answer.Error = "The connection could not be set up.";
    return answer;
  }
  CURL* c = curl.get();
  TTransfer transfer{request, answer};
  char message[CURL_ERROR_SIZE] = {};
  const std::string authorities = request.ExtraCaPem.empty() ? std::string() : AuthoritiesWith(c, request.ExtraCaPem);
  curl_blob blob{const_cast<char*>(authorities.data()), authorities.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(c, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!authorities.empty()) curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  // A redirect is an answer we did not ask for: its status fails the request.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // No signals: the request runs on a worker thread of a program with others.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.TimeoutMs);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Receive);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  const CURLcode result = curl_easy_perform(c);
  if (answer.TooLarge) return answer;
  if (result != CURLE_OK) {
    answer.Error = message[0] ? message : curl_easy_strerror(result);
    return answer;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.Status);
  return answer;
}

}  // namespace cartavelo
