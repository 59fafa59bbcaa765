// The pass the frame is drawing, written by the frame and read by the scene pass, the mesh draw
// and the shader pairs.
#pragma once

#include "obr/3dmath.h"

// 2 while the shadow maps are rendered, 0 otherwise.
extern int g_renderPass;
// The shadow colour of the light whose shadow map is being rendered; (0, 0, 0, 0) at start.
extern Color g_shadowColor;
