/*
 * Plays decoded channels through DirectSound in two ways. StaticBufferDSound decodes a whole sound
 * into one DirectSound buffer at create, in several threads when it is long and its channel can be
 * opened part-way, else in one pass that fills any shortfall with silence; when DirectSound fails
 * the object stays usable but silent. StreamingBufferDSound uses that buffer as a looping ring of
 * segments: create fills the whole ring, then a refill thread, woken by an event or a timeout,
 * writes new decoded blocks into segments the play cursor has left. Stop ends playback before the
 * thread is joined and the interfaces are released.
 */
#include "sound/soundbufferdsound.h"

#include <math.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/binfile/report.h"
#include "sound/soundchannel.h"
#include "sound/sounddevice.h"

namespace {

// Size of each read in the initial fill, and of the staging array each fill thread allocates.
const int FILL_BLOCK = 16384;
// Bytes read and written per step of a streaming refill; also the size of each silent block once
// the channel ends.
const int REFILL_BLOCK = 4096;
// Longest the refill thread sleeps between passes when no wake arrives.
const DWORD REFILL_WAIT_MS = 100;
// A full turn in radians (M_PI is no standard name: not every C library defines it).
const double TWO_PI = 6.283185307179586;
// Decoder errors in a row after which the channel counts as failed: the rest is silence.
const int MAX_READ_ERRORS = 64;
// A long sound is decoded in parts at once: one a core, at most 4, of at least 1 MiB.
const int MAX_FILL_PARTS = 4;
const int MIN_PART_BYTES = 1 << 20;

int defaultFillParts() {
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when unknown, giving 1; 8 cores give 4, 2 cores give 2.
    return cores < 1 ? 1 : (cores > (unsigned)MAX_FILL_PARTS ? MAX_FILL_PARTS : (int)cores);
}

// Atomic so setFillParts may change them from any thread; each fill reads them once at its start.
std::atomic<int> g_fillParts{defaultFillParts()};
std::atomic<int> g_minPartBytes{MIN_PART_BYTES};

// The channel's name as a message quotes it.
std::string nameOf(SoundChannel* channel) {
    return channel ? quotedName(channel->getName().c_str()) : "sound";
}

void releaseInterface(IUnknown* object) {
    if (object) object->Release();
}

}  // namespace

// --- StaticBufferDSound ---------------------------------------------------------------------

StaticBufferDSound::StaticBufferDSound()
    : m_ds(nullptr),
      m_buffer(nullptr),
      m_size(0),
      m_buffer3D(nullptr),
      m_channelFailed(false),
      m_filled(0) {
    // DirectSound checks dwSize, so it is set right after zeroing, even before create runs.
    memset(&m_params, 0, sizeof(m_params));
    m_params.dwSize = sizeof(m_params);
    memset(&m_format, 0, sizeof(m_format));
}

StaticBufferDSound::~StaticBufferDSound() {
    if (m_buffer) m_buffer->Stop();
    // The references this buffer holds: one on each interface.
    releaseInterface(m_buffer3D);
    releaseInterface(m_buffer);
}

int StaticBufferDSound::readChannel(void* destination, int bytes) {
    return readFrom(m_channel, destination, bytes);
}

int StaticBufferDSound::readFrom(SoundChannel* channel, void* destination, int bytes) {
    // The channel's read lock serialises reads from any thread; a count above the request is
    // clamped, while a negative error passes through.
    std::lock_guard<std::mutex> guard(channel->readLock());
    int n = channel->read(destination, bytes);
    return n > bytes ? bytes : n;
}

void StaticBufferDSound::setFillParts(int maxParts, int minPartBytes) {
    // Zero or negative restores the defaults: setFillParts(0, 0) gives one part a core, at most 4,
    // of at least 1 MiB.
    g_fillParts = maxParts > 0 ? maxParts : defaultFillParts();
    g_minPartBytes = minPartBytes > 0 ? minPartBytes : MIN_PART_BYTES;
}

