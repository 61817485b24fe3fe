// The filter's entry points loaded as a host loads them: instances made,
// updated and destroyed on several threads at once, bad parameters, and an
// unload that leaves no thread behind.
#include "PrivateJackServer.h"

#include <gtest/gtest.h>

extern "C" {
#include <frei0r.h>
}

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// The entry points of one load of the library.
struct Filter {
  void* library = dlopen(FILTER_SO, RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F* entry(const char* name) const {
    return reinterpret_cast<F*>(dlsym(library, name));
  }
  decltype(&f0r_init) init = entry<decltype(f0r_init)>("f0r_init");
  decltype(&f0r_deinit) deinit = entry<decltype(f0r_deinit)>("f0r_deinit");
  decltype(&f0r_construct) construct = entry<decltype(f0r_construct)>("f0r_construct");
  decltype(&f0r_destruct) destruct = entry<decltype(f0r_destruct)>("f0r_destruct");
  decltype(&f0r_set_param_value) setParam = entry<decltype(f0r_set_param_value)>("f0r_set_param_value");
  decltype(&f0r_update) update = entry<decltype(f0r_update)>("f0r_update");
};

std::size_t threadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

std::vector<uint32_t> pattern(std::size_t pixels, uint32_t seed) {
  std::vector<uint32_t> picture(pixels);
  std::iota(picture.begin(), picture.end(), seed * 2654435761u);
  return picture;
}

void setText(const Filter& filter, f0r_instance_t instance, int index, const char* text) {
  char* value = const_cast<char*>(text);
  filter.setParam(instance, &value, index);
}

class FilterEntryPoints : public testing::Test {
protected:
  void SetUp() override { setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1); }
  testservices::PrivateJackServer server_;
};

TEST_F(FilterEntryPoints, InstancesOnSeveralThreadsPassEveryPictureAndUnloadLeavesNoThread) {
  // A sanitizer starts a thread of its own with the first thread of the process: counted before.
  std::thread([] {}).join();
  const std::size_t threadsBefore = threadCount();
  {
    Filter filter;
    ASSERT_NE(filter.library, nullptr) << dlerror();
    ASSERT_EQ(filter.init(), 1);
    // One instance lives throughout; others come and go on four threads while it renders.
    f0r_instance_t lasting = filter.construct(7, 5);
    ASSERT_NE(lasting, nullptr);
    std::atomic<bool> pictureChanged{false};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Odd sizes, and one large enough to be copied in bands on the copy threads.
        const unsigned sizes[][2] = {{1, 1}, {321, 241}, {1921, 1081}};
        for (unsigned round = 0; round < 6; ++round) {
          const unsigned* size = sizes[(t + round) % 3];
          f0r_instance_t instance = filter.construct(size[0], size[1]);
          setText(filter, instance, 3, t % 2 ? "25" : "30000/1001");
          const std::vector<uint32_t> in = pattern(std::size_t{size[0]} * size[1], t + round);
          std::vector<uint32_t> out(in.size());
          const std::vector<uint32_t> lastingIn = pattern(7 * 5, t);
          std::vector<uint32_t> lastingOut(lastingIn.size());
          for (int frame = 0; frame < 8; ++frame) {
            filter.update(instance, frame / 25.0, in.data(), out.data());
            filter.update(lasting, (t * 100 + frame) / 25.0, lastingIn.data(), lastingOut.data());
            pictureChanged = pictureChanged || out != in || lastingOut != lastingIn;
          }
          filter.destruct(instance);
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    EXPECT_FALSE(pictureChanged);
    // The link is still up while the lasting instance is there.
    EXPECT_GT(threadCount(), threadsBefore);
    filter.destruct(lasting);
    filter.deinit();
    ASSERT_EQ(dlclose(filter.library), 0);
  }
  EXPECT_EQ(threadCount(), threadsBefore);
}

TEST_F(FilterEntryPoints, ABadParameterSendsNothingLogsOnceAndStillPassesThePicture) {
  Filter filter;
  ASSERT_NE(filter.library, nullptr) << dlerror();
  filter.init();
  struct Case {
    int index;
    const char* value;
    const char* logged;
  };
  const Case cases[] = {
      {0, "25:00:00:00", "Timecode Start \"25:00:00:00\" is not a timecode"},
      {0, "abc", "Timecode Start \"abc\" is not a timecode"},
      {2, "-00:00:02:40", "Playback Time Offset \"-00:00:02:40\" is not an optional - or +"},
      {3, "0", "Frame Rate \"0\" is not a rate a timecode counts"},
      {3, "12.5", "Frame Rate \"12.5\" is not a rate a timecode counts"},
      {3, "25/0", "Frame Rate \"25/0\" is not a rate a timecode counts"},
      {4, "minutes", "Time Unit \"minutes\" is not seconds or milliseconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    f0r_instance_t instance = filter.construct(3, 3);
    setText(filter, instance, c.index, c.value);
    const std::vector<uint32_t> in = pattern(9, 7);
    std::vector<uint32_t> out(9);
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame) {
      filter.update(instance, frame / 25.0, in.data(), out.data());
    }
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, in);
    const std::size_t first = logged.find(c.logged);
    EXPECT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find(c.logged, first + 1), std::string::npos) << logged;
    filter.destruct(instance);
  }
  // Drop-frame numbering at a rate that has none.
  f0r_instance_t instance = filter.construct(3, 3);
  setText(filter, instance, 3, "25");
  double on = 1.0;
  testing::internal::CaptureStderr();
  filter.setParam(instance, &on, 1);
  const std::vector<uint32_t> in = pattern(9, 3);
  std::vector<uint32_t> out(9);
  filter.update(instance, 0, in.data(), out.data());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a rate with drop-frame numbering"), std::string::npos);
  EXPECT_EQ(out, in);
  filter.destruct(instance);
  filter.deinit();
  dlclose(filter.library);
}

} // namespace
