// The parameter suite over ParamSet and Param. Values have no animation here: a value
// read at any time is the one value, and there are no keys.
#include "host/ofxhost/Parameters.h"
#include "host/ofxhost/Suites.h"

#include <cstdarg>

namespace host::ofxhost {
namespace {

// The kinds whose value crosses the C interface as an int; readValue and writeValue treat them
// alike.
bool isWholeNumberKind(const Param& param) {
  return param.type() == kOfxParamTypeBoolean || param.type() == kOfxParamTypeInteger ||
         param.type() == kOfxParamTypeChoice;
}

// Adds a parameter and hands back its property set, through which the plug-in can then set the
// default and the label. Any type string is accepted; one that is neither string, whole number nor
// double makes a parameter whose value this suite neither reads nor writes.
OfxStatus paramDefine(OfxParamSetHandle setHandle, const char* type, const char* name, OfxPropertySetHandle* properties) {
  ParamSet* set = ParamSet::fromHandle(setHandle);
  if (!set) {
    return kOfxStatErrBadHandle;
  }
  if (!type || !name) {
    return kOfxStatErrValue;
  }
  // Null can only mean a taken name here, as the set and both strings were checked above.
  Param* param = set->define(name, type);
  if (!param) {
    return kOfxStatErrExists;
  }
  if (properties) {
    *properties = param->properties().handle();
  }
  return kOfxStatOK;
}

// Both outputs are optional, so a plug-in may ask for the handle, the properties, or just whether
// the name exists. A null name counts as unknown.
OfxStatus paramGetHandle(OfxParamSetHandle setHandle, const char* name, OfxParamHandle* handle,
                         OfxPropertySetHandle* properties) {
  ParamSet* set = ParamSet::fromHandle(setHandle);
  if (!set) {
    return kOfxStatErrBadHandle;
  }
  Param* param = name ? set->find(name) : nullptr;
  if (!param) {
    return kOfxStatErrUnknown;
  }
  if (handle) {
    *handle = param->handle();
  }
  if (properties) {
    *properties = param->properties().handle();
  }
  return kOfxStatOK;
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle setHandle, OfxPropertySetHandle* properties) {
  ParamSet* set = ParamSet::fromHandle(setHandle);
  if (!set) {
    return kOfxStatErrBadHandle;
  }
  if (!properties) {
    return kOfxStatErrValue;
  }
  *properties = set->properties().handle();
  return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle handle, OfxPropertySetHandle* properties) {
  Param* param = Param::fromHandle(handle);
  if (!param) {
    return kOfxStatErrBadHandle;
  }
  if (!properties) {
    return kOfxStatErrValue;
  }
  *properties = param->properties().handle();
  return kOfxStatOK;
}

// Writes the value through the pointer its kind takes.
OfxStatus readValue(OfxParamHandle handle, va_list arguments) {
  const Param* param = Param::fromHandle(handle);
  if (!param) {
    return kOfxStatErrBadHandle;
  }
  // One copy taken under the parameter's lock, so the checks below agree even while another thread
  // sets a new value.
  const ParamValue value = param->value();
  // A string is not read from the copy, which ends with this call: the plug-in gets a pointer to
  // text that the parameter itself keeps.
  if (param->type() == kOfxParamTypeString) {
    char** out = va_arg(arguments, char**);
    return out ? (*out = const_cast<char*>(param->textForPlugin()), kOfxStatOK) : kOfxStatErrValue;
  }
  // The stored alternative is tested, not just the type: a whole number or double that has no
  // value yet, as in a descriptor, ends as unsupported and the plug-in's variable stays unwritten.
  if (const int* whole = std::get_if<int>(&value); whole && isWholeNumberKind(*param)) {
    int* out = va_arg(arguments, int*);
    return out ? (*out = *whole, kOfxStatOK) : kOfxStatErrValue;
  }
  if (const double* real = std::get_if<double>(&value)) {
    double* out = va_arg(arguments, double*);
    return out ? (*out = *real, kOfxStatOK) : kOfxStatErrValue;
  }
  return kOfxStatErrUnsupported;
}

// Takes one argument, whose C type follows from the parameter's kind. The caller must pass just
// that type, since va_arg cannot check it; a float is fine for a double, as variadic calls promote
// it.
OfxStatus writeValue(OfxParamHandle handle, va_list arguments) {
  Param* param = Param::fromHandle(handle);
  if (!param) {
    return kOfxStatErrBadHandle;
  }
  if (param->type() == kOfxParamTypeString) {
    // The text is copied into the parameter, so the plug-in may reuse its buffer after the call.
    const char* text = va_arg(arguments, const char*);
    return text ? (param->setValue(std::string(text)), kOfxStatOK) : kOfxStatErrValue;
  }
  if (isWholeNumberKind(*param)) {
    param->setValue(va_arg(arguments, int));
    return kOfxStatOK;
  }
  if (param->type() == kOfxParamTypeDouble) {
    param->setValue(va_arg(arguments, double));
    return kOfxStatOK;
  }
  return kOfxStatErrUnsupported;
}

// Variable arguments cannot be passed straight on, so they go to readValue as a va_list. va_end
// has to stay in the function that called va_start.
OfxStatus paramGetValue(OfxParamHandle handle, ...) {
  va_list arguments;
  va_start(arguments, handle);
  const OfxStatus status = readValue(handle, arguments);
  va_end(arguments);
  return status;
}

// The time serves only as the last named parameter, which va_start needs to find the arguments
// after it.
OfxStatus paramGetValueAtTime(OfxParamHandle handle, OfxTime time, ...) {
  va_list arguments;
  va_start(arguments, time);
  const OfxStatus status = readValue(handle, arguments);
  va_end(arguments);
  return status;
}

// The variable arguments are never touched, so the plug-in's output keeps what it held.
OfxStatus paramGetDerivative(OfxParamHandle handle, OfxTime, ...) {
  return Param::fromHandle(handle) ? kOfxStatErrUnsupported : kOfxStatErrBadHandle;
}

OfxStatus paramGetIntegral(OfxParamHandle handle, OfxTime, OfxTime, ...) {
  return Param::fromHandle(handle) ? kOfxStatErrUnsupported : kOfxStatErrBadHandle;
}

OfxStatus paramSetValue(OfxParamHandle handle, ...) {
  va_list arguments;
  va_start(arguments, handle);
  const OfxStatus status = writeValue(handle, arguments);
  va_end(arguments);
  return status;
}

// Replaces the single value whatever the time: setting 1 at time 0 and then 2 at time 10 leaves 2
// at both.
OfxStatus paramSetValueAtTime(OfxParamHandle handle, OfxTime time, ...) {
  va_list arguments;
  va_start(arguments, time);
  const OfxStatus status = writeValue(handle, arguments);
  va_end(arguments);
  return status;
}

OfxStatus paramGetNumKeys(OfxParamHandle handle, unsigned int* keys) {
  if (!Param::fromHandle(handle)) {
    return kOfxStatErrBadHandle;
  }
  return keys ? (*keys = 0, kOfxStatOK) : kOfxStatErrValue;
}

// With no keys, each index is out of range.
OfxStatus paramGetKeyTime(OfxParamHandle handle, unsigned int, OfxTime*) {
  return Param::fromHandle(handle) ? kOfxStatErrBadIndex : kOfxStatErrBadHandle;
}

// Here the plug-in searches by time and gives no index, so finding nothing is a plain failure
// instead of a bad index.
OfxStatus paramGetKeyIndex(OfxParamHandle handle, OfxTime, int, int*) {
  return Param::fromHandle(handle) ? kOfxStatFailed : kOfxStatErrBadHandle;
}

OfxStatus paramDeleteKey(OfxParamHandle handle, OfxTime) {
  return Param::fromHandle(handle) ? kOfxStatErrBadIndex : kOfxStatErrBadHandle;
}

// Having nothing to delete is a success here, while paramDeleteKey, which names one key, reports a
// bad index.
OfxStatus paramDeleteAllKeys(OfxParamHandle handle) {
  return Param::fromHandle(handle) ? kOfxStatOK : kOfxStatErrBadHandle;
}

// Copies the value alone, not the properties; the time offset and range are ignored. The types
// must match exactly, so an integer does not copy to a choice though both hold an int. Copying a
// parameter onto itself works, as value() releases the lock before setValue takes it.
OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime, const OfxRangeD*) {
  Param* target = Param::fromHandle(to);
  const Param* source = Param::fromHandle(from);
  if (!target || !source) {
    return kOfxStatErrBadHandle;
  }
  if (target->type() != source->type()) {
    return kOfxStatErrValue;
  }
  target->setValue(source->value());
  return kOfxStatOK;
}

// Edits are not grouped: each takes effect as it is made, and begin and end only check the handle.
OfxStatus paramEditBegin(OfxParamSetHandle setHandle, const char*) {
  return ParamSet::fromHandle(setHandle) ? kOfxStatOK : kOfxStatErrBadHandle;
}

OfxStatus paramEditEnd(OfxParamSetHandle setHandle) {
  return ParamSet::fromHandle(setHandle) ? kOfxStatOK : kOfxStatErrBadHandle;
}

} // namespace

// The table is filled by position, so the functions must stay in the order in which
// OfxParameterSuiteV1 declares its members.
const OfxParameterSuiteV1& parameterSuite() {
  static const OfxParameterSuiteV1 suite{
      paramDefine,      paramGetHandle,  paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
      paramGetValueAtTime, paramGetDerivative, paramGetIntegral, paramSetValue,     paramSetValueAtTime,
      paramGetNumKeys,  paramGetKeyTime, paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
      paramCopy,        paramEditBegin,  paramEditEnd,
  };
  return suite;
}

} // namespace host::ofxhost
