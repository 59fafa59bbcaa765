// LoadingScreen: the loading progress shown while scenes are read and prepared. This header holds
// what the loading operations need of it: the progress report, which can end the loading through
// LoadingAbortedException when the program is asked to quit. The picture, the bar and their
// drawing come with the screen itself.
#pragma once

#include <d3d9.h>

#include "obr/engineobject.h"

class Binfile;

// Thrown by LoadingScreen::update when the program is asked to quit during loading.
class LoadingAbortedException {};

class LoadingScreen : public EngineObject {
public:
    LoadingScreen(Engine* engine, Binfile* archive, const char* imageName, float left, float top,
                  float right, float bottom, D3DCOLOR barColor, int spare, bool bevelled);
    ~LoadingScreen();
    LoadingScreen(const LoadingScreen&) = delete;
    LoadingScreen& operator=(const LoadingScreen&) = delete;

    // Shows the progress, 0 to 1; throws LoadingAbortedException on a quit request.
    void update(float progress);
};
