// Counts events per key (a client address, an e-mail) over a sliding window.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vellumwise::service {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  /// At most `limit` events per key in any `window`; at most `max_keys` keys
  /// are remembered, so a flood of new keys cannot exhaust memory (the keys
  /// whose last event is oldest are forgotten first).
  RateLimiter(std::size_t limit, Clock::duration window, std::size_t max_keys = 100'000);

  /// Whether `key` has reached its limit at `now`.
  bool is_limited(const std::string &key, Clock::time_point now = Clock::now());

  /// Records one event of `key` at `now`.
  void record(const std::string &key, Clock::time_point now = Clock::now());

  /// Forgets every event of `key` (for example after a successful sign-in).
  void clear(const std::string &key);

  std::size_t key_count();

 private:
  void drop_old(std::deque<Clock::time_point> &events, Clock::time_point now) const;
  void make_room(Clock::time_point now);

  std::size_t limit_;
  Clock::duration window_;
  std::size_t max_keys_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
};

}  // namespace vellumwise::service
