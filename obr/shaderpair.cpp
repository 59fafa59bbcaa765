/*
 * Compiles and binds Direct3D 9 vertex and pixel shader pairs from effect files through D3DX.
 * EffectInclude reads the effect and its includes through a Binfile; load reads the main file and
 * makes an effect compiler from it. findVariant keeps one compiled pair per set of current
 * effect-switch values, compiling an unseen set once through compileVariant, which also logs both
 * disassemblies. setStates writes render states, switches and constants from a Surface, and those
 * switches form the key findVariant builds; selectShaders binds the variant and its constants, and
 * setTextures, which needs a selected pixel shader, binds textures to samplers by name. The
 * derived pairs choose other vertex functions or override blend states.
 */
#include "obr/shaderpair.h"

#include <crtdbg.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "common/binfile/binfile.h"
#include "common/binfile/debug.h"
#include "common/binfile/report.h"
#include "obr/compiledshader.h"
#include "obr/engine.h"
#include "obr/renderpass.h"
#include "obr/shaderdisassembler.h"
#include "obr/standardshaderpair.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/texture.h"

namespace {

// The channel codes of the per-layer switches and constants, in LayerChannel order.
const int32_t LAYER_CODES[NUM_LAYER_CHANNELS] = {fourCC("COLR"), fourCC("LUMI"), fourCC("DIFF"),
                                                 fourCC("REFL"), fourCC("SPEC"), fourCC("TRAN"),
                                                 fourCC("BUMP")};

// Gives the index of a channel code in LAYER_CODES, or -1 for a code no layer channel uses.
int layerChannelOf(int32_t code) {
    for (int c = 0; c < NUM_LAYER_CHANNELS; ++c)
        if (LAYER_CODES[c] == code) return c;
    return -1;
}

// A layer's blend mode as the effect files switch on it: 0 normal to 7 additive; they draw any
// other value as normal, so it takes the variant of 0 (each value would otherwise compile one).
int effectBlendMode(int mode) { return mode >= 0 && mode <= 7 ? mode : 0; }

// The j-th light (from 0) of the list that has a shadow map, or null.
Light* shadowLight(const ObjectLightList& shadowLights, int j) {
    // Lights without a shadow map do not count: with [A (map), B (none), C (map)], j = 1 gives C.
    for (const ObjectLight& entry : shadowLights) {
        if (!entry.light || !entry.light->getShadowMap()) continue;
        if (j-- == 0) return entry.light;
    }
    return nullptr;
}

IDirect3DBaseTexture9* textureAt(Texture* texture, double time) {
    return texture ? texture->getTexture(time) : nullptr;
}

// Stops at the first of any trailing NULs, so the text carries no embedded terminators; a null
// buffer pointer gives an empty string.
std::string bufferText(ID3DXBuffer* buffer) {
    const char* text = (const char*)buffer->GetBufferPointer();
    size_t size = text ? buffer->GetBufferSize() : 0;
    while (size > 0 && text[size - 1] == '\0') --size;
    return std::string(text ? text : "", size);
}

// Nulls the caller's pointer too, so a later release of the same variable does nothing.
void releaseBuffer(ID3DXBuffer*& buffer) {
    if (buffer) buffer->Release();
    buffer = nullptr;
}

void releaseTable(ID3DXConstantTable*& table) {
    if (table) table->Release();
    table = nullptr;
}

// The buffer's size is turned into whole DWORDs, dropping any trailing partial token.
void disassemble(ID3DXBuffer* byteCode) {
    disassembleShader((const DWORD*)byteCode->GetBufferPointer(),
                      byteCode->GetBufferSize() / sizeof(DWORD));
}

}  // namespace

// ---- EffectInclude ----------------------------------------------------------------------------

EffectInclude::EffectInclude(Binfile* source) : m_file(source ? source->create() : nullptr) {}

// Deletes the file object the constructor made with create().
EffectInclude::~EffectInclude() { delete m_file; }

