#include "obr/odelibrary.h"

#include <float.h>
#include <stdarg.h>
#include <stdio.h>

#include "common/binfile/report.h"

namespace {

bool g_open = false;

// ODE's errors, internal errors and messages go to the log (and to the standard error, which
// stays open when the log is not), so that an abort that follows names its cause.
void writeOdeText(const char* kind, int number, const char* format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format ? format : "", args);
    g_log << "ODE " << kind << " " << number << ": " << text << std::endl;
    fprintf(stderr, "ODE %s %d: %s\n", kind, number, text);
    fflush(stderr);
}
void odeError(int number, const char* format, va_list args) {
    writeOdeText("error", number, format, args);
}
void odeDebug(int number, const char* format, va_list args) {
    writeOdeText("internal error", number, format, args);
}
void odeMessage(int number, const char* format, va_list args) {
    writeOdeText("message", number, format, args);
}

// Closes the library at process end, after every scene (and its world) is gone.
struct OdeOwner {
    bool doublePrecision;
    OdeOwner() {
        dSetErrorHandler(&odeError);
        dSetDebugHandler(&odeDebug);
        dSetMessageHandler(&odeMessage);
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

const char* OdeLibrary::massFault(const dMass& mass) {
    bool steppable = isSteppable(mass.mass);
    for (int i = 0; i < 3; ++i) {
        steppable = steppable && isSteppable(mass.c[i]);
        for (int k = 0; k < 3; ++k) steppable = steppable && isSteppable(mass.I[4 * i + k]);
    }
    if (!steppable) return "the mass or its inertia overflows (it or its square is not finite)";
    bool divisible = mass.mass >= DBL_MIN;
    for (int i = 0; i < 3; ++i) divisible = divisible && mass.I[5 * i] >= DBL_MIN;
    if (!divisible) return "the mass or an inertia is 0 or too small for ODE to divide by";
    return nullptr;
}
