// TSafeObject.
#include "engine/lib/SafeObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

using namespace brisel;

namespace {

class TCursorLike : public TSafeObject {
 public:
  int Payload = 42;
};

class TPickyObject : public TSafeObject {
 public:
  bool Usable = true;
  bool IsValid() const noexcept override { return TSafeObject::IsValid() && Usable; }
};

// A reference as another layer hands it back: an address the compiler
// cannot follow to the delete (it would warn of a use after free).
const TSafeObject* HandedBack(std::uintptr_t address) {
  volatile std::uintptr_t a = address;
  return reinterpret_cast<const TSafeObject*>(a);
}

std::uintptr_t AddressOf(const TSafeObject* object) { return reinterpret_cast<std::uintptr_t>(object); }

}  // namespace

TEST(SafeObject, SignatureIsTheEngineDefault) {
  EXPECT_EQ(DefaultEngineSignature, "PYXGKR_LSL");
  TSafeObject object;
  EXPECT_EQ(object.Signature(), "PYXGKR_LSL");
  EXPECT_EQ(object.Signature().size(), 10u);
}

TEST(SafeObject, NilIsInvalid) { EXPECT_FALSE(TSafeObject::IsValid(nullptr)); }

TEST(SafeObject, LiveObjectsAndDescendantsAreValid) {
  TSafeObject base;
  EXPECT_TRUE(TSafeObject::IsValid(&base));
  EXPECT_TRUE(base.IsValid());
  auto cursor = std::make_unique<TCursorLike>();
  EXPECT_TRUE(TSafeObject::IsValid(cursor.get()));
  const TSafeObject* asBase = cursor.get();
  EXPECT_TRUE(asBase->IsValid());
}

TEST(SafeObject, DestroyedObjectIsInvalidWithoutReadingIt) {
  auto* cursor = new TCursorLike;
  const std::uintptr_t reference = AddressOf(cursor);
  ASSERT_TRUE(TSafeObject::IsValid(HandedBack(reference)));
  delete cursor;
  // The memory is freed: under AddressSanitizer any read of it would fail
  // the test, so this also shows that nothing is read.
  EXPECT_FALSE(TSafeObject::IsValid(HandedBack(reference)));
}

TEST(SafeObject, AddressOfSomethingElseIsInvalid) {
  alignas(TSafeObject) unsigned char bytes[sizeof(TSafeObject)] = {};
  EXPECT_FALSE(TSafeObject::IsValid(reinterpret_cast<const TSafeObject*>(bytes)));
  int plain = 7;
  EXPECT_FALSE(TSafeObject::IsValid(reinterpret_cast<const TSafeObject*>(&plain)));
}

TEST(SafeObject, DescendantsMayAddToTheTest) {
  TPickyObject picky;
  EXPECT_TRUE(picky.IsValid());
  picky.Usable = false;
  EXPECT_FALSE(picky.IsValid());
  EXPECT_TRUE(TSafeObject::IsValid(&picky)) << "the static form tests the signature only";
}

TEST(SafeObject, ManyThreadsCreateDestroyAndCheck) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto* o = new TCursorLike;
        if (!TSafeObject::IsValid(o)) failures.fetch_add(1);
        const std::uintptr_t reference = AddressOf(o);
        delete o;
        // The address may already serve another thread's new object, so
        // the answer may be either; it must only not read freed memory.
        (void)TSafeObject::IsValid(HandedBack(reference));
        if (TSafeObject::IsValid(nullptr)) failures.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// The registry under many objects alive at once, destroyed in orders that
// leave runs of neighbours in its table: each object's own storage stays
// allocated after it is destroyed, so that no new object can take its
// address and every answer is known.
TEST(SafeObject, ManyLiveObjectsDestroyedInEveryOrder) {
  constexpr std::size_t Count = 3000;
  struct TStep {
    const char* Name;
    std::size_t Stride;
  };
  for (const TStep step : {TStep{"in order", 1}, TStep{"every seventh first", 7}, TStep{"every 61st first", 61}}) {
    SCOPED_TRACE(step.Name);
    std::vector<std::aligned_storage_t<sizeof(TCursorLike), alignof(TCursorLike)>> storage(Count);
    std::vector<TCursorLike*> objects;
    for (auto& place : storage) objects.push_back(new (&place) TCursorLike);
    std::vector<bool> alive(Count, true);
    // Destroyed by stride: 0, s, 2s, ..., then 1, 1 + s, ...
    for (std::size_t start = 0; start < step.Stride; ++start) {
      for (std::size_t i = start; i < Count; i += step.Stride) {
        objects[i]->~TCursorLike();
        alive[i] = false;
        if (i % 97 == 0) {
          for (std::size_t k = 0; k < Count; ++k) ASSERT_EQ(TSafeObject::IsValid(objects[k]), alive[k]) << k;
        }
      }
    }
    for (std::size_t k = 0; k < Count; ++k) EXPECT_FALSE(TSafeObject::IsValid(objects[k])) << k;
  }
}
