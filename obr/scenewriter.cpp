// The LightWave scene file writer of LW6Scene: the objects with their layer files, motions,
// pivots and links, the ambient light, the lights, the cameras, and a fixed block of render,
// backdrop, view and editor settings. It writes a subset of the reader's grammar, so that what
// it writes reads back as the same scene in everything written, and a scene read from a written
// file writes the same bytes again.
//
// Numbers: floats as "%.8g" writes them in the C locale, or as "%.9g" when the shorter text would
// not read back as the same float; doubles likewise, with as many digits as they need. Integers as "%d",
// item ids as "%lx". An infinite float is written as +-1e+39 (which reads back as the infinity),
// a NaN as 0. An envelope of fewer than two keys is written as its constant: that is what the
// reader makes of it.
//
// The output is gathered in memory and written in large blocks.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <charconv>
#include <string>
#include <vector>

#include "common/binfile/diskbinfile.h"
#include "common/binfile/report.h"
#include "obr/camera.h"
#include "obr/drawable.h"
#include "obr/light.h"
#include "obr/lwobject.h"
#include "obr/object.h"
#include "obr/scene.h"
#include "obr/value.h"

namespace {

const double RAD_TO_DEG = 180.0 / 3.14159265358979323846;

// A write-only file that gathers what is written and hands it to another file in blocks. A
// block the other file does not take whole marks the output failed.
class BlockWriter : public Binfile {
public:
    explicit BlockWriter(Binfile* target) : m_target(target) { m_buffer.reserve(BLOCK * 2); }

    Binfile* create() override { return nullptr; }
    bool exists(const char*) override { return false; }
    bool open(const char*) override { return false; }
    bool openWrite(const char*) override { return false; }
    bool close() override { return flush(); }
    int read(void*, int) override { return 0; }
    int write(const void* data, int size) override {
        if (size <= 0 || !data) return 0;
        m_buffer.append((const char*)data, (size_t)size);
        if (m_buffer.size() >= BLOCK) flush();
        return size;
    }
    bool seek(int) override { return false; }
    bool skip(int) override { return false; }
    int tell() override { return (int)(m_written + m_buffer.size()); }

    bool flush() {
        if (!m_buffer.empty() && !m_failed) {
            int size = (int)m_buffer.size();
            if (m_target->write(m_buffer.data(), size) != size) m_failed = true;
            m_written += m_buffer.size();
        }
        m_buffer.clear();
        return !m_failed;
    }
    bool failed() const { return m_failed; }

private:
    static const size_t BLOCK = 1 << 16;
    Binfile* m_target;
    std::string m_buffer;
    size_t m_written = 0;
    bool m_failed = false;
};

void put(Binfile* file, const char* text) { file->write(text, (int)strlen(text)); }

void put(Binfile* file, const char* text, size_t n) { file->write(text, (int)n); }

// Text of a float that reads back (as the reader reads: to double, then to float) as the same
// float; gives its length. Integral values below 1e8 are their digits, as "%.8g" writes them.
int floatText(char* out, size_t size, float v) {
    if (isnan(v)) return snprintf(out, size, "0");
    if (isinf(v)) return snprintf(out, size, v > 0 ? "1e+39" : "-1e+39");
    if (fabsf(v) < 1e8f && v == (float)(int32_t)v && !(v == 0.0f && signbit(v))) {
        std::to_chars_result r = std::to_chars(out, out + size, (int32_t)v);
        return (int)(r.ptr - out);
    }
    std::to_chars_result r = std::to_chars(out, out + size, (double)v, std::chars_format::general, 8);
    double back = 0.0;
    std::from_chars(out, r.ptr, back);
    if ((float)back != v)
        r = std::to_chars(out, out + size, (double)v, std::chars_format::general, 9);
    return (int)(r.ptr - out);
}

int doubleText(char* out, size_t size, double v) {
    if (!isfinite(v)) return snprintf(out, size, "0");
    int n = 0;
    for (int digits = 8; digits <= 17; ++digits) {
        n = snprintf(out, size, "%.*g", digits, v);
        for (char* p = out; *p; ++p)
            if (*p == ',') *p = '.';
        if (strtod(out, nullptr) == v) break;
    }
    return n;
}

void putFloat(Binfile* file, float v) {
    char text[32];
    int n = floatText(text, sizeof text, v);
    put(file, text, (size_t)n);
}

void putDouble(Binfile* file, double v) {
    char text[40];
    int n = doubleText(text, sizeof text, v);
    put(file, text, (size_t)n);
}

void putInt(Binfile* file, int v) {
    char text[16];
    int n = snprintf(text, sizeof text, "%d", v);
    put(file, text, (size_t)n);
}

// A frame number (the reader takes an integer).
int frameNumber(double v) {
    if (!isfinite(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return (int)v;
}

void line(Binfile* file, const char* text) {
    put(file, text);
    put(file, "\n", 1);
}

// The tokens the reader makes of a text, joined by single spaces; whether a token before the last
// ends in ".lwo" is set in earlyLwo.
std::string asRead(const std::string& text, bool* earlyLwo) {
    std::vector<std::string> tokens;
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        if ((signed char)*p < 0x21) {
            ++p;
            continue;
        }
        if (*p == '"') {
            const char* q = p + 1;
            while (q < end && *q != '"') ++q;
            tokens.emplace_back(p + 1, q);
            p = q < end ? q + 1 : q;
            continue;
        }
        const char* q = p;
        while (q < end && (unsigned char)*q > 0x20) ++q;
        tokens.emplace_back(p, q);
        p = q;
    }
    std::string joined;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i) joined += ' ';
        joined += tokens[i];
        const std::string& t = tokens[i];
        if (earlyLwo && i + 1 < tokens.size() && t.size() >= 4 &&
            strcasecmp(t.c_str() + t.size() - 4, ".lwo") == 0)
            *earlyLwo = true;
    }
    return joined;
}

