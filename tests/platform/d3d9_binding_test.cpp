// What a device binds stays alive with a reference of the device's own, on the GL device and
// the recording device alike; resources released on another thread than the device's.
#include <string.h>

#include <string>
#include <thread>

#include "gl_device_fixture.h"

namespace {

// Reads an object's reference count without changing it: AddRef adds one and Release, which
// answers the count left, takes it off again. The result is the count as it was before the call.
ULONG refs(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

const DWORD VERTEX_SHADER[] = {0xFFFE0200, 0x0000FFFF};  // vs_2_0, end
const DWORD PIXEL_SHADER[] = {0xFFFF0200, 0x0000FFFF};   // ps_2_0, end

// One kind of object the device binds: how to make one, bind it (in a first or second slot),
// unbind it (by null or by binding the device's own object) and ask for what is bound.
struct Kind {
    // Shown in the trace of each failing check, together with the sequence name.
    const char* name;
    // Returns the new object holding the program's one reference, or null if creation failed.
    IUnknown* (*create)(IDirect3DDevice9* device);
    // slot is 0 or 1; kinds with one binding point ignore it.
    void (*bind)(IDirect3DDevice9* device, IUnknown* object, int slot);
    void (*unbind)(IDirect3DDevice9* device, int slot);
    IUnknown* (*bound)(IDirect3DDevice9* device);  // one reference, or null
    // Tells whether slot 1 is a second, separate binding; sequences that bind twice skip the kinds
    // without one.
    bool twoSlots;
};

// Returns the back buffer or the depth-stencil surface with a reference the caller must release.
IDirect3DSurface9* implicitSurface(IDirect3DDevice9* device, bool depth) {
    IDirect3DSurface9* s = nullptr;
    if (depth) {
        device->GetDepthStencilSurface(&s);
    } else {
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s);
    }
    return s;
}

const Kind KINDS[] = {
    {"texture",
     [](IDirect3DDevice9* d) -> IUnknown* {
         // A 4×4 managed texture with one level; bound reads stage 0 only, so a binding in stage 1
         // is seen through reference counts alone.
         IDirect3DTexture9* t = nullptr;
         d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
         return t;
     },
     [](IDirect3DDevice9* d, IUnknown* o, int slot) { d->SetTexture(slot, (IDirect3DTexture9*)o); },
     [](IDirect3DDevice9* d, int slot) { d->SetTexture(slot, nullptr); },
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DBaseTexture9* t = nullptr;
         // GetTexture adds a reference, which whoever called bound releases.
         d->GetTexture(0, &t);
         return t;
     },
     true},
    {"vertex buffer",
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DVertexBuffer9* b = nullptr;
         // 64 bytes in the default pool, bound below with a 16-byte stride; the pool decides which
         // liveResources count the buffer falls in.
         d->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &b, nullptr);
         return b;
     },
     [](IDirect3DDevice9* d, IUnknown* o, int slot) { d->SetStreamSource(slot, (IDirect3DVertexBuffer9*)o, 0, 16); },
     [](IDirect3DDevice9* d, int slot) { d->SetStreamSource(slot, nullptr, 0, 0); },
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DVertexBuffer9* b = nullptr;
         UINT offset, stride;
         // Offset and stride are unused, but GetStreamSource needs somewhere to write them.
         d->GetStreamSource(0, &b, &offset, &stride);
         return b;
     },
     true},
    {"index buffer",
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DIndexBuffer9* b = nullptr;
         // A managed 16-bit index buffer; there is a single index binding, so the slot is ignored.
         d->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &b, nullptr);
         return b;
     },
     [](IDirect3DDevice9* d, IUnknown* o, int) { d->SetIndices((IDirect3DIndexBuffer9*)o); },
     [](IDirect3DDevice9* d, int) { d->SetIndices(nullptr); },
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DIndexBuffer9* b = nullptr;
         d->GetIndices(&b);
         return b;
     },
     false},
    {"render target (unbound by the back buffer)",
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DSurface9* s = nullptr;
         // An 8×8 render target surface; it is bound in slot 0 whatever slot the sequence names.
         d->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr);
         return s;
     },
     [](IDirect3DDevice9* d, IUnknown* o, int) { d->SetRenderTarget(0, (IDirect3DSurface9*)o); },
     [](IDirect3DDevice9* d, int) {
         // In Direct3D 9, render target 0 cannot be set to null, so this kind is unbound by
         // binding the back buffer again. The reference from the Get is dropped once the back
         // buffer is bound.
         IDirect3DSurface9* back = implicitSurface(d, false);
         d->SetRenderTarget(0, back);
         back->Release();
     },
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DSurface9* s = nullptr;
         d->GetRenderTarget(0, &s);
         return s;
     },
     false},
    {"render-target texture (its level bound)",
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DTexture9* t = nullptr;
         d->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr);
         return t;
     },
     [](IDirect3DDevice9* d, IUnknown* o, int) {
         IDirect3DSurface9* level = nullptr;
         ((IDirect3DTexture9*)o)->GetSurfaceLevel(0, &level);
         d->SetRenderTarget(0, level);
         level->Release();
     },
     [](IDirect3DDevice9* d, int) {
         IDirect3DSurface9* back = implicitSurface(d, false);
         d->SetRenderTarget(0, back);
         back->Release();
     },
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DSurface9* s = nullptr;
         IDirect3DTexture9* t = nullptr;
         d->GetRenderTarget(0, &s);
         if (s) {
             // The texture comes back with a reference the caller releases, and the surface's
             // reference from GetRenderTarget is dropped here.
             s->GetContainer(IID_IDirect3DTexture9, (void**)&t);
             s->Release();
         }
         return t;
     },
     false},
    {"depth-stencil surface",
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DSurface9* s = nullptr;
         d->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr);
         return s;
     },
     [](IDirect3DDevice9* d, IUnknown* o, int) { d->SetDepthStencilSurface((IDirect3DSurface9*)o); },
     [](IDirect3DDevice9* d, int) { d->SetDepthStencilSurface(nullptr); },
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DSurface9* s = nullptr;
         d->GetDepthStencilSurface(&s);
         return s;
     },
     false},
    {"vertex declaration (unbound by an FVF)",
     [](IDirect3DDevice9* d) -> IUnknown* {
         const D3DVERTEXELEMENT9 elements[] = {
             {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
         IDirect3DVertexDeclaration9* v = nullptr;
         // A declaration holding only a float3 position.
         d->CreateVertexDeclaration(elements, &v);
         return v;
     },
     [](IDirect3DDevice9* d, IUnknown* o, int) { d->SetVertexDeclaration((IDirect3DVertexDeclaration9*)o); },
     [](IDirect3DDevice9* d, int) { d->SetFVF(D3DFVF_XYZ); },
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DVertexDeclaration9* v = nullptr;
         d->GetVertexDeclaration(&v);
         return v;
     },
     false},
    {"vertex shader",
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DVertexShader9* s = nullptr;
         d->CreateVertexShader(VERTEX_SHADER, &s);
         return s;
     },
     [](IDirect3DDevice9* d, IUnknown* o, int) { d->SetVertexShader((IDirect3DVertexShader9*)o); },
     [](IDirect3DDevice9* d, int) { d->SetVertexShader(nullptr); },
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DVertexShader9* s = nullptr;
         d->GetVertexShader(&s);
         return s;
     },
     false},
    {"pixel shader",
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DPixelShader9* s = nullptr;
         d->CreatePixelShader(PIXEL_SHADER, &s);
         return s;
     },
     [](IDirect3DDevice9* d, IUnknown* o, int) { d->SetPixelShader((IDirect3DPixelShader9*)o); },
     [](IDirect3DDevice9* d, int) { d->SetPixelShader(nullptr); },
     [](IDirect3DDevice9* d) -> IUnknown* {
         IDirect3DPixelShader9* s = nullptr;
         d->GetPixelShader(&s);
         return s;
     },
     false},
};

