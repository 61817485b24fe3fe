#include "acf/CACFUnknown.h"

#include "acf/ACFIdentifiers.h"

std::atomic<int32_t> CACFUnknown::m_ActiveObjects{0};

CACFUnknown::CACFUnknown(IACFUnknown* pUnkOuter)
    : m_PrivateUnknown(*this), m_pUnkControlling(pUnkOuter ? pUnkOuter : &m_PrivateUnknown) {
  m_ActiveObjects.fetch_add(1, std::memory_order_seq_cst);
}

CACFUnknown::~CACFUnknown() { m_ActiveObjects.fetch_sub(1, std::memory_order_seq_cst); }

ACFRESULT CACFUnknown::InitializeInstance(IACFUnknown*) { return ACF_OK; }

void CACFUnknown::FinalRelease() {}

void CACFUnknown::ReclaimMemory() { delete this; }

ACFRESULT CACFUnknown::InternalQueryInterface(const _acfUID& iid, void** ppOut) {
  if (!ppOut) {
    return ACF_E_INVALIDARG;
  }
  *ppOut = nullptr;
  if (iid == IID_IACFUnknown) {
    *ppOut = &m_PrivateUnknown;
    InternalAddRef();
    return ACF_OK;
  }
  return ACF_E_NOINTERFACE;
}

uint32_t CACFUnknown::InternalAddRef() { return m_RefCount.fetch_add(1, std::memory_order_seq_cst) + 1; }

uint32_t CACFUnknown::InternalRelease() {
  const uint32_t remaining = m_RefCount.fetch_sub(1, std::memory_order_seq_cst) - 1;
  if (remaining == 0) {
    FinalRelease();
    ReclaimMemory();
  }
  return remaining;
}

int32_t CACFUnknown::GetActiveObjectCount() { return m_ActiveObjects.load(std::memory_order_seq_cst); }

ACFRESULT CACFUnknown::PrivateUnknown::QueryInterface(const _acfUID& iid, void** ppOut) {
  return m_Owner.InternalQueryInterface(iid, ppOut);
}

uint32_t CACFUnknown::PrivateUnknown::AddRef() { return m_Owner.InternalAddRef(); }

uint32_t CACFUnknown::PrivateUnknown::Release() { return m_Owner.InternalRelease(); }
