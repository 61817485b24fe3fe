// ofxhost play: makes an instance of a plug-in, sets its parameters as a user does, and
// renders a range of frames through it as an editor plays or exports a sequence.
#include "host/Terminal.h"
#include "host/avxhost/Console.h"
#include "host/avxhost/ExpectedTimecodes.h"
#include "host/avxhost/HostWindow.h"
#include "host/avxhost/LogForwarder.h"
#include "host/ofxhost/Catalog.h"
#include "host/ofxhost/Command.h"
#include "host/ofxhost/PlayOptions.h"
#include "host/ofxhost/Suites.h"

#include <atomic>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace host::ofxhost {
namespace {

using host::avxhost::Console;

// substr(10) drops the ten letters of "OfxMessage"; a type without that prefix is kept whole and
// only put in lower case.
std::string messageLine(const HostMessage& message) {
  // "OfxMessageError" is shown as "error".
  std::string type = message.type.starts_with("OfxMessage") ? message.type.substr(10) : message.type;
  for (char& c : type) {
    // tolower is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  switch (message.kind) {
  case HostMessage::Kind::message: return "message (" + type + "): " + message.text;
  case HostMessage::Kind::persistent: return "persistent message (" + type + "): " + message.text;
  case HostMessage::Kind::cleared: return "persistent message cleared";
  }
  return message.text;
}

// Each frame's line: with the effect's parameters, its own timecode and the offset one it
// sends, counted as the effect counts them.
std::function<std::string(int32_t)> frameLines(Instance& instance, const PlayOptions& options) {
  // The three values are read once, so this must run after the user's edits; a later change to
  // them does not reach the lines.
  const std::optional<std::string> start = instance.text(kStartParam);
  const std::optional<std::string> dropFrame = instance.text(kDropFrameParam);
  const std::optional<std::string> offset = instance.text(kOffsetParam);
  // A plug-in that lacks even one of the three parameters gets lines with the frame number alone.
  if (!start || !dropFrame || !offset) {
    return [](int32_t frame) { return "frame " + std::to_string(frame); };
  }
  const host::avxhost::ExpectedTimecodes expected(options.setup.rate, *start, *dropFrame == "on", *offset);
  // Captured by copy, as the returned function outlives this call.
  return [expected](int32_t frame) {
    return "frame " + std::to_string(frame) + " " + expected.frame(frame) + " offset " + expected.offset(frame);
  };
}

// States that every output matched without testing it, so call it only once the player has
// finished without throwing. Frames 0 to 300 begin "played 301 frames (0 to 300)".
std::string summary(const PlayOptions& options, std::size_t frames) {
  std::string text = "played " + std::to_string(frames) + " frames (" + std::to_string(options.setup.firstFrame) +
                     " to " + std::to_string(options.setup.lastFrame) + ") at " + options.rateText + " on " +
                     std::to_string(options.play.threads) + " render thread(s)";
  if (options.play.park) {
    text += ", the first parked on";
  }
  if (options.play.ahead) {
    text += ", up to " + std::to_string(options.play.ahead) + " ahead";
  }
  text += options.play.realtime ? ", in real time" : ", as fast as it could";
  text += options.setup.interactive ? "" : ", as an export";
  return text + "; every output equal to its input";
}

// A persistent error on the instance means the effect sends nothing: its frames say so
// instead of the timecodes it would send.
void playPlugin(const PlayOptions& options, Console& console, const std::atomic<bool>& errorStands) {
  // The order of these locals matters: each is built from earlier ones, and they are destroyed in
  // reverse, so the instance goes before its plug-in and the host goes last.
  Host host(options.host);
  const FoundPlugin found = findPlugin(host.ofxHost(), options.bundle, options.plugin);
  Plugin plugin(host, *found.plugin, found.binary->bundle());
  Instance instance(plugin, options.setup);
  // Edits come before frameLines and the first render, so both see them. An unknown name or an
  // unsuitable value throws and ends the run before any frame.
  for (const auto& [name, value] : options.edits) {
    instance.edit(name, value);
  }
  const auto line = frameLines(instance, options);
  // Widened to 64 bits first, since the difference of two int32_t can overflow. Both ends count,
  // so 0 to 300 gives 301.
  const auto total = static_cast<std::size_t>(int64_t{options.setup.lastFrame} - options.setup.firstFrame + 1);
  // Atomic, so that calls from several render threads each get a number of their own. It counts
  // finished frames and is not a frame's place in the range, as frames may finish out of order.
  std::atomic<std::size_t> done{0};
  // The error flag is looked up for each frame, so the lines change when an error is posted or
  // cleared midway.
  Player player(plugin, instance, options.play,
                [&](int32_t frame) {
                  console.frame(++done, total,
                                errorStands ? "frame " + std::to_string(frame) + ", nothing sent: the error stands"
                                            : line(frame));
                });
  player.play();
  console.finish();
  std::cout << summary(options, done) << std::endl;
}

int runPlay(const std::vector<std::string>& arguments) {
  const std::optional<PlayOptions> options = parsePlayOptions(arguments);
  // Leaves before the sink is installed, so there is nothing to undo.
  if (!options) {
    return kExitUsage;
  }
  Console console(host::hasCursorControl(STDOUT_FILENO));
  std::atomic<bool> errorStands{false};
  // The sink refers to two locals of this function and has to be removed before they go. It is set
  // before the plug-in is loaded, so messages posted while loading reach the console too.
  setMessageSink([&console, &errorStands](const HostMessage& message) {
    // Ordinary messages leave the flag as it is. A persistent one sets it for an error or a fatal
    // error and otherwise resets it, so a persistent warning after an error ends the "nothing
    // sent" lines, as clearing does.
    if (message.kind != HostMessage::Kind::message) {
      errorStands = message.kind == HostMessage::Kind::persistent &&
                    (message.type == kOfxMessageError || message.type == kOfxMessageFatal);
    }
    console.line(STDERR_FILENO, messageLine(message));
  });
  // Failure is the starting assumption; only a run that gets past playPlugin changes it.
  int status = kExitFailed;
  try {
    // Declared outside the condition so that it lasts to the end of the try block. It and the
    // window outlive everything playPlugin creates, and both are gone before the handler prints an
    // error.
    std::optional<host::avxhost::LogForwarder> log;
    if (console.cursorControl()) {
      log.emplace(console);
    }
    std::optional<host::avxhost::HostWindow> window;
    if (options->window) {
      window.emplace(console);
    }
    playPlugin(*options, console, errorStands);
    status = kExitDone;
  } catch (const std::exception& error) { // HostError, or a picture too large to have
    // playPlugin finishes the console only on success, so the failing path does it here, before
    // the error is written.
    console.finish();
    std::cerr << "ofxhost play: " << error.what() << "\n";
  }
  // Reached after success and after a caught error alike. It drops the references to console and
  // errorStands while both still exist; a message posted later goes to stderr.
  setMessageSink(nullptr);
  return status;
}

} // namespace

