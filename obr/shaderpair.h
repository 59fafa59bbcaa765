// Shader pairs: the program a subset is drawn with. On the effect-file lighting path a pair owns
// an effect compiler made from one HLSL effect file and compiles one shader variant per
// combination of the effect switches; effect files are read through EffectInclude.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "obr/effectblocks.h"
#include "obr/engineobject.h"
#include "obr/light.h"
#include "obr/objectlight.h"

class Binfile;
class CompiledPixelShader;
class CompiledVertexShader;
class Surface;
class SurfaceShading;

// The include handler of the effect compiler over a file source: effect files, and what they
// include, are opened through a file of the source's kind (Binfile::create).
class EffectInclude : public ID3DXInclude {
public:
    explicit EffectInclude(Binfile* source);
    virtual ~EffectInclude();
    EffectInclude(const EffectInclude&) = delete;
    EffectInclude& operator=(const EffectInclude&) = delete;

    HRESULT WINAPI Open(D3DXINCLUDE_TYPE type, LPCSTR name, LPCVOID parentData, LPCVOID* data,
                        UINT* bytes) override;
    HRESULT WINAPI Close(LPCVOID data) override;

    // Reads the whole named file: E_INVALIDARG without out pointers, E_FAIL when it does not
    // open, E_OUTOFMEMORY when its bytes cannot be allocated, else S_OK (free through Close).
    HRESULT readFile(const char* name, void** data, UINT* size);

private:
    Binfile* m_file = nullptr;
};

// A shadow matrix of the effect constants belongs to the n-th light of the shadow-light list
// that has a shadow map (n counted in list order, below MAX_SHADOW_MATRICES of the effect
// constants). Both lighting paths and the frame pass that writes the matrices number lights
// through shadowMatrixIndex.
// The position of `light` among the lights of `shadowLights` that have a shadow map, or -1 when
// it is not one of them.
inline int shadowMatrixIndex(const ObjectLightList& shadowLights, const Light* light) {
    int n = 0;
    for (const ObjectLight& entry : shadowLights) {
        if (!entry.light || !entry.light->getShadowMap()) continue;
        if (entry.light == light) return n;
        ++n;
    }
    return -1;
}

// The base kind; on the effect path it serves as the null pair ("nullshader.fx").
class ShaderPair : public EngineObject {
public:
    explicit ShaderPair(Engine* engine);
    virtual ~ShaderPair();
    ShaderPair(const ShaderPair&) = delete;
    ShaderPair& operator=(const ShaderPair&) = delete;

    // Per draw, in this order: setShading, setStates, selectShaders and, only when that
    // succeeded, setTextures.
    virtual bool selectShaders();
    virtual void setTextures(Surface* surface, double time, const ObjectLightList& shadowLights);
    virtual void setStates(Surface* surface, double time);
    virtual std::string getVertexShaderName();
    virtual std::string getPixelShaderName();

    // Reads the effect file through the handler and makes the pair's effect compiler from it;
    // false when the file cannot be read or does not compile (the compiler's message is
    // reported).
    bool load(EffectInclude* include, const char* fileName);
    bool createCompiler(const void* data, UINT size, ID3DXInclude* include);
    void reportCompileError(const char* text);
    void clearVariants();
    bool findVariant();
    bool compileVariant();

    // Whether an effect file was loaded (and parsed) into the pair's compiler.
    bool hasCompiler() const { return m_compiler != nullptr; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getName() const { return m_name; }
    void setShading(SurfaceShading* shading) { m_shading = shading; }

protected:
    typedef std::vector<int> VariantKey;
    typedef std::pair<CompiledVertexShader*, CompiledPixelShader*> Variant;

    SurfaceShading* m_shading = nullptr;
    std::map<VariantKey, Variant> m_variants;
    std::string m_name = "<shader>";
    CompiledVertexShader* m_vertexShader = nullptr;
    CompiledPixelShader* m_pixelShader = nullptr;
    ID3DXEffectCompiler* m_compiler = nullptr;
};

// "bake.fx"; made on the effect path only.
class BakeShaderPair : public ShaderPair {
public:
    explicit BakeShaderPair(Engine* engine);
    void setStates(Surface* surface, double time) override;
    std::string getVertexShaderName() override;
};

// "mirrorshader.fx": mirror surfaces, on both lighting paths.
class MirrorShaderPair : public ShaderPair {
public:
    explicit MirrorShaderPair(Engine* engine);
    void setStates(Surface* surface, double time) override;
};
