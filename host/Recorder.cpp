#include "host/Recorder.h"

#include "acf/ACFIdentifiers.h"

#include <cstdio>
#include <cstring>

namespace host {
namespace {

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    c = 0xFFFD; // not a character: shown as the replacement character
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + '"';
}

} // namespace

std::string utf8FromWide(const acfUniChar* text, std::size_t maxCount) {
  std::string out;
  for (std::size_t i = 0; i < maxCount && text[i] != 0; ++i) {
    appendUtf8(out, text[i]);
  }
  return out;
}

Argument wideText(const acfUniChar* text) {
  if (!text) {
    return std::monostate{};
  }
  return Text{utf8FromWide(text)};
}

Argument typedValue(const _acfUID& typeID, const void* value, uint32_t size) {
  if (!value) {
    return std::monostate{};
  }
  const bool zeroTerminated = size == ACFSize_ZeroTerminated;
  if (typeID == ACFTypeID_UnicodeString) {
    const auto* wide = static_cast<const acfUniChar*>(value);
    return Text{zeroTerminated ? utf8FromWide(wide) : utf8FromWide(wide, size / sizeof(acfUniChar))};
  }
  if (typeID == ACFTypeID_ASCIIString) {
    const auto* bytes = static_cast<const char*>(value);
    return Text{zeroTerminated ? std::string(bytes) : std::string(bytes, strnlen(bytes, size))};
  }
  if (typeID == ACFTypeID_Boolean && size == ACFSize_Boolean) {
    int32_t flag;
    std::memcpy(&flag, value, sizeof flag);
    return int64_t{flag};
  }
  if (zeroTerminated) {
    return std::monostate{}; // a zero-terminated value of a type we cannot measure
  }
  const auto* bytes = static_cast<const uint8_t*>(value);
  return Bytes{std::vector<uint8_t>(bytes, bytes + size)};
}

std::function<bool(const Call&)> whenArgument(std::size_t index, Argument value) {
  return [index, value = std::move(value)](const Call& call) {
    return index < call.arguments.size() && call.arguments[index] == value;
  };
}

RecordedObject::RecordedObject(Recorder& recorder, std::string label)
    : recorder_(recorder), label_(std::move(label)) {}

void* RecordedObject::face(const _acfUID& iid) {
  for (const auto& [id, pointer] : faces()) {
    if (id == iid) {
      return pointer;
    }
  }
  return nullptr;
}

bool RecordedObject::hasFace(const void* pointer) {
  for (const auto& entry : faces()) {
    if (entry.second == pointer) {
      return true;
    }
  }
  return false;
}

bool RecordedObject::lent() const { return false; }

uint32_t RecordedObject::addRef() {
  released_ = false;
  return ++references_;
}

uint32_t RecordedObject::release() {
  uint32_t count = references_.load();
  do {
    if (count == 0) {
      recorder_.recordMisuse(label_ + ".Release() with no reference held");
      return 0;
    }
  } while (!references_.compare_exchange_weak(count, count - 1));
  if (count == 1) {
    released_ = !lent();
    lastReferenceReleased();
  }
  return count - 1;
}

ACFRESULT RecordedObject::PendingCall::finish(ACFRESULT result) {
  recorder_.setResult(index_, result);
  return result;
}

RecordedObject::PendingCall RecordedObject::begin(std::string operation, std::vector<Argument> arguments) {
  std::optional<Outcome> injected;
  const std::size_t index = recorder_.record(
      {label_, std::move(operation), std::move(arguments), std::nullopt, released_.load()}, injected);
  return PendingCall(recorder_, index, injected);
}

void RecordedObject::note(std::string operation, std::vector<Argument> arguments) {
  std::optional<Outcome> ignored;
  recorder_.record({label_, std::move(operation), std::move(arguments), std::nullopt, released_.load()}, ignored);
}

ACFRESULT RecordedObject::handOut(PendingCall& call, void** ppOut, RecordedObject* object, const _acfUID& iid,
                                  ACFRESULT missing) {
  if (!ppOut) {
    return call.finish(ACF_E_POINTER);
  }
  *ppOut = nullptr;
  if (call.injected()) {
    return call.finishInjected();
  }
  if (!object) {
    return call.finish(missing);
  }
  void* pointer = object->face(iid);
  if (!pointer) {
    return call.finish(ACF_E_NOINTERFACE);
  }
  object->addRef();
  *ppOut = pointer;
  return call.finish(ACF_OK);
}

