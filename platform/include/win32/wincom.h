// COM basics: IUnknown, the interface-declaration macros, GUID definitions, and the apartment
// calls CoInitialize / CoUninitialize.
//
// Objects handed out by the layer are reference counted: every pointer returned to the caller
// holds one reference, AddRef adds one, Release drops one and returns the count left (the object
// is destroyed when it reaches 0). QueryInterface answers S_OK with a new reference or
// E_NOINTERFACE with a null pointer.
#pragma once

#include "wintypes.h"

#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define STDAPI extern "C" HRESULT
#define STDAPI_(type) extern "C" type
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define THIS_
#define THIS void
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base
#define interface struct

// A GUID constant usable from every translation unit (one definition, C++17 inline variable).
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// The interface id of an interface type: __uuidof(IFoo) reads IID_IFoo.
#define __uuidof(iface) IID_##iface

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    virtual ~IUnknown() {}
};
typedef IUnknown* LPUNKNOWN;

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)

#ifdef __cplusplus
extern "C" {
#endif

// Enters the calling thread into COM. S_OK the first time on a thread, S_FALSE on every nested
// call (each one still needs its CoUninitialize). The reserved argument must be null
// (E_INVALIDARG otherwise). Per thread; no locking needed.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// Leaves COM once; extra calls on a thread that is not initialised do nothing.
void CoUninitialize(void);

#ifdef __cplusplus
}
#endif
