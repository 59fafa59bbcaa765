/*
 * Tests two kinds of mesh subset against a recording device and a GL-backed device. A static
 * subset collects vertices and indices, then builds them once into managed buffers. A dynamic
 * subset creates fixed-size buffers up front and has its owner rewrite them through setVertices
 * and setIndices. Events and TestPair merge the device's call log with the shader pair's
 * callbacks, so a draw's steps can be checked in order. contents and indicesIn read buffers back
 * so their bytes can be compared. The device-loss tests follow a fixed order: lose the device,
 * call onDeviceLost, release the depth surfaces, reset, recreate the depth surfaces, then call
 * onDeviceReset.
 */
#include "obr/subset.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <trv/d3d9test.h>

#include <string>
#include <vector>

#include "obr/engine.h"
#include "obr/meshvertex.h"
#include "obr/shaderpair.h"
#include "obr/surface.h"
#include "obr/surfaceshading.h"
#include "obr/vertexdeclaration.h"
#include "support/engine_setup.h"
#include "support/gl_engine.h"
#include "support/report_capture.h"

namespace {

// Zeroes every byte first, so any field other than position and normal holds a known value before
// the buffer contents are compared byte for byte.
MeshVertex vertexAt(float x, float y, float z) {
    MeshVertex v;
    memset((void*)&v, 0, sizeof(v));
    v.position = Vec3(x, y, z);
    v.normal = Vec3(0, 0, 1);
    return v;
}

// Records where in the device's calls the subset called the pair: each entry of `events` is a
// device call or "pair:<operation>".
struct Events {
    // With no device, flush does nothing and the events hold only pair entries.
    trv::RecordingDevice* device = nullptr;
    // Index of the first device call not yet copied. The device log must only grow while this is
    // in use: clearing it after seen has advanced makes flush skip new calls until the count
    // passes seen again.
    size_t seen = 0;
    std::vector<std::string> events;

    // Copies the device calls recorded since the last flush, so they land before whatever the pair
    // records next.
    void flush() {
        if (!device) return;
        for (; seen < device->callCount(); ++seen) events.push_back(device->call(seen));
    }
    // Flushes first, so each pair entry sits after exactly the device calls that preceded it.
    void add(const std::string& e) {
        flush();
        events.push_back("pair:" + e);
    }
};

// A pair that records its calls and, when asked to, sets the states a plain white picture
// needs on the GL device.
class TestPair : public ShaderPair {
public:
    // found is what selectShaders returns. DrawOrder shows the subset then calls setTextures only
    // when it is true.
    TestPair(Engine* engine, Events* events, bool found) : ShaderPair(engine), m_events(events), m_found(found) {}

    bool selectShaders() override {
        if (m_events) m_events->add("selectShaders");
        return m_found;
    }
    // Records the light count, giving "setTextures(2)" for an ObjectLightList(2).
    void setTextures(Surface* surface, double time, const ObjectLightList& lights) override {
        if (m_events)
            m_events->add("setTextures(" + std::to_string(lights.size()) + ")");
        texturedSurface = surface;
        texturedTime = time;
    }
    void setStates(Surface* surface, double time) override {
        if (m_events) m_events->add("setStates");
        statesSurface = surface;
        statesTime = time;
        // Captures the shading the pair holds at this point; DrawOrder expects it to be the
        // subset's shading, so the subset must hand it over before setStates.
        shadingAtStates = m_shading;
        // With lighting off, culling and depth test off and no texture or shaders, stage 0 outputs
        // the diffuse colour, which the frame checks expect to be white. Winding and depth then
        // cannot hide a quad.
        if (plainWhite) {
            IDirect3DDevice9* d = m_engine->d3ddevice;
            d->SetRenderState(D3DRS_LIGHTING, FALSE);
            d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
            d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
            d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            d->SetTexture(0, nullptr);
            d->SetVertexShader(nullptr);
            d->SetPixelShader(nullptr);
        }
    }

