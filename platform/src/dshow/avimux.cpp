// The AVI multiplexer and the file writer. The multiplexer writes RIFF "AVI " with a video
// stream ("00db" frames) and an audio stream ("01wb"), interleaved by time, an "idx1" index,
// and the sizes and counts once the graph stops. Past the RIFF limit (1 GiB) the file goes on
// in OpenDML "AVIX" lists: every "movi" list ends with an "ix00"/"ix01" index of its chunks,
// and each stream's "indx" super-index in the header lists them. A gap in the video's sample
// times is filled by writing the previous frame again; a sample not later than the last is
// dropped.
#include <stdio.h>
#include <trv/dshowtest.h>

#include <deque>

#include "dshow/dshowint.h"

namespace trv {
namespace dshow {

namespace {

// The filters report these well-known DirectShow class ids from GetClassID, so the graph sees the
// system's AVI mux and file writer ids.
const GUID CLSID_LayerAviMux = CLSID_AviDest;
const GUID CLSID_LayerFileWriter = CLSID_FileWriter;

// Set by setAviRiffLimit. Zero means writeChunk uses RIFF_LIMIT. writeChunk reads it for every
// chunk, so a change applies from the next chunk on, even in a file being written.
std::atomic<uint64_t> g_riffLimit{0};

// At most this many frames are written again to fill one gap in the sample times.
const long long MAX_GAP_FRAMES = 100000;
// One RIFF list of the file; the next one begins when a chunk would take it past this.
const uint64_t RIFF_LIMIT = 1ull << 30;
// Entries of a stream's super-index: RIFF lists of a file (256 GiB at the default limit).
const unsigned SUPER_ENTRIES = 256;
// The indx chunk has a fixed 24-byte head (longs per entry, subtype, type, entry count, chunk id,
// three reserved longs) plus 16 bytes per slot: 24 + 256 * 16 = 4120. The size does not depend on
// how many slots are used, which keeps the header the same length each time it is built.
const uint32_t INDX_BYTES = 24 + SUPER_ENTRIES * 16;

uint32_t fourcc(const char* c) {
    // The first character goes into the lowest byte, so when u32 writes the value little-endian
    // the four characters appear in the file in the order given.
    return (uint32_t)(unsigned char)c[0] | ((uint32_t)(unsigned char)c[1] << 8) |
           ((uint32_t)(unsigned char)c[2] << 16) | ((uint32_t)(unsigned char)c[3] << 24);
}

// Little-endian bytes of a header being built.
struct Bytes {
    std::vector<unsigned char> b;
    void u32(uint32_t v) {
        // Appends the least significant byte first, as RIFF wants.
        for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (8 * i)));
    }
    void u16(uint16_t v) {
        b.push_back((unsigned char)v);
        b.push_back((unsigned char)(v >> 8));
    }
    void cc(const char* c) { u32(fourcc(c)); }
    void raw(const void* p, size_t n) { b.insert(b.end(), (const unsigned char*)p, (const unsigned char*)p + n); }
    // Overwrites four bytes already appended. It patches a size once the bytes after it are known,
    // so offset + 4 must not exceed b.size().
    void at(size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[offset + i] = (unsigned char)(v >> (8 * i));
    }
};

class AviMux;

// Input pin of the mux. Each sample accepted by the base Receive goes to the mux's videoSample or
// audioSample, depending on the kind fixed at construction.
class MuxInput : public CBaseInputPin {
public:
    MuxInput(AviMux* mux, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video);
    HRESULT CheckMediaType(const CMediaType* type) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    const CMediaType& type() const { return m_mt; }

private:
    AviMux* m_mux;
    bool m_video;
};

// The mux delivers no samples on this pin. The file is written through the connected filter's
// IFileTargetInternal, which target() looks up.
class MuxOutput : public CBaseOutputPin {
public:
    MuxOutput(AviMux* mux, CCritSec* lock, HRESULT* phr) : CBaseOutputPin("AVI output", (CBaseFilter*)mux, lock, phr, L"AVI Out") {}
    HRESULT CheckMediaType(const CMediaType* type) override {
        return type->majortype == MEDIATYPE_Stream && type->subtype == MEDIASUBTYPE_Avi ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        type->InitMediaType();
        type->SetType(&MEDIATYPE_Stream);
        type->SetSubtype(&MEDIASUBTYPE_Avi);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
        ALLOCATOR_PROPERTIES want = *properties, got;
        // One 1-byte buffer is enough to pass the allocator handshake, because Commit refuses a
        // zero buffer size.
        want.cBuffers = 1;
        want.cbBuffer = 1;  // the file goes through the writer's own calls
        want.cbAlign = 1;
        want.cbPrefix = 0;
        return allocator->SetProperties(&want, &got);
    }
    // The file writer at the other end, with a reference, or null.
    IFileTargetInternal* target() {
        // QueryPinInfo adds a reference to the owning filter, which is dropped once QueryInterface
        // has run. The pointer returned carries the QueryInterface reference, and begin and finish
        // release it.
        if (!m_Connected) return nullptr;
        PIN_INFO info;
        if (FAILED(m_Connected->QueryPinInfo(&info)) || !info.pFilter) return nullptr;
        IFileTargetInternal* t = nullptr;
        info.pFilter->QueryInterface(IID_IFileTargetInternal, (void**)&t);
        info.pFilter->Release();
        return t;
    }
};

struct IndexEntry {
    // One idx1 record. offset counts from the "movi" code of the first RIFF list, and flags 0x10
    // marks a key frame.
    uint32_t id, flags, offset, size;
};
// A chunk of the current RIFF list as its ix index records it. Every call in this file passes key
// as true, so bit 31 stays clear.
struct ChunkEntry {
    uint64_t data;  // file offset of the chunk's data
    uint32_t size;  // bit 31: not a key frame
};
struct SuperEntry {
    // Points at one ix chunk: its file offset, its byte size, and its duration in frames for video
    // or in blocks for audio.
    uint64_t offset;
    uint32_t size, duration;
};

// Pause from Stopped runs begin, which opens the file and writes a header with zero counts.
// Samples then arrive on the streaming threads under m_write. Stop runs finish, which closes the
// last list and writes the final header over the first one at offset 0.
class AviMux : public CBaseFilter {
public:
    AviMux() : CBaseFilter("AVI Mux", nullptr, &m_lock, CLSID_LayerAviMux) {
        HRESULT hr = S_OK;
        m_video = new MuxInput(this, &m_lock, &hr, L"Input 01", true);
        m_audio = new MuxInput(this, &m_lock, &hr, L"Input 02", false);
        m_output = new MuxOutput(this, &m_lock, &hr);
    }
    ~AviMux() override {
        // Stopping here finishes a file that is still open, so its sizes and indices get written.
        Stop();
        delete m_video;
        delete m_audio;
        delete m_output;
    }
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override {
        return n == 0 ? (CBasePin*)m_video : n == 1 ? (CBasePin*)m_audio : n == 2 ? (CBasePin*)m_output : nullptr;
    }
    STDMETHODIMP Pause() override {
        CAutoLock lock(&m_lock);
        // begin runs only on the move out of Stopped, so a Pause that follows Run does not start
        // the file again.
        if (m_State == State_Stopped) begin();
        return CBaseFilter::Pause();
    }
    STDMETHODIMP Stop() override {
        CAutoLock lock(&m_lock);
        // The base Stop marks the filter stopped first. Any later Receive then fails in
        // CBaseInputPin::Receive, and finish waits on m_write for a sample already being written.
        HRESULT hr = CBaseFilter::Stop();
        finish();
        return hr;
    }

