// V4L2 capture devices.
#include <trv/dshowtest.h>

#include "dshow/dshowint.h"

namespace trv {
namespace dshow {

std::vector<DeviceEntry> v4l2Devices() { return {}; }

IBaseFilter* createV4l2Device(const std::string&, const std::string&) { return nullptr; }

void setV4l2Calls(const V4l2Calls*) {}

}  // namespace dshow
}  // namespace trv
