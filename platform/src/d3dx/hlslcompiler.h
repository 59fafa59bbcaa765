// Inside the layer: one HLSL function compiled for a Direct3D 9 profile, through glslang (its
// HLSL front end in the DirectX 9 compatible mode) to SPIR-V and through SPIRV-Cross to the GLSL
// the GL device runs (see d3d9/shaderpath.h for what that GLSL keeps), with the constants and
// samplers the function uses laid out in the platform's registers.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "d3dx/bytecode.h"

namespace trv {
namespace d3dx {

struct ShaderProfile {
    std::string name;
    bool vertex = true;
    unsigned major = 2, minor = 0;
    DWORD version = 0;             // the version token
    unsigned constantRegisters = 0;  // float registers the profile has
    unsigned samplers = 0;         // sampler registers (none for vertex shaders here)
};

// "vs_2_0", "ps_1_4", "vs_2_sw", ...; false for anything else.
bool parseProfile(const char* profile, ShaderProfile* out);

// A message of the compiler about a line of the source (0: no line); the column is where the
// parser stopped on that line (0: unknown).
struct Diagnostic {
    int line = 0;
    int column = 0;
    bool error = true;
    std::string text;
};

struct ReflectedConstant {
    std::string name;  // as the SPIR-V names it
    WORD registerSet = D3DXRS_FLOAT4;
    unsigned registerIndex = 0, registerCount = 0;
    ConstantType type;
};

struct HlslResult {
    std::string glsl;
    std::vector<ReflectedConstant> constants;  // float constants, then samplers, by register
    std::vector<Diagnostic> diagnostics;
};

// Compiles `entry` of `source` (after `prelude`, which does not count in line numbers).
// `registers` holds the explicit register(cN) / register(sN) of constants and samplers by name.
bool compileHlsl(const std::string& prelude, const std::string& source, const std::string& entry,
                 const ShaderProfile& profile, const std::map<std::string, int>& registers, HlslResult* result);

// Runs the front end over the whole of `source` (after `prelude`) for a vertex or a pixel
// stage without an entry point: every declaration and function body is parsed and type
// checked, nothing is generated. False with the messages in *diagnostics.
bool checkHlsl(const std::string& prelude, const std::string& source, bool vertex,
               std::vector<Diagnostic>* diagnostics);

// The second half of compileHlsl (spirvtoglsl.cpp): SPIR-V to the device's GLSL, with the
// register layout and the reflection.
bool translateSpirv(std::vector<uint32_t>&& spirv, const ShaderProfile& profile,
                    const std::map<std::string, int>& registers, HlslResult* result);

}  // namespace d3dx
}  // namespace trv
