// Writer-built LWO2 objects shared by the reader's tests, the fuzz seeds and the benchmark.
#pragma once

#include <string>
#include <vector>

#include "tools/lwo2writer/lwo2writer.h"

namespace lwo2fixtures {

inline std::vector<lwo2::Point> quadPoints() { return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}; }

// One layer, one quad of the surface "Default".
inline std::string quad() {
    lwo2::Writer w;
    w.tags({"Default"});
    w.layr(0);
    w.pnts(quadPoints());
    w.pols({{0, 1, 2, 3}});
    w.ptag({{0, 0}});
    return w.finish();
}

// Every chunk kind the reader knows, in two layers: tags, a named layer with a pivot and a
// parent, points, faces and patches, surface tags, each kind of vertex map, a discontinuous UV
// map and chunks the reader skips (one of odd length, padded).
inline std::string everything() {
    lwo2::Writer w;
    w.tags({"Paint", "Glass"});
    w.layr(0, "", {0, 0, 0});
    w.chunk("BBOX", std::string(24, '\0'));
    w.pnts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    w.pols({{0, 1, 2, 3}, {1, 4, 5, 2}, {0, 1}, {5}});
    w.pols({{0, 1, 2, 3}}, "PTCH");
    w.ptag({{0, 0}, {1, 1}});
    w.vmap("TXUV", 2, "uv", {{0, {0, 0}}, {1, {1, 0}}, {2, {1, 1}}, {3, {0, 1}}});
    w.vmap("RGB ", 3, "shade", {{0, {1, 0, 0}}, {4, {0, 1, 0}}});
    w.vmap("RGBA", 4, "glow", {{2, {0, 0, 1, 0.5f}}});
    w.vmap("max ", 3, "chan", {{5, {0.25f, 0.5f, 0.75f}}});
    w.vmap("WGHT", 1, "arm", {{0, {1}}, {1, {0.5f}}});
    w.vmap("MORF", 3, "smile", {{3, {0, 0.1f, 0}}});
    w.vmap("PICK", 0, "selection", {{1, {}}});
    w.vmad("TXUV", 2, "uv", {{1, 1, {0.9f, 0.1f}}, {2, 1, {0.9f, 0.9f}}});
    w.vmad("max ", 3, "chan", {{5, 1, {1, 1, 1}}});
    w.chunk("DESC", "abc");
    w.layr(2, "Wheel", {3, 0, 1}, 0, 0);
    w.pnts({{3, 0, 0}, {4, 0, 0}, {4, 1, 0}});
    w.pols({{0, 1, 2}});
    w.ptag({{0, 1}});
    w.chunk("TEXT", "notes!");
    return w.finish();
}

}  // namespace lwo2fixtures
