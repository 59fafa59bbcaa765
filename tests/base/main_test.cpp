// The program entry: the main loop over the recording device, the window procedure, the
// language, the display set-up sequence and the whole start-up and shutdown of WinMain on a
// scripted Direct3D object.
#include <crtdbg.h>
#include <dinput.h>
#include <stdlib.h>

#include <fstream>

#include "base/main.h"
#include "base_fixture.h"
#include "common/binfile/report.h"
#include "obr/profiler.h"
#include "trv/crt.h"
#include "trv/d3d9test.h"

namespace {

const char* const LOOP_CLASS = "TrevantoLoopTest";

const char* loopWindowClass() {
    static const char* name = [] {
        WNDCLASSEXA wc;
        memset(&wc, 0, sizeof(wc));
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = mainWindowProc;
        wc.lpszClassName = LOOP_CLASS;
        RegisterClassExA(&wc);
        return LOOP_CLASS;
    }();
    return name;
}

// The main loop's world: the device (windowed, on a window of mainWindowProc), the engine,
// Base without a presentation, and the input object; the queue emptied of what creating the
// window left there.
struct LoopSetUp : ScriptedDx {
    LoopSetUp() {
        trv::clockUseVirtual(0);
        dx->config->windowed = true;
        if (!initAndList() || !dx->create(loopWindowClass(), nullptr)) return;
        engine.reset(new Engine(dx.get()));
        base.reset(new Base(engine.get()));
        window = dx->getDevice(0)->m_windows[0];
        g_input = new GDIInput();
        g_input->init(window);
        g_appActive = true;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        device()->clearCalls();
        ok = true;
    }
    ~LoopSetUp() {
        delete g_input;
        g_input = nullptr;
        base.reset();
        engine.reset();
    }
    void post(UINT message, WPARAM w = 0, LPARAM l = 0) { PostMessageA(window, message, w, l); }
    void run() { runMainLoop(dx.get(), engine.get(), base.get()); }
    size_t count(const char* call) { return device()->countCalls(call); }
    // Index of the first recorded call starting with the name (npos when none).
    size_t first(const char* call) {
        for (size_t i = 0; i < device()->callCount(); ++i)
            if (strncmp(device()->call(i), call, strlen(call)) == 0) return i;
        return std::string::npos;
    }

    bool ok = false;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Base> base;
    HWND window = nullptr;
};

}  // namespace

TEST(MainLoop, LostWaitsForOneMessageThenResetsBetweenTheNotifications) {
    LoopSetUp t;
    ASSERT_TRUE(t.ok);
    trv::loseDevice(t.device());
    t.post(WM_USER);   // taken while lost
    t.post(WM_QUIT);   // taken by the drain of the first frame
    t.run();
    EXPECT_EQ(1u, t.count("Reset"));
    EXPECT_EQ(1u, t.count("Present"));
    // The lost notification let go of the engine's depth surfaces (Reset succeeded, nothing
    // refused), the reset notification made them again.
    EXPECT_EQ(0u, t.device()->violationCount());
    EXPECT_LT(t.first("Reset"), t.first("CreateDepthStencilSurface"));
    EXPECT_LT(t.first("CreateDepthStencilSurface"), t.first("Present"));
    EXPECT_NE(nullptr, t.engine->shadowDepthSurface);
}

TEST(MainLoop, AFailingResetTakesOneMessagePerAttempt) {
    LoopSetUp t;
    ASSERT_TRUE(t.ok);
    // A default-pool texture the engine does not know keeps every Reset from succeeding.
    IDirect3DTexture9* held = nullptr;
    ASSERT_EQ(D3D_OK, t.device()->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                D3DPOOL_DEFAULT, &held, nullptr));
    trv::loseDevice(t.device());
    for (int i = 0; i < 3; ++i) t.post(WM_USER);
    t.post(WM_QUIT);
    t.run();
    EXPECT_EQ(3u, t.count("Reset"));
    EXPECT_EQ(0u, t.count("Present"));
    held->Release();
}

