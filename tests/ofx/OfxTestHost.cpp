/*
 * Implements the suites a plug-in fetches from a host as tables of C functions over plain test
 * structs. A handle is the address of the struct behind it, cast back on each call, so structs
 * must stay in place while a plug-in holds handles to them. The tables carry no state: host-wide
 * calls such as messages and image releases go through one pointer to the host made last. A test
 * makes a host first, lets the plug-in describe itself into an effect, derives an instance from
 * that and attaches images before rendering. Calls the tests have no use for answer unsupported.
 */
#include "OfxTestHost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace skrivotest {
namespace {

// Suite functions are plain C functions without a host argument, so they find their host here.
// Messages and image releases dereference it unchecked, so a host must be alive while the plug-in
// makes those calls.
TestHost* currentHost = nullptr;

// These casts undo the ones that made the handles, with no type check: a handle must come from a
// struct of exactly the type it is cast back to.
TestProperties* propertiesOf(OfxPropertySetHandle handle) { return reinterpret_cast<TestProperties*>(handle); }
TestEffect* effectOf(OfxImageEffectHandle handle) { return reinterpret_cast<TestEffect*>(handle); }
TestClip* clipOf(OfxImageClipHandle handle) { return reinterpret_cast<TestClip*>(handle); }
TestParameter* parameterOf(OfxParamHandle handle) { return reinterpret_cast<TestParameter*>(handle); }
// A parameter set is its effect's.
TestEffect* effectOf(OfxParamSetHandle handle) { return reinterpret_cast<TestEffect*>(handle); }

// Creates the property when the name is new and grows it to reach the index: setting index 2 of an
// empty property leaves three values, the first two T{}. The new value also replaces one of
// another type. No lock is taken, so threads must not set values in one property set at the same
// time.
template <class T>
OfxStatus setValue(OfxPropertySetHandle set, const char* name, int index, T value) {
  if (!set || !name || index < 0) {
    // A missing name is reported as a bad index too; only a missing set counts as a bad handle.
    return set ? kOfxStatErrBadIndex : kOfxStatErrBadHandle;
  }
  auto& values = propertiesOf(set)->values[name];
  if (values.size() <= static_cast<std::size_t>(index)) {
    values.resize(static_cast<std::size_t>(index) + 1, PropertyValue(T{}));
  }
  values[static_cast<std::size_t>(index)] = PropertyValue(std::move(value));
  return kOfxStatOK;
}

// The three failures stay distinct: unknown name, index out of range, and a value of another type.
// Nothing is converted, so an int property read as a double gives kOfxStatErrValue. A string comes
// back as a pointer into the stored value, good only until that property is changed or destroyed.
template <class T, class Out>
OfxStatus getValue(OfxPropertySetHandle set, const char* name, int index, Out* out) {
  if (!set || !out || !name) {
    return kOfxStatErrBadHandle;
  }
  const auto& values = propertiesOf(set)->values;
  const auto found = values.find(std::string_view(name));
  if (found == values.end()) {
    return kOfxStatErrUnknown;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= found->second.size()) {
    return kOfxStatErrBadIndex;
  }
  const T* value = std::get_if<T>(&found->second[static_cast<std::size_t>(index)]);
  if (!value) {
    return kOfxStatErrValue;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    *out = const_cast<char*>(value->c_str());
  } else {
    *out = *value;
  }
  return kOfxStatOK;
}

// Stops at the first failure, with the elements before it already written: asking for 4 of a
// property holding 2 fills two and returns kOfxStatErrBadIndex. A count of 0 succeeds without
// looking at the set.
template <class T, class Out>
OfxStatus getValues(OfxPropertySetHandle set, const char* name, int count, Out* out) {
  for (int i = 0; i < count; ++i) {
    if (const OfxStatus status = getValue<T>(set, name, i, out + i); status != kOfxStatOK) {
      return status;
    }
  }
  return kOfxStatOK;
}

// Fills the table slots that have no implementation, so that calling one returns a status instead
// of jumping through a null pointer.
OfxStatus unsupported() { return kOfxStatErrUnsupported; }

// The entries are matched by position to the members of the suite struct, so their order must
// follow its declaration. The same holds for the other tables below.
const OfxPropertySuiteV1 propertySuite{
    [](OfxPropertySetHandle s, const char* n, int i, void* v) { return setValue(s, n, i, v); },
    [](OfxPropertySetHandle s, const char* n, int i, const char* v) { return setValue(s, n, i, std::string(v ? v : "")); },
    [](OfxPropertySetHandle s, const char* n, int i, double v) { return setValue(s, n, i, v); },
    [](OfxPropertySetHandle s, const char* n, int i, int v) { return setValue(s, n, i, v); },
    [](OfxPropertySetHandle, const char*, int, void* const*) { return unsupported(); },
    [](OfxPropertySetHandle, const char*, int, const char* const*) { return unsupported(); },
    [](OfxPropertySetHandle, const char*, int, const double*) { return unsupported(); },
    [](OfxPropertySetHandle, const char*, int, const int*) { return unsupported(); },
    [](OfxPropertySetHandle s, const char* n, int i, void** v) { return getValue<void*>(s, n, i, v); },
    [](OfxPropertySetHandle s, const char* n, int i, char** v) { return getValue<std::string>(s, n, i, v); },
    [](OfxPropertySetHandle s, const char* n, int i, double* v) { return getValue<double>(s, n, i, v); },
    [](OfxPropertySetHandle s, const char* n, int i, int* v) { return getValue<int>(s, n, i, v); },
    [](OfxPropertySetHandle s, const char* n, int c, void** v) { return getValues<void*>(s, n, c, v); },
    [](OfxPropertySetHandle s, const char* n, int c, char** v) { return getValues<std::string>(s, n, c, v); },
    [](OfxPropertySetHandle s, const char* n, int c, double* v) { return getValues<double>(s, n, c, v); },
    [](OfxPropertySetHandle s, const char* n, int c, int* v) { return getValues<int>(s, n, c, v); },
    [](OfxPropertySetHandle, const char*) { return unsupported(); },
    [](OfxPropertySetHandle s, const char* n, int* count) {
      if (!s || !count) {
        return kOfxStatErrBadHandle;
      }
      const auto found = propertiesOf(s)->values.find(n);
      if (found == propertiesOf(s)->values.end()) {
        return kOfxStatErrUnknown;
      }
      *count = static_cast<int>(found->second.size());
      return kOfxStatOK;
    },
};

// The parameter's type decides what the variadic argument is taken to be: char** for a string,
// int* for every other type. The caller must pass the matching pointer, as nothing can check it.
// The string pointer stays good until the parameter's text changes.
OfxStatus readParameter(OfxParamHandle handle, std::va_list values) {
  if (!handle) {
    return kOfxStatErrBadHandle;
  }
  const TestParameter& parameter = *parameterOf(handle);
  if (parameter.type == kOfxParamTypeString) {
    *va_arg(values, char**) = const_cast<char*>(parameter.text.c_str());
  } else {
    *va_arg(values, int*) = parameter.on;
  }
  return kOfxStatOK;
}

// The status is kept in a variable because va_end has to run before the function returns.
OfxStatus getParameter(OfxParamHandle handle, ...) {
  std::va_list values;
  va_start(values, handle);
  const OfxStatus status = readParameter(handle, values);
  va_end(values);
  return status;
}

// The time only serves va_start as the last named argument: parameters are not animated, so each
// time gives the same value.
OfxStatus getParameterAtTime(OfxParamHandle handle, OfxTime time, ...) {
  std::va_list values;
  va_start(values, time);
  const OfxStatus status = readParameter(handle, values);
  va_end(values);
  return status;
}

OfxStatus unsupportedValue(OfxParamHandle, ...) { return unsupported(); }
OfxStatus unsupportedAtTime(OfxParamHandle, OfxTime, ...) { return unsupported(); }
OfxStatus unsupportedBetweenTimes(OfxParamHandle, OfxTime, OfxTime, ...) { return unsupported(); }

const OfxParameterSuiteV1 parameterSuite{
    [](OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* properties) {
      if (!set || !type || !name) {
        return kOfxStatErrBadHandle;
      }
      // Defining a name again reuses its entry, keeping the properties and replacing the type. Map
      // entries do not move when others are added, so handles given out earlier stay good.
      TestParameter& parameter = effectOf(set)->parameters[name];
      parameter.type = type;
      if (properties) {
        *properties = parameter.properties.handle();
      }
      return kOfxStatOK;
    },
    [](OfxParamSetHandle set, const char* name, OfxParamHandle* handle, OfxPropertySetHandle* properties) {
      if (!set || !name || !handle) {
        return kOfxStatErrBadHandle;
      }
      // Looks up without inserting, so a misspelt name is reported rather than becoming a new
      // parameter.
      const auto found = effectOf(set)->parameters.find(name);
      if (found == effectOf(set)->parameters.end()) {
        return kOfxStatErrUnknown;
      }
      *handle = reinterpret_cast<OfxParamHandle>(&found->second);
      if (properties) {
        *properties = found->second.properties.handle();
      }
      return kOfxStatOK;
    },
    [](OfxParamSetHandle, OfxPropertySetHandle*) { return unsupported(); },
    [](OfxParamHandle, OfxPropertySetHandle*) { return unsupported(); },
    getParameter,
    getParameterAtTime,
    unsupportedAtTime,
    unsupportedBetweenTimes,
    unsupportedValue,
    unsupportedAtTime,
    [](OfxParamHandle, unsigned int*) { return unsupported(); },
    [](OfxParamHandle, unsigned int, OfxTime*) { return unsupported(); },
    [](OfxParamHandle, OfxTime, int, int*) { return unsupported(); },
    [](OfxParamHandle, OfxTime) { return unsupported(); },
    [](OfxParamHandle) { return unsupported(); },
    [](OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) { return unsupported(); },
    [](OfxParamSetHandle, const char*) { return unsupported(); },
    [](OfxParamSetHandle) { return unsupported(); },
};

// The parameter set handle given out here is the effect's own address, which is why the parameter
// suite casts it back to an effect. The abort query returns 0, so a render is never told to stop.
const OfxImageEffectSuiteV1 imageEffectSuite{
    [](OfxImageEffectHandle effect, OfxPropertySetHandle* properties) {
      if (!effect || !properties) {
        return kOfxStatErrBadHandle;
      }
      *properties = effectOf(effect)->properties.handle();
      return kOfxStatOK;
    },
    [](OfxImageEffectHandle effect, OfxParamSetHandle* set) {
      if (!effect || !set) {
        return kOfxStatErrBadHandle;
      }
      *set = reinterpret_cast<OfxParamSetHandle>(effect);
      return kOfxStatOK;
    },
    [](OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* properties) {
      if (!effect || !name) {
        return kOfxStatErrBadHandle;
      }
      // Works as parameter definition does: a new name adds a clip, a known one returns the same
      // clip with its properties.
      TestClip& clip = effectOf(effect)->clips[name];
      if (properties) {
        *properties = clip.properties.handle();
      }
      return kOfxStatOK;
    },
    [](OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip, OfxPropertySetHandle* properties) {
      if (!effect || !name || !clip) {
        return kOfxStatErrBadHandle;
      }
      const auto found = effectOf(effect)->clips.find(name);
      if (found == effectOf(effect)->clips.end()) {
        return kOfxStatErrUnknown;
      }
      *clip = reinterpret_cast<OfxImageClipHandle>(&found->second);
      if (properties) {
        *properties = found->second.properties.handle();
      }
      return kOfxStatOK;
    },
    [](OfxImageClipHandle clip, OfxPropertySetHandle* properties) {
      if (!clip || !properties) {
        return kOfxStatErrBadHandle;
      }
      *properties = clipOf(clip)->properties.handle();
      return kOfxStatOK;
    },
    [](OfxImageClipHandle clip, OfxTime, const OfxRectD*, OfxPropertySetHandle* image) {
      if (!clip || !image) {
        return kOfxStatErrBadHandle;
      }
      // A clip without an image fails the fetch, which is how a plug-in meets an unconnected
      // input. Time and region are ignored, so repeated fetches give the same image.
      if (!clipOf(clip)->image) {
        return kOfxStatFailed;
      }
      *image = clipOf(clip)->image->handle();
      return kOfxStatOK;
    },
    [](OfxPropertySetHandle image) {
      if (!image) {
        return kOfxStatErrBadHandle;
      }
      // The test owns the image, so a release frees nothing and is only counted, for comparison
      // with the number of fetches a test expects.
      currentHost->imageReleased();
      return kOfxStatOK;
    },
    [](OfxImageClipHandle, OfxTime, OfxRectD*) { return unsupported(); },
    [](OfxImageEffectHandle) { return 0; },
    [](OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return unsupported(); },
    [](OfxImageMemoryHandle) { return unsupported(); },
    [](OfxImageMemoryHandle, void**) { return unsupported(); },
    [](OfxImageMemoryHandle) { return unsupported(); },
};

// Formats the text at once, since the argument list is gone after the call. Text beyond 1023
// characters is cut to fit the buffer with its terminator.
OfxStatus recordMessage(void* handle, const char* type, const char* format, std::va_list values) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, values);
  currentHost->addMessage({handle, type ? type : "", text});
  return kOfxStatOK;
}