// Reads a whole file into a malloc'ed buffer that the caller frees with Close. The buffer has one
// spare byte for a terminating NUL; a negative size reads as 0, and a short read ends the loop, so
// *size is the count actually read.
HRESULT EffectInclude::readFile(const char* name, void** data, UINT* size) {
    if (!data || !size) return E_INVALIDARG;
    if (!m_file || !name || !m_file->open(name)) return E_FAIL;
    int bytes = m_file->getSize();
    if (bytes < 0) bytes = 0;
    char* buffer = (char*)malloc((size_t)bytes + 1);
    if (!buffer) {
        m_file->close();
        return E_OUTOFMEMORY;
    }
    int got = 0;
    while (got < bytes) {
        int n = m_file->read(buffer + got, bytes - got);
        if (n <= 0) break;
        got += n;
    }
    buffer[got] = '\0';
    m_file->close();
    *data = buffer;
    *size = (UINT)got;
    return S_OK;
}

// The include type and parent are ignored: every include goes through the same Binfile lookup by
// name.
HRESULT EffectInclude::Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) {
    return readFile(name, (void**)data, bytes);
}

// Frees with free() to match the malloc in readFile.
HRESULT EffectInclude::Close(LPCVOID data) {
    free((void*)data);
    return S_OK;
}

// ---- ShaderPair -------------------------------------------------------------------------------

ShaderPair::ShaderPair(Engine* engine) : EngineObject(engine) {}

ShaderPair::~ShaderPair() {
    clearVariants();
    if (m_compiler) m_compiler->Release();
    m_compiler = nullptr;
}

// m_name is set before compiling so compile errors can name the file; the source is freed once the
// compiler is made, whether or not that succeeds.
bool ShaderPair::load(EffectInclude* include, const char* fileName) {
    if (!include || !fileName) return false;
    void* data = nullptr;
    UINT size = 0;
    if (FAILED(include->readFile(fileName, &data, &size))) return false;
    m_name = fileName;
    bool result = createCompiler(data, size, include);
    include->Close(data);
    return result;
}

// Old variants belong to the old compiler and are dropped first. When switches are not uniform,
// each is marked literal, so its values are compile-time constants and every value set compiles a
// variant of its own.
bool ShaderPair::createCompiler(const void* data, UINT size, ID3DXInclude* include) {
    clearVariants();
    if (m_compiler) m_compiler->Release();
    m_compiler = nullptr;

    ID3DXBuffer* errors = nullptr;
    if (FAILED(D3DXCreateEffectCompiler((LPCSTR)data, size, nullptr, include, 0, &m_compiler,
                                        &errors))) {
        // Releases a compiler the failed call may still have returned.
        if (m_compiler) m_compiler->Release();
        m_compiler = nullptr;
        if (errors) reportCompileError(bufferText(errors).c_str());
        releaseBuffer(errors);
        return false;
    }
    releaseBuffer(errors);
    if (!m_engine->uniformSwitches) {
        const EffectSwitches& switches = *m_engine->effectSwitches;
        for (int i = 0; i < switches.getCount(); ++i)
            m_compiler->SetLiteral(switches.get(i).name, TRUE);
    }
    return true;
}

// A text starting with "(" gets the effect file's name in front: "(12,5): error" becomes
// "\nname(12,5): error". When errors are collected the message is kept only from assert level 2
// up; otherwise it goes to the debug report, and an answer of 1 breaks into the debugger.
void ShaderPair::reportCompileError(const char* text) {
    if (!text) text = "";
    // A position without a file name belongs to the effect file itself: name it.
    String message = text[0] == '('
                         ? String::format("\n%s%s", m_name.c_str(), text)
                         : String::format("\n%s", text);
    if (g_collectErrors) {
        if (g_assertLevel >= 2) setErrorText(message);
        return;
    }
    int kind = g_assertLevel > 1 ? _CRT_ERROR : _CRT_WARN;
    if (_CrtDbgReport(kind, __FILE__, __LINE__, nullptr, "%s", message.c_str()) == 1)
        _CrtDbgBreak();
}

