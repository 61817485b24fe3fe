#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform::web {

struct WebRequestLimits {
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds totalTimeout{30'000};
  std::size_t maxBytes = 4 * 1024 * 1024;
};

struct WebRequest {
  std::string address;
  WebRequestLimits limits{};
  // Asks servers and caches on the way for a fresh copy.
  bool noCache = false;
};

// Reads the whole document at an http, https or file address in one blocking request.
// None on any failure: a malformed address, another scheme, no answer within the
// time-outs, an HTTP status of 400 or more, a document larger than the cap, or `stop`.
std::optional<std::string> readWebDocument(const WebRequest& request, std::stop_token stop = {});

// True for a well-formed absolute http or https address with a host.
bool isWebAddress(std::string_view address);

} // namespace platform::web
