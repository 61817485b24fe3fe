// The effect in the real editors, Debian's Kdenlive and Shotcut, driven on a private display
// as a person drives them, with skrivo-monitor decoding on a private JACK server: the tablet
// follows the timeline at the project's rate.
#include "ChildProcess.h"
#include "GuiEditor.h"
#include "JackPeers.h"
#include "PrivateJackServer.h"
#include "PrivateXServer.h"
#include "TabletMonitor.h"
#include "TimecodeWalk.h"
#include "timecode/KzTimecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using skrivotest::GuiEditor;
using skrivotest::Point;
using testservices::TabletMonitor;

// The projects: 25 fps, two seconds of pattern.
constexpr int64_t projectRate = 25;
constexpr int projectFrames = 50;
constexpr const char* patternSize = "384x288";
// Room for the editors' main windows at the size they choose for this screen.
constexpr const char* screen = "1600x1000x24";
// The default Playback Time Offset, 2 s 15 frames back, in frames at the project's rate.
constexpr int64_t offsetFrames = 2 * projectRate + 15;
// Players render ahead of what they show, past the project's end too (Kdenlive about 44
// frames on a timeline effect): those frames are the timeline's as well.
constexpr int renderedPastTheEnd = 60;

constexpr auto startTimeout = 90s;
constexpr auto stepTimeout = 15s;
constexpr auto idle = 1500ms;

// The timecodes of frames 0 to count-1 from `start`: each frame's offset timecode, then its own.
std::vector<std::string> timelineTimecodes(const std::string& start, int count) {
  const int64_t first = KzTimecode::frameCountFromTimecode(start, projectRate, false, false, 0);
  std::vector<std::string> timecodes;
  for (int frame = 0; frame < count; ++frame) {
    timecodes.push_back(KzTimecode::timecodeFromFrameCount(frame - offsetFrames, projectRate, false, false, first));
    timecodes.push_back(KzTimecode::timecodeFromFrameCount(frame, projectRate, false, false, first));
  }
  return timecodes;
}

std::string lastFrameTimecode(const std::string& start) { return timelineTimecodes(start, projectFrames).back(); }

// A play of the timeline from its start: every frame in order from the first through the
// last, and maybe on past the end (frames rendered ahead). The play starts where its first
// frame comes: before it the player may still have been sending frames it rendered ahead
// while paused, and that frame may be on the screen already, sent before the tablet
// listened and so not again. When the player stops at the end it may show its last frame
// again, a seek back, which ends what is checked.
std::string playDifference(const std::vector<std::string>& decoded, const std::string& start, std::size_t xruns) {
  std::vector<std::string> expected = timelineTimecodes(start, projectFrames + renderedPastTheEnd);
  const std::string lastFrame = lastFrameTimecode(start);
  const auto end = std::find(decoded.begin(), decoded.end(), lastFrame);
  if (end == decoded.end()) {
    return "the play did not reach the last frame, " + lastFrame;
  }
  std::size_t shown = 0; // frames already on the screen when the play started
  auto first = std::find(std::make_reverse_iterator(end), decoded.rend(), expected[1]);
  if (first == decoded.rend()) {
    shown = 1;
    first = std::find(std::make_reverse_iterator(end), decoded.rend(), expected[3]);
  }
  if (first == decoded.rend() || first.base() - 1 == decoded.begin()) {
    return "the play did not start at the first frame, " + expected[1];
  }
  expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(2 * shown));
  const auto indexOf = [&](const std::string& timecode) {
    return std::find(expected.begin(), expected.end(), timecode) - expected.begin();
  };
  auto stop = end;
  for (auto reached = indexOf(*end); stop != decoded.end() && indexOf(*stop) >= reached; ++stop) {
    reached = indexOf(*stop);
  }
  const std::vector<std::string> played(first.base() - 2, stop);
  expected.resize(static_cast<std::size_t>(indexOf(played.back())) + 1);
  return testservices::differenceFrom(played, expected, xruns);
}

