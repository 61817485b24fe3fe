#pragma once

#include "acf/ACFTypes.h"
#include "host/IdentifierNames.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace host {

// Arguments as the host saw them.
struct Text { // a text decoded to UTF-8, from 32-bit characters or bytes
  std::string utf8;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Size { // a size in bytes, 0xFFFFFFFF for a zero-terminated text
  uint32_t bytes;
  friend bool operator==(const Size&, const Size&) = default;
};
struct ObjectRef { // an object of this host by its label; "foreign" for one that is not
  std::string label;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};
struct Bytes { // a value of a type the host does not read
  std::vector<uint8_t> data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
// std::monostate stands for a null pointer.
using Argument = std::variant<std::monostate, _acfUID, Text, int64_t, double, Size, ObjectRef, Bytes>;

// A zero-terminated wide text, or null.
Argument wideText(const acfUniChar* text);
// A value handed over as (type, address, size): texts and booleans decoded, anything else as bytes.
Argument typedValue(const _acfUID& typeID, const void* value, uint32_t size);
std::string utf8FromWide(const acfUniChar* text, std::size_t maxCount = SIZE_MAX);

// One call made on an object of this host.
struct Call {
  std::string object;    // the object's label
  std::string operation; // "SetAttribute"
  std::vector<Argument> arguments;
  std::optional<ACFRESULT> result; // for operations that return a result code
  bool afterRelease = false;       // made while the caller held no reference
};

// What an injected fault makes a call do instead of its work.
struct Outcome {
  ACFRESULT code = ACF_E_FAIL;
  bool handBackNothing = false; // succeed with `code`, leaving the out pointer empty

  static Outcome fail(ACFRESULT code) { return {code, false}; }
  static Outcome nothing() { return {ACF_OK, true}; }
};

// Which calls a fault hits.
struct Injection {
  std::string operation;                 // "CreateComponent"; empty: any
  std::string object;                    // a label; empty: any object
  std::function<bool(const Call&)> when; // a further test on the arguments; empty: any
  int occurrence = 1;                    // the nth matching call; 0: every one
  Outcome outcome;
};

// A `when` test: the call's argument at `index` equals `value`, for example
// whenArgument(0, IID_IACFDefinition) for one QueryInterface.
std::function<bool(const Call&)> whenArgument(std::size_t index, Argument value);

class Recorder;

// Base of every object this host hands to a module: counts references, records
// each call in its recorder and applies the faults injected there. Objects live
// as long as their recorder, so a call through a released pointer is recorded
// as a misuse instead of touching freed memory.
class RecordedObject {
public:
  using Faces = std::vector<std::pair<_acfUID, void*>>;

  RecordedObject(Recorder& recorder, std::string label);
  virtual ~RecordedObject() = default;
  RecordedObject(const RecordedObject&) = delete;
  RecordedObject& operator=(const RecordedObject&) = delete;

  const std::string& label() const { return label_; }
  Recorder& recorder() const { return recorder_; }
  uint32_t referenceCount() const { return references_.load(); }

  // The interface pointer for `iid`, without a reference; null when not answered.
  void* face(const _acfUID& iid);
  bool hasFace(const void* pointer);

  uint32_t addRef();
  uint32_t release();

  // A call being recorded, whose result is written when it finishes.
  class PendingCall {
  public:
    PendingCall(Recorder& recorder, std::size_t index, std::optional<Outcome> injected)
        : recorder_(recorder), index_(index), injected_(injected) {}
    // An injected fault decides this call: it fails, or succeeds and hands back nothing.
    bool injected() const { return injected_.has_value(); }
    // Finishes a call that an injected fault decides.
    ACFRESULT finishInjected() { return finish(injected_->code); }
    // Writes the result into the record and gives it back.
    ACFRESULT finish(ACFRESULT result);

  private:
    Recorder& recorder_;
    std::size_t index_;
    std::optional<Outcome> injected_;
  };

protected:
  // The interfaces answered, each with its pointer.
  virtual Faces faces() = 0;
  // Runs when the last reference goes: definitions let go of what they hold.
  virtual void lastReferenceReleased() {}
  // True for objects the host passes as arguments (the host object, contexts,
  // the output): calls on them need no reference of the caller's own.
  virtual bool lent() const;