    // Set only by the GL tests, which read the rendered pixels.
    bool plainWhite = false;
    // Stays null until setStates runs; the unbuilt-draw check relies on that.
    Surface* statesSurface = nullptr;
    Surface* texturedSurface = nullptr;
    double statesTime = 0, texturedTime = 0;
    SurfaceShading* shadingAtStates = nullptr;

private:
    Events* m_events;
    bool m_found;
};

// Matches by prefix, so "Create" picks up both CreateVertexBuffer and CreateIndexBuffer calls.
std::vector<std::string> callsOf(trv::RecordingDevice* device, const char* name) {
    std::vector<std::string> out;
    for (size_t i = 0; i < device->callCount(); ++i)
        if (strncmp(device->call(i), name, strlen(name)) == 0) out.push_back(device->call(i));
    return out;
}

// The format attribute lets the compiler check the arguments against the format string.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...) {
    // Output longer than 255 characters is cut off; vsnprintf still terminates the string.
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// The bytes of a buffer of the recording device.
template <typename Buffer>
std::vector<unsigned char> contents(Buffer* buffer, UINT size) {
    // Locking with offset 0 and size 0 covers the whole buffer. The caller must not pass a size
    // above the buffer's. On a null buffer, a failed lock or a null pointer it returns empty
    // without unlocking.
    std::vector<unsigned char> out;
    void* data = nullptr;
    if (!buffer || FAILED(buffer->Lock(0, 0, &data, D3DLOCK_READONLY)) || !data) return out;
    out.assign((unsigned char*)data, (unsigned char*)data + size);
    buffer->Unlock();
    return out;
}

// Reads the size and format from the buffer's description. A buffer of 12 bytes in INDEX16 yields
// 6 indices; the loop condition drops any trailing partial entry.
std::vector<uint32_t> indicesIn(IDirect3DIndexBuffer9* buffer) {
    D3DINDEXBUFFER_DESC desc;
    std::vector<uint32_t> out;
    if (!buffer || FAILED(buffer->GetDesc(&desc))) return out;
    std::vector<unsigned char> bytes = contents(buffer, desc.Size);
    bool wide = desc.Format == D3DFMT_INDEX32;
    for (size_t i = 0; i + (wide ? 4 : 2) <= bytes.size(); i += wide ? 4 : 2) {
        uint32_t v = 0;
        // Copies 2 or 4 bytes into the low-addressed bytes of a zeroed value, which gives the
        // index on a little-endian host.
        memcpy(&v, &bytes[i], wide ? 4 : 2);
        out.push_back(v);
    }
    return out;
}

}  // namespace