// Each variant owns both of its shaders; the current pointers point into the map and are nulled
// with it.
void ShaderPair::clearVariants() {
    for (auto& entry : m_variants) {
        delete entry.second.first;
        delete entry.second.second;
    }
    m_variants.clear();
    m_vertexShader = nullptr;
    m_pixelShader = nullptr;
}

// The key joins every value of every switch in order; with uniform switches it is empty, so one
// variant serves all states.
bool ShaderPair::findVariant() {
    VariantKey key;
    key.reserve(100);
    if (!m_engine->uniformSwitches) {
        const EffectSwitches& switches = *m_engine->effectSwitches;
        for (int i = 0; i < switches.getCount(); ++i) {
            const EffectSwitch& s = switches.get(i);
            key.insert(key.end(), s.values, s.values + s.count);
        }
    }
    // lower_bound gives both the lookup and the insert hint for a missing key.
    auto it = m_variants.lower_bound(key);
    if (it != m_variants.end() && it->first == key) {
        m_vertexShader = it->second.first;
        m_pixelShader = it->second.second;
        // A key cached as failed returns false here each time without compiling again.
        return m_vertexShader != nullptr;
    }
    // A new key is cached as failed until its compile succeeds; without a compiler it stays so.
    it = m_variants.emplace_hint(it, std::move(key), Variant(nullptr, nullptr));
    if (!m_compiler || !compileVariant()) return false;
    // Stores the newly compiled pair in the entry inserted above.
    it->second = Variant(m_vertexShader, m_pixelShader);
    return true;
}

// Logs the switch values, sets them in the compiler, then compiles the vertex and pixel functions
// in that order; a pixel failure also deletes the new vertex shader, so no half pair is kept.
bool ShaderPair::compileVariant() {
    if (!m_compiler) return false;
    const EffectSwitches& switches = *m_engine->effectSwitches;
    const bool literals = !m_engine->uniformSwitches;

    g_log << "-------------- " << m_name << " --------------" << std::endl;
    if (literals) {
        g_log << "int states:" << std::endl;
        for (int i = 0; i < switches.getCount(); ++i) {
            const EffectSwitch& s = switches.get(i);
            g_log << "   " << s.name << " =";
            for (int v = 0; v < s.count; ++v) g_log << " " << s.values[v];
            g_log << std::endl;
        }
        for (int i = 0; i < switches.getCount(); ++i) {
            const EffectSwitch& s = switches.get(i);
            // Each switch value takes 4 bytes, so `count` values make 4 * count bytes.
            m_compiler->SetValue(s.name, s.values, (UINT)(4 * s.count));
        }
    }

    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    ID3DXConstantTable* table = nullptr;
    std::string function = getVertexShaderName();
    if (FAILED(m_compiler->CompileShader(function.c_str(), m_engine->vertexShaderProfile.c_str(),
                                         D3DXSHADER_NO_PRESHADER, &shader, &errors, &table)) ||
        !shader) {
        if (errors) reportCompileError(bufferText(errors).c_str());
        releaseBuffer(errors);
        releaseBuffer(shader);
        releaseTable(table);
        return false;
    }
    releaseBuffer(errors);
    g_log << std::endl << "vertex shader disassembly:" << std::endl;
    disassemble(shader);
    CompiledVertexShader* vertexShader =
        new CompiledVertexShader(m_engine, (const DWORD*)shader->GetBufferPointer(), table);
    m_vertexShader = vertexShader;
    releaseBuffer(shader);
    // The table has gone to the vertex shader's constructor and is not released here; clearing the
    // local lets the pixel compile reuse the variable.
    table = nullptr;

    function = getPixelShaderName();
    if (FAILED(m_compiler->CompileShader(function.c_str(), m_engine->pixelShaderProfile.c_str(),
                                         D3DXSHADER_NO_PRESHADER, &shader, &errors, &table)) ||
        !shader) {
        if (errors) reportCompileError(bufferText(errors).c_str());
        releaseBuffer(errors);
        releaseBuffer(shader);
        releaseTable(table);
        delete vertexShader;
        m_vertexShader = nullptr;
        return false;
    }
    releaseBuffer(errors);
    g_log << std::endl << "pixel shader disassembly:" << std::endl;
    disassemble(shader);
    m_pixelShader =
        new CompiledPixelShader(m_engine, (const DWORD*)shader->GetBufferPointer(), table);
    releaseBuffer(shader);
    return true;
}

