/*
 * Builds textures whose texels come from data or rendering rather than from files. A gradient
 * layer's four channel curves are baked into a 1024 by 1 strip. An image sequence maps a time to
 * one of its frame textures. A render target gets one texture per engine device, which is released
 * when the device is lost and rebuilt after a reset. The sequence keeps its frames sorted by
 * index, in either its own list or a shared list it has been lent. Its frame range must be set
 * before frames can be added.
 */
#include "obr/generatedtexture.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>

#include <algorithm>

#include "common/binfile/report.h"
#include "obr/3dmath.h"
#include "obr/engine.h"
#include "obr/surface.h"

GradientTexture::GradientTexture(Engine* engine, TextureLayer* layer)
    : Texture(engine, 0), m_layer(layer) {}

GradientTexture::GradientTexture(const GradientTexture& other)
    : Texture(other), m_layer(other.m_layer) {}

Texture* GradientTexture::clone() { return new GradientTexture(*this); }

// The channel parameter t runs from start towards end across the strip and never reaches end. The
// result is written right to left. With start 0 and end 1, i = 512 gives t = 0.5 and is stored at
// texel 511. m_loaded is only set after the texels are written, so a failed create or lock lets a
// later load try again.
void GradientTexture::load() {
    if (m_loaded || !m_layer) return;
    const int width = 1024;
    if (create(width, 1, 0, "(gradient texture)") < 1) return;
    IDirect3DTexture9* texture = getFirstTexture();
    D3DLOCKED_RECT lock;
    if (FAILED(texture->LockRect(0, &lock, nullptr, 0))) return;
    DWORD* texels = (DWORD*)lock.pBits;
    double start = m_layer->m_gradientStart, end = m_layer->m_gradientEnd;
    for (int i = 0; i < width; ++i) {
        double t = start + ((double)i / width) * (end - start);
        Color c(m_layer->m_gradient[0].get(t), m_layer->m_gradient[1].get(t),
                m_layer->m_gradient[2].get(t), m_layer->m_gradient[3].get(t));
        texels[width - 1 - i] = c.toARGB();
    }
    texture->UnlockRect(0);
    finish();
    m_loaded = true;
}

SequenceTexture::SequenceTexture(Engine* engine)
    : Texture(engine, 0), m_count(0), m_first(0), m_last(-1), m_offset(0) {
    // Mode 4 is the looping case in getFrameIndex.
    m_sequenceMode = 4;
}

SequenceTexture::SequenceTexture(const SequenceTexture& other)
    : Texture(other),
      m_count(0),
      m_first(other.m_first),
      m_last(other.m_last),
      m_offset(other.m_offset) {
    m_sequenceMode = other.m_sequenceMode;
}

SequenceTexture::~SequenceTexture() { dropFrames(); }

Texture* SequenceTexture::clone() { return new SequenceTexture(*this); }

// Deletes only the textures the list owns. Entries copied from a lent list are not owned, so those
// textures are left alone.
void SequenceTexture::dropFrames() {
    for (Frame& frame : m_frames)
        if (frame.own) delete frame.texture;
    m_frames.clear();
    m_lent.reset();
}

// Copy on write: the shared list is copied into the own list before any change, so the lender's
// list is never modified.
SequenceTexture::Frames& SequenceTexture::changeableFrames() {
    if (m_lent) {
        m_frames = *m_lent;
        m_lent.reset();
    }
    return m_frames;
}

// Every call drops all frames, so frames must be set after the range. The count is worked out in
// 64 bits: first = INT_MIN and last = INT_MAX gives 2^32, which is reported and leaves no frames.
// last < first gives zero frames without an error.
void SequenceTexture::setRange(int first, int last) {
    dropFrames();
    m_count = 0;
    m_first = first;
    m_last = last;
    int64_t count = (int64_t)last - first + 1;
    if (count < 1) return;
    if (count > INT_MAX) {
        REPORT_ERROR("Image sequence \"%s\": %d to %d are too many frames\n",
                     quotedName(getName().c_str()).c_str(), first, last);
        return;
    }
    m_count = (int)count;
}

namespace {

// The first present frame whose index is not below i.
template <class Frames>
auto frameAtOrAfter(Frames& frames, int i) {
    return std::lower_bound(frames.begin(), frames.end(), i,
                            [](const auto& f, int k) { return f.index < k; });
}

}  // namespace

// number is absolute and is stored relative to m_first. With m_first = 10, frame 12 is stored at
// index 2. The sequence owns every texture set here. A null frame removes an existing entry, and a
// null frame at a new index changes nothing. Both cases still return true.
bool SequenceTexture::setFrame(int number, Texture* frame) {
    int64_t i = (int64_t)number - m_first;
    if (i < 0 || i >= m_count) return false;
    Frames& frames = changeableFrames();
    // Frames come in rising order as a rule: they are appended.
    if (frames.empty() || frames.back().index < (int)i) {
        if (frame) frames.push_back({(int)i, true, frame});
        return true;
    }
    auto at = frameAtOrAfter(frames, (int)i);
    if (at != frames.end() && at->index == (int)i) {
        if (at->own) delete at->texture;
        if (frame)
            *at = {(int)i, true, frame};
        else
            frames.erase(at);
    } else if (frame) {
        frames.insert(at, {(int)i, true, frame});
    }
    return true;
}