// Adds collect in call order until the build; afterwards every add and a second build fail.
TEST(Subset, AddsThenBuildsOnce) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine* e = s.engine.get();
    // Null shading and surface suffice for collecting and building.
    SubsetStatic subset(e, nullptr, nullptr);
    const MeshVertex first[3] = {vertexAt(0, 0, 0), vertexAt(1, 0, 0), vertexAt(2, 0, 0)};
    const MeshVertex second[2] = {vertexAt(3, 0, 0), vertexAt(4, 0, 0)};
    EXPECT_TRUE(subset.addVertices(first, 3));
    EXPECT_TRUE(subset.addVertices(second, 2));
    EXPECT_EQ(subset.getVertexCount(), 5);
    for (int i = 0; i < 5; ++i) {
        float x;
        // Each vertex takes 24 bytes with position.x first, so vertex i's x is at byte 24 × i.
        memcpy(&x, subset.getVertexBytes() + 24 * i, 4);
        EXPECT_EQ(x, (float)i) << i;
    }
    const int triangles[6] = {0, 1, 2, 2, 3, 4};
    const int lines[2] = {3, 4};
    // The count is of indices: 3 per call makes one triangle each, for 2 primitives and 6 indices
    // in total.
    EXPECT_TRUE(subset.addTriangles(triangles, 3));
    EXPECT_TRUE(subset.addTriangles(triangles + 3, 3));
    // Fails because a subset holds one primitive type, and triangles came first.
    EXPECT_FALSE(subset.addLines(lines, 2));  // lines after triangles
    EXPECT_EQ(subset.getPrimitiveType(), D3DPT_TRIANGLELIST);
    EXPECT_EQ(subset.getPrimitiveCount(), 2);
    EXPECT_EQ(subset.getIndexCount(), 6);

    // Clears the log so only the build's calls are compared.
    s.device()->clearCalls();
    EXPECT_TRUE(subset.build());
    EXPECT_TRUE(subset.isBuilt());
    EXPECT_EQ(subset.getIndexFormat(), D3DFMT_INDEX16);
    // 120 = 5 vertices × 24 bytes and 12 = 6 indices × 2 bytes. Usage 0x8 is D3DUSAGE_WRITEONLY,
    // pool 1 is D3DPOOL_MANAGED and format 101 is D3DFMT_INDEX16. Each buffer is created, locked
    // with no flags, filled and unlocked.
    const std::vector<std::string> wanted = {
        "CreateVertexBuffer(120, 0x8, 0x0, 1)", "Lock(0, 0, 0x0)", "Unlock()",
        "CreateIndexBuffer(12, 0x8, 101, 1)",   "Lock(0, 0, 0x0)", "Unlock()"};
    EXPECT_EQ(s.calls(), wanted);
    EXPECT_EQ(contents(subset.getVertexBuffer(0), 120),
              std::vector<unsigned char>(subset.getVertexBytes(), subset.getVertexBytes() + 120));
    EXPECT_EQ(indicesIn(subset.getIndexBuffer(0)), std::vector<uint32_t>({0, 1, 2, 2, 3, 4}));

    // After the build every change is refused and the counts stay as they were.
    EXPECT_FALSE(subset.addVertices(first, 3));
    EXPECT_FALSE(subset.addTriangles(triangles, 3));
    EXPECT_FALSE(subset.addLines(lines, 2));
    EXPECT_FALSE(subset.build());
    EXPECT_EQ(subset.getVertexCount(), 5);
    EXPECT_EQ(subset.getIndexCount(), 6);

    // A fresh subset takes lines, then refuses triangles.
    SubsetStatic lined(e, nullptr, nullptr);
    // An empty subset takes its primitive type from whichever add comes first.
    EXPECT_TRUE(lined.addLines(lines, 2));
    EXPECT_EQ(lined.getPrimitiveType(), D3DPT_LINELIST);
    EXPECT_EQ(lined.getPrimitiveCount(), 1);
    EXPECT_FALSE(lined.addTriangles(triangles, 3));
    EXPECT_EQ(lined.getIndexCount(), 2);

    // Software vertex processing adds its usage bit.
    e->hardwareVertexShaders = false;
    SubsetStatic software(e, nullptr, nullptr);
    software.addVertices(first, 3);
    software.addTriangles(triangles, 3);
    s.device()->clearCalls();
    EXPECT_TRUE(software.build());
    EXPECT_EQ(callsOf(s.device(), "Create"),
              std::vector<std::string>({"CreateVertexBuffer(72, 0x18, 0x0, 1)",
                                        "CreateIndexBuffer(6, 0x18, 101, 1)"}));
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// The index format by the highest index and the device's MaxVertexIndex; a subset the device
// cannot address is reported and not built.
TEST(Subset, IndexFormatByHighestIndex) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine* e = s.engine.get();
    struct Row {
        DWORD maxVertexIndex;
        int highest;
        D3DFORMAT format;  // D3DFMT_UNKNOWN: not built
    };
    // Under a 0xFFFF cap, 65535 fits in 16 bits and 65536 cannot be addressed. Under 0xFFFFFF,
    // anything above 65535 takes 32 bits. Highest index 70001 against a cap of 70000 is refused in
    // any format.
    const Row rows[] = {
        {0xFFFF, 65535, D3DFMT_INDEX16},   {0xFFFF, 65536, D3DFMT_UNKNOWN},
        {0xFFFF, 70000, D3DFMT_UNKNOWN},   {0xFFFFFF, 65535, D3DFMT_INDEX16},
        {0xFFFFFF, 65536, D3DFMT_INDEX32}, {0xFFFFFF, 70000, D3DFMT_INDEX32},
        {70000, 70001, D3DFMT_UNKNOWN},
    };
    // 70002 vertices cover the largest row, highest index 70001 plus one.
    std::vector<MeshVertex> vertices(70002, vertexAt(0, 0, 0));
    for (const Row& r : rows) {
        SCOPED_TRACE(text("MaxVertexIndex 0x%x, highest index %d", (unsigned)r.maxVertexIndex, r.highest));
        e->activeCaps.MaxVertexIndex = r.maxVertexIndex;
        SubsetStatic subset(e, nullptr, nullptr);
        // Adds highest + 1 vertices so the highest index names the last vertex; the triangle's
        // largest index decides the format.
        subset.addVertices(vertices.data(), r.highest + 1);
        const int triangle[3] = {0, r.highest - 1, r.highest};
        subset.addTriangles(triangle, 3);
        ReportCapture reports;
        // Routes the build's report into lastErrorText. Clearing the error text drops a leftover
        // from the previous row.
        g_collectErrors = true;
        g_assertLevel = 1;
        setErrorText("");
        s.device()->clearCalls();
        bool built = subset.build();
        if (r.format == D3DFMT_UNKNOWN) {
            EXPECT_FALSE(built);
            EXPECT_FALSE(subset.isBuilt());
            EXPECT_STREQ(lastErrorText().c_str(), "too many indices");
            // No device calls at all: the index check happens before any buffer is created. The
            // streamed call shows the first one if the check fails.
            EXPECT_EQ(s.device()->callCount(), 0u) << s.device()->call(0);
            EXPECT_EQ(subset.getVertexBuffer(0), nullptr);
            EXPECT_EQ(subset.getIndexBuffer(0), nullptr);
            continue;
        }
        EXPECT_TRUE(built);
        EXPECT_STREQ(lastErrorText().c_str(), "");
        EXPECT_EQ(subset.getIndexFormat(), r.format);
        // Three indices at 4 or 2 bytes each; the format prints as its numeric value, 101 or 102.
        int size = r.format == D3DFMT_INDEX32 ? 12 : 6;
        EXPECT_EQ(callsOf(s.device(), "CreateIndexBuffer"),
                  std::vector<std::string>({text("CreateIndexBuffer(%d, 0x8, %d, 1)", size, (int)r.format)}));
        EXPECT_EQ(indicesIn(subset.getIndexBuffer(0)),
                  std::vector<uint32_t>({0, (uint32_t)r.highest - 1, (uint32_t)r.highest}));
    }
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// Nine steps in order; the engine counts the draw and its primitives.
TEST(Subset, DrawOrder) {
    // DrawSetUp gives an engine whose device accepts draws.
    DrawSetUp s;
    ASSERT_TRUE(s.built);
    Engine* e = s.e();
    Surface surface(nullptr, "a@b");
    SurfaceShading shading(&surface, nullptr);
    SubsetStatic subset(e, &shading, &surface);
    const MeshVertex quad[4] = {vertexAt(0, 0, 0), vertexAt(1, 0, 0), vertexAt(1, 1, 0), vertexAt(0, 1, 0)};
    const int indices[6] = {0, 1, 2, 0, 2, 3};
    subset.addVertices(quad, 4);
    subset.addTriangles(indices, 6);
    ASSERT_TRUE(subset.build());
    // Two lights, so a successful selectShaders leads to "setTextures(2)".
    ObjectLightList lights(2);

    // The draw goes ahead in both cases; only setTextures depends on whether shaders were found.
    for (bool found : {true, false}) {
        SCOPED_TRACE(found ? "shaders found" : "shaders not found");
        Events events;
        events.device = s.device();
        s.device()->clearCalls();
        TestPair pair(e, &events, found);
        // Known starting values make the increments visible: one draw call, 10 to 11, and two
        // triangles, 20 to 22.
        e->drawCalls = 10;
        e->primitiveCount = 20;
        EXPECT_EQ(subset.draw(&pair, 2.5, lights), 1);
        events.flush();
        // Hardware processing is selected and the pair's states are set before the declaration and
        // shaders. Stream stride is 24. DrawIndexedPrimitive gets type 4 (D3DPT_TRIANGLELIST),
        // base 0, minimum 0, 4 vertices, start 0 and 2 primitives.
        std::vector<std::string> wanted = {
            "SetSoftwareVertexProcessing(0)",
            "pair:setStates",
            text("SetVertexDeclaration(%p)", (void*)subset.getDeclaration()->getDeclaration(0)),
            "pair:selectShaders"};
        if (found) wanted.push_back("pair:setTextures(2)");
        wanted.push_back(text("SetStreamSource(0, %p, 0, 24)", (void*)subset.getVertexBuffer(0)));
        wanted.push_back(text("SetIndices(%p)", (void*)subset.getIndexBuffer(0)));
        wanted.push_back("DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)");
        EXPECT_EQ(events.events, wanted);
        EXPECT_EQ(pair.shadingAtStates, &shading);
        EXPECT_EQ(pair.statesSurface, &surface);
        EXPECT_EQ(pair.statesTime, 2.5);
        if (found) {
            EXPECT_EQ(pair.texturedSurface, &surface);
            EXPECT_EQ(pair.texturedTime, 2.5);
        }
        EXPECT_EQ(e->drawCalls, 11);
        EXPECT_EQ(e->primitiveCount, 22);
    }

    // An unbuilt subset has no buffers: nothing is drawn or counted.
    SubsetStatic unbuilt(e, &shading, &surface);
    // Without build the subset has no buffers: draw returns 0, touches no device state and never
    // reaches setStates.
    unbuilt.addVertices(quad, 4);
    unbuilt.addTriangles(indices, 6);
    TestPair pair(e, nullptr, true);
    s.device()->clearCalls();
    EXPECT_EQ(unbuilt.draw(&pair, 0.0, lights), 0);
    EXPECT_EQ(s.device()->callCount(), 0u);
    EXPECT_EQ(pair.statesSurface, nullptr);
    EXPECT_EQ(e->drawCalls, 11);
}

