// The volumetric handler block of a scene file ("Plugin VolumetricHandler", data
// "HyperVoxelData"): a HyperVoxel renderer for each named object, its parameters and its texture
// layers. Every loop ends at the end of the tokens. Within every block an unknown block is
// skipped whole and an unknown plain key with the rest of its line; the first is reported.
#include <string>

#include "common/binfile/report.h"
#include "obr/engine.h"
#include "obr/hvsprite.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "obr/surface.h"
#include "obr/texture.h"

// A HyperVoxel block's reading state: the scene's token readers and the renderer the entries
// go to.
class HyperVoxelBlock {
public:
    HyperVoxelBlock(LW6Scene& scene, Binfile* archive) : s(scene), m_archive(archive) {}

    void readData();

private:
    bool atEnd() const { return s.m_tokenIndex >= s.m_tokenCount; }
    bool more() { return !atEnd() && !s.endOfBlock(); }
    void skip(int n) {
        for (int i = 0; i < n && !atEnd(); ++i) s.nextToken();
    }
    // A number into the value, a count token; "1" brings its envelope and one more token.
    void ev1(EnvelopedValue* value) {
        const float v = (float)s.nextFloat();
        if (value) value->setValue(v);
        if (s.nextToken() == "1") {
            s.readChannelValue(value, false);
            s.nextToken();
        }
    }
    // Three numbers, a count token; "3" brings three envelopes and one more token.
    void ev3(EnvelopedValue* values) {
        for (int i = 0; i < 3; ++i) {
            const float v = (float)s.nextFloat();
            if (values) values[i].setValue(v);
        }
        if (s.nextToken() == "3") {
            for (int i = 0; i < 3; ++i) s.readChannelValue(values ? &values[i] : nullptr, false);
            s.nextToken();
        }
    }
    bool flag() { return s.nextToken() != "0"; }
    // After a block name no reader knows.
    void skipUnknown() { s.skipEntry("a HyperVoxel block"); }

    void readObject();
    void readChannels();
    void readTextures();
    void readTextureBlock();
    void readTexture(TextureLayer* layer);
    void readLayerKind(TextureLayer* layer);
    void readTextureMap(TextureLayer* layer);
    void readImage(TextureLayer* layer);
    void readWrapOptions(TextureLayer* layer);

    LW6Scene& s;
    Binfile* m_archive;
    HyperVoxel* m_current = nullptr;
};

void HyperVoxelBlock::readData() {
    while (more()) {
        const std::string block = s.nextBlockName();
        if (block == "HVFlags") {
            skip(4);
        } else if (block == "HVObject") {
            readObject();
        } else if (block == "HVBlendingGroups") {
            const int n = s.nextInt();
            skip(n);
        } else if (block == "HVClip") {
            skip(4);
            s.nextFloat();
            s.nextToken();
            s.readClip(m_archive);
        } else {
            skipUnknown();
        }
    }
}

void HyperVoxelBlock::readObject() {
    while (more()) {
        const std::string block = s.nextBlockName();
        if (block == "HVFlags") {
            const std::string name = s.nextToken();
            skip(3);
            const int type = s.nextInt();
            skip(3);
            m_current = nullptr;
            if (Object* object = s.findObjectByName(name)) {
                delete object->hvObject;
                object->hvObject = nullptr;
                if (type == HyperVoxel::TYPE_SPRITE) {
                    HVSprite* sprite = new HVSprite(s.getEngine());
                    sprite->init(s.getOwner());
                    object->hvObject = sprite;
                } else if (type == HyperVoxel::TYPE_VOLUME) {
                    object->hvObject = new HVVolume(s.getEngine());
                } else {
                    REPORT_ERROR("unknown hypervoxel type");
                }
                m_current = object->hvObject;
            }
            skip(1);
        } else if (block == "HVChannels" && m_current) {
            readChannels();
        } else if (block == "HVTextures" && m_current) {
            readTextures();
        } else if (block == "HVChannels" || block == "HVTextures") {
            s.skipEntry();  // of an object without a renderer
        } else {
            skipUnknown();
        }
    }
}

void HyperVoxelBlock::readChannels() {
    HyperVoxel& hv = *m_current;
    while (more()) {
        const std::string key = s.nextBlockName();
        if (key == "Dissolve") ev1(&hv.m_dissolve);
        else if (key == "ParticleSize") ev1(&hv.m_particleSize);
        else if (key == "SizeVariation") ev1(&hv.m_sizeVariation);
        else if (key == "VLuminosity") ev1(&hv.m_luminosity);
        else if (key == "VOpacity") ev1(&hv.m_opacity);
        else if (key == "VDensity") ev1(&hv.m_density);
        else if (key == "NearClip") ev1(&hv.m_nearClip);
        else if (key == "StretchAmount") ev1(&hv.m_stretchAmount);
        else if (key == "TextureAmplitude") ev1(&hv.m_textureAmplitude);
        else if (key == "VColor") ev3(hv.m_color);
        else if (key == "BlendingMode") hv.m_blendingMode = s.nextInt();
        else if (key == "BlendingGroup") hv.m_blendingGroup = s.nextInt();
        else if (key == "StretchDirection") hv.m_stretchDirection = s.nextInt();
        else if (key == "Slices") hv.m_slices = s.nextInt();
        else if (key == "UseAllLights") hv.m_useAllLights = flag();
        else if (key == "AlignToPath") hv.m_alignToPath = flag();
        else if (key == "MaintainVolume") hv.m_maintainVolume = flag();
        else if (key == "Color" || key == "VAmbientColor") ev3(nullptr);
        else if (key == "VAmbientIntensity" || key == "DiffuseSharp" || key == "VThickness" ||
                 key == "VSmoothness" || key == "VShadowStrength")
            ev1(nullptr);
        else if (key == "Luminosity") skip(2);
        else if (key == "VRenderQuality" || key == "VShadowQuality" || key == "VolumetricShadows" ||
                 key == "VIllumination" || key == "TextureEffect" || key == "EffectSpeed" ||
                 key == "TextureShadows" || key == "VLight1" || key == "VLight2")
            skip(1);
        else
            skipUnknown();
    }
}

