// A device that passes every call on to another device (in the tests the recording device, which
// records the calls and keeps the state) and keeps what each draw from caller memory was given:
// the vertices and indices, and the device's world transform, material, FVF, render states and
// stage-0 states at the moment of the draw. The engine's drawing code is pointed at it through
// Engine::d3ddevice.
#pragma once

#include <d3d9.h>
#include <string.h>

#include <vector>

#include "obr/3dmath.h"

// Wraps an IDirect3DDevice9 pointer and forwards every interface method to it unchanged, except
// the two draws that take vertex data from caller memory: for those it first builds a Draw record
// and appends it to draws. Each record is filled by snapshot, which reads state back from the
// inner device through its Get methods, so the spy keeps no copy of device state and records
// whatever the inner device holds. Recording happens before the draw is forwarded, so a record
// shows the state the draw met and is kept whatever HRESULT the inner device returns. Reference
// counting is forwarded as well: the spy takes no reference of its own and its destructor releases
// nothing.
class DrawSpy : public IDirect3DDevice9 {
public:
    // One DrawPrimitiveUP or DrawIndexedPrimitiveUP and the device state it met.
    struct Draw {
        // True for DrawIndexedPrimitiveUP records; only those have an index list in indices.
        bool indexed = false;
        D3DPRIMITIVETYPE type = D3DPT_POINTLIST;
        // Primitive count as passed, not a vertex count; verticesFor converts one to the other.
        UINT primitives = 0;
        // Bytes per vertex as the caller passed it. vertices is sliced by this value, and a stride
        // of 0 makes vertexCount report 0.
        UINT stride = 0;
        // For an indexed draw the copy starts at vertex 0, not at minIndex, so index values
        // address it directly.
        std::vector<unsigned char> vertices;  // every vertex the draw can address
        // Widened to UINT whatever the source format, with one entry per vertex the primitives
        // use; empty when the caller passed no index pointer.
        std::vector<UINT> indices;
        // World transform read back from the inner device at draw time.
        Matrix world;
        // Has no initializer, so only snapshot gives it a value.
        D3DMATERIAL9 material;
        DWORD fvf = 0;
        // Indexed by render-state value from 0 to 255. snapshot queries every slot, including
        // values that name no state.
        DWORD renderStates[256] = {};
        // Stage-0 D3DTSS_COLOROP as it stood at draw time.
        DWORD colorOp0 = 0;
        // Records only whether a texture was bound to stage 0, not which one; the shader flags
        // likewise record only presence.
        bool texture0 = false;
        bool vertexShader = false;
        bool pixelShader = false;

        // Counts whole records only: 120 bytes at stride 24 gives 5, and a trailing partial record
        // would be dropped.
        UINT vertexCount() const { return stride ? (UINT)(vertices.size() / stride) : 0; }
        // Vertex i read as a record of the draw's stride.
        template <typename V>
        V vertex(UINT i) const {
            V v;
            // memcpy is used rather than a cast because the byte buffer holds no V objects and may
            // not be aligned for V. at() throws std::out_of_range when vertex i starts past the
            // captured bytes, e.g. i = 5 with 5 vertices.
            memcpy(&v, &vertices.at((size_t)i * stride), sizeof(V));
            return v;
        }
    };

    // The pointer is stored as given. The spy takes no reference on it, so the inner device has to
    // outlive the spy.
    explicit DrawSpy(IDirect3DDevice9* inner) : m_inner(inner) {}
    virtual ~DrawSpy() {}

    // One entry per recorded draw, in call order; the spy only appends to it.
    std::vector<Draw> draws;

    // The vertices a primitive count of a type uses.
    static UINT verticesFor(D3DPRIMITIVETYPE type, UINT count) {
        // Worked cases: 5 triangles in a list use 15 vertices, and 3 lines in a strip use 4.
        switch (type) {
        case D3DPT_POINTLIST: return count;
        case D3DPT_LINELIST: return 2 * count;
        case D3DPT_LINESTRIP: return count + 1;
        case D3DPT_TRIANGLELIST: return 3 * count;
        // Triangle strips and fans: the first primitive takes 3 vertices and each further one adds
        // 1, so 4 triangles use 6.
        default: return count + 2;
        }
    }

