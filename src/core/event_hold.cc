/*
 * Keeps the hold count and the pending event in one atomic word that changes only by atomic
 * read-modify-write, so each call decides from the very value it replaced.
 */
#include "event_hold.h"

namespace {

constexpr std::uint64_t one_hold = std::uint64_t{1} << 32;
constexpr std::uint64_t event_bits = one_hold - 1;

}  // namespace

void event_hold::hold() {
  std::uint64_t now = state_.load();
  while (!state_.compare_exchange_weak(now, now < one_hold ? one_hold : now + one_hold)) {
  }
}

bool event_hold::release() {
  std::uint64_t now = state_.load();
  while (!state_.compare_exchange_weak(now, now - one_hold)) {
  }
  // With one hold and event 2, `now` is 2^32 + 3: true, and the 3 stays for take().
  return now - one_hold < one_hold && (now & event_bits) != 0;
}

bool event_hold::arrive(int event) {
  std::uint64_t now = state_.load();
  do {
    if (now < one_hold) return false;
  } while (!state_.compare_exchange_weak(now, (now & ~event_bits) | (static_cast<std::uint64_t>(event) + 1)));
  return true;
}

int event_hold::take() {
  const std::uint64_t was = state_.fetch_and(~event_bits);
  return static_cast<int>(was & event_bits) - 1;
}