void HyperVoxelBlock::readTextures() {
    while (more()) {
        if (s.nextBlockName() == "TextureBlock")
            readTextureBlock();
        else
            skipUnknown();
    }
}

void HyperVoxelBlock::readTextureBlock() {
    skip(1);
    TextureLayer* layer = new TextureLayer;
    while (more()) {
        if (s.nextBlockName() == "Texture")
            readTexture(layer);
        else
            skipUnknown();
    }
    m_current->addTextureLayer(layer);
}

void HyperVoxelBlock::readTexture(TextureLayer* layer) {
    while (more()) {
        const std::string block = s.nextBlockName();
        if (block == "Procedural" || block == "ImageMap" || block == "Gradient") {
            layer->m_type = fourCC(block == "Procedural" ? "PROC" : block == "ImageMap" ? "IMAP" : "GRAD");
            skip(1);
            readLayerKind(layer);
        } else if (block == "TextureMap") {
            readTextureMap(layer);
        } else if (block == "Projection") {
            layer->m_projection = s.nextInt();
        } else if (block == "Axis") {
            layer->m_axis = s.nextInt();
        } else if (block == "Image") {
            readImage(layer);
        } else if (block == "WrapOptions") {
            readWrapOptions(layer);
        } else if (block == "WidthWrap") {
            layer->m_wrapWidth = (float)s.nextFloat();
            skip(2);
        } else if (block == "HeightWrap") {
            layer->m_wrapHeight = (float)s.nextFloat();
            skip(2);
        } else if (block == "AntiAliasing") {
            // The strength as written; the shader pairs keep it within the device's range.
            if (flag()) {
                layer->m_antialiasing = true;
                layer->m_anisotropy = (float)s.nextFloat();
            }
        } else if (block == "PixelBlending") {
            layer->m_pixelBlending = flag();
        } else if (block == "TextureValue") {
            skip(1);
        } else {
            skipUnknown();
        }
    }
}

void HyperVoxelBlock::readLayerKind(TextureLayer* layer) {
    while (more()) {
        const std::string key = s.nextBlockName();
        if (key == "Channel") {
            // The integer as written, not a four-character code.
            layer->m_channel = s.nextInt();
        } else if (key == "Opacity") {
            layer->m_blendMode = s.nextInt();
            layer->m_opacity.setValue((float)s.nextFloat());
            if (s.nextToken() == "1") {
                s.readChannelValue(&layer->m_opacity, false);
                s.nextToken();
            }
            s.nextToken();
        } else if (key == "Enable") {
            layer->m_enabled = flag();
        } else if (key == "Negative") {
            layer->m_negative = flag();
        } else {
            skipUnknown();
        }
    }
}

void HyperVoxelBlock::readTextureMap(TextureLayer* layer) {
    while (more()) {
        const std::string key = s.nextBlockName();
        if (key == "Center" || key == "Size" || key == "Rotation") {
            ev3(key == "Center" ? layer->m_center : key == "Size" ? layer->m_size : layer->m_rotation);
            skip(1);
        } else if (key == "RefObject" || key == "Coordinates") {
            skip(1);
        } else {
            skipUnknown();
        }
    }
}

void HyperVoxelBlock::readImage(TextureLayer* layer) {
    while (more()) {
        const int at = s.m_tokenIndex;
        if (s.nextBlockName() == "Clip") {
            // The clip block as the scene's clips are read, from its opening on.
            s.m_tokenIndex = at;
            if (Texture* texture = s.readClip(m_archive)) layer->m_texture = texture;
            skip(1);
        } else {
            skipUnknown();
        }
    }
}

void HyperVoxelBlock::readWrapOptions(TextureLayer* layer) {
    // The object reader's table: 0 to 3 the LightWave codes, 4 and 5 the address modes they
    // name; any other code repeats.
    int codes[2] = {s.nextInt(), s.nextInt()};
    for (int code : codes)
        if (code < 0 || code > 5)
            REPORT_ERROR("hypervoxel texture wrap code %d is none of 0..5, repeating", code);
    Engine* engine = s.getEngine();
    const DWORD caps = engine ? engine->caps.TextureAddressCaps : 0;
    layer->setAddressModes(codes[0], codes[1], caps, 0);
}

void LW6Scene::readHyperVoxels(Binfile* archive) {
    nextToken();  // the handler's index
    nextToken();  // the plug-in's name
    if (nextBlockName() != "HyperVoxelData") return;
    HyperVoxelBlock block(*this, archive);
    block.readData();
    nextToken();
}
