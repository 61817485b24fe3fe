#include "support/KzTask.h"

#include <stdexcept>
#include <utility>

KzTask::KzTask(platform::process::Launch launch) : launch_(std::move(launch)) {
  // A handle may go while its child runs on: the child is then reaped in the background.
  launch_.detached = true;
}

void KzTask::launch() {
  // Held across the start, so that of two threads launching at once only one starts a child.
  std::lock_guard lock(mutex_);
  if (process_) {
    throw std::logic_error("a task is launched once");
  }
  process_.emplace(platform::process::Process::start(launch_));
}

platform::process::Process* KzTask::started() const {
  std::lock_guard lock(mutex_);
  return process_ ? &*process_ : nullptr;
}

bool KzTask::isRunning() {
  platform::process::Process* process = started();
  return process && process->running();
}

void KzTask::waitUntilExit() {
  if (platform::process::Process* process = started()) {
    process->wait();
  }
}

bool KzTask::waitUntilExit(std::chrono::milliseconds limit) {
  platform::process::Process* process = started();
  return !process || process->wait({}, limit);
}

int KzTask::terminationStatus() const {
  const platform::process::Process* process = started();
  const std::optional<platform::process::Termination> ended = process ? process->termination() : std::nullopt;
  return ended ? ended->number : -1;
}

void KzTask::terminate() {
  if (platform::process::Process* process = started()) {
    process->terminate();
  }
}

void KzTask::kill() {
  if (platform::process::Process* process = started()) {
    process->kill();
  }
}
