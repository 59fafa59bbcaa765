// The WAV file source of IGraphBuilder::AddSourceFilter: RIFF WAVE PCM read from disk, every
// chunk size checked against the file, the samples delivered in half-second pieces with their
// times on the source's streaming thread.
#include <stdio.h>

#include <trv/dshowtest.h>

#include "dshow/dshowint.h"

namespace trv {
namespace dshow {

namespace {

// Turns a WAV file into a one-pin push source filter. createWavSource reads the whole file, capped
// at 1 GiB. wavSourceFromBytes runs parseWav over a copy and, on success, moves the parsed format
// and sample bytes into a WavSource, which owns them and its single WavPin. The pin points at the
// filter's WavData, offers exactly one PCM media type built from the parsed WAVEFORMATEX and asks
// for one buffer of a half-second chunk. Each produce call copies the next chunk from m_sent,
// stamps its times from the byte rate and delivers it; streamStarting rewinds m_sent to zero.
const GUID CLSID_WavSource = {0x6A1E4F30, 0x3C55, 0x4A8B, {0x9E, 0x21, 0x54, 0x52, 0x56, 0x41, 0x4E, 0x30}};
// Upper bound on the bytes createWavSource keeps in memory; the read stops as soon as the total
// would pass it.
const long long MAX_WAV_BYTES = 1LL << 30;

// Little-endian reads; the top byte is cast before shifting so bit 31 lands in an unsigned value
// rather than in a signed int.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// The parsed result: format holds only the 16 PCM fields with cbSize forced to 0, and samples
// holds the first data chunk cut to whole frames.
struct WavData {
    WAVEFORMATEX format = {};
    std::vector<unsigned char> samples;
};

// Parses a RIFF WAVE PCM file; false with `why` set otherwise.
bool parseWav(const std::vector<unsigned char>& file, WavData* out, std::string* why) {
    // Scratch for the failure messages; %.4s below prints exactly the four id bytes, which are not
    // terminated.
    char text[160];
    if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) != 0 || memcmp(file.data() + 8, "WAVE", 4) != 0) {
        *why = "not a RIFF WAVE file";
        return false;
    }
    size_t end = file.size();
    uint32_t riff = le32(&file[4]);
    // Chunks are walked only up to the RIFF length plus its 8-byte header when that is shorter
    // than the file, so bytes after the RIFF body are ignored; a RIFF length larger than the file
    // is clipped to the file size.
    if ((uint64_t)riff + 8 < end) end = (size_t)riff + 8;
    bool haveFormat = false, haveData = false;
    size_t pos = 12;
    // Each pass needs a full 8-byte header; a trailing partial header just ends the walk.
    while (pos + 8 <= end) {
        uint32_t size = le32(&file[pos + 4]);
        const unsigned char* id = &file[pos];
        size_t body = pos + 8;
        // body never exceeds end here, so end - body cannot wrap, and comparing this way avoids
        // overflowing body + size for a huge 32-bit size.
        if (size > end - body) {
            snprintf(text, sizeof(text), "chunk \"%.4s\" at %zu: size %u runs past the end of the file", (const char*)id,
                     pos, size);
            *why = text;
            return false;
        }
        if (memcmp(id, "fmt ", 4) == 0) {
            if (size < 16) {
                snprintf(text, sizeof(text), "\"fmt \" at %zu: %u bytes, fewer than 16", pos, size);
                *why = text;
                return false;
            }
            const unsigned char* f = &file[body];
            WAVEFORMATEX& w = out->format;
            w.wFormatTag = le16(f);
            w.nChannels = le16(f + 2);
            w.nSamplesPerSec = le32(f + 4);
            w.nAvgBytesPerSec = le32(f + 8);
            w.nBlockAlign = le16(f + 12);
            w.wBitsPerSample = le16(f + 14);
            w.cbSize = 0;
            if (w.wFormatTag != WAVE_FORMAT_PCM) {
                snprintf(text, sizeof(text), "format tag %u is not PCM (1)", w.wFormatTag);
                *why = text;
                return false;
            }
            // Accepted: 1 to 8 channels, 1000 to 384000 Hz, and 8, 16, 24 or 32 bits.
            if (w.nChannels < 1 || w.nChannels > 8 || w.nSamplesPerSec < 1000 || w.nSamplesPerSec > 384000 ||
                (w.wBitsPerSample != 8 && w.wBitsPerSample != 16 && w.wBitsPerSample != 24 &&
                 w.wBitsPerSample != 32)) {
                snprintf(text, sizeof(text), "unsupported PCM layout: %u channels, %u Hz, %u bits", w.nChannels,
                         w.nSamplesPerSec, w.wBitsPerSample);
                *why = text;
                return false;
            }
            // The derived fields must agree exactly: 2 channels of 16 bits give block align 4, and
            // 44100 Hz then needs a byte rate of 176400. This also keeps nBlockAlign at least 1
            // for the modulo below and for WavPin.
            if (w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8 ||
                w.nAvgBytesPerSec != w.nSamplesPerSec * w.nBlockAlign) {
                snprintf(text, sizeof(text), "block align %u or byte rate %u does not match the format", w.nBlockAlign,
                         w.nAvgBytesPerSec);
                *why = text;
                return false;
            }
            haveFormat = true;
        } else if (memcmp(id, "data", 4) == 0 && !haveData) {
            if (!haveFormat) {
                *why = "\"data\" comes before \"fmt \"";
                return false;
            }
            // A trailing partial frame is dropped: a 1003-byte chunk with block align 4 keeps 1000
            // bytes.
            size_t whole = size - size % out->format.nBlockAlign;
            out->samples.assign(file.begin() + (long)body, file.begin() + (long)(body + whole));
            haveData = true;
        }
        // Odd-sized chunk bodies are followed by one pad byte, which is skipped; a position past
        // end simply ends the loop.
        pos = body + size + (size & 1);
    }
    if (!haveFormat || !haveData) {
        *why = !haveFormat ? "no \"fmt \" chunk" : "no \"data\" chunk";
        return false;
    }
    return true;
}

// Output pin that pushes the parsed samples; it borrows the WavData owned by its WavSource.
class WavPin : public PushPin {
public:
    WavPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, WavData* data)
        : PushPin("WAV output", filter, lock, phr, L"Output", GUID_NULL), m_data(data) {
        m_type.InitMediaType();
        m_type.SetType(&MEDIATYPE_Audio);
        m_type.SetSubtype(&MEDIASUBTYPE_PCM);
        m_type.SetFormatType(&FORMAT_WaveFormatEx);
        m_type.SetFormat((const BYTE*)&data->format, sizeof(WAVEFORMATEX));
        m_type.SetSampleSize(data->format.nBlockAlign);
        // Half a second of audio rounded down to whole frames: 176400 bytes per second gives
        // 88200. The zero fallback keeps at least one frame per buffer.
        m_chunk = data->format.nAvgBytesPerSec / 2;
        m_chunk -= m_chunk % data->format.nBlockAlign;
        if (m_chunk == 0) m_chunk = data->format.nBlockAlign;
    }
    // Only the exact type built in the constructor is accepted, so downstream must take this PCM
    // layout unchanged.
    HRESULT CheckMediaType(const CMediaType* type) override { return *type == m_type ? S_OK : S_FALSE; }
    // One type is offered, at position 0.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *type = m_type;
        return S_OK;
    }
    // Asks for one buffer of a full chunk with no alignment or prefix; the connection fails with
    // E_FAIL if the allocator grants no buffer or a smaller one.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
        ALLOCATOR_PROPERTIES want = *properties, got;
        want.cBuffers = 1;
        want.cbBuffer = (long)m_chunk;
        want.cbAlign = 1;
        want.cbPrefix = 0;
        HRESULT hr = allocator->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
        return got.cBuffers >= 1 && got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }

