#include "sound/wavchannel.h"

#include <string.h>

#include "common/binfile/report.h"

namespace {

// A bounded little-endian reader over a span of the file: reads past the end fail (and stay
// failed) instead of reading outside it.
class Span {
public:
    Span(const char* data, int size) : m_data((const unsigned char*)data), m_size(size) {}
    int position() const { return m_position; }
    int remaining() const { return m_size - m_position; }
    bool failed() const { return m_failed; }
    uint32_t u32() {
        if (!need(4)) return 0;
        const unsigned char* p = m_data + m_position;
        m_position += 4;
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
               ((uint32_t)p[3] << 24);
    }
    uint16_t u16() {
        if (!need(2)) return 0;
        const unsigned char* p = m_data + m_position;
        m_position += 2;
        return (uint16_t)(p[0] | (p[1] << 8));
    }
    bool skip(uint32_t bytes) {
        if (!need(bytes)) return false;
        m_position += (int)bytes;
        return true;
    }

private:
    bool need(uint32_t bytes) {
        if (m_failed || bytes > (uint32_t)remaining()) {
            m_failed = true;
            return false;
        }
        return true;
    }
    const unsigned char* m_data;
    int m_size;
    int m_position = 0;
    bool m_failed = false;
};

uint32_t fourCC(const char* id) {
    return (uint32_t)(unsigned char)id[0] | ((uint32_t)(unsigned char)id[1] << 8) |
           ((uint32_t)(unsigned char)id[2] << 16) | ((uint32_t)(unsigned char)id[3] << 24);
}

// The chunk identifier as printable text for a report.
String idText(uint32_t id) {
    char t[5];
    for (int i = 0; i < 4; ++i) {
        char c = (char)((id >> (8 * i)) & 0xFF);
        t[i] = (c >= 32 && c < 127) ? c : '?';
    }
    t[4] = 0;
    return String(t);
}

const uint32_t ID_RIFF = fourCC("RIFF");
const uint32_t ID_WAVE = fourCC("WAVE");
const uint32_t ID_FMT = fourCC("fmt ");
const uint32_t ID_DATA = fourCC("data");

// The checks of a PCM format block; the failure's text, or null when it is acceptable.
const char* formatProblem(const WavChannel::Format& f) {
    if (f.formatTag != 1) return "the format is not PCM";
    if (f.channels != 1 && f.channels != 2) return "only mono and stereo are supported";
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return "only 8 and 16 bits are supported";
    if (f.samplesPerSec < 100 || f.samplesPerSec > 200000)
        return "the sample rate is outside 100 to 200000";
    if (f.blockAlign != f.channels * f.bitsPerSample / 8)
        return "the block align does not match channels and bits";
    return nullptr;
}

}  // namespace

WavChannel::WavChannel() { memset(&m_format, 0, sizeof(m_format)); }

WavChannel::~WavChannel() {}

WavChannel* WavChannel::open(Binfile* archive, const char* name) {
    Array<char> member;
    if (!readSoundMember(archive, name, member)) return nullptr;
    return parse(name, member.getData(), member.getSize());
}

WavChannel* WavChannel::parse(const char* name, const char* bytes, int size) {
    if (!name) name = "";
    const std::string quoted = quotedName(name);  // as the messages name the member
    const char* shown = quoted.c_str();
    if (!bytes || size < 12) {
        REPORT_ERROR("%s: too short for a RIFF WAVE header (%d bytes)\n", shown,
                     size < 0 ? 0 : size);
        return nullptr;
    }
    Span file(bytes, size);
    uint32_t riff = file.u32();
    file.u32();  // the RIFF size: the member's own size bounds the chunks
    uint32_t wave = file.u32();
    if (riff != ID_RIFF || wave != ID_WAVE) {
        REPORT_ERROR("%s: not a RIFF WAVE file\n", shown);
        return nullptr;
    }

    Format format;
    memset(&format, 0, sizeof(format));
    bool haveFormat = false;
    while (file.remaining() >= 8) {
        int at = file.position();
        uint32_t id = file.u32();
        uint32_t chunkSize = file.u32();
        if (id == ID_DATA) {
            if (!haveFormat) {
                REPORT_ERROR("%s: data chunk at 0x%x comes before the fmt chunk\n", shown, at);
                return nullptr;
            }
            // A data chunk longer than the file (a file cut short) ends with the file; a part
            // of a frame at the end is dropped.
            uint32_t dataSize = chunkSize;
            if (dataSize > (uint32_t)file.remaining()) dataSize = (uint32_t)file.remaining();
            dataSize -= dataSize % format.blockAlign;
            if (dataSize == 0) {
                REPORT_ERROR("%s: data chunk at 0x%x holds no samples\n", shown, at);
                return nullptr;
            }
            WavChannel* channel = new WavChannel;
            channel->m_name = name;
            channel->m_format = format;
            channel->m_data.assign(bytes + file.position(), (int)dataSize);
            return channel;
        }
        if (chunkSize > (uint32_t)file.remaining()) {
            REPORT_ERROR("%s: chunk \"%s\" at 0x%x: size %u exceeds the file (%d bytes left)\n",
                         shown, idText(id).c_str(), at, chunkSize, file.remaining());
            return nullptr;
        }
        if (id == ID_FMT) {
            if (haveFormat) {
                REPORT_ERROR("%s: second fmt chunk at 0x%x\n", shown, at);
                return nullptr;
            }
            if (chunkSize < 16) {
                REPORT_ERROR("%s: fmt chunk at 0x%x: %u bytes, 16 are needed\n", shown, at,
                             chunkSize);
                return nullptr;
            }
            format.formatTag = file.u16();
            format.channels = file.u16();
            format.samplesPerSec = file.u32();
            format.avgBytesPerSec = file.u32();
            format.blockAlign = file.u16();
            format.bitsPerSample = file.u16();
            if (const char* problem = formatProblem(format)) {
                REPORT_ERROR(
                    "%s: fmt chunk at 0x%x: %s (tag %u, %u channels, %u Hz, %u bits, "
                    "block align %u)\n",
                    shown, at, problem, format.formatTag, format.channels, format.samplesPerSec,
                    format.bitsPerSample, format.blockAlign);
                return nullptr;
            }
            haveFormat = true;
            chunkSize -= 16;
        }
        // The rest of the chunk, and the pad byte that keeps chunks on even offsets (a file
        // that ends right after an odd chunk has none).
        file.skip(chunkSize);
        if ((chunkSize & 1) && file.remaining() > 0) file.skip(1);
    }
    if (!haveFormat)
        REPORT_ERROR("%s: no fmt chunk\n", shown);
    else
        REPORT_ERROR("%s: no data chunk\n", shown);
    return nullptr;
}

int WavChannel::read(void* destination, int bytes) {
    if (!destination || bytes <= 0) return 0;
    int size = m_data.getSize();
    int position = m_position;
    if (position < 0 || position > size) position = position < 0 ? 0 : size;
    if (m_loop && position >= size) position = 0;
    int k = size - position < bytes ? size - position : bytes;
    if (k > 0) memcpy(destination, m_data.getData() + position, (size_t)k);
    m_position = position + k;
    return k;
}

double WavChannel::getSeconds() {
    int bytesPerSecond =
        m_format.channels * (int)m_format.samplesPerSec * (m_format.bitsPerSample / 8);
    return bytesPerSecond > 0 ? (double)(float)m_data.getSize() / bytesPerSecond : 0.0;
}
