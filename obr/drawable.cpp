/*
 * Implements the drawable base (bounding box, bounding sphere and a file name cut from the
 * drawable's name) and the gizmos, which draw coloured line lists. Each gizmo builds its vertices
 * with vertex. drawLines then sets the world constant, a flat material and fixed-function state,
 * draws, and restores only the world constant. setBounds fills the eight corners, the centre and
 * the radius together, and gizmos set a unit box once in prepare.
 */
#include "obr/drawable.h"

#include <string.h>

#include "obr/bone.h"
#include "obr/engine.h"
#include "obr/node.h"
#include "obr/nodeobjectodegeom.h"

Drawable::Drawable(Engine* engine, LWObject* source)
    : EngineObject(engine), m_source(source), m_boundsValid(false), m_center(0, 0, 0),
      m_radius(0.0f), m_layerNumber(-1), m_sortFlag(false), m_prepared(false),
      m_frameFlag(false), m_currentMirrorCamera(nullptr), m_positions(nullptr) {
    for (Vec3& c : m_corners) c = Vec3(0, 0, 0);
}

Drawable::~Drawable() {}

void Drawable::transformBox(const Matrix& m, Vec4 out[8]) const {
    for (int i = 0; i < 8; ++i) out[i] = m_corners[i].transformHomogeneous(m);
}

void Drawable::setBounds(const Vec3& min, const Vec3& max) {
    // Corner index bits pick max over min: 4 for x, 2 for y, 1 for z. Corner 5 (binary 101) is
    // (max.x, min.y, max.z).
    for (int i = 0; i < 8; ++i)
        m_corners[i] = Vec3(i & 4 ? max.x : min.x, i & 2 ? max.y : min.y, i & 1 ? max.z : min.z);
    m_center = min + (max - min) * 0.5f;
    // Half the box diagonal: for -1 .. 1 on each axis the radius is sqrt(3), about 1.73.
    m_radius = (max - m_center).length();
    m_boundsValid = true;
}

float Drawable::distanceToBounds(const Vec3& p) const {
    Vec3 d = p - m_center;
    float len = d.length();
    // At the centre every surface point is equally near.
    if (len == 0.0f) return m_radius;
    // Distance to the sphere surface, positive on both sides. With centre 0 and radius 2, p at (0,
    // 0, 5) gives 3 and p at (0, 0, 1) gives 1.
    return fabsf(len - m_radius);
}