// A name as the rest of a line: as it stands when the reader gives it back so, else in quotes
// (a name with a quote in it that does not read back stays as it is).
void putName(Binfile* file, const std::string& name, bool fileName) {
    bool earlyLwo = false;
    if ((asRead(name, fileName ? &earlyLwo : nullptr) == name && !earlyLwo) ||
        name.find('"') != std::string::npos || name.find('\0') != std::string::npos) {
        put(file, name.c_str(), name.size());
        return;
    }
    put(file, "\"", 1);
    put(file, name.c_str(), name.size());
    put(file, "\"", 1);
}

// The item id of a link: objects of every kind by their place in the object list.
void putLink(Binfile* file, const char* key, Node* node) {
    if (!node) return;
    int type = node->getType();
    if (type == NODE_ODE_GEOM || type == NODE_ODE_JOINT) type = NODE_OBJECT;
    char text[64];
    snprintf(text, sizeof text, "%s %lx\n", key,
             (unsigned long)((unsigned)type * 0x10000000u + (unsigned)node->getIndex()));
    put(file, text);
}

// The constant an envelope of fewer than two keys stands for.
float shortEnvelopeValue(Envelope* envelope) {
    if (envelope->getNumKeys() == 0) return 0.0f;
    return envelope->getKeys()[0].value;
}

void constantBlock(Binfile* file, float v) {
    put(file, "{ Envelope\n  1\n  Key ");
    putFloat(file, v);
    put(file, " 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n");
}

}  // namespace

void LW6Scene::writeEnvelope(Binfile* file, Envelope* envelope) {
    if (envelope->getNumKeys() < 2) {
        constantBlock(file, shortEnvelopeValue(envelope));
        return;
    }
    std::vector<EnvelopeKey> keys = envelope->getKeys();
    put(file, "{ Envelope\n  ");
    putInt(file, (int)keys.size());
    put(file, "\n");
    for (const EnvelopeKey& k : keys) {
        // The parameters in the slots the reader takes them from for the key's shape.
        float p[6] = {0, 0, 0, 0, 0, 0};
        switch (k.shape) {
        case SHAPE_TCB:
            p[0] = k.tension;
            p[1] = k.continuity;
            p[2] = k.bias;
            break;
        case SHAPE_HERMITE:
        case SHAPE_BEZIER:
            p[3] = k.param[0];
            p[4] = k.param[1];
            break;
        case SHAPE_BEZIER2D:
            for (int i = 0; i < 4; ++i) p[i] = k.param[i];
            break;
        default: break;
        }
        char text[16 + 9 * 20];
        char* p0 = text;
        char* end = text + sizeof text;
        memcpy(p0, "  Key ", 6);
        p0 += 6;
        p0 += floatText(p0, (size_t)(end - p0), k.value);
        *p0++ = ' ';
        p0 += floatText(p0, (size_t)(end - p0), k.time);
        *p0++ = ' ';
        p0 = std::to_chars(p0, end, k.shape).ptr;
        for (float x : p) {
            *p0++ = ' ';
            p0 += floatText(p0, (size_t)(end - p0), x);
        }
        *p0++ = '\n';
        put(file, text, (size_t)(p0 - text));
    }
    put(file, "  Behaviors ");
    putInt(file, envelope->getPreBehavior());
    put(file, " ", 1);
    putInt(file, envelope->getPostBehavior());
    put(file, "\n}\n");
}

void LW6Scene::writeConstantEnvelope(Binfile* file, EnvelopedValue* value) {
    Envelope* envelope = value->asEnvelope();
    constantBlock(file, envelope ? shortEnvelopeValue(envelope) : value->getValue());
}

