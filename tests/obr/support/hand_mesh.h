// Polygon meshes made by hand for drawing tests: an object of luminous surfaces (initialised, so
// the mesh draw draws them) and layers of given points and faces, built on an engine. The object
// and its surfaces outlive the meshes it makes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "obr/lwobject.h"
#include "obr/polymesh.h"
#include "obr/surface.h"

namespace handmesh {

struct Face {
    std::vector<int> points;
    int surface;
};

// The six faces of the box of boxPoints, clockwise seen from outside (LightWave's front), the
// top face (+y) on surface `top`, the others on `side`.
inline std::vector<Face> boxFaces(int side, int top) {
    return {{{0, 1, 3, 2}, side}, {{4, 6, 7, 5}, side}, {{0, 4, 5, 1}, side},
            {{2, 3, 7, 6}, top},  {{0, 2, 6, 4}, side}, {{1, 5, 7, 3}, side}};
}
// Corner i: bit 2 selects hi.x, bit 1 hi.y, bit 0 hi.z.
inline std::vector<Vec3> boxPoints(const Vec3& lo, const Vec3& hi) {
    std::vector<Vec3> p;
    for (int i = 0; i < 8; ++i) p.push_back(Vec3(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z));
    return p;
}

struct HandObject {
    HandObject(const std::string& file, const std::vector<Vec3>& colors) : lwo(nullptr, file.c_str()) {
        lwo.setSurfaceCount((int)colors.size());
        for (size_t i = 0; i < colors.size(); ++i) {
            surfaces.emplace_back(new Surface(nullptr, (file + "@s" + std::to_string(i)).c_str()));
            Surface& s = *surfaces.back();
            s.setColor(colors[i]);
            s.m_diffuse.setValue(0.0f);
            s.m_luminosity.setValue(1.0f);
            s.m_specular.setValue(0.0f);
            s.m_loaded = true;
            lwo.setSurface((int)i, &s);
        }
    }
    ~HandObject() { meshes.clear(); }
    Surface& surface(int i) { return *surfaces[(size_t)i]; }
    // A layer of the points and faces, not yet prepared; owned by this object.
    PolyMesh* layer(Engine* engine, const std::vector<Vec3>& points, const std::vector<Face>& faces,
                    const std::vector<WeightMap*>& maps = {}) {
        Vec3* p = new Vec3[points.size() + 1];
        for (size_t i = 0; i < points.size(); ++i) p[i] = points[i];
        Polygon* polys = new Polygon[faces.size() + 1];
        for (size_t i = 0; i < faces.size(); ++i) {
            const Face& f = faces[i];
            int* idx = new int[f.points.size() + 1];
            for (size_t k = 0; k < f.points.size(); ++k) idx[k] = f.points[k];
            polys[i] = Polygon{(int)f.points.size(), idx, f.surface, (int)i, nullptr};
        }
        meshes.emplace_back(new PolyMesh(engine, &lwo, (int)faces.size(), (int)points.size(), polys, p, maps));
        PolyMesh* m = meshes.back().get();
        m->setName((std::string(lwo.getFileName().c_str()) + ":" + std::to_string(meshes.size())).c_str());
        m->setLayerNumber(0);
        return m;
    }
    // A prepared box.
    PolyMesh* box(Engine* engine, const Vec3& lo, const Vec3& hi, int side = 0, int top = 0) {
        PolyMesh* m = layer(engine, boxPoints(lo, hi), boxFaces(side, top));
        m->prepare(true);
        return m;
    }
    // A prepared quadrangle of four corners given clockwise from its front.
    PolyMesh* quad(Engine* engine, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int surface = 0) {
        PolyMesh* m = layer(engine, {a, b, c, d}, {{{0, 1, 2, 3}, surface}});
        m->prepare(true);
        return m;
    }

    std::vector<std::unique_ptr<Surface>> surfaces;
    LWObject lwo;
    std::vector<std::unique_ptr<PolyMesh>> meshes;
};

}  // namespace handmesh
