// Computed textures: the lens-flare shapes, the particle spot, a coordinate ramp, and a light
// spot, a shaded "vfm" picture and a text line in a bitmap font.
#pragma once

#include "obr/texture.h"

class Image;

class SpecialTexture : public Texture {
public:
    // Kind 5 makes the coordinate ramp, kind 7 the particle; any other kind leaves the texture
    // empty for one of the generators below.
    SpecialTexture(Engine* engine, int kind);

    // A copy without device textures.
    Texture* clone() override;
    void load() override {}
    int getType() override { return SPECIAL_TEXTURE; }

    // A 512 x 512 grey flare shape, named after its kind: 0 "(flare)" (a star of rays), 1
    // "(flare BRIGHTCTR)", 2 "(flare EVENCTR)", 3 "(flare DIMCTR)", 4 "(flare RING)". Another
    // kind is reported and makes nothing.
    void generateFlare(int kind);
    // 128 x 128 "(particle)": a cone falling from 0.675 at the centre to 0 at radius 64.
    void generateParticle();
    // 256 x 1 "(texcoord 1D map)": texel i has all four channels i.
    void generateTexcoordMap();
    // 512 x 512 "(Spot)": the light of a spot of that cone angle (radians) and soft edge, grey
    // and opaque where lit, 0 where black.
    void generateSpot(float brightness, float falloff, float coneAngle);
    // 256 x 256 "(vfm)": a blue, shaded disc with a highlight.
    void generateVfm();
    // A 128 x 16 opacity map of the first 18 characters of the text in the 7 x 11 glyphs of the
    // font picture (code ch, taken unsigned, at column ch * 7 - 224; glyph pixels outside the
    // picture stay clear). Without a font picture only the report and the log line.
    void generateFont(const char* text, Image* font);

    // Hash noise of an integer in -1 .. 1 (32-bit unsigned arithmetic).
    static float noise1D(int n);
    // The noise linearly interpolated between the integers around x.
    static double smoothNoise1D(double x);

protected:
    SpecialTexture(const SpecialTexture& other) : Texture(other) {}

private:
    // Level 0 of device 0's texture, locked; null (nothing locked) when there is none.
    DWORD* lockLevel0(int* pitchInTexels);
};