TEST(MainLoop, AModeRequestIsAppliedAtTheTopOfTheNextTurnAlsoWhileLost) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost" : "ready");
        LoopSetUp t;
        ASSERT_TRUE(t.ok);
        t.engine->requestDisplayMode(800, 600, true);
        if (lost) trv::loseDevice(t.device());
        t.post(WM_QUIT);
        t.run();
        EXPECT_EQ(800, t.dx->config->resolutionWidth);
        EXPECT_EQ(600, t.dx->config->resolutionHeight);
        EXPECT_TRUE(t.dx->config->windowed);
        const D3DPRESENT_PARAMETERS& p = t.dx->getDevice(0)->m_presentParameters[0];
        EXPECT_EQ(800u, p.BackBufferWidth);
        EXPECT_EQ(600u, p.BackBufferHeight);
        EXPECT_TRUE(p.Windowed);
        EXPECT_LT(t.first("Reset"), t.first("TestCooperativeLevel"));
        EXPECT_EQ(lost ? 0u : 1u, t.count("Present"));
    }
}

TEST(MainLoop, WMQuitDuringTheDrainStillDispatchesTheRestAndHandlesTheKeys) {
    LoopSetUp t;
    ASSERT_TRUE(t.ok);
    t.post(WM_QUIT);
    t.post(WM_KEYDOWN, VK_RIGHT, 1 | (0x4D << 16) | (1 << 24));
    t.run();
    EXPECT_EQ(1u, t.count("Present"));
    EXPECT_EQ(1.5, t.base->getTimer().getSpeed());
}

TEST(MainLoop, EndsWhenBaseIsDone) {
    LoopSetUp t;
    ASSERT_TRUE(t.ok);
    t.post(WM_KEYDOWN, VK_ESCAPE, 1 | (0x01 << 16));
    t.run();
    EXPECT_EQ(1u, t.count("Present"));
    EXPECT_TRUE(t.base->isDone());
}

TEST(MainLoop, AMinimisedWindowRendersNothingAndWaits) {
    LoopSetUp t;
    ASSERT_TRUE(t.ok);
    SendMessageA(t.window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0);
    EXPECT_FALSE(g_appActive);
    t.post(WM_USER);
    t.post(WM_QUIT);
    t.run();
    EXPECT_EQ(0u, t.count("Present"));
    SendMessageA(t.window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    EXPECT_TRUE(g_appActive);
}

TEST(MainWindowProc, HandlesItsMessagesAndForwardsTheRest) {
    LoopSetUp t;
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(0, mainWindowProc(t.window, WM_SYSCOMMAND, SC_SCREENSAVE, 0));
    EXPECT_EQ(0, mainWindowProc(t.window, WM_SYSCOMMAND, SC_MONITORPOWER | 2, 0));
    EXPECT_EQ(TRUE, mainWindowProc(t.window, WM_SETCURSOR, 0, 0));
    EXPECT_EQ(0, mainWindowProc(t.window, WM_PAINT, 0, 0));
    // Alt+Enter as the system key messages it comes as.
    mainWindowProc(t.window, WM_SYSKEYDOWN, VK_MENU, 1 | (0x38 << 16) | (1 << 29));
    mainWindowProc(t.window, WM_SYSKEYDOWN, VK_RETURN, 1 | (0x1C << 16) | (1 << 29));
    EXPECT_TRUE(g_input->keyDown(DIK_LMENU));
    EXPECT_TRUE(g_input->keyDown(DIK_RETURN));
    // A deactivation without minimising keeps the presentation running.
    mainWindowProc(t.window, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    EXPECT_TRUE(g_appActive);
    // Activation resets the input.
    mainWindowProc(t.window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    EXPECT_FALSE(g_input->keyDown(DIK_RETURN));
}

namespace {

// A registry file with the player's key holding the given value lines.
std::string registryFile(const TempFolder& folder, const std::string& values) {
    std::string path = folder / "registry.reg";
    std::ofstream out(path);
    out << "Windows Registry Editor Version 5.00\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Corvane Software\\Trevanto]\n"
        << values;
    return path;
}

struct ScopedLang {
    explicit ScopedLang(const char* value) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
        setenv("LANG", value, 1);
    }
    ~ScopedLang() { unsetenv("LANG"); }
};

}  // namespace

TEST(StartUpLanguage, KeptReplacedOrTheUsersOwn) {
    struct Case {
        const char* values;
        const char* lang;
        WORD expected;
    } cases[] = {
        {"\"Language\"=dword:00000407\n", "C", 1031},
        {"\"Language\"=dword:00000409\n", "de_DE.UTF-8", 1033},
        {"\"Language\"=dword:0000040c\n", "de_DE.UTF-8", 1033},
        {"", "de_DE.UTF-8", 1031},
        {"\"Language\"=\"1031\"\n", "de_DE.UTF-8", 1031},
        {"\"Language\"=\"1036\"\n", "fr_FR.UTF-8", 1033},
        {"", "C", 1033},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.values) + " LANG=" + c.lang);
        TempFolder folder;
        ScopedRegistry registry(registryFile(folder, c.values));
        ScopedLang lang(c.lang);
        EXPECT_EQ(c.expected, readLanguage());
    }
}