// BIND_SECOND and UNBIND_SECOND use slot 1. GET expects the object still bound, and RESET calls
// Reset, then expects it no longer bound.
enum Action { BIND, BIND_SECOND, UNBIND, UNBIND_SECOND, RELEASE, GET, RESET };

// A step and what follows it: the object's reference count (the return of Release; -1: the
// object is gone) and how many references the device has more than before the object existed.
struct Step {
    Action action;
    int objectRefs;
    int deviceRefs;
};

struct Sequence {
    const char* name;
    bool needsTwoSlots;
    // Holds up to six steps; only the first count are run.
    Step steps[6];
    int count;
};

// Traced through the first sequence, bind raises the object to 2 (the program's and the device's)
// and the device to base+1 from the object's hold on it. Unbind drops the object to 1, and Release
// answers 0 with the device back at base. A released but still bound object leaves the device at
// base. Binding the same object again in the same slot adds nothing (2 stays 2), while a second
// slot adds one (3).
const Sequence SEQUENCES[] = {
    {"unbound before the program's last Release", false,
     {{BIND, 2, 1}, {UNBIND, 1, 1}, {RELEASE, 0, 0}}, 3},
    {"released while bound, alive until unbound", false,
     {{BIND, 2, 1}, {RELEASE, 1, 0}, {GET, 1, 0}, {UNBIND, -1, 0}}, 4},
    {"bound twice, released, unbound twice", true,
     {{BIND, 2, 1}, {BIND_SECOND, 3, 1}, {RELEASE, 2, 0}, {UNBIND, 1, 0}, {UNBIND_SECOND, -1, 0}}, 5},
    {"bound again in the same slot", false,
     {{BIND, 2, 1}, {BIND, 2, 1}, {UNBIND, 1, 1}, {UNBIND, 1, 1}, {RELEASE, 0, 0}}, 5},
    {"released while bound, then Reset", false, {{BIND, 2, 1}, {RELEASE, 1, 0}, {RESET, -1, 0}}, 3},
    // Last: the device is released with the object still bound (the fixture expects the
    // device's last Release to answer 0; the leak checker sees whether the object went too).
    {"released while bound when the device goes", false, {{BIND, 2, 1}, {RELEASE, 1, 0}}, 2},
};

