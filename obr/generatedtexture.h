// Generated textures: the texture kinds whose pixels are not a single picture file. Here the
// gradient ramp, the image sequence and the render-target texture, a texture the device draws
// into (shadow maps and the like).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "common/binfile/array.h"
#include "common/binfile/str.h"
#include "obr/texture.h"

class TextureLayer;

// The colour ramp of a gradient layer: 1024 x 1, A8R8G8B8, managed, made on load. Texel 1023 - i
// holds the layer's colour at start + i / 1024 * (end - start) (the ramp is stored reversed).
class GradientTexture : public Texture {
public:
    // The layer is not owned.
    GradientTexture(Engine* engine, TextureLayer* layer);

    // A copy on the same layer, without device textures.
    Texture* clone() override;
    void load() override;
    int getType() override { return GRADIENT_TEXTURE; }

    TextureLayer* getLayer() const { return m_layer; }

protected:
    GradientTexture(const GradientTexture& other);

private:
    TextureLayer* m_layer;
};

// A numbered image sequence: one frame texture per number from first to last (null where no
// picture exists), picked by time. Only the frames that exist take memory. Sequence modes: 1
// once, 2 hold the last frame, 4 loop (the default), 256 ping-pong starting backwards. A frame
// is the sequence's own, or lent by an owner that keeps it alive longer (the metascene, whose
// sequences of one picture series show the same frame textures).
class SequenceTexture : public Texture {
public:
    // One frame: its index (0 .. count - 1), whether the sequence owns it, its texture.
    struct Frame {
        int index;
        bool own;
        Texture* texture;
    };
    // Frames rising by their index. A list of lent frames can be shared by the sequences that
    // show the same frames.
    typedef std::vector<Frame> Frames;

    explicit SequenceTexture(Engine* engine);
    // Deletes its own frames.
    ~SequenceTexture() override;

    // A copy with the range, offset and mode but no frames.
    Texture* clone() override;
    // Loads every frame that exists.
    void load() override;
    // The frame shown at that time (frame rate frames per second, counted from the offset); a
    // missing frame shows the nearest earlier one. Null when there is none.
    IDirect3DBaseTexture9* getTexture(double time) override;
    int getType() override { return SEQUENCE_TEXTURE; }
    // Stores the flags and sets them on every frame, lent ones too.
    void setFlags(int flags) override;

    // Deletes its own frames, forgets the lent ones and makes the range first..last of missing
    // frames; a last below the first (or a range of more than INT_MAX frames) gives no frames.
    void setRange(int first, int last);
    // Takes over the frame of that number; false (not taken) outside the range.
    bool setFrame(int number, Texture* frame);
    // In place of the frames held so far (its own deleted): the lent frames of the list, which
    // the sequence shares. False, and nothing changed, when the list does not rise, leaves the
    // range, or holds a frame that is not lent or has no texture.
    bool lendFrames(const std::shared_ptr<const Frames>& frames);
    // The index into the frames (0 .. count - 1) shown at that time; -1 with no frames.
    int getFrameIndex(double time) const;
    int getFrameCount() const { return m_count; }
    // The frames that exist (at most getFrameCount()).
    int getPresentFrameCount() const { return (int)frames().size(); }
    Texture* getFrame(int index) const;
    int getFirst() const { return m_first; }
    int getLast() const { return m_last; }
    int getOffset() const { return m_offset; }
    void setOffset(int offset) { m_offset = offset; }

protected:
    SequenceTexture(const SequenceTexture& other);

private:
    const Frames& frames() const { return m_lent ? *m_lent : m_frames; }
    // The frames as a list of this sequence alone, to be changed.
    Frames& changeableFrames();
    // Deletes the own frames and forgets all.
    void dropFrames();

    // The frames that exist: a shared list of lent frames, else the sequence's own list (which
    // may hold lent frames too).
    std::shared_ptr<const Frames> m_lent;
    Frames m_frames;
    int m_count;
    int m_first;
    int m_last;
    int m_offset;
};

// A one-level render target in the engine's render-target format on every device, in the
// default pool: released on a device loss and made again (empty) on the reset; its owner draws
// it anew every frame.
class RenderTargetTexture : public Texture {
public:
    RenderTargetTexture(Engine* engine, const String& name, int width, int height);
    // Screen-sized: the engine's display size on a device with non-power-of-two textures
    // (D3DPTEXTURECAPS_NONPOW2CONDITIONAL), else 512 x 512.
    RenderTargetTexture(Engine* engine, const String& name);

    // A copy without device textures.
    Texture* clone() override;
    void load() override {}
    int getType() override { return RENDERTARGET_TEXTURE; }
    void onDeviceLost() override;
    void onDeviceReset() override;

    bool isScreenSized() const { return m_screenSized; }

protected:
    RenderTargetTexture(const RenderTargetTexture& other);

private:
    void createTargets();

    bool m_screenSized;
};
