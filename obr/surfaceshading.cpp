/*
 * Turns a surface into the per-channel texture stages, base colour and colour-shift state that
 * drawing uses, and fills the texture coordinates and colours of a polygon's mesh vertices. The
 * constructor runs initFromSurface, which gathers the enabled, textured layers channel by channel
 * into m_stages, recording m_first and m_count for each channel. Stage i of m_stages writes
 * texture-coordinate set i in computeTexCoords. computeVertexColors blends with the base colour
 * and may raise the stage and global colour shifts. Those shifts only grow, so their final values
 * depend on every polygon processed before.
 */
#include "obr/surfaceshading.h"

#include <float.h>
#include <math.h>

#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/polygon.h"
#include "obr/polymesh.h"
#include "obr/surface.h"
#include "obr/vertexmap.h"

namespace {

const double TWO_PI = 6.283185307179586;
const double PI = 3.141592653589793;

// Indexed by the SurfaceShading channel constants, so its order must follow them; initFromSurface
// walks the channels in this order and treats every index up to REFL alike.
const int32_t CHANNEL_CODES[SurfaceShading::CHANNEL_COUNT] = {
    fourCC("COLR"), fourCC("LUMI"), fourCC("DIFF"), fourCC("REFL"),
    fourCC("SPEC"), fourCC("TRAN"), fourCC("BUMP"),
};

// p / size + 0.5; an axis of size 0 gives 0.5.
float sizedCoordinate(float p, float size) {
    // Example: p = 1 and size 4 give 1 * 0.25 + 0.5 = 0.75. A size of 0 makes 1/size infinite, so
    // r becomes 0.
    double r = 1.0 / (double)size;
    if (!isfinite(r) || fabs(r) > FLT_MAX) r = 0.0;
    return (float)(p * r + 0.5);
}

// u, v of the planar projection along an axis (0 X, 1 Y, 2 Z).
void planar(const Vec3& p, int axis, Vec3& out) {
    if (axis == 0)
        out = Vec3(p.z, p.y, 0.0f);
    else if (axis == 1)
        out = Vec3(p.x, p.z, 0.0f);
    else
        out = Vec3(p.x, p.y, 0.0f);
}

// The angle around the axis, in turns.
float aroundAxis(const Vec3& p, int axis) {
    // atan2 divided by 2 pi gives turns in (-0.5, 0.5]. Around Y, (0, 0, 1) gives 0 and (-1, 0, 0)
    // gives 0.25.
    if (axis == 0) return (float)(atan2((double)p.z, (double)p.y) / TWO_PI);
    if (axis == 1) return (float)(atan2(-(double)p.x, (double)p.z) / TWO_PI);
    return (float)(atan2(-(double)p.x, (double)p.y) / TWO_PI);
}

// The vertex of the polygon (first match) whose point is the given one, -1 when none.
int vertexOfPoint(const Polygon& polygon, int point) {
    // A polygon that lists the same point twice always resolves to the earlier vertex.
    for (int j = 0; j < polygon.count; ++j)
        if (polygon.indices[j] == point) return j;
    return -1;
}

}  // namespace

SurfaceShading::SurfaceShading(Surface* surface, PolyMesh* mesh) {
    initFromSurface(surface);
    Engine* engine = mesh ? mesh->getEngine() : nullptr;
    // Without a mesh, or on a fixed-function engine, bone weights stay 0 and no tangents are
    // requested.
    if (engine && !engine->isFixedFunction()) {
        m_numBoneWeights = mesh->getNumBoneWeights();
        m_needsTangents = m_count[BUMP] >= 1;
    }
}

