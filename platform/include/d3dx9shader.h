// <d3dx9shader.h>: shader byte code, its constant table and its sampler list (D3DX 9).
//
// The byte code the layer's compiler makes (ID3DXEffectCompiler::CompileShader) is a Direct3D 9
// token stream: the version token of the profile, a "CTAB" comment block holding the constant
// table in the platform's layout (D3DXSHADER_CONSTANTTABLE and the records below), a comment
// block "GLSL" holding the program the GL device runs (split over several such blocks when it
// is longer than one comment can hold), and the end token. It carries no instruction tokens:
// CreateVertexShader / CreatePixelShader of the GL device take the program from the comment.
//
// Ownership: every interface handed out carries one reference; the caller releases it.
// Threading: the objects may be used from any thread, one thread at a time.
// Errors: D3D_OK, D3DERR_INVALIDCALL for a bad argument or an unknown constant name,
// E_OUTOFMEMORY.
#pragma once

#include <d3d9.h>

#define D3DXERR_INVALIDDATA MAKE_HRESULT(1, 0x876, 2905)  // 0x88760B59

// ---- compile flags (the layer accepts all of them and honours none but the profile) -------

#define D3DXSHADER_DEBUG 0x00000001
#define D3DXSHADER_SKIPVALIDATION 0x00000002
#define D3DXSHADER_SKIPOPTIMIZATION 0x00000004
#define D3DXSHADER_PACKMATRIX_ROWMAJOR 0x00000008
#define D3DXSHADER_PACKMATRIX_COLUMNMAJOR 0x00000010
#define D3DXSHADER_PARTIALPRECISION 0x00000020
#define D3DXSHADER_FORCE_VS_SOFTWARE_NOOPT 0x00000040
#define D3DXSHADER_FORCE_PS_SOFTWARE_NOOPT 0x00000080
#define D3DXSHADER_NO_PRESHADER 0x00000100
#define D3DXSHADER_AVOID_FLOW_CONTROL 0x00000200
#define D3DXSHADER_PREFER_FLOW_CONTROL 0x00000400

// A constant or a parameter named by its text (the only kind of handle the layer hands out).
typedef const char* D3DXHANDLE;
typedef D3DXHANDLE* LPD3DXHANDLE;

// A preprocessor definition given to a compiler; an array of them ends with a null Name.
typedef struct _D3DXMACRO {
    LPCSTR Name;
    LPCSTR Definition;
} D3DXMACRO, *LPD3DXMACRO;

// ---- ID3DXBuffer --------------------------------------------------------------------------

DEFINE_GUID(IID_ID3DXBuffer, 0x8ba5fb08, 0x5195, 0x40e2, 0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02);

