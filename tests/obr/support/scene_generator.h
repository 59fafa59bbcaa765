// Large LightWave scene texts for the reader's benchmark and fuzz seeds: objects (layers of two
// object files and null objects), lights and cameras with motions of every key shape, parents
// and targets.
#pragma once

#include <stdio.h>

#include <string>

namespace scenegen {

// A scene of `items` items (about 80 % objects, 15 % lights, the rest cameras, at least one),
// every item with a nine-channel motion of `keys` keys; objects load "gen_a.lwo" or "gen_b.lwo"
// or are null objects.
inline std::string scene(int items, int keys) {
    std::string s = "LWSC\n3\n\nFirstFrame 0\nLastFrame 300\nFramesPerSecond 30\n"
                    "AmbientColor 1 1 1\nFogType 1\nFogMinDistance 10\nFogMaxDistance 100\n\n";
    char line[160];
    auto motion = [&](const char* key, int item) {
        s += key;
        s += "\nNumChannels 9\n";
        for (int c = 0; c < 9; ++c) {
            snprintf(line, sizeof line, "Channel %d\n{ Envelope\n  %d\n", c, keys);
            s += line;
            for (int k = 0; k < keys; ++k) {
                snprintf(line, sizeof line, "  Key %g %g %d 0.1 0 -0.1 0.25 0.5 0\n",
                         (double)((item * 7 + c * 3 + k) % 19) - 9.0, k / 3.0, (k + c) % 6);
                s += line;
            }
            s += "  Behaviors 1 1\n}\n";
        }
    };
    int objects = 0, lights = 0, cameras = 0;
    for (int i = 0; i < items; ++i) {
        int kind = i % 20;  // 0-15 objects, 16-18 lights, 19 a camera
        if (kind < 16) {
            if (i % 2)
                snprintf(line, sizeof line, "LoadObjectLayer 1 Objects\\gen_%c.lwo\n",
                         i % 4 == 1 ? 'a' : 'b');
            else
                snprintf(line, sizeof line, "AddNullObject Null %d\n", i);
            s += line;
            motion("ObjectMotion", i);
            if (objects > 0) {
                snprintf(line, sizeof line, "ParentItem 1%07x\n", (objects - 1) / 2);
                s += line;
            }
            s += "ShadowOptions 7\n\n";
            ++objects;
        } else if (kind < 19 || (i == items - 1 && cameras == 0)) {
            if (kind >= 19) goto camera;
            snprintf(line, sizeof line, "AddLight\nLightName Light %d\n", lights);
            s += line;
            motion("LightMotion", i);
            s += "LightColor 1 0.9 0.8\nLightIntensity 1.0\nLightType 2\nLightConeAngle 30\n";
            if (objects > 0) {
                snprintf(line, sizeof line, "TargetItem 1%07x\n", objects - 1);
                s += line;
            }
            s += "\n";
            ++lights;
        } else {
        camera:
            snprintf(line, sizeof line, "AddCamera\nCameraName Camera %d\n", cameras);
            s += line;
            motion("CameraMotion", i);
            s += "ZoomFactor 3.2\n\n";
            ++cameras;
        }
    }
    if (cameras == 0) {
        s += "AddCamera\nCameraName Camera\n";
        motion("CameraMotion", items);
    }
    return s;
}

}  // namespace scenegen
