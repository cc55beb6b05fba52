// The hand-over of the objects the host thread replaces while a path thread
// reads them (the selected and default endpoints). Run under
// ThreadSanitizer: a plain shared_ptr written by one thread and copied by the
// other is a data race on the pointer and its count, which the sanitizer
// reports; each SharedRef read must give a whole object.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engine/SharedRef.h"

namespace {

struct Tagged {
  explicit Tagged(int v) : value(v), check(~v) {}
  int value;
  int check;  // a torn or freed object shows here
};

TEST(SharedRef, AReaderAlwaysHoldsAWholeObjectWhileTheWriterReplacesIt) {
  SharedRef<Tagged> ref;
  ref = std::make_shared<Tagged>(0);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::shared_ptr<Tagged> seen = ref.load();
      if (!seen || seen->check != ~seen->value) torn.fetch_add(1);
    }
  });
  for (int i = 1; i <= 20000; ++i) ref = std::make_shared<Tagged>(i);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(ref.load()->value, 20000);
}

}  // namespace
