// The frei0r filter's entry points, the only names it exports. Nothing thrown
// inside leaves them: the C host gets no instance, or the picture unchanged.

#include "frei0r/SkrivoTC_FilterInstance.h"
#include "platform/SystemLog.h"
#include "effect/SkrivoTC_UpdateStart.h"

#include <cstring>
#include <exception>
extern "C" {
#include <frei0r.h>
}
#include <new>

#define SKRIVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <class Call>
void guarded(const char* entryPoint, Call call) noexcept {
  try {
    call();
  } catch (const std::exception& error) {
    platform::systemlog::systemLog(std::string("Skrivo Timecode: ") + entryPoint + ": " + error.what());
  } catch (...) {
    platform::systemlog::systemLog(std::string("Skrivo Timecode: ") + entryPoint + ": unexpected error");
  }
}

skrivo::FilterInstance* instanceOf(f0r_instance_t instance) { return static_cast<skrivo::FilterInstance*>(instance); }

// The picture still passes when the timecode work failed.
void passPicture(const uint32_t* in, uint32_t* out, std::size_t pixels) {
  if (in && out && in != out) {
    std::memcpy(out, in, pixels * sizeof(uint32_t));
  }
}

} // namespace

// Hosts call f0r_init when they merely scan the frei0r folder: nothing starts
// here, and nothing is printed. The first frame starts the link and the update check.
SKRIVO_EXPORT int f0r_init() { return 1; }

// Ends a running update check, so that no thread of the filter is left once
// the host has destroyed its instances.
SKRIVO_EXPORT void f0r_deinit() {
  guarded("f0r_deinit", [] { skrivo::stopUpdateCheck(); });
}

SKRIVO_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (!info) {
    return;
  }
  info->name = "Skrivo Timecode";
  info->author = "Orvanta";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_PACKED32;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = SKRIVO_VERSION_MAJOR;
  info->minor_version = SKRIVO_VERSION_MINOR;
  info->num_params = static_cast<int>(skrivo::filterParameters.size());
  info->explanation = "Sends each frame's timecode to the Skrivo tablet over MIDI; the picture passes unchanged";
}

SKRIVO_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (!info || index < 0 || static_cast<std::size_t>(index) >= skrivo::filterParameters.size()) {
    return;
  }
  const skrivo::FilterParameterInfo& parameter = skrivo::filterParameters[static_cast<std::size_t>(index)];
  info->name = parameter.name;
  info->type = parameter.isText ? F0R_PARAM_STRING : F0R_PARAM_BOOL;
  info->explanation = parameter.explanation;
}

// Post: an instance for pictures of width x height, or null when none could be made.
SKRIVO_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  skrivo::FilterInstance* instance = nullptr;
  guarded("f0r_construct", [&] { instance = new skrivo::FilterInstance(width, height); });
  return instance;
}

// Pre: no other call on the instance is running. The last instance lets the
// link go; its threads are joined before this returns.
SKRIVO_EXPORT void f0r_destruct(f0r_instance_t instance) {
  guarded("f0r_destruct", [&] { delete instanceOf(instance); });
}

SKRIVO_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance) {
    guarded("f0r_set_param_value", [&] { instanceOf(instance)->setParameter(index, param); });
  }
}

SKRIVO_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance) {
    guarded("f0r_get_param_value", [&] { instanceOf(instance)->getParameter(index, param); });
  }
}

SKRIVO_EXPORT [[gnu::hot]] void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  if (!instance) {
    return;
  }
  skrivo::FilterInstance& filter = *instanceOf(instance);
  bool done = false;
  guarded("f0r_update", [&] {
    filter.update(time, inframe, outframe);
    done = true;
  });
  if (!done) {
    passPicture(inframe, outframe, filter.pixels());
  }
}

// Hosts that speak the newer form hand a filter its one input as the first.
SKRIVO_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1, const uint32_t*,
                               const uint32_t*, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}
