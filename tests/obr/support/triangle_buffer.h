// A managed vertex buffer of a triangle list of the test's own vertex records (it outlives device
// resets), drawn with its fixed vertex format.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

template <typename Vertex, DWORD FVF>
struct TriangleBuffer {
    TriangleBuffer(IDirect3DDevice9* d, const std::vector<Vertex>& vertices)
        : count((UINT)vertices.size()) {
        const UINT bytes = count * sizeof(Vertex);
        EXPECT_EQ(D3D_OK, d->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, FVF, D3DPOOL_MANAGED,
                                                &vb, nullptr));
        void* p = nullptr;
        if (vb && vb->Lock(0, bytes, &p, 0) == D3D_OK) {
            memcpy(p, vertices.data(), bytes);
            vb->Unlock();
        }
    }
    ~TriangleBuffer() {
        if (vb) vb->Release();
    }
    TriangleBuffer(const TriangleBuffer&) = delete;
    TriangleBuffer& operator=(const TriangleBuffer&) = delete;
    void draw(IDirect3DDevice9* d) const {
        d->SetFVF(FVF);
        d->SetStreamSource(0, vb, 0, sizeof(Vertex));
        EXPECT_EQ(D3D_OK, d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, count / 3));
    }
    IDirect3DVertexBuffer9* vb = nullptr;
    UINT count;
};
