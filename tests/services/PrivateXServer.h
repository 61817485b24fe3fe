#pragma once

#include "ChildProcess.h"

#include <memory>
#include <string>

namespace testservices {

// An Xvfb display of this test process alone, on a display number the server picks
// itself (-displayfd), local connections only. While it lives, DISPLAY names it in
// this process's environment.
class PrivateXServer {
public:
  enum class WindowManager { none, matchbox };

  // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH; an editor's main window needs more room than the default.
  explicit PrivateXServer(WindowManager windowManager = WindowManager::none, const std::string& screen = "640x480x24");
  ~PrivateXServer(); // stops the window manager and the server by process id
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  const std::string& display() const { return display_; }
  // Ends the server at once, as a crash or a closed session would, under its clients.
  void killServer();

private:
  void startWindowManager();

  std::string display_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> windowManager_;
};

} // namespace testservices
