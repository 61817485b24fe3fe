#pragma once

// What peers may make the session do at any rate, bounded: invitations per address, and log
// lines from all addresses together.

#include "netmidi/Log.h"
#include "netmidi/SessionTime.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace netmidi {

// Invitations per address: a burst of ten, then one a second.
class InvitationRate {
public:
  static constexpr double burst = 10;
  static constexpr double perSecond = 1;
  // Addresses remembered at most; past that, those back to a full burst are forgotten.
  static constexpr std::size_t maxAddresses = 1024;

  enum class Verdict {
    take,      // within the rate
    dropFirst, // over it, the first of a run: worth a line
    drop,      // over it again: dropped quietly
  };
  Verdict check(std::uint32_t ip, Clock::time_point now);

private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point updated;
    bool reported = false;
  };
  void makeRoom(Clock::time_point now);

  std::map<std::uint32_t, Bucket> buckets_;
};

// Lines of one kind that peers can cause, from all addresses together: a burst of twenty,
// then one a second, and the count of those left out on the next line that gets through.
class LineBudget {
public:
  static constexpr double burst = 20;
  static constexpr double perSecond = 1;

  // Every line starts with `prefix` ("refused: "), the count's too.
  LineBudget(Log& log, std::string prefix, Clock::time_point now);
  // True when the line was logged.
  bool log(const std::string& what, Clock::time_point now);

private:
  Log* log_;
  std::string prefix_;
  double tokens_;
  Clock::time_point updated_;
  std::size_t unlogged_ = 0;
};

} // namespace netmidi
