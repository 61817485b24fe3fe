// avxhost play: drives a module's effect over a range of frames as a video
// editor does while it plays a sequence, with the editor's main thread serving
// the module's main-thread requests.
#include "host/avxhost/Command.h"
#include "host/Module.h"
#include "host/Registration.h"
#include "host/RenderObjects.h"
#include "timecode/KzTimecode.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace host::avxhost {
namespace {

struct PlayOptions {
  std::string bundle;
  double rate = 29.97;
  std::optional<std::string> start;  // the parameter's default when not given
  std::optional<std::string> offset; // likewise
  bool dropFrame = false;
  int32_t firstFrame = 0;
  int32_t lastFrame = 300;
  uint32_t width = 1920;
  uint32_t height = 1080;
  bool realtime = false;
  bool window = false;
};

// A failure of the module or of the host around it: the message says which call.
class PlayError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// ---- Options ------------------------------------------------------------------

template <class Number>
bool parseNumber(const std::string& text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

bool parseFrames(const std::string& text, PlayOptions& options) {
  const std::size_t colon = text.find(':');
  return colon != std::string::npos && parseNumber(text.substr(0, colon), options.firstFrame) &&
         parseNumber(text.substr(colon + 1), options.lastFrame) && options.firstFrame <= options.lastFrame;
}

bool usageError(const std::string& message) {
  std::cerr << "avxhost play: " << message << " (see avxhost --help)\n";
  return false;
}

// The option's value, the next argument; false with a message when there is none or it is wrong.
bool parseValueOption(const std::string& option, const std::string& value, PlayOptions& options) {
  bool valid = true;
  if (option == "--rate") {
    valid = parseNumber(value, options.rate) && options.rate > 0 && std::isfinite(options.rate);
  } else if (option == "--start") {
    options.start = value;
  } else if (option == "--offset") {
    options.offset = value;
  } else if (option == "--frames") {
    valid = parseFrames(value, options);
  } else if (option == "--width") {
    valid = parseNumber(value, options.width) && options.width > 0;
  } else if (option == "--height") {
    valid = parseNumber(value, options.height) && options.height > 0;
  } else {
    return usageError("unknown option \"" + option + "\"");
  }
  return valid || usageError("wrong value \"" + value + "\" for " + option);
}

bool takesValue(const std::string& option) {
  return option == "--rate" || option == "--start" || option == "--offset" || option == "--frames" ||
         option == "--width" || option == "--height";
}

bool parseOptions(const std::vector<std::string>& arguments, PlayOptions& options) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--drop-frame") {
      options.dropFrame = true;
    } else if (argument == "--realtime") {
      options.realtime = true;
    } else if (argument == "--window") {
      options.window = true;
    } else if (takesValue(argument)) {
      if (i + 1 == arguments.size()) {
        return usageError(argument + " needs a value");
      }
      if (!parseValueOption(argument, arguments[++i], options)) {
        return false;
      }
    } else if (argument.starts_with("-") || !options.bundle.empty()) {
      return usageError("unexpected argument \"" + argument + "\"");
    } else {
      options.bundle = argument;
    }
  }
  return !options.bundle.empty() || usageError("which module? (avxhost play BUNDLE)");
}

// ---- Console --------------------------------------------------------------------

// Progress on standard output, and what the module and the window report, line
// by line in between. On a terminal the progress is one bar redrawn in place.
class Console {
public:
  explicit Console(bool terminal) : terminal_(terminal) {}

  bool terminal() const { return terminal_; }

  void frame(std::size_t done, std::size_t total, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!terminal_) {
      std::cout << line << std::endl;
      return;
    }
    bar_ = bar(done, total) + "  " + line;
    std::cout << "\r\033[K" << bar_ << std::flush;
  }

  // A line of its own, above the bar; `stream` is the file descriptor it goes to.
  void line(int stream, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (terminal_) {
      std::cout << "\r\033[K" << std::flush;
    }
    const std::string whole = text + "\n";
    writeAll(stream, whole);
    if (terminal_) {
      std::cout << bar_ << std::flush;
    }
  }

  void finish() {
    std::lock_guard lock(mutex_);
    if (terminal_ && !bar_.empty()) {
      std::cout << "\n" << std::flush;
      bar_.clear();
    }
  }