    HRESULT WINAPI DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data,
                                   UINT stride) override {
        // The snapshot comes first, so the captured state is what the inner device holds before it
        // draws.
        Draw d = snapshot(false, type, count, stride);
        // A null data pointer leaves vertices empty; the call is still recorded and forwarded.
        if (data) {
            const unsigned char* bytes = (const unsigned char*)data;
            // Copies exactly the vertices the primitive count implies, e.g. a 2-triangle list at
            // stride 32 takes 6 × 32 = 192 bytes.
            d.vertices.assign(bytes, bytes + (size_t)verticesFor(type, count) * stride);
        }
        draws.push_back(d);
        // The inner device's result is returned unchanged, and the record is kept even on failure.
        return m_inner->DrawPrimitiveUP(type, count, data, stride);
    }
    HRESULT WINAPI DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                          UINT count, const void* indices, D3DFORMAT format,
                                          const void* data, UINT stride) override {
        // Same order as DrawPrimitiveUP: state is read before anything is forwarded.
        Draw d = snapshot(true, type, count, stride);
        if (data) {
            const unsigned char* bytes = (const unsigned char*)data;
            // Copies vertices 0 through minIndex + numVertices - 1. With minIndex 2, numVertices 3
            // and stride 24, the first 120 bytes are kept, and an index of 4 lands on the last
            // record.
            d.vertices.assign(bytes, bytes + (size_t)(minIndex + numVertices) * stride);
        }
        // Reads one index per vertex the primitives use, e.g. 6 for a 2-triangle list. Indices are
        // read as 16-bit unless the format is D3DFMT_INDEX32.
        if (indices)
            for (UINT i = 0; i < verticesFor(type, count); ++i)
                d.indices.push_back(format == D3DFMT_INDEX32 ? ((const uint32_t*)indices)[i]
                                                             : ((const uint16_t*)indices)[i]);
        draws.push_back(d);
        // Forwarded with the original pointers, so the inner device sees the caller's data, not
        // the copies.
        return m_inner->DrawIndexedPrimitiveUP(type, minIndex, numVertices, count, indices, format,
                                               data, stride);
    }

    // Handed straight to the inner device, so any interface it returns is the inner one, and calls
    // made on it do not pass through the spy.
    HRESULT WINAPI QueryInterface(REFIID iid, void** object) override {
        return m_inner->QueryInterface(iid, object);
    }
    // Counts belong to the inner device. The spy has no count of its own, and Release never
    // deletes it.
    ULONG WINAPI AddRef() override { return m_inner->AddRef(); }
    ULONG WINAPI Release() override { return m_inner->Release(); }

    // Everything else goes to the inner device.
    HRESULT WINAPI TestCooperativeLevel() override { return m_inner->TestCooperativeLevel(); }
    UINT WINAPI GetAvailableTextureMem() override { return m_inner->GetAvailableTextureMem(); }
    HRESULT WINAPI EvictManagedResources() override { return m_inner->EvictManagedResources(); }
    HRESULT WINAPI GetDirect3D(IDirect3D9** d3d) override { return m_inner->GetDirect3D(d3d); }
    HRESULT WINAPI GetDeviceCaps(D3DCAPS9* caps) override { return m_inner->GetDeviceCaps(caps); }
    HRESULT WINAPI GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override {
        return m_inner->GetDisplayMode(swapChain, mode);
    }
    HRESULT WINAPI GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override {
        return m_inner->GetCreationParameters(parameters);
    }
    HRESULT WINAPI CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters,
                                             IDirect3DSwapChain9** swapChain) override {
        return m_inner->CreateAdditionalSwapChain(parameters, swapChain);
    }
    HRESULT WINAPI GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override {
        return m_inner->GetSwapChain(index, swapChain);
    }
    UINT WINAPI GetNumberOfSwapChains() override { return m_inner->GetNumberOfSwapChains(); }
    HRESULT WINAPI Reset(D3DPRESENT_PARAMETERS* parameters) override {
        return m_inner->Reset(parameters);
    }
    HRESULT WINAPI Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow,
                           const RGNDATA* dirtyRegion) override {
        return m_inner->Present(sourceRect, destRect, destWindow, dirtyRegion);
    }
    HRESULT WINAPI GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                 IDirect3DSurface9** backBuffer) override {
        return m_inner->GetBackBuffer(swapChain, index, type, backBuffer);
    }
    HRESULT WINAPI GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) override {
        return m_inner->GetRasterStatus(swapChain, status);
    }
    void WINAPI SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override {
        m_inner->SetGammaRamp(swapChain, flags, ramp);
    }
    void WINAPI GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override {
        m_inner->GetGammaRamp(swapChain, ramp);
    }
    HRESULT WINAPI CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                 D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                 HANDLE* sharedHandle) override {
        return m_inner->CreateTexture(width, height, levels, usage, format, pool, texture,
                                      sharedHandle);
    }
    HRESULT WINAPI CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                       DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                       IDirect3DVolumeTexture9** texture,
                                       HANDLE* sharedHandle) override {
        return m_inner->CreateVolumeTexture(width, height, depth, levels, usage, format, pool,
                                            texture, sharedHandle);
    }
    HRESULT WINAPI CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format,
                                     D3DPOOL pool, IDirect3DCubeTexture9** texture,
                                     HANDLE* sharedHandle) override {
        return m_inner->CreateCubeTexture(edgeLength, levels, usage, format, pool, texture,
                                          sharedHandle);
    }
    HRESULT WINAPI CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                      IDirect3DVertexBuffer9** buffer,
                                      HANDLE* sharedHandle) override {
        return m_inner->CreateVertexBuffer(length, usage, fvf, pool, buffer, sharedHandle);
    }
    HRESULT WINAPI CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                     IDirect3DIndexBuffer9** buffer,
                                     HANDLE* sharedHandle) override {
        return m_inner->CreateIndexBuffer(length, usage, format, pool, buffer, sharedHandle);
    }
    HRESULT WINAPI CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                      BOOL lockable, IDirect3DSurface9** surface,
                                      HANDLE* sharedHandle) override {
        return m_inner->CreateRenderTarget(width, height, format, multiSample, multisampleQuality,
                                           lockable, surface, sharedHandle);
    }
    HRESULT WINAPI CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                             D3DMULTISAMPLE_TYPE multiSample,
                                             DWORD multisampleQuality, BOOL discard,
                                             IDirect3DSurface9** surface,
                                             HANDLE* sharedHandle) override {
        return m_inner->CreateDepthStencilSurface(
            width, height, format, multiSample, multisampleQuality, discard, surface, sharedHandle);
    }
    HRESULT WINAPI UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                 IDirect3DSurface9* destination, const POINT* destPoint) override {
        return m_inner->UpdateSurface(source, sourceRect, destination, destPoint);
    }
    HRESULT WINAPI UpdateTexture(IDirect3DBaseTexture9* source,
                                 IDirect3DBaseTexture9* destination) override {
        return m_inner->UpdateTexture(source, destination);
    }
    HRESULT WINAPI GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                       IDirect3DSurface9* destination) override {
        return m_inner->GetRenderTargetData(renderTarget, destination);
    }
    HRESULT WINAPI GetFrontBufferData(UINT swapChain, IDirect3DSurface9* destination) override {
        return m_inner->GetFrontBufferData(swapChain, destination);
    }
    HRESULT WINAPI StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                               IDirect3DSurface9* destination, const RECT* destRect,
                               D3DTEXTUREFILTERTYPE filter) override {
        return m_inner->StretchRect(source, sourceRect, destination, destRect, filter);
    }
    HRESULT WINAPI ColorFill(IDirect3DSurface9* surface, const RECT* rect,
                             D3DCOLOR color) override {
        return m_inner->ColorFill(surface, rect, color);
    }
    HRESULT WINAPI CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                               D3DPOOL pool, IDirect3DSurface9** surface,
                                               HANDLE* sharedHandle) override {
        return m_inner->CreateOffscreenPlainSurface(width, height, format, pool, surface,
                                                    sharedHandle);
    }
    HRESULT WINAPI SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) override {
        return m_inner->SetRenderTarget(index, renderTarget);
    }
    HRESULT WINAPI GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) override {
        return m_inner->GetRenderTarget(index, renderTarget);
    }
    HRESULT WINAPI SetDepthStencilSurface(IDirect3DSurface9* depthStencil) override {
        return m_inner->SetDepthStencilSurface(depthStencil);
    }
    HRESULT WINAPI GetDepthStencilSurface(IDirect3DSurface9** depthStencil) override {
        return m_inner->GetDepthStencilSurface(depthStencil);
    }
    HRESULT WINAPI BeginScene() override { return m_inner->BeginScene(); }
    HRESULT WINAPI EndScene() override { return m_inner->EndScene(); }
    HRESULT WINAPI Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                         DWORD stencil) override {
        return m_inner->Clear(count, rects, flags, color, z, stencil);
    }
    // Passed through, so the world matrix that snapshot reads back is whatever was last set here.
    HRESULT WINAPI SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
        return m_inner->SetTransform(state, matrix);
    }
    HRESULT WINAPI GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override {
        return m_inner->GetTransform(state, matrix);
    }
    HRESULT WINAPI MultiplyTransform(D3DTRANSFORMSTATETYPE state,
                                     const D3DMATRIX* matrix) override {
        return m_inner->MultiplyTransform(state, matrix);
    }
    // Viewport, lights and clip planes pass through and are not part of a record.
    HRESULT WINAPI SetViewport(const D3DVIEWPORT9* viewport) override {
        return m_inner->SetViewport(viewport);
    }
    HRESULT WINAPI GetViewport(D3DVIEWPORT9* viewport) override {
        return m_inner->GetViewport(viewport);
    }
    // Kept only by the inner device; snapshot's GetMaterial call is what puts it into a record.
    HRESULT WINAPI SetMaterial(const D3DMATERIAL9* material) override {
        return m_inner->SetMaterial(material);
    }
    HRESULT WINAPI GetMaterial(D3DMATERIAL9* material) override {
        return m_inner->GetMaterial(material);
    }
    HRESULT WINAPI SetLight(DWORD index, const D3DLIGHT9* light) override {
        return m_inner->SetLight(index, light);
    }
    HRESULT WINAPI GetLight(DWORD index, D3DLIGHT9* light) override {
        return m_inner->GetLight(index, light);
    }
    HRESULT WINAPI LightEnable(DWORD index, BOOL enable) override {
        return m_inner->LightEnable(index, enable);
    }
    HRESULT WINAPI GetLightEnable(DWORD index, BOOL* enable) override {
        return m_inner->GetLightEnable(index, enable);
    }
    HRESULT WINAPI SetClipPlane(DWORD index, const float* plane) override {
        return m_inner->SetClipPlane(index, plane);
    }
    HRESULT WINAPI GetClipPlane(DWORD index, float* plane) override {
        return m_inner->GetClipPlane(index, plane);
    }
    // No copy is kept here; the 256 queries in snapshot read these values back from the inner
    // device.
    HRESULT WINAPI SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        return m_inner->SetRenderState(state, value);
    }
    HRESULT WINAPI GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
        return m_inner->GetRenderState(state, value);
    }
    HRESULT WINAPI ValidateDevice(DWORD* passes) override {
        return m_inner->ValidateDevice(passes);
    }
    HRESULT WINAPI GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override {
        return m_inner->GetTexture(stage, texture);
    }
    // A record captures only whether stage 0 has a binding, through snapshot's GetTexture call.
    HRESULT WINAPI SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
        return m_inner->SetTexture(stage, texture);
    }
    HRESULT WINAPI GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                        DWORD* value) override {
        return m_inner->GetTextureStageState(stage, type, value);
    }
    // Of all stage states, only stage-0 D3DTSS_COLOROP ends up in a record.
    HRESULT WINAPI SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                        DWORD value) override {
        return m_inner->SetTextureStageState(stage, type, value);
    }
    HRESULT WINAPI GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override {
        return m_inner->GetSamplerState(sampler, type, value);
    }
    HRESULT WINAPI SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
        return m_inner->SetSamplerState(sampler, type, value);
    }
    HRESULT WINAPI SetScissorRect(const RECT* rect) override {
        return m_inner->SetScissorRect(rect);
    }
    HRESULT WINAPI GetScissorRect(RECT* rect) override { return m_inner->GetScissorRect(rect); }
    HRESULT WINAPI SetSoftwareVertexProcessing(BOOL software) override {
        return m_inner->SetSoftwareVertexProcessing(software);
    }
    BOOL WINAPI GetSoftwareVertexProcessing() override {
        return m_inner->GetSoftwareVertexProcessing();
    }
    // Draws from vertex buffers are passed through and leave no entry in draws; the same holds for
    // DrawIndexedPrimitive.
    HRESULT WINAPI DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex,
                                 UINT primitiveCount) override {
        return m_inner->DrawPrimitive(type, startVertex, primitiveCount);
    }
    HRESULT WINAPI DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex,
                                        UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                        UINT primitiveCount) override {
        return m_inner->DrawIndexedPrimitive(type, baseVertexIndex, minVertexIndex, numVertices,
                                             startIndex, primitiveCount);
    }
    HRESULT WINAPI CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                           IDirect3DVertexDeclaration9** declaration) override {
        return m_inner->CreateVertexDeclaration(elements, declaration);
    }
    HRESULT WINAPI SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
        return m_inner->SetVertexDeclaration(declaration);
    }
    HRESULT WINAPI GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override {
        return m_inner->GetVertexDeclaration(declaration);
    }
    // The FVF recorded with a draw is read back through GetFVF, not remembered here.
    HRESULT WINAPI SetFVF(DWORD fvf) override { return m_inner->SetFVF(fvf); }
    HRESULT WINAPI GetFVF(DWORD* fvf) override { return m_inner->GetFVF(fvf); }
    HRESULT WINAPI CreateVertexShader(const DWORD* function,
                                      IDirect3DVertexShader9** shader) override {
        return m_inner->CreateVertexShader(function, shader);
    }
    // A non-null shader set here makes later records show vertexShader as true.
    HRESULT WINAPI SetVertexShader(IDirect3DVertexShader9* shader) override {
        return m_inner->SetVertexShader(shader);
    }
    HRESULT WINAPI GetVertexShader(IDirect3DVertexShader9** shader) override {
        return m_inner->GetVertexShader(shader);
    }
    HRESULT WINAPI SetVertexShaderConstantF(UINT start, const float* data,
                                            UINT vector4fCount) override {
        return m_inner->SetVertexShaderConstantF(start, data, vector4fCount);
    }
    HRESULT WINAPI GetVertexShaderConstantF(UINT start, float* data, UINT vector4fCount) override {
        return m_inner->GetVertexShaderConstantF(start, data, vector4fCount);
    }
    HRESULT WINAPI SetVertexShaderConstantI(UINT start, const int* data,
                                            UINT vector4iCount) override {
        return m_inner->SetVertexShaderConstantI(start, data, vector4iCount);
    }
    HRESULT WINAPI GetVertexShaderConstantI(UINT start, int* data, UINT vector4iCount) override {
        return m_inner->GetVertexShaderConstantI(start, data, vector4iCount);
    }
    HRESULT WINAPI SetVertexShaderConstantB(UINT start, const BOOL* data, UINT boolCount) override {
        return m_inner->SetVertexShaderConstantB(start, data, boolCount);
    }
    HRESULT WINAPI GetVertexShaderConstantB(UINT start, BOOL* data, UINT boolCount) override {
        return m_inner->GetVertexShaderConstantB(start, data, boolCount);
    }
    HRESULT WINAPI SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                   UINT stride) override {
        return m_inner->SetStreamSource(stream, buffer, offset, stride);
    }
    HRESULT WINAPI GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                                   UINT* stride) override {
        return m_inner->GetStreamSource(stream, buffer, offset, stride);
    }
    HRESULT WINAPI SetStreamSourceFreq(UINT stream, UINT setting) override {
        return m_inner->SetStreamSourceFreq(stream, setting);
    }
    HRESULT WINAPI GetStreamSourceFreq(UINT stream, UINT* setting) override {
        return m_inner->GetStreamSourceFreq(stream, setting);
    }
    HRESULT WINAPI SetIndices(IDirect3DIndexBuffer9* indices) override {
        return m_inner->SetIndices(indices);
    }
    HRESULT WINAPI GetIndices(IDirect3DIndexBuffer9** indices) override {
        return m_inner->GetIndices(indices);
    }
    HRESULT WINAPI CreatePixelShader(const DWORD* function,
                                     IDirect3DPixelShader9** shader) override {
        return m_inner->CreatePixelShader(function, shader);
    }
    // A non-null shader set here makes later records show pixelShader as true.
    HRESULT WINAPI SetPixelShader(IDirect3DPixelShader9* shader) override {
        return m_inner->SetPixelShader(shader);
    }
    HRESULT WINAPI GetPixelShader(IDirect3DPixelShader9** shader) override {
        return m_inner->GetPixelShader(shader);
    }
    HRESULT WINAPI SetPixelShaderConstantF(UINT start, const float* data,
                                           UINT vector4fCount) override {
        return m_inner->SetPixelShaderConstantF(start, data, vector4fCount);
    }
    HRESULT WINAPI GetPixelShaderConstantF(UINT start, float* data, UINT vector4fCount) override {
        return m_inner->GetPixelShaderConstantF(start, data, vector4fCount);
    }
    HRESULT WINAPI SetPixelShaderConstantI(UINT start, const int* data,
                                           UINT vector4iCount) override {
        return m_inner->SetPixelShaderConstantI(start, data, vector4iCount);
    }
    HRESULT WINAPI GetPixelShaderConstantI(UINT start, int* data, UINT vector4iCount) override {
        return m_inner->GetPixelShaderConstantI(start, data, vector4iCount);
    }
    HRESULT WINAPI SetPixelShaderConstantB(UINT start, const BOOL* data, UINT boolCount) override {
        return m_inner->SetPixelShaderConstantB(start, data, boolCount);
    }
    HRESULT WINAPI GetPixelShaderConstantB(UINT start, BOOL* data, UINT boolCount) override {
        return m_inner->GetPixelShaderConstantB(start, data, boolCount);
    }
    HRESULT WINAPI CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override {
        return m_inner->CreateQuery(type, query);
    }

