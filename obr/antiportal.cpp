#include "obr/antiportal.h"

#include "common/binfile/report.h"
#include "obr/drawable.h"
#include "obr/polygon.h"
#include "obr/polymesh.h"

namespace {

Vec3 xyw(const Vec3& p, const Matrix& M) { return p.transformHomogeneous(M).xyw(); }

Vec3 unit(Vec3 v) {
    v.normalize();
    return v;
}

}  // namespace

AntiPortal::AntiPortal(SceneBase* scene, int index)
    : Object(scene, index), m_eye(0, 0, 0), m_portalPoint(0, 0, 0), m_portalNormal(0, 0, 0),
      m_reportedNoPolygon(false) {
    clear();
}

AntiPortal::~AntiPortal() {}

void AntiPortal::clear() {
    // Zero side normals hold no point: nothing is hidden.
    for (Vec3& s : m_sidePlanes) s = Vec3(0, 0, 0);
    m_portalPoint = Vec3(0, 0, 0);
    m_portalNormal = Vec3(0, 0, 0);
}

bool AntiPortal::update(const Matrix& M, double) {
    Drawable* drawable = getMesh();
    PolyMesh* mesh = drawable ? drawable->asPolyMesh() : nullptr;

    // The orientation: the first polygon with a normal. The copy gets the mesh as its owner so
    // that its corners resolve against the mesh's points (bounds-checked) whether or not the
    // mesh has adopted its polygons yet.
    bool found = false;
    Vec3 N(0, 0, 0), p1(0, 0, 0);
    if (mesh && mesh->getPolygons()) {
        for (int i = 0; i < mesh->getPolygonCount() && !found; ++i) {
            Polygon poly = mesh->getPolygons()[i];
            poly.setMesh(mesh);
            Vec3 n = poly.getNormal();
            if (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f) {
                N = -n;
                p1 = poly.getCorner(1);
                found = true;
            }
        }
    }
    if (!found) {
        if (!m_reportedNoPolygon) {
            m_reportedNoPolygon = true;
            REPORT_ERROR("Anti-portal %s has no polygon to take its orientation from",
                         quotedName(getName().c_str()).c_str());
        }
        clear();
        return false;
    }

    // The rectangle: four corners of the flat box, and the sign that turns them to face N.
    static const int FLAT_Z[4] = {0, 2, 4, 6};
    static const int FLAT_X[4] = {0, 1, 2, 3};
    static const int FLAT_Y[4] = {0, 1, 4, 5};
    const Vec3& b0 = mesh->getCorner(0);
    const int* pick;
    float s;
    if (b0.z == mesh->getCorner(1).z) {
        pick = FLAT_Z;
        s = N.z < 0 ? -1.0f : 1.0f;
    } else if (b0.x == mesh->getCorner(4).x) {
        pick = FLAT_X;
        s = N.x < 0 ? -1.0f : 1.0f;
    } else if (b0.y == mesh->getCorner(2).y) {
        pick = FLAT_Y;
        s = N.y < 0 ? 1.0f : -1.0f;
    } else {
        CHECK(false);
        clear();
        return false;
    }

    Vec3 A[4];
    for (int k = 0; k < 4; ++k) A[k] = xyw(mesh->getCorner(pick[k]), M);

    // The eye is the origin, so A[k] - eye is A[k].
    m_sidePlanes[0] = unit(A[0].cross(A[2]) * s);
    m_sidePlanes[1] = unit(A[3].cross(A[1]) * s);
    m_sidePlanes[2] = unit(A[2].cross(A[3]) * s);
    m_sidePlanes[3] = unit(A[1].cross(A[0]) * s);

    m_portalNormal = unit((A[1] - A[0]).cross(A[2] - A[0]) * s);
    m_portalPoint = xyw(p1, M);

    return (m_eye - m_portalPoint).dot(m_portalNormal) > 1e-6f;
}

// The eye is the origin of (x, y, w), so q - eye is q itself. Products and sums in float: a
// handful of them per corner, the same in the point and the box test.
inline bool AntiPortal::inside(float x, float y, float w) const {
    const Vec3* S = m_sidePlanes;
    const Vec3& n = m_portalNormal;
    const Vec3& o = m_portalPoint;
    return (x * S[0].x + y * S[0].y + w * S[0].z > 0.0f) &
           (x * S[1].x + y * S[1].y + w * S[1].z > 0.0f) &
           (x * S[2].x + y * S[2].y + w * S[2].z > 0.0f) &
           (x * S[3].x + y * S[3].y + w * S[3].z > 0.0f) &
           ((x - o.x) * n.x + (y - o.y) * n.y + (w - o.z) * n.z < 0.0f);
}

bool AntiPortal::occludesPoint(const Vec4& p) const { return inside(p.x, p.y, p.w); }

bool AntiPortal::occludesBox(const Vec4 corners[8]) const {
    for (int i = 0; i < 8; ++i)
        if (!inside(corners[i].x, corners[i].y, corners[i].w)) return false;
    return true;
}
