// <unknwn.h>: IUnknown, the base of every COM-style interface of the layer.
//
// Interfaces are C++ classes of pure virtual operations. Reference counts follow COM: AddRef and
// Release return the new count of the interface they are called on (each interface of an object
// may count for itself); the object goes when all of its counts reach 0. QueryInterface hands
// out an interface with its count raised, or E_NOINTERFACE and a null pointer.
#pragma once

#include "windows.h"

#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define E_ACCESSDENIED ((HRESULT)0x80070005u)

// {00000000-0000-0000-0000-000000000000}
extern const GUID GUID_NULL;
// {00000000-0000-0000-C000-000000000046}
extern const GUID IID_IUnknown;

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID iid, void** object) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

protected:
    ~IUnknown() {}
};
typedef IUnknown* LPUNKNOWN;
