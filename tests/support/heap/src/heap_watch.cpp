#include "tessary/testing/heap_watch.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0}, peak_live{0}, total{0};

void count_in(void* p) {
  const std::size_t n = malloc_usable_size(p);
  total.fetch_add(n, std::memory_order_relaxed);
  const std::size_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
  for (std::size_t seen = peak_live.load(std::memory_order_relaxed);
       now > seen && !peak_live.compare_exchange_weak(seen, now, std::memory_order_relaxed);) {
  }
}

}  // namespace

// Every form that pairs with the plain delete is replaced, so that none comes from elsewhere (a
// sanitizer's) and meets a delete of this file's.
void* operator new(std::size_t n) {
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

HeapWatch::HeapWatch() : start_live_(live.load()), start_total_(total.load()) { peak_live.store(start_live_); }

std::size_t HeapWatch::peak() const {
  const std::size_t p = peak_live.load();
  return p > start_live_ ? p - start_live_ : 0;
}

std::size_t HeapWatch::allocated() const { return total.load() - start_total_; }

}  // namespace tessary::testing
