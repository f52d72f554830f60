#include "runtime/interrupts.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "runtime/os.h"

namespace os {
namespace {

std::atomic<int> held_interrupts{0};
std::atomic<int> pending_exit{0};

// The names an interrupt removes: room for the two of each of the most
// threads a batch runs, and more. A slot holds its own copy of the name, or
// null; once an interrupt has begun removing them, no copy is freed.
constexpr size_t kNamesAtInterrupt = 4096;
std::atomic<char*> names_at_interrupt[kNamesAtInterrupt];
std::atomic<bool> removing_names{false};

// A signal handler may touch only lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<char*>::is_always_lock_free);

}  // namespace

bool interrupts::Pend(int code) {
  // Set first, read second; ReleaseInterrupts does the reverse, so that one
  // of the two always sees the other.
  int none = 0;
  pending_exit.compare_exchange_strong(none, code);
  return held_interrupts.load() == 0;
}

bool interrupts::Held() {
  return held_interrupts.load() != 0;
}

int interrupts::PendingExit() {
  return pending_exit.load();
}

void interrupts::ForEachName(void (*remove)(const char* name)) {
  removing_names.store(true);
  for (std::atomic<char*>& slot : names_at_interrupt) {
    if (char* name = slot.load()) remove(name);
  }
}

void HoldInterrupts() {
  held_interrupts.fetch_add(1);
}

void ReleaseInterrupts() {
  if (held_interrupts.fetch_sub(1) == 1 && pending_exit.load() != 0) EndAtInterrupt();
}

int RemoveAtInterrupt(const char* name) {
  const size_t size = std::strlen(name) + 1;
  char* copy = new char[size];
  std::memcpy(copy, name, size);
  for (size_t i = 0; i < kNamesAtInterrupt; ++i) {
    char* none = nullptr;
    if (names_at_interrupt[i].load() == nullptr &&
        names_at_interrupt[i].compare_exchange_strong(none, copy)) {
      return static_cast<int>(i);
    }
  }
  delete[] copy;
  return -1;
}

void ForgetAtInterrupt(int ticket) {
  if (ticket < 0) return;
  char* name = names_at_interrupt[ticket].exchange(nullptr);
  // An interrupt removing the names may be reading this one: it ends the
  // process, and this thread waits for that.
  while (removing_names.load()) std::this_thread::yield();
  delete[] name;
}

}  // namespace os