    HRESULT videoSample(IMediaSample* sample);
    HRESULT audioSample(IMediaSample* sample);

private:
    void begin();
    void finish();
    std::vector<unsigned char> header();
    bool writeChunk(int stream, const unsigned char* data, size_t size, bool key);
    void closeMovi();
    bool nextRiff();
    uint64_t closingBytes() const;
    void writeAudioUntil(REFERENCE_TIME time);
    bool write(const void* data, size_t size);

    CCritSec m_lock;
    MuxInput* m_video;
    MuxInput* m_audio;
    MuxOutput* m_output;

    std::mutex m_write;  // streaming threads deliver into the file under this
    IFileTargetInternal* m_file = nullptr;
    bool m_hasVideo = false, m_hasAudio = false, m_full = false, m_reportedLate = false;
    CMediaType m_videoType, m_audioType;
    // Measured in 100 ns units: 400000 is 40 ms, which is 25 frames per second. begin uses it when
    // the video type gives no frame time.
    REFERENCE_TIME m_frameTime = 400000;
    // m_pos is where the next write goes. m_moviStart is the offset of the current list's "movi"
    // code, and m_riffStart is the offset of its "RIFF" code.
    uint64_t m_pos = 0, m_moviStart = 0, m_riffStart = 0;
    uint32_t m_firstRiffSize = 0, m_firstRiffFrames = 0;
    // Number of the current RIFF list. 0 is the "AVI " list, and only that one gets idx1 entries.
    int m_riff = 0;
    std::vector<ChunkEntry> m_chunks[2];  // of the current RIFF list, per stream
    std::vector<SuperEntry> m_super[2];
    uint64_t m_riffAudioBytes = 0;
    // Frame number the next video sample should have. A sample that rounds to a lower number is
    // dropped.
    long long m_nextFrame = 0;
    // Copy of the last video frame written, used to fill gaps. It is empty before the first frame,
    // and then gaps are not filled.
    std::vector<unsigned char> m_previous;
    uint32_t m_frames = 0, m_maxChunk = 0;
    uint64_t m_audioBytes = 0;
    struct AudioChunk {
        REFERENCE_TIME start;
        std::vector<unsigned char> data;
    };
    // Audio waits here until the video has passed its start time, which interleaves the two
    // streams. Without video it is written at once, and finish flushes whatever is left.
    std::deque<AudioChunk> m_audioQueue;
    std::vector<IndexEntry> m_index;
};

MuxInput::MuxInput(AviMux* mux, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video)
    : CBaseInputPin("AVI input", mux, lock, phr, name), m_mux(mux), m_video(video) {}

HRESULT MuxInput::CheckMediaType(const CMediaType* type) {
    if (m_video) {
        // Video must be uncompressed RGB24 or RGB32, with width 1 to 16384 and a nonzero height
        // within ±16384. A negative height marks a top-down image.
        const VIDEOINFOHEADER* vih = videoInfo(*type);
        if (type->majortype != MEDIATYPE_Video || !vih) return S_FALSE;
        const BITMAPINFOHEADER& b = vih->bmiHeader;
        bool rgb = (type->subtype == MEDIASUBTYPE_RGB24 && b.biBitCount == 24) ||
                   (type->subtype == MEDIASUBTYPE_RGB32 && b.biBitCount == 32);
        if (!rgb || b.biCompression != BI_RGB || b.biWidth <= 0 || b.biWidth > 16384 || b.biHeight == 0 ||
            b.biHeight > 16384 || b.biHeight < -16384)
            return S_FALSE;
        return S_OK;
    }
    if (type->majortype != MEDIATYPE_Audio || type->formattype != FORMAT_WaveFormatEx || !type->pbFormat ||
        type->cbFormat < 16)
        return S_FALSE;
    WAVEFORMATEX w = {};
    // Copies at most sizeof(WAVEFORMATEX). A 16-byte format leaves cbSize at zero from the
    // initializer.
    memcpy(&w, type->pbFormat, type->cbFormat < sizeof(w) ? type->cbFormat : sizeof(w));
    // nBlockAlign > 0 here is what lets header and closeMovi divide by it.
    return w.wFormatTag == WAVE_FORMAT_PCM && w.nBlockAlign > 0 && w.nChannels > 0 ? S_OK : S_FALSE;
}

STDMETHODIMP MuxInput::Receive(IMediaSample* sample) {
    // The base Receive refuses samples while the filter is stopped or the pin is unconnected, so
    // the mux only sees samples between begin and finish.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_video ? m_mux->videoSample(sample) : m_mux->audioSample(sample);
}

bool AviMux::write(const void* data, size_t size) {
    // m_pos moves only when the write succeeds, so after a failure the chunk offsets still
    // describe what is on disk.
    if (!m_file || !m_file->writeAt(m_pos, data, size)) return false;
    m_pos += size;
    return true;
}

std::vector<unsigned char> AviMux::header() {
    // Built twice: begin writes it with zero counts, and finish writes it again at offset 0 with
    // the final ones. Its length must be the same both times, because the movi list starts right
    // after it.
    Bytes h;
    const VIDEOINFOHEADER* vih = m_hasVideo ? videoInfo(m_videoType) : nullptr;
    WAVEFORMATEX wf = {};
    if (m_hasAudio)
        memcpy(&wf, m_audioType.pbFormat, m_audioType.cbFormat < sizeof(wf) ? m_audioType.cbFormat : sizeof(wf));
    // strf below writes only 18 bytes of the format, so cbSize must say no extra bytes follow.
    wf.cbSize = 0;
    uint32_t streams = (m_hasVideo ? 1 : 0) + (m_hasAudio ? 1 : 0);
    uint32_t width = vih ? (uint32_t)vih->bmiHeader.biWidth : 0;
    uint32_t height = vih ? (uint32_t)std::abs(vih->bmiHeader.biHeight) : 0;
    h.cc("RIFF");
    h.u32(0);  // patched at the end
    h.cc("AVI ");
    h.cc("LIST");
    size_t hdrlSize = h.b.size();
    h.u32(0);
    h.cc("hdrl");
    h.cc("avih");
    h.u32(56);
    // 100 ns units to microseconds: 400000 becomes 40000.
    h.u32(m_hasVideo ? (uint32_t)(m_frameTime / 10) : 0);  // microseconds per frame
    double seconds = m_hasVideo ? (double)m_frames * (double)m_frameTime / 1e7 : 0;
    // Bytes from the current "movi" code to the end, divided by the video's length. For example,
    // 250 frames at 400000 is 10 s, and 20,000,000 bytes gives 2,000,000.
    h.u32(seconds > 0 ? (uint32_t)((double)(m_pos - m_moviStart) / seconds) : 0);  // max bytes per second
    h.u32(0);                                                                  // padding granularity
    h.u32(0x10 | 0x100);                                                       // has index, interleaved
    h.u32(m_riff == 0 ? m_frames : m_firstRiffFrames);  // frames of the first RIFF list
    h.u32(0);
    h.u32(streams);
    h.u32(m_maxChunk);
    h.u32(width);
    h.u32(height);
    for (int i = 0; i < 4; ++i) h.u32(0);
    // Writes every one of the SUPER_ENTRIES slots, with zeros past the used ones, so the chunk is
    // always INDX_BYTES long.
    auto superIndex = [&](int stream, const char* id) {
        h.cc("indx");
        h.u32(INDX_BYTES);
        h.u16(4);  // longs per entry
        h.b.push_back(0);
        h.b.push_back(0);  // an index of indexes
        h.u32((uint32_t)m_super[stream].size());
        h.cc(id);
        for (int i = 0; i < 3; ++i) h.u32(0);
        for (unsigned i = 0; i < SUPER_ENTRIES; ++i) {
            SuperEntry e = i < m_super[stream].size() ? m_super[stream][i] : SuperEntry{0, 0, 0};
            h.u32((uint32_t)e.offset);
            h.u32((uint32_t)(e.offset >> 32));
            h.u32(e.size);
            h.u32(e.duration);
        }
    };
    auto rect = [&](uint16_t w, uint16_t hh) {
        h.u16(0);
        h.u16(0);
        h.u16(w);
        h.u16(hh);
    };
    if (m_hasVideo) {
        h.cc("LIST");
        // "strl" (4) + strh with its head (8 + 56) + strf with its head (8 + 40) + indx with its
        // head (8 + INDX_BYTES).
        h.u32(4 + 64 + 48 + 8 + INDX_BYTES);
        h.cc("strl");
        h.cc("strh");
        h.u32(56);
        h.cc("vids");
        h.u32(0);  // handler: uncompressed
        h.u32(0);
        h.u32(0);  // priority, language
        h.u32(0);  // initial frames
        // Scale m_frameTime over rate 10,000,000 gives frames per second: 10,000,000 / 400000 =
        // 25.
        h.u32((uint32_t)m_frameTime);
        h.u32(10000000);
        h.u32(0);
        h.u32(m_frames);
        // Suggested buffer is the image size. Then comes quality -1 (default) and sample size 0,
        // meaning each chunk is one frame.
        h.u32(vih->bmiHeader.biSizeImage);
        h.u32(0xFFFFFFFFu);
        h.u32(0);
        rect((uint16_t)width, (uint16_t)height);
        h.cc("strf");
        h.u32(40);
        h.raw(&vih->bmiHeader, 40);
        superIndex(0, "00db");
    }
    if (m_hasAudio) {
        h.cc("LIST");
        // The same layout as the video list, but strf holds 18 bytes of WAVEFORMATEX.
        h.u32(4 + 64 + 26 + 8 + INDX_BYTES);
        h.cc("strl");
        h.cc("strh");
        h.u32(56);
        h.cc("auds");
        h.u32(0);
        h.u32(0);
        h.u32(0);
        h.u32(0);
        // Scale is nBlockAlign and rate is nAvgBytesPerSec, so the rate counts blocks per second.
        // For 16-bit stereo at 44100 Hz that is 176400 / 4 = 44100.
        h.u32(wf.nBlockAlign);
        h.u32(wf.nAvgBytesPerSec);
        h.u32(0);
        // The length in blocks. Bytes left over from a partial block are not counted.
        h.u32((uint32_t)(m_audioBytes / wf.nBlockAlign));
        h.u32(wf.nAvgBytesPerSec);
        h.u32(0xFFFFFFFFu);
        h.u32(wf.nBlockAlign);
        rect(0, 0);
        h.cc("strf");
        h.u32(18);
        h.raw(&wf, 18);
        // Audio alone is stream 0, so its chunks are "00wb", matching the ids writeChunk and
        // closeMovi make.
        superIndex(1, m_hasVideo ? "01wb" : "00wb");
    }
    h.cc("LIST");
    // "odml" (4) + the dmlh head (8) + its 248 bytes: the total frame count and 61 reserved longs.
    h.u32(4 + 8 + 248);
    h.cc("odml");
    h.cc("dmlh");
    h.u32(248);
    h.u32(m_frames);  // frames of the whole file
    for (int i = 0; i < 61; ++i) h.u32(0);
    // The hdrl size counts everything after its own size field, up to the end of the header.
    h.at(hdrlSize, (uint32_t)(h.b.size() - hdrlSize - 4));
    // Zero until closeMovi has closed the first list, so the header begin writes has no RIFF size
    // yet.
    h.at(4, m_firstRiffSize);
    return h.b;
}

void AviMux::begin() {
    std::lock_guard<std::mutex> lock(m_write);
    // A target still held from an earlier run is released before the connected one is taken.
    if (m_file) m_file->Release();
    m_file = m_output->target();
    m_hasVideo = m_video->IsConnected();
    m_hasAudio = m_audio->IsConnected();
    if (m_hasVideo) {
        m_videoType = m_video->type();
        const VIDEOINFOHEADER* vih = videoInfo(m_videoType);
        m_frameTime = vih && vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 400000;
    }
    if (m_hasAudio) m_audioType = m_audio->type();
    m_pos = 0;
    m_frames = m_maxChunk = 0;
    m_audioBytes = 0;
    m_nextFrame = 0;
    m_full = m_reportedLate = false;
    m_previous.clear();
    m_audioQueue.clear();
    m_index.clear();
    m_riff = 0;
    m_riffStart = 0;
    m_firstRiffSize = m_firstRiffFrames = 0;
    m_riffAudioBytes = 0;
    for (int i = 0; i < 2; ++i) {
        m_chunks[i].clear();
        m_super[i].clear();
    }
    // Without a connected writer, or if the file cannot be opened, m_file stays null and both
    // sample handlers accept samples without writing anything.
    if (!m_file) return;
    if (!m_file->openFile()) {
        m_file->Release();
        m_file = nullptr;
        return;
    }
    // A header with zero counts holds the place; finish rewrites it at offset 0 at the same
    // length.
    std::vector<unsigned char> h = header();
    write(h.data(), h.size());
    Bytes movi;
    movi.cc("LIST");
    movi.u32(0);
    movi.cc("movi");
    // The offset after "LIST" and its size field.
    m_moviStart = m_pos + 8;  // the "movi" code: index offsets count from it
    write(movi.b.data(), movi.b.size());
}

// What closing the current RIFF list writes: the chunk indices and, in the first, "idx1".
uint64_t AviMux::closingBytes() const {
    uint64_t bytes = 0;
    // Each stream's ix chunk takes 8 + 24 + 8 bytes per entry, and idx1 takes 8 + 16 per entry.
    // The +1 counts the chunk about to be added, and empty streams are counted too, so this never
    // falls short. For example, 100 video chunks and no audio give 840 + 40 = 880, plus idx1 in
    // the first list.
    for (int i = 0; i < 2; ++i) bytes += 32 + 8 * (uint64_t)(m_chunks[i].size() + 1);
    if (m_riff == 0) bytes += 8 + 16 * (uint64_t)(m_index.size() + 1);
    return bytes;
}

bool AviMux::writeChunk(int stream, const unsigned char* data, size_t size, bool key) {
    // Once m_full is set, no later chunk of this run is written.
    if (!m_file || m_full) return false;
    uint64_t limit = g_riffLimit ? g_riffLimit.load() : RIFF_LIMIT;
    // The 8-byte chunk head, the data and one pad byte for an odd size: a size of 5 takes 14
    // bytes.
    uint64_t total = 8 + (uint64_t)size + (size & 1);
    bool empty = m_chunks[0].empty() && m_chunks[1].empty();
    // A list that holds no chunks is never closed, so one chunk bigger than the limit still goes
    // into a fresh list. nextRiff fails only when a super-index has no free slot.
    if (!empty && m_pos - m_riffStart + total + closingBytes() > limit && !nextRiff()) {
        report("AVI multiplexer: the file has %u RIFF lists, its most; later samples are not written", SUPER_ENTRIES);
        m_full = true;
        return false;
    }
    char id[5];
    // Video is "00db". Audio is "01wb" next to video and "00wb" alone.
    snprintf(id, sizeof(id), "%02d%s", (stream == 1 && m_hasVideo) ? 1 : 0, stream == 0 ? "db" : "wb");
    Bytes c;
    c.cc(id);
    c.u32((uint32_t)size);
    // Counted from the "movi" code, as idx1 entries are.
    uint32_t offset = (uint32_t)(m_pos - m_moviStart);
    if (!write(c.b.data(), 8)) return false;
    // ix entries point at the data past the 8-byte chunk head, not at the head itself.
    uint64_t at = m_pos;
    if (!write(data, size)) return false;
    // RIFF chunks start on even offsets. The size field keeps the real, odd size.
    if (size & 1) {
        unsigned char pad = 0;
        write(&pad, 1);
    }
    m_chunks[stream].push_back({at, (uint32_t)size | (key ? 0u : 0x80000000u)});
    // Only the first RIFF list gets idx1 entries. The later lists are found through the ix and
    // indx indices alone.
    if (m_riff == 0) m_index.push_back({fourcc(id), key ? 0x10u : 0u, offset, (uint32_t)size});
    if (size > m_maxChunk) m_maxChunk = (uint32_t)size;
    // Totals this list's audio for the duration of its super-index entry.
    if (stream == 1) m_riffAudioBytes += size;
    return true;
}

void AviMux::closeMovi() {
    WAVEFORMATEX wf = {};
    if (m_hasAudio)
        memcpy(&wf, m_audioType.pbFormat, m_audioType.cbFormat < sizeof(wf) ? m_audioType.cbFormat : sizeof(wf));
    // For each stream with chunks in this list, writes an ix chunk inside the movi list and
    // records it in that stream's super-index. Then it patches the movi and RIFF sizes and, in the
    // first list only, appends idx1 after the movi list.
    for (int stream = 0; stream < 2; ++stream) {
        std::vector<ChunkEntry>& chunks = m_chunks[stream];
        if (chunks.empty()) continue;
        char id[5];
        snprintf(id, sizeof(id), "%02d%s", (stream == 1 && m_hasVideo) ? 1 : 0, stream == 0 ? "db" : "wb");
        char ix[5];
        snprintf(ix, sizeof(ix), "ix%.2s", id);
        Bytes c;
        c.cc(ix);
        // The 24-byte head plus 8 bytes per entry, not counting the 8-byte chunk head.
        c.u32((uint32_t)(24 + 8 * chunks.size()));
        c.u16(2);  // longs per entry
        c.b.push_back(0);
        c.b.push_back(1);  // an index of chunks
        c.u32((uint32_t)chunks.size());
        c.cc(id);
        // The base offset is 64-bit. Entries hold offsets from it to each chunk's data, which fit
        // in 32 bits within one list.
        c.u32((uint32_t)m_moviStart);
        c.u32((uint32_t)(m_moviStart >> 32));
        c.u32(0);
        for (const ChunkEntry& e : chunks) {
            c.u32((uint32_t)(e.data - m_moviStart));
            c.u32(e.size);
        }
        // Video counts one frame per chunk. Audio counts whole blocks: 176400 bytes at block size
        // 4 is 44100.
        uint32_t duration = stream == 0 ? (uint32_t)chunks.size()
                                        : (uint32_t)(wf.nBlockAlign ? m_riffAudioBytes / wf.nBlockAlign : 0);
        // nextRiff refuses a new list once either super-index is full, so this test only guards
        // the last list.
        if (m_super[stream].size() < SUPER_ENTRIES) m_super[stream].push_back({m_pos, (uint32_t)c.b.size(), duration});
        write(c.b.data(), c.b.size());
        chunks.clear();
    }
    m_riffAudioBytes = 0;
    Bytes movi;
    // Measured from "movi" to the end, so the ix chunks just written count as part of the movi
    // list.
    movi.u32((uint32_t)(m_pos - m_moviStart));
    // writeAt leaves m_pos at the end of the file, where the next write goes.
    m_file->writeAt(m_moviStart - 4, movi.b.data(), 4);
    if (m_riff == 0) {
        Bytes idx;
        idx.cc("idx1");
        idx.u32((uint32_t)(m_index.size() * 16));
        for (const IndexEntry& e : m_index) {
            idx.u32(e.id);
            idx.u32(e.flags);
            idx.u32(e.offset);
            idx.u32(e.size);
        }
        write(idx.b.data(), idx.b.size());
        m_firstRiffFrames = m_frames;
    }
    // The RIFF size leaves out the 8 bytes of "RIFF" and the size field itself.
    uint32_t riffSize = (uint32_t)(m_pos - m_riffStart - 8);
    if (m_riff == 0) m_firstRiffSize = riffSize;
    Bytes size;
    size.u32(riffSize);
    m_file->writeAt(m_riffStart + 4, size.b.data(), 4);
}

bool AviMux::nextRiff() {
    // When either super-index has no slot left, the current list stays open and writeChunk marks
    // the file full.
    if (m_super[0].size() >= SUPER_ENTRIES || m_super[1].size() >= SUPER_ENTRIES) return false;
    closeMovi();
    ++m_riff;
    m_riffStart = m_pos;
    Bytes h;
    h.cc("RIFF");
    h.u32(0);
    h.cc("AVIX");
    h.cc("LIST");
    h.u32(0);
    h.cc("movi");
    // "RIFF", size, "AVIX", "LIST" and size take 20 bytes before the "movi" code. m_pos still
    // equals m_riffStart here.
    m_moviStart = m_pos + 20;
    return write(h.b.data(), h.b.size());
}

void AviMux::writeAudioUntil(REFERENCE_TIME time) {
    // Writes queued chunks that start before time, in order of arrival. A chunk whose write fails
    // is still dropped, and its bytes are not counted.
    while (!m_audioQueue.empty() && m_audioQueue.front().start < time) {
        AudioChunk& c = m_audioQueue.front();
        if (writeChunk(1, c.data.data(), c.data.size(), true)) m_audioBytes += c.data.size();
        m_audioQueue.pop_front();
    }
}

HRESULT AviMux::videoSample(IMediaSample* sample) {
    std::lock_guard<std::mutex> lock(m_write);
    if (!m_file) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    long length = sample->GetActualDataLength();
    // A length that is negative or larger than the buffer falls back to the whole buffer.
    if (length < 0 || length > sample->GetSize()) length = sample->GetSize();
    REFERENCE_TIME start = 0, end = 0;
    long long frame = m_nextFrame;
    // Rounds to the nearest frame: a start of 1,000,000 at 400000 gives (1,000,000 + 200,000) /
    // 400,000 = 3. A sample without a time takes the next number.
    if (sample->GetTime(&start, &end) == S_OK) frame = (start + m_frameTime / 2) / m_frameTime;
    if (frame < m_nextFrame) {
        // Reported once per run. m_reportedLate is reset in begin.
        if (!m_reportedLate) {
            report("AVI multiplexer: a video sample at %lld is not later than the last; such samples are dropped",
                   (long long)start);
            m_reportedLate = true;
        }
        return S_OK;
    }
    if (frame - m_nextFrame > MAX_GAP_FRAMES) {
        report("AVI multiplexer: a gap of %lld frames is not filled", frame - m_nextFrame);
        // The frames skipped in a gap this large stay empty, and numbering goes on from the new
        // frame.
        m_nextFrame = frame;
    }
    // Repeats the last frame up to the new one. With m_nextFrame 5 and frame 8, frames 5, 6 and 7
    // are copies, then 8 is written. Before the first frame there is nothing to repeat.
    while (m_nextFrame < frame && !m_previous.empty()) {
        // Audio starting before frame n's end is written ahead of frame n, which keeps the two
        // streams interleaved by time.
        writeAudioUntil((m_nextFrame + 1) * m_frameTime);
        if (writeChunk(0, m_previous.data(), m_previous.size(), true)) ++m_frames;
        ++m_nextFrame;
    }
    writeAudioUntil((frame + 1) * m_frameTime);
    if (writeChunk(0, data, (size_t)length, true)) ++m_frames;
    // Kept even when the write failed, so gaps are filled from the last frame received.
    m_previous.assign(data, data + length);
    m_nextFrame = frame + 1;
    return S_OK;
}

HRESULT AviMux::audioSample(IMediaSample* sample) {
    std::lock_guard<std::mutex> lock(m_write);
    if (!m_file) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    long length = sample->GetActualDataLength();
    if (length < 0 || length > sample->GetSize()) length = sample->GetSize();
    REFERENCE_TIME start = 0, end = 0;
    // Audio without a time counts as starting at 0, so it goes out ahead of the next video frame.
    if (sample->GetTime(&start, &end) != S_OK) start = 0;
    m_audioQueue.push_back({start, std::vector<unsigned char>(data, data + length)});
    // With video connected, audio waits in the queue until video passes its time.
    if (!m_hasVideo) writeAudioUntil(INT64_MAX);
    return S_OK;
}

void AviMux::finish() {
    std::lock_guard<std::mutex> lock(m_write);
    if (!m_file) return;
    // Audio still queued, even audio later than the last video frame, is written before the last
    // list closes.
    writeAudioUntil(INT64_MAX);
    closeMovi();
    std::vector<unsigned char> h = header();
    // Same length as the header from begin, so it overwrites exactly that one.
    m_file->writeAt(0, h.data(), h.size());
    m_file->closeFile();
    m_file->Release();
    m_file = nullptr;
    m_previous.clear();
    m_audioQueue.clear();
    m_index.clear();
}

// ---- the file writer ------------------------------------------------------------------------

class FileWriter;

class WriterInput : public CBaseInputPin {
public:
    // Takes any stream type. All data comes through IFileTargetInternal calls, not samples.
    WriterInput(CBaseFilter* filter, CCritSec* lock, HRESULT* phr) : CBaseInputPin("File writer input", filter, lock, phr, L"in") {}
    HRESULT CheckMediaType(const CMediaType* type) override {
        return type->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
};

class FileWriter : public CBaseFilter, public IFileSinkFilter, public IFileTargetInternal {
public:
    explicit FileWriter(const std::wstring& file)
        : CBaseFilter("File writer", nullptr, &m_lock, CLSID_LayerFileWriter), m_name(file) {
        HRESULT hr = S_OK;
        m_input = new WriterInput(this, &m_lock, &hr);
    }
    ~FileWriter() override {
        Stop();
        closeFile();
        delete m_input;
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), object);
        if (iid == IID_IFileTargetInternal) return GetInterface(static_cast<IFileTargetInternal*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_input : nullptr; }

