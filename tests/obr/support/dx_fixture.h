// Set-up shared by the device layer's and the engine's tests: a registry file of the test's
// choosing, and a window class for the device windows.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

// Points the layer's registry at a file for the scope (a missing file is an empty registry);
// the registry the machine's user may have never leaks into a test.
class ScopedRegistry {
public:
    explicit ScopedRegistry(const std::string& path) {
        const char* old = getenv("TRV_REGISTRY");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("TRV_REGISTRY", path.c_str(), 1);
    }
    ~ScopedRegistry() {
        if (m_hadOld)
            setenv("TRV_REGISTRY", m_old.c_str(), 1);
        else
            unsetenv("TRV_REGISTRY");
    }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    static std::string fixture(const char* name) {
        return std::string(TRV_TEST_DATA) + "/registry/" + name;
    }

private:
    bool m_hadOld;
    std::string m_old;
};

// A registry without the system's key.
inline std::string emptyRegistry() { return ScopedRegistry::fixture("none.reg"); }

// The class of the device windows of the tests, registered once.
inline const char* testWindowClass() {
    static const char* name = [] {
        WNDCLASSEXA wc;
        memset(&wc, 0, sizeof(wc));
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "TrevantoDeviceTest";
        RegisterClassExA(&wc);
        return "TrevantoDeviceTest";
    }();
    return name;
}