private:
  static std::string bar(std::size_t done, std::size_t total) {
    constexpr std::size_t cells = 30;
    const std::size_t filled = total ? done * cells / total : cells;
    return "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "] " + std::to_string(done) + "/" +
           std::to_string(total);
  }

  static void writeAll(int stream, const std::string& text) {
    std::cout << std::flush;
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t n = ::write(stream, text.data() + written, text.size() - written);
      if (n <= 0) {
        return;
      }
      written += static_cast<std::size_t>(n);
    }
  }

  const bool terminal_;
  std::mutex mutex_;
  std::string bar_;
};

// On a terminal, the module's system-log lines (its standard error) pass
// through here so that they land above the progress bar rather than inside it.
class LogForwarder {
public:
  explicit LogForwarder(Console& console) : console_(console) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      throw PlayError("cannot make a pipe for the module's log lines");
    }
    stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    reader_ = std::jthread([this, readEnd = ends[0]] { forward(readEnd); });
  }

  ~LogForwarder() {
    // Standard error was the pipe's only writing end: the reader now sees its end.
    dup2(stderr_, STDERR_FILENO);
    reader_.join();
    close(stderr_);
  }

  LogForwarder(const LogForwarder&) = delete;
  LogForwarder& operator=(const LogForwarder&) = delete;

private:
  void forward(int readEnd) {
    std::string pending;
    char buffer[4096];
    ssize_t n;
    while ((n = read(readEnd, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        console_.line(stderr_, pending.substr(0, end));
      }
    }
    if (!pending.empty()) {
      console_.line(stderr_, pending);
    }
    close(readEnd);
  }

  Console& console_;
  int stderr_ = -1;
  std::jthread reader_;
};

// ---- The host application's window ---------------------------------------------

// A window of this process, as an editor has one, so that the keystrokes the
// module types into "the frontmost host application" land here. Its own thread
// owns the display connection and reports each key pressed.
class HostWindow {
public:
  explicit HostWindow(Console& console) : console_(console) {
    if (pipe2(wake_, O_CLOEXEC) != 0) {
      throw PlayError("cannot make a pipe for the window");
    }
    thread_ = std::jthread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::opening; });
    if (state_ == State::failed) {
      lock.unlock();
      thread_.join();
      closeWake();
      throw PlayError("--window needs an X display, and none could be opened (is DISPLAY set?)");
    }
  }

  ~HostWindow() {
    const char stop = 0;
    [[maybe_unused]] const ssize_t written = write(wake_[1], &stop, 1);
    thread_.join();
    closeWake();
  }

  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

private:
  enum class State { opening, open, failed };

  void report(State state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    changed_.notify_all();
  }

  void run() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      report(State::failed);
      return;
    }
    const Window window = openWindow(display);
    report(State::open);
    console_.line(STDOUT_FILENO, "window: open (" + std::string(DisplayString(display)) + ")");
    handleEvents(display);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  static Window openWindow(Display* display) {
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 480, 270, 0,
                                              BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, "avxhost play");
    // How the module finds the windows of the process it runs in.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapRaised(display, window);
    XFlush(display);
    return window;
  }

  void handleEvents(Display* display) {
    pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress) {
          console_.line(STDOUT_FILENO, "key: " + keyName(event.xkey));
        }
      }
      if (poll(watched, 2, -1) < 0 && errno != EINTR) {
        return;
      }
      if (watched[1].revents != 0) {
        return;
      }
    }
  }

  static std::string keyName(XKeyEvent& event) {
    KeySym keysym = NoSymbol;
    char text[8];
    XLookupString(&event, text, sizeof text, &keysym, nullptr);
    const char* name = keysym != NoSymbol ? XKeysymToString(keysym) : nullptr;
    return name ? name : "keycode " + std::to_string(event.keycode);
  }

  void closeWake() {
    close(wake_[0]);
    close(wake_[1]);
  }

  Console& console_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::opening;
  std::jthread thread_;
};

// ---- The effect and its parameters -----------------------------------------------

