/*
 * Counts heap blocks in global atomics as the replaced operators hand them out and take them back.
 * The array, sized and nothrow forms forward to a few that do the counting. A HeapWatch notes the
 * counters at its start and reports against them; it also resets the shared high marks, so
 * starting a second watch disturbs the peak and largest of the first.
 */
#include "tessary/testing/heap_watch.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so allocations by static constructors elsewhere count correctly whatever
// the order.
std::atomic<std::size_t> live{0}, peak_live{0}, total{0}, largest_block{0};

void raise_to(std::atomic<std::size_t>& high, std::size_t value) {
  // A failed exchange reloads `seen`, so the loop ends once the value is stored or another thread
  // has stored one as high.
  for (std::size_t seen = high.load(std::memory_order_relaxed);
       value > seen && !high.compare_exchange_weak(seen, value, std::memory_order_relaxed);) {
  }
}

void count_in(void* p) {
  // The usable size can exceed the request; delete subtracts the same measure, so `live` balances.
  const std::size_t n = malloc_usable_size(p);
  total.fetch_add(n, std::memory_order_relaxed);
  raise_to(peak_live, live.fetch_add(n, std::memory_order_relaxed) + n);
  raise_to(largest_block, n);
}

}  // namespace

// Every form that pairs with the plain delete is replaced, so that none comes from elsewhere (a
// sanitizer's) and meets a delete of this file's.
void* operator new(std::size_t n) {
  // malloc(0) may return null, which new must not do on success.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  count_in(p);
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) count_in(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace tessary::testing {

HeapWatch::HeapWatch() : start_live_(live.load()), start_total_(total.load()) {
  peak_live.store(start_live_);
  largest_block.store(0);
}

std::size_t HeapWatch::peak() const {
  const std::size_t p = peak_live.load();
  return p > start_live_ ? p - start_live_ : 0;
}

std::size_t HeapWatch::allocated() const { return total.load() - start_total_; }

std::size_t HeapWatch::largest() const { return largest_block.load(); }

}  // namespace tessary::testing
