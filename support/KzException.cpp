#include "support/KzException.h"

#include "support/KzLog.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};

std::string typeName(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, FreeDeleter> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status));
  return status == 0 && readable ? std::string(readable.get()) : std::string(type.name());
}

} // namespace

KzNamedException::KzNamedException(std::string name, const std::string& reason)
    : std::runtime_error(reason), name_(std::move(name)) {}

std::string KzException::name(const std::exception& exception) {
  if (const auto* named = dynamic_cast<const KzNamedException*>(&exception)) {
    return named->name();
  }
  return typeName(typeid(exception));
}

std::string KzException::logException(const std::exception& exception, const char* forMethod) {
  std::string message = fmt::format("Exception in {}. {} - {}.", forMethod ? forMethod : "(null)", name(exception),
                                    exception.what());
  KzLog::appendLogAndPrint("{}", message);
  return message;
}

bool KzException::didTimeout(const std::exception& exception) {
  return name(exception) == "NSPortTimeoutException";
}
