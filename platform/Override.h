#pragma once
// How a test stands in for a platform service: each replaceable part is a value of its
// own type T (a struct of std::function members and settings), read by the code as a
// copy and replaced for the life of an Override<T>::Scoped. An empty member means "ask the
// system". One Scoped per T at a time; any thread may read.
#include <mutex>
#include <utility>

namespace platform::override {

template <class T>
class Override {
public:
  // The parts that stand in now; default-constructed (all real) when none do.
  static T current() {
    std::lock_guard lock(slot().mutex);
    return slot().value;
  }

  class Scoped {
  public:
    explicit Scoped(T replacement) : previous_(exchange(std::move(replacement))) {}
    ~Scoped() { exchange(std::move(previous_)); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

  private:
    T previous_;
  };

private:
  struct Slot {
    std::mutex mutex;
    T value{};
  };
  static Slot& slot() {
    static Slot instance;
    return instance;
  }
  static T exchange(T replacement) {
    std::lock_guard lock(slot().mutex);
    return std::exchange(slot().value, std::move(replacement));
  }
};

} // namespace platform::override
