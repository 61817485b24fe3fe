#pragma once

// An effect object of the module made in this process, as the reference host
// makes one, over an in-process MIDI service whose destination "Skrivo" stands
// for the tablet.

#include "acf/ACFIdentifiers.h"
#include "acf/ACFPtr.h"
#include "host/ReferenceHost.h"
#include "host/RenderObjects.h"
#include "MidiTestDouble.h"
#include "plugin/SkrivoTC_Identifiers.h"
#include "effect/SkrivoTC_SharedState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EntryPoints.h"
#include "SceneSupport.h"

namespace skrivotest {

// What a host call made to fail by a test returns: no code of the system's own.
constexpr ACFRESULT injectedCode = static_cast<ACFRESULT>(0x80001234u);

class EffectFixture : public ::testing::Test {
public:
  EffectFixture();
  ~EffectFixture() override;

  // A new effect from the class factory, as IAVXEffect.
  ACFPtr<IAVXEffect> createEffect();

  // What reached the tablet, one digit string per timecode sent. The link
  // sends what was posted before it goes, so call this once every effect
  // object is released.
  std::vector<std::string> sentTimecodes() const;

  void addModuleNames();

  std::shared_ptr<skrivotest::TestMidiService> midi = std::make_shared<skrivotest::TestMidiService>();
  platform::midi::EndpointRef tablet = midi->addDestination("Skrivo");
  host::Recorder recorder;
  host::ReferenceHost& referenceHost = recorder.make<host::ReferenceHost>("host");
};

} // namespace skrivotest
