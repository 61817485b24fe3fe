#pragma once

#include "acf/ACFTypes.h"

#include <utility>

// Holds one reference to a host or kit object and gives it back on reset,
// destruction and every way out. Using it, or detaching, while it is empty
// throws the bare code ACF_E_POINTER.
template <class T>
class ACFPtr {
public:
  ACFPtr() = default;
  // Takes a reference of its own to `object`.
  explicit ACFPtr(T* object) : m_p(object) {
    if (m_p) {
      m_p->AddRef();
    }
  }
  ACFPtr(const ACFPtr& other) : ACFPtr(other.m_p) {}
  ACFPtr(ACFPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ACFPtr& operator=(ACFPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~ACFPtr() { reset(); }

  // Adopts a reference the caller already holds.
  static ACFPtr attach(T* object) {
    ACFPtr ptr;
    ptr.m_p = object;
    return ptr;
  }

  void reset() {
    if (T* old = std::exchange(m_p, nullptr)) {
      old->Release();
    }
  }

  // Gives the reference to the caller and empties this pointer.
  T* detach() {
    T* object = checked();
    m_p = nullptr;
    return object;
  }

  // The slot for a call that hands back a referenced object; empties first.
  T** put() {
    reset();
    return &m_p;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  T* get() const { return m_p; }
  T* operator->() const { return checked(); }
  T& operator*() const { return *checked(); }
  explicit operator bool() const { return m_p != nullptr; }

private:
  T* checked() const {
    if (!m_p) {
      throw ACF_E_POINTER;
    }
    return m_p;
  }

  T* m_p = nullptr;
};