OfxStatus message(void* handle, const char* type, const char*, const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  const OfxStatus status = recordMessage(handle, type, format, values);
  va_end(values);
  return status;
}

OfxStatus persistentMessage(void* handle, const char* type, const char*, const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  // The prefix lets a test tell the two kinds apart: type OfxMessageError is recorded as
  // "persistent OfxMessageError". The temporary string lives until the call ends, long enough for
  // its characters to be copied.
  const OfxStatus status = recordMessage(handle, std::string("persistent ").append(type ? type : "").c_str(), format,
                                         values);
  va_end(values);
  return status;
}

const OfxMessageSuiteV1 messageSuite{message};
// Clearing a persistent message is recorded as an entry of its own, of type "cleared" with empty
// text, so its order among the messages can be tested.
const OfxMessageSuiteV2 messageSuiteV2{message, persistentMessage, [](void* handle) {
                                         currentHost->addMessage({handle, "cleared", ""});
                                         return kOfxStatOK;
                                       }};

} // namespace

// The callback must be a lambda without captures to become a C function pointer, so it goes
// through currentHost. The OfxHost also keeps the address of properties_, one reason why a
// TestHost cannot be copied.
TestHost::TestHost(HostOptions options)
    : options_(options), host_{properties_.handle(), [](OfxPropertySetHandle, const char* name, int version) {
                                 return currentHost->fetchSuite(name ? name : "", version);
                               }} {
  properties_.set(kOfxPropType, {std::string(kOfxTypeImageEffectHost)});
  properties_.set(kOfxPropName, {std::string("skrivo.test.host")});
  currentHost = this;
}

