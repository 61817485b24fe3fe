// The filter's entry points loaded as a host loads them: a scan that starts
// nothing, instances made, updated and destroyed on several threads at once,
// bad and animated parameters, times a host cannot give, and an unload that
// leaves no thread behind.
#include "PrivateJackServer.h"

#include <gtest/gtest.h>

extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <limits>
#include <numeric>
#include <sstream>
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
  decltype(&f0r_get_plugin_info) pluginInfo = entry<decltype(f0r_get_plugin_info)>("f0r_get_plugin_info");
  decltype(&f0r_get_param_info) paramInfo = entry<decltype(f0r_get_param_info)>("f0r_get_param_info");
  decltype(&f0r_get_param_value) getParam = entry<decltype(f0r_get_param_value)>("f0r_get_param_value");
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

// What a host does when it scans the frei0r folder (melt -query, a GStreamer
// registry rebuild, an editor's start-up): nothing starts and nothing is printed.
TEST_F(FilterEntryPoints, AScanStartsNothingAndPrintsNothing) {
  std::thread([] {}).join();
  const std::size_t threadsBefore = threadCount();
  testing::internal::CaptureStderr();
  {
    Filter filter;
    ASSERT_NE(filter.library, nullptr) << dlerror();
    ASSERT_EQ(filter.init(), 1);
    f0r_plugin_info_t info{};
    filter.pluginInfo(&info);
    std::vector<std::string> defaults;
    f0r_instance_t instance = filter.construct(640, 360);
    for (int index = 0; index < info.num_params; ++index) {
      f0r_param_info_t parameter{};
      filter.paramInfo(&parameter, index);
      if (parameter.type == F0R_PARAM_STRING) {
        char* value = nullptr;
        filter.getParam(instance, &value, index);
        defaults.emplace_back(value);
      }
    }
    EXPECT_EQ(defaults, (std::vector<std::string>{"00:00:00:00", "-00:00:02:15", "auto", "auto"}));
    EXPECT_EQ(threadCount(), threadsBefore);
    filter.destruct(instance);
    filter.deinit();
    ASSERT_EQ(dlclose(filter.library), 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(threadCount(), threadsBefore);
}

// The frames a filter instance sent, as SKRIVO_LOG_FRAMES logs them, and every other line it logged.
struct Logged {
  std::vector<int> frames;
  std::vector<std::string> lines;
};

Logged loggedLines(const std::string& output) {
  Logged logged;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (const auto at = line.find("Skrivo Timecode: frame "); at != std::string::npos) {
      logged.frames.push_back(std::stoi(line.substr(at + 23)));
    } else if (line.find("Skrivo Timecode: ") != std::string::npos) {
      logged.lines.push_back(line);
    }
  }
  return logged;
}

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// One play through a fresh load of the library: `play` sets and updates one instance; what it logged.
template <class Play>
Logged logOf(Play play) {
  setenv("SKRIVO_LOG_FRAMES", "1", 1);
  testing::internal::CaptureStderr();
  {
    Filter filter;
    filter.init();
    f0r_instance_t instance = filter.construct(4, 4);
    play(filter, instance);
    filter.destruct(instance);
    filter.deinit();
    dlclose(filter.library);
  }
  unsetenv("SKRIVO_LOG_FRAMES");
  return loggedLines(testing::internal::GetCapturedStderr());
}

TEST_F(FilterEntryPoints, TimesAHostCannotGiveAreCountedInTheOrderTheyCome) {
  const std::vector<uint32_t> in = pattern(16, 1);
  std::vector<uint32_t> out(16);
  const double unusable[] = {-3.0846e20, std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  const Logged counted = logOf([&](const Filter& filter, f0r_instance_t instance) {
    setText(filter, instance, 3, "25");
    for (const double time : unusable) {
      filter.update(instance, time, in.data(), out.data());
    }
    // Good times again are the host's own count, once a step tells their unit.
    filter.update(instance, 2.0, in.data(), out.data());
    filter.update(instance, 2.04, in.data(), out.data());
  });
  EXPECT_EQ(counted.frames, (std::vector<int>{0, 1, 2, 3, 50, 51}));
  EXPECT_EQ(countContaining(counted.lines, "no usable time"), 1u);
  EXPECT_EQ(out, in);

  // Frame Rate auto cannot be found without times: nothing is sent, and that is said once.
  const Logged automatic = logOf([&](const Filter& filter, f0r_instance_t instance) {
    for (const double time : unusable) {
      filter.update(instance, time, in.data(), out.data());
    }
  });
  EXPECT_TRUE(automatic.frames.empty());
  EXPECT_EQ(countContaining(automatic.lines, "Frame Rate is auto, which cannot be found without one"), 1u);
}

TEST_F(FilterEntryPoints, FramesWaitForTheRateAndARateTheTimesContradictIsSaid) {
  const std::vector<uint32_t> in = pattern(16, 1);
  std::vector<uint32_t> out(16);
  const Logged found = logOf([&](const Filter& filter, f0r_instance_t instance) {
    for (int frame = 0; frame < 4; ++frame) {
      filter.update(instance, frame / 25.0, in.data(), out.data());
    }
  });
  EXPECT_EQ(found.frames, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(countContaining(found.lines, "finding them from the host's times"), 1u);
  EXPECT_EQ(countContaining(found.lines, "the host plays at 25 frames a second, its times in seconds"), 1u);

  const Logged contradicted = logOf([&](const Filter& filter, f0r_instance_t instance) {
    setText(filter, instance, 3, "29.97");
    setText(filter, instance, 4, "seconds");
    for (int frame = 0; frame < 6; ++frame) {
      filter.update(instance, frame * 40.0, in.data(), out.data());
    }
  });
  EXPECT_EQ(contradicted.frames.size(), 6u);
  EXPECT_EQ(countContaining(contradicted.lines, "Frame Rate is 29.97, but the host's frames come 40 milliseconds "
                                                "apart, 25 a second"),
            1u);
  EXPECT_EQ(countContaining(contradicted.lines, "Time Unit is seconds, but the host's frames come 40 milliseconds "
                                                "apart, as in milliseconds"),
            1u);
}

// MLT animates a text as a number between its keyframes: a value that cannot be read is
// said once for the parameter, not once a value, until a good one comes.
TEST_F(FilterEntryPoints, AnimatedValuesThatCannotBeReadAreSaidOncePerParameter) {
  const std::vector<uint32_t> in = pattern(16, 1);
  std::vector<uint32_t> out(16);
  const char* rates[] = {"25", "25.8333", "26.6667", "27.5", "30", "29.1667", "28.3333"};
  const Logged animated = logOf([&](const Filter& filter, f0r_instance_t instance) {
    for (std::size_t frame = 0; frame < std::size(rates); ++frame) {
      setText(filter, instance, 3, rates[frame]);
      filter.update(instance, static_cast<double>(frame) / 25.0, in.data(), out.data());
    }
  });
  EXPECT_EQ(animated.frames, (std::vector<int>{0, 5})); // 0.16 s at 30
  EXPECT_EQ(countContaining(animated.lines, "Frame Rate \""), 2u);
  EXPECT_EQ(countContaining(animated.lines, "Frame Rate \"25.8333\""), 1u);
  EXPECT_EQ(countContaining(animated.lines, "Frame Rate \"29.1667\""), 1u);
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
