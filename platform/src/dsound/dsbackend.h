// The output backends of the layer's DirectSound (trv/audio.h): a small table of name and
// operations, chosen by the setting TRV_AUDIO.
#pragma once

#include <dsound.h>

#include <memory>
#include <string>
#include <vector>

#include "dsmixer.h"

namespace trv {
namespace ds {

// One output device as the enumeration lists it.
struct OutputDevice {
    GUID guid;
    std::string description;
    std::string module;
    std::string backendName;  // the backend's own name of the device ("" for the default)
};

// An open output: it runs the mixer until it is destroyed; once the destructor returns no mix
// pass runs any more.
class Output {
public:
    virtual ~Output() {}
};

class Backend {
public:
    virtual ~Backend() {}
    virtual const char* name() const = 0;
    // The output devices there are now.
    virtual std::vector<OutputDevice> devices() = 0;
    // Opens a device (null: the default one) feeding it from mixer; null on failure.
    virtual std::unique_ptr<Output> open(const OutputDevice* device,
                                         std::shared_ptr<Mixer> mixer) = 0;
};

// The backend in use (chosen once from the setting, or by audioSelectBackend).
Backend& backend();

}  // namespace ds
}  // namespace trv
