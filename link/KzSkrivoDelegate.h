#pragma once

#include "link/KzSkrivoTransport.h"

// Turns the tablet's transport commands into keys typed into the host application: its
// windows are brought to the front and get space (play), j (rewind) or l (fast forward).
// Each event returns once the key has gone out; every failure ends it quietly.
class KzSkrivoDelegate final : public KzSkrivoTransport {
public:
  KzSkrivoDelegate() = default;

  bool hasPlayEvent() const override { return true; }
  bool hasRewindEvent() const override { return true; }
  bool hasFastForwardEvent() const override { return true; }

  void skrivoPlayEvent() override;
  void skrivoRewindEvent() override;
  void skrivoFastForwardEvent() override;
};
