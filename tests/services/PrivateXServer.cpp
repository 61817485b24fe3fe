#include "PrivateXServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace testservices {
namespace {

constexpr auto startTimeout = std::chrono::seconds(20);
constexpr auto pollInterval = std::chrono::milliseconds(20);

// Xvfb writes the display number, then a line feed, once it accepts connections.
std::string readDisplayNumber(int fd) {
  std::string number;
  char c = 0;
  pollfd waiting{fd, POLLIN, 0};
  const int timeoutMs = static_cast<int>(std::chrono::milliseconds(startTimeout).count());
  while (::poll(&waiting, 1, timeoutMs) == 1 && read(fd, &c, 1) == 1 && c != '\n') {
    number += c;
  }
  return number;
}

bool windowManagerAnnounced(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &remaining, &data);
  const bool announced = status == Success && count == 1;
  if (data != nullptr) {
    XFree(data);
  }
  return announced;
}

} // namespace

PrivateXServer::PrivateXServer(WindowManager windowManager, const std::string& screen) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // The child gets the pipe's write end as its standard output, so -displayfd 1.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen},
      fds[1]);
  close(fds[1]);
  const std::string number = readDisplayNumber(fds[0]);
  close(fds[0]);
  if (number.empty()) {
    server_.reset();
    throw std::runtime_error("the private X server did not start");
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  // A program on the display that finds no session bus starts one through X11 (SDL does, in
  // melt's player), and that daemon leaves the test's processes and outlives them. A bus
  // address that leads nowhere keeps it from starting; a case that needs a bus sets its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skrivo-test-bus", 0);
  if (windowManager == WindowManager::matchbox) {
    startWindowManager();
  }
}

PrivateXServer::~PrivateXServer() {
  windowManager_.reset();
  server_.reset();
}

void PrivateXServer::killServer() {
  server_->stop(SIGKILL);
}

void PrivateXServer::startWindowManager() {
  windowManager_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"matchbox-window-manager", "-use_titlebar", "no"});
  Display* display = XOpenDisplay(display_.c_str());
  if (display == nullptr) {
    throw std::runtime_error("cannot open the private display");
  }
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (!windowManagerAnnounced(display)) {
    if (!windowManager_->running() || std::chrono::steady_clock::now() > deadline) {
      XCloseDisplay(display);
      throw std::runtime_error("the window manager did not start");
    }
    std::this_thread::sleep_for(pollInterval);
  }
  XCloseDisplay(display);
}

} // namespace testservices