bool StaticBufferDSound::create(IDirectSound8* ds, SoundChannel* channel, int bytes, bool is3D) {
    m_size = bytes;
    m_channel = channel;
    // Only a null channel or a multi-channel 3-D sound fail here, since 3-D needs mono; every
    // later DirectSound failure is reported, leaves a silent object, and create still returns
    // true.
    if (!channel || (channel->getChannels() > 1 && is3D)) return false;
    m_ds = ds;
    m_buffer = nullptr;
    m_buffer3D = nullptr;
    memset(&m_params, 0, sizeof(m_params));
    m_params.dwSize = sizeof(m_params);

    memset(&m_format, 0, sizeof(m_format));
    m_format.wFormatTag = WAVE_FORMAT_PCM;
    m_format.nChannels = (WORD)channel->getChannels();
    m_format.nSamplesPerSec = (DWORD)channel->getSampleRate();
    m_format.wBitsPerSample = (WORD)channel->getBitsPerSample();
    // e.g. stereo 16-bit at 44100 Hz: block align 2 * 2 = 4 bytes, 176400 bytes a second.
    m_format.nBlockAlign = (WORD)(m_format.nChannels * (m_format.wBitsPerSample / 8));
    m_format.nAvgBytesPerSec = m_format.nBlockAlign * m_format.nSamplesPerSec;
    m_format.cbSize = 0;

    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                   DSBCAPS_GETCURRENTPOSITION2;
    if (is3D) desc.dwFlags |= DSBCAPS_CTRL3D;
    desc.dwBufferBytes = bytes > 0 ? (DWORD)bytes : 0;
    desc.lpwfxFormat = &m_format;
    desc.guid3DAlgorithm = DS3DALG_DEFAULT;

    IDirectSoundBuffer* plain = nullptr;
    // A null device is treated as a failed create.
    HRESULT hr = ds ? ds->CreateSoundBuffer(&desc, &plain, nullptr) : DSERR_UNINITIALIZED;
    if (FAILED(hr) || !plain) {
        REPORT_ERROR("%s: CreateSoundBuffer failed hr=0x%x; the sound stays silent\n",
                     nameOf(channel).c_str(), (unsigned)hr);
        plain = nullptr;
    } else {
        hr = plain->QueryInterface(IID_IDirectSoundBuffer8, (void**)&m_buffer);
        // QueryInterface took a reference of its own on success, so the plain interface's is
        // dropped either way.
        plain->Release();
        if (FAILED(hr)) {
            REPORT_ERROR("%s: no IDirectSoundBuffer8 hr=0x%x; the sound stays silent\n",
                         nameOf(channel).c_str(), (unsigned)hr);
            m_buffer = nullptr;
        }
    }
    if (m_buffer && is3D) {
        hr = m_buffer->QueryInterface(IID_IDirectSound3DBuffer, (void**)&m_buffer3D);
        if (FAILED(hr)) {
            REPORT_ERROR("%s: no 3-D control hr=0x%x\n", nameOf(channel).c_str(), (unsigned)hr);
            m_buffer3D = nullptr;
        }
    }
    if (m_buffer) {
        m_buffer->SetCurrentPosition(0);
        fill(bytes);
    }

    // The mode is set first so the calls below send it with the defaults; setDistances applies
    // with DS3D_IMMEDIATE, so the full set takes effect at once.
    m_params.dwMode = is3D ? DS3DMODE_NORMAL : DS3DMODE_DISABLE;
    set3DParameters(2.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    // A full turn both ways gives cone angles of 360 degrees; outside volume 0 gives -4000.
    setCone((float)TWO_PI, (float)TWO_PI, 0.0f);
    setDistances(100.0f, 10000.0f);
    return true;
}

void StaticBufferDSound::fill(int bytes) {
    // The parallel fill either writes every byte or reports failure, so success sets m_filled to
    // the whole size.
    if (fillInParts(bytes)) {
        m_filled = bytes;
        return;
    }
    Array<char> staging;
    staging.setSize(FILL_BLOCK);
    FillResult r = fillRange(m_channel, 0, bytes, staging);
    if (r.failed) {
        REPORT_ERROR("%s: decoding failed at byte %d (error %d); the rest is silent\n",
                     nameOf(m_channel).c_str(), r.written, r.lastError);
        m_channelFailed = true;
    }
    // What the channel did not supply is silenced so stale memory is never played; m_filled still
    // counts only decoded bytes, which tells a streaming buffer where to go on.
    if (r.written < bytes) clear(r.written, bytes - r.written);
    m_filled = r.written;
}

// Writes each block at offset plus the bytes written so far. Zero from the channel ends the range;
// a negative read writes nothing and is counted, 64 in a row mark the range failed, and a good
// read resets the count. A failing write ends it too.
StaticBufferDSound::FillResult StaticBufferDSound::fillRange(SoundChannel* channel, int offset,
                                                             int bytes, Array<char>& staging) {
    FillResult r;
    int errors = 0;
    while (r.written < bytes) {
        int want = bytes - r.written < FILL_BLOCK ? bytes - r.written : FILL_BLOCK;
        int n = readFrom(channel, staging.getData(), want);
        if (n == 0) break;
        if (n < 0) {
            // A hole in the stream: that read is skipped.
            r.holes = true;
            if (++errors >= MAX_READ_ERRORS) {
                r.failed = true;
                r.lastError = n;
                break;
            }
            continue;
        }
        errors = 0;
        if (!write(offset + r.written, staging.getData(), n)) break;
        r.written += n;
    }
    return r;
}

bool StaticBufferDSound::fillInParts(int bytes) {
    const int frame = m_format.nBlockAlign;
    int parts = g_fillParts;
    const int minPart = g_minPartBytes;
    // e.g. 10 MiB with 4 allowed parts stays 4; 3 MiB gives 3; 1.5 MiB gives 1, and the one-pass
    // fill is used.
    if (parts > bytes / minPart) parts = bytes / minPart;
    // Only a buffer that takes the whole sound: no reader goes on where the fill stopped.
    if (parts < 2 || frame <= 0 || !m_buffer || bytes != m_channel->getTotalBytes()) return false;
    // Rounded down to whole frames so each part starts on a sample boundary: 10 MiB in 4 parts of
    // 4-byte frames gives 2621440; the last part takes the remainder.
    const int partBytes = bytes / parts / frame * frame;
    if (partBytes <= 0) return false;
    std::vector<std::unique_ptr<SoundChannel>> channels(parts);
    for (int k = 0; k < parts; ++k) {
        // Each part reads through its own channel opened at its start byte, so parts share no read
        // position; a part that cannot open sends the fill back to one pass.
        channels[k].reset(m_channel->openPart(k * partBytes));
        if (!channels[k]) return false;
    }
    auto length = [&](int k) { return k == parts - 1 ? bytes - k * partBytes : partBytes; };
    std::vector<FillResult> results(parts);
    auto run = [&](int k) {
        Array<char> staging;
        staging.setSize(FILL_BLOCK);
        results[k] = fillRange(channels[k].get(), k * partBytes, length(k), staging);
    };
    std::vector<std::thread> threads;
    // Parts 1 and on run in new threads, part 0 on the caller; a thread that cannot start runs its
    // part inline instead.
    for (int k = 1; k < parts; ++k) {
        try {
            threads.emplace_back(run, k);
        } catch (const std::system_error&) {
            run(k);
        }
    }
    run(0);
    // Every thread is joined before results are read and before the locals the lambdas refer to go
    // away.
    for (std::thread& t : threads) t.join();
    // A part that met a hole or ended early: the fill is done again in one piece, so that the
    // sound and its reports are those of one reading from the start.
    for (int k = 0; k < parts; ++k)
        if (results[k].holes || results[k].written != length(k)) return false;
    return true;
}

bool StaticBufferDSound::copyIn(int offset, const void* data, int bytes) {
    if (!m_buffer || bytes <= 0 || offset < 0) return false;
    void *part1 = nullptr, *part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    HRESULT hr = m_buffer->Lock((DWORD)offset, (DWORD)bytes, &part1, &bytes1, &part2, &bytes2, 0);
    // A lost buffer is restored and locked once more; this write then covers only its own range of
    // the restored memory.
    if (hr == DSERR_BUFFERLOST) {
        m_buffer->Restore();
        hr = m_buffer->Lock((DWORD)offset, (DWORD)bytes, &part1, &bytes1, &part2, &bytes2, 0);
    }
    if (FAILED(hr)) return false;
    // Lock splits a range that wraps past the buffer end into two regions, and the source bytes
    // continue into the second; null data writes zeros instead.
    if (data) {
        memcpy(part1, data, bytes1);
        if (part2 && bytes2) memcpy(part2, (const char*)data + bytes1, bytes2);
    } else {
        memset(part1, 0, bytes1);
        if (part2 && bytes2) memset(part2, 0, bytes2);
    }
    return SUCCEEDED(m_buffer->Unlock(part1, bytes1, part2, bytes2));
}

bool StaticBufferDSound::write(int offset, const void* data, int bytes) {
    if (!data) return false;
    return copyIn(offset, data, bytes);
}

bool StaticBufferDSound::clear(int offset, int bytes) { return copyIn(offset, nullptr, bytes); }

SoundBuffer* StaticBufferDSound::duplicate() {
    // DuplicateSoundBuffer gives a second buffer on the same audio memory, so the copy is not
    // filled again; it gets a 3-D interface only when this one has one.
    if (!m_buffer || !m_ds) return nullptr;
    IDirectSoundBuffer* plain = nullptr;
    HRESULT hr = m_ds->DuplicateSoundBuffer(m_buffer, &plain);
    if (FAILED(hr) || !plain) {
        REPORT_ERROR("%s: DuplicateSoundBuffer failed hr=0x%x\n", nameOf(m_channel).c_str(),
                     (unsigned)hr);
        return nullptr;
    }
    StaticBufferDSound* copy = new StaticBufferDSound;
    hr = plain->QueryInterface(IID_IDirectSoundBuffer8, (void**)&copy->m_buffer);
    plain->Release();
    if (FAILED(hr)) copy->m_buffer = nullptr;
    if (copy->m_buffer && m_buffer3D &&
        FAILED(copy->m_buffer->QueryInterface(IID_IDirectSound3DBuffer, (void**)&copy->m_buffer3D)))
        copy->m_buffer3D = nullptr;
    copy->m_ds = m_ds;
    copy->m_size = m_size;
    copy->m_params = m_params;
    copy->m_format = m_format;
    if (m_device) m_device->addBuffer(copy);
    return copy;
}

bool StaticBufferDSound::play(bool loop) {
    if (!m_buffer) return false;
    // Stopping first rewinds to byte 0, so play starts from the beginning.
    if (isPlaying()) stop();
    HRESULT hr = m_buffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0);
    m_looping = loop;
    return SUCCEEDED(hr);
}

