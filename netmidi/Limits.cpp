#include "netmidi/Limits.h"

#include <algorithm>

namespace netmidi {
namespace {

// A token bucket: true (and one token less) when one is left.
bool takeToken(double& tokens, Clock::time_point& updated, double size, double perSecond, Clock::time_point now) {
  tokens = std::min(size, tokens + std::chrono::duration<double>(now - updated).count() * perSecond);
  updated = now;
  if (tokens < 1) {
    return false;
  }
  tokens -= 1;
  return true;
}

} // namespace

InvitationRate::Verdict InvitationRate::check(std::uint32_t ip, Clock::time_point now) {
  auto found = buckets_.find(ip);
  if (found == buckets_.end()) {
    makeRoom(now);
    found = buckets_.emplace(ip, Bucket{burst, now, false}).first;
  }
  Bucket& bucket = found->second;
  if (takeToken(bucket.tokens, bucket.updated, burst, perSecond, now)) {
    bucket.reported = bucket.reported && bucket.tokens < burst - 1;
    return Verdict::take;
  }
  if (bucket.reported) {
    return Verdict::drop;
  }
  bucket.reported = true;
  return Verdict::dropFirst;
}

// Forgets the addresses that are back to a full bucket; if none are, everyone starts afresh.
void InvitationRate::makeRoom(Clock::time_point now) {
  if (buckets_.size() < maxAddresses) {
    return;
  }
  std::erase_if(buckets_, [now](const auto& entry) {
    return entry.second.tokens + std::chrono::duration<double>(now - entry.second.updated).count() * perSecond >= burst;
  });
  if (buckets_.size() >= maxAddresses) {
    buckets_.clear();
  }
}

LineBudget::LineBudget(Log& log, std::string prefix, Clock::time_point now)
    : log_(&log), prefix_(std::move(prefix)), tokens_(burst), updated_(now) {}

bool LineBudget::log(const std::string& what, Clock::time_point now) {
  if (!takeToken(tokens_, updated_, burst, perSecond, now)) {
    ++unlogged_;
    return false;
  }
  if (unlogged_ > 0) {
    log_->info(prefix_ + std::to_string(unlogged_) + " more not logged");
    unlogged_ = 0;
  }
  log_->info(prefix_ + what);
  return true;
}

} // namespace netmidi
