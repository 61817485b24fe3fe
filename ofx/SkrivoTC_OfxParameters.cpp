/*
 * Describes the effect's three parameters in one table and uses it both to define them on the host
 * and to find their handles again on an instance. Each render that needs timecodes then reads the
 * values through those handles as HostTexts, whose texts are views of the host's characters.
 * copyOf and effectTexts turn such a reading into owned strings: the first unchanged for later
 * comparison, the second through parameterText for checking.
 */
#include "ofx/SkrivoTC_OfxParameters.h"

#include "effect/SkrivoTC_ParameterChecks.h"
#include "effect/SkrivoTC_TimecodeCounts.h"
#include "ofx/SkrivoTC_OfxHostSuites.h"
#include "ofx/SkrivoTC_OfxProperties.h"
#include "ofx/SkrivoTC_OfxStatus.h"

#include <array>
#include <cstring>

namespace skrivo {
namespace {

struct ParameterInfo {
  // Also the key parameterHandle looks the parameter up by, so defining and finding stay in step.
  const char* name; // the host's name, and the label a user sees
  const char* scriptName; // no spaces, as Nuke's scripts want
  const char* type;
  const char* hint;
  std::string_view defaultText; // a text's default; a switch is off
};

constexpr ParameterInfo startParameter{"Timecode Start", "timecodeStart", kOfxParamTypeString,
                                       "The timecode start position of your sequence", defaultStartText};
constexpr ParameterInfo dropFrameParameter{"Drop-Frame", "dropFrame", kOfxParamTypeBoolean,
                                           "Select whether your sequence used drop-frame timecode", {}};
constexpr ParameterInfo offsetParameter{"Playback Time Offset", "playbackTimeOffset", kOfxParamTypeString,
                                        "The frame offset to keep timecode in sync during playback",
                                        defaultOffsetText};

// In the order the module shows them.
constexpr auto parameters = std::to_array<const ParameterInfo*>({&startParameter, &dropFrameParameter, &offsetParameter});

void defineParameter(const HostSuites& host, OfxParamSetHandle set, const ParameterInfo& info) {
  OfxPropertySetHandle handle = nullptr;
  ofxCheck(ofxRequire(host.parameter->paramDefine, kOfxStatErrMissingHostFeature)(set, info.type, info.name, &handle));
  const PropertySet properties(*host.property, handle);
  properties.setString(kOfxPropLabel, info.name);
  properties.setString(kOfxParamPropScriptName, info.scriptName);
  properties.setString(kOfxParamPropHint, info.hint);
  // The module reads its parameters as one value for the whole sequence.
  properties.setInt(kOfxParamPropAnimates, 0);
  // Any type other than string takes the integer default below, which suits a boolean; a parameter
  // of a further type would need its own branch.
  if (std::strcmp(info.type, kOfxParamTypeString) == 0) {
    // Copied because a string_view does not promise the terminating null that the host's C string
    // needs.
    const std::string defaultText(info.defaultText);
    properties.setString(kOfxParamPropDefault, defaultText.c_str());
    properties.setString(kOfxParamPropStringMode, kOfxParamStringIsSingleLine);
  } else {
    properties.setInt(kOfxParamPropDefault, 0);
  }
}

OfxParamHandle parameterHandle(const HostSuites& host, OfxParamSetHandle set, const ParameterInfo& info) {
  OfxParamHandle handle = nullptr;
  ofxCheck(ofxRequire(host.parameter->paramGetHandle, kOfxStatErrMissingHostFeature)(set, info.name, &handle, nullptr));
  return &ofxRequire(handle);
}

[[gnu::hot]] std::string_view readText(const HostSuites& host, OfxParamHandle parameter, OfxTime time) {
  // Stays null if the host writes nothing, and then reads as an empty text.
  char* value = nullptr;
  ofxCheck(ofxRequire(host.parameter->paramGetValueAtTime, kOfxStatErrMissingHostFeature)(parameter, time, &value));
  return value ? std::string_view(value) : std::string_view();
}

[[gnu::hot]] bool readSwitch(const HostSuites& host, OfxParamHandle parameter, OfxTime time) {
  // An int, not a bool: the host writes a boolean parameter's value through an int pointer, and
  // the variadic call would not catch a mismatch.
  int value = 0;
  ofxCheck(ofxRequire(host.parameter->paramGetValueAtTime, kOfxStatErrMissingHostFeature)(parameter, time, &value));
  return value != 0;
}

} // namespace

void defineParameters(const HostSuites& host, OfxParamSetHandle set) {
  ofxRequire(set);
  for (const ParameterInfo* info : parameters) {
    defineParameter(host, set, *info);
  }
}

ParameterHandles parameterHandles(const HostSuites& host, OfxImageEffectHandle instance) {
  OfxParamSetHandle set = nullptr;
  ofxCheck(ofxRequire(host.imageEffect->getParamSet, kOfxStatErrMissingHostFeature)(instance, &set));
  ofxRequire(set);
  // The order must follow the members of ParameterHandles, since the two text handles share a type
  // and a swap would still compile.
  return {parameterHandle(host, set, startParameter), parameterHandle(host, set, dropFrameParameter),
          parameterHandle(host, set, offsetParameter)};
}

// `kept` must come from copyOf. The result of effectTexts has the same type, but any text that
// parameterText alters would never match the host's, and the values would be checked again at
// every new frame.
[[gnu::hot]] bool sameTexts(const EffectTexts& kept, const HostTexts& read) {
  return kept.dropFrame == read.dropFrame && kept.start == read.start && kept.offset == read.offset;
}

EffectTexts copyOf(const HostTexts& read) { return {std::string(read.start), read.dropFrame, std::string(read.offset)}; }

EffectTexts effectTexts(const HostTexts& read) {
  return {parameterText(read.start), read.dropFrame, parameterText(read.offset)};
}

// The texts are not copied here, so a result meant to outlast the host's characters has to go
// through copyOf or effectTexts first. Any status that ofxCheck refuses throws out of the whole
// reading, so no partial set of values is returned.
[[gnu::hot]] HostTexts readParameters(const HostSuites& host, const ParameterHandles& parameters, OfxTime time) {
  return {readText(host, parameters.start, time), readSwitch(host, parameters.dropFrame, time),
          readText(host, parameters.offset, time)};
}

} // namespace skrivo
