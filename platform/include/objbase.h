// <objbase.h>: COM (IUnknown in unknwn.h, the apartment calls in win32/wincom.h): object
// creation from the layer's class table, task memory, BSTR and VARIANT, property bags and
// monikers.
//
// CoCreateInstance knows the classes the layer implements (the filter graph, the capture graph
// builder, the system device enumerator); every other class answers REGDB_E_CLASSNOTREG. None
// of them can be aggregated (CLASS_E_NOAGGREGATION for an outer object). All of them may be used
// from any thread; CoInitialize is not required first.
#pragma once

#include "unknwn.h"
#include "windows.h"

#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0u)

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// A counted wide string: the length in bytes lies in the 4 bytes before the characters, which
// end with a 0 character. Made by SysAllocString, freed by SysFreeString (null is allowed).
typedef OLECHAR* BSTR;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// {0000010C-0000-0000-C000-000000000046}
extern const GUID IID_IPersist;
// {0000000F-0000-0000-C000-000000000046}
extern const GUID IID_IMoniker;
// {00000102-0000-0000-C000-000000000046}
extern const GUID IID_IEnumMoniker;
// {55272A00-42CB-11CE-8135-00AA004BB851}
extern const GUID IID_IPropertyBag;

#ifdef __cplusplus
extern "C" {
#endif

// Task memory: blocks that travel between objects (media type formats); CoTaskMemFree takes null.
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID block);

// A BSTR holding a copy of `text` (null gives null); SysFreeString frees one (null does nothing).
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);
// Characters of a BSTR without the terminator; 0 for null.
UINT SysStringLen(BSTR text);

#ifdef __cplusplus
}
#endif

// ---- VARIANT --------------------------------------------------------------------------------

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI4 = 19,
};
typedef unsigned short VARTYPE;

// A tagged value. VariantInit makes it VT_EMPTY; VariantClear frees what it holds (a BSTR, an
// interface reference) and makes it VT_EMPTY again.
typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        SHORT iVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
} VARIANT;
typedef VARIANT VARIANTARG;

#ifdef __cplusplus
extern "C" {
#endif
void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);
#ifdef __cplusplus
}
#endif

// ---- persistence, property bags, monikers ---------------------------------------------------

struct IPersist : public IUnknown {
    STDMETHOD(GetClassID)(CLSID* classId) = 0;
};

struct IErrorLog;
struct IBindCtx;

// Named values of an object. Read fills `value` (which the caller has VariantInit'ed and later
// VariantClear's); a name the bag does not hold answers E_INVALIDARG.
struct IPropertyBag : public IUnknown {
    STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) = 0;
    STDMETHOD(Write)(LPCOLESTR name, VARIANT* value) = 0;
};

// A name of an object the layer can make. BindToObject makes a new object and hands out the
// interface asked for; BindToStorage hands out its IPropertyBag (FriendlyName). The bind
// context and the moniker to the left are not used and may be null.
struct IMoniker : public IUnknown {
    STDMETHOD(BindToObject)(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
    STDMETHOD(BindToStorage)(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
};

// A list of monikers. Next hands out up to `count` monikers (each with a reference for the
// caller), S_OK when it gave all of them, S_FALSE when the list ended first; Skip answers S_FALSE
// when it ran past the end.
struct IEnumMoniker : public IUnknown {
    STDMETHOD(Next)(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumMoniker** copy) = 0;
};

// Makes an object of a class of the layer's table (above). `context` is not used.
HRESULT CoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