void LW6Scene::writeValue(Binfile* file, EnvelopedValue* value, bool degrees) {
    Envelope* envelope = value->asEnvelope();
    if (envelope && envelope->getNumKeys() >= 2) {
        put(file, "(envelope)\n");
        writeEnvelope(file, envelope);
        return;
    }
    float v = envelope ? shortEnvelopeValue(envelope) : value->get(0.0);
    if (degrees) v = (float)(v * RAD_TO_DEG);
    putFloat(file, v);
    put(file, "\n", 1);
}

void LW6Scene::writeMotion(Binfile* file, Node* node) {
    int channels = node->getType() == NODE_CAMERA ? 6 : 9;
    put(file, channels == 6 ? "NumChannels 6\n" : "NumChannels 9\n");
    for (int k = 0; k < channels; ++k) {
        put(file, "Channel ");
        putInt(file, k);
        put(file, "\n", 1);
        EnvelopedValue* value = node->getChannel(k);
        Envelope* envelope = value->asEnvelope();
        if (envelope && envelope->getNumKeys() >= 2)
            writeEnvelope(file, envelope);
        else
            writeConstantEnvelope(file, value);
    }
}

bool LW6Scene::saveLWS(const char* path) {
    DiskBinfile disk(".\\;..\\");
    if (!path || !disk.openWrite(path)) {
        REPORT_ERROR("%s cannot be opened for writing\n", path ? path : "(no path)");
        return false;
    }
    BlockWriter block(&disk);
    Binfile* f = &block;

    line(f, "LWSC");
    line(f, "3");
    line(f, "");
    put(f, "FirstFrame ");
    putInt(f, frameNumber(m_firstFrame));
    put(f, "\nLastFrame ");
    putInt(f, frameNumber(m_lastFrame));
    put(f, "\nFrameStep 1\nPreviewFirstFrame ");
    putInt(f, frameNumber(m_previewFirstFrame));
    put(f, "\nPreviewLastFrame ");
    putInt(f, frameNumber(m_previewLastFrame));
    put(f, "\nPreviewFrameStep 1\nCurrentFrame 0\nFramesPerSecond ");
    putDouble(f, m_framesPerSecond);
    put(f, "\n\n");

    for (int i = 0; i < obj.getSize(); ++i) {
        Object* o = obj[i];
        CHECK(o && "Please contact the coders. This assert may be 'ignored' - one object might be "
                   "missing in the lws however - restart the program after saving");
        if (!o) continue;
        if (Drawable* mesh = o->getMesh()) {
            put(f, "LoadObjectLayer ");
            putInt(f, mesh->getLayerNumber() + 1);
            put(f, " ", 1);
            // The file the mesh was read from (the mesh's own name adds the layer).
            std::string name = mesh->getSource() ? mesh->getSource()->getFileName().c_str()
                                                 : mesh->getFileName().c_str();
            putName(f, name, true);
        } else if (!o->getLayerFile().isEmpty()) {
            // A layer that could not be read: the file and layer as the scene named them.
            put(f, "LoadObjectLayer ");
            putInt(f, o->getLayerFileLayer());
            put(f, " ", 1);
            putName(f, o->getLayerFile().c_str(), true);
        } else {
            put(f, "AddNullObject ");
            putName(f, o->getName().c_str(), false);
        }
        put(f, "\nShowObject 6 3\nObjectMotion\n");
        writeMotion(f, o);
        put(f, "LockedChannels 40\nPivotPosition ");
        const Vec3& pivot = o->getPivot();
        putFloat(f, pivot.x);
        put(f, " ", 1);
        putFloat(f, pivot.y);
        put(f, " ", 1);
        putFloat(f, pivot.z);
        put(f, "\n", 1);
        putLink(f, "ParentItem", o->getParent());
        putLink(f, "TargetItem", o->getTarget());
        put(f, "ShadowOptions ");
        putInt(f, o->getShadowOptions());
        put(f, "\n\n");
    }

    Vec3 ambient = getAmbientColor(0.0);
    put(f, "AmbientColor ");
    putFloat(f, ambient.x);
    put(f, " ", 1);
    putFloat(f, ambient.y);
    put(f, " ", 1);
    putFloat(f, ambient.z);
    put(f, "\nAmbientIntensity ");
    writeValue(f, &m_ambientIntensity);
    put(f, "\n", 1);

    for (int i = 0; i < lit.getSize(); ++i) {
        Light* l = lit[i];
        CHECK(l && "Please contact the coders. This assert may be 'ignored' - one light might be "
                   "missing in the lws however - restart the program after saving");
        if (!l) continue;
        put(f, "AddLight\nLightName ");
        putName(f, l->getName().c_str(), false);
        put(f, "\nShowLight 1 5\nLightMotion\n");
        writeMotion(f, l);
        putLink(f, "ParentItem", l->getParent());
        putLink(f, "TargetItem", l->getTarget());
        put(f, "LightColor    ");
        putFloat(f, l->colorRed().get(0.0));
        put(f, " ", 1);
        putFloat(f, l->colorGreen().get(0.0));
        put(f, " ", 1);
        putFloat(f, l->colorBlue().get(0.0));
        put(f, "\nLightIntensity ");
        writeValue(f, &l->intensity());
        put(f, "LightType ");
        putInt(f, l->getLightType());
        put(f, "\n", 1);
        if (l->getLensFlareFlag()) {
            put(f, "LensFlare 1\nFlareIntensity ");
            writeValue(f, &l->flareIntensity());
            put(f, "FlareDissolve 0\nLensFlareFade ");
            putInt(f, l->getFlareFade());
            put(f, "\nLensFlareOptions ");
            putInt(f, l->getFlareOptions());
            put(f, "\n", 1);
        }
        if (l->getNoSpecular()) put(f, "AffectSpecular 0\n");
        if (l->getNoDiffuse()) put(f, "AffectDiffuse 0\n");
        put(f, "AffectCaustics 0\nLightFalloffType ");
        putInt(f, l->getFalloffType());
        put(f, "\nLightRange ");
        writeValue(f, &l->range());
        if (l->getLightType() == Light::LIGHT_SPOT) {
            put(f, "LightConeAngle ");
            writeValue(f, &l->coneAngle(), true);
            put(f, "LightEdgeAngle ");
            writeValue(f, &l->edgeAngle(), true);
        }
        put(f, "ShadowType ");
        putInt(f, l->getShadowType());
        const Color& shadow = l->getShadowColor();
        put(f, "\nShadowColor ");
        putFloat(f, shadow.r);
        put(f, " ", 1);
        putFloat(f, shadow.g);
        put(f, " ", 1);
        putFloat(f, shadow.b);
        put(f, "\n\n");
    }

    for (int i = 0; i < cam.getSize(); ++i) {
        Camera* c = cam[i];
        CHECK(c && "Please contact the coders. This assert may be 'ignored' - one camera might be "
                   "missing in the lws however - restart the program after saving");
        if (!c) continue;
        put(f, "AddCamera\nCameraName ");
        putName(f, c->getName().c_str(), false);
        put(f, "\nShowCamera 1 2\nCameraMotion\n");
        writeMotion(f, c);
        put(f, "ZoomFactor ");
        writeValue(f, &c->zoomFactor());
        putLink(f, "ParentItem", c->getParent());
        putLink(f, "TargetItem", c->getTarget());
        put(f, "ResolutionMultiplier 1.0\nFrameSize 640 480\nPixelAspect 1\n"
               "MaskPosition 0 0 640 480\nMotionBlur 0\nFieldRendering 0\n");
    }

    put(f, "\nApertureHeight 0.015\nAntialiasing 0\nAdaptiveSampling 1\nAdaptiveThreshold 0.1\n"
           "\nSolidBackdrop 1\nBackdropColor ");
    putFloat(f, m_backdropColor.r);
    put(f, " ", 1);
    putFloat(f, m_backdropColor.g);
    put(f, " ", 1);
    putFloat(f, m_backdropColor.b);
    put(f, "\nZenithColor 0 0.1569 0.3137\nSkyColor 0.4706 0.7059 0.9412\n"
           "GroundColor 0.1961 0.1569 0.1176\nNadirColor 0.3922 0.3137 0.2353\nFogType 0\n"
           "DitherIntensity 1\nAnimatedDither 0\n"
           "\nRenderMode 2\nRayTraceEffects 0\nRayRecursionLimit 16\nRayTraceOptimization 1\n"
           "DataOverlayLabel  \nOutputFilenameFormat 3\nSaveRGB 0\nSaveRGBImagesPrefix frame\n"
           "RGBImageSaver LW_BMP24(.bmp)\nSaveAlpha 0\n"
           "\nViewConfiguration 0\nDefineView 0\nViewType 9\n"
           "ViewAimpoint -5.951869 0.1554811 -0.7752526\nViewZoomFactor 1.230417\n\nGridNumber ");
    putInt(f, m_gridNumber);
    put(f, "\nGridSize ");
    putFloat(f, m_gridSize);
    put(f, "\nCameraViewBG 0\nShowMotionPath 1\nShowFogRadius 0\nShowFogEffect 0\n"
           "ShowSafeAreas 0\nShowFieldChart 0\n"
           "\nCurrentObject 0\nCurrentLight 0\nCurrentCamera 0\nGraphEditorData\n"
           "{ GraphEd_Favorites\n}\n{ GE_Expression_Lib\n 1\n}\n");

    bool written = block.flush();
    disk.close();
    if (!written) REPORT_ERROR("%s could not be written\n", path);
    return written;
}
