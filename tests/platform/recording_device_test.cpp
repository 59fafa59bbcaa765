// The recording device: calls, state and the platform's rules, without GL or a window.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "trv/d3d9test.h"

namespace {

// Owns one recording device for a test. The destructor expects Release to return 0, so a test that
// leaves an extra reference on the device fails when it ends.
struct Recording {
    Recording() : device(trv::createRecordingDevice(nullptr)) {}
    ~Recording() {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
    }
    // Scans every recorded violation and matches on a substring, so a test can pass only a
    // fragment of the message.
    bool violated(const char* text) {
        for (size_t i = 0; i < device->violationCount(); ++i)
            if (strstr(device->violation(i), text)) return true;
        return false;
    }
    trv::RecordingDevice* device;
};

}  // namespace

TEST(RecordingDevice, RecordsCallsAndKeepsState) {
    Recording r;
    ASSERT_NE(r.device, nullptr);
    // The device keeps the state it was given. A state never set returns the platform default, and
    // each call is logged as text with its numeric arguments.
    EXPECT_EQ(r.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    DWORD v = 0;
    r.device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, (DWORD)TRUE);
    r.device->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, (DWORD)D3DCULL_CCW);  // the platform's default
    EXPECT_STREQ(r.device->call(0), "SetRenderState(27, 1)");
    EXPECT_EQ(r.device->countCalls("SetRenderState"), 1u);
    // clearCalls empties only the call log; the state set above is kept.
    r.device->clearCalls();
    EXPECT_EQ(r.device->callCount(), 0u);
}

