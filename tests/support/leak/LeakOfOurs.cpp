// Loses a block it allocated, so that LeakSanitizer must report it at exit.
// It is not a GoogleTest program: CTest runs it and looks for the report.
#include <cstdio>

namespace {

// Read through a volatile pointer so that the compiler keeps the allocation.
int* volatile Held = nullptr;

}  // namespace

int main() {
  Held = new int[64];
  Held[0] = 1;
  std::printf("allocated %d\n", Held[0]);
  Held = nullptr;
  return 0;
}