private:
    // Fills a record's header and device state but leaves vertices and indices empty; the draw
    // method that calls it fills them from the draw's arguments.
    Draw snapshot(bool indexed, D3DPRIMITIVETYPE type, UINT count, UINT stride) {
        Draw d;
        d.indexed = indexed;
        d.type = type;
        d.primitives = count;
        d.stride = stride;
        // Written through d.world.m, viewed as a D3DMATRIX.
        m_inner->GetTransform(D3DTS_WORLD, (D3DMATRIX*)d.world.m);
        m_inner->GetMaterial(&d.material);
        m_inner->GetFVF(&d.fvf);
        // Every value from 0 to 255 is queried with one call each, so each recorded draw costs 256
        // GetRenderState calls on the inner device.
        for (int s = 0; s < 256; ++s)
            m_inner->GetRenderState((D3DRENDERSTATETYPE)s, &d.renderStates[s]);
        m_inner->GetTextureStageState(0, D3DTSS_COLOROP, &d.colorOp0);
        IDirect3DBaseTexture9* texture = nullptr;
        // Direct3D 9's texture and shader Get methods add a reference to what they return. Each
        // one is therefore released at once, leaving counts as they were, and only whether it was
        // non-null is kept.
        m_inner->GetTexture(0, &texture);
        d.texture0 = texture != nullptr;
        if (texture) texture->Release();
        IDirect3DVertexShader9* vs = nullptr;
        m_inner->GetVertexShader(&vs);
        d.vertexShader = vs != nullptr;
        if (vs) vs->Release();
        IDirect3DPixelShader9* ps = nullptr;
        m_inner->GetPixelShader(&ps);
        d.pixelShader = ps != nullptr;
        if (ps) ps->Release();
        return d;
    }

    // Not owned by the spy and never released by it.
    IDirect3DDevice9* m_inner;
};
