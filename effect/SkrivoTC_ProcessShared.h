#pragma once

// One object that every holder of a lease in the process shares: the first
// lease makes it, the last one to go destroys it before it returns, so that no
// thread the object owns outlives its last holder and a host may unload the
// library then. Leases are taken and let go on any thread; one taken while the
// last is still going waits for it, then makes a new object.

#include <mutex>
#include <optional>

namespace skrivo {

template <class Shared>
class SharedLease;

// Kept in a static: an object still leased when the library goes is destroyed
// with it.
template <class Shared>
class ProcessShared {
public:
  ProcessShared() = default;
  ProcessShared(const ProcessShared&) = delete;
  ProcessShared& operator=(const ProcessShared&) = delete;

private:
  friend class SharedLease<Shared>;

  Shared& take() {
    std::lock_guard lock(mutex_);
    if (leases_ == 0) {
      shared_.emplace();
    }
    ++leases_;
    return *shared_;
  }

  void letGo() {
    std::lock_guard lock(mutex_);
    if (--leases_ == 0) {
      shared_.reset();
    }
  }

  std::mutex mutex_;             // held while the object is made or destroyed
  int leases_ = 0;               // guarded by mutex_
  std::optional<Shared> shared_; // guarded by mutex_; set while leases_ > 0
};

// One holder's share of the object in `place`. What making the object throws
// reaches the caller, and no lease is taken.
template <class Shared>
class SharedLease {
public:
  explicit SharedLease(ProcessShared<Shared>& place) : place_(place), shared_(place.take()) {}
  ~SharedLease() { place_.letGo(); }
  SharedLease(const SharedLease&) = delete;
  SharedLease& operator=(const SharedLease&) = delete;

  // Lives as long as this lease.
  Shared& shared() const { return shared_; }

private:
  ProcessShared<Shared>& place_;
  Shared& shared_;
};

} // namespace skrivo
