#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

// A log message kept as its format and copies of its arguments, so that the writer formats
// it and the caller only copies a few bytes. Only for arguments whose text cannot depend on
// when or on which thread they are formatted (numbers, characters, strings), and for
// formats with no locale, pointer or run-time width: the line reads the same either way.
class KzLogRecord {
  template <typename T>
  static constexpr bool isNumber = std::is_same_v<T, bool> || std::is_same_v<T, char> ||
                                   std::is_floating_point_v<T> ||
                                   (std::is_integral_v<T> && !std::is_same_v<T, wchar_t> &&
                                    !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                                    !std::is_same_v<T, char32_t>);
  template <typename T>
  static constexpr bool isCString = std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                                    (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>);
  template <typename T>
  static constexpr bool isText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>;

  // What the writer formats in place of an argument: the type fmt itself sees.
  template <typename T>
  using Stored = std::conditional_t<isCString<T>, const char*, std::conditional_t<isText<T>, std::string_view, T>>;

public:
  // Records that fit here are kept; a longer one is formatted by its caller.
  static constexpr std::size_t capacity = 256;
  using Buffer = std::array<char, capacity>;

  template <typename... Args>
  static constexpr bool storable =
      ((isNumber<std::remove_cvref_t<Args>> || isCString<std::remove_cvref_t<Args>> ||
        isText<std::remove_cvref_t<Args>>) && ...);

  // The record of `format` with `args` in `buffer`, or its size 0 when it cannot be kept.
  template <typename... Args>
  static std::size_t encode(Buffer& buffer, std::string_view format, const Args&... args) {
    if (!formatReadsTheSameLater(format) || (isNullText(args) || ...)) {
      return 0;
    }
    const std::size_t size = sizeof(uint32_t) + format.size() + (encodedSize(args) + ... + 0);
    if (size > capacity) {
      return 0;
    }
    [[maybe_unused]] char* out = putText(buffer.data(), format);
    ((out = put(out, args)), ...);
    return size;
  }

  // Appends the text of a record made by encode<Args...>.
  template <typename... Args>
  static void format(std::string_view record, fmt::memory_buffer& text) {
    const char* in = record.data();
    const std::string_view format = takeText(in);
    // Braced initialisation reads the arguments in order.
    const std::tuple<Stored<std::remove_cvref_t<Args>>...> values{take<Stored<std::remove_cvref_t<Args>>>(in)...};
    std::apply(
        [&](const auto&... value) { fmt::vformat_to(fmt::appender(text), format, fmt::make_format_args(value...)); },
        values);
  }

  // A format whose fields all read the same on any thread at any time, and whose message
  // stays non-blank after trimming (a visible character outside the fields).
  static bool formatReadsTheSameLater(std::string_view format) {
    bool visible = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '{' && i + 1 < format.size() && format[i + 1] != '{') {
        for (++i; i < format.size() && format[i] != '}'; ++i) {
          if (format[i] == '{' || format[i] == 'L' || format[i] == 'p') {
            return false;
          }
        }
      } else if (c > ' ' && c < 0x7F) {
        visible = true;
        i += (c == '{' || c == '}') ? 1 : 0;
      }
    }
    return visible;
  }

private:
  template <typename T>
  static bool isNullText(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
      return value == nullptr;
    } else {
      return false;
    }
  }

  template <typename T>
  static std::size_t encodedSize(const T& value) {
    if constexpr (isNumber<T>) {
      return sizeof(T);
    } else {
      // A C string keeps its terminator: the writer hands it on as one.
      return sizeof(uint32_t) + std::string_view(value).size() + (isCString<T> ? 1 : 0);
    }
  }

  template <typename T>
  static char* put(char* out, const T& value) {
    if constexpr (isNumber<T>) {
      std::memcpy(out, &value, sizeof(T));
      return out + sizeof(T);
    } else if constexpr (isCString<T>) {
      out = putText(out, std::string_view(value));
      *out = '\0';
      return out + 1;
    } else {
      return putText(out, std::string_view(value));
    }
  }

  static char* putText(char* out, std::string_view text) {
    const auto length = static_cast<uint32_t>(text.size());
    std::memcpy(out, &length, sizeof(length));
    std::memcpy(out + sizeof(length), text.data(), text.size());
    return out + sizeof(length) + text.size();
  }

  static std::string_view takeText(const char*& in) {
    uint32_t length = 0;
    std::memcpy(&length, in, sizeof(length));
    const std::string_view text(in + sizeof(length), length);
    in += sizeof(length) + length;
    return text;
  }

  template <typename T>
  static T take(const char*& in) {
    if constexpr (std::is_same_v<T, const char*>) {
      const char* text = takeText(in).data();
      ++in;
      return text;
    } else if constexpr (std::is_same_v<T, std::string_view>) {
      return takeText(in);
    } else {
      T value;
      std::memcpy(&value, in, sizeof(T));
      in += sizeof(T);
      return value;
    }
  }
};
