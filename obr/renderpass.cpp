#include "obr/renderpass.h"

int g_renderPass = 0;
Color g_shadowColor(0.0f, 0.0f, 0.0f, 1.0f);