// Matrices are updated before either shader's constants are set, and both shaders are bound before
// their constants.
bool ShaderPair::selectShaders() {
    if (!findVariant()) {
        DEBUG_OUTPUT("%s", "shaderlookup failed!");
        return false;
    }
    m_engine->effectConstants->updateMatrices();
    m_vertexShader->set();
    m_pixelShader->set();
    m_vertexShader->setConstants();
    m_pixelShader->setConstants();
    return true;
}

// Picks one of three blend setups: a mode-0 reflective surface, a transparent one, or an opaque
// one. Both blended cases use ONE and INVSRCALPHA. With transparency 0.25, no additive
// transparency and no TRAN layer, k and alpha are 0.75, so the colour is scaled by 0.75 too.
void ShaderPair::setStates(Surface* surface, double time) {
    IDirect3DDevice9* device = m_engine->d3ddevice;
    if (!surface || !device) return;
    EffectSwitches& switches = *m_engine->effectSwitches;
    EffectConstants& constants = *m_engine->effectConstants;

    float k = 1.0f;
    float alpha = 1.0f;
    const float reflection = surface->getReflection(time);
    if (reflection != 0.0f && surface->getReflectionMode() == 0) {
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        alpha = 1.0f - reflection;
    } else if (surface->isTransparent(time)) {
        TextureLayer* layer = surface->findTextureLayer(1, LAYER_CODES[LAYER_TRAN]);
        const float transparency = surface->getTransparency(time);
        device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        // A TRAN layer with zero base transparency keeps depth writes and discards only pixels
        // whose alpha is 0.
        if (layer && transparency == 0.0f) {
            device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
            device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            device->SetRenderState(D3DRS_ALPHAREF, 0);
        }
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        alpha = 1.0f - surface->getAdditiveTransparency(time);
        if (!layer || layer->m_blendMode == 3) {
            k = 1.0f - transparency;
            alpha *= k;
        }
    } else {
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    }
    // Every pass but the first draws without alpha blending.
    if (g_renderPass != 0) device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);

    device->SetRenderState(D3DRS_CULLMODE, m_engine->cullMode);
    // Stage s reads texture coordinate set s, with no texture transform.
    for (DWORD s = 0; s < m_engine->activeCaps.MaxSimultaneousTextures; ++s) {
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
        device->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);

    const float specular = surface->getSpecular(time);
    switches.setSpecularEnabled(specular > 1e-6f ||
                                surface->findTextureLayer(1, LAYER_CODES[LAYER_SPEC]) != nullptr);
    constants.setSrfColor(surface->getColor(time) * k);
    constants.setSrfAlpha(alpha);
    constants.setSrfLuminosity(surface->getLuminosity(time));
    constants.setSrfDiffuse(surface->getDiffuse(time));
    constants.setSrfSpecular(specular);
    // Glossiness g gives 2^(10g + 2), capped: g = 0.4 gives 64, while g = 0.5 gives 128 and is
    // held at 127.9961. Without specular the power is 0.
    constants.setSrfSpecularPower(
        specular > 1e-6f
            ? std::min(127.9961f, powf(2.0f, surface->getGlossiness(time) * 10.0f + 2.0f))
            : 0.0f);
    constants.setSrfReflectivity(reflection);
    constants.setSrfAddTransparency(surface->getAdditiveTransparency(time));
    const SurfaceShading* shading = m_shading;
    // A pair without shading reports no layers for any channel.
    switches.setNumTexCOLR(shading ? shading->getColorLayerCount() : 0);
    switches.setNumTexLUMI(shading ? shading->getLuminosityLayerCount() : 0);
    switches.setNumTexDIFF(shading ? shading->getDiffuseLayerCount() : 0);
    switches.setNumTexREFL(shading ? shading->getReflectionLayerCount() : 0);
    switches.setNumTexSPEC(shading ? shading->getSpecularLayerCount() : 0);
    switches.setNumTexTRAN(shading ? shading->getTransparencyLayerCount() : 0);
    switches.setNumTexTRNL(0);
    switches.setNumTexBUMP(shading ? shading->getBumpLayerCount() : 0);
    switches.setSphericalEnvmapAvailable(surface->getReflectionImage() != nullptr);
    switches.setCubemapAvailable(surface->getCubeMap() != nullptr);
    constants.setTime((float)time);

    // The first MAX_EFFECT_LAYERS layers of each channel, in list order.
    int seen[NUM_LAYER_CHANNELS] = {};
    // `seen` counts each channel's layers in list order, including those past MAX_EFFECT_LAYERS,
    // which get no switches or constants.
    for (int i = 0; i < surface->getTextureLayerCount(); ++i) {
        TextureLayer* layer = surface->getTextureLayer(i);
        int channel = layer ? layerChannelOf(layer->m_channel) : -1;
        if (channel < 0) continue;
        int n = seen[channel]++;
        if (n >= MAX_EFFECT_LAYERS) continue;
        LayerChannel c = (LayerChannel)channel;
        const float opacity = layer->m_opacity.get(time);
        constants.setMetaTexOpacity(c, n, opacity);
        // Opacity at or above 0.999999 counts as full.
        switches.setMetaTexFullOpacity(c, n, opacity >= 0.999999f);
        switches.setMetaTexBlendop(c, n, effectBlendMode(layer->m_blendMode));
        switches.setMetaTexGInput(c, n, layer->m_gradientInput);
        if (c == LAYER_COLR) {
            switches.setMetaTexCOLRInvert(n, layer->m_negative ? 1 : 0);
            // A gradient without an end has no scale (never an infinite one).
            constants.setMetaTexCOLRgParam(
                n, layer->m_gradientEnd != 0.0f ? 1.0f / layer->m_gradientEnd : 0.0f);
        }
    }
}