// The whole list is checked before anything changes: each entry must be unowned, non-null, inside
// the range and strictly after the one before it. If any check fails, false is returned and the
// current frames are kept.
bool SequenceTexture::lendFrames(const std::shared_ptr<const Frames>& frames) {
    if (!frames) return false;
    const Frames& list = *frames;
    for (size_t k = 0; k < list.size(); ++k) {
        const Frame& frame = list[k];
        if (frame.own || !frame.texture || frame.index < 0 || frame.index >= m_count ||
            (k > 0 && frame.index <= list[k - 1].index))
            return false;
    }
    dropFrames();
    m_lent = frames;
    return true;
}

// A binary search over the sorted indices. An absent index, including the -1 returned for an empty
// range, gives null.
Texture* SequenceTexture::getFrame(int index) const {
    const Frames& list = frames();
    auto at = frameAtOrAfter(list, index);
    return at != list.end() && at->index == index ? at->texture : nullptr;
}

void SequenceTexture::load() {
    for (const Frame& frame : frames()) frame.texture->load();
}

void SequenceTexture::setFlags(int flags) {
    m_flags = flags;
    for (const Frame& frame : frames()) frame.texture->setFlags(flags);
}

// With a frame rate of 25 and time 2.0, n is 50 when the offset is 0. For count 10, loop gives 0,
// hold gives 9 and once gives 0. For ping-pong, n = 3 gives 9 - 3 = 6 and n = 13 gives 3. A
// negative time wraps n to a very large value, so it is treated as past the end.
int SequenceTexture::getFrameIndex(double time) const {
    const uint32_t count = (uint32_t)m_count;
    if (count == 0) return -1;
    const uint32_t span = count - 1;
    // The frame number since the offset as an unsigned number: a time before the offset, and a
    // frame number beyond int, count as past the end.
    double frame = trunc((double)m_frameRate * time);
    uint32_t n = UINT32_MAX;
    if (frame >= (double)INT_MIN && frame <= (double)INT_MAX)
        n = (uint32_t)(int)frame - (uint32_t)m_offset;
    uint32_t c;
    switch (m_sequenceMode) {
        case 1:  // once; past the end the first frame
            c = n <= span ? n : 0;
            break;
        case 2:  // hold the last frame
            c = n <= span ? n : span;
            break;
        case 4:  // loop
            c = n % count;
            break;
        case 256:  // ping-pong, starting backwards
            c = ((n / count) & 1) ? n % count : span - n % count;
            break;
        default:
            c = n <= span ? n : span;
            break;
    }
    // A missing frame shows the nearest earlier one that exists (index 0 when none does).
    const Frames& list = frames();
    // With frames present at 0, 4 and 8, c = 6 finds 8 and steps back to 4.
    auto after = std::upper_bound(list.begin(), list.end(), (int)c,
                                  [](int k, const Frame& f) { return k < f.index; });
    return after == list.begin() ? 0 : std::prev(after)->index;
}

IDirect3DBaseTexture9* SequenceTexture::getTexture(double time) {
    Texture* frame = getFrame(getFrameIndex(time));
    return frame ? frame->getTexture(0) : nullptr;
}

RenderTargetTexture::RenderTargetTexture(Engine* engine, const String& name, int width, int height)
    : Texture(engine, 0), m_screenSized(false) {
    setName(name);
    m_width = width;
    m_height = height;
    createTargets();
}

RenderTargetTexture::RenderTargetTexture(Engine* engine, const String& name)
    : Texture(engine, 0), m_screenSized(true) {
    setName(name);
    m_width = m_height = 512;
    // A screen-sized target uses the display size only when the device accepts non-power-of-two
    // textures; otherwise it stays at 512 by 512.
    if (engine && (engine->caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) {
        m_width = engine->displayWidth;
        m_height = engine->displayHeight;
    }
    createTargets();
}

RenderTargetTexture::RenderTargetTexture(const RenderTargetTexture& other)
    : Texture(other), m_screenSized(other.m_screenSized) {}

Texture* RenderTargetTexture::clone() { return new RenderTargetTexture(*this); }

// Only fills slots that have a device and no texture yet, so calling it again after a reset
// rebuilds just the released textures. A failed creation is reported and leaves that device's slot
// empty.
void RenderTargetTexture::createTargets() {
    m_depth = 1;
    m_flags = 0;
    m_pool = D3DPOOL_DEFAULT;
    m_levels = 1;
    if (!m_engine) return;
    m_format = m_engine->renderTargetFormat;
    for (int d = 0; d < m_textures.getSize() && d < m_engine->devices.getSize(); ++d) {
        IDirect3DDevice9* device = m_engine->devices[d];
        if (!device || m_textures[d]) continue;
        IDirect3DTexture9* t = nullptr;
        if (FAILED(device->CreateTexture((UINT)m_width, (UINT)m_height, 1, D3DUSAGE_RENDERTARGET,
                                         m_format, D3DPOOL_DEFAULT, &t, nullptr)) ||
            !t) {
            REPORT_ERROR("Render target \"%s\": cannot create a %d x %d texture\n",
                         quotedName(getName().c_str()).c_str(), m_width, m_height);
            continue;
        }
        m_textures[d] = t;
        m_baseTextures[d] = t;
    }
}

// Textures in the default pool must be released before a Direct3D 9 device can be reset;
// onDeviceReset then creates them again.
void RenderTargetTexture::onDeviceLost() { releaseDeviceTextures(); }

void RenderTargetTexture::onDeviceReset() { createTargets(); }