TEST(StartUpLanguage, ReadRegistryDwordTakesOnlyDwords) {
    TempFolder folder;
    ScopedRegistry registry(registryFile(folder, "\"A\"=dword:0000002a\n\"B\"=\"42\"\n\"C\"=hex:2a,00,00,00\n"));
    EXPECT_EQ(42, readRegistryDword(HKEY_LOCAL_MACHINE, PLAYER_REGISTRY_KEY, "A", 7));
    EXPECT_EQ(7, readRegistryDword(HKEY_LOCAL_MACHINE, PLAYER_REGISTRY_KEY, "B", 7));
    EXPECT_EQ(7, readRegistryDword(HKEY_LOCAL_MACHINE, PLAYER_REGISTRY_KEY, "C", 7));
    EXPECT_EQ(7, readRegistryDword(HKEY_LOCAL_MACHINE, PLAYER_REGISTRY_KEY, "D", 7));
    EXPECT_EQ(7, readRegistryDword(HKEY_LOCAL_MACHINE, "Software\\Nobody", "A", 7));
}

TEST(DisplaySetupSequence, RunsTheTwelveStepsInSlotOrder) {
    struct Recorder : DisplaySetup {
        explicit Recorder(Dx* dx) : DisplaySetup(dx) {}
        void finish() override { steps += "finish "; }
        void onDeviceTypeChosen(D3DFORMAT) override { steps += "chosen "; }
        void checkDeviceTypes() override { steps += "types "; DisplaySetup::checkDeviceTypes(); }
        void checkFormats(D3DDEVTYPE d, D3DFORMAT a, bool w) override {
            steps += "formats ";
            DisplaySetup::checkFormats(d, a, w);
        }
        void checkMultisampleTypes(D3DDEVTYPE d, D3DFORMAT b, bool w) override {
            steps += "multisample ";
            DisplaySetup::checkMultisampleTypes(d, b, w);
        }
        void checkDepthFormats(D3DDEVTYPE d, D3DFORMAT a, D3DFORMAT b) override {
            steps += "depth ";
            type = d;
            DisplaySetup::checkDepthFormats(d, a, b);
        }
        std::string steps;
        D3DDEVTYPE type = (D3DDEVTYPE)0;
    };
    for (bool reference : {false, true}) {
        ScriptedDx t;
        ASSERT_TRUE(t.init());
        t.dx->config->referenceRasterizer = reference;
        Recorder setup(t.dx.get());
        EXPECT_TRUE(setup.run(0));
        EXPECT_EQ("types chosen formats multisample depth finish ", setup.steps);
        EXPECT_EQ(reference ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL, setup.type);
        EXPECT_EQ(t.dx->getAdapter(0), setup.selectedAdapter());
    }
}

TEST(LoadResourceString, NoResourcesGiveEmptyTextsInARingOfTwenty) {
    const char* first = loadResourceString(1);
    EXPECT_STREQ("", first);
    std::vector<const char*> seen{first};
    for (int i = 0; i < 19; ++i) seen.push_back(loadResourceString(100 + i));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[0], seen[i]);
    EXPECT_EQ(seen[0], loadResourceString(2));
}

