#include "obr/polygon.h"

#include <math.h>

#include <vector>

#include "obr/polymesh.h"

namespace {

struct Vec3d {
    double x, y, z;
};

Vec3d toDouble(const Vec3& v) { return Vec3d{v.x, v.y, v.z}; }
Vec3d sub(const Vec3& a, const Vec3& b) { return Vec3d{(double)a.x - b.x, (double)a.y - b.y, (double)a.z - b.z}; }
Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return Vec3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(const Vec3d& a) { return sqrt(dot(a, a)); }

// Newell's normal of the corners: twice the signed area projected on each coordinate plane.
Vec3d newellNormal(const Vec3* p, int n) {
    Vec3d g{0.0, 0.0, 0.0};
    for (int i = 0; i < n; ++i) {
        Vec3d a = toDouble(p[i]);
        Vec3d b = toDouble(p[i + 1 < n ? i + 1 : 0]);
        g.x += (a.y - b.y) * (a.z + b.z);
        g.y += (a.z - b.z) * (a.x + b.x);
        g.z += (a.x - b.x) * (a.y + b.y);
    }
    return g;
}

void removeReflex(Polygon::ReflexList& reflex, int corner) {
    for (int i = 0; i < reflex.size; ++i) {
        if (reflex.corners[i] != corner) continue;
        reflex.corners[i] = reflex.corners[--reflex.size];
        break;
    }
    reflex.flags[corner] = 0;
}

void removeCorner(Polygon::CornerList& list, int corner) {
    int before = list.prev[corner], after = list.next[corner];
    list.next[before] = after;
    list.prev[after] = before;
    --list.size;
}

// Small polygons are cut without touching the heap.
const int SMALL = 64;

}  // namespace

Vec3 triangleBarycentric(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& x) {
    Vec3d normal = cross(sub(b, a), sub(c, a));
    double area = length(normal);
    if (!(area > 0.0)) return Vec3(0.0f, 0.0f, 0.0f);
    double coords[3];
    const Vec3* corners[3] = {&b, &c, &a};
    for (int i = 0; i < 3; ++i) {
        Vec3d part = cross(sub(*corners[i], x), sub(*corners[(i + 1) % 3], x));
        double value = length(part) / area;
        coords[i] = dot(part, normal) < 0.0 ? -value : value;
    }
    return Vec3((float)coords[0], (float)coords[1], (float)coords[2]);
}

Vec3 Polygon::getCorner(int k) const {
    if (!mesh || !indices || k < 0 || k >= count) return Vec3(0.0f, 0.0f, 0.0f);
    int point = indices[k];
    if (point < 0 || point >= mesh->getPointCount()) return Vec3(0.0f, 0.0f, 0.0f);
    return mesh->getPoints()[point];
}

Vec3 Polygon::getNormal() const {
    if (count < 3) return Vec3(0.0f, 0.0f, 0.0f);
    Vec3 small[SMALL];
    std::vector<Vec3> large;
    Vec3* p = small;
    if (count > SMALL) {
        large.resize(count);
        p = large.data();
    }
    for (int k = 0; k < count; ++k) p[k] = getCorner(k);
    Vec3d g = newellNormal(p, count);
    return Vec3((float)g.x, (float)g.y, (float)g.z);
}

bool Polygon::isConvex(int corner, const CornerList& list, int axis, int sign) {
    const Vec3& pp = list.points[list.prev[corner]];
    Vec3d e1 = sub(list.points[corner], pp);
    Vec3d e2 = sub(list.points[list.next[corner]], pp);
    double turn;
    if (axis == 0)
        turn = e1.y * e2.z - e2.y * e1.z;
    else if (axis == 1)
        turn = e1.x * e2.z - e2.x * e1.z;
    else
        turn = e1.x * e2.y - e1.y * e2.x;
    return sign * turn >= 0.0;
}

bool Polygon::reflexInside(int i0, int i1, int i2, const ReflexList& reflex, const CornerList& list) {
    const Vec3& a = list.points[i0];
    const Vec3& b = list.points[i1];
    const Vec3& d = list.points[i2];
    Vec3d normal = cross(sub(b, a), sub(d, a));
    if (!(dot(normal, normal) > 0.0)) return false;
    for (int i = 0; i < reflex.size; ++i) {
        int r = reflex.corners[i];
        if (r == i0 || r == i1 || r == i2) continue;
        const Vec3& x = list.points[r];
        // Each area coordinate is negative exactly when its sub-triangle faces away.
        if (dot(cross(sub(b, x), sub(d, x)), normal) >= 0.0 && dot(cross(sub(d, x), sub(a, x)), normal) >= 0.0 &&
            dot(cross(sub(a, x), sub(b, x)), normal) >= 0.0)
            return true;
    }
    return false;
}

