#include "rate_limiter.hpp"

#include <algorithm>

namespace vellumwise::service {

RateLimiter::RateLimiter(std::size_t limit, Clock::duration window, std::size_t max_keys)
    : limit_(std::max<std::size_t>(limit, 1)), window_(window), max_keys_(std::max<std::size_t>(max_keys, 1)) {}

void RateLimiter::drop_old(std::deque<Clock::time_point> &events, Clock::time_point now) const {
  while (!events.empty() && events.front() + window_ <= now) events.pop_front();
}

bool RateLimiter::is_limited(const std::string &key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = events_.find(key);
  if (found == events_.end()) return false;
  drop_old(found->second, now);
  if (found->second.empty()) {
    events_.erase(found);
    return false;
  }
  return found->second.size() >= limit_;
}

void RateLimiter::make_room(Clock::time_point now) {
  for (auto it = events_.begin(); it != events_.end();) {
    drop_old(it->second, now);
    it = it->second.empty() ? events_.erase(it) : std::next(it);
  }
  while (events_.size() >= max_keys_) {
    auto oldest = std::min_element(events_.begin(), events_.end(), [](const auto &a, const auto &b) {
      return a.second.back() < b.second.back();
    });
    events_.erase(oldest);
  }
}

void RateLimiter::record(const std::string &key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = events_.find(key);
  if (found == events_.end()) {
    if (events_.size() >= max_keys_) make_room(now);
    found = events_.emplace(key, std::deque<Clock::time_point>{}).first;
  }
  auto &events = found->second;
  drop_old(events, now);
  events.push_back(now);
  // Only the newest `limit_` events can decide whether the key is limited.
  while (events.size() > limit_) events.pop_front();
}

void RateLimiter::clear(const std::string &key) {
  std::lock_guard lock(mutex_);
  events_.erase(key);
}

std::size_t RateLimiter::key_count() {
  std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace vellumwise::service