// A sampler name ending in a channel code and digit, such as "DIFF1", binds that channel's layer
// digit + 1. Names ending "ZIMG0" or "CUBE0" bind the reflection image or cube map, and "ZMAPn" or
// "SPOTn" below the shadow count get border addressing.
void ShaderPair::setTextures(Surface* surface, double time, const ObjectLightList& shadowLights) {
    if (!m_pixelShader) {
        REPORT_ERROR("no shader set");
        return;
    }
    IDirect3DDevice9* device = m_engine->d3ddevice;
    if (!device) return;
    const int numShadows = m_engine->effectSwitches->getNumShadows();
    for (int s = 0; s < m_pixelShader->getSamplerCount(); ++s) {
        const char* name = m_pixelShader->getSamplerName(s);
        const size_t length = strlen(name);
        IDirect3DBaseTexture9* texture = nullptr;
        if (length > 4 && surface) {
            const char* n = name + length - 5;
            const int digit = n[4] >= '0' && n[4] <= '9' ? n[4] - '0' : -1;
            int channel = -1;
            for (int c = 0; c < NUM_LAYER_CHANNELS && digit >= 0; ++c)
                if (memcmp(n, &LAYER_CODES[c], 4) == 0) channel = c;
            TextureLayer* layer =
                channel >= 0 ? surface->findTextureLayer(digit + 1, LAYER_CODES[channel]) : nullptr;
            if (layer) {
                texture = textureAt(layer->m_texture, time);
                device->SetSamplerState(s, D3DSAMP_ADDRESSU, layer->m_addressU);
                device->SetSamplerState(s, D3DSAMP_ADDRESSV, layer->m_addressV);
                device->SetSamplerState(s, D3DSAMP_MAXANISOTROPY, 8);
                device->SetSamplerState(s, D3DSAMP_MIPFILTER,
                                        layer->m_antialiasing ? D3DTEXF_LINEAR : D3DTEXF_NONE);
                device->SetSamplerState(s, D3DSAMP_MAGFILTER,
                                        layer->m_pixelBlending ? D3DTEXF_LINEAR : D3DTEXF_POINT);
                device->SetSamplerState(
                    s, D3DSAMP_MINFILTER,
                    layer->m_pixelBlending ? D3DTEXF_ANISOTROPIC : D3DTEXF_POINT);
            } else if (strcmp(n, "ZIMG0") == 0 || strcmp(n, "CUBE0") == 0) {
                texture = n[0] == 'Z' ? textureAt(surface->getReflectionImage(), time)
                                      : surface->getCubeMap();
                device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
                device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
                device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
                device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
                device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
            } else if (digit >= 0 && digit < numShadows) {
                // Shadow map j is the j-th light of the list that has one (shadowMatrixIndex).
                Light* light = memcmp(n, "ZMAP", 4) == 0 ? shadowLight(shadowLights, digit)
                                                          : nullptr;
                if (light) {
                    // Outside its map a light casts no shadow: the border is white, as on the
                    // fixed-function path, which multiplies the lit colour by the map too.
                    texture = textureAt(light->getShadowMap(), time);
                    device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
                    device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
                    device->SetSamplerState(s, D3DSAMP_BORDERCOLOR, 0xFFFFFFFF);
                    device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
                    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
                    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
                } else if (memcmp(n, "SPOT", 4) == 0) {
                    device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
                    device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
                    device->SetSamplerState(s, D3DSAMP_BORDERCOLOR, 0);
                    device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
                    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
                    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
                }
            }
        }
        // Every sampler is set, to null when nothing matched, so a texture from an earlier surface
        // does not stay bound.
        device->SetTexture(s, texture);
    }
}

