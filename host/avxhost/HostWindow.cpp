#include "host/avxhost/HostWindow.h"

#include "host/avxhost/PlayError.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace host::avxhost {
namespace {

Window openWindow(Display* display) {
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

std::string keyName(XKeyEvent& event) {
  KeySym keysym = NoSymbol;
  char text[8];
  XLookupString(&event, text, sizeof text, &keysym, nullptr);
  const char* name = keysym != NoSymbol ? XKeysymToString(keysym) : nullptr;
  return name ? name : "keycode " + std::to_string(event.keycode);
}

} // namespace

HostWindow::HostWindow(Console& console) : console_(console) {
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

HostWindow::~HostWindow() {
  const char stop = 0;
  [[maybe_unused]] const ssize_t written = write(wake_[1], &stop, 1);
  thread_.join();
  closeWake();
}

void HostWindow::report(State state) {
  std::lock_guard lock(mutex_);
  state_ = state;
  changed_.notify_all();
}

void HostWindow::run() {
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

void HostWindow::handleEvents(void* connection) {
  auto* display = static_cast<Display*>(connection);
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

void HostWindow::closeWake() {
  close(wake_[0]);
  close(wake_[1]);
}

} // namespace host::avxhost
