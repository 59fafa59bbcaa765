// The GDI font description values that font creation takes: character sets, output precision,
// quality, pitch and family, and weights.
#pragma once

#include "wintypes.h"

// Character sets (the layer's fonts map the program's bytes as Windows-1252 in every case).
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1

// Output precision (accepted; every font is an outline font).
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define OUT_OUTLINE_PRECIS 8

// Quality: NONANTIALIASED_QUALITY draws glyphs without grey levels; the others anti-alias.
#define DEFAULT_QUALITY 0
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4

// Pitch and family: consulted when the face is not found, to choose the face it falls back to
// (FF_ROMAN: a serif face; FIXED_PITCH or FF_MODERN: a monospaced face; otherwise sans-serif).
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

// Weights.
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
