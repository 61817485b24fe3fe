// The transport keys under a private Xvfb display, typed into a real window of this process.
// GoogleTest and our headers come before Xlib's, whose macros (None, Status) clash with them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LinkTestSupport.h"

#include "PrivateXServer.h"
#include "link/KzSkrivoDelegate.h"
#include "link/KzSkrivoPlugin.h"
#include "MidiTestDouble.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <poll.h>
#include <unistd.h>

namespace testservices {
// CTest names each case after what this prints.
void PrintTo(PrivateXServer::WindowManager windowManager, std::ostream* out) {
  *out << (windowManager == PrivateXServer::WindowManager::none ? "NoWindowManager" : "Matchbox");
}
} // namespace testservices

using namespace linktest;
using testing::ElementsAre;
using testing::IsEmpty;
using testservices::PrivateXServer;

namespace {

constexpr auto keyTimeout = std::chrono::seconds(10);

// A top-level window on a connection of the test's own, which records the keys it gets.
class TestWindow {
public:
  // `ours`: the window carries this process's id in _NET_WM_PID.
  explicit TestWindow(bool ours) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
      throw std::runtime_error("no display");
    }
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    if (ours) {
      const unsigned long pid = static_cast<unsigned long>(getpid());
      XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                      32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent event;
    do {
      XNextEvent(display_, &event);
    } while (event.type != MapNotify);
  }
  ~TestWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // As a click would: through the window manager when one runs.
  void takeFocus(bool managed) {
    if (managed) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window_;
      event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 1; // from an application
      XSendEvent(display_, DefaultRootWindow(display_), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    }
    XSync(display_, False);
    eventually([&] {
      Window focus = None;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      return focus == window_;
    });
  }

  // Waits until the window manager lists the window among the windows it manages.
  bool waitUntilManaged() {
    const Atom clientList = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    return eventually([&] {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long remaining = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display_, DefaultRootWindow(display_), clientList, 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &remaining, &data);
      bool listed = false;
      for (unsigned long i = 0; i < count; ++i) {
        listed = listed || reinterpret_cast<unsigned long*>(data)[i] == window_;
      }
      if (data != nullptr) {
        XFree(data);
      }
      return listed;
    });
  }

  // The keys pressed in the window: waits (bounded) for `count` of them, or with count 0
  // returns what the server has delivered by now. Releases are kept apart.
  std::vector<KeySym> keys(std::size_t count) {
    std::vector<KeySym>& pressed = pressed_;
    XSync(display_, False);
    const auto deadline = std::chrono::steady_clock::now() + keyTimeout;
    while (true) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress) {
          pressed.push_back(XLookupKeysym(&event.xkey, 0));
        } else if (event.type == KeyRelease) {
          released_.push_back(XLookupKeysym(&event.xkey, 0));
        }
      }
      if (pressed.size() >= count || std::chrono::steady_clock::now() > deadline) {
        return pressed;
      }
      pollfd readable{ConnectionNumber(display_), POLLIN, 0};
      poll(&readable, 1, 50);
    }
  }

  std::vector<KeySym> released() const { return released_; }

  // True when the X server holds no key down.
  bool noKeyDown() {
    char keymap[32] = {};
    XQueryKeymap(display_, keymap);
    return std::all_of(std::begin(keymap), std::end(keymap), [](char bits) { return bits == 0; });
  }

private:
  Display* display_;
  Window window_ = None;
  std::vector<KeySym> pressed_;
  std::vector<KeySym> released_;
};

const std::vector<std::vector<std::uint8_t>> playRewindFastForward{
    {0x90, 0x5E, 0x7F}, {0x90, 0x5B, 0x7F}, {0x90, 0x5C, 0x7F}};

// The link does not own its delegate: the caller keeps `delegate` alive.
std::shared_ptr<KzSkrivoPlugin> linkWithKeys(const std::shared_ptr<KzSkrivoDelegate>& delegate) {
  auto link = std::make_shared<KzSkrivoPlugin>(std::make_shared<skrivotest::TestMidiService>());
  link->setDelegate(delegate);
  return link;
}