void SurfaceShading::initFromSurface(Surface* surface) {
    // Every field is reset first, so a null surface leaves no stages and an opaque black base
    // colour.
    m_stageCount = 0;
    for (int i = 0; i < MAX_STAGES; ++i) {
        m_stages[i] = nullptr;
        m_stageColorShift[i] = 0;
    }
    for (int c = 0; c < CHANNEL_COUNT; ++c) m_first[c] = m_count[c] = 0;
    m_colorShift = 0;
    m_totalColorShift = 0;
    m_vertexColorLayer = nullptr;
    m_colorRange = 1;
    m_baseColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    m_numBoneWeights = 0;
    m_needsTangents = false;
    if (!surface) return;

    // Stages: one slot stays free for the first specular and the first transparency layer.
    int hasSpec = surface->findTextureLayer(1, CHANNEL_CODES[SPEC]) ? 1 : 0;
    int hasTran = surface->findTextureLayer(1, CHANNEL_CODES[TRAN]) ? 1 : 0;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        // Example: with a specular and a transparency layer, the channels up to REFL stop at
        // MAX_STAGES - 2 stages and specular at MAX_STAGES - 1, so the first of each always finds
        // a slot. BUMP comes last and may get none. Layers past the limit are dropped and not
        // counted.
        int limit = c <= REFL ? MAX_STAGES - hasSpec - hasTran
                              : (c == SPEC ? MAX_STAGES - hasTran : MAX_STAGES);
        // This is set even for a channel without layers, so m_first[c] to m_first[c] + m_count[c]
        // is always a valid range.
        m_first[c] = m_stageCount;
        for (int n = 1;; ++n) {
            TextureLayer* layer = surface->findTextureLayer(n, CHANNEL_CODES[c]);
            if (!layer) break;
            if (m_stageCount < limit) {
                m_stages[m_stageCount++] = layer;
                ++m_count[c];
            }
        }
    }

    // Colour shifts of the colour stages from their level.
    for (int i = m_first[COLR]; i < m_first[COLR] + m_count[COLR]; ++i) {
        float level = fabsf(m_stages[i]->m_level);
        // Example: a level of -2 has magnitude 2, which is at least 1.5 but below 3, giving a
        // shift of 1.
        m_stageColorShift[i] = level >= 3.0f ? 2 : (level >= 1.5f ? 1 : 0);
        m_totalColorShift += m_stageColorShift[i];
    }
    for (int i = 0; i < surface->getVertexColorLayerCount(); ++i) {
        TextureLayer* layer = surface->getVertexColorLayer(i);
        // Only the first vertex-colour layer on the colour or diffuse channel is used.
        if (layer->m_channel == CHANNEL_CODES[COLR] || layer->m_channel == CHANNEL_CODES[DIFF]) {
            m_vertexColorLayer = layer;
            break;
        }
    }

    // Base colour and alpha at time 0.
    Vec3 color = surface->getColor(0.0);
    float alpha = 1.0f;
    float reflection = surface->getReflection(0.0);
    // Reflection in mode 0 takes precedence over transparency: a reflection of 0.3 gives alpha
    // 0.7.
    if (reflection != 0.0f && surface->getReflectionMode() == 0) {
        alpha = 1.0f - reflection;
    } else if (surface->isTransparent(0.0)) {
        alpha = 1.0f - surface->getAdditiveTransparency(0.0);
        // Without a TRAN stage, or when the first one is in blend mode 3, plain transparency also
        // darkens the colour: a transparency of 0.25 scales both colour and alpha by 0.75.
        if (m_count[TRAN] == 0 || m_stages[m_first[TRAN]]->m_blendMode == 3) {
            float f = 1.0f - surface->getTransparency(0.0);
            color *= f;
            alpha *= f;
        }
    }
    m_baseColor = Color(color.x, color.y, color.z, alpha);
}

TextureLayer* SurfaceShading::getStage(int i) const {
    // Slots from m_stageCount on hold null.
    return i >= 0 && i < MAX_STAGES ? m_stages[i] : nullptr;
}

int SurfaceShading::getStageColorShift(int i) const {
    return i >= 0 && i < MAX_STAGES ? m_stageColorShift[i] : 0;
}

