// Generated textures: the texture kinds whose pixels are not a single picture file. Here the
// render-target texture, a texture the device draws into (shadow maps and the like).
#pragma once

#include "common/binfile/str.h"
#include "obr/texture.h"

// A one-level render target in the engine's render-target format on every device, in the
// default pool: released on a device loss and made again (empty) on the reset; its owner draws
// it anew every frame.
class RenderTargetTexture : public Texture {
public:
    RenderTargetTexture(Engine* engine, const String& name, int width, int height);
    // Screen-sized: the engine's display size on a device with non-power-of-two textures
    // (D3DPTEXTURECAPS_NONPOW2CONDITIONAL), else 512 x 512.
    RenderTargetTexture(Engine* engine, const String& name);

    // A copy without device textures.
    Texture* clone() override;
    void load() override {}
    int getType() override { return RENDERTARGET_TEXTURE; }
    void onDeviceLost() override;
    void onDeviceReset() override;

    bool isScreenSized() const { return m_screenSized; }

protected:
    RenderTargetTexture(const RenderTargetTexture& other);

private:
    void createTargets();

    bool m_screenSized;
};
