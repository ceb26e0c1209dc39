// One HTTPS GET on libcurl: blocking, with the server's certificate and
// name checked, no redirect followed, a cap on the bytes read and a time
// limit on the whole request. It blocks the thread that calls it, so the
// program calls it on a worker thread, never on the user interface's.
//
//   THttpsRequest request{"https://example.invalid/list.xml", 1 << 20};
//   THttpsAnswer answer = HttpsGet(request);
//   if (answer.Error.empty() && answer.Status == 200) Use(answer.Body);
//
// Any thread; calls on different threads do not share state.
#pragma once

#include <cstddef>
#include <string>

namespace cartavelo {

struct THttpsRequest {
  std::string Url;
  // More bytes than this end the transfer (TooLarge).
  std::size_t MaxBytes = 0;
  // Certificate authorities in PEM trusted beside the system's (tests).
  std::string ExtraCaPem;
  long TimeoutMs = 60'000;
};

struct THttpsAnswer {
  // Why no answer came, in words for the user; empty when one came.
  std::string Error;
  bool TooLarge = false;
  long Status = 0;
  std::string Body;
};

// Anything but an "https://" address is refused before a connection is made.
THttpsAnswer HttpsGet(const THttpsRequest& request);

}  // namespace cartavelo