ACFRESULT RecordedObject::queryInterface(const _acfUID& iid, void** ppOut) {
  PendingCall call = begin("QueryInterface", {iid});
  return handOut(call, ppOut, this, iid);
}

std::string Recorder::nextLabel(const std::string& kind) {
  std::lock_guard lock(mutex_);
  for (auto& [name, count] : labelCounts_) {
    if (name == kind) {
      return kind + std::to_string(++count);
    }
  }
  labelCounts_.emplace_back(kind, 1);
  return kind + "1";
}

Argument Recorder::referenceTo(const void* pointer) const {
  if (!pointer) {
    return std::monostate{};
  }
  std::lock_guard lock(mutex_);
  for (const auto& object : objects_) {
    if (object->hasFace(pointer)) {
      return ObjectRef{object->label()};
    }
  }
  return ObjectRef{"foreign"};
}

void Recorder::inject(Injection injection) {
  std::lock_guard lock(mutex_);
  injections_.push_back({std::move(injection), 0});
}

void Recorder::failCall(std::string operation, ACFRESULT code, int occurrence) {
  inject({std::move(operation), {}, {}, occurrence, Outcome::fail(code)});
}

void Recorder::handBackNothing(std::string operation, int occurrence) {
  inject({std::move(operation), {}, {}, occurrence, Outcome::nothing()});
}

void Recorder::clearInjections() {
  std::lock_guard lock(mutex_);
  injections_.clear();
}

std::size_t Recorder::record(Call call, std::optional<Outcome>& injected) {
  std::lock_guard lock(mutex_);
  for (ActiveInjection& active : injections_) {
    const Injection& rule = active.injection;
    if ((!rule.operation.empty() && rule.operation != call.operation) ||
        (!rule.object.empty() && rule.object != call.object) || (rule.when && !rule.when(call))) {
      continue;
    }
    // Every matching rule counts the call, so that occurrences stay true to their own rule.
    ++active.seen;
    if (!injected && (rule.occurrence == 0 || active.seen == rule.occurrence)) {
      injected = rule.outcome;
    }
  }
  if (call.afterRelease) {
    misuses_.push_back(text(call) + " after the last reference was released");
  }
  calls_.push_back(std::move(call));
  return calls_.size() - 1;
}

void Recorder::setResult(std::size_t index, ACFRESULT result) {
  std::lock_guard lock(mutex_);
  calls_[index].result = result;
}

void Recorder::recordMisuse(std::string what) {
  std::lock_guard lock(mutex_);
  misuses_.push_back(std::move(what));
}

std::vector<Call> Recorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> Recorder::callTexts() const {
  return callTexts([](const Call&) { return true; });
}

std::vector<std::string> Recorder::callTexts(const std::function<bool(const Call&)>& keep) const {
  std::vector<std::string> texts;
  for (const Call& call : calls()) {
    if (keep(call)) {
      texts.push_back(text(call));
    }
  }
  return texts;
}

void Recorder::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::string Recorder::text(const Argument& argument) const {
  struct Visitor {
    const IdentifierNames& names;
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(const _acfUID& uid) const { return names.nameOf(uid); }
    std::string operator()(const Text& text) const { return quoted(text.utf8); }
    std::string operator()(int64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%g", value);
      return digits;
    }
    std::string operator()(const Size& size) const {
      return size.bytes == ACFSize_ZeroTerminated ? "0xFFFFFFFF" : std::to_string(size.bytes);
    }
    std::string operator()(const ObjectRef& object) const { return object.label; }
    std::string operator()(const Bytes& bytes) const {
      std::string out = "<";
      char digits[4];
      for (std::size_t i = 0; i < bytes.data.size(); ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes.data[i]);
        out += digits;
      }
      return out + ">";
    }
  };
  return std::visit(Visitor{names_}, argument);
}

std::string Recorder::text(const Call& call) const {
  std::string out = call.object + "." + call.operation + "(";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    out += (i ? ", " : "") + text(call.arguments[i]);
  }
  return out + ")";
}

std::vector<std::string> Recorder::heldReferences() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> held;
  for (const auto& object : objects_) {
    if (const uint32_t count = object->referenceCount()) {
      held.push_back(object->label() + ": " + std::to_string(count));
    }
  }
  return held;
}

std::vector<std::string> Recorder::misuses() const {
  std::lock_guard lock(mutex_);
  return misuses_;
}

} // namespace host