std::string joined(const std::vector<std::string>& timecodes) {
  std::string text;
  for (const std::string& timecode : timecodes) {
    text += (text.empty() ? "" : " ") + timecode;
  }
  return text;
}

// Waits (bounded) until `holds` is true.
bool waitUntil(const std::function<bool()>& holds, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string fileText(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Fills a project template's @NAME@ fields.
std::string filled(const std::string& templatePath, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string project = fileText(templatePath);
  for (const auto& [name, value] : fields) {
    for (std::size_t at = project.find(name); at != std::string::npos; at = project.find(name, at + value.size())) {
      project.replace(at, name.size(), value);
    }
  }
  return project;
}

class Editors : public testing::Test {
protected:
  void SetUp() override {
#ifdef FILTER_SANITIZED
    GTEST_SKIP() << "the editors cannot load a filter built with a sanitizer";
#endif
    folder_ = fs::path(testing::TempDir()) / testservices::uniqueName("editors");
    fs::create_directories(folder_ / "run");
    fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    pattern_ = (folder_ / "pattern.mkv").string();
    testservices::runAndRead({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=" + std::string(patternSize) + ":rate=" + std::to_string(projectRate),
                              "-frames:v", std::to_string(projectFrames), "-c:v", "ffv1", pattern_},
                             60s);
    bus_ = std::make_unique<testservices::ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + (folder_ / "bus").string()},
        testservices::ChildProcess::Silent{});
    // melt too, so that no program of the test starts a session bus of its own through X11
    // (dbus-launch), which would outlive it.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder_ / "bus").string()).c_str(), 1);
    setenv("FREI0R_PATH", FREI0R_DIR, 1);
    setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  }

  void TearDown() override {
    if (HasFailure() && editor_) {
      const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
      skrivotest::saveScreenshot(display_.display(), std::string(ARTIFACT_DIR) + "/" + name + ".png");
      std::ofstream(std::string(ARTIFACT_DIR) + "/" + name + ".log") << editor_->output();
    }
    editor_.reset();
    bus_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The editor's own settings and caches, in the test's folder (its session bus is there
  // too): it never touches a user's. A PipeWire server standing in for JACK keeps its XDG_RUNTIME_DIR.
  platform::process::Environment editorEnvironment() const {
    const fs::path home = folder_ / "home";
    platform::process::Environment environment{
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_DATA_DIRS", std::string(EDITOR_SHARE_DIR) + ":/usr/local/share:/usr/share"},
        // The sound goes nowhere. When PipeWire stands in for JACK, SDL would play into that
        // private server, which has no sink, and the player would wait on it for good.
        {"SDL_AUDIODRIVER", "dummy"},
    };
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      environment.emplace("XDG_RUNTIME_DIR", (folder_ / "run").string());
    }
    return environment;
  }

  // The project `name` from its template in this folder, the test's pattern its clip; its path.
  std::string writeProject(const std::string& name) const {
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << filled(EDITORS_SOURCE_DIR "/" + name + ".in",
                                  {{"@ROOT@", folder_.string()},
                                   {"@PATTERN@", pattern_},
                                   {"@FRAMES@", std::to_string(projectFrames)},
                                   {"@LAST@", std::to_string(projectFrames - 1)}});
    return path;
  }

  void startEditor(const std::vector<std::string>& argv, const std::string& windowName) {
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folder_ / "bus"); }, stepTimeout)) << "no session bus";
    editor_ = std::make_unique<GuiEditor>(argv, editorEnvironment());
    ASSERT_TRUE(editor_->waitForWindow(windowName, startTimeout)) << argv[0] << " showed no window " << windowName;
    editor_->waitUntilQuiet(idle, startTimeout);
  }

  // Plays the timeline from its start, as a person does (the start, then space), while a
  // tablet listens: what it decoded, against the frames at the project's rate.
  void playFromTheStart(Point picture, const std::string& start) {
    TabletMonitor monitor(MONITOR_PATH, false);
    ASSERT_TRUE(monitor.ready());
    // The frame shown at the start is rendered through the effect, whose link then finds the
    // tablet: wait for that before playing, or the play's first frames go nowhere.
    editor_->click(picture);
    editor_->key("Home");
    ASSERT_TRUE(waitUntil([] { return !testservices::jackConnections("Skrivo:in").empty(); }, 2 * stepTimeout))
        << "the effect's link found no tablet";
    editor_->key("space");
    EXPECT_TRUE(monitor.waitForTimecode(lastFrameTimecode(start), startTimeout, 2 * idle));
    const std::vector<std::string> decoded = monitor.decoded();
    EXPECT_EQ(playDifference(decoded, start, monitor.xruns()), "") << "decoded: " << joined(decoded);
  }

  testservices::PrivateJackServer server_;
  testservices::PrivateXServer display_{testservices::PrivateXServer::WindowManager::none, screen};
  fs::path folder_;
  std::string pattern_;
  std::unique_ptr<testservices::ChildProcess> bus_;
  std::unique_ptr<GuiEditor> editor_;
};