TestHost::~TestHost() {
  // A host made later may have taken over the pointer, and destroying an older one must not cut it
  // off. An earlier host is not reinstated when the newest goes.
  if (currentHost == this) {
    currentHost = nullptr;
  }
}

// A null return tells the plug-in that the suite is absent. Without messageSuite both message
// versions are withheld; version 2 needs persistentMessages as well.
const void* TestHost::fetchSuite(const std::string& name, int version) const {
  if (name == kOfxPropertySuite && version == 1) {
    return &propertySuite;
  }
  if (name == kOfxParameterSuite && version == 1 && options_.parameterSuite) {
    return &parameterSuite;
  }
  if (name == kOfxImageEffectSuite && version == 1) {
    return &imageEffectSuite;
  }
  if (name == kOfxMessageSuite && options_.messageSuite) {
    if (version == 1) {
      return &messageSuite;
    }
    if (version == 2 && options_.persistentMessages) {
      return &messageSuiteV2;
    }
  }
  return nullptr;
}

std::vector<HostMessage> TestHost::messages() const {
  // Returns a copy made under the lock, so a test can read it while render threads add messages.
  std::lock_guard lock(mutex_);
  return messages_;
}

int TestHost::releasedImages() const {
  std::lock_guard lock(mutex_);
  return released_;
}

