// The ODE library's one owner in the process. The library is set up once, before the first world
// is made (dInitODE2 and the main thread's data), and closed once when the process ends, after
// the last world is gone; no scene or test opens or closes it on its own. ODE's error, internal
// error and message handlers write to the log and the standard error. The checks of values on
// their way to ODE live here too.
#pragma once

#include <math.h>
#include <ode/ode.h>

static_assert(sizeof(dReal) == sizeof(double), "the physics layer needs ODE in double precision");

class OdeLibrary {
public:
    // Sets the library up on the first call; every later call does nothing. False (reported once)
    // when the library was not built in double precision.
    static bool use();
    // Whether the library has been set up in this process.
    static bool isOpen();

    // Whether ODE can take the value and step with it: its square is finite (the world step
    // squares inertias), so the value is finite too.
    static bool isSteppable(double v) { return isfinite(v * v); }
    // What keeps a mass record from being a body's mass, null when nothing does: every value of
    // the record must be steppable, and the mass and the principal inertias must be normal
    // numbers above 0, since ODE divides by them. ODE's own check (dMassCheck) comes on top.
    static const char* massFault(const dMass& mass);
};
