// objectgen FOLDER: turns every object source FOLDER/objects/*.lwsrc into FOLDER/objects/*.lwo
// and removes the source from FOLDER (the folder is the archive's copy of content/).
//
// A source is a list of lines; '#' starts a comment.
//   surface NAME                      the surface tag of the polygons that follow
//   layer NUMBER [NAME] [pivot X Y Z] a new layer
//   point X Y Z                       a point of the layer
//   polygon I J K ...                 a polygon over the layer's points (0 = its first point)
//   box X0 Y0 Z0 X1 Y1 Z1             eight points and six outward quads
//   grid N SIZE                       an N x N grid of quads on y = 0, SIZE wide, with a UV map
//   strip N LENGTH WIDTH              a strip of N quads along x with the weight maps "root" and
//                                     "tip" falling off along it, for two bones
#include <stdio.h>
#include <stdlib.h>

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

struct Source {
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
            float size = 1;
            words >> cells >> size;
            uint32_t b = (uint32_t)s.layer().points.size();
            for (int z = 0; z <= cells; ++z)
                for (int x = 0; x <= cells; ++x) {
                    uint32_t index = (uint32_t)s.layer().points.size();
                    s.layer().points.push_back({size * ((float)x / cells - 0.5f), 0,
                                                size * ((float)z / cells - 0.5f)});
                    s.layer().uvs["floor"].push_back(
                        {index, {(float)x / cells, (float)z / cells}});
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