  // Records a call and looks for a fault injected for it.
  PendingCall begin(std::string operation, std::vector<Argument> arguments);
  // Records a call that returns no result code and cannot fail.
  void note(std::string operation, std::vector<Argument> arguments = {});

  // Finishes a call that hands back `object` as `iid` into `ppOut` with a reference:
  // null out gives ACF_E_POINTER; an injected fault wins; no object gives `missing`.
  ACFRESULT handOut(PendingCall& call, void** ppOut, RecordedObject* object, const _acfUID& iid,
                    ACFRESULT missing = ACF_E_INVALIDARG);

  // QueryInterface, recorded and open to faults.
  ACFRESULT queryInterface(const _acfUID& iid, void** ppOut);

private:
  Recorder& recorder_;
  std::string label_;
  std::atomic<uint32_t> references_{0};
  std::atomic<bool> released_{false};
};

// IACFUnknown's three operations of a RecordedObject subclass.
#define HOST_RECORDED_UNKNOWN                                                                                          \
  ACFRESULT QueryInterface(const _acfUID& iid, void** ppOut) override { return queryInterface(iid, ppOut); }           \
  uint32_t AddRef() override { return addRef(); }                                                                      \
  uint32_t Release() override { return release(); }

// Owns every object this host hands out and the record of every call made on
// them, in order. Safe to use from several threads. A module must have let go
// of every object (effects hold the host object) before the recorder goes.
// The faults, the references held and the misuses are the host library's surface for a
// module's tests: avxhost reads only the calls.
class Recorder {
public:
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Names used in call texts; add a module's identifiers to read its calls by name.
  IdentifierNames& names() { return names_; }
  const IdentifierNames& names() const { return names_; }

  // Makes an object owned by this recorder, labelled `label` (or its kind and a number).
  template <class T, class... Args>
  T& make(std::string label, Args&&... args) {
    auto object = std::make_unique<T>(*this, std::move(label), std::forward<Args>(args)...);
    T& made = *object;
    std::lock_guard lock(mutex_);
    objects_.push_back(std::move(object));
    return made;
  }
  // "kind1", "kind2", ... in the order they are asked for.
  std::string nextLabel(const std::string& kind);

  // The object of type T of which `pointer` is an interface; null when none.
  template <class T>
  T* find(const void* pointer) const {
    std::lock_guard lock(mutex_);
    for (const auto& object : objects_) {
      if (auto* typed = dynamic_cast<T*>(object.get()); typed && object->hasFace(pointer)) {
        return typed;
      }
    }
    return nullptr;
  }
  // How a call names an object it was given: its label, "foreign", or null.
  Argument referenceTo(const void* pointer) const;

  // Faults: of the injections that a call matches, the first one due decides its
  // outcome. `when` runs under the recorder's lock and must not call it.
  void inject(Injection injection);
  void failCall(std::string operation, ACFRESULT code, int occurrence = 1);
  void handBackNothing(std::string operation, int occurrence = 1);
  void clearInjections();

  std::vector<Call> calls() const;
  // Every call as "label.Operation(arguments)", in order.
  std::vector<std::string> callTexts() const;
  // The texts of the calls that `keep` accepts.
  std::vector<std::string> callTexts(const std::function<bool(const Call&)>& keep) const;
  std::string text(const Call& call) const;
  std::string text(const Argument& argument) const;
  void clearCalls();

  // "label: count" for every object someone still holds a reference to.
  std::vector<std::string> heldReferences() const;
  // Calls through released pointers and releases of objects nobody held.
  std::vector<std::string> misuses() const;

private:
  friend class RecordedObject;
  std::size_t record(Call call, std::optional<Outcome>& injected);
  void setResult(std::size_t index, ACFRESULT result);
  void recordMisuse(std::string what);

  struct ActiveInjection {
    Injection injection;
    int seen = 0;
  };

  mutable std::mutex mutex_;
  IdentifierNames names_;
  std::deque<std::unique_ptr<RecordedObject>> objects_;
  std::vector<std::pair<std::string, int>> labelCounts_;
  std::vector<Call> calls_;
  std::vector<ActiveInjection> injections_;
  std::vector<std::string> misuses_;
};

} // namespace host
