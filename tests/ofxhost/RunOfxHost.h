#pragma once

// ofxhost run to its end as a user runs it, with what it wrote.
#include "platform/Process.h"

#include <chrono>
#include <string>
#include <vector>

namespace skrivotest {

struct Finished {
  int status = -1;
  std::string out, err;
};

// One that has not ended within two minutes is ended, and counts as failed (-1).
inline Finished runOfxHost(std::vector<std::string> arguments) {
  constexpr std::chrono::milliseconds limit = std::chrono::minutes(2);
  platform::process::Process ofxhost = platform::process::Process::start({.path = OFXHOST_PATH,
                                                                          .arguments = std::move(arguments),
                                                                          .output = platform::process::Stream::pipe,
                                                                          .error = platform::process::Stream::pipe});
  platform::process::StringSink out;
  platform::process::StringSink err;
  ofxhost.readToEnd(&out, &err, {}, limit);
  std::optional<platform::process::Termination> ended = ofxhost.wait({}, std::chrono::seconds(5));
  if (!ended) {
    ofxhost.end();
  }
  return {ended ? ended->exitCode().value_or(-1) : -1, std::move(out.text), std::move(err.text)};
}

} // namespace skrivotest
