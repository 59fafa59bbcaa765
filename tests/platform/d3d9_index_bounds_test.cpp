// Indexed draws whose indices point past the bound vertices: GL must never read behind the
// vertex buffer. With robust buffer access (where the driver has it) such a draw runs and reads
// harmless values; without it (asked for here as on a driver that lacks it) the device refuses
// the draw. Either way nothing crashes and the sanitizers see no read outside a block.
#include "gl_device_fixture.h"

namespace {

struct Case {
    const char* what;
    uint32_t indices[3];
    INT baseVertex;
    UINT numVertices;
    bool inside;  // every index plus the base addresses one of the three vertices
};

const Case CASES[] = {
    {"indices inside", {0, 1, 2}, 0, 3, true},
    {"one index just past", {0, 1, 3}, 0, 3, false},
    {"one index far past", {0, 1, 60000}, 0, 3, false},
    {"the base moves the last index past", {0, 1, 2}, 1, 2, false},
    {"a negative base brings them back", {2, 3, 4}, -2, 3, true},
};

}  // namespace

class GLDeviceIndexTest : public GLDeviceTest {
protected:
    void runCases(D3DFORMAT indexFormat, bool robust) {
        ScreenVertex v[3] = {{8, 8, 0.5f, 1, 0xFF00FF00}, {56, 8, 0.5f, 1, 0xFF00FF00}, {8, 56, 0.5f, 1, 0xFF00FF00}};
        IDirect3DVertexBuffer9* vb = nullptr;
        ASSERT_EQ(device->CreateVertexBuffer(sizeof(v), 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        void* data = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
        memcpy(data, v, sizeof(v));
        vb->Unlock();
        unsigned indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
        IDirect3DIndexBuffer9* ib = nullptr;
        ASSERT_EQ(device->CreateIndexBuffer(3 * indexSize, 0, indexFormat, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
        device->SetFVF(SCREEN_FVF);
        device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
        device->SetIndices(ib);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        for (const Case& c : CASES) {
            ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
            for (int i = 0; i < 3; ++i) {
                if (indexSize == 4) {
                    ((uint32_t*)data)[i] = c.indices[i];
                } else {
                    ((uint16_t*)data)[i] = (uint16_t)c.indices[i];
                }
            }
            ib->Unlock();
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
            device->BeginScene();
            HRESULT hr = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, c.baseVertex, c.baseVertex < 0 ? 2 : 0,
                                                      c.numVertices, 0, 1);
            device->EndScene();
            const char* mode = robust ? " (robust access)" : " (checked indices)";
            HRESULT expected = (c.inside || robust) ? D3D_OK : D3DERR_INVALIDCALL;
            EXPECT_EQ(hr, expected) << c.what << mode << ", index size " << indexSize;
            if (c.inside) {
                EXPECT_EQ(pixel(12, 12), 0xFF00FF00u) << c.what << mode;
            }
        }
        device->SetIndices(nullptr);
        device->SetStreamSource(0, nullptr, 0, 0);
        ib->Release();
        vb->Release();
    }
};

// A device made as on a driver without robust buffer access.
class GLDeviceCheckedIndexTest : public GLDeviceIndexTest {
protected:
    void SetUp() override {
        trv::setRobustBufferAccess(false);
        GLDeviceIndexTest::SetUp();
        trv::setRobustBufferAccess(true);
    }
};

TEST_F(GLDeviceIndexTest, IndicesPastTheVerticesNeverReadBehindThem) {
    bool robust = trv::robustBufferAccess(device);
    printf("robust buffer access: %s\n", robust ? "yes" : "no");
    runCases(D3DFMT_INDEX16, robust);
    runCases(D3DFMT_INDEX32, robust);
}

TEST_F(GLDeviceCheckedIndexTest, WithoutRobustAccessTheDrawIsRefused) {
    ASSERT_FALSE(trv::robustBufferAccess(device));
    runCases(D3DFMT_INDEX16, false);
    runCases(D3DFMT_INDEX32, false);
}