void SurfaceShading::computeTexCoords(int objectLayer, const Vec3& normal, const Polygon& polygon,
                                      MeshVertex* vertices, int firstVertex) {
    const int count = polygon.count;
    if (count <= 0 || !polygon.indices || !vertices) return;
    MeshVertex* v = vertices + firstVertex;
    for (int i = 0; i < m_stageCount; ++i) {
        TextureLayer* layer = m_stages[i];
        // The untransformed position is stored, so the cached static mapping matrix is never
        // applied to an animated layer.
        if (layer->isMappingAnimated()) {
            for (int j = 0; j < count; ++j) v[j].texCoords[i] = v[j].position;
            continue;
        }
        const Matrix& M = layer->getMappingMatrix();
        // An axis outside X, Y, Z counts as Z.
        const int axis = layer->m_axis == 0 || layer->m_axis == 1 ? layer->m_axis : 2;
        switch (layer->m_projection) {
            case 0:
                for (int j = 0; j < count; ++j)
                    planar(v[j].position.transformPoint(M), axis, v[j].texCoords[i]);
                break;
            case 3: {
                float ax = fabsf(normal.x), ay = fabsf(normal.y), az = fabsf(normal.z);
                // The largest component of the polygon normal picks the plane, and ties favour the
                // earlier axis. Example: normal (0.2, -0.9, 0.3) picks Y.
                int cubeAxis = ax < ay ? (ay < az ? 2 : 1) : (ax < az ? 2 : 0);
                for (int j = 0; j < count; ++j)
                    planar(v[j].position.transformPoint(M), cubeAxis, v[j].texCoords[i]);
                break;
            }
            case 1:
            case 2: {
                bool sphere = layer->m_projection == 2;
                for (int j = 0; j < count; ++j) {
                    Vec3 p = v[j].position.transformPoint(M);
                    float u = aroundAxis(p, axis), w;
                    if (sphere) {
                        double along = axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
                        double a = axis == 0 ? p.y : p.x;
                        double b = axis == 2 ? p.y : p.z;
                        // Latitude over pi plus 0.5: a point on the positive axis gives 1 and one
                        // on the equator gives 0.5.
                        w = (float)(atan2(along, sqrt(a * a + b * b)) / PI + 0.5);
                    } else {
                        float along = axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
                        // The cylinder's matrix carries no size, so the size along the axis is
                        // applied here.
                        w = sizedCoordinate(along, layer->m_size[axis].getValue());
                    }
                    v[j].texCoords[i] = Vec3(u, w, 0.0f);
                }
                // Seam: each u follows the one before it (the last vertex for the first).
                for (int j = 0; j < count; ++j) {
                    // The first vertex is compared with the unadjusted last one, and each later
                    // vertex with its adjusted predecessor. Example: 0.45 followed by -0.45 differ
                    // by -0.9, so the second becomes 0.55.
                    float d = v[j].texCoords[i].x - v[(j + count - 1) % count].texCoords[i].x;
                    if (d < -0.5f)
                        v[j].texCoords[i].x += 1.0f;
                    else if (d > 0.5f)
                        v[j].texCoords[i].x -= 1.0f;
                }
                for (int j = 0; j < count; ++j) {
                    // The wrap counts repeat the texture around the axis; only the sphere also
                    // repeats along v.
                    v[j].texCoords[i].x *= layer->m_wrapWidth;
                    if (sphere) v[j].texCoords[i].y *= layer->m_wrapHeight;
                }
                break;
            }
            case 5:
            case 0x6D78: {
                bool mapped = layer->m_projection == 0x6D78;
                // Maps are looked up per object layer. Without a map, UV projection gives 0 and
                // the mapped projection gives the transformed position.
                UVMap* map = layer->m_uvMaps[objectLayer];
                if (!map) {
                    for (int j = 0; j < count; ++j)
                        v[j].texCoords[i] =
                            mapped ? v[j].position.transformPoint(M) : Vec3(0.0f, 0.0f, 0.0f);
                    break;
                }
                for (int j = 0; j < count; ++j) {
                    Vec3 uv = map->getUV(polygon.indices[j]);
                    v[j].texCoords[i] = mapped ? uv.transformPoint(M) : uv;
                }
                const PolygonValues<Vec3>::Entry* entry;
                // Per-polygon entries override the per-point UVs of the vertices they name;
                // entries for points not in this polygon are skipped.
                int n = map->perPolygon.find(polygon.sourceIndex, &entry);
                for (int k = 0; k < n; ++k) {
                    int j = vertexOfPoint(polygon, entry[k].point);
                    if (j < 0) continue;
                    Vec3 uv = entry[k].value;
                    v[j].texCoords[i] = mapped ? uv.transformPoint(M) : uv;
                }
                break;
            }
            case 0x3364:
                for (int j = 0; j < count; ++j) v[j].texCoords[i] = v[j].position.transformPoint(M);
                break;
            // Front projection (4) and an unset projection get coordinates of 0.
            default:
                for (int j = 0; j < count; ++j) v[j].texCoords[i] = Vec3(0.0f, 0.0f, 0.0f);
                break;
        }
    }
}

