// A gate at which child processes wait until all of them are ready, so that
// their work starts at once and their races really happen. Made before the
// children are forked; each child says it is ready and waits; the parent
// opens the gate once every child has said so.
//
//   TStartingGate gate(3);
//   for (...) children.push_back(std::make_unique<THeldChild>([&] { ...set up...; gate.ArriveAndWait(); ... }));
//   ASSERT_TRUE(gate.Open());
//
// For one thread of the parent; each child uses its own copy.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace cartavelo::testing_support {

class TStartingGate {
 public:
  explicit TStartingGate(int children) : Children(children) {
    if (::pipe(Ready) != 0 || ::pipe(Go) != 0) Ready[0] = -1;
  }
  ~TStartingGate() {
    for (int fd : {Ready[0], Ready[1], Go[0], Go[1]})
      if (fd >= 0) ::close(fd);
  }
  TStartingGate(const TStartingGate&) = delete;
  TStartingGate& operator=(const TStartingGate&) = delete;

  // In a child: tells the parent it is ready, then waits until the gate
  // opens (every copy of the gate's writing end is closed). False when the
  // gate could not be made or the parent went away.
  bool ArriveAndWait() {
    if (Ready[0] < 0) return false;
    ::close(Go[1]);
    Go[1] = -1;
    const char ready = 'r';
    const bool told = ::write(Ready[1], &ready, 1) == 1;
    // The parent counts arrivals until every writer is gone: one that waits
    // here must not keep the count from ending when another child died.
    ::close(Ready[1]);
    Ready[1] = -1;
    if (!told) return false;
    char ignored = 0;
    ssize_t n = 0;
    while ((n = ::read(Go[0], &ignored, 1)) < 0 && errno == EINTR) {}
    return n == 0;
  }

  // In the parent, after every child was forked: waits for each child to
  // arrive, then lets them all go. False when the gate could not be made or
  // a child never arrived (it ended before, and no other writer is left).
  bool Open() {
    if (Ready[0] < 0) return false;
    ::close(Ready[1]);
    Ready[1] = -1;
    bool all = true;
    for (int arrived = 0; arrived < Children && all; ++arrived) {
      char ready = 0;
      ssize_t n = 0;
      while ((n = ::read(Ready[0], &ready, 1)) < 0 && errno == EINTR) {}
      all = n == 1;
    }
    ::close(Go[1]);
    Go[1] = -1;
    return all;
  }

 private:
  int Children;
  int Ready[2] = {-1, -1};
  int Go[2] = {-1, -1};
};

}  // namespace cartavelo::testing_support