namespace {

std::vector<std::string> g_reports;
int collectReport(int, const char*, int, const char* text) {
    g_reports.push_back(text);
    return 0;
}

IDirect3D9* g_scripted = nullptr;
IDirect3D9* scriptedDirect3D(UINT) {
    if (g_scripted) g_scripted->AddRef();
    return g_scripted;
}

// Hands out the recording devices of ScriptedD3D and keeps a reference to each for the test.
// With pressEscape, Escape is posted to the window of every device made: it waits in the queue
// and is taken with the first frame's messages, so the presentation ends after that frame.
struct EscapingD3D : ScriptedD3D {
    explicit EscapingD3D(int adapters) : ScriptedD3D(adapters) {}
    ~EscapingD3D() {
        for (trv::RecordingDevice* device : devicesMade) device->Release();
    }
    HRESULT WINAPI CreateDevice(UINT a, D3DDEVTYPE type, HWND focus, DWORD flags,
                                D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
        HRESULT hr = ScriptedD3D::CreateDevice(a, type, focus, flags, parameters, device);
        if (FAILED(hr)) return hr;
        (*device)->AddRef();
        HWND window = parameters->hDeviceWindow ? parameters->hDeviceWindow : focus;
        if (pressEscape) PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 1 | (0x01 << 16));
        return hr;
    }
    bool pressEscape = false;
};

