#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleidl.h>
#include <objsafe.h>

#include <atomic>
#include <tuple>
#include <type_traits>

// The toolchain's headers name no IID for this interface's __uuidof.
__CRT_UUID_DECL(IObjectSafety, 0xcb5bdc81, 0x93c1, 0x11cf, 0x8f, 0x20, 0x00, 0x80, 0x5f, 0x2c, 0xd0, 0x64)

namespace telo::com {

// Objects alive in this module; the module may unload only when none is.
std::atomic<long>& LiveObjects();

// The interface an interface derives from, when a caller may ask for that
// base by its own IID (IDispatch of a dual interface, IOleWindow of the
// in-place interfaces, ...). None by default.
template <typename I>
struct BaseOf {
  using type = void;
};
template <> struct BaseOf<IViewObject2> { using type = IViewObject; };
template <> struct BaseOf<IOleInPlaceObject> { using type = IOleWindow; };
template <> struct BaseOf<IOleInPlaceActiveObject> { using type = IOleWindow; };
template <> struct BaseOf<IPersistStreamInit> { using type = IPersist; };
template <> struct BaseOf<IPersistStorage> { using type = IPersist; };
template <> struct BaseOf<IPersistPropertyBag> { using type = IPersist; };
template <> struct BaseOf<IProvideClassInfo2> { using type = IProvideClassInfo; };

// Answers QueryInterface for IUnknown and every listed interface (and their
// bases), and counts references. Derived classes implement the interfaces'
// methods only.
template <typename... Interfaces>
class Object : public Interfaces... {
 public:
  Object() { ++LiveObjects(); }
  virtual ~Object() { --LiveObjects(); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this));
    } else {
      (Match<Interfaces>(iid, out) || ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  template <typename I>
  bool Match(REFIID iid, void** out) {
    if (iid == __uuidof(I)) {
      *out = static_cast<I*>(this);
      return true;
    }
    using Base = typename BaseOf<I>::type;
    if constexpr (!std::is_void_v<Base>) {
      if (iid == __uuidof(Base)) {
        *out = static_cast<Base*>(static_cast<I*>(this));
        return true;
      }
    }
    return false;
  }

  std::atomic<ULONG> refs_{1};
};

}  // namespace telo::com
