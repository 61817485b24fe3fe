#pragma once

#include <exception>
#include <stdexcept>
#include <string>

// An exception that carries a name beside its reason (what()), for failures that callers
// tell apart by name, such as "NSPortTimeoutException".
class KzNamedException : public std::runtime_error {
public:
  KzNamedException(std::string name, const std::string& reason);
  const std::string& name() const noexcept { return name_; }

private:
  std::string name_;
};

// Reports caught exceptions through the diagnostic log.
class KzException {
public:
  // The name a KzNamedException carries, else the exception's type name.
  static std::string name(const std::exception& exception);

  // Writes "Exception in <forMethod>. <name> - <reason>." through
  // KzLog::appendLogAndPrint and returns that text.
  static std::string logException(const std::exception& exception, const char* forMethod);

  // True only when the exception's name is exactly "NSPortTimeoutException". Public surface
  // of the support library, for the maker's other programs.
  static bool didTimeout(const std::exception& exception);
};