// The entry is stored before duringMessage runs, and the lock is released first: the callback may
// call messages(), or wait for a thread that does, which would deadlock with the mutex still held.
void TestHost::addMessage(HostMessage message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  if (options_.duringMessage) {
    options_.duringMessage();
  }
}

void TestHost::imageReleased() {
  std::lock_guard lock(mutex_);
  ++released_;
}

// Take handles from the caller's finished object, since a handle is the effect's address. The
// descriptor is only read and can serve several instances.
TestEffect instanceFrom(TestEffect& descriptor, const std::string& context, double rate) {
  TestEffect instance;
  instance.properties.set(kOfxPropType, {std::string(kOfxTypeImageEffectInstance)});
  instance.properties.set(kOfxImageEffectPropContext, {context});
  instance.properties.set(kOfxPropIsInteractive, {0});
  for (auto& [name, parameter] : descriptor.parameters) {
    TestParameter& made = instance.parameters[name];
    made = parameter;
    // Every parameter needs a default of the matching type in its descriptor, a string or an int;
    // get throws when it is absent or of another type.
    if (parameter.type == kOfxParamTypeString) {
      made.text = parameter.properties.get<std::string>(kOfxParamPropDefault);
    } else {
      made.on = parameter.properties.get<int>(kOfxParamPropDefault);
    }
  }
  for (auto& [name, clip] : descriptor.clips) {
    // Only the properties are copied. The image pointer stays null, so a clip counts as
    // unconnected until the test attaches one.
    instance.clips[name].properties = clip.properties;
  }
  // Adds the output clip if the descriptor defined none. The rate is stored as a double, the one
  // type a double read accepts.
  instance.clips[kOfxImageEffectOutputClipName].properties.set(kOfxImageEffectPropFrameRate, {rate});
  return instance;
}

