// Base: the application object of the player. It opens the data archive, loads the intro and
// the main scene into one metascene, decodes the music into one static buffer and starts it with
// the presentation timer; per frame it renders the shadow maps of the current scene's
// shadow-casting spot lights and then the scene from its first camera; it follows the keys and
// the time line (the intro gives way to the main scene after 3.6 s of presentation time, the
// presentation ends after 62 s or on Escape).
//
// Ownership: Base owns the metascene (deleted by release) and the music's channel (deleted by
// the destructor, after the program entry has destroyed the sound device that holds the music
// buffer). The program entry owns Base and calls release before destroying it.
//
// Threading: main thread only.
#pragma once

#include "obr/engineobject.h"
#include "obr/timer.h"

class Input;
class LW6Scene;
class MetaScene;
class SoundBuffer;
class SoundChannel;
class SoundDevice;

// Archive members and paths of the presentation.
extern const char* const BASE_SEARCH_PATH;  // ".\;..\"
extern const char* const BASE_ARCHIVE;      // "data.dpk"
extern const char* const BASE_INTRO_SCENE;  // "d:\ossa\intro.lws"
extern const char* const BASE_MAIN_SCENE;   // "d:\ossa\main.lws"
extern const char* const BASE_MUSIC;        // "D:\ossa/music.ogg"

// The time line: the intro is shown while presentation time is at most INTRO_END, the
// presentation ends once it is above PRESENTATION_END.
const double INTRO_END = 3.6;
const double PRESENTATION_END = 62.0;

class Base : public EngineObject {
public:
    // Full-size shadow maps (the engine's shadowQuality becomes 2); timer stopped, speed 1.0.
    explicit Base(Engine* engine);
    ~Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // Loads the presentation from the archive and starts the timer and the music. False, with
    // one log line naming the archive and the search path, when the archive cannot be opened.
    bool init(SoundDevice* soundDevice);
    // The shadow passes and the camera pass of the current scene, then Present and the timer's
    // step. A scene without camera 0 is cleared to black (one log line names it, once).
    bool renderFrame();
    // The keys, then the time line.
    void handleInput(Input* input);
    bool onLostDevice();
    bool onResetDevice();
    // Deletes the metascene with its scenes.
    void release();
    bool isDone() const { return m_done; }

    Timer& getTimer() { return m_timer; }
    MetaScene* getMetaScene() const { return m_metascene; }
    LW6Scene* getCurrentScene() const { return m_currentScene; }
    LW6Scene* getIntroScene() const { return m_introScene; }
    LW6Scene* getMainScene() const { return m_mainScene; }
    SoundBuffer* getMusic() const { return m_music; }

private:
    void renderShadowPasses(double time);
    void renderCameraPass(double time);

    bool m_done;
    MetaScene* m_metascene;
    LW6Scene* m_currentScene;
    LW6Scene* m_introScene;
    LW6Scene* m_mainScene;
    SoundChannel* m_musicChannel;  // owned
    SoundBuffer* m_music;          // the sound device's
    LW6Scene* m_reportedWithoutCamera;  // the last scene logged as having no camera 0
    Timer m_timer;
};