bool StaticBufferDSound::setLoop(bool loop) {
    // Only recorded: the flag takes effect at the next play.
    m_looping = loop;
    return true;
}

bool StaticBufferDSound::setFrequency(unsigned hertz) {
    return m_buffer && SUCCEEDED(m_buffer->SetFrequency(hertz));
}

bool StaticBufferDSound::stop() {
    if (!m_buffer) return true;
    m_buffer->Stop();
    m_buffer->SetCurrentPosition(0);
    return true;
}

bool StaticBufferDSound::readPlayCursor(DWORD& play) {
    play = 0;
    // Fails without a buffer or with a zero rate, so callers never divide by zero.
    return m_buffer && getBytesPerSecond() > 0 &&
           SUCCEEDED(m_buffer->GetCurrentPosition(&play, nullptr));
}

double StaticBufferDSound::getPosition() {
    DWORD play;
    if (!readPlayCursor(play)) return 0.0;
    return (double)play / getBytesPerSecond();
}

bool StaticBufferDSound::setVolume(float volume) {
    if (!m_buffer) return false;
    if (!(volume > 0.0f)) volume = 0.0f;  // also NaN
    if (volume > 1.0f) volume = 1.0f;
    long hundredths = DSBVOLUME_MIN;
    if (volume > 0.0f) {
        // Linear volume to hundredths of a decibel: 0.5 gives log10(0.5) * 10000 / 3 = -1003,
        // 0.001 gives -10000, and lower results are clamped to DSBVOLUME_MIN.
        hundredths = (long)(log10(volume) * 10000.0 / 3.0);
        if (hundredths < DSBVOLUME_MIN) hundredths = DSBVOLUME_MIN;
    }
    return SUCCEEDED(m_buffer->SetVolume((LONG)hundredths));
}

