// Inside the layer: the reference-counting base of the layer's COM objects, shared by the GL
// device and the recording device.
#pragma once

#include <d3d9.h>

#include <atomic>
#include <initializer_list>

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

inline bool oneOf(REFIID riid, std::initializer_list<const GUID*> ids) {
    for (const GUID* id : ids)
        if (riid == *id) return true;
    return false;
}

}  // namespace d3d
}  // namespace trv