bool Polygon::isEar(const ReflexList& reflex, int corner, const CornerList& list, int axis, int sign) {
    if (reflex.size == 0) return true;
    if (!isConvex(corner, list, axis, sign)) return false;
    return !reflexInside(list.prev[corner], corner, list.next[corner], reflex, list);
}

Array<int> Polygon::triangulateCorners(const Vec3* points, int n) {
    Array<int> result;
    // The index list must stay countable in an int.
    if (n < 3 || n > 0x7FFFFFFF / 3 || !points) return result;
    result.setSize(3 * (n - 2));
    int* out = result.getData();
    if (n == 3) {
        out[0] = 0;
        out[1] = 1;
        out[2] = 2;
        return result;
    }

    int smallInts[3 * SMALL];
    unsigned char smallFlags[SMALL];
    std::vector<int> largeInts;
    std::vector<unsigned char> largeFlags;
    int* ints = smallInts;
    unsigned char* flags = smallFlags;
    if (n > SMALL) {
        largeInts.resize(3 * (size_t)n);
        largeFlags.resize(n);
        ints = largeInts.data();
        flags = largeFlags.data();
    }
    CornerList list{points, ints, ints + n, 0, n};
    for (int i = 0; i < n; ++i) {
        list.next[i] = i + 1 < n ? i + 1 : 0;
        list.prev[i] = i > 0 ? i - 1 : n - 1;
    }

    // The coordinate the polygon faces most is left out; the sign turns the projected cross
    // products to the polygon's facing, so convex corners test positive.
    Vec3d g = newellNormal(points, n);
    double ax = fabs(g.x), ay = fabs(g.y), az = fabs(g.z);
    int axis, sign;
    if (ax >= ay && ax >= az) {
        axis = 0;
        sign = g.x > 0.0 ? 1 : -1;
    } else if (ay >= ax && ay >= az) {
        axis = 1;
        sign = g.y > 0.0 ? -1 : 1;
    } else {
        axis = 2;
        sign = g.z > 0.0 ? 1 : -1;
    }

    ReflexList reflex{ints + 2 * n, 0, flags};
    for (int i = 0; i < n; ++i) {
        flags[i] = !isConvex(i, list, axis, sign);
        if (flags[i]) reflex.corners[reflex.size++] = i;
    }

    int emitted = 0;
    auto emit = [&](int a, int b, int c) {
        out[3 * emitted] = a;
        out[3 * emitted + 1] = b;
        out[3 * emitted + 2] = c;
        ++emitted;
    };
    while (list.size > 3) {
        int before = list.size;
        int cursor = list.next[list.next[list.first]];
        while (cursor != list.first) {
            int t = list.prev[cursor];
            if (list.size == 3 || !isEar(reflex, t, list, axis, sign)) {
                cursor = list.next[cursor];
                continue;
            }
            emit(list.prev[t], t, cursor);
            removeCorner(list, t);
            if (flags[cursor] && isConvex(cursor, list, axis, sign)) removeReflex(reflex, cursor);
            int behind = list.prev[cursor];
            if (flags[behind] && isConvex(behind, list, axis, sign)) removeReflex(reflex, behind);
            if (list.prev[cursor] == list.first) cursor = list.next[cursor];
        }
        if (list.size == before) {
            // No ear anywhere: what is left is not a simple polygon; cut it as a fan.
            while (list.size > 3) {
                int c1 = list.next[list.first];
                emit(list.first, c1, list.next[c1]);
                removeCorner(list, c1);
            }
        }
    }
    int last = list.prev[list.first];
    emit(list.prev[last], last, list.first);
    return result;
}

Array<int> Polygon::triangulate() const {
    if (count < 3) return Array<int>();
    Vec3 small[SMALL];
    std::vector<Vec3> large;
    Vec3* p = small;
    if (count > SMALL) {
        large.resize(count);
        p = large.data();
    }
    for (int k = 0; k < count; ++k) p[k] = getCorner(k);
    return triangulateCorners(p, count);
}

Array<int> Polygon::triangulateZigzag() const {
    Array<int> result;
    for (int a = 0, b = count - 1; a < b - 1; ++a, --b) {
        int at = result.getSize();
        result.setSize(at + (a < b - 2 ? 6 : 3));
        int* out = result.getData() + at;
        out[0] = a;
        out[1] = a + 1;
        out[2] = b;
        if (a < b - 2) {
            out[3] = a + 1;
            out[4] = b - 1;
            out[5] = b;
        }
    }
    return result;
}
