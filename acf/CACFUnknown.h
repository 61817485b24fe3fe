#pragma once

#include "acf/ACFInterfaces.h"

#include <atomic>

// Reference counting and interface lookup for the module's component objects.
// An object made alone is controlled by its own inner unknown; an aggregated
// one by the outer unknown given at construction.
class CACFUnknown {
public:
  explicit CACFUnknown(IACFUnknown* pUnkOuter = nullptr);
  CACFUnknown(const CACFUnknown&) = delete;
  CACFUnknown& operator=(const CACFUnknown&) = delete;

  // Slot order matters to subclasses written against the host's kit.
  virtual ~CACFUnknown();
  virtual ACFRESULT InitializeInstance(IACFUnknown* pUnkHost);
  virtual void FinalRelease();
  virtual void ReclaimMemory();
  virtual ACFRESULT InternalQueryInterface(const _acfUID& iid, void** ppOut);
  virtual uint32_t InternalAddRef();
  virtual uint32_t InternalRelease();

  IACFUnknown* GetControllingUnknown() const { return m_pUnkControlling; }
  IACFUnknown* GetPrivateUnknown() { return &m_PrivateUnknown; }

  // Objects of the kit alive in the process: effect objects and class factories.
  static int32_t GetActiveObjectCount();

protected:
  static std::atomic<int32_t> m_ActiveObjects;

private:
  // The inner unknown: forwards to the internal operations.
  class PrivateUnknown final : public IACFUnknown {
  public:
    explicit PrivateUnknown(CACFUnknown& owner) : m_Owner(owner) {}
    ACFRESULT QueryInterface(const _acfUID& iid, void** ppOut) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

  private:
    CACFUnknown& m_Owner;
  };

  std::atomic<uint32_t> m_RefCount{0};
  PrivateUnknown m_PrivateUnknown;
  IACFUnknown* m_pUnkControlling;
};

// Declares a subclass's QueryInterface, AddRef and Release, forwarding them to
// the controlling unknown.
#define ACF_FORWARD_UNKNOWN_TO_CONTROLLER                                                                   \
  ACFRESULT QueryInterface(const _acfUID& iid, void** ppOut) override {                                     \
    return GetControllingUnknown()->QueryInterface(iid, ppOut);                                             \
  }                                                                                                         \
  uint32_t AddRef() override { return GetControllingUnknown()->AddRef(); }                                   \
  uint32_t Release() override { return GetControllingUnknown()->Release(); }