String Drawable::getFileName() const {
    const char* name = m_name.c_str();
    const char* last = nullptr;
    // Stepping one past each match finds the last ".lwo". The result keeps the name up to and
    // including it, so "a.lwo/b.lwo x" gives "a.lwo/b.lwo", and a name without it gives an empty
    // String.
    for (const char* p = name; (p = strstr(p, ".lwo")) != nullptr; ++p) last = p;
    if (!last) return String();
    String result;
    int length = (int)(last - name) + 4;
    // One extra byte for the terminator written after the copy.
    result.setSize(length + 1);
    memcpy(result.getData(), name, (size_t)length);
    result.getData()[length] = 0;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Gizmos

bool Gizmo::prepare(bool) {
    if (!m_prepared) setBounds(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    m_prepared = true;
    return true;
}

Gizmo::LineVertex Gizmo::vertex(const Vec3& p, const Color& c) {
    LineVertex v = {p.x, p.y, p.z, c.toARGB()};
    return v;
}

void Gizmo::drawLines(const Matrix& world, const Color& material, const LineVertex* vertices,
                      int lineCount) {
    Engine* engine = getEngine();
    EffectConstants* constants = engine->effectConstants;
    IDirect3DDevice9* device = engine->d3ddevice;
    // Saved so the caller's world transform is back after the draw; the render states set below
    // are not restored.
    Matrix saved = constants->getWorld();
    constants->setWorld(world);

    D3DMATERIAL9 m;
    D3DCOLORVALUE c = {material.r, material.g, material.b, 1.0f};
    m.Diffuse = m.Ambient = m.Specular = m.Emissive = c;
    m.Power = 0.0f;
    device->SetMaterial(&m);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->SetVertexShader(nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTexture(0, nullptr);
    device->SetPixelShader(nullptr);
    if (lineCount > 0)
        device->DrawPrimitiveUP(D3DPT_LINELIST, (UINT)lineCount, vertices, sizeof(LineVertex));

    constants->setWorld(saved);
}

void TargetLineGizmo::draw(double time, Object*, Node* node) {
    if (!node || !node->getTarget()) return;
    Node* target = node->getTarget();
    Matrix m;
    // Both ends go through their pivots into world space, so the line is drawn with an identity
    // world. m can be reused once the first point is computed.
    Vec3 from = node->getPivot().transformPoint(node->getMatrix(m, time, false));
    Vec3 to = target->getPivot().transformPoint(target->getMatrix(m, time, false));
    Color magenta(1, 0, 1);
    LineVertex v[2] = {vertex(from, magenta), vertex(to, magenta)};
    drawLines(g_identity, Color(0, 0.8f, 0), v, 1);
}

void AxesGizmo::draw(double, Object*, Node*) {
    const Matrix& current = getEngine()->effectConstants->getWorld();
    // Only the translation of the current world is kept, so the axes appear at that origin
    // unrotated and unscaled, one unit each way.
    Matrix world = g_identity;
    world(3, 0) = current(3, 0);
    world(3, 1) = current(3, 1);
    world(3, 2) = current(3, 2);
    Color red(1, 0, 0), green(0, 1, 0), blue(0, 0, 1);
    LineVertex v[6] = {vertex(Vec3(-1, 0, 0), red),   vertex(Vec3(1, 0, 0), red),
                       vertex(Vec3(0, -1, 0), green), vertex(Vec3(0, 1, 0), green),
                       vertex(Vec3(0, 0, -1), blue),  vertex(Vec3(0, 0, 1), blue)};
    drawLines(world, Color(0, 0, 0), v, 3);
}

int OdeGeomGizmo::buildLines(int geomType, LineVertex* out) {
    Color grey(0.8f, 0.8f, 0.8f);
    int n = 0;
    // Type 0 gives 48 lines and type 1 gives 12; any other type gives none, and drawLines then
    // draws nothing. The output array needs two vertices per line.
    if (geomType == 0) {
        // Three unit circles of 16 segments: in the XZ, XY and YZ planes.
        const float step = 3.14159265358979f / 8.0f;
        for (int plane = 0; plane < 3; ++plane)
            for (int i = 0; i < 16; ++i) {
                float a0 = step * (float)i, a1 = step * (float)(i + 1);
                float s0 = sinf(a0), c0 = cosf(a0), s1 = sinf(a1), c1 = cosf(a1);
                Vec3 p0 = plane == 0 ? Vec3(s0, 0, c0) : plane == 1 ? Vec3(s0, c0, 0) : Vec3(0, s0, c0);
                Vec3 p1 = plane == 0 ? Vec3(s1, 0, c1) : plane == 1 ? Vec3(s1, c1, 0) : Vec3(0, s1, c1);
                out[2 * n] = vertex(p0, grey);
                out[2 * n + 1] = vertex(p1, grey);
                ++n;
            }
    } else if (geomType == 1) {
        // The twelve edges of the cube from -0.5 to 0.5: pairs of corners differing in one bit.
        for (int i = 0; i < 8; ++i)
            for (int bit = 1; bit < 8; bit <<= 1) {
                int j = i | bit;
                // A bit already set in i would give the same corner. Skipping it draws each edge
                // once, from its lower corner: corner 0 links to 1, 2 and 4.
                if (j == i) continue;
                Vec3 a(i & 4 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 1 ? 0.5f : -0.5f);
                Vec3 b(j & 4 ? 0.5f : -0.5f, j & 2 ? 0.5f : -0.5f, j & 1 ? 0.5f : -0.5f);
                out[2 * n] = vertex(a, grey);
                out[2 * n + 1] = vertex(b, grey);
                ++n;
            }
    }
    return n;
}

void OdeGeomGizmo::draw(double time, Object*, Node* node) {
    if (!node || node->getType() != NODE_ODE_GEOM) return;
    const NodeObjectOdeGeom* geom = static_cast<const NodeObjectOdeGeom*>(node);
    LineVertex v[2 * MAX_LINES];
    int lines = buildLines(geom->getGeomType(), v);
    Matrix world;
    node->getMatrix(world, time, true);
    drawLines(world, Color(0, 1, 1), v, lines);
}

int BoneGizmo::buildLines(float restLength, LineVertex* out) {
    float L = restLength, w = 0.1f * restLength;
    Color c(0, 0.8f, 0);
    Vec3 origin(0, 0, 0), tip(0, 0, L);
    // The four waist points lie at distance w (a tenth of the length) from the axis at height z =
    // w. With length 1 they sit 0.1 out at z = 0.1, and the tip is at z = 1.
    Vec3 waist[4] = {Vec3(w, 0, w), Vec3(-w, 0, w), Vec3(0, w, w), Vec3(0, -w, w)};
    // The waist square goes round: +x, +y, -x, -y.
    static const int around[4] = {0, 2, 1, 3};
    int n = 0;
    // Twelve lines in all: four from the origin to the waist, four round the waist and four from
    // the waist to the tip. The array v in draw holds their 24 vertices.
    for (int i = 0; i < 4; ++i) {
        out[2 * n] = vertex(origin, c);
        out[2 * n + 1] = vertex(waist[i], c);
        ++n;
    }
    for (int i = 0; i < 4; ++i) {
        out[2 * n] = vertex(waist[around[i]], c);
        out[2 * n + 1] = vertex(waist[around[(i + 1) % 4]], c);
        ++n;
    }
    for (int i = 0; i < 4; ++i) {
        out[2 * n] = vertex(tip, c);
        out[2 * n + 1] = vertex(waist[i], c);
        ++n;
    }
    return n;
}

void BoneGizmo::draw(double time, Object*, Node* node) {
    if (!node || node->getType() != NODE_BONE) return;
    const Bone* bone = static_cast<const Bone*>(node);
    LineVertex v[24];
    int lines = buildLines(bone->getRestLength(), v);
    Matrix world;
    node->getMatrix(world, time, true);
    drawLines(world, Color(0, 0.8f, 0), v, lines);
}
