#pragma once

// A small OpenFX host of the tests' own, enough to drive the plug-in directly:
// property sets, parameters, clips with one image each, and a message suite
// that records what it is told. Suites can be left out, as a host may.

#include "ofx/api/OfxCore.h"
#include "ofx/api/OfxImageEffect.h"
#include "ofx/api/OfxMessage.h"
#include "ofx/api/OfxParam.h"
#include "ofx/api/OfxProperty.h"

#include <cstdint>
#include <map>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace skrivotest {

using PropertyValue = std::variant<int, double, std::string, void*>;

struct TestProperties {
  std::map<std::string, std::vector<PropertyValue>, std::less<>> values;

  OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
  void set(const std::string& name, std::vector<PropertyValue> value) { values[name] = std::move(value); }
  // The value at `index`; throws when there is none of that type.
  template <class T>
  const T& get(const std::string& name, std::size_t index = 0) const {
    return std::get<T>(values.at(name).at(index));
  }
  bool has(const std::string& name) const { return values.count(name) != 0; }
};

struct TestParameter {
  std::string type;
  TestProperties properties;
  std::string text;
  int on = 0;
};

struct TestClip {
  TestProperties properties;
  // The image every fetch gives; none for an unconnected clip.
  TestProperties* image = nullptr;
};

struct TestEffect {
  TestProperties properties;
  std::map<std::string, TestParameter, std::less<>> parameters;
  std::map<std::string, TestClip, std::less<>> clips;

  OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
};

struct HostOptions {
  bool messageSuite = true;
  bool persistentMessages = false; // the message suite's version 2 too
  bool parameterSuite = true;
  // Run inside each message call, as a host whose message waits for its main thread.
  std::function<void()> duringMessage = {};
};

struct HostMessage {
  void* handle;
  std::string type;
  std::string text;
};

// One host; the plug-in's fetchSuite reaches the one made last.
class TestHost {
public:
  explicit TestHost(HostOptions options = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  OfxHost* host() { return &host_; }
  std::vector<HostMessage> messages() const;
  int releasedImages() const;

  // Called by the suites.
  const void* fetchSuite(const std::string& name, int version) const;
  void addMessage(HostMessage message);
  void imageReleased();

private:
  HostOptions options_;
  TestProperties properties_;
  OfxHost host_;
  mutable std::mutex mutex_;
  std::vector<HostMessage> messages_; // guarded by mutex_
  int released_ = 0;                  // guarded by mutex_
};

// An instance made as a host makes one from a described descriptor: its
// parameters at their defaults, its clips as defined, the output at `rate`.
TestEffect instanceFrom(TestEffect& descriptor, const std::string& context, double rate);

// Pixels as a host lays them out: rows `rowBytes` apart (bottom up when
// negative), each row padded beyond its pixels, filled with a pattern.
struct TestImage {
  TestImage(OfxRectI bounds, const char* components, const char* depth, std::size_t pixelBytes, bool topDown,
            uint8_t seed, std::size_t rowStep = 1);

  uint8_t* pixel(int x, int y);
  // The pixels alone, row by row from the bottom, without the padding.
  std::vector<uint8_t> pixels();
  TestProperties properties;
  std::vector<uint8_t> bytes;
  OfxRectI bounds;
  std::size_t pixelBytes;
  std::ptrdiff_t rowBytes;
  uint8_t* origin;
};

} // namespace skrivotest
