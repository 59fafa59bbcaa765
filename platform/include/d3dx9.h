// <d3dx9.h>: the D3DX 9 utility library over the layer's Direct3D 9. Each group of D3DX has a
// header of its own, included from here.
#pragma once

#include <d3d9.h>

#include "d3dx9core.h"
#include "d3dx9shader.h"
#include "d3dx9effect.h"
#include "d3dx9tex.h"