// The bounds must not be empty. For 8 by 8 pixels of 4 bytes the stride is 8 * 4 + 13 = 45 and the
// buffer 360 bytes; a rowStep of 2 doubles both.
TestImage::TestImage(OfxRectI imageBounds, const char* components, const char* depth, std::size_t bytesPerPixel,
                     bool topDown, uint8_t seed, std::size_t rowStep)
    : bounds(imageBounds), pixelBytes(bytesPerPixel) {
  const std::size_t width = static_cast<std::size_t>(bounds.x2 - bounds.x1);
  const std::size_t height = static_cast<std::size_t>(bounds.y2 - bounds.y1);
  // Rows padded by 13 bytes, and `rowStep` rows apart (a field of an interlaced frame: 2).
  const std::size_t stride = (width * pixelBytes + 13) * rowStep;
  bytes.resize(stride * height);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The sum wraps at 256. The i * 7 part alone repeats every 256 bytes, so i / 251 shifts later
    // stretches: with seed 1, byte 0 is 1 and byte 256 is 2. Padding is filled too, so a write
    // outside the pixels can show up.
    bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  }
  // The origin is the first pixel of the bottom row, y1. Stored top down, that row is last in
  // memory: in the 8 by 8 example it starts at byte 45 * 7 = 315, and a step of -45 leads to the
  // row above.
  rowBytes = topDown ? -static_cast<std::ptrdiff_t>(stride) : static_cast<std::ptrdiff_t>(stride);
  origin = topDown ? bytes.data() + stride * (height - 1) : bytes.data();
  properties.set(kOfxPropType, {std::string(kOfxTypeImage)});
  // This points into bytes, which must therefore not be resized afterwards; a copied TestImage
  // would still point at the first one's buffer.
  properties.set(kOfxImagePropData, {static_cast<void*>(origin)});
  properties.set(kOfxImagePropBounds, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
  properties.set(kOfxImagePropRegionOfDefinition, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
  properties.set(kOfxImagePropRowBytes, {static_cast<int>(rowBytes)});
  properties.set(kOfxImageEffectPropComponents, {std::string(components)});
  properties.set(kOfxImageEffectPropPixelDepth, {std::string(depth)});
  properties.set(kOfxImagePropField, {std::string(kOfxImageFieldNone)});
}

// Coordinates are those of the bounds, which need not start at 0, and are not checked. In the
// top-down 8 by 8 example, pixel(2, 3) is at byte 315 - 3 * 45 + 2 * 4 = 188.
uint8_t* TestImage::pixel(int x, int y) {
  return origin + std::ptrdiff_t{y - bounds.y1} * rowBytes + std::ptrdiff_t{x - bounds.x1} * std::ptrdiff_t(pixelBytes);
}

std::vector<uint8_t> TestImage::pixels() {
  std::vector<uint8_t> all;
  for (int y = bounds.y1; y < bounds.y2; ++y) {
    // pixel(x2, y) is one past the row's last pixel and serves as the end of the range. Going by y
    // rather than by memory gives top-down and bottom-up images the same order, so their results
    // can be compared directly.
    all.insert(all.end(), pixel(bounds.x1, y), pixel(bounds.x2, y));
  }
  return all;
}

} // namespace skrivotest