protected:
    // Called at each stream start so a restarted graph plays from the beginning.
    void streamStarting() override { m_sent = 0; }
    HRESULT produce() override {
        // All samples sent: S_FALSE signals that nothing is left.
        if (m_sent >= m_data->samples.size()) return S_FALSE;
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        // A buffer failure while a stop is requested is returned as S_OK rather than as an error.
        if (FAILED(hr)) return stopRequested() ? S_OK : hr;
        BYTE* out = nullptr;
        sample->GetPointer(&out);
        size_t n = m_data->samples.size() - m_sent;
        if (n > m_chunk) n = m_chunk;
        // The piece is the smallest of what remains, the chunk size and the buffer actually
        // granted.
        if (n > (size_t)sample->GetSize()) n = (size_t)sample->GetSize();
        memcpy(out, m_data->samples.data() + m_sent, n);
        sample->SetActualDataLength((long)n);
        // Times are in 100 ns units from byte offsets: at 176400 bytes per second a piece from
        // byte 88200 to 176400 runs from 5000000 to 10000000, that is 0.5 s to 1 s. For files up
        // to 1 GiB the product stays far below 2^64.
        REFERENCE_TIME start = (REFERENCE_TIME)(m_sent * 10000000ull / m_data->format.nAvgBytesPerSec);
        REFERENCE_TIME end = (REFERENCE_TIME)((m_sent + n) * 10000000ull / m_data->format.nAvgBytesPerSec);
        sample->SetTime(&start, &end);
        // Every piece starts on a frame boundary, so each one can be decoded on its own.
        sample->SetSyncPoint(TRUE);
        // The position advances before delivery, so the next produce call continues after this
        // piece whatever Deliver returns.
        m_sent += n;
        Deliver(sample);
        // Drops the reference that GetDeliveryBuffer handed out.
        sample->Release();
        return S_OK;
    }