TEST(RecordingDevice, EnforcesTheRulesAndListsViolations) {
    Recording r;
    struct Case {
        const char* what;
        HRESULT hr;
    };
    IDirect3DTexture9* texture = nullptr;
    // Each entry is built in order while the array is initialised. Every call must fail with
    // D3DERR_INVALIDCALL and leave a violation whose text contains the entry's description: an
    // unknown state number, stage 9, a render-target texture in the managed pool, and a draw
    // outside BeginScene.
    Case cases[] = {
        {"unknown render state", r.device->SetRenderState((D3DRENDERSTATETYPE)3, 0)},
        {"stage or state out of range", r.device->SetTextureStageState(9, D3DTSS_COLOROP, 1)},
        {"render targets and depth textures live in the default pool",
         r.device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)},
        {"outside BeginScene", r.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.hr, D3DERR_INVALIDCALL) << c.what;
        EXPECT_TRUE(r.violated(c.what)) << c.what;
    }
    // A default-pool texture cannot be locked unless dynamic; buffers need DYNAMIC for DISCARD.
    ASSERT_EQ(r.device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    // This texture was created in the default pool without dynamic usage, so the lock is refused.
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    IDirect3DVertexBuffer9* vb = nullptr;
    // A 60-byte managed buffer created with usage 0. Without DYNAMIC, a DISCARD lock is refused
    // and recorded.
    ASSERT_EQ(r.device->CreateVertexBuffer(60, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* data;
    EXPECT_EQ(vb->Lock(0, 0, &data, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
    EXPECT_TRUE(r.violated("DISCARD or NOOVERWRITE"));
    // A draw reading past the end of the bound buffer.
    r.device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    // A stride of 20 is 16 bytes of XYZRHW plus 4 of DIFFUSE, so the 60 bytes hold 3 vertices. One
    // triangle from vertex 0 reads vertices 0 to 2 and fits. Starting at vertex 1 reads 1 to 3,
    // and vertex 3 lies past the end.
    r.device->SetStreamSource(0, vb, 0, 20);
    r.device->BeginScene();
    EXPECT_EQ(r.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(r.device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);
    r.device->EndScene();
    EXPECT_TRUE(r.violated("beyond the end of a vertex buffer"));
    // Reset refuses while the default-pool texture lives.
    D3DPRESENT_PARAMETERS p = {};
    p.Windowed = TRUE;
    p.BackBufferWidth = 320;
    p.BackBufferHeight = 240;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // Only the default-pool texture counts; the vertex buffer is managed. While it lives, Reset
    // fails, and TestCooperativeLevel then reports the device as not reset until a Reset succeeds.
    EXPECT_EQ(r.device->liveResources(D3DPOOL_DEFAULT), 1);
    EXPECT_EQ(r.device->Reset(&p), D3DERR_INVALIDCALL);
    EXPECT_EQ(r.device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    texture->Release();
    EXPECT_EQ(r.device->Reset(&p), D3D_OK);
    EXPECT_EQ(r.device->TestCooperativeLevel(), D3D_OK);
    vb->Release();
}

TEST(RecordingDevice, LossReportsLostThenNotReset) {
    Recording r;
    // After a loss, Reset answers DEVICELOST rather than INVALIDCALL. TestCooperativeLevel reports
    // lost once and not-reset on the next call.
    trv::loseDevice(r.device);
    D3DPRESENT_PARAMETERS p = {};
    p.Windowed = TRUE;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // Reset is refused while the device still reports lost, and that is no violation.
    EXPECT_EQ(r.device->Reset(&p), D3DERR_DEVICELOST);
    EXPECT_EQ(r.device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(r.device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(r.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(r.device->violationCount(), 0u);
    // A Present refused during the loss is not counted, so one successful Present leaves the count
    // at 1.
    EXPECT_EQ(r.device->Reset(&p), D3D_OK);
    EXPECT_EQ(r.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(r.device->presentCount(), 1u);
}

TEST(RecordingDevice, ChosenAsBackendBySetting) {
    // The setting is read when Direct3DCreate9 runs, so it can be removed straight after, before
    // the device is made.
    setenv("TRV_D3D9_BACKEND", "recording", 1);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    unsetenv("TRV_D3D9_BACKEND");
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS p = {};
    p.Windowed = TRUE;
    p.BackBufferWidth = 100;
    p.BackBufferHeight = 50;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    IDirect3DDevice9* device = nullptr;
    // A null window is accepted here, and the viewport takes the back-buffer size given in the
    // parameters.
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
    D3DVIEWPORT9 v;
    device->GetViewport(&v);
    EXPECT_EQ(v.Width, 100u);
    // The recording backend has no pixels, so reading the render target fails.
    EXPECT_FALSE(trv::readRenderTarget(device, nullptr, 100, 50));
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
}

// Occlusion queries answer what the test queued, in turn across queries; 0 samples after that.
// A query never issued is still refused.
TEST(RecordingDevice, ScriptedOcclusionResults) {
    Recording r;
    IDirect3DQuery9* a = nullptr;
    IDirect3DQuery9* b = nullptr;
    ASSERT_EQ(r.device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &a), D3D_OK);
    ASSERT_EQ(r.device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &b), D3D_OK);
    DWORD samples = 99;
    // Asking for data from a query that was never issued fails, leaves samples untouched and
    // records a violation.
    EXPECT_NE(b->GetData(&samples, sizeof(samples), 0), S_OK);
    EXPECT_TRUE(r.violated("never issued"));
    for (IDirect3DQuery9* q : {a, b}) {
        q->Issue(D3DISSUE_BEGIN);
        q->Issue(D3DISSUE_END);
    }
    // The scripted answers form one queue shared by all queries and are used in call order. a gets
    // S_FALSE with samples left at 99, b gets S_OK with 12, then a gets DEVICELOST. Once the queue
    // is empty, the answer is S_OK with 0 samples.
    r.device->scriptOcclusionResult(S_FALSE, 0);
    r.device->scriptOcclusionResult(S_OK, 12);
    r.device->scriptOcclusionResult(D3DERR_DEVICELOST, 0);
    EXPECT_EQ(a->GetData(&samples, sizeof(samples), 0), S_FALSE);
    EXPECT_EQ(samples, 99u);
    EXPECT_EQ(b->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(samples, 12u);
    EXPECT_EQ(a->GetData(&samples, sizeof(samples), 0), D3DERR_DEVICELOST);
    EXPECT_EQ(a->GetData(&samples, sizeof(samples), 0), S_OK);
    EXPECT_EQ(samples, 0u);
    a->Release();
    b->Release();
}
