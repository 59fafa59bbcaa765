// <d3dx9effect.h>: the effect compiler (D3DX 9): HLSL effect files compiled into shader byte
// code (see d3dx9shader.h), with parameters turned into compile-time literals.
//
// HLSL is compiled by glslang (its HLSL front end in the DirectX 9 compatible mode) to SPIR-V
// and by SPIRV-Cross to GLSL; the constant table and the sampler list come from SPIRV-Cross's
// reflection. The effect framework's own blocks (techniques and passes, sampler_state
// initialisers, annotations, texture, string and shader variables) are taken out of the source
// when the compiler is created, and untyped samplers get the type their use gives them.
//
// Constant registers follow the platform: every constant used by the function takes whole
// float registers from c0 up (or at its register(cN)), in declaration order; a matrix takes one
// register per column (per row when row_major); each array element starts a register. Int and
// bool parameters that are not literals live in float registers as on the platform. Samplers
// take s0 up (or their register(sN)) in declaration order.
//
// Ownership, threading and errors as in d3dx9shader.h. Messages come back in an ID3DXBuffer of
// text in the platform's style, "file(line,col): error: message", where the file is empty for
// the effect file itself and the name given to #include for an included file.
#pragma once

#include "d3dx9shader.h"

DEFINE_GUID(IID_ID3DXEffectCompiler, 0x51b8a949, 0x1a31, 0x47e6, 0xbe, 0xa0, 0x4b, 0x30, 0xdb, 0x53, 0xf1, 0xe0);

struct ID3DXEffectCompiler : public IUnknown {
    // Makes the top-level parameter `parameter` a compile-time literal (TRUE) or a constant of
    // the constant table again (FALSE). A literal takes the value last given with SetValue, or
    // its initializer, or zero; the following CompileShader calls compile it in as that value.
    // D3DERR_INVALIDCALL for a name the effect does not declare or a parameter that cannot be
    // a literal (a struct, a sampler).
    virtual HRESULT WINAPI SetLiteral(D3DXHANDLE parameter, BOOL literal) = 0;
    // The value of a parameter, in its own type as ID3DXConstantTable::SetValue takes it; cut to
    // the parameter's size. A literal compiles with it; any other parameter gets it as its
    // default value in the constant table.
    virtual HRESULT WINAPI SetValue(D3DXHANDLE parameter, LPCVOID data, UINT bytes) = 0;
    // Compiles the function `function` for `profile` (vs_1_1 .. vs_3_0, vs_2_sw, ps_1_1 ..
    // ps_3_0, ps_2_sw). On success *shader receives the byte code and *constantTable (when asked
    // for) its constant table; *errors receives the messages when the compile fails (null on
    // success). E_FAIL when the function does not compile, D3DERR_INVALIDCALL for bad arguments
    // or an unknown profile.
    virtual HRESULT WINAPI CompileShader(D3DXHANDLE function, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                                         LPD3DXBUFFER* errors, LPD3DXCONSTANTTABLE* constantTable) = 0;
};
typedef ID3DXEffectCompiler* LPD3DXEFFECTCOMPILER;

#ifdef __cplusplus
extern "C" {
#endif

// Makes a compiler from the whole effect file `source` (`length` bytes): includes are read
// through `include` (null: an #include fails), the macros are defined before the first line.
// Flags are accepted and ignored. On failure (an include that does not open, a malformed
// effect block) *errors receives the messages and the result is E_FAIL.
HRESULT WINAPI D3DXCreateEffectCompiler(LPCSTR source, UINT length, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                        DWORD flags, LPD3DXEFFECTCOMPILER* compiler, LPD3DXBUFFER* errors);

#ifdef __cplusplus
}
#endif
