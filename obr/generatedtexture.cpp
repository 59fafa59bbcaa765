#include "obr/generatedtexture.h"

#include "common/binfile/report.h"
#include "obr/engine.h"

RenderTargetTexture::RenderTargetTexture(Engine* engine, const String& name, int width, int height)
    : Texture(engine, 0), m_screenSized(false) {
    m_name = name;
    m_width = width;
    m_height = height;
    createTargets();
}

RenderTargetTexture::RenderTargetTexture(Engine* engine, const String& name)
    : Texture(engine, 0), m_screenSized(true) {
    m_name = name;
    m_width = m_height = 512;
    if (engine && (engine->caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) {
        m_width = engine->displayWidth;
        m_height = engine->displayHeight;
    }
    createTargets();
}

RenderTargetTexture::RenderTargetTexture(const RenderTargetTexture& other)
    : Texture(other), m_screenSized(other.m_screenSized) {}

Texture* RenderTargetTexture::clone() { return new RenderTargetTexture(*this); }

void RenderTargetTexture::createTargets() {
    m_depth = 1;
    m_flags = 0;
    m_pool = D3DPOOL_DEFAULT;
    m_levels = 1;
    if (!m_engine) return;
    m_format = m_engine->renderTargetFormat;
    for (int d = 0; d < m_textures.getSize() && d < m_engine->devices.getSize(); ++d) {
        IDirect3DDevice9* device = m_engine->devices[d];
        if (!device || m_textures[d]) continue;
        IDirect3DTexture9* t = nullptr;
        if (FAILED(device->CreateTexture((UINT)m_width, (UINT)m_height, 1, D3DUSAGE_RENDERTARGET,
                                         m_format, D3DPOOL_DEFAULT, &t, nullptr)) ||
            !t) {
            REPORT_ERROR("Render target \"%s\": cannot create a %d x %d texture\n", m_name.c_str(),
                         m_width, m_height);
            continue;
        }
        m_textures[d] = t;
        m_baseTextures[d] = t;
    }
}

void RenderTargetTexture::onDeviceLost() { releaseDeviceTextures(); }

void RenderTargetTexture::onDeviceReset() { createTargets(); }
