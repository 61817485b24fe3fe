#pragma once

#include "ofx/api/OfxImageEffect.h"
#include "ofx/api/OfxMemory.h"
#include "ofx/api/OfxMessage.h"
#include "ofx/api/OfxMultiThread.h"
#include "ofx/api/OfxParam.h"
#include "ofx/api/OfxProperty.h"

#include <functional>
#include <string>

namespace host::ofxhost {

// The suites this host provides, one table each, valid for the life of the process.
const OfxPropertySuiteV1& propertySuite();
const OfxParameterSuiteV1& parameterSuite();
const OfxImageEffectSuiteV1& imageEffectSuite();
const OfxMemorySuiteV1& memorySuite();
const OfxMultiThreadSuiteV1& multiThreadSuite();
const OfxMessageSuiteV1& messageSuiteV1();
const OfxMessageSuiteV2& messageSuiteV2();

} // namespace host::ofxhost

namespace host::ofxhost {

// A message the plug-in gave through the message suite.
struct HostMessage {
  enum class Kind { message, persistent, cleared };
  Kind kind = Kind::message;
  std::string type; // kOfxMessageError, ...; empty when cleared
  std::string text;
};

// Where the message suite's messages go (the default writes a line to standard error).
// Called on the thread that gave the message.
void setMessageSink(std::function<void(const HostMessage&)> sink);

} // namespace host::ofxhost