class KzSkrivoDelegateX11 : public testing::TestWithParam<PrivateXServer::WindowManager> {
protected:
  bool managed() const { return GetParam() == PrivateXServer::WindowManager::matchbox; }

  PrivateXServer display{GetParam()};
};

// Another window has the focus at first: the events bring ours to the front.
TEST_P(KzSkrivoDelegateX11, TypesSpaceJAndLIntoTheWindowsOfThisProcessInOrder) {
  TestWindow other(false);
  TestWindow ours(true);
  if (managed()) {
    ASSERT_TRUE(ours.waitUntilManaged());
  }
  other.takeFocus(managed());
  const auto delegate = std::make_shared<KzSkrivoDelegate>();
  const auto link = linkWithKeys(delegate);
  link->processPacketList(packets(playRewindFastForward));
  EXPECT_THAT(ours.keys(3), ElementsAre(XK_space, XK_j, XK_l));
  EXPECT_THAT(other.keys(0), IsEmpty());
}

// A key left down would repeat in the editor, or turn later keys into chords.
TEST_P(KzSkrivoDelegateX11, EachKeyIsPressedThenReleasedAndNoneStaysDown) {
  TestWindow ours(true);
  if (managed()) {
    ASSERT_TRUE(ours.waitUntilManaged());
  }
  const auto delegate = std::make_shared<KzSkrivoDelegate>();
  const auto link = linkWithKeys(delegate);
  link->processPacketList(packets(playRewindFastForward));
  ASSERT_THAT(ours.keys(3), ElementsAre(XK_space, XK_j, XK_l));
  EXPECT_TRUE(eventually([&] {
    ours.keys(0);
    return ours.released().size() >= 3;
  }));
  EXPECT_THAT(ours.released(), ElementsAre(XK_space, XK_j, XK_l));
  EXPECT_TRUE(ours.noKeyDown());
}

TEST_P(KzSkrivoDelegateX11, WithoutAWindowOfThisProcessNothingIsTyped) {
  TestWindow other(false);
  other.takeFocus(managed());
  KzSkrivoDelegate delegate;
  delegate.skrivoPlayEvent();
  delegate.skrivoRewindEvent();
  EXPECT_THAT(other.keys(0), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, KzSkrivoDelegateX11,
                         testing::Values(PrivateXServer::WindowManager::none,
                                         PrivateXServer::WindowManager::matchbox));

// A window of this process that a window manager announced on the root is said to manage, on
// a connection of xcb's (which never ends the process when the server goes). No window
// manager runs, so an event waits for a focus that never comes: the server can go meanwhile.
// The window lives as long as the connection.
std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> pretendAManagedWindowOfOurs() {
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owned(xcb_connect(nullptr, nullptr), xcb_disconnect);
  xcb_connection_t* connection = owned.get();
  if (xcb_connection_has_error(connection) != 0) {
    throw std::runtime_error("no display");
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply->atom;
    std::free(reply);
    return found;
  };
  const auto pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                      &pid);
  for (const char* property : {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST"}) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom(property), XCB_ATOM_WINDOW, 32, 1,
                        &window);
  }
  // A round trip: the server has it all before an event looks.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  return owned;
}

// The display going away while an event runs (the server crashed, the session closed) ends
// the event quietly; the host process goes on.
TEST(KzSkrivoDelegateDisplayGone, AnEventUnderWayEndsQuietly) {
  PrivateXServer display;
  const auto window = pretendAManagedWindowOfOurs();
  KzSkrivoDelegate delegate;
  std::thread event([&] { delegate.skrivoPlayEvent(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  display.killServer();
  event.join();
  SUCCEED();
}

TEST(KzSkrivoDelegateWithoutDisplay, EventsEndQuietly) {
  unsetenv("DISPLAY");
  const auto delegate = std::make_shared<KzSkrivoDelegate>();
  const auto link = linkWithKeys(delegate);
  link->processPacketList(packets(playRewindFastForward));
  SUCCEED();
}

} // namespace
