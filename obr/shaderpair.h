// Shader pairs: the program a subset is drawn with. On the effect-file lighting path a pair owns
// an effect compiler made from one HLSL effect file and compiles one shader variant per
// combination of the effect switches; effect files are read through EffectInclude.
//
// Declared here is what the engine context needs to hold the pairs of the active lighting
// path: construction of each kind, destruction, and loading an effect file. The per-draw
// operations (states, shader selection, texture binding) and the variant cache belong to the
// shader pairs themselves and are added with them.
#pragma once

#include "obr/engineobject.h"

class Binfile;

// The include handler of the effect compiler over a file source: effect files, and what they
// include, are opened through a file of the source's kind (Binfile::create).
class EffectInclude {
public:
    explicit EffectInclude(Binfile* source);
    ~EffectInclude();
    EffectInclude(const EffectInclude&) = delete;
    EffectInclude& operator=(const EffectInclude&) = delete;
};

// The base kind; on the effect path it serves as the null pair ("nullshader.fx").
class ShaderPair : public EngineObject {
public:
    explicit ShaderPair(Engine* engine);
    virtual ~ShaderPair();
    ShaderPair(const ShaderPair&) = delete;
    ShaderPair& operator=(const ShaderPair&) = delete;

    // Reads the effect file through the handler and makes the pair's effect compiler from it;
    // false when the file cannot be read or does not compile (the compiler's message is
    // reported).
    bool load(EffectInclude* include, const char* fileName);
};

// "bake.fx"; made on the effect path only.
class BakeShaderPair : public ShaderPair {
public:
    explicit BakeShaderPair(Engine* engine);
};

// "mirrorshader.fx": mirror surfaces, on both lighting paths.
class MirrorShaderPair : public ShaderPair {
public:
    explicit MirrorShaderPair(Engine* engine);
};