std::string defaultText(const host::ParameterDefinition& parameter) {
  const host::Attribute* value = parameter.defaultValue();
  const auto* text = value ? std::get_if<host::Text>(&value->value) : nullptr;
  return text ? text->utf8 : std::string();
}

// The parameters of the effect as its definition names them.
struct EffectParameters {
  const host::ParameterDefinition* start = nullptr;
  const host::ParameterDefinition* dropFrame = nullptr;
  const host::ParameterDefinition* offset = nullptr;
};

void collectParameters(const host::LayoutDefinition& layout, EffectParameters& found) {
  if (const auto& fields = layout.fields(); fields && fields->parameter && fields->parameter->fields()) {
    const std::string& name = fields->parameter->fields()->name;
    if (name == "Timecode Start") {
      found.start = fields->parameter;
    } else if (name == "Drop-Frame") {
      found.dropFrame = fields->parameter;
    } else if (name == "Playback Time Offset") {
      found.offset = fields->parameter;
    }
  }
  for (const host::LayoutDefinition* child : layout.children()) {
    collectParameters(*child, found);
  }
}

EffectParameters parametersOf(const host::EffectDefinition& effect) {
  EffectParameters found;
  for (const host::LayoutDefinition* layout : effect.layouts()) {
    collectParameters(*layout, found);
  }
  if (!found.start || !found.dropFrame || !found.offset) {
    throw PlayError("the effect does not define the parameters \"Timecode Start\", \"Drop-Frame\" and "
                    "\"Playback Time Offset\"");
  }
  return found;
}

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

void check(ACFRESULT result, const std::string& call) {
  if (ACFFailed(result)) {
    throw PlayError(call + " failed with " + host::resultText(result));
  }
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

// ---- Timecodes as the tablet should see them --------------------------------------

// What the effect should send for each frame, counted here with the same
// timecode arithmetic: the frame's own timecode and the one shifted by the offset.
class ExpectedTimecodes {
public:
  ExpectedTimecodes(double rate, const std::string& start, bool dropFrame, const std::string& offset)
      : timebase_(static_cast<int64_t>(std::ceil(rate))),
        ntsc_((rate > 23 && rate < 24) || (rate > 29 && rate < 30) || (rate > 59 && rate < 60)),
        dropFrame_(dropFrame) {
    startFrame_ = countOf(start);
    const bool backwards = offset.starts_with("-");
    const bool signedText = backwards || offset.starts_with("+");
    const int64_t frames = countOf(signedText ? offset.substr(1) : offset);
    offsetFrames_ = backwards ? -frames : frames;
  }

  std::string frame(int32_t number) const { return at(number); }
  std::string offset(int32_t number) const { return at(number + offsetFrames_); }

private:
  int64_t countOf(const std::string& text) const {
    const std::string typed = text.empty() ? "00:00:00:00" : text;
    return KzTimecode::frameCountFromTimecode(KzTimecode::timecodeFromUserString(typed, dropFrame_, "00:00:00:00"),
                                              timebase_, ntsc_, dropFrame_, 0);
  }
  std::string at(int64_t count) const {
    return KzTimecode::timecodeFromFrameCount(count, timebase_, ntsc_, dropFrame_, startFrame_);
  }

  int64_t timebase_;
  bool ntsc_;
  bool dropFrame_;
  int64_t startFrame_ = 0;
  int64_t offsetFrames_ = 0;
};

// ---- Playing -------------------------------------------------------------------------

class Player {
public:
  Player(const PlayOptions& options, Console& console, host::Recorder& recorder, IAVXEffect& effect,
         const EffectParameters& parameters)
      : options_(options),
        console_(console),
        recorder_(recorder),
        effect_(effect),
        scene_(recorder, options.width, options.height),
        expected_(options.rate, startText(parameters), options.dropFrame, offsetText(parameters)) {
    scene_.effectContext.setFrameRate(options.rate);
    scene_.effectContext.parameter(parameters.start->fields()->parameterID).setText(startText(parameters));
    scene_.effectContext.parameter(parameters.dropFrame->fields()->parameterID).setBoolean(options.dropFrame);
    scene_.effectContext.parameter(parameters.offset->fields()->parameterID).setText(offsetText(parameters));
    scene_.inputImage.fillPattern(1);
  }

  // From InitializeEffect to EndEffect; throws PlayError when a call fails.
  void play() {
    host::EffectContext* effectContext = &scene_.effectContext;
    check(effect_.InitializeEffect(effectContext), "InitializeEffect");
    void* effectData = nullptr;
    check(effect_.BeginEffect(effectContext, &effectData), "BeginEffect");
    void* rangeData = nullptr;
    check(effect_.BeginFrameRange(effectContext, effectData, &rangeData), "BeginFrameRange");
    const auto started = std::chrono::steady_clock::now();
    for (int32_t frame = options_.firstFrame; frame <= options_.lastFrame; ++frame) {
      if (options_.realtime) {
        std::this_thread::sleep_until(started + frameTime(frame - options_.firstFrame));
      }
      playFrame(frame, effectData, rangeData);
    }
    check(effect_.EndFrameRange(effectContext, effectData, rangeData), "EndFrameRange");
    check(effect_.EndEffect(effectContext, effectData), "EndEffect");
    console_.finish();
  }

private:
  std::string startText(const EffectParameters& parameters) const {
    return options_.start.value_or(defaultText(*parameters.start));
  }
  std::string offsetText(const EffectParameters& parameters) const {
    return options_.offset.value_or(defaultText(*parameters.offset));
  }

  std::chrono::steady_clock::duration frameTime(int64_t frames) const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / options_.rate));
  }

  void playFrame(int32_t frame, void* effectData, void* rangeData) {
    const std::string which = " of frame " + std::to_string(frame);
    host::EffectContext* effectContext = &scene_.effectContext;
    scene_.frameContext.setFrameNumber(frame);
    void* frameData = nullptr;
    check(effect_.BeginFrame(effectContext, effectData, rangeData, &scene_.frameContext, &frameData),
          "BeginFrame" + which);
    check(scene_.render(effect_), "Render" + which);
    check(effect_.EndFrame(effectContext, effectData, rangeData, &scene_.frameContext, frameData),
          "EndFrame" + which);
    // Every call is recorded; a long play keeps only the current frame's.
    recorder_.clearCalls();
    const std::size_t done = static_cast<std::size_t>(frame - options_.firstFrame) + 1;
    const std::size_t total = static_cast<std::size_t>(options_.lastFrame - options_.firstFrame) + 1;
    console_.frame(done, total,
                    "frame " + std::to_string(frame) + " " + expected_.frame(frame) + " offset " +
                        expected_.offset(frame));
  }

  const PlayOptions& options_;
  Console& console_;
  host::Recorder& recorder_;
  IAVXEffect& effect_;
  host::RenderScene scene_;
  ExpectedTimecodes expected_;
};