bool StaticBufferDSound::isPlaying() {
    if (!m_buffer) return false;
    DWORD status = 0;
    if (FAILED(m_buffer->GetStatus(&status))) return false;
    return (status & DSBSTATUS_PLAYING) != 0;
}

bool StaticBufferDSound::setPosition(double seconds) {
    if (!m_buffer) return false;
    // e.g. 1.5 s at 176400 bytes a second is byte 264600; NaN, a negative or a byte at or past the
    // end is refused.
    double byte = floor(seconds * getBytesPerSecond());
    if (!(byte >= 0.0) || byte >= (double)m_size) return false;
    return SUCCEEDED(m_buffer->SetCurrentPosition((DWORD)byte));
}

unsigned StaticBufferDSound::getPlayCursor() {
    DWORD play = 0;
    if (m_buffer && FAILED(m_buffer->GetCurrentPosition(&play, nullptr))) play = 0;
    return play;
}

void StaticBufferDSound::apply3D(DWORD when) {
    // Without a 3-D interface the values are only stored, and the getters still return them.
    if (m_buffer3D) m_buffer3D->SetAllParameters(&m_params, when);
}

void StaticBufferDSound::set3DParameters(float x, float y, float z, float coneX, float coneY,
                                         float coneZ, float velocityX, float velocityY,
                                         float velocityZ) {
    m_params.vPosition = {x, y, z};
    m_params.vConeOrientation = {coneX, coneY, coneZ};
    m_params.vVelocity = {velocityX, velocityY, velocityZ};
    apply3D(DS3D_DEFERRED);
}

