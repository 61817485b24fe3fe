#pragma once

#include "host/Definitions.h"

namespace host {

// The host object handed to a module's entry points: it answers
// IID_IACFDefinition and IID_IACFComponentFactory, and its component factory
// makes the plug-in, effect, parameter and layout definitions, all recorded in
// `recorder`. Make it with recorder.make<ReferenceHost>("host").
class ReferenceHost final : public Definition<IACFDefinition>, public IACFComponentFactory {
public:
  using Definition::Definition;

  HOST_RECORDED_UNKNOWN

  ACFRESULT CreateComponent(const _acfUID& componentID, IACFUnknown* pUnkOuter, const _acfUID& iid,
                            void** ppOut) override;

  // The pointer a module's entry points receive.
  IACFUnknown* unknown() { return static_cast<IACFUnknown*>(static_cast<IACFDefinition*>(this)); }

protected:
  Faces faces() override;
  bool lent() const override { return true; }

private:
  RecordedObject* makeComponent(const _acfUID& componentID);
};

} // namespace host