void SurfaceShading::computeVertexColors(int objectLayer, const Polygon& polygon,
                                         MeshVertex* vertices, int firstVertex) {
    TextureLayer* L = m_vertexColorLayer;
    const int count = polygon.count;
    // Without a vertex-colour layer the vertices keep whatever colour they already hold.
    if (!L || count <= 0 || !polygon.indices || !vertices) return;
    MeshVertex* v = vertices + firstVertex;
    ColorMap* map = L->m_colorMaps[objectLayer];
    if (!map) {
        // A layer without a map for this object layer gives opaque black.
        for (int j = 0; j < count; ++j) v[j].color = Color(0.0f, 0.0f, 0.0f, 1.0f);
        return;
    }
    float t = L->m_opacity.get(0.0);
    float level = L->m_level;
    float offset = L->m_offset;
    float offsetRGB[3] = {offset, offset, offset};
    // Negative inverts the result: with level 1 and offset 0, a channel value c becomes 1 - c.
    if (L->m_negative) {
        for (float& o : offsetRGB) o = 1.0f - o;
        level = -level;
    }
    const Color& base = m_baseColor;
    auto shade = [&](const Color& c) {
        // Opacity t blends the shaded colour with the base: t = 0.5, c = 1, level 1, offset 0 and
        // a base of 0.2 give 0.6. Alpha comes from the map only when the map is RGBA.
        return Color((c.r * level + offsetRGB[0]) * t + base.r * (1.0f - t),
                     (c.g * level + offsetRGB[1]) * t + base.g * (1.0f - t),
                     (c.b * level + offsetRGB[2]) * t + base.b * (1.0f - t),
                     map->isRGBA ? t * c.a + (1.0f - t) * base.a : base.a);
    };
    for (int j = 0; j < count; ++j) v[j].color = shade(map->getColor(polygon.indices[j]));
    const PolygonValues<Color>::Entry* entry;
    int n = map->perPolygon.find(polygon.sourceIndex, &entry);
    for (int k = 0; k < n; ++k) {
        int j = vertexOfPoint(polygon, entry[k].point);
        if (j >= 0) v[j].color = shade(entry[k].value);
    }

    float m = 0.0f;
    for (int j = 0; j < count; ++j) {
        m = fmaxf(m, v[j].color.r);
        m = fmaxf(m, v[j].color.g);
        m = fmaxf(m, v[j].color.b);
    }
    // The small margin stops a maximum of exactly 1, 2 or 4 from asking for the next range.
    const float needed = m - 1e-6f;
    // Nothing grows for a clamped layer, when the range already covers the colours, or when every
    // shift is at its limit: 2 per colour stage plus 2 global.
    if (L->m_clamp || !(needed > (float)m_colorRange) ||
        m_totalColorShift >= 2 * m_count[COLR] + 2)
        return;
    // Stage shifts rise first, from the last colour stage backwards, each to at most 2, and every
    // step doubles the range. Example: one colour stage at shift 0 with a maximum of 3.5 rises to
    // shift 2 and range 4.
    for (int i = m_first[COLR] + m_count[COLR] - 1; i >= m_first[COLR]; --i) {
        while (m_stageColorShift[i] <= 1 && needed > (float)m_colorRange) {
            ++m_stageColorShift[i];
            ++m_totalColorShift;
            m_colorRange *= 2;
        }
    }
    // Then the global shift rises, up to 2. With no colour stages, a maximum of 5 stops at range
    // 4.
    while (m_colorShift < 2 && needed > (float)m_colorRange) {
        ++m_colorShift;
        ++m_totalColorShift;
        m_colorRange *= 2;
    }
}