// Where Kdenlive 22.12 puts what is used here, in the main window it opens on this screen
// with a fresh configuration (1044 x 759, the Editing layout).
namespace kdenlive {
constexpr Point effectsTab{137, 392};      // the Effects tab below the project bin
constexpr Point effectSearch{138, 76};     // the effect list's search field
constexpr Point firstEffect{112, 116};     // the first effect the search lists
constexpr Point masterButton{84, 485};     // "Master", above the track headers
constexpr Point stackTab{806, 711};        // the Effect/Composition Stack tab
constexpr Point timecodeStart{849, 498};   // the first master effect's Timecode Start
constexpr Point projectMonitor{829, 173};  // the project monitor's picture
} // namespace kdenlive

TEST_F(Editors, KdenliveTimelineEffectFollowsTheTimelineAndItsRenderSendsTheSameFrames) {
  const std::string start = "01:00:00:00";
  const std::string project = writeProject("project.kdenlive");
  ASSERT_NO_FATAL_FAILURE(startEditor({"kdenlive", project}, "project / 384x288"));

  // From the effect list, by name, onto the timeline's Master.
  editor_->click(kdenlive::effectsTab);
  editor_->search(kdenlive::effectSearch, "Skrivo");
  editor_->drag(kdenlive::firstEffect, kdenlive::masterButton);
  ASSERT_TRUE(editor_->waitForOutput("Add effect:  frei0r.skrivo_timecode", stepTimeout))
      << "Kdenlive did not add the effect";
  editor_->waitUntilQuiet(idle, stepTimeout);
  editor_->clickAndSettle(kdenlive::masterButton);
  editor_->clickAndSettle(kdenlive::stackTab);
  editor_->replaceText(kdenlive::timecodeStart, start);
  ASSERT_TRUE(editor_->waitForOutput("\"Timecode Start\"  =  " + start, stepTimeout)) << "the Timecode Start was not set";
  editor_->waitUntilQuiet(idle, stepTimeout);
  EXPECT_EQ(editor_->output().find("Unknown type"), std::string::npos) << "Kdenlive misread the description";

  ASSERT_NO_FATAL_FAILURE(playFromTheStart(kdenlive::projectMonitor, start));

  editor_->key("ctrl+s");
  // Saved with the rate left to the filter and no unit at all, as a new user leaves them.
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::string saved = fileText(project);
        return saved.find("frei0r.skrivo_timecode") != std::string::npos &&
               saved.find("<property name=\"Frame Rate\">auto</property>") != std::string::npos;
      },
      stepTimeout))
      << "Kdenlive did not save the effect with its Frame Rate left to the filter";
  EXPECT_EQ(fileText(project).find("Time Unit"), std::string::npos);
  editor_->quit();

  // Rendered as Kdenlive's render job does, through melt, to the project's end.
  TabletMonitor monitor(MONITOR_PATH, false);
  ASSERT_TRUE(monitor.ready());
  testservices::runAndRead({"melt", "-quiet", project, "out=" + std::to_string(projectFrames - 1), "-consumer",
                            "avformat:" + (folder_ / "render.mkv").string(), "vcodec=ffv1", "an=1"},
                           120s);
  const std::vector<std::string> decoded = monitor.decoded();
  EXPECT_EQ(testservices::exportDifference(decoded, timelineTimecodes(start, projectFrames), monitor.xruns()), "");
}

