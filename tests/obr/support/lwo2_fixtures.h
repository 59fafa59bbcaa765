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
// parent, points, faces and patches with their surface tags, each kind of vertex map, a discontinuous UV
// map and chunks the reader skips (one of odd length, padded).
inline std::string everything() {
    lwo2::Writer w;
    w.tags({"Paint", "Glass"});
    w.layr(0, "", {0, 0, 0});
    w.chunk("BBOX", std::string(24, '\0'));
    w.pnts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    w.pols({{0, 1, 2, 3}, {1, 4, 5, 2}, {0, 1}, {5}});
    w.ptag({{0, 0}, {1, 1}});
    w.pols({{0, 1, 2, 3}}, "PTCH");
    w.ptag({{0, 1}});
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

// One block of every kind with every block, header and mapping sub-chunk, of the surface being
// written.
inline void allBlocks(lwo2::Writer& w, uint32_t clip, uint32_t envelope, const std::string& uv) {
    w.beginBlok("IMAP", "\x80");
    w.sub("CHAN", "COLR");
    w.u2Sub("ENAB", 1);
    w.u2Sub("NEGA", 0);
    w.beginSub("OPAC");
    w.u2(0);
    w.f4(1);
    w.vx(envelope);
    w.endSub();
    w.value("rgbl", 1);
    w.value("rgbo", 0);
    w.u2Sub("clmp", 1);
    w.sub("XXXX", "odd");
    w.endBlokHeader();
    w.beginSub("TMAP");
    w.mappingValues("CNTR", 0, 0, 0, {envelope, envelope, envelope});
    w.mappingValues("SIZE", 1, 1, 1);
    w.mappingValues("ROTA", 0, 0, 0);
    w.beginSub("m4x3");
    for (int i = 0; i < 12; ++i) w.f4(i % 4 == 0 ? 1.0f : 0.0f);
    w.endSub();
    w.sub("OREF", std::string(2, '\0'));
    w.endSub(true);
    w.u2Sub("PROJ", 5, true);
    w.u2Sub("AXIS", 2, true);
    w.u2Sub("IMAG", clip, true);
    w.sub("WRAP", std::string("\0\1\0\2", 4), true);
    w.value("WRPW", 1, 0, true);
    w.value("WRPH", 1, 0, true);
    w.beginSub("AAST");
    w.u2(1);
    w.f4(4);
    w.endSub(true);
    w.u2Sub("PIXB", 1, true);
    w.value("TAMP", 1, envelope, true);
    w.beginSub("VMAP");
    w.s0(uv);
    w.endSub(true);
    w.sub("VPVL", std::string(6, '\0'), true);
    w.sub("odd!", "x", true);
    w.endBlok();

    w.beginBlok("GRAD", "\x81");
    w.sub("CHAN", "DIFF");
    w.endBlokHeader();
    w.value("GRST", 0, 0, true);
    w.value("GREN", 1, 0, true);
    w.beginSub("PNAM");
    w.s0("Slope");
    w.endSub(true);
    w.beginSub("INAM");
    w.s0("");
    w.endSub(true);
    w.beginSub("FKEY");
    for (float k : {0.0f, 1.0f}) {
        w.f4(k);
        w.f4(1 - k);
        w.f4(0);
        w.f4(k);
        w.f4(1);
    }
    w.endSub(true);
    w.beginSub("IKEY");
    w.u2(0);
    w.u2(2);
    w.endSub(true);
    w.endBlok();

    w.beginBlok("PROC", "\x82");
    w.sub("CHAN", "BUMP");
    w.endBlokHeader();
    w.u2Sub("IMAG", clip, true);
    w.endBlok();

    w.beginBlok("vcol", "\x83");
    w.sub("CHAN", "COLR");
    w.endBlokHeader();
    w.beginSub("VMAP");
    w.s0("shade");
    w.endSub(true);
    w.endBlok();
}

// Every surface, clip and envelope sub-chunk on the geometry of everything(): envelopes of every
// span shape, clips of every kind with their modifiers, and two surfaces with every surface
// sub-chunk and every block kind.
inline std::string surfaces() {
    lwo2::Writer w;
    w.tags({"Paint", "Glass"});
    w.layr(0);
    w.pnts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    w.pols({{0, 1, 2, 3}});
    w.ptag({{0, 0}});
    w.vmap("TXUV", 2, "uv", {{0, {0, 0}}, {1, {1, 0}}, {2, {1, 1}}, {3, {0, 1}}});
    w.vmap("RGB ", 3, "shade", {{0, {1, 0, 0}}});
    const char* shapes[] = {"TCB ", "HERM", "BEZI", "BEZ2", "LINE", "STEP", "????"};
    const int params[] = {3, 2, 2, 4, 0, 0, 1};
    for (int e = 0; e < 7; ++e) {
        w.beginEnvl((uint32_t)e + 1);
        w.u2Sub("TYPE", 2);
        w.u2Sub("PRE ", 1);
        w.u2Sub("POST", 3);
        w.key(0, 0);
        w.span(shapes[e], std::vector<float>((size_t)params[e], 0.5f));
        w.key(1, 1);
        w.span(shapes[e], std::vector<float>((size_t)params[e], 0.5f));
        w.beginSub("NAME");
        w.s0("env" + std::to_string(e + 1));
        w.endSub();
        w.endChunk();
    }
    w.beginClip(1);
    w.stil("C:pics/wood.jpg");
    w.value("HUE ", 0.5f, 1);
    w.value("BRIT", 1, 0);
    w.value("CONT", 1, 0);
    w.value("SATR", 1, 0);
    w.value("GAMM", 1, 2);
    w.u2Sub("NEGA", 1);
    w.beginSub("IFLT");
    w.s0("server");
    w.bytes("rest");
    w.endSub();
    w.endChunk();
    w.beginClip(2);
    w.iseq(3, 0, 1, 3, "anim/f", ".jpg");
    w.beginSub("TIME");
    for (float f : {0.0f, 3.0f, 10.0f}) w.f4(f);
    w.endSub();
    w.sub("FLAG", lwo2::beU4(0x105));
    w.u2Sub("AMOD", 1);
    w.endChunk();
    w.beginClip(3);
    w.beginSub("XREF");
    w.u4(1);
    w.s0("copy");
    w.endSub();
    w.endChunk();
    for (const char* name : {"Paint", "Glass"}) {
        w.beginSurf(name, "source");
        w.colr(1, 0.5f, 0.25f, 1);
        for (const char* id : {"LUMI", "DIFF", "SPEC", "GLOS", "REFL", "TRAN", "RIND", "ADTR",
                               "CLRH", "BUMP"})
            w.value(id, 0.5f, 2);
        w.value("SMAN", 0.5f);
        w.u2Sub("SIDE", 3);
        w.u2Sub("RFOP", 3);
        w.u2Sub("RIMG", 1);
        w.u2Sub("TIMG", 1);
        w.u2Sub("TROP", 1);
        w.beginSub("back");
        w.s0("Inside");
        w.endSub();
        w.beginSub("VCOL");
        w.f4(1);
        w.vx(3);
        w.id4("RGB ");
        w.s0("shade");
        w.endSub();
        allBlocks(w, 1, 4, "uv");
        w.endChunk();
    }
    return w.finish();
}

}  // namespace lwo2fixtures