// Runs every sequence on every kind; `reset` are the parameters Reset is given. The last
// sequence leaves objects bound for the device's own release.
void checkBindingReferences(IDirect3DDevice9* device, D3DPRESENT_PARAMETERS reset) {
    // Taken before any object exists; each sequence ends with the device back at base, so every
    // iteration checks against it.
    ULONG base = refs(device);
    for (const Sequence& q : SEQUENCES) {
        for (const Kind& k : KINDS) {
            // Sequences that need slot 1 skip kinds that have a single binding point.
            if (q.needsTwoSlots && !k.twoSlots) continue;
            SCOPED_TRACE(std::string(q.name) + ", " + k.name);
            IUnknown* object = k.create(device);
            ASSERT_NE(object, nullptr);
            // A new object holds one reference on the device until the program releases it.
            ASSERT_EQ(refs(device), base + 1);
            for (int i = 0; i < q.count; ++i) {
                const Step& s = q.steps[i];
                // Only a RELEASE step sets this; the other steps check the object's count with
                // refs instead.
                ULONG released = 0;
                switch (s.action) {
                    case BIND: k.bind(device, object, 0); break;
                    case BIND_SECOND: k.bind(device, object, 1); break;
                    case UNBIND: k.unbind(device, 0); break;
                    case UNBIND_SECOND: k.unbind(device, 1); break;
                    case RELEASE: released = object->Release(); break;
                    case GET: {
                        IUnknown* got = k.bound(device);
                        // The reference bound added is dropped before the counts are checked
                        // below, so GET leaves them unchanged.
                        EXPECT_EQ(got, object) << "step " << i;
                        if (got) got->Release();
                        break;
                    }
                    case RESET: {
                        // A fresh copy for each call, as Reset may write to the parameters it is
                        // given.
                        D3DPRESENT_PARAMETERS p = reset;
                        EXPECT_EQ(device->Reset(&p), D3D_OK) << "step " << i;
                        IUnknown* got = k.bound(device);
                        // After Reset the object must no longer be bound; its expected count is
                        // -1, meaning it is gone.
                        EXPECT_NE(got, object) << "step " << i;
                        if (got) got->Release();
                        break;
                    }
                }
                if (s.action == RELEASE) {
                    EXPECT_EQ(released, (ULONG)s.objectRefs) << "step " << i;
                } else if (s.objectRefs >= 0) {
                    EXPECT_EQ(refs(object), (ULONG)s.objectRefs) << "step " << i;
                }
                // The device count is checked after every step, including those where the object
                // was freed.
                EXPECT_EQ(refs(device), base + s.deviceRefs) << "step " << i;
            }
        }
    }
}

}  // namespace

// The same parameters serve every Reset in the sequences.
TEST_F(GLDeviceTest, BoundObjectsStayAliveUntilUnbound) { checkBindingReferences(device, parameters(true)); }

// The same sequences run on the recording device, which also counts resources per pool.
TEST(RecordingDevice, BoundObjectsStayAliveUntilUnbound) {
    D3DPRESENT_PARAMETERS p = presentParameters(640, 480, nullptr, true);
    trv::RecordingDevice* device = trv::createRecordingDevice(&p);
    ASSERT_NE(device, nullptr);
    checkBindingReferences(device, p);
    // Over all the sequences the recording device must report no violations.
    EXPECT_EQ(device->violationCount(), 0u);
    // Only the objects of the last sequence are left, all bound; the device's release frees
    // them.
    EXPECT_EQ(device->liveResources(D3DPOOL_DEFAULT), 3);  // buffer, depth-stencil surface, texture
    // These are the texture and the index buffer. The render target released in slot 0 is not
    // among the three above, since binding the render-target texture's level replaced it and so
    // freed it.
    EXPECT_EQ(device->liveResources(D3DPOOL_MANAGED), 2);
    // Releasing the device also frees the objects still bound.
    EXPECT_EQ(device->Release(), 0u);
}