// The fields are the name, the usage line, a summary, the option help and the function to run. The
// help is plain text that spells out defaults and limits, so a change to the option parsing or to
// InstanceSetup has to be repeated here by hand.
Command playCommand() {
  return {"play", "play [OPTIONS] [BUNDLE]",
          "render frames through an instance of the plug-in as an editor does, checking each output",
          "      BUNDLE               a plug-in bundle (NAME.ofx.bundle) or the binary inside it\n"
          "      --plugin ID          the plug-in's identifier (default: the bundle's first image\n"
          "                           effect); without BUNDLE, found on OFX_PLUGIN_PATH\n"
          "      --context C          filter or general (default filter)\n"
          "      --rate FPS           the clip's frame rate: 23.976, 29.97, 59.94 (the NTSC\n"
          "                           fractions), N/D, or a number above 0 and at most 1000\n"
          "                           (default 29.97)\n"
          "      --frames A:B         frames A to B, both included (default 0:300)\n"
          "      --param NAME=VALUE   set a parameter as a user does (booleans: on, off)\n"
          "      --start TC, --offset TC, --drop-frame\n"
          "                           the effect's Timecode Start, Playback Time Offset and Drop-Frame\n"
          "      --width N, --height N  picture size, 1 to 8192 (default 1920 by 1080)\n"
          "      --depth D            8, 16 or float (default 8)\n"
          "      --components C       RGBA, RGB or Alpha (default RGBA)\n"
          "      --top-down           rows stored top down (negative row bytes)\n"
          "      --render-window X1,Y1,X2,Y2  render only this part of each frame\n"
          "      --threads N          render threads, 1 to 64 (default 1)\n"
          "      --ahead N            render up to N frames ahead, out of order (default 0)\n"
          "      --park               render the first frame alone before the others, as an\n"
          "                           editor shows the frame it is parked on before it plays\n"
          "      --realtime           render each frame at its time at the rate\n"
          "      --export             a non-interactive render, as an export is\n"
          "      --window             open an X window as this host's own and print each key it\n"
          "                           receives\n"
          "      --without-suite NAME, --without-property NAME\n"
          "                           a host that lacks the suite or the property\n",
          runPlay};
}

} // namespace host::ofxhost
