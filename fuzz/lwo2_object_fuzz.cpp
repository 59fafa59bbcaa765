// The bytes as an object file in an archive, read through the scene's object file step; then
// every layer mesh is prepared and each of its polygons triangulated over the layer's points.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/fuzz_support.h"
#include "common/binfile/report.h"
#include "fuzz/memory_binfile.h"
#include "obr/lwobject.h"
#include "obr/metascene.h"
#include "obr/polygon.h"
#include "obr/polymesh.h"
#include "obr/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietReports();
    g_assertLevel = 3;
    MetaScene meta(nullptr, "fuzz");
    LW6Scene* scene = new LW6Scene(&meta);
    meta.addScene(scene);
    fuzz::MemoryBinfile archive(data, size);
    LWObject* lwo = scene->getLWObject(&archive, "fuzz.lwo");
    if (!lwo) return 0;
    for (int l = 0; l < lwo->getLayerCount(); ++l) {
        PolyMesh* mesh = lwo->getLayer(l);
        if (!mesh) continue;
        mesh->prepare(true);
        for (int i = 0; i < mesh->getPolygonCount() && i < 4096; ++i) {
            Polygon p = mesh->getPolygons()[i];
            fuzz::require(p.count == 0 || p.indices != nullptr);
            for (int k = 0; k < p.count; ++k)
                fuzz::require(p.indices[k] >= 0 && p.indices[k] < mesh->getPointCount());
            if (p.count > 256) continue;
            p.setMesh(mesh);
            Array<int> triangles = p.triangulate();
            fuzz::require(triangles.getSize() == (p.count >= 3 ? 3 * (p.count - 2) : 0));
        }
        for (int s = 0; s < lwo->getSurfaceCount(); ++s) fuzz::require(lwo->getSurface(s) != nullptr);
    }
    return 0;
}