void StaticBufferDSound::setCone(float insideAngle, float outsideAngle, float outsideVolume) {
    // Radians to whole degrees: a full turn gives 360.
    m_params.dwInsideConeAngle = (DWORD)(long)(insideAngle * 57.29577951308232);
    m_params.dwOutsideConeAngle = (DWORD)(long)(outsideAngle * 57.29577951308232);
    // In hundredths of a decibel: an outside volume of 1 gives 0, 0.5 gives -2000, 0 gives -4000.
    m_params.lConeOutsideVolume = (LONG)(-(1.0f - outsideVolume) * 4000.0f);
    apply3D(DS3D_DEFERRED);
}

void StaticBufferDSound::setDistances(float minDistance, float maxDistance) {
    m_params.flMinDistance = minDistance;
    m_params.flMaxDistance = maxDistance;
    apply3D(DS3D_IMMEDIATE);
}

void StaticBufferDSound::set3DEnabled(bool enabled) {
    m_params.dwMode = enabled ? DS3DMODE_NORMAL : DS3DMODE_DISABLE;
    apply3D(DS3D_DEFERRED);
}

float StaticBufferDSound::getMinDistance() { return m_params.flMinDistance; }

float StaticBufferDSound::getMaxDistance() { return m_params.flMaxDistance; }

// --- StreamingBufferDSound ------------------------------------------------------------------

StreamingBufferDSound::StreamingBufferDSound()
    : m_waitTime(REFILL_WAIT_MS),
      m_event(nullptr),
      m_thread(nullptr),
      m_threadId(0),
      m_quit(false),
      m_segmentBytes(0),
      m_segments(0),
      m_wraps(0),
      m_lastPlayCursor(0),
      m_writeOffset(0),
      m_byteInSegment(0),
      m_lastWrittenSegment(1),
      m_readErrors(0) {}

