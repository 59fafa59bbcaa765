// objectgen FOLDER: turns every object source FOLDER/objects/*.lwsrc into FOLDER/objects/*.lwo
// and removes the source from FOLDER (the folder is the archive's copy of content/).
//
// A source is a list of lines; '#' starts a comment.
//   surface NAME                      the surface tag of the polygons that follow
//   layer NUMBER [NAME] [pivot X Y Z] a new layer
//   point X Y Z                       a point of the layer
//   polygon I J K ...                 a polygon over the layer's points (0 = its first point)
//   box X0 Y0 Z0 X1 Y1 Z1             eight points and six outward quads
//   grid N SIZE [REPEAT]              an N x N grid of quads on y = 0, SIZE wide, with the UV map
//                                     "floor" running from 0 to REPEAT (1) across it
//   strip N LENGTH WIDTH              a strip of N quads along x with the weight maps "root" and
//                                     "tip" falling off along it, for two bones
//   beam N LENGTH WIDTH               a square beam of N segments along +z from the origin, closed
//                                     at both ends, with the weight map "root" on its first 40 %,
//                                     "tip" on its last 40 % and both crossing over in between
//   sphere X Y Z R N                  a sphere of N segments around and N / 2 from pole to pole
//   capsule X Y Z R LENGTH N          a cylinder of the radius along z, LENGTH between the centres
//                                     of its two half-sphere ends, N segments around
//   clip N still NAME                 clip N: a picture of the archive
//   clip N sequence DIGITS FIRST LAST PREFIX SUFFIX
//                                     clip N: the numbered pictures PREFIX + number + SUFFIX
//   envelope N T V [T V ...]          envelope N of linear keys (time, value), constant outside
// Of the current surface:
//   color R G B [ENVELOPE]            its colour; with an envelope, the envelopes ENVELOPE to
//                                     ENVELOPE + 2 drive red, green and blue
//   diffuse | luminosity | specular | reflection | transparency V [ENVELOPE]
//   reflectionmode N                  its reflection option (0 mirrors the scene, 1 the backdrop)
//   doublesided                       both sides drawn
//   map CHANNEL CLIP uv MAP           a picture block of the channel (COLR, TRAN, BUMP, ...)
//                                     mapped by the UV map
//   map CHANNEL CLIP planar AXIS SIZE a picture block projected along the axis (0 x, 1 y, 2 z),
//                                     repeated every SIZE units
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lwo2writer/lwo2writer.h"

namespace fs = std::filesystem;

namespace {

struct Layer {
    int number = 0;
    std::string name;
    lwo2::Point pivot = {0, 0, 0};
    std::vector<lwo2::Point> points;
    std::vector<std::vector<uint32_t>> polygons;
    std::vector<uint32_t> surfaces;  // tag per polygon
    std::map<std::string, std::vector<lwo2::MapEntry>> uvs, weights;
};

struct Block {
    std::string channel;
    uint32_t clip = 0;
    std::string uvMap;  // empty: planar
    int axis = 1;
    float size = 1;
};

struct SurfaceDef {
    float color[3] = {0.8f, 0.8f, 0.8f};
    uint32_t colorEnvelope = 0;
    // Value and envelope by the object file's channel chunk (luminosity, diffuse, specularity,
    // reflection, transparency).
    std::map<std::string, std::pair<float, uint32_t>> values;
    int reflectionMode = -1;  // -1: no RFOP
    bool doubleSided = false;
    std::vector<Block> blocks;
};

struct Clip {
    uint32_t index = 0;
    bool sequence = false;
    std::string name, suffix;  // the still's name, or the sequence's prefix and suffix
    int digits = 0, first = 0, last = 0;
};

struct Source {
    std::vector<Clip> clips;
    std::map<uint32_t, std::vector<std::pair<float, float>>> envelopes;
    std::map<uint32_t, SurfaceDef> surfaceDefs;  // by tag
    std::vector<std::string> tags;
    std::vector<Layer> layers;
    uint32_t surface = 0;

