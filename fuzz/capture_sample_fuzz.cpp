// The capture texture's renderer on an arbitrary media type and sample: the type goes through
// CheckMediaType and SetMediaType, the bytes after it through the sample conversion. Only the
// sample's bytes may be read (the sample holds exactly them) and only the locked level written.
//
// Input: major type, subtype and format type selectors (one byte each), the texture format
// selector, the format block's size (two bytes, little-endian), the format block, the sample.
#include <d3d9.h>
#include <sanitizer/lsan_interface.h>
#include <dshow.h>
#include <stddef.h>
#include <stdint.h>
#include <streams.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "obr/dshowtextures.h"
#include "obr/engine.h"
#include "obr/texturecapture.h"
#include "obr/support/memory_sample.h"
#include "obr/support/scripted_dx.h"

namespace {

struct Setup {
    Setup() : dx() {
        dx.dx->config->windowed = true;
        if (dx.create()) engine.reset(new Engine(dx.dx.get()));
    }
    ScriptedDx dx;
    std::unique_ptr<Engine> engine;
};

Setup* g_setup = nullptr;

const GUID kOther = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietReports();
    // The window, device and engine live as long as the process; what the window system and the
    // driver keep of them is not a leak of an input.
    __lsan::ScopedDisabler keep;
    g_setup = new Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_setup->engine || size < 6) return 0;
    const GUID majors[] = {MEDIATYPE_Video, MEDIATYPE_Audio, kOther};
    const GUID subtypes[] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUYV, MEDIASUBTYPE_RGB32, kOther};
    const GUID formats[] = {FORMAT_VideoInfo, FORMAT_WaveFormatEx, kOther};
    CMediaType type;
    type.SetType(&majors[data[0] % 3]);
    type.SetSubtype(&subtypes[data[1] % 4]);
    type.SetFormatType(&formats[data[2] % 3]);
    bool sixteenBit = data[3] & 1;
    size_t formatSize = data[4] | data[5] << 8;
    data += 6;
    size -= 6;
    if (formatSize > size) formatSize = size;
    if (formatSize) type.SetFormat(data, (ULONG)formatSize);
    std::vector<unsigned char> bytes(data + formatSize, data + size);

    // Keep the textures the device makes within memory; every size the renderer takes is valid.
    if (type.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
        const VIDEOINFOHEADER* info = (const VIDEOINFOHEADER*)type.Format();
        long long w = info->bmiHeader.biWidth, h = info->bmiHeader.biHeight;
        if (h < 0) h = -h;
        if (w * h > (1 << 20)) return 0;
    }

    TextureCapture capture(g_setup->engine.get());
    HRESULT made = E_FAIL;
    TextureRenderer* renderer = new TextureRenderer(&capture, nullptr, &made);
    renderer->AddRef();
    if (renderer->CheckMediaType(&type) == S_OK && SUCCEEDED(renderer->SetMediaType(&type))) {
        if (sixteenBit) capture.createTexture(renderer->getVideoWidth(), renderer->getVideoHeight(), D3DFMT_A1R5G5B5);
        MemorySample sample(bytes);
        renderer->DoRenderSample(&sample);
        // Any pitch the caller may give, both row orders.
        capture.renderSample(&sample, (long)bytes.size() / (renderer->getVideoHeight() + 1), true);
    }
    renderer->Release();
    return 0;
}
