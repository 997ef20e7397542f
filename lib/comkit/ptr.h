#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace telo::comkit {

// Owns one reference to a COM object.
template <typename T>
class Ptr {
 public:
  Ptr() = default;
  // Takes a reference of its own.
  explicit Ptr(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  // Takes over the reference the caller holds, as one a function handed out.
  static Ptr Adopt(T* p) {
    Ptr out;
    out.p_ = p;
    return out;
  }
  Ptr(const Ptr& other) : Ptr(other.p_) {}
  Ptr(Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ptr& operator=(Ptr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ptr() { reset(); }

  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  T** put() {
    reset();
    return &p_;
  }
  // The same slot for QueryInterface and the creation functions.
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  T* detach() { return std::exchange(p_, nullptr); }
  // Hands the caller a reference of its own, as an interface's getter does.
  void copyTo(T** out) const {
    *out = p_;
    if (p_ != nullptr) p_->AddRef();
  }

 private:
  T* p_ = nullptr;
};

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const wchar_t* text) : s_(SysAllocString(text)) {}
  Bstr(const wchar_t* text, UINT length) : s_(SysAllocStringLen(text, length)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) {
      SysFreeString(s_);
      s_ = std::exchange(other.s_, nullptr);
    }
    return *this;
  }
  ~Bstr() { SysFreeString(s_); }
  BSTR get() const { return s_; }
  BSTR* put() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  BSTR detach() { return std::exchange(s_, nullptr); }

 private:
  BSTR s_ = nullptr;
};

}  // namespace telo::comkit
