#pragma once
// What the test binary holds on the heap (global operator new and delete are counted), so a test
// can bound what one operation keeps at once and what it allocates in all. Other threads of the
// binary count too: bounds need a little room. Linked as objects (tessary_test_heap_watch), since
// it replaces the global operator new and delete of the binary.

#include <cstddef>

namespace tessary::testing {

class HeapWatch {
 public:
  // Counts from now.
  HeapWatch();
  // The most held at once since the start, above what was held at the start.
  std::size_t peak() const;
  // Everything allocated since the start, whether freed or not.
  std::size_t allocated() const;
  // The largest single block allocated since the start.
  std::size_t largest() const;

 private:
  std::size_t start_live_;
  std::size_t start_total_;
};

}  // namespace tessary::testing