StreamingBufferDSound::~StreamingBufferDSound() {
    // Playback stops and m_playing clears before the join, so the thread starts no more refills;
    // the base destructor releases the interfaces only after the thread is gone.
    if (m_playing && m_buffer) m_buffer->Stop();
    m_playing = false;
    stopRefillThread();
}

void StreamingBufferDSound::stopRefillThread() {
    if (m_thread) {
        // Quit is set before the event, so the thread, woken at once, sees it and ends without
        // waiting another timeout.
        m_quit = true;
        SetEvent(m_event);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    if (m_event) {
        CloseHandle(m_event);
        m_event = nullptr;
    }
}

bool StreamingBufferDSound::initStreaming(IDirectSound8* ds, SoundChannel* channel,
                                          int segmentBytes, bool is3D, int segments) {
    // The ring size is checked by division, so segmentBytes * segments cannot overflow on its way
    // past DSBSIZE_MAX.
    if (segmentBytes <= 0 || segments < 3 || segmentBytes > DSBSIZE_MAX / segments) return false;
    m_segmentBytes = segmentBytes;
    m_segments = segments;
    m_channel = channel;
    int ring = segmentBytes * segments;
    // create fills the whole ring from the channel's start, in parallel parts when the channel is
    // exactly one ring long.
    if (!StaticBufferDSound::create(ds, channel, ring, is3D)) return false;

    m_staging.setSize(REFILL_BLOCK);
    m_wraps = 0;
    m_lastPlayCursor = 0;
    m_waitTime = REFILL_WAIT_MS;
    // The writer goes on where the fill stopped: after a full ring at offset 0 in the segment
    // that is played first, so the first pass waits until that segment has been played.
    int written = filled();
    // e.g. 4 segments of 32768 (ring 131072): a full fill gives offset 0, byte 0, last segment 3;
    // a 50000-byte channel gives offset 50000, byte 17232, last segment 1; nothing written gives
    // segment 3.
    m_writeOffset = written % ring;
    m_byteInSegment = written % segmentBytes;
    m_lastWrittenSegment = written > 0 ? (written - 1) / segmentBytes : segments - 1;
    if (!m_buffer) return true;  // silent: nothing to refill

    // Each buffer has an event of its own: a named event would be shared by every streaming
    // buffer of the process, and one buffer's wake would end another's wait.
    m_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!m_event) {
        REPORT_ERROR("%s: CreateEvent failed (error %u)\n", nameOf(channel).c_str(),
                     GetLastError());
        return false;
    }
    m_quit = false;
    // The thread gets this object and runs until stopRefillThread; on failure no event or thread
    // is left behind.
    m_thread = CreateThread(nullptr, 0, &StreamingBufferDSound::threadProc, this, 0, &m_threadId);
    if (!m_thread) {
        REPORT_ERROR("%s: CreateThread failed (error %u)\n", nameOf(channel).c_str(),
                     GetLastError());
        CloseHandle(m_event);
        m_event = nullptr;
        return false;
    }
    SetThreadPriority(m_thread, THREAD_PRIORITY_HIGHEST);
    return true;
}

DWORD WINAPI StreamingBufferDSound::threadProc(LPVOID parameter) {
    StreamingBufferDSound* self = (StreamingBufferDSound*)parameter;
    for (;;) {
        // The timeout makes a pass happen even without a wake; the result is ignored since both
        // outcomes lead to the same checks.
        WaitForSingleObject(self->m_event, self->m_waitTime);
        if (self->m_quit) break;
        if (self->m_playing) self->refill();
    }
    return 0;
}