    STDMETHODIMP SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
        // The new name is used at the next openFile. The media type argument is ignored.
        if (!file) return E_POINTER;
        CAutoLock lock(&m_lock);
        m_name = file;
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* type) override {
        if (!file) return E_POINTER;
        *file = (LPOLESTR)CoTaskMemAlloc((m_name.size() + 1) * sizeof(OLECHAR));
        if (!*file) return E_OUTOFMEMORY;
        memcpy(*file, m_name.c_str(), (m_name.size() + 1) * sizeof(OLECHAR));
        if (type) {
            memset(type, 0, sizeof(*type));
            type->majortype = MEDIATYPE_Stream;
            type->subtype = MEDIASUBTYPE_Avi;
        }
        return S_OK;
    }

    bool openFile() override {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        // A file left open is closed first. "wb" truncates an existing file.
        if (m_fp) fclose(m_fp);
        std::string path = narrow(m_name.c_str());
        m_fp = fopen(path.c_str(), "wb");
        if (!m_fp) report("file writer: cannot create \"%s\"", path.c_str());
        return m_fp != nullptr;
    }
    bool writeAt(uint64_t offset, const void* data, size_t size) override {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        // Each call seeks, so header patches and appends can be mixed freely. A size of 0 only
        // seeks.
        if (!m_fp || fseeko(m_fp, (off_t)offset, SEEK_SET) != 0) return false;
        if (size && fwrite(data, 1, size, m_fp) != size) {
            // Reported once for the writer's whole life, because m_reported is never reset.
            if (!m_reported) report("file writer: writing \"%s\" failed", narrow(m_name.c_str()).c_str());
            m_reported = true;
            return false;
        }
        return true;
    }
    void closeFile() override {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        if (m_fp) fclose(m_fp);
        m_fp = nullptr;
    }

private:
    CCritSec m_lock;
    WriterInput* m_input;
    std::wstring m_name;
    std::mutex m_fileMutex;
    FILE* m_fp = nullptr;
    bool m_reported = false;
};

}  // namespace

// Applies to every mux, from its next chunk on. Zero goes back to RIFF_LIMIT.
void setAviRiffLimit(uint64_t bytes) { g_riffLimit = bytes; }

IBaseFilter* createAviMux() {
    // The caller gets the only reference.
    AviMux* m = new AviMux();
    m->AddRef();
    return m;
}

IBaseFilter* createFileWriter(const std::wstring& file) {
    FileWriter* w = new FileWriter(file);
    w->AddRef();
    return static_cast<IBaseFilter*>(w);
}

}  // namespace dshow
}  // namespace trv
