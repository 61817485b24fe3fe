// The real alert path: zenity on a private X display, found by its window title.
#include "OfferedUpdate.h"
#include "PrivateXServer.h"

#include "platform/SystemLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

// Last: Xlib's macros (None, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr const char* alertTitle = "Skrivo Plugin Update Available";

Window findWindowTitled(Display* display, Window window, const std::string& title) {
  XTextProperty name{};
  if (XGetWMName(display, window, &name) && name.value) {
    const bool same = std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title;
    XFree(name.value);
    if (same) {
      return window;
    }
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
    return 0;
  }
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    found = findWindowTitled(display, children[i], title);
  }
  if (children) {
    XFree(children);
  }
  return found;
}

bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The test's own connection to the private display.
class XConnection {
public:
  explicit XConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    // A window that goes away between two requests is an answer, not a reason to exit.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XConnection() {
    if (display_) {
      XCloseDisplay(display_);
    }
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // The viewable window titled `title` once it is shown within a bound; 0 otherwise.
  Window waitForWindowTitled(const std::string& title) {
    return waitUntil([&] {
      const Window window = findWindowTitled(display_, DefaultRootWindow(display_), title);
      return window && isViewable(display_, window) ? window : 0;
    });
  }
  bool waitUntilNoWindowTitled(const std::string& title) {
    return waitUntil([&] { return findWindowTitled(display_, DefaultRootWindow(display_), title) ? 0 : 1; });
  }

  // Without a window manager the focus is given directly, then the key typed with XTest.
  void pressKey(Window window, KeySym key) {
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
  }

  explicit operator bool() const { return display_ != nullptr; }

private:
  template <typename Probe> unsigned long waitUntil(Probe probe) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (const unsigned long result = probe()) {
        return result;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  Display* display_;
};

class KzPluginSoftwareUpdateAlertPanel : public testing::Test {
protected:
  void SetUp() override {
    // The real alert panel; only the opener is recorded.
    services_.emplace(
        servicesOfferingAnUpdate(server, {}, [this](const std::string& address, std::stop_token) {
          std::lock_guard lock(openedMutex);
          opened.push_back(address);
        }));
  }
  void TearDown() override {
    KzPluginSoftwareUpdate::stopUpdateCheck();
  }
  std::vector<std::string> openedAddresses() {
    std::lock_guard lock(openedMutex);
    return opened;
  }

  const testservices::PrivateXServer xServer;
  TestHttpServer server;
  ScopedServices services_;
  std::mutex openedMutex;
  std::vector<std::string> opened;
};

TEST_F(KzPluginSoftwareUpdateAlertPanel, ZenityAnswersAreTheUsersChoice) {
  struct Case {
    KeySym key;
    std::vector<std::string> opened;
  };
  // "Download Update" is the focused default button; Escape closes the panel.
  const Case cases[] = {
      {XK_Return, {"https://downloads.orvanta.com/skrivo/SkrivoTC-4.2.pkg"}},
      {XK_Escape, {}},
  };
  XConnection x(xServer.display());
  ASSERT_TRUE(x);
  for (const Case& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.key));
    std::vector<std::string> log;
    std::mutex logMutex;
    {
      const platform::systemlog::SystemLogCapture capture([&](std::string_view line) {
        std::lock_guard lock(logMutex);
        log.emplace_back(line);
      });
      KzPluginSoftwareUpdate::checkForUpdates();
      const Window panel = x.waitForWindowTitled(alertTitle);
      ASSERT_NE(panel, 0u);
      x.pressKey(panel, c.key);
      ASSERT_TRUE(x.waitUntilNoWindowTitled(alertTitle));
      KzPluginSoftwareUpdate::stopUpdateCheck();
    }
    EXPECT_EQ(openedAddresses(), c.opened);
    // An answered panel is no panel left unshown: the offer does not go to the log.
    EXPECT_EQ(log.size(), 2u);
    std::lock_guard lock(openedMutex);
    opened.clear();
  }
}

TEST_F(KzPluginSoftwareUpdateAlertPanel, StoppingTheCheckGivesUpTheShownPanel) {
  XConnection x(xServer.display());
  ASSERT_TRUE(x);
  KzPluginSoftwareUpdate::checkForUpdates();
  ASSERT_NE(x.waitForWindowTitled(alertTitle), 0u);

  const auto start = std::chrono::steady_clock::now();
  KzPluginSoftwareUpdate::stopUpdateCheck();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(x.waitUntilNoWindowTitled(alertTitle));
  EXPECT_THAT(openedAddresses(), testing::IsEmpty());
}

} // namespace
