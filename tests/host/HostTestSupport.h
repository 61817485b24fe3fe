#pragma once

// What the reference host's tests share: the test module loaded into a recorder.
#include "host/Module.h"
#include "host/ReferenceHost.h"
#include "testmodule/TestIdentifiers.h"

namespace skrivotest {

// The test module with a host object and its identifiers named in the recorder.
struct LoadedTestModule {
  LoadedTestModule() : module(TESTMODULE_BUNDLE), host(recorder.make<host::ReferenceHost>("host")) {
    using namespace testmodule;
    for (const auto& [uid, name] : {std::pair{VendorID, "VendorID"},
                                    {PluginID, "PluginID"},
                                    {EffectID, "EffectID"},
                                    {ClassID, "ClassID"},
                                    {InvertParameterID, "InvertParameterID"},
                                    {InvertLayoutID, "InvertLayoutID"},
                                    {LabelParameterID, "LabelParameterID"},
                                    {LabelGroupID, "LabelGroupID"},
                                    {LabelLayoutID, "LabelLayoutID"}}) {
      recorder.names().add(uid, name);
    }
  }

  host::Module module;
  host::Recorder recorder;
  host::ReferenceHost& host;
};

} // namespace skrivotest
