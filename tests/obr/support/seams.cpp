#include "obr/support/seams.h"

#include "obr/fixedfunctionshaderpair.h"
#include "obr/light.h"

namespace seams {

void reset() {}

}  // namespace seams

