// Keystrokes over X11: a Display connection of our own for each event, used from one
// thread only (the host may not have called XInitThreads), and XTest for the key itself.
#include "platform/Keystrokes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::keystrokes {
namespace {

// Activation through a window manager is asynchronous: how long to wait for the focus.
constexpr auto activationTimeout = std::chrono::milliseconds(1000);
constexpr auto focusTimeout = std::chrono::milliseconds(1000);
constexpr auto focusPoll = std::chrono::milliseconds(5);
// How deep to look for windows of this process below the root without a window manager.
constexpr int searchDepth = 4;
// _NET_ACTIVE_WINDOW source indication: a pager, which window managers obey.
constexpr long activationFromPager = 2;

std::mutex keystrokeMutex; // one event at a time, so keys arrive in the order asked
std::mutex handlerMutex;   // one error-handler swap at a time
// Read by the error handler, which Xlib may call on a host thread too.
std::atomic<XErrorHandler> previousHandler{nullptr};
std::atomic<Display*> ownDisplay{nullptr};

// Errors on our own connection (a window that vanished) end the step quietly; errors of
// the host's connections go to the host's handler as before.
int ignoreOwnErrors(Display* display, XErrorEvent* error) {
  const XErrorHandler previous = previousHandler.load();
  if (display == ownDisplay.load() || previous == nullptr) {
    return 0;
  }
  return previous(display, error);
}

// A lost connection of ours must not end the host process, as Xlib's default handler and
// exit handler would; the host's connections keep the host's handler.
std::atomic<XIOErrorHandler> previousIOHandler{nullptr};

int ignoreOwnIOErrors(Display* display) {
  const XIOErrorHandler previous = previousIOHandler.load();
  if (display == ownDisplay.load() || previous == nullptr) {
    return 0;
  }
  return previous(display);
}

void survive(Display*, void*) {}

// Puts the handler back that `ours` replaced, unless someone installed another meanwhile.
template <typename Handler> void restoreHandler(Handler (*set)(Handler), Handler ours, Handler previous) {
  const Handler current = set(previous);
  if (current != ours) {
    set(current);
  }
}

class Connection {
public:
  Connection() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
      return;
    }
    XSetIOErrorExitHandler(display_, survive, nullptr);
    std::lock_guard lock(handlerMutex);
    ownDisplay = display_;
    previousHandler = XSetErrorHandler(ignoreOwnErrors);
    previousIOHandler = XSetIOErrorHandler(ignoreOwnIOErrors);
  }
  ~Connection() {
    if (display_ == nullptr) {
      return;
    }
    XSync(display_, False);
    std::lock_guard lock(handlerMutex);
    restoreHandler(XSetErrorHandler, ignoreOwnErrors, previousHandler.load());
    restoreHandler(XSetIOErrorHandler, ignoreOwnIOErrors, previousIOHandler.load());
    ownDisplay = nullptr;
    XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }

private:
  Display* display_;
};

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) {
      XFree(data);
    }
  }
};

// The 32-bit items of a property (XA_CARDINAL or XA_WINDOW), empty when it is missing.
std::vector<unsigned long> readProperty(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int result = XGetWindowProperty(display, window, property, 0, 1 << 16, False, type,
                                        &actualType, &format, &count, &remaining, &raw);
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (result != Success || actualType != type || format != 32) {
    return {};
  }
  const auto* items = reinterpret_cast<const unsigned long*>(data.get());
  return {items, items + count};
}

bool belongsToThisProcess(Display* display, Window window) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  const auto pid = readProperty(display, window, pidAtom, XA_CARDINAL);
  return pid.size() == 1 && pid[0] == static_cast<unsigned long>(getpid());
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

Window runningWindowManager(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const auto windows = readProperty(display, DefaultRootWindow(display), check, XA_WINDOW);
  return windows.size() == 1 ? windows[0] : None;
}

// Managed windows are listed by the window manager; without one, look below the root.
void findUnmanaged(Display* display, Window parent, int depth, std::vector<Window>& found) {
  Window root = None;
  Window grandParent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &grandParent, &children, &count) == 0) {
    return;
  }
  std::unique_ptr<Window, XFreeDeleter> owned(children);
  for (unsigned int i = 0; i < count; ++i) {
    if (belongsToThisProcess(display, children[i]) && viewable(display, children[i])) {
      found.push_back(children[i]);
    } else if (depth > 1) {
      findUnmanaged(display, children[i], depth - 1, found);
    }
  }
}

std::vector<Window> ownWindows(Display* display, bool managed) {
  std::vector<Window> found;
  if (managed) {
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    for (const auto window :
         readProperty(display, DefaultRootWindow(display), clientList, XA_WINDOW)) {
      if (belongsToThisProcess(display, window)) {
        found.push_back(window);
      }
    }
  } else {
    findUnmanaged(display, DefaultRootWindow(display), searchDepth, found);
  }
  return found;
}

void askWindowManagerToActivate(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = activationFromPager;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// True when the focus is on `window` or on a window inside it.
bool hasFocus(Display* display, Window window) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == window) {
      return true;
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) {
      return false;
    }
    XFree(children);
    focus = parent == root ? None : parent;
  }
  return false;
}

bool waitForFocus(Display* display, Window window, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!hasFocus(display, window)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(focusPoll);
  }
  return true;
}

// A window manager is asked first; one that does not act (it may believe the window active
// already) is overruled by raising and focusing directly, as without a window manager.
bool bringToFront(Display* display, const std::vector<Window>& windows, bool managed) {
  const Window target = windows.back();
  if (managed) {
    for (const auto window : windows) {
      askWindowManagerToActivate(display, window);
    }
    XSync(display, False);
    if (waitForFocus(display, target, activationTimeout)) {
      return true;
    }
  }
  for (const auto window : windows) {
    XRaiseWindow(display, window);
  }
  XSetInputFocus(display, target, RevertToParent, CurrentTime);
  XSync(display, False);
  return waitForFocus(display, target, focusTimeout);
}

KeySym keySymbol(Key key) {
  switch (key) {
  case Key::space: return XK_space;
  case Key::j: return XK_j;
  case Key::l: return XK_l;
  }
  return NoSymbol;
}

bool typeKey(Display* display, Key key) {
  const KeyCode code = XKeysymToKeycode(display, keySymbol(key));
  if (code == 0) {
    return false;
  }
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
  return true;
}

} // namespace

bool typeIntoOwnWindows(Key key) {
  std::lock_guard lock(keystrokeMutex);
  Connection connection;
  Display* display = connection.display();
  if (display == nullptr) {
    return false;
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    return false;
  }
  const bool managed = runningWindowManager(display) != None;
  const auto windows = ownWindows(display, managed);
  if (windows.empty() || !bringToFront(display, windows, managed)) {
    return false;
  }
  return typeKey(display, key);
}

} // namespace platform::keystrokes
