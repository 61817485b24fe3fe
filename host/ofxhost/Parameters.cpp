/*
 * Holds the state behind the parameter suite: a Param joins a property set to one value under a
 * mutex, and a ParamSet owns its parameters. A newly defined parameter has no value; copying a set
 * gives each copy the default its properties hold at that moment. Later changes go through
 * setValue, straight from the suite or by way of setFromText. Handles are object addresses,
 * checked against a magic number when they come back.
 */
#include "host/ofxhost/Parameters.h"

#include "host/ofxhost/NumberText.h"

#include <cstdio>

namespace host::ofxhost {
namespace {

bool isWholeNumberKind(const std::string& type) {
  return type == kOfxParamTypeBoolean || type == kOfxParamTypeInteger || type == kOfxParamTypeChoice;
}

} // namespace

Param::Param(std::string name, std::string type) : name_(std::move(name)), type_(std::move(type)) {
  properties_.setGrowable(true);
  properties_.setString(kOfxPropType, kOfxTypeParameter);
  properties_.setString(kOfxPropName, name_);
  properties_.setString(kOfxParamPropType, type_);
  // The name stands in as the label until the plug-in sets one.
  properties_.setString(kOfxPropLabel, name_);
}

// The mutex and the kept texts are not copied. Going through setValue gives the copy a text of its
// own for textForPlugin to point to.
Param::Param(const Param& other)
    : name_(other.name_), type_(other.type_), properties_(other.properties_) {
  properties_.setString(kOfxPropType, kOfxTypeParameterInstance);
  setValue(other.value());
}

Param* Param::fromHandle(OfxParamHandle handle) {
  auto* param = reinterpret_cast<Param*>(handle);
  return param && param->magic_ == kMagic ? param : nullptr;
}

void Param::resetToDefault() {
  if (type_ == kOfxParamTypeString) {
    setValue(properties_.string(kOfxParamPropDefault).value_or(""));
  } else if (isWholeNumberKind(type_)) {
    setValue(properties_.integer(kOfxParamPropDefault).value_or(0));
  } else if (type_ == kOfxParamTypeDouble) {
    setValue(properties_.real(kOfxParamPropDefault).value_or(0.0));
  }
}

bool Param::setFromText(const std::string& text) {
  if (type_ == kOfxParamTypeString) {
    setValue(text);
    return true;
  }
  // Other text falls through to the whole-number branch: "on" and "1" both store 1, while "yes"
  // fails there.
  if (type_ == kOfxParamTypeBoolean && (text == "on" || text == "off")) {
    setValue(text == "on" ? 1 : 0);
    return true;
  }
  int whole = 0;
  if (isWholeNumberKind(type_) && parseNumber(text, whole)) {
    setValue(whole);
    return true;
  }
  double real = 0;
  if (type_ == kOfxParamTypeDouble && parseNumber(text, real)) {
    setValue(real);
    return true;
  }
  return false;
}

ParamValue Param::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void Param::setValue(ParamValue value) {
  std::lock_guard lock(mutex_);
  // Texts are added and never removed. push_back on a deque leaves existing elements in place, so
  // pointers from textForPlugin stay valid; a vector could move them.
  if (const auto* text = std::get_if<std::string>(&value)) {
    texts_.push_back(*text);
  }
  value_ = std::move(value);
}

const char* Param::textForPlugin() const {
  std::lock_guard lock(mutex_);
  return texts_.empty() ? "" : texts_.back().c_str();
}

ParamSet::ParamSet() { properties_.setGrowable(true); }

ParamSet::ParamSet(const ParamSet& other) : properties_(other.properties_) {
  for (const std::unique_ptr<Param>& param : other.params_) {
    params_.push_back(std::make_unique<Param>(*param));
    params_.back()->resetToDefault();
  }
}

ParamSet* ParamSet::fromHandle(OfxParamSetHandle handle) {
  auto* set = reinterpret_cast<ParamSet*>(handle);
  return set && set->magic_ == kMagic ? set : nullptr;
}

Param* ParamSet::find(const std::string& name) {
  for (const std::unique_ptr<Param>& param : params_) {
    if (param->name() == name) {
      return param.get();
    }
  }
  return nullptr;
}

Param* ParamSet::define(const std::string& name, const std::string& type) {
  if (find(name)) {
    return nullptr;
  }
  // The returned pointer survives later definitions, as the vector moves only the unique_ptrs.
  return params_.emplace_back(std::make_unique<Param>(name, type)).get();
}

std::string valueText(const Param& param, const ParamValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return "\"" + *text + "\"";
  }
  if (const auto* whole = std::get_if<int>(&value)) {
    return param.type() == kOfxParamTypeBoolean ? (*whole ? "on" : "off") : std::to_string(*whole);
  }
  if (const auto* real = std::get_if<double>(&value)) {
    char number[32];
    // %g keeps six significant digits, so 0.1234567 becomes 0.123457. Even a long result such as
    // -1.23457e-308 fits the buffer.
    std::snprintf(number, sizeof number, "%g", *real);
    return number;
  }
  return "(no value)";
}

} // namespace host::ofxhost