// Runs `work` on a thread of its own, an editor's render thread, while this
// (the main) thread serves the module's main-thread requests; rethrows what it threw.
void runBesideMainThread(Context& context, const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  std::exception_ptr failure;
  std::jthread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });
  context.mainThread.pumpUntil([&] { return finished.load(); });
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
  PlayOptions options;
  if (!parseOptions(arguments, options)) {
    return kExitUsage;
  }
  Console console(isatty(STDOUT_FILENO) == 1);
  try {
    std::optional<LogForwarder> log;
    if (console.terminal()) {
      log.emplace(console);
    }
    std::optional<HostWindow> window;
    if (options.window) {
      window.emplace(console);
    }
    playModule(options, context, console);
    return kExitDone;
  } catch (const host::ModuleError& error) {
    console.finish();
    std::cerr << "avxhost: " << error.what() << "\n";
  } catch (const PlayError& error) {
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
          "      --rate FPS       frames per second (default 29.97)\n"
          "      --start TC       Timecode Start (default: the parameter's default)\n"
          "      --drop-frame     Drop-Frame on\n"
          "      --offset TC      Playback Time Offset (default: the parameter's default)\n"
          "      --frames A:B     frames A to B, both included (default 0:300)\n"
          "      --width N        picture width (default 1920)\n"
          "      --height N       picture height (default 1080)\n"
          "      --realtime       pace the frames at the rate\n"
          "      --window         open an X window as this host's own and print each key it receives\n",
          runPlay};
}

} // namespace host::avxhost
