#pragma once

// Basic types of the host component model: identifiers, result codes and the
// way values are handed to the host.

#include <cstdint>
#include <cstring>

typedef int32_t ACFRESULT;
typedef char32_t acfUniChar; // wide texts are 32-bit characters

// A 128-bit identifier of interfaces, classes, components, types, attributes,
// layers and layouts. Two identifiers are equal when all 16 bytes are.
struct _acfUID {
  uint8_t bytes[16];

  friend constexpr bool operator==(const _acfUID& a, const _acfUID& b) {
    for (int i = 0; i < 16; ++i) {
      if (a.bytes[i] != b.bytes[i]) {
        return false;
      }
    }
    return true;
  }
};

namespace acf::detail {

consteval uint8_t hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  throw "an identifier holds only hexadecimal digits and dashes";
}

} // namespace acf::detail

// Writes an identifier from its GUID text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX",
// bytes in the order the text gives them. A malformed text does not compile.
consteval _acfUID ACFUIDFromString(const char (&text)[37]) {
  _acfUID uid{};
  int byte = 0;
  for (int i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') throw "dashes stand at 8, 13, 18 and 23";
      ++i;
      continue;
    }
    uid.bytes[byte++] = static_cast<uint8_t>(acf::detail::hexDigit(text[i]) << 4 | acf::detail::hexDigit(text[i + 1]));
    i += 2;
  }
  return uid;
}

// Result codes: negative is failure.
inline constexpr ACFRESULT ACF_OK = 0;
inline constexpr ACFRESULT ACF_E_NOTIMPL = static_cast<ACFRESULT>(0x80000001u);
inline constexpr ACFRESULT ACF_E_OUTOFMEMORY = static_cast<ACFRESULT>(0x80000002u);
inline constexpr ACFRESULT ACF_E_INVALIDARG = static_cast<ACFRESULT>(0x80000003u);
inline constexpr ACFRESULT ACF_E_NOINTERFACE = static_cast<ACFRESULT>(0x80000004u);
inline constexpr ACFRESULT ACF_E_POINTER = static_cast<ACFRESULT>(0x80000005u);
inline constexpr ACFRESULT ACF_E_FAIL = static_cast<ACFRESULT>(0x80000008u);
inline constexpr ACFRESULT ACF_E_UNEXPECTED = static_cast<ACFRESULT>(0x8000FFFFu);
inline constexpr ACFRESULT ACF_CLASS_E_NOAGGREGATION = static_cast<ACFRESULT>(0x80040110u);
inline constexpr ACFRESULT ACF_CLASS_E_CLASSNOTAVAILABLE = static_cast<ACFRESULT>(0x80040111u);

constexpr bool ACFFailed(ACFRESULT result) { return result < 0; }
constexpr bool ACFSucceeded(ACFRESULT result) { return result >= 0; }

// A value goes to the host as (type identifier, address, size). Texts are
// zero-terminated and passed with this size; a boolean is a 32-bit 0 or 1, size 4.
inline constexpr uint32_t ACFSize_ZeroTerminated = 0xFFFFFFFFu;
inline constexpr uint32_t ACFSize_Boolean = 4;
