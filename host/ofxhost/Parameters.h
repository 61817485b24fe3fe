#pragma once

#include "host/ofxhost/PropertySet.h"
#include "ofx/api/OfxParam.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace host::ofxhost {

// A parameter's value: text for strings, a whole number for booleans, integers and
// choices, a real for doubles; kinds without a value (groups, pages, buttons) hold none.
using ParamValue = std::variant<std::monostate, std::string, int, double>;

// A parameter as the plug-in defined it, or an instance's copy of one with its value.
class Param {
public:
  Param(std::string name, std::string type);
  Param(const Param& other);
  ~Param() { magic_ = 0; }

  OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
  static Param* fromHandle(OfxParamHandle handle);

  const std::string& name() const { return name_; }
  const std::string& type() const { return type_; }
  PropertySet& properties() { return properties_; }
  const PropertySet& properties() const { return properties_; }

  // The value the plug-in's default sets, for an instance's copy.
  void resetToDefault();
  // A value from the command line, read as the parameter's kind takes it; false when it does not.
  bool setFromText(const std::string& text);
  ParamValue value() const;
  void setValue(ParamValue value);
  // A string value as the plug-in reads it. Renders on several threads read it at once, so
  // every text set stays alive as long as the parameter.
  const char* textForPlugin() const;

private:
  static constexpr std::uint32_t kMagic = 0x0F78A7A3;

  std::uint32_t magic_ = kMagic;
  std::string name_;
  std::string type_;
  PropertySet properties_;
  mutable std::mutex mutex_;
  ParamValue value_;
  std::deque<std::string> texts_;
};

// The parameters of a descriptor or an instance, in the order they were defined.
class ParamSet {
public:
  ParamSet();
  ParamSet(const ParamSet& other);
  ~ParamSet() { magic_ = 0; }

  OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
  static ParamSet* fromHandle(OfxParamSetHandle handle);

  PropertySet& properties() { return properties_; }
  Param* find(const std::string& name);
  // Null when the name is taken.
  Param* define(const std::string& name, const std::string& type);
  const std::vector<std::unique_ptr<Param>>& params() const { return params_; }

private:
  static constexpr std::uint32_t kMagic = 0x0F78A75E;

  std::uint32_t magic_ = kMagic;
  PropertySet properties_;
  std::vector<std::unique_ptr<Param>> params_;
};

// The parameter's value as text: strings quoted, booleans on or off.
std::string valueText(const Param& param, const ParamValue& value);

} // namespace host::ofxhost
