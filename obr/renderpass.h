// The render pass the frame is in and the shadow colour of the light whose shadow map is drawn:
// written by the frame, read by the frame pass, the mesh draw and the shader pairs.
#pragma once

#include "obr/3dmath.h"

// 2 during the shadow-map passes, else 0.
extern int g_renderPass;
// The shadow colour of the light whose shadow map is rendered; black at start.
extern Color g_shadowColor;