// Pools and usages by the static flags, DISCARD locks on dynamic buffers only, counts above the
// created sizes refused.
TEST(SubsetDynamic, PoolsUsagesAndLocks) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine* e = s.engine.get();
    // Dynamic buffers use usage 0x208 (dynamic and write-only), pool 0 (default) and lock flag
    // 0x2000 (D3DLOCK_DISCARD). Static ones use 0x8, managed pool and no lock flags. Software
    // processing adds 0x10.
    struct Row {
        bool staticVertices, staticIndices, software;
        const char* vertexBuffer;
        const char* indexBuffer;
        const char* vertexLock;
        const char* indexLock;
    };
    const Row rows[] = {
        {false, false, false, "CreateVertexBuffer(240, 0x208, 0x0, 0)", "CreateIndexBuffer(12, 0x208, 101, 0)",
         "Lock(0, 0, 0x2000)", "Lock(0, 0, 0x2000)"},
        {false, true, false, "CreateVertexBuffer(240, 0x208, 0x0, 0)", "CreateIndexBuffer(12, 0x8, 101, 1)",
         "Lock(0, 0, 0x2000)", "Lock(0, 0, 0x0)"},
        {true, true, false, "CreateVertexBuffer(240, 0x8, 0x0, 1)", "CreateIndexBuffer(12, 0x8, 101, 1)",
         "Lock(0, 0, 0x0)", "Lock(0, 0, 0x0)"},
        {false, false, true, "CreateVertexBuffer(240, 0x218, 0x0, 0)", "CreateIndexBuffer(12, 0x218, 101, 0)",
         "Lock(0, 0, 0x2000)", "Lock(0, 0, 0x2000)"},
    };
    // Eleven records, one more than the created capacity of 10, to test the refusal.
    std::vector<MeshVertex> records;
    for (int i = 0; i < 11; ++i) records.push_back(vertexAt((float)i, 0, 0));
    // The first six indices fit the index capacity of 6; all nine exceed it.
    const int indices[9] = {0, 1, 2, 2, 3, 4, 7, 8, 9};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.vertexBuffer);
        e->hardwareVertexShaders = !r.software;
        SubsetDynamic subset(e, nullptr, nullptr);
        // Collecting and building do nothing.
        EXPECT_TRUE(subset.build());
        EXPECT_TRUE(subset.addVertices(records.data(), 3));
        EXPECT_TRUE(subset.addTriangles(indices, 3));
        EXPECT_EQ(subset.getVertexCount(), 0);
        EXPECT_EQ(subset.getIndexCount(), 0);
        EXPECT_FALSE(subset.setVertices(records.data(), 3));  // no buffers yet

        s.device()->clearCalls();
        // 240 = 10 vertices × 24 bytes and 12 = 6 indices × 2 bytes. A second createBuffers is
        // refused.
        ASSERT_TRUE(subset.createBuffers(r.staticVertices, r.staticIndices, 10, 6));
        EXPECT_EQ(s.calls(), std::vector<std::string>({r.vertexBuffer, r.indexBuffer}));
        EXPECT_FALSE(subset.createBuffers(r.staticVertices, r.staticIndices, 10, 6));

        s.device()->clearCalls();
        EXPECT_TRUE(subset.setVertices(records.data(), 10));
        EXPECT_TRUE(subset.setIndices(indices, 6));
        EXPECT_EQ(s.calls(), std::vector<std::string>({r.vertexLock, "Unlock()", r.indexLock, "Unlock()"}));
        EXPECT_EQ(subset.getVertexCount(), 10);
        EXPECT_EQ(subset.getIndexCount(), 6);
        // Six triangle indices make 2 primitives.
        EXPECT_EQ(subset.getPrimitiveCount(), 2);
        EXPECT_EQ(subset.getPrimitiveType(), D3DPT_TRIANGLELIST);
        EXPECT_EQ(indicesIn(subset.getIndexBuffer(0)), std::vector<uint32_t>({0, 1, 2, 2, 3, 4}));
        std::vector<unsigned char> packed = contents(subset.getVertexBuffer(0), 240);
        ASSERT_EQ(packed.size(), 240u);
        float x;
        // The tenth record's x is at byte 216 = 24 × 9.
        memcpy(&x, &packed[24 * 9], 4);
        EXPECT_EQ(x, 9.0f);

        // Above the created sizes: refused, nothing written.
        s.device()->clearCalls();
        // 11 > 10 vertices and 9 > 6 indices: both are refused before any lock, and the counts
        // keep their last values.
        EXPECT_FALSE(subset.setVertices(records.data(), 11));
        EXPECT_FALSE(subset.setIndices(indices, 9));
        EXPECT_EQ(s.device()->callCount(), 0u);
        EXPECT_EQ(subset.getVertexCount(), 10);
        EXPECT_EQ(subset.getIndexCount(), 6);

        // Fewer is fine.
        EXPECT_TRUE(subset.setIndices(indices, 3));
        EXPECT_EQ(subset.getPrimitiveCount(), 1);
    }
    // Restores hardware processing for the subsets created below.
    e->hardwareVertexShaders = true;

    // Lines go to the index list, which is never uploaded; triangles are then refused.
    SubsetDynamic lined(e, nullptr, nullptr);
    // addLines fixes the primitive type as lines. setIndices then refuses triangle indices without
    // touching the device.
    ASSERT_TRUE(lined.createBuffers(false, false, 4, 4));
    const int lines[2] = {0, 1};
    EXPECT_TRUE(lined.addLines(lines, 2));
    EXPECT_EQ(lined.getPrimitiveType(), D3DPT_LINELIST);
    EXPECT_EQ(lined.getIndexCount(), 2);
    s.device()->clearCalls();
    EXPECT_FALSE(lined.setIndices(indices, 3));
    EXPECT_EQ(s.device()->callCount(), 0u);
    EXPECT_EQ(s.device()->violationCount(), 0u);
}

