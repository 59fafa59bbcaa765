// The particle plug-in blocks of scene files: "FX_Emitter", "FX_Gravity", "FX_Wind" and
// "FX_Collision" of the "CustomObjHandler" class. Each is a fixed sequence of numbers and words
// after the plug-in name that makes one emitter or modifier of the current object.
#pragma once

#include <string>

class LW6Scene;
class Object;

// What the block readers need of the file being read besides the scene's token readers.
class FxBlockSource {
public:
    virtual ~FxBlockSource() {}
    // No token is left.
    virtual bool atEnd() = 0;
    // The token at the reading position, which stays there ("" past the end).
    virtual std::string peek() = 0;
    // A fault of the block, reported with the file and the line of the token last read.
    virtual void report(const std::string& text) = 0;
};

// Whether the plug-in name is one of the four.
bool isFxPlugin(const char* name);

// Reads the data of the named block from the scene's token index (just after the plug-in name)
// into a new emitter or modifier of the owner, which the scene keeps unless the block marks the
// plug-in disabled. Without an owner the block is read and nothing is kept.
void readFxPlugin(LW6Scene& scene, const char* name, Object* owner, FxBlockSource& source);