std::string ShaderPair::getVertexShaderName() { return "vshader"; }

std::string ShaderPair::getPixelShaderName() { return "pshader"; }

// ---- the effect kinds -------------------------------------------------------------------------

StandardShaderPair::StandardShaderPair(Engine* engine) : ShaderPair(engine) {}

// Counts texture-coordinate sets: stage-channel textures, two per shadow (three with specular),
// one for a spherical map and four for bump. Two textures, one specular shadow and bump give 9,
// held at 8; with specular and fog the name is "vshaderSF8".
std::string StandardShaderPair::getVertexShaderName() {
    const EffectSwitches& switches = *m_engine->effectSwitches;
    int n = 0;
    for (int c = 0; c < NUM_STAGE_CHANNELS; ++c) n += switches.getNumTex((StageChannel)c);
    n += switches.getNumShadows() * (switches.isSpecularEnabled() ? 3 : 2);
    if (switches.isSphericalEnvmapAvailable()) n += 1;
    if (switches.getNumTexBUMP() > 0) n += 4;
    if (n > 8) {
        DEBUG_OUTPUT("%s", "numTexcoords > 8");
        n = 8;
    }
    std::string name = "vshader";
    if (switches.isSpecularEnabled()) name += "S";
    if (switches.isFogEnabled()) name += "F";
    return name + std::to_string(n);
}

BakeShaderPair::BakeShaderPair(Engine* engine) : ShaderPair(engine) {}

// Runs the base states first and then overrides them: additive blending, no depth test or writes,
// no culling.
void BakeShaderPair::setStates(Surface* surface, double time) {
    ShaderPair::setStates(surface, time);
    IDirect3DDevice9* device = m_engine->d3ddevice;
    if (!surface || !device) return;
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

std::string BakeShaderPair::getVertexShaderName() {
    const EffectSwitches& switches = *m_engine->effectSwitches;
    std::string name = "vshader";
    if (switches.isFogEnabled()) name += "F";
    // Fog and the shadow count capped at 8: three shadows with fog give "vshaderF3".
    return name + std::to_string(std::min(switches.getNumShadows(), 8));
}

MirrorShaderPair::MirrorShaderPair(Engine* engine) : ShaderPair(engine) {}

// Keeps the base states but replaces the destination blend factor with zero; without a surface the
// base sets nothing, so nothing is replaced.
void MirrorShaderPair::setStates(Surface* surface, double time) {
    ShaderPair::setStates(surface, time);
    if (surface && m_engine->d3ddevice)
        m_engine->d3ddevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
}