// Indices are 32-bit when the vertices reach past 65,536 and the device can address them.
TEST(SubsetDynamic, IndexFormatByVertexCount) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine* e = s.engine.get();
    struct Row {
        DWORD maxVertexIndex;
        int vertices;
        D3DFORMAT format;  // D3DFMT_UNKNOWN: refused
    };
    // The highest index is one less than the vertex count: 65536 vertices top out at 65535, which
    // fits 16 bits. 65537 needs 32 bits, which a 0xFFFF cap refuses.
    const Row rows[] = {
        {0xFFFF, 65536, D3DFMT_INDEX16},
        {0xFFFF, 65537, D3DFMT_UNKNOWN},
        {0xFFFFFF, 65536, D3DFMT_INDEX16},
        {0xFFFFFF, 65537, D3DFMT_INDEX32},
        {0xFFFFFF, 70000, D3DFMT_INDEX32},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(text("MaxVertexIndex 0x%x, %d vertices", (unsigned)r.maxVertexIndex, r.vertices));
        e->activeCaps.MaxVertexIndex = r.maxVertexIndex;
        SubsetDynamic subset(e, nullptr, nullptr);
        ReportCapture reports;
        g_collectErrors = true;
        g_assertLevel = 1;
        setErrorText("");
        s.device()->clearCalls();
        bool created = subset.createBuffers(false, false, r.vertices, 6);
        if (r.format == D3DFMT_UNKNOWN) {
            EXPECT_FALSE(created);
            EXPECT_STREQ(lastErrorText().c_str(), "too many indices");
            EXPECT_EQ(s.device()->callCount(), 0u);
            continue;
        }
        ASSERT_TRUE(created);
        EXPECT_EQ(subset.getIndexFormat(), r.format);
        // Six indices at 4 or 2 bytes each.
        int size = r.format == D3DFMT_INDEX32 ? 24 : 12;
        EXPECT_EQ(callsOf(s.device(), "CreateIndexBuffer"),
                  std::vector<std::string>({text("CreateIndexBuffer(%d, 0x208, %d, 0)", size, (int)r.format)}));
        // The last index is the highest the vertex count allows; reading it back shows it was not
        // truncated.
        const int indices[6] = {0, 1, 2, 0, r.vertices - 2, r.vertices - 1};
        EXPECT_TRUE(subset.setIndices(indices, 6));
        EXPECT_EQ(indicesIn(subset.getIndexBuffer(0)).back(), (uint32_t)(r.vertices - 1));
    }
}