TEST(RecordingDevice, ReleasedWhileBoundTheObjectIsFreedWhenUnbound) {
    D3DPRESENT_PARAMETERS p = presentParameters(640, 480, nullptr, true);
    trv::RecordingDevice* device = trv::createRecordingDevice(&p);
    ASSERT_NE(device, nullptr);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    device->SetStreamSource(0, buffer, 0, 16);
    // The stream binding's reference is the one left.
    EXPECT_EQ(buffer->Release(), 1u);
    EXPECT_EQ(device->liveResources(D3DPOOL_DEFAULT), 1);
    // A draw from caller memory unsets stream 0, as on the platform.
    float vertices[9] = {};
    device->SetFVF(D3DFVF_XYZ);
    device->BeginScene();
    // One triangle of three XYZ vertices, 12 bytes each, read from the 9 floats.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 12);
    device->EndScene();
    // Unsetting stream 0 dropped the last reference, so the buffer is freed.
    EXPECT_EQ(device->liveResources(D3DPOOL_DEFAULT), 0);
    EXPECT_EQ(device->Release(), 0u);
}

// With D3DCREATE_MULTITHREADED, resources released on another thread hand their GL objects to
// the device's thread, which deletes them at its next BeginScene.
TEST_F(GLDeviceTest, ResourcesReleasedOnAnotherThreadAreDeletedOnTheDevicesThread) {
    // The fixture's device is replaced by one created with D3DCREATE_MULTITHREADED, and the
    // fixture's member points to the new device.
    device->Release();
    device = nullptr;
    D3DPRESENT_PARAMETERS p = parameters(true);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device),
              D3D_OK);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(3 * sizeof(ScreenVertex), 0, SCREEN_FVF, D3DPOOL_MANAGED, &buffer, nullptr),
              D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    ScreenVertex tri[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF}, {8, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 8, 0.5f, 1, 0xFFFFFFFF}};
    memcpy(data, tri, sizeof(tri));
    buffer->Unlock();
    // A draw gives the buffer its GL buffer (the texture has its GL texture from creation).
    device->SetFVF(SCREEN_FVF);
    device->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex));
    device->SetTexture(0, texture);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    device->EndScene();
    // Both are unbound, so the other thread's Releases drop the last references and free them.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetTexture(0, nullptr);
    // Nothing is queued yet, as no resource has been freed off the device's thread.
    EXPECT_EQ(trv::pendingGLDeletions(device), 0u);
    std::thread other([&] {
        EXPECT_EQ(texture->Release(), 0u);
        EXPECT_EQ(buffer->Release(), 0u);
    });
    other.join();
    // One GL texture and one GL buffer wait for the device's thread.
    EXPECT_EQ(trv::pendingGLDeletions(device), 2u);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    // BeginScene on the device's thread deleted both.
    EXPECT_EQ(trv::pendingGLDeletions(device), 0u);
    drawRect(0, 0, 8, 8, 0xFF00FF00);
    device->EndScene();
    // Drawing after the deletions still works: the green rectangle reaches the pixel at 2,2.
    EXPECT_EQ(pixel(2, 2), 0xFF00FF00u);
}

// Released by the program while bound, a texture and a vertex buffer still draw.
TEST_F(GLDeviceTest, ObjectsReleasedWhileBoundStillDraw) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    *(DWORD*)locked.pBits = 0xFF0000FF;
    texture->UnlockRect(0);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenVertex), 0, SCREEN_FVF, D3DPOOL_DEFAULT, &buffer, nullptr),
              D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    // A 16×16 quad drawn as a two-triangle strip.
    ScreenVertex quad[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF}, {16, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 16, 0.5f, 1, 0xFFFFFFFF},
                            {16, 16, 0.5f, 1, 0xFFFFFFFF}};
    memcpy(data, quad, sizeof(quad));
    buffer->Unlock();
    device->SetTexture(0, texture);
    device->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex));
    // Each keeps 1 reference, the binding's, which is what lets them still draw.
    EXPECT_EQ(texture->Release(), 1u);
    EXPECT_EQ(buffer->Release(), 1u);
    // Stage 0 outputs the texel alone, so the pixel must be exactly the texture's blue.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetFVF(SCREEN_FVF);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device->EndScene();
    // The point 4,4 lies inside the 16×16 quad.
    EXPECT_EQ(pixel(4, 4), 0xFF0000FFu);
    device->SetTexture(0, nullptr);  // frees it (the leak checker sees that it does)
    device->SetStreamSource(0, nullptr, 0, 0);
}
