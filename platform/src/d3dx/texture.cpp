// D3DX's texture functions: DDS files in memory, surface conversion with scaling filters.
#include <d3dx9.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "d3d9/adapter.h"
#include "d3dx/dds.h"
#include "d3dx/pixels.h"

using trv::d3dx::DdsFile;
using trv::d3dx::Image;
using trv::d3dx::PixelLayout;

namespace {

// ---- scaling ------------------------------------------------------------------------------

struct Tap {
    // A source pixel, already clamped by taps into 0..n-1, so pixels past either border repeat the
    // edge pixel.
    unsigned index;
    // This pixel's share of the destination pixel. Once taps returns, the weights of one
    // destination pixel sum to 1.
    float weight;
};

// The source pixels (and their weights, summing to 1) of destination pixel `i` when `n` source
// pixels become `m`, for a filter kind (the low bits of a D3DX filter).
void taps(unsigned kind, unsigned n, unsigned m, unsigned i, std::vector<Tap>* out) {
    // The list is cleared first, so one vector can be reused for every destination pixel, as
    // resample's column pass and resampleVolume do.
    out->clear();
    // Source pixels per destination pixel. It is above 1 when shrinking and below 1 when
    // enlarging; for example n=4, m=2 gives 2.
    double scale = (double)n / m;
    // Centre of destination pixel i in source coordinates, with source pixel centres on the
    // integers. For example n=4, m=2, i=0 gives 0.5*2-0.5 = 0.5, halfway between source pixels 0
    // and 1.
    double centre = (i + 0.5) * scale - 0.5;
    // Drops weights that are not positive, clamps the index to the edge, and merges repeated
    // indices. Repeats happen when clamping maps several j onto pixel 0 or n-1, and merging keeps
    // each source pixel in the list only once.
    auto add = [&](long j, double w) {
        if (w <= 0) return;
        // For example j=-1 becomes 0 and j=n becomes n-1.
        unsigned k = j < 0 ? 0 : (j >= (long)n ? n - 1 : (unsigned)j);
        for (Tap& t : *out)
            if (t.index == k) {
                t.weight += (float)w;
                return;
            }
        out->push_back({k, (float)w});
    };
    // Linear blends only the two source pixels around the centre, whatever the scale. For centre
    // 0.5: j=0, t=0.5, so pixels 0 and 1 each weigh 0.5.
    if (kind == D3DX_FILTER_LINEAR) {
        long j = (long)floor(centre);
        double t = centre - j;
        add(j, 1 - t);
        add(j + 1, t);
    } else if (kind == D3DX_FILTER_TRIANGLE) {
        // The triangle's radius is the scale when shrinking and 1 when enlarging. Scale 2, centre
        // 0.5: j runs -1..2 with weights 0.25, 0.75, 0.75, 0.25. Index -1 clamps onto 0, giving
        // 1.0. After normalising by 2, the weights are 0.5, 0.375 and 0.125.
        double r = scale > 1 ? scale : 1;
        for (long j = (long)ceil(centre - r); j <= (long)floor(centre + r); ++j) add(j, 1 - fabs(j - centre) / r);
    } else if (kind == D3DX_FILTER_BOX) {
        // The box is a window of scale source pixels (at least one) centred on the destination
        // pixel, in edge coordinates. Each source pixel weighs its overlap with the window. Scale
        // 2, i=0: a=0, b=2, so pixels 0 and 1 each overlap by 1.
        double half = (scale > 1 ? scale : 1) / 2;
        double a = centre + 0.5 - half, b = centre + 0.5 + half;
        for (long j = (long)floor(a); j < (long)ceil(b); ++j) {
            // The overlap of source pixel j, which spans [j, j+1], with the window [a, b].
            double lo = a > j ? a : j, hi = b < j + 1 ? b : j + 1;
            add(j, hi - lo);
        }
    } else {  // NONE and POINT: the nearest pixel
        // The source pixel that contains the destination pixel's centre. For example n=4, m=3,
        // i=2: 2.5*4/3 ≈ 3.33, so pixel 3.
        add((long)floor((i + 0.5) * scale), 1);
    }
    // The triangle's raw weights sum to about the radius and the box's to the window width.
    // Dividing by the sum keeps a flat image at its brightness.
    float sum = 0;
    for (const Tap& t : *out) sum += t.weight;
    for (Tap& t : *out) t.weight /= sum;
}

// The image scaled to width x height, first along rows, then along columns.
Image resample(const Image& src, unsigned width, unsigned height, unsigned kind) {
    // At equal size the image is returned as a copy and no filter is applied.
    if (src.width == width && src.height == height) return src;
    // An exact halving with a box filter takes this path. halveBytes always halves each band
    // exactly, so it always lands here.
    if (kind == D3DX_FILTER_BOX && src.width == 2 * width && src.height == 2 * height) {
        // A box halving both sides, the step of a mipmap chain: each pixel the mean of its two
        // by two, summed in the order of the passes below (the halves of each row first), so
        // the result is theirs to the bit.
        Image out;
        out.resize(width, height);
        for (unsigned y = 0; y < height; ++y) {
            // The two source rows that make destination row y.
            const float* r0 = src.at(0, 2 * y);
            const float* r1 = src.at(0, 2 * y + 1);
            float* d = out.at(0, y);
            for (unsigned i = 0; i < width * 4; ++i) {
                // Maps output float i (pixel i/4, channel i%4) to the same channel of source pixel
                // 2*(i/4). For example i=5 gives j=9, channel 1 of source pixel 2; its partner
                // pixel 3 is at j+4.
                const unsigned j = (i & ~3u) * 2 + (i & 3u);
                const float top = 0.5f * r0[j] + 0.5f * r0[j + 4];
                const float bottom = 0.5f * r1[j] + 0.5f * r1[j + 4];
                d[i] = 0.5f * top + 0.5f * bottom;
            }
        }
        return out;
    }
    // The taps of every column first, so that the row pass walks each row in memory order.
    std::vector<std::vector<Tap>> columns(width);
    // A column's taps depend only on x, so they are computed once here and not once per row.
    for (unsigned x = 0; x < width; ++x) taps(kind, src.width, width, x, &columns[x]);
    Image rows;
    // The intermediate image has the destination width but still the source height. Its pixels are
    // summed into with +=, so they must start at zero after resize.
    rows.resize(width, src.height);
    for (unsigned y = 0; y < src.height; ++y) {
        const float* s = src.at(0, y);
        float* d = rows.at(0, y);
        // d moves one pixel (four floats) at a time, and s indexes the tapped source pixel's four
        // channels.
        for (unsigned x = 0; x < width; ++x, d += 4)
            for (const Tap& k : columns[x])
                for (int c = 0; c < 4; ++c) d[c] += k.weight * s[(size_t)k.index * 4 + c];
    }
    // One tap list reused for every destination row.
    std::vector<Tap> t;
    Image out;
    out.resize(width, height);
    for (unsigned y = 0; y < height; ++y) {
        // A row's taps depend only on y, so they are computed once per row and shared by all its
        // pixels.
        taps(kind, src.height, height, y, &t);
        for (unsigned x = 0; x < width; ++x) {
            float* d = out.at(x, y);
            for (const Tap& k : t)
                for (int c = 0; c < 4; ++c) d[c] += k.weight * rows.at(x, k.index)[c];
        }
    }
    return out;
}

// The image scaled to width x height; at its own size it is the image itself, not a copy.
Image scaled(Image&& src, unsigned width, unsigned height, unsigned kind) {
    // Moving the image hands back its own pixels. resample at the same size would copy them.
    if (src.width == width && src.height == height) return std::move(src);
    return resample(src, width, height, kind);
}

// The box halving of a picture of an even width and height straight from its bytes (rows, or
// rows of blocks, `pitch` apart), a band at a time (two rows, or one row of blocks): the values
// of decoding it whole and resampling, without the whole picture in floats.
Image halveBytes(const PixelLayout& l, const unsigned char* bytes, size_t pitch, unsigned width, unsigned height) {
    // A band is one output row's worth of input: two pixel rows, or one row of blocks (four pixel
    // rows) for compressed layouts.
    const unsigned bandRows = l.compressed ? 4 : 2;
    Image out, band;
    out.resize(width / 2, height / 2);
    for (unsigned y = 0; y < height; y += bandRows) {
        // Only a compressed picture can have a shorter last band. For example, a height of 6 gives
        // bands of 4 rows and 2 rows.
        const unsigned rows = height - y < bandRows ? height - y : bandRows;
        // For compressed layouts, pitch steps over rows of blocks, so the offset counts block rows
        // (y/4), not pixel rows.
        trv::d3dx::decodePixels(l, bytes + (size_t)(l.compressed ? y / 4 : y) * pitch, pitch, width, rows, &band);
        // The band is exactly twice the wanted size, so resample takes its box-halving path.
        Image half = resample(band, width / 2, rows / 2, D3DX_FILTER_BOX);
        // The half band's rows are out.width floats apart, like out's rows. Its rows/2 rows
        // therefore go in with one copy, starting at output row y/2.
        memcpy(out.at(0, y / 2), half.px.data(), sizeof(float) * half.px.size());
    }
    return out;
}

Image crop(const Image& src, const RECT& r) {
    // The rectangle must lie inside src, which rectInside ensures for the one caller. Rows are
    // copied one at a time because src rows are wider.
    Image out;
    out.resize((unsigned)(r.right - r.left), (unsigned)(r.bottom - r.top));
    for (unsigned y = 0; y < out.height; ++y)
        memcpy(out.at(0, y), src.at((unsigned)r.left, (unsigned)r.top + y), sizeof(float) * 4 * out.width);
    return out;
}

// Pixels of the colour key (compared as A8R8G8B8) become transparent black.
void applyColorKey(Image* image, D3DCOLOR key) {
    if (!key) return;
    for (size_t i = 0; i < image->px.size(); i += 4) {
        float* p = &image->px[i];
        D3DCOLOR c = 0;
        for (int k = 0; k < 4; ++k) {
            // Each channel is clamped to 0..1 and rounded to 8 bits, so a float that decodes
            // slightly off a byte value still matches.
            float v = p[k] < 0 ? 0 : (p[k] > 1 ? 1 : p[k]);
            // Image channels are stored red, green, blue, alpha, and these shifts place them as
            // A8R8G8B8. For example {1, 0, 0, 1} gives 0xFFFF0000.
            static const int SHIFT[4] = {16, 8, 0, 24};
            c |= (D3DCOLOR)(v * 255.0f + 0.5f) << SHIFT[k];
        }
        // All 32 bits must match, alpha included, before the pixel is cleared.
        if (c == key) p[0] = p[1] = p[2] = p[3] = 0;
    }
}

// Whether pixels of one layout go into the other without the floating-point image: DXT blocks to
// or from the 32-bit formats of 8-bit channels (no filter or dither changes such pixels).
bool directBlockPair(const PixelLayout& from, const PixelLayout& to) {
    // Only the two 8-bit four-channel layouts qualify, and two compressed layouts never pair with
    // each other.
    auto argb32 = [](const PixelLayout& l) { return l.format == D3DFMT_A8R8G8B8 || l.format == D3DFMT_X8R8G8B8; };
    return (from.compressed && argb32(to)) || (to.compressed && argb32(from));
}

bool validFilter(DWORD filter) {
    if (filter == D3DX_DEFAULT) return true;
    // The low 16 bits select the filter kind, and the high bits carry flags such as dither, which
    // are not checked here.
    DWORD kind = filter & 0xFFFF;
    return kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX;
}

// ---- surfaces -----------------------------------------------------------------------------

bool lockable(const D3DSURFACE_DESC& d) {
    // Render targets and depth-stencil surfaces are never locked here. They are read through a
    // copy or refused.
    if (d.Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return false;
    // Other surfaces lock unless they sit in the default pool without dynamic usage.
    return d.Pool != D3DPOOL_DEFAULT || (d.Usage & D3DUSAGE_DYNAMIC);
}

// A system-memory surface of the description's size and format, on the surface's device.
IDirect3DSurface9* systemCopy(IDirect3DSurface9* surface, unsigned width, unsigned height, D3DFORMAT format) {
    IDirect3DDevice9* device = nullptr;
    // GetDevice adds a reference, which is released below once the copy exists. The caller owns
    // the returned surface and must release it.
    if (FAILED(surface->GetDevice(&device))) return nullptr;
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
        copy = nullptr;
    device->Release();
    return copy;
}

// The whole surface's bytes, rows packed (the format's own pitch).
HRESULT readSurfaceBytes(IDirect3DSurface9* surface, const D3DSURFACE_DESC& d, const PixelLayout& l,
                         const char* function, std::vector<unsigned char>* out) {
    IDirect3DSurface9* from = surface;
    // Only a render target can be read when unlockable. GetRenderTargetData copies it into a
    // system-memory surface of the same size and format, and that surface is locked in its place.
    if (!lockable(d)) {
        if (!(d.Usage & D3DUSAGE_RENDERTARGET)) {
            trv::d3dx::warn(function, "a default-pool surface that is no render target cannot be read");
            return D3DERR_INVALIDCALL;
        }
        from = systemCopy(surface, d.Width, d.Height, d.Format);
        if (!from) return D3DERR_INVALIDCALL;
        IDirect3DDevice9* device = nullptr;
        surface->GetDevice(&device);
        HRESULT hr = device->GetRenderTargetData(surface, from);
        device->Release();
        if (FAILED(hr)) {
            from->Release();
            return hr;
        }
    }
    D3DLOCKED_RECT lr;
    HRESULT hr = from->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(hr)) {
        size_t pitch = trv::d3dx::layoutPitch(l, d.Width);
        unsigned rows = trv::d3dx::layoutRows(l, d.Height);
        out->resize(pitch * rows);
        // The lock's pitch may include padding, so each row (a block row for compressed layouts)
        // is copied separately to make the rows packed at the layout's own pitch.
        for (unsigned y = 0; y < rows; ++y) memcpy(&(*out)[y * pitch], (const unsigned char*)lr.pBits + y * lr.Pitch, pitch);
        from->UnlockRect();
    }
    // The system-memory copy is released whether or not the lock succeeded. The result is the
    // lock's.
    if (from != surface) from->Release();
    return hr;
}

// The whole surface as an image.
HRESULT readSurface(IDirect3DSurface9* surface, const D3DSURFACE_DESC& d, const PixelLayout& l, const char* function,
                    Image* out) {
    std::vector<unsigned char> bytes;
    HRESULT hr = readSurfaceBytes(surface, d, l, function, &bytes);
    // The bytes are packed, so they decode with the layout's own pitch, not the lock's.
    if (SUCCEEDED(hr)) trv::d3dx::decodePixels(l, bytes.data(), trv::d3dx::layoutPitch(l, d.Width), d.Width, d.Height, out);
    return hr;
}

// Fills the rectangle of the surface through fill(bytes, pitch), where bytes is the
// rectangle's first row (a compressed format's rectangle starts on a block and ends on one or at
// the surface's edge); an unlockable default-pool surface through a system-memory copy.
template <typename Fill>
HRESULT writeSurfaceWith(IDirect3DSurface9* surface, const D3DSURFACE_DESC& d, const PixelLayout& l, const RECT& r,
                         Fill fill) {
    // A compressed rectangle must start on a 4-pixel boundary. It must end on one too, unless it
    // ends at the surface's edge. For example, {0, 4, 8, 6} on an 8x6 DXT surface passes because 6
    // equals the height.
    if (l.compressed && (((r.left | r.top) & 3) || ((r.right & 3) && (UINT)r.right != d.Width) ||
                         ((r.bottom & 3) && (UINT)r.bottom != d.Height)))
        return D3DERR_INVALIDCALL;
    if (lockable(d)) {
        D3DLOCKED_RECT lr;
        // Locking with the rectangle gives a pointer to its first row, so fill writes the
        // rectangle in place.
        HRESULT hr = surface->LockRect(&lr, &r, 0);
        if (FAILED(hr)) return hr;
        fill((unsigned char*)lr.pBits, (size_t)lr.Pitch);
        return surface->UnlockRect();
    }
    // Only default-pool colour surfaces go through UpdateSurface. Render targets in other pools
    // and depth-stencil surfaces are refused.
    if (d.Pool != D3DPOOL_DEFAULT || (d.Usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    // The copy is only the rectangle's size, so fill writes from the copy's top-left.
    // UpdateSurface then places the whole copy at the rectangle's corner.
    IDirect3DSurface9* copy = systemCopy(surface, (unsigned)(r.right - r.left), (unsigned)(r.bottom - r.top), d.Format);
    if (!copy) return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT lr;
    HRESULT hr = copy->LockRect(&lr, nullptr, 0);
    if (SUCCEEDED(hr)) {
        fill((unsigned char*)lr.pBits, (size_t)lr.Pitch);
        copy->UnlockRect();
        IDirect3DDevice9* device = nullptr;
        surface->GetDevice(&device);
        POINT at = {r.left, r.top};
        hr = device->UpdateSurface(copy, nullptr, surface, &at);
        device->Release();
    }
    // The copy is released on every path. The result is the lock's failure or UpdateSurface's.
    copy->Release();
    return hr;
}

// Writes the image into the rectangle of the surface.
HRESULT writeSurface(IDirect3DSurface9* surface, const D3DSURFACE_DESC& d, const PixelLayout& l, const RECT& r,
                     const Image& image, bool dither) {
    return writeSurfaceWith(surface, d, l, r, [&](unsigned char* bytes, size_t pitch) {
        // The image must be the rectangle's size, since encodePixels writes its rows from the
        // rectangle's first row at the lock's pitch.
        trv::d3dx::encodePixels(l, image, dither, bytes, pitch);
    });
}

// Writes rows of the surface's own format (`pitch` bytes apart) into the rectangle.
HRESULT writeSurfaceBytes(IDirect3DSurface9* surface, const D3DSURFACE_DESC& d, const PixelLayout& l, const RECT& r,
                          const unsigned char* rows, size_t pitch) {
    // Bytes per row and the row count are in the layout's own units, so for compressed formats
    // these are rows of blocks.
    size_t rowBytes = trv::d3dx::layoutPitch(l, (unsigned)(r.right - r.left));
    unsigned count = trv::d3dx::layoutRows(l, (unsigned)(r.bottom - r.top));
    return writeSurfaceWith(surface, d, l, r, [&](unsigned char* bytes, size_t outPitch) {
        // Each row is copied from the caller's pitch to the lock's pitch.
        for (unsigned y = 0; y < count; ++y) memcpy(bytes + y * outPitch, rows + y * pitch, rowBytes);
    });
}

// Writes width x height pixels of one layout (rows or rows of blocks `pitch` apart) into the
// rectangle of a surface of the other, a directBlockPair.
HRESULT writeSurfaceDirect(IDirect3DSurface9* surface, const D3DSURFACE_DESC& d, const PixelLayout& l, const RECT& r,
                           const PixelLayout& from, const unsigned char* bytes, size_t pitch, const RECT& source) {
    return writeSurfaceWith(surface, d, l, r, [&](unsigned char* out, size_t outPitch) {
        // Blocks are decoded straight from the whole source, with the source rectangle naming the
        // part. The 8-bit path instead starts at the rectangle's first pixel.
        if (from.compressed) {
            trv::d3dx::decodeBlocksToArgb(from, bytes, pitch, source, l, out, outPitch);
        } else {
            // For example, source.left=3 and top=2 with 4-byte pixels and a 64-byte pitch gives an
            // offset of 2*64+3*4 = 140.
            const unsigned char* first = bytes + (size_t)source.top * pitch + (size_t)source.left * from.bytes;
            trv::d3dx::encodeArgbToBlocks(from, first, pitch, (unsigned)(source.right - source.left),
                                          (unsigned)(source.bottom - source.top), l, out, outPitch);
        }
    });
}

// ---- volumes ------------------------------------------------------------------------------

bool lockable(const D3DVOLUME_DESC& d) { return d.Pool != D3DPOOL_DEFAULT || (d.Usage & D3DUSAGE_DYNAMIC); }

// A level of a volume texture, slices packed after each other in the format's own pitch.
HRESULT readVolumeBytes(IDirect3DVolumeTexture9* t, UINT level, const D3DVOLUME_DESC& d, const PixelLayout& l,
                        const char* function, std::vector<unsigned char>* out) {
    // A default-pool volume is unlockable unless dynamic. There is no render-target copy for
    // volumes, so it is refused.
    if (!lockable(d)) {
        trv::d3dx::warn(function, "a default-pool volume texture cannot be read");
        return D3DERR_INVALIDCALL;
    }
    D3DLOCKED_BOX lb;
    HRESULT hr = t->LockBox(level, &lb, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    size_t pitch = trv::d3dx::layoutPitch(l, d.Width);
    unsigned rows = trv::d3dx::layoutRows(l, d.Height);
    // Slices are packed back to back, each being layoutRows rows of layoutPitch bytes.
    out->resize(pitch * rows * d.Depth);
    for (unsigned z = 0; z < d.Depth; ++z)
        for (unsigned y = 0; y < rows; ++y)
            memcpy(&(*out)[(z * rows + y) * pitch], (const unsigned char*)lb.pBits + z * lb.SlicePitch + y * lb.RowPitch,
                   pitch);
    // The unlock's result is not used. Success is reported once the lock worked.
    t->UnlockBox(level);
    return D3D_OK;
}

HRESULT writeVolume(IDirect3DVolumeTexture9* t, UINT level, const D3DVOLUME_DESC& d, const PixelLayout& l,
                    const std::vector<Image>& slices, bool dither) {
    if (!lockable(d)) return D3DERR_INVALIDCALL;
    D3DLOCKED_BOX lb;
    HRESULT hr = t->LockBox(level, &lb, nullptr, 0);
    if (FAILED(hr)) return hr;
    // Writes as many slices as both the level's depth and the vector hold. Each slice is encoded
    // at the lock's row pitch.
    for (unsigned z = 0; z < d.Depth && z < slices.size(); ++z)
        trv::d3dx::encodePixels(l, slices[z], dither, (unsigned char*)lb.pBits + z * lb.SlicePitch, (size_t)lb.RowPitch);
    return t->UnlockBox(level);
}

// Slices scaled to width x height x depth: each slice in the plane, then across the slices.
std::vector<Image> resampleVolume(const std::vector<Image>& src, unsigned width, unsigned height, unsigned depth,
                                  unsigned kind) {
    std::vector<Image> planes;
    // Every source slice is first scaled in its own plane, so the depth pass only blends whole
    // planes of equal size.
    for (const Image& s : src) planes.push_back(resample(s, width, height, kind));
    // With the depth unchanged, the planes are already the result.
    if (planes.size() == depth) return planes;
    std::vector<Image> out(depth);
    std::vector<Tap> t;
    for (unsigned z = 0; z < depth; ++z) {
        out[z].resize(width, height);
        // Taps across slice indices, with the same filter kind as in the plane.
        taps(kind, (unsigned)planes.size(), depth, z, &t);
        for (const Tap& k : t)
            for (size_t i = 0; i < out[z].px.size(); ++i) out[z].px[i] += k.weight * planes[k.index].px[i];
    }
    return out;
}

bool rectInside(const RECT* r, const D3DSURFACE_DESC& d, RECT* out) {
    // A null rectangle stands for the whole surface.
    if (!r) {
        *out = {0, 0, (LONG)d.Width, (LONG)d.Height};
        return true;
    }
    // right and bottom are exclusive and may equal the size. Empty, reversed or outside rectangles
    // are refused.
    if (r->left < 0 || r->top < 0 || r->left >= r->right || r->top >= r->bottom || (UINT)r->right > d.Width ||
        (UINT)r->bottom > d.Height)
        return false;
    *out = *r;
    return true;
}

// ---- formats ------------------------------------------------------------------------------

// Whether the device offers the format for a texture of that usage. A device made without a
// Direct3D object (the test facilities' recording device) answers for the assumed adapter.
bool deviceHas(IDirect3DDevice9* device, DWORD usage, D3DFORMAT format) {
    IDirect3D9* d3d = nullptr;
    // Without a Direct3D object, the format is checked against the assumed adapter as a HAL device
    // with an X8R8G8B8 display.
    if (FAILED(device->GetDirect3D(&d3d)) || !d3d)
        return SUCCEEDED(trv::d3d::checkDeviceFormat(trv::d3d::assumedAdapter(), D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                     usage, D3DRTYPE_TEXTURE, format));
    D3DDEVICE_CREATION_PARAMETERS p = {};
    D3DDISPLAYMODE mode = {};
    bool has = true;
    // The check uses the device's own adapter, type and current display format. If either query
    // fails, has stays true and the format is taken as offered.
    if (SUCCEEDED(device->GetCreationParameters(&p)) && SUCCEEDED(device->GetDisplayMode(0, &mode)))
        has = SUCCEEDED(d3d->CheckDeviceFormat(p.AdapterOrdinal, p.DeviceType, mode.Format, usage, D3DRTYPE_TEXTURE,
                                               format));
    // Releases the reference that GetDirect3D added.
    d3d->Release();
    return has;
}

// The format the device has that is nearest to the one asked for: no lost alpha, then the
// smallest difference in channel bits, uncompressed unless a compressed one was asked for.
D3DFORMAT nearestFormat(IDirect3DDevice9* device, DWORD usage, D3DFORMAT wanted) {
    // The asked-for format wins outright when the device has it.
    if (deviceHas(device, usage, wanted)) return wanted;
    const PixelLayout* w = trv::d3dx::pixelLayout(wanted);
    static const D3DFORMAT CANDIDATES[] = {
        D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,     D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5,    D3DFMT_A4R4G4B4,
        D3DFMT_R8G8B8,   D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8,   D3DFMT_L8,       D3DFMT_A8L8,        D3DFMT_A8,
        D3DFMT_L16,      D3DFMT_G16R16,   D3DFMT_A2R10G10B10, D3DFMT_A2B10G10R10, D3DFMT_A16B16G16R16, D3DFMT_DXT1,
        D3DFMT_DXT3,     D3DFMT_DXT5};
    D3DFORMAT best = D3DFMT_UNKNOWN;
    int bestScore = 1 << 30;
    for (D3DFORMAT f : CANDIDATES) {
        const PixelLayout* c = trv::d3dx::pixelLayout(f);
        // If the wanted format has no layout, nothing is scored and it is returned unchanged
        // below. Compressed candidates count only when a compressed format was asked for.
        if (!w || (c->compressed && !w->compressed) || !deviceHas(device, usage, f)) continue;
        int score = 0;
        for (int k = 0; k < 4; ++k) {
            // A channel with no bits of its own takes the layout's luminance bits (bits[4]) for
            // the three colour channels. Alpha (k=3) gets none.
            int a = w->bits[k] ? w->bits[k] : (k < 3 ? w->bits[4] : 0);
            int b = c->bits[k] ? c->bits[k] : (k < 3 ? c->bits[4] : 0);
            // Losing bits costs four times as much as gaining them. An 8-bit channel offered as 5
            // bits costs 12, but offered as 10 bits costs 2.
            score += a > b ? 4 * (a - b) : b - a;
            // Dropping alpha adds 1000, which outweighs any difference in channel bits.
            if (k == 3 && a && !b) score += 1000;
        }
        if (w->bits[0] && !c->bits[0]) score += 500;  // colours would become grey
        // The comparison is strict, so on a tied score the earlier candidate in the list is kept.
        if (score < bestScore) {
            bestScore = score;
            best = f;
        }
    }
    // If no candidate is on the device, the wanted format is returned and CreateTexture decides.
    return best == D3DFMT_UNKNOWN ? wanted : best;
}

unsigned fullChain(unsigned w, unsigned h) {
    unsigned n = 1;
    // Counts levels until both sides reach 1. For 8x2: 8x2, 4x1, 2x1, 1x1 gives 4.
    for (; w > 1 || h > 1; w >>= 1, h >>= 1) ++n;
    return n;
}

unsigned roundUpPow2(unsigned v) {
    unsigned p = 1;
    while (p < v) p <<= 1;
    return p;
}

}  // namespace

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID data, UINT size, D3DXIMAGE_INFO* info) {
    // Null data and a zero size are reported apart; either one fails.
    if (!data || !size) {
        trv::d3dx::warn("D3DXGetImageInfoFromFileInMemory", data ? "the file is empty (0 bytes)" : "no file data");
        return D3DERR_INVALIDCALL;
    }
    DdsFile file;
    std::string why;
    if (!trv::d3dx::readDds(data, size, &file, &why)) {
        trv::d3dx::warn("D3DXGetImageInfoFromFileInMemory", why);
        return D3DXERR_INVALIDDATA;
    }
    // info may be null, and then the call only checks the file.
    if (info) {
        info->Width = file.width;
        info->Height = file.height;
        info->Depth = file.depth;
        info->MipLevels = file.levels;
        info->Format = file.format;
        // A file marked as a cube is reported as a cube texture, even when it is also marked as a
        // volume.
        info->ResourceType = file.cube ? D3DRTYPE_CUBETEXTURE : (file.volume ? D3DRTYPE_VOLUMETEXTURE : D3DRTYPE_TEXTURE);
        info->ImageFileFormat = D3DXIFF_DDS;
    }
    return D3D_OK;
}

HRESULT WINAPI D3DXLoadSurfaceFromSurface(IDirect3DSurface9* destination, const PALETTEENTRY*, const RECT* destRect,
                                          IDirect3DSurface9* source, const PALETTEENTRY*, const RECT* sourceRect,
                                          DWORD filter, D3DCOLOR colorKey) {
    if (!destination || !source || !validFilter(filter)) return D3DERR_INVALIDCALL;
    // The default is a triangle filter with dither.
    if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
    D3DSURFACE_DESC sd, dd;
    if (FAILED(source->GetDesc(&sd)) || FAILED(destination->GetDesc(&dd))) return D3DERR_INVALIDCALL;
    const PixelLayout* sl = trv::d3dx::pixelLayout(sd.Format);
    const PixelLayout* dl = trv::d3dx::pixelLayout(dd.Format);
    RECT sr, dr;
    // Formats without a pixel layout are refused, as are rectangles outside their surfaces.
    if (!sl || !dl || !rectInside(sourceRect, sd, &sr) || !rectInside(destRect, dd, &dr)) return D3DERR_INVALIDCALL;
    unsigned dw = (unsigned)(dr.right - dr.left), dh = (unsigned)(dr.bottom - dr.top);
    // A colour key needs the pixel values, so it forces the floating-point path even at equal
    // size.
    bool unscaled = dw == (unsigned)(sr.right - sr.left) && dh == (unsigned)(sr.bottom - sr.top) && !colorKey;
    if (unscaled && directBlockPair(*sl, *dl)) {
        std::vector<unsigned char> bytes;
        // The whole source surface is read. The source rectangle picks the part inside
        // writeSurfaceDirect.
        HRESULT hr = readSurfaceBytes(source, sd, *sl, "D3DXLoadSurfaceFromSurface", &bytes);
        if (FAILED(hr)) return hr;
        return writeSurfaceDirect(destination, dd, *dl, dr, *sl, bytes.data(), trv::d3dx::layoutPitch(*sl, sd.Width),
                                  sr);
    }
    Image part;
    HRESULT hr = readSurface(source, sd, *sl, "D3DXLoadSurfaceFromSurface", &part);
    if (FAILED(hr)) return hr;
    // Cropping is done only for a part, so a whole-surface read is not copied.
    if (sr.left != 0 || sr.top != 0 || (UINT)sr.right != sd.Width || (UINT)sr.bottom != sd.Height)
        part = crop(part, sr);
    // Keying comes before scaling, so keyed pixels blend in as transparent black.
    applyColorKey(&part, colorKey);
    Image out = scaled(std::move(part), dw, dh, filter & 0xFFFF);
    return writeSurface(destination, dd, *dl, dr, out, (filter & D3DX_FILTER_DITHER) != 0);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID data, UINT size, UINT width,
                                                   UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                                   D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                                   D3DXIMAGE_INFO* sourceInfo, PALETTEENTRY*,
                                                   IDirect3DTexture9** texture) {
    const char* name = "D3DXCreateTextureFromFileInMemoryEx";
    // Cleared first, so every failure leaves the output null.
    if (texture) *texture = nullptr;
    // A non-null pointer with zero bytes gets a warning. A null pointer fails silently on the next
    // check.
    if (data && !size) {
        trv::d3dx::warn(name, "the file is empty (0 bytes)");
        return D3DERR_INVALIDCALL;
    }
    if (!device || !data || !texture || !validFilter(filter) || !validFilter(mipFilter) ||
        pool < D3DPOOL_DEFAULT || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
    // The default mip filter is a plain box without dither.
    if (mipFilter == D3DX_DEFAULT) mipFilter = D3DX_FILTER_BOX;
    DdsFile file;
    std::string why;
    if (!trv::d3dx::readDds(data, size, &file, &why)) {
        trv::d3dx::warn(name, why);
        return D3DXERR_INVALIDDATA;
    }
    // Cube and volume files are refused here, since only a 2-D texture is made.
    if (file.cube || file.volume) {
        trv::d3dx::warn(name, file.cube ? "a cube map file makes no 2-D texture" : "a volume file makes no 2-D texture");
        return D3DXERR_INVALIDDATA;
    }
    D3DCAPS9 caps = {};
    if (FAILED(device->GetDeviceCaps(&caps))) return D3DERR_INVALIDCALL;
    // Zero and the default sizes all take the file's size. Only the device's capabilities change
    // it below.
    bool fromFile = (width == 0 || width == D3DX_DEFAULT || width == D3DX_DEFAULT_NONPOW2 || width == D3DX_FROM_FILE);
    unsigned w = fromFile ? file.width : width;
    fromFile = (height == 0 || height == D3DX_DEFAULT || height == D3DX_DEFAULT_NONPOW2 || height == D3DX_FROM_FILE);
    unsigned h = fromFile ? file.height : height;
    // Sizes round up to powers of two only when the device requires them without the conditional
    // exception. For example, 100x60 becomes 128x64.
    if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) {
        w = roundUpPow2(w);
        h = roundUpPow2(h);
    }
    // A reported maximum of 0 leaves the size unclamped.
    if (caps.MaxTextureWidth && w > caps.MaxTextureWidth) w = caps.MaxTextureWidth;
    if (caps.MaxTextureHeight && h > caps.MaxTextureHeight) h = caps.MaxTextureHeight;
    unsigned full = fullChain(w, h);
    // 0 and D3DX_DEFAULT give the full chain, and FROM_FILE gives the file's count. Any count is
    // capped at the full chain: at 128x64 the full chain is 8, so asking for 10 gives 8.
    unsigned levels = (mipLevels == 0 || mipLevels == D3DX_DEFAULT || mipLevels == D3DX_FROM_FILE)
                          ? (mipLevels == D3DX_FROM_FILE ? file.levels : full)
                          : mipLevels;
    if (levels > full) levels = full;
    if (format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE) format = file.format;
    if (!trv::d3dx::pixelLayout(format)) return D3DERR_INVALIDCALL;
    // The chosen format may differ from both the file's and the one asked for, so each level below
    // picks its own path.
    format = nearestFormat(device, usage, format);
    const PixelLayout* fileLayout = trv::d3dx::pixelLayout(file.format);
    const PixelLayout* layout = trv::d3dx::pixelLayout(format);
    IDirect3DTexture9* t = nullptr;
    HRESULT hr = device->CreateTexture(w, h, levels, usage, format, pool, &t, nullptr);
    if (FAILED(hr)) return hr;
    // The file's smaller levels can be used only when the top level keeps the file's size.
    bool sizeKept = w == file.width && h == file.height;
    // Level 0 always comes from the file. A lower level comes from the file only when the size is
    // kept and the file holds it. For a one-level 256x256 file, levels 1 to 8 are generated.
    auto levelInFile = [&](unsigned i) { return (i == 0 || sizeKept) && i < file.levels; };
    // The level made last, in floats, for the next one to be made from; or, when
    // previousIsNext, the next level itself, halved from the file's bytes.
    Image previous;
    bool previousIsNext = false;
    for (unsigned i = 0; i < levels && SUCCEEDED(hr); ++i) {
        // Each halving floors, with a minimum of 1. For example, 100 at level 7 is 0, so 1.
        unsigned lw = w >> i ? w >> i : 1, lh = h >> i ? h >> i : 1;
        unsigned fw = file.width >> i ? file.width >> i : 1, fh = file.height >> i ? file.height >> i : 1;
        // Start of level i in the file's pixel data.
        const unsigned char* fileLevel = file.pixels + trv::d3dx::ddsLevelOffset(file, 0, i);
        size_t filePitch = trv::d3dx::layoutPitch(*fileLayout, fw);
        // The level can go in without resampling only when it is in the file, has the same size
        // and no key touches it.
        const bool asStored = levelInFile(i) && lw == fw && lh == fh && !colorKey;
        // With the same format, the bytes are copied. With a direct block pair, they are converted
        // without floats. Any other format falls through to decoding.
        if (asStored && (format == file.format || directBlockPair(*fileLayout, *layout))) {
            // The file's level at its own size: its bytes are copied, or its blocks decoded into
            // the 8-bit channels (or those encoded into blocks) without the floating-point image.
            IDirect3DSurface9* s = nullptr;
            hr = t->GetSurfaceLevel(i, &s);
            if (SUCCEEDED(hr)) {
                D3DSURFACE_DESC d;
                s->GetDesc(&d);
                const RECT r = {0, 0, (LONG)lw, (LONG)lh};
                hr = format == file.format
                         ? writeSurfaceBytes(s, d, *layout, r, fileLevel, filePitch)
                         : writeSurfaceDirect(s, d, *layout, r, *fileLayout, fileLevel, filePitch, r);
                s->Release();
            }
            // This path skipped decoding. When the next level must be generated, the level is kept
            // in floats now for it.
            if (i + 1 < levels && !levelInFile(i + 1)) {
                unsigned nw = lw >> 1 ? lw >> 1 : 1, nh = lh >> 1 ? lh >> 1 : 1;
                // A box mip filter that exactly halves the file level lets halveBytes produce the
                // next level itself. For example, fw=5 gives nw=2 and 4 is not 5, so the level is
                // decoded and resampled later.
                previousIsNext = (mipFilter & 0xFFFF) == D3DX_FILTER_BOX && nw * 2 == fw && nh * 2 == fh;
                if (previousIsNext)
                    previous = halveBytes(*fileLayout, fileLevel, filePitch, fw, fh);
                else
                    trv::d3dx::decodePixels(*fileLayout, fileLevel, filePitch, fw, fh, &previous);
            }
            // Skips the assignment at the loop's end, so previous stays as set just above.
            continue;
        }
        Image level;
        bool dither;
        // A file level that cannot go in as stored is decoded, keyed and scaled with the main
        // filter and its dither flag.
        if (levelInFile(i)) {
            trv::d3dx::decodePixels(*fileLayout, fileLevel, filePitch, fw, fh, &level);
            applyColorKey(&level, colorKey);
            level = scaled(std::move(level), lw, lh, filter & 0xFFFF);
            dither = (filter & D3DX_FILTER_DITHER) != 0;
        } else {
            // A generated level either is previous already or is scaled from the last level made,
            // with the mip filter and its dither flag.
            level = previousIsNext ? std::move(previous) : scaled(std::move(previous), lw, lh, mipFilter & 0xFFFF);
            // Reset so the following generated level is resampled, not taken as is.
            previousIsNext = false;
            dither = (mipFilter & D3DX_FILTER_DITHER) != 0;
        }
        IDirect3DSurface9* s = nullptr;
        hr = t->GetSurfaceLevel(i, &s);
        if (SUCCEEDED(hr)) {
            D3DSURFACE_DESC d;
            s->GetDesc(&d);
            hr = writeSurface(s, d, *layout, RECT{0, 0, (LONG)lw, (LONG)lh}, level, dither);
            s->Release();
        }
        // Each level made in floats becomes the source of the next.
        previous = std::move(level);
    }
    // On failure the texture is released, and the output stays null.
    if (FAILED(hr)) {
        t->Release();
        return hr;
    }
    // The file already parsed once, so the info call's result is not checked.
    if (sourceInfo) D3DXGetImageInfoFromFileInMemory(data, size, sourceInfo);
    *texture = t;
    return D3D_OK;
}

HRESULT WINAPI D3DXFilterTexture(IDirect3DBaseTexture9* texture, const PALETTEENTRY*, UINT sourceLevel, DWORD filter) {
    const char* name = "D3DXFilterTexture";
    if (!texture || !validFilter(filter)) return D3DERR_INVALIDCALL;
    if (sourceLevel == D3DX_DEFAULT) sourceLevel = 0;
    UINT levels = texture->GetLevelCount();
    // If the source is the last level, nothing is filtered and the call succeeds.
    if (sourceLevel >= levels) return D3DERR_INVALIDCALL;
    D3DRESOURCETYPE type = texture->GetType();
    // True for powers of two, and also for 0. For example 64 is true, while 48 & 47 = 32 makes 48
    // false.
    auto pow2 = [](unsigned v) { return (v & (v - 1)) == 0; };
    if (type == D3DRTYPE_VOLUMETEXTURE) {
        IDirect3DVolumeTexture9* t = static_cast<IDirect3DVolumeTexture9*>(texture);
        D3DVOLUME_DESC d;
        if (FAILED(t->GetLevelDesc(sourceLevel, &d))) return D3DERR_INVALIDCALL;
        const PixelLayout* l = trv::d3dx::pixelLayout(d.Format);
        if (!l) return D3DERR_INVALIDCALL;
        // The default is a box filter, with dither added when any side is not a power of two.
        if (filter == D3DX_DEFAULT)
            filter = D3DX_FILTER_BOX | (pow2(d.Width) && pow2(d.Height) && pow2(d.Depth) ? 0 : D3DX_FILTER_DITHER);
        std::vector<unsigned char> bytes;
        HRESULT hr = readVolumeBytes(t, sourceLevel, d, *l, name, &bytes);
        if (FAILED(hr)) return hr;
        size_t slice = trv::d3dx::layoutPitch(*l, d.Width) * trv::d3dx::layoutRows(*l, d.Height);
        std::vector<Image> previous(d.Depth);
        // Each slice of the source level is decoded from the packed bytes.
        for (unsigned z = 0; z < d.Depth; ++z)
            trv::d3dx::decodePixels(*l, &bytes[z * slice], trv::d3dx::layoutPitch(*l, d.Width), d.Width, d.Height,
                                    &previous[z]);
        // Each level is made from the one made just before it, not from the source level.
        for (UINT level = sourceLevel + 1; level < levels && SUCCEEDED(hr); ++level) {
            // d is reused, so from here it describes the level being made.
            if (FAILED(t->GetLevelDesc(level, &d))) return D3DERR_INVALIDCALL;
            std::vector<Image> next = resampleVolume(previous, d.Width, d.Height, d.Depth, filter & 0xFFFF);
            hr = writeVolume(t, level, d, *l, next, (filter & D3DX_FILTER_DITHER) != 0);
            previous = std::move(next);
        }
        return hr;
    }
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return D3DERR_INVALIDCALL;
    // A cube texture is filtered face by face, each face as its own 2-D chain.
    unsigned faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    auto surfaceOf = [&](unsigned face, UINT level, IDirect3DSurface9** s) {
        if (type == D3DRTYPE_CUBETEXTURE)
            return static_cast<IDirect3DCubeTexture9*>(texture)->GetCubeMapSurface((D3DCUBEMAP_FACES)face, level, s);
        return static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(level, s);
    };
    HRESULT hr = D3D_OK;
    for (unsigned face = 0; face < faces && SUCCEEDED(hr); ++face) {
        IDirect3DSurface9* s = nullptr;
        if (FAILED(surfaceOf(face, sourceLevel, &s))) return D3DERR_INVALIDCALL;
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        const PixelLayout* l = trv::d3dx::pixelLayout(d.Format);
        // The default is resolved from the first face, and the result then holds for the other
        // faces.
        if (filter == D3DX_DEFAULT)
            filter = D3DX_FILTER_BOX | (pow2(d.Width) && pow2(d.Height) ? 0 : D3DX_FILTER_DITHER);
        std::vector<unsigned char> bytes;
        // The surface is released whatever the read returned. A format without a layout fails, and
        // that stops the face loop.
        hr = l ? readSurfaceBytes(s, d, *l, name, &bytes) : D3DERR_INVALIDCALL;
        s->Release();
        // The source size is kept because d is overwritten with each level's description.
        const unsigned width = d.Width, height = d.Height;
        Image previous;
        for (UINT level = sourceLevel + 1; level < levels && SUCCEEDED(hr); ++level) {
            if (FAILED(surfaceOf(face, level, &s))) return D3DERR_INVALIDCALL;
            s->GetDesc(&d);
            Image next;
            // After the first made level, each level is resampled from the one before.
            if (level > sourceLevel + 1) {
                next = resample(previous, d.Width, d.Height, filter & 0xFFFF);
            } else if ((filter & 0xFFFF) == D3DX_FILTER_BOX && !l->compressed && d.Width * 2 == width &&
                       d.Height * 2 == height) {
                next = halveBytes(*l, bytes.data(), trv::d3dx::layoutPitch(*l, width), width, height);
            } else {
                // Otherwise the source is decoded whole into previous and resampled.
                trv::d3dx::decodePixels(*l, bytes.data(), trv::d3dx::layoutPitch(*l, width), width, height, &previous);
                next = resample(previous, d.Width, d.Height, filter & 0xFFFF);
            }
            hr = writeSurface(s, d, *l, RECT{0, 0, (LONG)d.Width, (LONG)d.Height}, next,
                              (filter & D3DX_FILTER_DITHER) != 0);
            s->Release();
            previous = std::move(next);
        }
    }
    return hr;
}

HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR path, D3DXIMAGE_FILEFORMAT fileFormat, IDirect3DBaseTexture9* texture,
                                      const PALETTEENTRY*) {
    const char* name = "D3DXSaveTextureToFileA";
    if (!path || !texture) return D3DERR_INVALIDCALL;
    // Any format other than DDS is refused with a warning.
    if (fileFormat != D3DXIFF_DDS) {
        trv::d3dx::warn(name, "only DDS files are written");
        return D3DERR_INVALIDCALL;
    }
    D3DRESOURCETYPE type = texture->GetType();
    DdsFile file;
    // The level count goes into the header, and it also bounds the loops below.
    file.levels = texture->GetLevelCount();
    std::vector<unsigned char> data;
    HRESULT hr = D3D_OK;
    if (type == D3DRTYPE_VOLUMETEXTURE) {
        IDirect3DVolumeTexture9* t = static_cast<IDirect3DVolumeTexture9*>(texture);
        D3DVOLUME_DESC d;
        // The top level's format must have a layout, since every level is read with that format's
        // layout.
        if (FAILED(t->GetLevelDesc(0, &d)) || !trv::d3dx::pixelLayout(d.Format)) return D3DERR_INVALIDCALL;
        file.width = d.Width;
        file.height = d.Height;
        file.depth = d.Depth;
        file.format = d.Format;
        file.volume = true;
        for (UINT level = 0; level < file.levels && SUCCEEDED(hr); ++level) {
            std::vector<unsigned char> bytes;
            // Each level is read with its own description, because width, height and depth shrink
            // level by level.
            t->GetLevelDesc(level, &d);
            hr = readVolumeBytes(t, level, d, *trv::d3dx::pixelLayout(d.Format), name, &bytes);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
    } else if (type == D3DRTYPE_TEXTURE || type == D3DRTYPE_CUBETEXTURE) {
        file.cube = type == D3DRTYPE_CUBETEXTURE;
        // Data goes face by face, with all levels of a face before the next face.
        for (unsigned face = 0; face < (file.cube ? 6u : 1u) && SUCCEEDED(hr); ++face) {
            for (UINT level = 0; level < file.levels && SUCCEEDED(hr); ++level) {
                IDirect3DSurface9* s = nullptr;
                hr = file.cube ? static_cast<IDirect3DCubeTexture9*>(texture)->GetCubeMapSurface((D3DCUBEMAP_FACES)face,
                                                                                                  level, &s)
                               : static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(level, &s);
                if (FAILED(hr)) break;
                D3DSURFACE_DESC d;
                s->GetDesc(&d);
                const PixelLayout* l = trv::d3dx::pixelLayout(d.Format);
                // The header takes level 0's size and format, which each face sets again with the
                // same values.
                if (level == 0) {
                    file.width = d.Width;
                    file.height = d.Height;
                    file.format = d.Format;
                }
                std::vector<unsigned char> bytes;
                hr = l ? readSurfaceBytes(s, d, *l, name, &bytes) : D3DERR_INVALIDCALL;
                s->Release();
                data.insert(data.end(), bytes.begin(), bytes.end());
            }
        }
    } else {
        return D3DERR_INVALIDCALL;
    }
    // A failure returns before the file is opened, so no file is written.
    if (FAILED(hr)) return hr;
    unsigned char header[128];
    trv::d3dx::writeDdsHeader(file, header);
    FILE* f = fopen(path, "wb");
    // Short-circuits on a failed open, and fails on a short header or data write.
    bool written = f && fwrite(header, 1, sizeof header, f) == sizeof header &&
                   fwrite(data.data(), 1, data.size(), f) == data.size();
    // A failing close also fails, since buffered bytes may not have reached the file.
    if (f && fclose(f) != 0) written = false;
    if (!written) {
        trv::d3dx::warn(name, std::string("cannot write ") + path);
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}
