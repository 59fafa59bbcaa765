#include "obr/odelibrary.h"

#include "common/binfile/report.h"

namespace {

bool g_open = false;

// Closes the library at process end, after every scene (and its world) is gone.
struct OdeOwner {
    bool doublePrecision;
    OdeOwner() {
        dInitODE2(0);
        dAllocateODEDataForThread(dAllocateMaskAll);
        g_open = true;
        doublePrecision = dCheckConfiguration("ODE_double_precision") != 0;
        if (!doublePrecision)
            REPORT_ERROR("the ODE library is not built in double precision (%s)\n",
                         dGetConfiguration());
    }
    ~OdeOwner() {
        dCloseODE();
        g_open = false;
    }
};

}  // namespace

bool OdeLibrary::use() {
    static OdeOwner owner;
    return owner.doublePrecision;
}

bool OdeLibrary::isOpen() { return g_open; }