// A block of bytes (byte code, message text); the pointer stays valid while the buffer lives.
struct ID3DXBuffer : public IUnknown {
    virtual LPVOID WINAPI GetBufferPointer() = 0;
    virtual DWORD WINAPI GetBufferSize() = 0;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

// ---- ID3DXInclude (implemented by the program) --------------------------------------------

typedef enum _D3DXINCLUDE_TYPE {
    D3DXINC_LOCAL = 0,   // #include "name"
    D3DXINC_SYSTEM = 1,  // #include <name>
    D3DXINC_FORCE_DWORD = 0x7fffffff
} D3DXINCLUDE_TYPE;

// The program's source of included files. Open hands out the bytes of the named file (parent:
// the bytes of the file that includes it); every successful Open is matched by one Close of the
// same bytes, before the compiler's call returns. A failed Open fails the compiler's call.
struct ID3DXInclude {
    virtual HRESULT WINAPI Open(D3DXINCLUDE_TYPE type, LPCSTR name, LPCVOID parent, LPCVOID* data,
                                UINT* bytes) = 0;
    virtual HRESULT WINAPI Close(LPCVOID data) = 0;

protected:
    ~ID3DXInclude() {}
};
typedef ID3DXInclude* LPD3DXINCLUDE;

// ---- the constant table (layout of the "CTAB" comment) ------------------------------------

typedef enum _D3DXREGISTER_SET {
    D3DXRS_BOOL = 0,
    D3DXRS_INT4 = 1,
    D3DXRS_FLOAT4 = 2,
    D3DXRS_SAMPLER = 3,
    D3DXRS_FORCE_DWORD = 0x7fffffff
} D3DXREGISTER_SET;

typedef enum _D3DXPARAMETER_CLASS {
    D3DXPC_SCALAR = 0,
    D3DXPC_VECTOR = 1,
    D3DXPC_MATRIX_ROWS = 2,
    D3DXPC_MATRIX_COLUMNS = 3,
    D3DXPC_OBJECT = 4,
    D3DXPC_STRUCT = 5,
    D3DXPC_FORCE_DWORD = 0x7fffffff
} D3DXPARAMETER_CLASS;

typedef enum _D3DXPARAMETER_TYPE {
    D3DXPT_VOID = 0,
    D3DXPT_BOOL = 1,
    D3DXPT_INT = 2,
    D3DXPT_FLOAT = 3,
    D3DXPT_STRING = 4,
    D3DXPT_TEXTURE = 5,
    D3DXPT_TEXTURE1D = 6,
    D3DXPT_TEXTURE2D = 7,
    D3DXPT_TEXTURE3D = 8,
    D3DXPT_TEXTURECUBE = 9,
    D3DXPT_SAMPLER = 10,
    D3DXPT_SAMPLER1D = 11,
    D3DXPT_SAMPLER2D = 12,
    D3DXPT_SAMPLER3D = 13,
    D3DXPT_SAMPLERCUBE = 14,
    D3DXPT_PIXELSHADER = 15,
    D3DXPT_VERTEXSHADER = 16,
    D3DXPT_PIXELFRAGMENT = 17,
    D3DXPT_VERTEXFRAGMENT = 18,
    D3DXPT_UNSUPPORTED = 19,
    D3DXPT_FORCE_DWORD = 0x7fffffff
} D3DXPARAMETER_TYPE;

// Offsets are in bytes from the start of the table (the word after the "CTAB" four-cc).
typedef struct _D3DXSHADER_CONSTANTTABLE {
    DWORD Size;          // sizeof(D3DXSHADER_CONSTANTTABLE)
    DWORD Creator;       // offset of the creator's name
    DWORD Version;       // the shader's version token
    DWORD Constants;     // number of D3DXSHADER_CONSTANTINFO records
    DWORD ConstantInfo;  // offset of the records
    DWORD Flags;         // the compile flags
    DWORD Target;        // offset of the profile name
} D3DXSHADER_CONSTANTTABLE, *LPD3DXSHADER_CONSTANTTABLE;

typedef struct _D3DXSHADER_CONSTANTINFO {
    DWORD Name;          // offset of the constant's name
    WORD RegisterSet;    // D3DXREGISTER_SET
    WORD RegisterIndex;
    WORD RegisterCount;
    WORD Reserved;
    DWORD TypeInfo;      // offset of its D3DXSHADER_TYPEINFO
    DWORD DefaultValue;  // offset of its default register contents (RegisterCount x 4 floats), 0: none
} D3DXSHADER_CONSTANTINFO, *LPD3DXSHADER_CONSTANTINFO;

typedef struct _D3DXSHADER_TYPEINFO {
    WORD Class;             // D3DXPARAMETER_CLASS
    WORD Type;              // D3DXPARAMETER_TYPE
    WORD Rows;
    WORD Columns;
    WORD Elements;          // array length, 1 for a single value
    WORD StructMembers;
    DWORD StructMemberInfo; // offset of StructMembers D3DXSHADER_STRUCTMEMBERINFO records
} D3DXSHADER_TYPEINFO, *LPD3DXSHADER_TYPEINFO;

typedef struct _D3DXSHADER_STRUCTMEMBERINFO {
    DWORD Name;
    DWORD TypeInfo;
} D3DXSHADER_STRUCTMEMBERINFO, *LPD3DXSHADER_STRUCTMEMBERINFO;

// ---- ID3DXConstantTable -------------------------------------------------------------------

DEFINE_GUID(IID_ID3DXConstantTable, 0xab3c758f, 0x093e, 0x4356, 0xb7, 0x62, 0x4d, 0xb1, 0x8f, 0x1b, 0x3a, 0x01);

// The constants of one compiled shader. Values go to the device's vertex or pixel shader
// constants (by the kind of the shader), through SetVertexShaderConstantF /
// SetPixelShaderConstantF.
struct ID3DXConstantTable : public IUnknown {
    // The table in the layout of the "CTAB" comment.
    virtual LPVOID WINAPI GetBufferPointer() = 0;
    virtual DWORD WINAPI GetBufferSize() = 0;
    // Writes the default value of every constant that has one (an initializer in the source, or
    // a value given to the compiler with SetValue).
    virtual HRESULT WINAPI SetDefaults(IDirect3DDevice9* device) = 0;
    // Writes `bytes` bytes of values of the constant named `constant`, in its own type (floats
    // for float constants, ints for int constants, BOOLs for bool constants, matrices row by
    // row, array elements and struct members in order); more bytes than the constant holds are
    // cut to its size. D3DERR_INVALIDCALL for an unknown name, a sampler, or null arguments.
    virtual HRESULT WINAPI SetValue(IDirect3DDevice9* device, D3DXHANDLE constant, LPCVOID data, UINT bytes) = 0;
};
typedef ID3DXConstantTable* LPD3DXCONSTANTTABLE;

#ifdef __cplusplus
extern "C" {
#endif

// The names of the samplers a shader uses, in register order: samplers[i] is the sampler of
// register i (null for a register below the highest that no sampler takes). *count = the
// highest register used + 1 (at most 16); entries 0 to *count - 1 are written, and `samplers`
// may be null to ask for the count only. The names point into the byte code and live as long
// as it does. D3DERR_INVALIDCALL for null arguments or a malformed token stream.
HRESULT WINAPI D3DXGetShaderSamplers(const DWORD* function, LPCSTR* samplers, UINT* count);

#ifdef __cplusplus
}
#endif
