// The count of holds on the events that would end the process, and the event that arrived while
// one was taken, as one value: an arrival and the last release are ordered one after the other,
// so that neither can miss the other.
#ifndef QUORVANE_EVENT_HOLD_H_
#define QUORVANE_EVENT_HOLD_H_

#include <atomic>
#include <cstdint>

class event_hold {
 public:
  static constexpr int none = -1;

  // The first hold forgets an event that an earlier round took no action on.
  void hold();

  // True where this was the last hold and an event arrived under it: the process must end now.
  bool release();

  // Keeps `event` (0 or more) for the last release where a hold is taken; false where none is,
  // and the event takes its course as if there were no handler.
  bool arrive(int event);

  // The event that arrived, or none; a later release no longer acts on it.
  int take();

 private:
  // The count of holds in the high half, the event plus one in the low half (0: none).
  std::atomic<std::uint64_t> state_{0};
};

#endif  // QUORVANE_EVENT_HOLD_H_