void StreamingBufferDSound::refill() {
    if (!m_buffer || m_segments <= 0) return;
    DWORD play = 0, write = 0;
    if (FAILED(m_buffer->GetCurrentPosition(&play, &write))) return;
    const int ring = m_segmentBytes * m_segments;
    const int playSegment = (int)(play / (DWORD)m_segmentBytes);
    // One ring's worth of blocks at most, so a pass always ends.
    int blocks = ring / REFILL_BLOCK + 2;
    while (blocks-- > 0) {
        // Segments from the last written one to the one playing, around the ring: 4 segments, play
        // in 0, last written 3 gives 1.
        int behind = (playSegment - m_lastWrittenSegment + m_segments) % m_segments;
        // Within two segments of the play cursor, the pass stops while the buffer plays (the play
        // and write cursors differ) or once the last segment has been written.
        if (behind <= 2) {
            if (play != write) break;
            if (m_lastWrittenSegment >= m_segments - 1) break;
        }
        // Checked each block so stop ends a pass early.
        if (!m_playing) break;
        int n = 0;
        if (!m_channelFailed) {
            n = readChannel(m_staging.getData(), REFILL_BLOCK);
            if (n < 0) {
                // A hole in the stream is skipped; a decoder that keeps failing has failed for
                // good, and the rest of the stream is silence.
                if (++m_readErrors < MAX_READ_ERRORS) {
                    // A skipped read does not use up a block of the budget.
                    ++blocks;
                    continue;
                }
                REPORT_ERROR("%s: decoding failed while streaming (error %d); the rest is silent\n",
                             nameOf(m_channel).c_str(), n);
                m_channelFailed = true;
                n = 0;
            } else {
                m_readErrors = 0;
            }
        }
        if (n == 0) {
            // The channel has ended or failed: silence, so the ring does not play old audio
            // again.
            n = REFILL_BLOCK;
            memset(m_staging.getData(), 0, (size_t)n);
        }
        // A failed write leaves the offsets alone, so the next pass tries the same place.
        if (!StaticBufferDSound::write(m_writeOffset, m_staging.getData(), n)) break;
        // The segment of this block's start offset, taken before the offset moves on.
        m_lastWrittenSegment = m_writeOffset / m_segmentBytes;
        m_writeOffset = (m_writeOffset + n) % ring;
        m_byteInSegment = (m_byteInSegment + n) % m_segmentBytes;
    }
}

SoundBuffer* StreamingBufferDSound::duplicate() {
    StreamingBufferDSound* copy = new StreamingBufferDSound;
    // A separate ring on the same channel, built without 3-D; on failure the half-made copy is
    // deleted and null returned.
    if (!copy->initStreaming(m_ds, m_channel, m_segmentBytes, false, m_segments)) {
        delete copy;
        return nullptr;
    }
    if (m_device) m_device->addBuffer(copy);
    return copy;
}

bool StreamingBufferDSound::play(bool loop) {
    if (!m_buffer) return false;
    // Looping is left to the channel since the ring itself always loops; the flag is passed on
    // even when play then refuses a buffer that already plays.
    m_channel->setLoop(loop);
    if (m_playing) return false;
    if (FAILED(m_buffer->Play(0, 0, DSBPLAY_LOOPING))) return false;  // the ring always loops
    m_looping = loop;
    m_playing = true;
    // Wakes the refill thread for a pass at once rather than after its timeout.
    SetEvent(m_event);
    return true;
}

bool StreamingBufferDSound::setLoop(bool loop) {
    m_looping = loop;
    if (m_channel) m_channel->setLoop(loop);
    return true;
}

bool StreamingBufferDSound::stop() {
    if (!m_playing) return false;
    // No rewind: the ring keeps its contents and write offsets.
    m_playing = false;
    if (m_buffer) m_buffer->Stop();
    return true;
}

double StreamingBufferDSound::getPosition() {
    DWORD play;
    if (!readPlayCursor(play)) return 0.0;
    // A play cursor lower than the last one read means the ring wrapped, and each wrap adds a
    // ring: 131072-byte ring, 2 wraps, cursor 4400, 176400 bytes a second gives (262144 + 4400) /
    // 176400, about 1.51 s.
    if (play < m_lastPlayCursor) ++m_wraps;
    m_lastPlayCursor = play;
    return ((double)m_wraps * m_segments * m_segmentBytes + play) / getBytesPerSecond();
}

bool StreamingBufferDSound::setPosition(double) { return false; }

void StreamingBufferDSound::wake() {
    // Ignored while stopped or when there is no event, as in a silent buffer.
    if (m_playing && m_event) SetEvent(m_event);
}
