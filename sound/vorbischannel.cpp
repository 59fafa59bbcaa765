/*
 * Decodes an Ogg Vorbis member held whole in memory. open and openMemory fill the shared byte
 * array, and start runs vorbisfile over it through the four callbacks, which read and seek within
 * the array at m_readPosition. read delivers 16-bit signed little-endian PCM. openPart gives a
 * second channel over the same bytes, with its own decoder and read position, seeked to a frame.
 */
#include "sound/vorbischannel.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <vorbis/vorbisfile.h>

#include "common/binfile/report.h"

VorbisChannel::VorbisChannel()
    : m_data(std::make_shared<Array<char>>()),
      m_decoder(new OggVorbis_File),
      m_opened(false),
      m_readPosition(0),
      m_bitstream(0),
      m_bits(16),
      m_rate(0),
      m_channels(0) {
    memset(m_decoder, 0, sizeof(OggVorbis_File));
}

VorbisChannel::~VorbisChannel() {
    if (m_opened) ov_clear(m_decoder);
    delete m_decoder;
}

VorbisChannel* VorbisChannel::open(Binfile* archive, const char* name) {
    VorbisChannel* channel = new VorbisChannel;
    channel->m_name = name;
    if (!readSoundMember(archive, name, *channel->m_data) || !channel->start()) {
        delete channel;
        return nullptr;
    }
    return channel;
}

VorbisChannel* VorbisChannel::openMemory(const char* name, const void* data, int size) {
    VorbisChannel* channel = new VorbisChannel;
    channel->m_name = name;
    if (size > 0 && data) channel->m_data->assign((const char*)data, size);
    if (size <= 0 || !data || !channel->start()) {
        delete channel;
        return nullptr;
    }
    return channel;
}

bool VorbisChannel::start() {
    ov_callbacks callbacks;
    callbacks.read_func = &VorbisChannel::readCallback;
    callbacks.seek_func = &VorbisChannel::seekCallback;
    callbacks.close_func = &VorbisChannel::closeCallback;
    callbacks.tell_func = &VorbisChannel::tellCallback;
    // The channel itself is the data source, so each callback gets this back as source.
    int result = ov_open_callbacks(this, m_decoder, nullptr, 0, callbacks);
    if (result < 0) {
        REPORT_ERROR("%s: not an Ogg Vorbis stream (vorbisfile error %d)\n",
                     quotedName(m_name.c_str()).c_str(),
                     result);
        return false;
    }
    // Set before the stream check below, so the destructor clears the decoder even when that check
    // fails.
    m_opened = true;
    vorbis_info* info = ov_info(m_decoder, -1);
    // rate is a long, and a value above INT_MAX would not fit m_rate.
    if (!info || info->channels <= 0 || info->rate <= 0 || info->rate > INT_MAX) {
        REPORT_ERROR("%s: Ogg Vorbis stream without stream information\n",
                     quotedName(m_name.c_str()).c_str());
        return false;
    }
    m_rate = (int)info->rate;
    m_channels = info->channels;
    return true;
}

int VorbisChannel::read(void* destination, int bytes) {
    if (!destination || bytes <= 0) return 0;
    // The arguments 0, 2 and 1 ask for little-endian, 2-byte, signed samples, which match m_bits
    // of 16.
    long r = ov_read(m_decoder, (char*)destination, bytes, 0, 2, 1, &m_bitstream);
    // Any non-zero result is passed through: either the bytes read or a negative vorbisfile error,
    // which callers treat as a hole.
    if (r != 0) return (int)r;
    if (m_loop) {
        ov_pcm_seek(m_decoder, 0);
        return (int)ov_read(m_decoder, (char*)destination, bytes, 0, 2, 1, &m_bitstream);
    }
    // At the end of a stream that does not loop, the rest is filled with silence and the full
    // count is reported, so this path never returns 0.
    memset(destination, 0, (size_t)bytes);
    return bytes;
}

double VorbisChannel::getSeconds() {
    double t = ov_time_total(m_decoder, -1);
    return t > 0.0 ? t : 0.0;
}

int VorbisChannel::getTotalBytes() {
    ogg_int64_t samples = ov_pcm_total(m_decoder, -1);
    if (samples <= 0 || m_channels <= 0) return 0;
    long long frameBytes = (long long)m_channels * (m_bits / 8);
    long long frames = samples;
    // Clamped to whole frames that fit an int: stereo 16-bit is 4 bytes a frame, so at most
    // 536,870,911 frames, which is 2,147,483,644 bytes.
    if (frames > INT_MAX / frameBytes) frames = INT_MAX / frameBytes;
    return (int)(frames * frameBytes);
}

SoundChannel* VorbisChannel::openPart(int bytes) {
    const int frameBytes = m_channels * (m_bits / 8);
    // Only a frame boundary is accepted: with stereo 16-bit, bytes 4,000 seeks the part to frame
    // 1,000, while 4,002 gives null.
    if (!m_opened || frameBytes <= 0 || bytes < 0 || bytes % frameBytes != 0) return nullptr;
    // The part reads the same stream bytes (they are never changed after the opening).
    VorbisChannel* part = new VorbisChannel;
    part->m_name = m_name;
    // The shared_ptr shares the stream bytes; the part's own decoder and read position let it run
    // beside this channel.
    part->m_data = m_data;
    if (!part->start() || ov_pcm_seek(part->m_decoder, bytes / frameBytes) != 0) {
        delete part;
        return nullptr;
    }
    return part;
}

size_t VorbisChannel::readCallback(void* destination, size_t size, size_t count, void* source) {
    VorbisChannel* c = (VorbisChannel*)source;
    int64_t total = c->m_data->getSize();
    if (size == 0 || count == 0 || c->m_readPosition >= total) return 0;
    // Only whole elements are copied: with 10 bytes left and size 4, at most 2 elements are
    // copied.
    size_t whole = (size_t)(total - c->m_readPosition) / size;
    if (count > whole) count = whole;
    if (count == 0) return 0;
    memcpy(destination, c->m_data->getData() + c->m_readPosition, size * count);
    c->m_readPosition += (int64_t)(size * count);
    return count;
}

int VorbisChannel::seekCallback(void* source, int64_t offset, int whence) {
    VorbisChannel* c = (VorbisChannel*)source;
    int64_t size = c->m_data->getSize();
    int64_t target;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            // The bounds are checked before adding, so the sum cannot overflow; the target is
            // checked again below.
            if (offset > size || offset < -size) return -1;
            target = c->m_readPosition + offset;
            break;
        case SEEK_END:
            if (offset > 0 || offset < -size) return -1;
            target = size + offset;
            break;
        default:
            return 0;
    }
    if (target < 0 || target > size) return -1;
    c->m_readPosition = target;
    return 0;
}

int VorbisChannel::closeCallback(void*) { return 0; }

long VorbisChannel::tellCallback(void* source) {
    return (long)((VorbisChannel*)source)->m_readPosition;
}