// A device loss releases the dynamic buffers only; until the reset makes them again the set
// operations and the draw do nothing, and after the refill it draws again.
TEST(SubsetDynamic, DeviceLossOnTheRecordingDevice) {
    EngineSetUp s;
    ASSERT_TRUE(s.build());
    Engine* e = s.engine.get();
    trv::RecordingDevice* device = s.device();
    SubsetDynamic subset(e, nullptr, nullptr);
    // Vertices go in a dynamic default-pool buffer and indices in a static managed one, so only
    // the vertex buffer is affected by the loss.
    ASSERT_TRUE(subset.createBuffers(false, true, 4, 6));
    const MeshVertex quad[4] = {vertexAt(0, 0, 0), vertexAt(1, 0, 0), vertexAt(1, 1, 0), vertexAt(0, 1, 0)};
    const int indices[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(subset.setVertices(quad, 4));
    ASSERT_TRUE(subset.setIndices(indices, 6));
    // Kept to show the managed index buffer is the same object after the loss and the reset.
    IDirect3DIndexBuffer9* managed = subset.getIndexBuffer(0);
    TestPair pair(e, nullptr, true);
    ObjectLightList none;

    trv::loseDevice(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // Releases only the default-pool vertex buffer. Writes to it then fail and draw returns 0
    // without binding a stream or drawing.
    subset.onDeviceLost();
    EXPECT_EQ(subset.getVertexBuffer(0), nullptr);
    EXPECT_EQ(subset.getIndexBuffer(0), managed);
    device->clearCalls();
    EXPECT_FALSE(subset.setVertices(quad, 4));
    EXPECT_TRUE(subset.setIndices(indices, 6));  // the managed index buffer stays
    EXPECT_EQ(subset.draw(&pair, 0.0, none), 0);
    EXPECT_EQ(device->countCalls("DrawIndexedPrimitive"), 0u);
    EXPECT_EQ(device->countCalls("SetStreamSource"), 0u);

    // Release every default-pool resource before the reset (liveResources must be 0), then
    // recreate after it. onDeviceReset remakes the vertex buffer at its old size, 96 = 4 × 24.
    e->releaseDepthSurfaces();
    EXPECT_EQ(device->liveResources(D3DPOOL_DEFAULT), 0);
    ASSERT_EQ(s.dx->reset(), D3D_OK);
    e->createDepthSurfaces();
    device->clearCalls();
    subset.onDeviceReset();
    EXPECT_EQ(s.calls(), std::vector<std::string>({"CreateVertexBuffer(96, 0x208, 0x0, 0)"}));
    EXPECT_EQ(subset.getIndexBuffer(0), managed);
    // The test refills the new vertex buffer before drawing, and wraps the draw in a scene.
    ASSERT_TRUE(subset.setVertices(quad, 4));
    device->BeginScene();
    device->clearCalls();
    EXPECT_EQ(subset.draw(&pair, 0.0, none), 1);
    device->EndScene();
    EXPECT_EQ(device->countCalls("DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)"), 1u);

    // Both dynamic: the index buffer goes and comes back with its format and size.
    SubsetDynamic both(e, nullptr, nullptr);
    // Both buffers dynamic: the reset recreates both with the original sizes and the INDEX16
    // format.
    ASSERT_TRUE(both.createBuffers(false, false, 4, 6));
    trv::loseDevice(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    both.onDeviceLost();
    // subset also holds a default-pool vertex buffer, so it is released before the reset too.
    subset.onDeviceLost();
    EXPECT_FALSE(both.setIndices(indices, 6));
    e->releaseDepthSurfaces();
    ASSERT_EQ(s.dx->reset(), D3D_OK);
    e->createDepthSurfaces();
    device->clearCalls();
    both.onDeviceReset();
    EXPECT_EQ(s.calls(), std::vector<std::string>({"CreateVertexBuffer(96, 0x208, 0x0, 0)",
                                                   "CreateIndexBuffer(12, 0x208, 101, 0)"}));
    subset.onDeviceReset();
    EXPECT_EQ(device->violationCount(), 0u) << device->violation(0);
}

namespace {

// 70,000 vertices, all outside the picture but for a quad at the first four (left half) and one
// at the last four (right half). Cut to 16 bits the last quad's indices would name vertices
// outside the picture.
const int BIG = 70000;
// Identity transforms make positions clip coordinates, so the filler at (5, 5) is never seen. The
// left quad spans x −0.9 to −0.1 and the right quad, shifted by 1, spans 0.1 to 0.9. Cut to 16
// bits, index BIG − 4 = 69996 would become 4460, a filler vertex.
std::vector<MeshVertex> bigVertices() {
    std::vector<MeshVertex> v(BIG, vertexAt(5, 5, 0.5f));
    const float left[4][2] = {{-0.9f, -0.5f}, {-0.1f, -0.5f}, {-0.1f, 0.5f}, {-0.9f, 0.5f}};
    for (int i = 0; i < 4; ++i) {
        v[i] = vertexAt(left[i][0], left[i][1], 0.5f);
        v[BIG - 4 + i] = vertexAt(left[i][0] + 1.0f, left[i][1], 0.5f);
    }
    return v;
}
// Two triangles per quad, 12 indices. The highest, 69999, forces 32-bit indices.
const int BIG_INDICES[12] = {0, 1, 2, 0, 2, 3, BIG - 4, BIG - 3, BIG - 2, BIG - 4, BIG - 2, BIG - 1};

struct Frame {
    UINT width = 0, height = 0;
    std::vector<DWORD> pixels;
    // Maps clip space to a row-major pixel, top row at y = 1. With width 640, x = −0.5 gives px
    // 160. x must stay below 1 and y above −1 to stay in range.
    DWORD at(float x, float y) const {  // clip-space position
        UINT px = (UINT)((x + 1) * 0.5f * width), py = (UINT)((1 - y) * 0.5f * height);
        return pixels[(size_t)py * width + px];
    }
};

// Clears to black, draws the subset with a plain white pair and reads the picture back.
void drawFrame(IDirect3DDevice9* device, Subset& subset, TestPair& pair, Frame& frame, int* passes) {
    // The back buffer's description gives the frame size; the reference is released at once.
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    back->Release();
    // Identity world, view and projection leave vertex positions as clip-space positions.
    D3DMATRIX identity;
    memset(&identity, 0, sizeof(identity));
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    device->SetTransform(D3DTS_WORLD, &identity);
    device->SetTransform(D3DTS_VIEW, &identity);
    device->SetTransform(D3DTS_PROJECTION, &identity);
    // Clears to opaque black, so untouched pixels read 0 in their low 24 bits.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    *passes = subset.draw(&pair, 0.0, ObjectLightList());
    // passes has received draw's return value; the frame is read back only after the scene ends.
    device->EndScene();
    frame.width = desc.Width;
    frame.height = desc.Height;
    frame.pixels.assign((size_t)desc.Width * desc.Height, 0);
    ASSERT_TRUE(trv::readRenderTarget(device, frame.pixels.data(), desc.Width, desc.Height));
}

// Masks off alpha. (−0.5, 0) lies in the left quad, (0.5, 0) in the right and (0, 0.8) above both.
void expectBothQuads(const Frame& frame) {
    EXPECT_EQ(frame.at(-0.5f, 0.0f) & 0xFFFFFF, 0xFFFFFFu) << "first quad";
    EXPECT_EQ(frame.at(0.5f, 0.0f) & 0xFFFFFF, 0xFFFFFFu) << "last quad";
    EXPECT_EQ(frame.at(0.0f, 0.8f) & 0xFFFFFF, 0u) << "beside them";
}

}  // namespace

TEST(Subset, SeventyThousandVerticesDrawWholeOnTheGLDevice) {
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    Engine* e = gl.engine.get();
    IDirect3DDevice9* device = e->d3ddevice;
    // The device must address index 69999, or the subsets cannot use 32-bit indices.
    ASSERT_GE(e->activeCaps.MaxVertexIndex, (DWORD)BIG);
    std::vector<MeshVertex> vertices = bigVertices();
    // selectShaders fails, which, as DrawOrder shows, still lets the draw go ahead with the pair's
    // fixed-function states.
    TestPair pair(e, nullptr, false);
    pair.plainWhite = true;
    int passes = 0;

    SubsetStatic fixed(e, nullptr, nullptr);
    ASSERT_TRUE(fixed.addVertices(vertices.data(), BIG));
    ASSERT_TRUE(fixed.addTriangles(BIG_INDICES, 12));
    ASSERT_TRUE(fixed.build());
    EXPECT_EQ(fixed.getIndexFormat(), D3DFMT_INDEX32);
    Frame frame;
    ASSERT_NO_FATAL_FAILURE(drawFrame(device, fixed, pair, frame, &passes));
    EXPECT_EQ(passes, 1);
    {
        SCOPED_TRACE("static");
        expectBothQuads(frame);
    }

    SubsetDynamic dynamic(e, nullptr, nullptr);
    // Capacity for all 70000 vertices and 12 indices; the vertex count alone selects 32-bit
    // indices.
    ASSERT_TRUE(dynamic.createBuffers(false, false, BIG, 12));
    EXPECT_EQ(dynamic.getIndexFormat(), D3DFMT_INDEX32);
    ASSERT_TRUE(dynamic.setVertices(vertices.data(), BIG));
    ASSERT_TRUE(dynamic.setIndices(BIG_INDICES, 12));
    ASSERT_NO_FATAL_FAILURE(drawFrame(device, dynamic, pair, frame, &passes));
    EXPECT_EQ(passes, 1);
    {
        SCOPED_TRACE("dynamic");
        expectBothQuads(frame);
    }
}

// Through an injected device loss: Reset succeeds with the dynamic buffers released, and the
// subset draws again once its owner has refilled it.
TEST(SubsetDynamic, DrawsAgainAfterDeviceLossOnTheGLDevice) {
    GLEngine gl;
    ASSERT_NO_FATAL_FAILURE(gl.setUp());
    Engine* e = gl.engine.get();
    IDirect3DDevice9* device = e->d3ddevice;
    std::vector<MeshVertex> vertices = bigVertices();
    TestPair pair(e, nullptr, false);
    pair.plainWhite = true;
    int passes = 0;
    Frame frame;

    SubsetDynamic subset(e, nullptr, nullptr);
    ASSERT_TRUE(subset.createBuffers(false, false, BIG, 12));
    ASSERT_TRUE(subset.setVertices(vertices.data(), BIG));
    ASSERT_TRUE(subset.setIndices(BIG_INDICES, 12));
    ASSERT_NO_FATAL_FAILURE(drawFrame(device, subset, pair, frame, &passes));
    expectBothQuads(frame);

    trv::loseDevice(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    subset.onDeviceLost();
    // Both buffers are dynamic, so after onDeviceLost every write is refused.
    EXPECT_FALSE(subset.setVertices(vertices.data(), BIG));
    EXPECT_FALSE(subset.setIndices(BIG_INDICES, 12));
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Same order as on the recording device: depth surfaces out, reset, depth surfaces back, then
    // onDeviceReset recreates both buffers.
    e->releaseDepthSurfaces();
    ASSERT_EQ(gl.dx->reset(), D3D_OK);
    e->createDepthSurfaces();
    subset.onDeviceReset();
    ASSERT_NE(subset.getVertexBuffer(0), nullptr);
    ASSERT_NE(subset.getIndexBuffer(0), nullptr);

    // The recreated buffers are filled again before the frame is drawn.
    ASSERT_TRUE(subset.setVertices(vertices.data(), BIG));
    ASSERT_TRUE(subset.setIndices(BIG_INDICES, 12));
    ASSERT_NO_FATAL_FAILURE(drawFrame(device, subset, pair, frame, &passes));
    EXPECT_EQ(passes, 1);
    expectBothQuads(frame);
}