// One whole run of WinMain in a fresh working folder over a scripted Direct3D object, its
// debug reports collected. The working folder is a sub-folder of the run's own folder, so that
// the parent folder on the archive's search path is the run's as well.
struct WinMainRun {
    WinMainRun(int adapters, const std::string& registryValues,
               const std::vector<std::pair<std::string, std::string>>* members = nullptr)
        : registry(registryFile(folder, registryValues)), d3d(adapters) {
        folder.enter("work");
        if (members) archive.reset(new ArchiveFolder(*members));
        g_reports.clear();
        g_profileZones.clear();
        g_scripted = &d3d;
        g_createDirect3D = scriptedDirect3D;
        previousSink = trv::setReportSink(collectReport);
    }
    ~WinMainRun() {
        trv::setReportSink(previousSink);
        _CrtSetAllocHook(nullptr);
        g_createDirect3D = [](UINT v) { return Direct3DCreate9(v); };
        g_scripted = nullptr;
        g_collectErrors = false;
        g_assertLevel = 0;
    }
    int run() {
        int code = WinMain(nullptr, nullptr, (LPSTR) "", SW_SHOWDEFAULT);
        std::ifstream in((archive ? archive->folder.path() : folder / "work") + "/obr.out");
        std::string line;
        while (std::getline(in, line)) log.push_back(line);
        return code;
    }
    bool logHas(const std::string& text) const {
        for (const std::string& l : log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // The memory lines, in order, are the last reports.
    void expectMemoryLines() const {
        ASSERT_GE(g_reports.size(), 3u);
        size_t n = g_reports.size();
        EXPECT_EQ(0u, g_reports[n - 3].rfind("maximum memory allocated: ", 0)) << g_reports[n - 3];
        EXPECT_EQ(0u, g_reports[n - 2].rfind("maximum memory alloc count: ", 0)) << g_reports[n - 2];
        EXPECT_EQ(0u, g_reports[n - 1].rfind("overall memory alloc count: ", 0)) << g_reports[n - 1];
        EXPECT_NE("maximum memory allocated: 0\n", g_reports[n - 3]);
    }
    // The profiler report ends the log: its heading and then the fourteen zones.
    void expectProfilerReportLast() const {
        ASSERT_GE(log.size(), 16u);
        EXPECT_EQ("----------- Profiling report --------------", log[log.size() - 16]);
        EXPECT_EQ(0u, log.back().rfind("CameraSceneCollision", 0));
        EXPECT_EQ(0u, log[log.size() - 14].rfind("CompleteRenderTime", 0));
    }

    TempFolder folder;
    ScopedRegistry registry;
    EscapingD3D d3d;
    std::unique_ptr<ArchiveFolder> archive;
    trv::ReportSink previousSink = nullptr;
    std::vector<std::string> log;
};

}  // namespace

TEST(StartUp, NoAdapterEndsWithTheProfilerReportAndTheMemoryLines) {
    WinMainRun t(0, "");
    EXPECT_EQ(0, t.run());
    EXPECT_TRUE(t.d3d.createCalls.empty());
    EXPECT_FALSE(t.logHas("entering main loop..."));
    t.expectProfilerReportLast();
    t.expectMemoryLines();
}

TEST(StartUp, CreateDeviceFailingTwiceEndsWithTheProfilerReportAndTheMemoryLines) {
    WinMainRun t(1, "");
    t.d3d.createFailures = 2;
    EXPECT_EQ(0, t.run());
    EXPECT_EQ(2u, t.d3d.createCalls.size());
    EXPECT_FALSE(t.logHas("entering main loop..."));
    t.expectProfilerReportLast();
    t.expectMemoryLines();
}

TEST(StartUp, FullScreenAtTheConfiguredSizeWithoutArchiveSkipsTheLoop) {
    ScopedLang lang("de_DE.UTF-8");
    WinMainRun t(1,
                 "\"ResolutionWidth\"=dword:00000320\n\"ResolutionHeight\"=dword:00000258\n"
                 "\"Windowed\"=dword:00000001\n\"Language\"=dword:0000040c\n");
    EXPECT_EQ(0, t.run());
    EXPECT_EQ(1033, g_language);
    ASSERT_EQ(1u, t.d3d.createCalls.size());
    const D3DPRESENT_PARAMETERS& p = t.d3d.createCalls[0].parameters;
    EXPECT_FALSE(p.Windowed);
    EXPECT_EQ(800u, p.BackBufferWidth);
    EXPECT_EQ(600u, p.BackBufferHeight);
    EXPECT_EQ(nullptr, g_cursor);
    EXPECT_EQ(nullptr, g_input);
    EXPECT_TRUE(t.logHas("\"data.dpk\" was not found"));
    EXPECT_FALSE(t.logHas("entering main loop..."));
    // The window classes.
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    ASSERT_TRUE(GetClassInfoExA(nullptr, "Halberd", &wc));
    EXPECT_EQ(mainWindowProc, wc.lpfnWndProc);
    EXPECT_EQ((UINT)(CS_HREDRAW | CS_VREDRAW), wc.style);
    ASSERT_TRUE(GetClassInfoExA(nullptr, "TrevantoSetup", &wc));
    EXPECT_EQ(nullptr, wc.hIcon);
    // The fourteen zones by name.
    ASSERT_EQ(14, g_profileZones.getSize());
    EXPECT_STREQ("CompleteRenderTime", g_profileZones[0].name);
    EXPECT_STREQ("renderShadowMap", g_profileZones[10].name);
    EXPECT_STREQ("CameraSceneCollision", g_profileZones[13].name);
    t.expectProfilerReportLast();
    t.expectMemoryLines();
}

TEST(StartUp, ThePresentationToItsEndWithTheLogLinesInOrder) {
    // Escape pressed from the start: the first frame is the last. A second run in the same
    // process ends there as well.
    const auto members = demoMembers();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        WinMainRun t(1, "\"Language\"=dword:00000407\n", &members);
        t.d3d.pressEscape = true;
        EXPECT_EQ(0, t.run());
        EXPECT_EQ(1031, g_language);
        ASSERT_EQ(1u, t.d3d.devicesMade.size());
        EXPECT_EQ(1u, t.d3d.devicesMade[0]->countCalls("Present"));
        std::vector<std::string> wanted = {"Number of Adapters: 1", "loadLWS: loading \"d:\\ossa\\intro.lws\"...",
                                           "loadLWS: loading \"d:\\ossa\\main.lws\"...",
                                           "music \"D:\\ossa/music.ogg\" was not loaded", "entering main loop...",
                                           "----------- Profiling report --------------"};
        size_t at = 0;
        for (const std::string& w : wanted) {
            while (at < t.log.size() && t.log[at].rfind(w, 0) != 0) ++at;
            EXPECT_LT(at, t.log.size()) << "missing or out of order: " << w;
        }
        // The collected report of the missing song reached the log.
        EXPECT_TRUE(t.logHas("music.ogg\" not found"));
        t.expectProfilerReportLast();
        t.expectMemoryLines();
    }
}
