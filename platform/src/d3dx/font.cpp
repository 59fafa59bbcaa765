// ID3DXFont: FreeType glyphs in managed textures, drawn as pre-transformed quads.
#include <d3dx9core.h>
#include <dirent.h>
#include <ft2build.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "d3d9/objects.h"

namespace trv {
namespace d3dx {

namespace {

// ---- the faces of the machine -----------------------------------------------------------

struct FaceFile {
    std::string path;
    // Index of the face inside the file, passed back to FT_New_Face; a .ttc collection gives
    // several entries with one path and indices 0, 1, 2 and so on.
    long index;
    std::string family;
    int weight;  // OS/2 weight class (400 regular, 700 bold)
    int width;   // OS/2 width class (5 normal)
    bool italic;
};

// Both roots are searched recursively by scanFolder, in this order, so faces of the first root
// come first in the list.
const char* const FONT_FOLDERS[] = {"/usr/share/fonts", "/usr/local/share/fonts"};

// Takes the extension after the last dot and compares it case-insensitively, so "Sans.TTF" and
// "x.ttc" pass, while a name with no dot, or one ending in a dot, does not.
bool isFontFile(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    return !strcasecmp(ext.c_str(), "ttf") || !strcasecmp(ext.c_str(), "otf") || !strcasecmp(ext.c_str(), "ttc");
}

// The count starts at 1 and is replaced by the first face's num_faces, so a collection is walked
// face by face. A face that fails to open stops the walk and drops the faces after it. Unnamed or
// non-scalable faces are skipped. Weight and width default to 400 and 5. The OS/2 table overrides
// them unless its version is 0xFFFF. Without that table, only the bold style flag sets the weight,
// to 700.
void describeFaces(FT_Library library, const std::string& path, std::vector<FaceFile>* faces) {
    long count = 1;
    for (long i = 0; i < count; ++i) {
        FT_Face face;
        if (FT_New_Face(library, path.c_str(), i, &face)) return;
        count = face->num_faces;
        if (face->family_name && FT_IS_SCALABLE(face)) {
            FaceFile f{path, i, face->family_name, 400, 5, (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0};
            if (TT_OS2* os2 = (TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2)) {
                if (os2->version != 0xFFFF) {
                    f.weight = os2->usWeightClass;
                    f.width = os2->usWidthClass;
                }
            } else if (face->style_flags & FT_STYLE_FLAG_BOLD) {
                f.weight = 700;
            }
            faces->push_back(f);
        }
        FT_Done_Face(face);
    }
}

// Recursion stops below depth 8, which bounds the walk even when linked folders point back up.
// Names starting with '.' are skipped, which includes "." and "..". The rest are sorted, so the
// face order, and with it every tie in pickInFamily, is the same on each run.
void scanFolder(FT_Library library, const std::string& folder, int depth, std::vector<FaceFile>* faces) {
    if (depth > 8) return;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = folder + "/" + name;
        struct stat st;
        // stat follows symbolic links, so a link to a folder or font file counts as its target; an
        // entry that cannot be stat'ed is skipped.
        if (stat(path.c_str(), &st)) continue;
        if (S_ISDIR(st.st_mode))
            scanFolder(library, path, depth + 1, faces);
        else if (S_ISREG(st.st_mode) && isFontFile(name))
            describeFaces(library, path, faces);
    }
}

// Every scalable face of the font folders, read once per process.
const std::vector<FaceFile>& machineFaces() {
    // call_once makes the scan happen once even with concurrent first calls. If FreeType cannot
    // start, the list stays empty for the process and findFace returns null ever after.
    static std::once_flag once;
    static std::vector<FaceFile> faces;
    std::call_once(once, [] {
        FT_Library library;
        if (FT_Init_FreeType(&library)) return;
        for (const char* folder : FONT_FOLDERS) scanFolder(library, folder, 0, &faces);
        FT_Done_FreeType(library);
    });
    return faces;
}

// The face of the family nearest to the weight and style; null when the family is not there.
const FaceFile* pickInFamily(const std::vector<FaceFile>& faces, const char* family, int weight, bool italic) {
    // Lower score wins: italic mismatch costs 1000, each width class away from 5 costs 100, and
    // each weight unit costs 1. Asking for 700 upright, Regular (400,5) scores 300, Bold (700,5)
    // 0, and Bold Italic 1000. Strict < keeps the first face found on ties.
    const FaceFile* best = nullptr;
    int bestScore = 0;
    for (const FaceFile& f : faces) {
        // The family name must match whole, ignoring case; "DejaVu" does not match "DejaVu Sans".
        if (strcasecmp(f.family.c_str(), family)) continue;
        int score = abs(f.weight - weight) + abs(f.width - 5) * 100 + (f.italic != italic ? 1000 : 0);
        if (!best || score < bestScore) {
            best = &f;
            bestScore = score;
        }
    }
    return best;
}

// Tries in turn the named family, the fallback list chosen from pitchAndFamily, the sans list, and
// finally the first face found. So a result is null only when no face was found at all.
const FaceFile* findFace(const char* name, int weight, bool italic, DWORD pitchAndFamily) {
    const std::vector<FaceFile>& faces = machineFaces();
    if (faces.empty()) return nullptr;
    if (name && *name)
        if (const FaceFile* f = pickInFamily(faces, name, weight, italic)) return f;
    // The fallback: the kind of face the pitch and family ask for, sans-serif by default.
    DWORD family = pitchAndFamily & 0xF0;
    const char* const* candidates;
    static const char* const SERIF[] = {"DejaVu Serif", "Liberation Serif", "FreeSerif", nullptr};
    static const char* const MONO[] = {"DejaVu Sans Mono", "Liberation Mono", "FreeMono", nullptr};
    static const char* const SANS[] = {"DejaVu Sans", "Liberation Sans", "FreeSans", nullptr};
    // FF_ROMAN is tested first, so FIXED_PITCH | FF_ROMAN still picks serif. FIXED_PITCH |
    // FF_SWISS picks mono, because the pitch test comes before the default.
    if (family == FF_ROMAN)
        candidates = SERIF;
    else if ((pitchAndFamily & 3) == FIXED_PITCH || family == FF_MODERN)
        candidates = MONO;
    else
        candidates = SANS;
    for (const char* const* c = candidates; *c; ++c)
        if (const FaceFile* f = pickInFamily(faces, *c, weight, italic)) return f;
    // Runs even when the candidates were already SANS, which only repeats the same lookups.
    for (const char* const* c = SANS; *c; ++c)
        if (const FaceFile* f = pickInFamily(faces, *c, weight, italic)) return f;
    // Any face at all, the first in sorted scan order; the emptiness check above makes front()
    // valid.
    return &faces.front();
}

// ---- glyphs ---------------------------------------------------------------------------------

// Windows-1252 bytes 0x80 to 0x9F (0: no character).
const unsigned short CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Control bytes and DEL give 0, which glyph() turns into null: nothing drawn and no advance. Bytes
// 0x80 to 0x9F go through the table, where a 0 entry means no character. Other bytes are returned
// as they are, so 0xA0 to 0xFF keep the same code point.
unsigned codepointOf(unsigned char byte) {
    if (byte < 0x20 || byte == 0x7F) return 0;
    if (byte >= 0x80 && byte < 0xA0) return CP1252_HIGH[byte - 0x80];
    return byte;
}

struct Glyph {
    // Also -1 when the glyph could not be loaded or found no room on a page; it still advances the
    // pen by `advance`.
    int page;      // -1: nothing to draw (a space)
    int x, y;      // texels of the page
    int w, h;
    // Taken from FreeType's bitmap_left and bitmap_top; DrawTextA draws the bitmap at x + left and
    // baseline - top.
    int left, top;  // bitmap offset from the pen on the baseline (top upwards)
    int advance;
};

// The field order must match FONT_FVF: pre-transformed position (screen pixels, rhw 1), diffuse
// colour, one 2D texture coordinate.
struct FontVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
const DWORD FONT_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The states a draw sets, each with the value it needs.
struct StateValue {
    DWORD state;
    DWORD value;
};
// These tables drive three things: the values applyStates sets, the sizes of SavedStates' arrays,
// and what save and restore loop over. A state added here is therefore saved and restored with no
// other change.
const StateValue RENDER_STATES[] = {
    {D3DRS_ZENABLE, D3DZB_FALSE},
    {D3DRS_ZWRITEENABLE, FALSE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
    {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_CULLMODE, D3DCULL_NONE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_SRGBWRITEENABLE, FALSE},
    {D3DRS_LIGHTING, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
};
// Each page texel is white with glyph coverage in alpha. Modulating by the diffuse colour gives
// the vertex colour, with alpha equal to coverage times vertex alpha.
const StateValue STAGE0_STATES[] = {
    {D3DTSS_COLOROP, D3DTOP_MODULATE},
    {D3DTSS_COLORARG1, D3DTA_TEXTURE},
    {D3DTSS_COLORARG2, D3DTA_DIFFUSE},
    {D3DTSS_ALPHAOP, D3DTOP_MODULATE},
    {D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
    {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
    {D3DTSS_TEXCOORDINDEX, 0},
    {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
};
// Disabling stage 1 ends the cascade after stage 0, so whatever the program left in later stages
// does not reach the output.
const StateValue STAGE1_STATES[] = {
    {D3DTSS_COLOROP, D3DTOP_DISABLE},
    {D3DTSS_ALPHAOP, D3DTOP_DISABLE},
};
// Clamp, point filtering and no mip levels read the page texels as they are; the 1-texel empty
// gaps place() leaves keep neighbours from showing at glyph edges.
const StateValue SAMPLER0_STATES[] = {
    {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
    {D3DSAMP_MAGFILTER, D3DTEXF_POINT},    {D3DSAMP_MINFILTER, D3DTEXF_POINT},
    {D3DSAMP_MIPFILTER, D3DTEXF_NONE},     {D3DSAMP_MAXMIPLEVEL, 0},
    {D3DSAMP_SRGBTEXTURE, FALSE},
};
// Compile-time length of a state table, used to size SavedStates' arrays so they always match the
// tables.
template <size_t N>
constexpr size_t countOf(const StateValue (&)[N]) {
    return N;
}

// What a draw changes, as it was before.
struct SavedStates {
    // Each array is indexed like its table: render[i] holds the old value of
    // RENDER_STATES[i].state.
    DWORD render[countOf(RENDER_STATES)];
    DWORD stage0[countOf(STAGE0_STATES)];
    DWORD stage1[countOf(STAGE1_STATES)];
    DWORD sampler0[countOf(SAMPLER0_STATES)];
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    DWORD fvf = 0;
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT streamOffset = 0, streamStride = 0;
    IDirect3DIndexBuffer9* indices = nullptr;

    // D3D9's Get calls for textures, shaders, buffers and declarations add a reference to what
    // they return. A save must therefore be followed by restore, which releases them, or the
    // objects leak.
    void save(IDirect3DDevice9* d) {
        for (size_t i = 0; i < countOf(RENDER_STATES); ++i)
            d->GetRenderState((D3DRENDERSTATETYPE)RENDER_STATES[i].state, &render[i]);
        for (size_t i = 0; i < countOf(STAGE0_STATES); ++i)
            d->GetTextureStageState(0, (D3DTEXTURESTAGESTATETYPE)STAGE0_STATES[i].state, &stage0[i]);
        for (size_t i = 0; i < countOf(STAGE1_STATES); ++i)
            d->GetTextureStageState(1, (D3DTEXTURESTAGESTATETYPE)STAGE1_STATES[i].state, &stage1[i]);
        for (size_t i = 0; i < countOf(SAMPLER0_STATES); ++i)
            d->GetSamplerState(0, (D3DSAMPLERSTATETYPE)SAMPLER0_STATES[i].state, &sampler0[i]);
        d->GetTexture(0, &texture);
        d->GetVertexDeclaration(&declaration);
        d->GetFVF(&fvf);
        d->GetVertexShader(&vertexShader);
        d->GetPixelShader(&pixelShader);
        d->GetStreamSource(0, &stream, &streamOffset, &streamStride);
        d->GetIndices(&indices);
    }
    // Puts back every value save read, in the same table order, and then the bound objects. The
    // declaration is set before the FVF, and the FVF only when a nonzero one was saved.
    void restore(IDirect3DDevice9* d) {
        for (size_t i = 0; i < countOf(RENDER_STATES); ++i)
            d->SetRenderState((D3DRENDERSTATETYPE)RENDER_STATES[i].state, render[i]);
        for (size_t i = 0; i < countOf(STAGE0_STATES); ++i)
            d->SetTextureStageState(0, (D3DTEXTURESTAGESTATETYPE)STAGE0_STATES[i].state, stage0[i]);
        for (size_t i = 0; i < countOf(STAGE1_STATES); ++i)
            d->SetTextureStageState(1, (D3DTEXTURESTAGESTATETYPE)STAGE1_STATES[i].state, stage1[i]);
        for (size_t i = 0; i < countOf(SAMPLER0_STATES); ++i)
            d->SetSamplerState(0, (D3DSAMPLERSTATETYPE)SAMPLER0_STATES[i].state, sampler0[i]);
        d->SetTexture(0, texture);
        d->SetVertexDeclaration(declaration);
        if (fvf) d->SetFVF(fvf);
        d->SetVertexShader(vertexShader);
        d->SetPixelShader(pixelShader);
        d->SetStreamSource(0, stream, streamOffset, streamStride);
        d->SetIndices(indices);
        // Drops the references the Get calls in save() took, now that the device holds the objects
        // again; nulls are skipped.
        IUnknown* held[] = {texture, declaration, vertexShader, pixelShader, stream, indices};
        for (IUnknown* o : held)
            if (o) o->Release();
    }
};

// Must run after save(). With both shaders unbound, the fixed-function pipeline draws the FONT_FVF
// vertices with the stage settings above.
void applyStates(IDirect3DDevice9* d) {
    for (const StateValue& s : RENDER_STATES) d->SetRenderState((D3DRENDERSTATETYPE)s.state, s.value);
    for (const StateValue& s : STAGE0_STATES) d->SetTextureStageState(0, (D3DTEXTURESTAGESTATETYPE)s.state, s.value);
    for (const StateValue& s : STAGE1_STATES) d->SetTextureStageState(1, (D3DTEXTURESTAGESTATETYPE)s.state, s.value);
    for (const StateValue& s : SAMPLER0_STATES) d->SetSamplerState(0, (D3DSAMPLERSTATETYPE)s.state, s.value);
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetFVF(FONT_FVF);
}

// Smallest page side in texels; setSize doubles it until the largest glyph fits.
const int MIN_PAGE = 256;

// Each font owns its own FreeType library and face, and keeps a reference on the device for its
// lifetime.
class Font : public d3d::ComObject<ID3DXFont> {
public:
    Font(IDirect3DDevice9* device, FT_Library library, FT_Face face, bool mono)
        : m_device(device), m_library(library), m_face(face), m_mono(mono) {
        m_device->AddRef();
    }
    // Pages are released first, and the face is freed before the library it was created in.
    ~Font() override {
        for (IDirect3DTexture9* t : m_pages) t->Release();
        FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
        m_device->Release();
    }

    // Sets the pixel size from the creation's height and width; false when the glyphs would
    // not fit the device's textures.
    bool setSize(INT height, UINT width) {
        // A face reporting 0 units per em is treated as having 2048.
        double units = m_face->units_per_EM ? m_face->units_per_EM : 2048;
        double ascent = m_face->ascender, descent = -m_face->descender, average = 0;
        if (TT_OS2* os2 = (TT_OS2*)FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2)) {
            // The Windows ascent and descent are preferred when the OS/2 table has them. With 2048
            // units, 1900 up and 500 down (2400 in all), a height of 24 gives em = 24 × 2048 /
            // 2400 = 20.48 pixels, an ascent of 19 and a line height of 24.
            if (os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
                ascent = os2->usWinAscent;
                descent = os2->usWinDescent;
            }
            average = os2->xAvgCharWidth;
        }
        if (ascent + descent <= 0) {
            ascent = units * 0.8;
            descent = units * 0.2;
        }
        // Height 0 means 16. A negative height is the em size itself: -16 gives em 16 and a line
        // height of 2400 × 16 / 2048 = 18.75, rounded to 19.
        if (height == 0) height = 16;
        double em = height > 0 ? height * units / (ascent + descent) : -(double)height;
        // A nonzero width scales against the average character width. With xAvgCharWidth 1000 and
        // 2048 units, width 10 gives emX 20.48; otherwise the glyphs keep their own proportions.
        double emX = width > 0 && average > 0 ? width * units / average : em;
        if (em > 65535 || emX > 65535) return false;
        // At 72 dpi one point is one pixel. FT_F26Dot6 counts 1/64 pixel, and +0.5 rounds.
        if (FT_Set_Char_Size(m_face, (FT_F26Dot6)(emX * 64 + 0.5), (FT_F26Dot6)(em * 64 + 0.5), 72, 72)) return false;
        double scaleY = em / units, scaleX = emX / units;
        m_ascent = (int)(ascent * scaleY + 0.5);
        m_lineHeight = height > 0 ? height : (int)((ascent + descent) * scaleY + 0.5);
        if (m_lineHeight < 1) m_lineHeight = 1;
        // Pages hold the largest glyph the face can have.
        int glyphW = (int)((m_face->bbox.xMax - m_face->bbox.xMin) * scaleX) + 4;
        int glyphH = (int)((m_face->bbox.yMax - m_face->bbox.yMin) * scaleY) + 4;
        D3DCAPS9 caps;
        if (FAILED(m_device->GetDeviceCaps(&caps))) return false;
        m_pageSize = MIN_PAGE;
        while (m_pageSize < glyphW || m_pageSize < glyphH) m_pageSize *= 2;
        // A page larger than the device allows makes creation fail with D3DERR_INVALIDCALL.
        return (DWORD)m_pageSize <= caps.MaxTextureWidth && (DWORD)m_pageSize <= caps.MaxTextureHeight;
    }

    INT WINAPI DrawTextA(LPD3DXSPRITE sprite, LPCSTR text, INT count, LPRECT rect, DWORD format,
                         D3DCOLOR color) override {
        // Drawing through a sprite is not supported and returns 0, as do null text, a null
        // rectangle and a count below -1. A count of -1 reads up to the NUL, and a positive count
        // also stops at a NUL.
        if (sprite || !text || !rect || count < -1) return 0;
        size_t length = 0;
        while ((count < 0 || length < (size_t)count) && text[length]) ++length;
        if (length == 0) return 0;

        // Lines: their byte ranges and widths.
        struct Line {
            size_t begin, end;
            int width;
        };
        std::vector<Line> lines;
        bool single = (format & DT_SINGLELINE) != 0;
        size_t start = 0;
        // The loop runs to i == length to close the last line. CR LF is one break; a lone CR or LF
        // is one each. "a\n\nb" gives three lines, the middle one empty, and a trailing newline
        // adds an empty line that still counts toward the height. With DT_SINGLELINE the newlines
        // stay in the line and draw nothing.
        for (size_t i = 0; i <= length; ++i) {
            bool brk = i == length || (!single && (text[i] == '\n' || text[i] == '\r'));
            if (!brk) continue;
            Line line{start, i, 0};
            for (size_t k = start; k < i; ++k)
                if (const Glyph* g = glyph((unsigned char)text[k])) line.width += g->advance;
            lines.push_back(line);
            if (i < length && text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        // DT_BOTTOM wins over DT_VCENTER. Text taller than the rectangle starts above it in both
        // cases.
        int total = (int)lines.size() * m_lineHeight;
        int top = rect->top;
        if (format & DT_BOTTOM)
            top = rect->bottom - total;
        else if (format & DT_VCENTER)
            top = rect->top + (rect->bottom - rect->top - total) / 2;

        // Quads per page, cut at the rectangle unless told not to.
        bool clip = !(format & DT_NOCLIP);
        std::vector<std::vector<FontVertex>> quads(m_pages.size());
        float inv = 1.0f / m_pageSize;
        for (size_t l = 0; l < lines.size(); ++l) {
            const Line& line = lines[l];
            int x = rect->left;
            if (format & DT_RIGHT)
                x = rect->right - line.width;
            else if (format & DT_CENTER)
                x = rect->left + (rect->right - rect->left - line.width) / 2;
            // The glyphs of line l sit on a baseline m_ascent below the line's top, with lines
            // m_lineHeight apart.
            int baseline = top + (int)l * m_lineHeight + m_ascent;
            for (size_t k = line.begin; k < line.end; ++k) {
                const Glyph* g = glyph((unsigned char)text[k]);
                if (!g) continue;
                if (g->page >= 0) {
                    float x0 = (float)(x + g->left), y0 = (float)(baseline - g->top);
                    float x1 = x0 + g->w, y1 = y0 + g->h;
                    float u0 = g->x * inv, v0 = g->y * inv, u1 = (g->x + g->w) * inv, v1 = (g->y + g->h) * inv;
                    // Cut edges move the texture coordinates in proportion. A glyph from x 95 to
                    // 105 with u 0.10 to 0.14 gets du = 0.004 per pixel; cut at a right edge of
                    // 100, u1 becomes 0.14 - 5 × 0.004 = 0.12.
                    if (clip) {
                        float cx0 = std::max(x0, (float)rect->left), cy0 = std::max(y0, (float)rect->top);
                        float cx1 = std::min(x1, (float)rect->right), cy1 = std::min(y1, (float)rect->bottom);
                        // A glyph wholly outside the rectangle draws nothing but still moves the
                        // pen, so later glyphs keep their places.
                        if (cx0 >= cx1 || cy0 >= cy1) {
                            x += g->advance;
                            continue;
                        }
                        float du = (u1 - u0) / (x1 - x0), dv = (v1 - v0) / (y1 - y0);
                        u0 += (cx0 - x0) * du;
                        u1 -= (x1 - cx1) * du;
                        v0 += (cy0 - y0) * dv;
                        v1 -= (y1 - cy1) * dv;
                        x0 = cx0, y0 = cy0, x1 = cx1, y1 = cy1;
                    }
                    // Pixel centres lie on whole coordinates: the quad's edges on the half.
                    x0 -= 0.5f, y0 -= 0.5f, x1 -= 0.5f, y1 -= 0.5f;
                    if ((size_t)g->page >= quads.size()) quads.resize(g->page + 1);
                    std::vector<FontVertex>& q = quads[g->page];
                    // Two triangles, a-b-c and b-d-c; culling is off, so their winding does not
                    // matter.
                    FontVertex a{x0, y0, 0, 1, color, u0, v0}, b{x1, y0, 0, 1, color, u1, v0};
                    FontVertex c{x0, y1, 0, 1, color, u0, v1}, d{x1, y1, 0, 1, color, u1, v1};
                    q.insert(q.end(), {a, b, c, b, d, c});
                }
                x += g->advance;
            }
        }

        // When nothing is drawable (only spaces, or all cut away), device state is left untouched,
        // yet the height is still returned.
        bool any = false;
        for (const auto& q : quads) any = any || !q.empty();
        if (any) {
            SavedStates saved;
            saved.save(m_device);
            applyStates(m_device);
            for (size_t p = 0; p < quads.size(); ++p) {
                if (quads[p].empty()) continue;
                m_device->SetTexture(0, m_pages[p]);
                // One draw per page; the primitive count is the vertex count over 3, at six
                // vertices a glyph.
                m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, (UINT)(quads[p].size() / 3), quads[p].data(),
                                          sizeof(FontVertex));
            }
            saved.restore(m_device);
        }
        // The bottom of the text relative to rect->top. With DT_BOTTOM, a rectangle from 0 to 100
        // and two 20-pixel lines, top is 60 and the result 100.
        return top + total - rect->top;
    }

protected:
    bool isA(REFIID riid) override { return riid == IID_ID3DXFont; }

private:
    // The glyph of a byte, rendered on first use; null for a byte that draws nothing.
    const Glyph* glyph(unsigned char byte) {
        unsigned cp = codepointOf(byte);
        if (!cp) return nullptr;
        auto it = m_glyphs.find(cp);
        if (it != m_glyphs.end()) return &it->second;
        Glyph g{-1, 0, 0, 0, 0, 0, 0, 0};
        FT_Int32 flags = FT_LOAD_RENDER | (m_mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
        if (FT_Load_Char(m_face, cp, flags) == 0) {
            FT_GlyphSlot slot = m_face->glyph;
            // Advance is in 26.6 fixed point; adding 32 before the shift rounds to the nearest
            // pixel.
            g.advance = (int)((slot->advance.x + 32) >> 6);
            const FT_Bitmap& b = slot->bitmap;
            // An empty bitmap, as for a space, or a glyph that finds no room, keeps page -1 and
            // only its advance.
            if (b.width > 0 && b.rows > 0 && place((int)b.width, (int)b.rows, &g)) {
                g.left = slot->bitmap_left;
                g.top = slot->bitmap_top;
                upload(b, g);
            }
        }
        return &(m_glyphs[cp] = g);
    }

    // Finds room for a w x h glyph (one texel apart from the others), on a new page when the
    // last is full.
    bool place(int w, int h, Glyph* g) {
        if (w + 1 > m_pageSize || h + 1 > m_pageSize) return false;
        if (!m_pages.empty() && m_penX + w + 1 > m_pageSize) {
            m_penX = 1;
            m_penY += m_rowHeight + 1;
            m_rowHeight = 0;
        }
        // Covers both the first glyph (no page yet) and a row that would run past the bottom;
        // newPage resets the pen to (1,1).
        if (m_pages.empty() || m_penY + h + 1 > m_pageSize) {
            if (!newPage()) return false;
        }
        g->page = (int)m_pages.size() - 1;
        g->x = m_penX;
        g->y = m_penY;
        g->w = w;
        g->h = h;
        m_penX += w + 1;
        m_rowHeight = std::max(m_rowHeight, h);
        return true;
    }

    // Managed A8R8G8B8 pages are zeroed so the gaps and unused texels are transparent. If the lock
    // fails, the page is still used as is.
    bool newPage() {
        IDirect3DTexture9* t = nullptr;
        if (FAILED(m_device->CreateTexture(m_pageSize, m_pageSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t,
                                           nullptr)))
            return false;
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(t->LockRect(0, &locked, nullptr, 0))) {
            for (int y = 0; y < m_pageSize; ++y) memset((char*)locked.pBits + (size_t)y * locked.Pitch, 0, (size_t)m_pageSize * 4);
            t->UnlockRect(0);
        }
        m_pages.push_back(t);
        m_penX = m_penY = 1;
        m_rowHeight = 0;
        return true;
    }

    // Only the glyph's rectangle is locked. Mono bitmaps pack 8 pixels a byte, highest bit first,
    // and become 0 or 255. Gray levels are stretched so the top level is 255 (num_grays 256 keeps
    // values as they are). Other modes give alpha 0.
    void upload(const FT_Bitmap& b, const Glyph& g) {
        RECT r = {g.x, g.y, g.x + g.w, g.y + g.h};
        D3DLOCKED_RECT locked;
        IDirect3DTexture9* t = m_pages[g.page];
        if (FAILED(t->LockRect(0, &locked, &r, 0))) return;
        for (int y = 0; y < g.h; ++y) {
            // The pitch is signed in FreeType, so the row offset is computed as ptrdiff_t.
            const unsigned char* src = b.buffer + (ptrdiff_t)y * b.pitch;
            DWORD* dst = (DWORD*)((char*)locked.pBits + (size_t)y * locked.Pitch);
            for (int x = 0; x < g.w; ++x) {
                unsigned a;
                if (b.pixel_mode == FT_PIXEL_MODE_MONO)
                    a = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
                else if (b.pixel_mode == FT_PIXEL_MODE_GRAY && b.num_grays > 1)
                    a = src[x] * 255u / (b.num_grays - 1);
                else
                    a = 0;
                dst[x] = (a << 24) | 0x00FFFFFFu;
            }
        }
        t->UnlockRect(0);
    }

    IDirect3DDevice9* m_device;
    FT_Library m_library;
    FT_Face m_face;
    bool m_mono;
    int m_ascent = 0;
    int m_lineHeight = 1;
    int m_pageSize = MIN_PAGE;
    std::map<unsigned, Glyph> m_glyphs;
    std::vector<IDirect3DTexture9*> m_pages;
    // Shelf state of the last page: where the next glyph goes and the tallest glyph of the current
    // row.
    int m_penX = 1, m_penY = 1, m_rowHeight = 0;
};

}  // namespace

}  // namespace d3dx
}  // namespace trv

using namespace trv::d3dx;

// Mip levels, character set and output precision are ignored. NONANTIALIASED_QUALITY renders mono
// glyphs, and any other quality gives gray ones.
HRESULT WINAPI D3DXCreateFontA(IDirect3DDevice9* device, INT height, UINT width, UINT weight, UINT /*mipLevels*/,
                               BOOL italic, DWORD /*charSet*/, DWORD /*outputPrecision*/, DWORD quality,
                               DWORD pitchAndFamily, LPCSTR faceName, LPD3DXFONT* font) {
    if (!font) return D3DERR_INVALIDCALL;
    *font = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    // FW_DONTCARE means FW_NORMAL, and weights above 1000 are held at 1000 to match the OS/2 scale
    // pickInFamily compares against.
    int wanted = weight == FW_DONTCARE ? FW_NORMAL : (int)std::min<UINT>(weight, 1000);
    const FaceFile* file = findFace(faceName, wanted, italic != FALSE, pitchAndFamily);
    if (!file) {
        fprintf(stderr, "D3DX: D3DXCreateFontA: no font file in /usr/share/fonts or /usr/local/share/fonts\n");
        return D3DXERR_INVALIDDATA;
    }
    FT_Library library;
    if (FT_Init_FreeType(&library)) return E_OUTOFMEMORY;
    FT_Face face;
    // A fresh library per font; when the face cannot be opened, the library is freed here because
    // no Font owns it yet.
    if (FT_New_Face(library, file->path.c_str(), file->index, &face)) {
        FT_Done_FreeType(library);
        fprintf(stderr, "D3DX: D3DXCreateFontA: %s cannot be read\n", file->path.c_str());
        return D3DXERR_INVALIDDATA;
    }
    // From here the Font owns the library and the face, so failures below free them through the
    // object rather than directly.
    Font* f = new (std::nothrow) Font(device, library, face, quality == NONANTIALIASED_QUALITY);
    if (!f) {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return E_OUTOFMEMORY;
    }
    // A size that does not fit the device's textures fails the creation; the half-built font is
    // released and *font stays null.
    if (!f->setSize(height, width)) {
        f->Release();
        return D3DERR_INVALIDCALL;
    }
    *font = f;
    return D3D_OK;
}