    Layer& layer() {
        if (layers.empty()) layers.push_back(Layer());
        return layers.back();
    }
    void polygon(std::vector<uint32_t> corners) {
        layer().polygons.push_back(std::move(corners));
        layer().surfaces.push_back(surface);
    }
};

lwo2::Point minus(const lwo2::Point& a, const lwo2::Point& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
lwo2::Point cross(const lwo2::Point& a, const lwo2::Point& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(const lwo2::Point& a, const lwo2::Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A polygon whose front faces away from `inside`: LightWave's front side is the one from which
// the corners run clockwise, where (p1 - p0) x (p2 - p0) points.
void outwardPolygon(Source& s, std::vector<uint32_t> corners, const lwo2::Point& inside) {
    const std::vector<lwo2::Point>& p = s.layer().points;
    lwo2::Point centre = {0, 0, 0};
    for (uint32_t i : corners) centre = {centre.x + p[i].x, centre.y + p[i].y, centre.z + p[i].z};
    float n = (float)corners.size();
    centre = {centre.x / n, centre.y / n, centre.z / n};
    // The first corner whose neighbours are apart from it gives the normal.
    lwo2::Point normal = {0, 0, 0};
    for (size_t k = 0; k + 2 < corners.size() && dot(normal, normal) < 1e-12f; ++k)
        normal = cross(minus(p[corners[k + 1]], p[corners[k]]), minus(p[corners[k + 2]], p[corners[k]]));
    if (dot(normal, minus(centre, inside)) < 0) std::reverse(corners.begin(), corners.end());
    s.polygon(corners);
}

// A surface of revolution around the line through `centre` along z: rings of the profile
// (radius, z offset), N points each; a ring of radius 0 is one point (a pole), met by triangles.
void revolve(Source& s, const lwo2::Point& centre, const std::vector<std::pair<float, float>>& profile,
             int segments) {
    std::vector<std::vector<uint32_t>> rings;
    std::vector<float> heights;
    for (const auto& r : profile) {
        std::vector<uint32_t> ring;
        int count = r.first > 1e-5f ? segments : 1;
        for (int k = 0; k < count; ++k) {
            float a = 6.2831853f * (float)k / (float)segments, radius = count > 1 ? r.first : 0;
            ring.push_back((uint32_t)s.layer().points.size());
            s.layer().points.push_back(
                {centre.x + radius * cosf(a), centre.y + radius * sinf(a), centre.z + r.second});
        }
        rings.push_back(ring);
        heights.push_back(centre.z + r.second);
    }
    for (size_t i = 0; i + 1 < rings.size(); ++i) {
        const std::vector<uint32_t>&a = rings[i], &b = rings[i + 1];
        // The polygon's inside is the axis point at its height.
        const lwo2::Point inside = {centre.x, centre.y, (heights[i] + heights[i + 1]) / 2};
        for (int k = 0; k < segments; ++k) {
            size_t k0 = (size_t)k, k1 = (size_t)((k + 1) % segments);
            if (a.size() == 1)
                outwardPolygon(s, {a[0], b[k0], b[k1]}, inside);
            else if (b.size() == 1)
                outwardPolygon(s, {a[k0], a[k1], b[0]}, inside);
            else
                outwardPolygon(s, {a[k0], a[k1], b[k1], b[k0]}, inside);
        }
    }
}

// Half a circle of rings from z0 - r to z0 (down) or from z0 to z0 + r (up).
void halfSphereProfile(std::vector<std::pair<float, float>>& out, float r, float z0, bool up,
                       int steps) {
    for (int i = 0; i <= steps; ++i) {
        float a = 1.5707963f * (float)i / (float)steps;
        if (up)
            out.push_back({r * cosf(a), z0 + r * sinf(a)});
        else
            out.push_back({r * sinf(a), z0 - r * cosf(a)});
    }
}

bool parse(std::istream& in, Source& s, std::string& error) {
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        if (key == "surface") {
            std::string name;
            words >> name;
            size_t i = 0;
            while (i < s.tags.size() && s.tags[i] != name) ++i;
            if (i == s.tags.size()) s.tags.push_back(name);
            s.surface = (uint32_t)i;
        } else if (key == "layer") {
            Layer l;
            words >> l.number;
            std::string word;
            while (words >> word) {
                if (word == "pivot")
                    words >> l.pivot.x >> l.pivot.y >> l.pivot.z;
                else
                    l.name = word;
            }
            s.layers.push_back(l);
        } else if (key == "point") {
            lwo2::Point p;
            words >> p.x >> p.y >> p.z;
            s.layer().points.push_back(p);
        } else if (key == "polygon") {
            std::vector<uint32_t> corners;
            uint32_t i;
            while (words >> i) corners.push_back(i);
            s.polygon(corners);
        } else if (key == "box") {
            float a[6];
            for (float& v : a) words >> v;
            uint32_t b = (uint32_t)s.layer().points.size();
            for (int i = 0; i < 8; ++i)
                s.layer().points.push_back({i & 1 ? a[3] : a[0], i & 2 ? a[4] : a[1], i & 4 ? a[5] : a[2]});
            // Clockwise seen from outside, as LightWave winds front faces.
            const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                          {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
            for (const auto& f : faces) s.polygon({b + f[0], b + f[1], b + f[2], b + f[3]});
        } else if (key == "grid") {
            int cells = 0;
            float size = 1, repeat = 1;
            words >> cells >> size;
            if (!(words >> repeat)) repeat = 1;
            uint32_t b = (uint32_t)s.layer().points.size();
            for (int z = 0; z <= cells; ++z)
                for (int x = 0; x <= cells; ++x) {
                    uint32_t index = (uint32_t)s.layer().points.size();
                    s.layer().points.push_back({size * ((float)x / cells - 0.5f), 0,
                                                size * ((float)z / cells - 0.5f)});
                    s.layer().uvs["floor"].push_back(
                        {index, {repeat * (float)x / cells, repeat * (float)z / cells}});
                }
            uint32_t row = (uint32_t)cells + 1;
            for (int z = 0; z < cells; ++z)
                for (int x = 0; x < cells; ++x) {
                    uint32_t i = b + (uint32_t)z * row + (uint32_t)x;
                    s.polygon({i, i + row, i + row + 1, i + 1});
                }
        } else if (key == "strip") {
            int cells = 0;
            float length = 1, width = 1;
            words >> cells >> length >> width;
            uint32_t b = (uint32_t)s.layer().points.size();
            for (int x = 0; x <= cells; ++x)
                for (int side = 0; side < 2; ++side) {
                    float t = (float)x / cells;
                    uint32_t index = (uint32_t)s.layer().points.size();
                    s.layer().points.push_back({length * t, 0, side ? width / 2 : -width / 2});
                    s.layer().weights["root"].push_back({index, {1 - t}});
                    s.layer().weights["tip"].push_back({index, {t}});
                }
            for (int x = 0; x < cells; ++x) {
                uint32_t i = b + 2 * (uint32_t)x;
                s.polygon({i, i + 1, i + 3, i + 2});
            }
        } else if (key == "beam") {
            int cells = 0;
            float length = 1, width = 1;
            words >> cells >> length >> width;
            if (cells < 1) cells = 1;
            const float h = width / 2;
            const float corner[4][2] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
            uint32_t b = (uint32_t)s.layer().points.size();
            for (int z = 0; z <= cells; ++z) {
                float t = (float)z / cells;
                float root = fminf(1.0f, fmaxf(0.0f, (0.6f - t) / 0.2f));
                for (const auto& c : corner) {
                    uint32_t index = (uint32_t)s.layer().points.size();
                    s.layer().points.push_back({c[0], c[1], length * t});
                    s.layer().weights["root"].push_back({index, {root}});
                    s.layer().weights["tip"].push_back({index, {1 - root}});
                }
            }
            for (int z = 0; z < cells; ++z)
                for (uint32_t k = 0; k < 4; ++k) {
                    uint32_t i = b + 4 * (uint32_t)z, k1 = (k + 1) % 4;
                    outwardPolygon(s, {i + k, i + k1, i + 4 + k1, i + 4 + k},
                                   {0, 0, length * ((float)z + 0.5f) / cells});
                }
            outwardPolygon(s, {b, b + 1, b + 2, b + 3}, {0, 0, length});
            uint32_t e = b + 4 * (uint32_t)cells;
            outwardPolygon(s, {e, e + 1, e + 2, e + 3}, {0, 0, 0});
        } else if (key == "sphere" || key == "capsule") {
            lwo2::Point c;
            float r = 1, length = 0;
            int segments = 16;
            words >> c.x >> c.y >> c.z >> r;
            if (key == "capsule") words >> length;
            words >> segments;
            if (segments < 4) segments = 4;
            std::vector<std::pair<float, float>> profile;
            halfSphereProfile(profile, r, -length / 2, false, segments / 4);
            std::vector<std::pair<float, float>> top;
            halfSphereProfile(top, r, length / 2, true, segments / 4);
            // A sphere's two halves share their equator.
            profile.insert(profile.end(), top.begin() + (length > 0 ? 0 : 1), top.end());
            revolve(s, c, profile, segments);
        } else if (key == "clip") {
            Clip c;
            std::string kind;
            words >> c.index >> kind;
            c.sequence = kind == "sequence";
            if (c.sequence)
                words >> c.digits >> c.first >> c.last >> c.name >> c.suffix;
            else
                words >> c.name;
            s.clips.push_back(c);
        } else if (key == "envelope") {
            uint32_t index = 0;
            words >> index;
            float t, v;
            while (words >> t >> v) s.envelopes[index].push_back({t, v});
        } else if (key == "color") {
            SurfaceDef& d = s.surfaceDefs[s.surface];
            words >> d.color[0] >> d.color[1] >> d.color[2];
            words >> d.colorEnvelope;
        } else if (key == "diffuse" || key == "luminosity" || key == "specular" ||
                   key == "reflection" || key == "transparency") {
            const char* id = key == "diffuse"      ? "DIFF"
                             : key == "luminosity" ? "LUMI"
                             : key == "specular"   ? "SPEC"
                             : key == "reflection" ? "REFL"
                                                   : "TRAN";
            float v = 0;
            uint32_t e = 0;
            words >> v;
            words >> e;
            s.surfaceDefs[s.surface].values[id] = {v, e};
        } else if (key == "reflectionmode") {
            words >> s.surfaceDefs[s.surface].reflectionMode;
        } else if (key == "doublesided") {
            s.surfaceDefs[s.surface].doubleSided = true;
        } else if (key == "map") {
            Block b;
            std::string kind;
            words >> b.channel >> b.clip >> kind;
            if (kind == "uv")
                words >> b.uvMap;
            else
                words >> b.axis >> b.size;
            if (b.channel.size() != 4 || (kind != "uv" && kind != "planar")) {
                error = "line " + std::to_string(n) + ": map CHANNEL CLIP uv MAP | planar AXIS SIZE";
                return false;
            }
            s.surfaceDefs[s.surface].blocks.push_back(b);
        } else {
            error = "line " + std::to_string(n) + ": unknown key " + key;
            return false;
        }
    }
    if (s.tags.empty()) s.tags.push_back("Default");
    return true;
}

std::string write(const Source& s) {
    lwo2::Writer w;
    w.tags(s.tags);
    for (const Layer& l : s.layers) {
        w.layr(l.number, l.name, l.pivot);
        w.pnts(l.points);
        for (const auto& m : l.uvs) w.vmap("TXUV", 2, m.first, m.second);
        for (const auto& m : l.weights) w.vmap("WGHT", 1, m.first, m.second);
        w.pols(l.polygons);
        std::vector<std::pair<uint32_t, uint32_t>> tags;
        for (size_t i = 0; i < l.surfaces.size(); ++i) tags.push_back({(uint32_t)i, l.surfaces[i]});
        w.ptag(tags);
    }
    for (const auto& e : s.envelopes) {
        w.beginEnvl(e.first);
        w.u2Sub("PRE ", 1);
        w.u2Sub("POST", 1);
        for (const auto& k : e.second) {
            w.key(k.first, k.second);
            w.span("LINE");
        }
        w.endChunk();
    }
    for (const Clip& c : s.clips) {
        w.beginClip(c.index);
        if (c.sequence)
            w.iseq(c.digits, 0, c.first, c.last, c.name, c.suffix);
        else
            w.stil(c.name);
        w.endChunk();
    }
    for (const auto& d : s.surfaceDefs) {
        const SurfaceDef& def = d.second;
        w.beginSurf(s.tags[d.first]);
        w.colr(def.color[0], def.color[1], def.color[2], def.colorEnvelope);
        for (const auto& v : def.values) w.value(v.first.c_str(), v.second.first, v.second.second);
        if (def.reflectionMode >= 0) w.u2Sub("RFOP", (uint32_t)def.reflectionMode);
        if (def.doubleSided) w.u2Sub("SIDE", 3);
        for (const Block& b : def.blocks) {
            w.beginBlok("IMAP");
            w.sub("CHAN", b.channel);
            w.u2Sub("ENAB", 1);
            w.endBlokHeader();
            w.beginSub("TMAP");
            w.mappingValues("CNTR", 0, 0, 0);
            w.mappingValues("SIZE", b.size, b.size, b.size);
            w.mappingValues("ROTA", 0, 0, 0);
            w.endSub(true);
            w.u2Sub("PROJ", b.uvMap.empty() ? 0 : 5, true);
            w.u2Sub("AXIS", (uint32_t)b.axis, true);
            w.u2Sub("IMAG", b.clip, true);
            w.sub("WRAP", lwo2::beU2(1) + lwo2::beU2(1), true);
            if (!b.uvMap.empty()) {
                w.beginSub("VMAP");
                w.s0(b.uvMap);
                w.endSub(true);
            }
            w.value("TAMP", 1, 0, true);
            w.endBlok();
        }
        w.endChunk();
    }
    return w.finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: objectgen FOLDER\n");
        return 2;
    }
    fs::path folder = fs::path(argv[1]) / "objects";
    if (!fs::exists(folder)) return 0;
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".lwsrc") sources.push_back(e.path());
    for (const fs::path& src : sources) {
        std::ifstream in(src);
        Source s;
        std::string error;
        if (!parse(in, s, error)) {
            fprintf(stderr, "objectgen: %s: %s\n", src.string().c_str(), error.c_str());
            return 1;
        }
        fs::path out = src;
        out.replace_extension(".lwo");
        std::ofstream(out, std::ios::binary) << write(s);
        in.close();
        fs::remove(src);
    }
    return 0;
}
