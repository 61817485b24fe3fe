// avxhost play: drives a module's effect over a range of frames as a video
// editor does while it plays a sequence, with the editor's main thread serving
// the module's main-thread requests.
#include "host/Module.h"
#include "host/Registration.h"
#include "host/Terminal.h"
#include "host/avxhost/Command.h"
#include "host/avxhost/HostWindow.h"
#include "host/avxhost/LogForwarder.h"
#include "host/avxhost/PlayError.h"
#include "host/avxhost/PlayOptions.h"
#include "host/avxhost/Player.h"

#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace host::avxhost {
namespace {

const host::EffectDefinition& registeredEffect(const host::Registration& registration) {
  if (ACFFailed(registration.pluginResult)) {
    throw PlayError("ACFRegisterPlugin failed with " + host::resultText(registration.pluginResult));
  }
  const host::ComponentRegistration& first = registration.components.front();
  if (ACFFailed(first.result)) {
    throw PlayError("ACFRegisterComponent(0) failed with " + host::resultText(first.result));
  }
  if (!first.effect || !first.effect->fields()) {
    throw PlayError("component 0 is no effect definition of this host");
  }
  return *first.effect;
}

ACFPtr<IAVXEffect> createEffect(const host::Module& module, host::ReferenceHost& referenceHost,
                                const _acfUID& classID) {
  ACFPtr<IACFClassFactory> factory;
  check(module.entryPoints().getClassFactory(referenceHost.unknown(), classID, IID_IACFClassFactory,
                                             factory.putVoid()),
        "ACFGetClassFactory");
  ACFPtr<IAVXEffect> effect;
  check(factory->CreateInstance(referenceHost.unknown(), nullptr, IID_IAVXEffect, effect.putVoid()),
        "CreateInstance");
  if (!effect) {
    throw PlayError("CreateInstance handed back no effect");
  }
  return effect;
}

// Runs `work` on a thread of its own, an editor's render thread, while this
// (the main) thread serves the module's main-thread requests; rethrows what it threw.
void runBesideMainThread(Context& context, const std::function<void()>& work) {
  std::stop_source finished;
  std::exception_ptr failure;
  std::jthread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    finished.request_stop();
  });
  context.mainThread.pumpUntil(finished.get_token());
  worker.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void playModule(const PlayOptions& options, Context& context, Console& console) {
  host::Module module(options.bundle);
  host::Recorder recorder;
  host::ReferenceHost& referenceHost = recorder.make<host::ReferenceHost>("host");
  {
    const host::Registration registration = host::registerModule(module.entryPoints(), referenceHost);
    const host::EffectDefinition& definition = registeredEffect(registration);
    const EffectParameters parameters = parametersOf(definition);
    ACFPtr<IAVXEffect> effect = createEffect(module, referenceHost, definition.fields()->classID);
    runBesideMainThread(context, [&] { Player(options, console, recorder, *effect, parameters).play(); });
  }
  context.mainThread.runPending();
  if (const ACFRESULT unloaded = module.unload(referenceHost.unknown()); unloaded != ACF_OK) {
    throw PlayError("ACFCanUnloadNow answered " + host::resultText(unloaded) + " after the effect was released");
  }
}

int runPlay(const std::vector<std::string>& arguments, Context& context) {
  const std::optional<PlayOptions> options = parsePlayOptions(arguments);
  if (!options) {
    return kExitUsage;
  }
  Console console(host::hasCursorControl(STDOUT_FILENO));
  try {
    std::optional<LogForwarder> log;
    if (console.cursorControl()) {
      log.emplace(console);
    }
    std::optional<HostWindow> window;
    if (options->window) {
      window.emplace(console);
    }
    playModule(*options, context, console);
    return kExitDone;
  } catch (const host::ModuleError& error) {
    console.finish();
    std::cerr << "avxhost: " << error.what() << "\n";
  } catch (const std::exception& error) { // PlayError, or a picture too large to have
    console.finish();
    std::cerr << "avxhost play: " << error.what() << "\n";
  }
  return kExitFailed;
}

} // namespace

Command playCommand() {
  return {"play", "play [OPTIONS] BUNDLE",
          "play frames through the module's effect as an editor does, printing each frame's timecode",
          "      BUNDLE           a module bundle folder (Name.avx) or the .so inside it\n"
          "      --rate FPS       frames per second, above 0 and at most 1000 (default 29.97)\n"
          "      --start TC       Timecode Start (default: the parameter's default)\n"
          "      --drop-frame     Drop-Frame on (rates 29.97 and 59.94)\n"
          "      --offset TC      Playback Time Offset, with an optional - or + (default: the\n"
          "                       parameter's default)\n"
          "      --frames A:B     frames A to B, both included, 32-bit frame numbers (default 0:300)\n"
          "      --width N        picture width, 1 to 8192 (default 1920)\n"
          "      --height N       picture height, 1 to 8192 (default 1080)\n"
          "      --realtime       pace the frames at the rate\n"
          "      --window         open an X window as this host's own and print each key it receives\n",
          runPlay};
}

} // namespace host::avxhost
