// COM without WRL: an owning interface pointer, the IUnknown half of the shell's own COM objects, and
// handler objects made from a lambda for WebView2's one-method completion and event interfaces.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

#include "tessel/fatal.hpp"

namespace tessel::win32 {

// Owns one reference.
template <typename T> class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_)
            p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller already holds.
    static ComPtr adopt(T* p) {
        ComPtr out;
        out.p_ = p;
        return out;
    }

    void reset() {
        if (p_)
            std::exchange(p_, nullptr)->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out parameter: drops what is held first.
    T** put() {
        reset();
        return &p_;
    }

    // The same object through another of its interfaces; empty when it has none.
    template <typename U> ComPtr<U> query(const IID& iid) const {
        ComPtr<U> out;
        if (p_)
            p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

  private:
    T* p_ = nullptr;
};

// A C++ exception must not unwind into the web view's code: it ends the program as a fatal stop does.
template <typename Body> HRESULT contained(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        end_with_fatal_stop(e.what());
    } catch (...) {
        end_with_fatal_stop("unknown error in a web view callback");
    }
}

// An object of the shell's handed to the system through `Interface`: answers QueryInterface for IUnknown
// and the interfaces implements() names, and deletes itself with its last reference, which may go on
// another thread.
template <typename Interface> class ComObject : public Interface {
  public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) final {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || implements(riid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() final { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() final {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;

  private:
    virtual bool implements(REFIID riid) const = 0;

    std::atomic<ULONG> refs_{1};
};

template <typename Interface, typename Method> class Handler;

template <typename Interface, typename... Args>
class Handler<Interface, HRESULT (Interface::*)(Args...)> final : public ComObject<Interface> {
  public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> body) : iid_(iid), body_(std::move(body)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        return contained([&] { return body_(args...); });
    }

  private:
    ~Handler() override = default;
    bool implements(REFIID riid) const override { return IsEqualIID(riid, iid_); }

    const IID& iid_;
    std::function<HRESULT(Args...)> body_;
};

// A handler for `Interface` (its IID given, as mingw has no __uuidof for these) that runs `body`.
template <typename Interface, typename Body> ComPtr<Interface> make_handler(const IID& iid, Body&& body) {
    using Made = Handler<Interface, decltype(&Interface::Invoke)>;
    return ComPtr<Interface>::adopt(new Made(iid, std::forward<Body>(body)));
}

} // namespace tessel::win32