// Shotcut reads filter descriptions only beside its program (../share/shotcut/qml/filters),
// so it runs from a prefix of the test's own: a link to the installed program, the stock
// descriptions, and the build's.
std::string privateShotcut(const fs::path& prefix) {
  const fs::path qml = prefix / "share/shotcut/qml";
  fs::create_directories(prefix / "bin");
  fs::create_directories(qml / "filters");
  std::error_code linked;
  fs::create_hard_link("/usr/bin/shotcut", prefix / "bin/shotcut", linked);
  if (linked) {
    fs::copy_file("/usr/bin/shotcut", prefix / "bin/shotcut");
  }
  fs::create_directory_symlink("/usr/share/shotcut/translations", prefix / "share/shotcut/translations");
  for (const fs::directory_entry& entry : fs::directory_iterator("/usr/share/shotcut/qml")) {
    if (entry.path().filename() != "filters") {
      fs::create_directory_symlink(entry.path(), qml / entry.path().filename());
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator("/usr/share/shotcut/qml/filters")) {
    fs::create_directory_symlink(entry.path(), qml / "filters" / entry.path().filename());
  }
  fs::create_directory_symlink(EDITOR_SHARE_DIR "/shotcut/qml/filters/skrivo_timecode", qml / "filters/skrivo_timecode");
  return (prefix / "bin/shotcut").string();
}

// Where Shotcut 22.12 puts what is used here, in the main window it opens on this screen with
// a fresh configuration.
namespace shotcut {
constexpr Point outputTrack{31, 484};     // "Output", above the timeline's track headers
constexpr Point filtersTab{103, 396};     // the Filters tab beside the playlist
constexpr Point addFilter{21, 367};       // its "+"
constexpr Point confirmOutput{737, 363};  // "Yes" to filters on the Output
constexpr Point filterSearch{288, 147};   // the filter list's search field
constexpr Point firstFilter{112, 206};    // the first filter the search lists
constexpr Point timecodeStart{498, 150};  // the filter's Timecode Start
constexpr Point player{780, 220};         // the player's picture
} // namespace shotcut

TEST_F(Editors, ShotcutOffersTheFilterAndTheOutputTrackPlaysToTheTablet) {
  const std::string start = "01:00:00:00";
  const std::string project = writeProject("project.mlt");
  ASSERT_NO_FATAL_FAILURE(startEditor({privateShotcut(folder_ / "shotcut"), project}, "Shotcut"));
  ASSERT_TRUE(editor_->waitForOutput("added filter \"Skrivo Timecode\"", stepTimeout))
      << "Shotcut did not take the filter's description";

  // On the Output track, from the filter list, by name; then a Timecode Start of its own.
  editor_->click(shotcut::outputTrack);
  editor_->click(shotcut::filtersTab);
  editor_->clickAndSettle(shotcut::addFilter);
  editor_->clickAndSettle(shotcut::confirmOutput);
  editor_->search(shotcut::filterSearch, "Skrivo");
  editor_->clickAndSettle(shotcut::firstFilter);
  editor_->replaceText(shotcut::timecodeStart, start);
  editor_->key("ctrl+s");
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::string saved = fileText(project);
        return saved.find("frei0r.skrivo_timecode") != std::string::npos &&
               saved.find("<property name=\"Timecode Start\">" + start) != std::string::npos;
      },
      stepTimeout))
      << "Shotcut did not save the filter with its Timecode Start";

  ASSERT_NO_FATAL_FAILURE(playFromTheStart(shotcut::player, start));
  editor_->quit();
}

} // namespace