private:
    WavData* m_data;
    CMediaType m_type;
    size_t m_chunk;
    size_t m_sent = 0;
};

// Filter holding the parsed data and its one pin; m_lock serves as the lock of both.
class WavSource : public CBaseFilter {
public:
    explicit WavSource(WavData data) : CBaseFilter("WAV source", nullptr, &m_lock, CLSID_WavSource), m_data(std::move(data)) {
        HRESULT hr = S_OK;
        // The pin gets a pointer to m_data, which lives as long as the filter.
        m_pin = new WavPin(this, &m_lock, &hr, &m_data);
    }
    ~WavSource() override {
        // The filter is stopped before the pin it drives is deleted.
        Stop();
        delete m_pin;
    }
    int GetPinCount() override { return 1; }
    // Only pin 0 exists.
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

private:
    CCritSec m_lock;
    WavData m_data;
    WavPin* m_pin;
};

}  // namespace

// Parses a copy of the bytes; name is used only in the failure report.
HRESULT wavSourceFromBytes(const unsigned char* bytes, size_t size, const char* name, IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    WavData data;
    std::string why;
    if (!parseWav(std::vector<unsigned char>(bytes, bytes + size), &data, &why)) {
        report("\"%s\": %s", name ? name : "", why.c_str());
        return VFW_E_UNKNOWN_FILE_TYPE;
    }
    // The new filter is returned with one reference, owned by the caller.
    WavSource* s = new WavSource(std::move(data));
    s->AddRef();
    *filter = s;
    return S_OK;
}

HRESULT createWavSource(const std::wstring& file, IBaseFilter** filter) {
    *filter = nullptr;
    // The wide path is narrowed for fopen and for the messages.
    std::string path = narrow(file.c_str());
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) {
        report("\"%s\": the file cannot be opened", path.c_str());
        return VFW_E_UNKNOWN_FILE_TYPE;
    }
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    size_t n;
    bool tooLarge = false;
    // Reads in 64 KiB blocks; a zero-length read ends the loop, whether at end of file or on a
    // read error.
    while ((n = fread(block, 1, sizeof(block), fp)) > 0) {
        if ((long long)(bytes.size() + n) > MAX_WAV_BYTES) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), block, block + n);
    }
    fclose(fp);
    if (tooLarge) {
        report("\"%s\": larger than 1 GiB", path.c_str());
        return VFW_E_UNKNOWN_FILE_TYPE;
    }
    return wavSourceFromBytes(bytes.data(), bytes.size(), path.c_str(), filter);
}

}  // namespace dshow
}  // namespace trv
