// Inside the layer: the reference-counting base of the layer's COM objects, shared by the GL
// device and the recording device.
#pragma once

#include <d3d9.h>

#include <atomic>
#include <initializer_list>
#include <mutex>

namespace trv {
namespace d3d {

// Implements IUnknown for an interface I: one reference at creation, QueryInterface answers
// IUnknown and the ids `isA` accepts.
template <class I>
class ComObject : public I {
public:
    virtual ~ComObject() {}

    HRESULT WINAPI QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || isA(riid)) {
            *object = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return ++m_refs; }
    ULONG WINAPI Release() override {
        ULONG left = --m_refs;
        if (left == 0) finalRelease();
        return left;
    }
    ULONG refs() const { return m_refs.load(); }

protected:
    virtual bool isA(REFIID riid) = 0;
    // Called when the count reaches zero; deletes the object unless a subclass keeps it.
    virtual void finalRelease() { delete this; }
    std::atomic<ULONG> m_refs{1};
};

// What a device binds (textures, surfaces, buffers, declarations, shaders) keeps it alive: each
// binding holds a reference of the device's own, counted with the program's.
class Bindable {
public:
    // The device binds the object (under the device's lock).
    virtual void addBinding() = 0;
    // The device lets go of a binding; the object is destroyed when no reference is left.
    virtual void removeBinding() = 0;

protected:
    ~Bindable() {}
};

// Reference counting of an object a device binds. The object holds a reference to its device
// while the program holds the object; once only the device's bindings are left it lets go of
// it, so a device the program has released is destroyed (and drops its bindings) even with
// objects still bound. An object made with a null device belongs to the device: its bindings
// are not counted and it holds no reference to the device.
template <class I>
class BindableObject : public ComObject<I>, public Bindable {
public:
    explicit BindableObject(IUnknown* device) : m_owner(device), m_holdsOwner(device != nullptr) {
        if (m_owner) m_owner->AddRef();
    }
    ULONG WINAPI AddRef() override {
        auto guard = bindingLock();
        ULONG n = ++this->m_refs;
        if (m_owner && !m_holdsOwner && n > m_bindings) {
            // The program holds it again (through a Get call).
            m_holdsOwner = true;
            m_owner->AddRef();
        }
        return n;
    }
    ULONG WINAPI Release() override {
        IUnknown* letGo = nullptr;
        ULONG n;
        {
            auto guard = bindingLock();
            if (this->m_refs == 0) return 0;
            n = --this->m_refs;
            if (n && n == m_bindings && m_holdsOwner) {
                m_holdsOwner = false;
                letGo = m_owner;
            }
        }
        if (n == 0) {
            IUnknown* owner = m_holdsOwner ? m_owner : nullptr;
            this->finalRelease();
            if (owner) owner->Release();
        } else if (letGo) {
            letGo->Release();
        }
        return n;
    }
    void addBinding() override {
        if (!m_owner) return;
        auto guard = bindingLock();
        ++this->m_refs;
        ++m_bindings;
    }
    void removeBinding() override {
        if (!m_owner) return;
        {
            auto guard = bindingLock();
            --m_bindings;
        }
        Release();
    }

protected:
    // The device's lock under which bindings change (an empty lock where there is none).
    virtual std::unique_lock<std::recursive_mutex> bindingLock() = 0;

private:
    IUnknown* m_owner;
    ULONG m_bindings = 0;
    bool m_holdsOwner;
};

inline bool oneOf(REFIID riid, std::initializer_list<const GUID*> ids) {
    for (const GUID* id : ids)
        if (riid == *id) return true;
    return false;
}

}  // namespace d3d
}  // namespace trv
