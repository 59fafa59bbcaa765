/*
 * Supplies the base channel's defaults (no total size, no parts) and two helpers: openSoundChannel
 * picks the decoder from the name's last three characters, and readSoundMember loads a whole
 * archive member into memory for the decoders to parse.
 */
#include "sound/soundchannel.h"

#include <string.h>
#include <windows.h>

#include "common/binfile/binfile.h"
#include "sound/vorbischannel.h"
#include "sound/wavchannel.h"

SoundChannel::SoundChannel() : m_position(0), m_loop(false) {}

SoundChannel::~SoundChannel() {}

void SoundChannel::setLoop(bool loop) { m_loop = loop; }

void SoundChannel::setPosition(int bytes) { m_position = bytes; }

int SoundChannel::getTotalBytes() { return 0; }

SoundChannel* SoundChannel::openPart(int) { return nullptr; }

SoundChannel* openSoundChannel(Binfile* archive, const char* name) {
    if (!archive || !name) return nullptr;
    size_t n = strlen(name);
    if (n < 3) return nullptr;
    // Only the last three characters count, in any case: "music.OGG" opens as Vorbis, and a bare
    // "wav" passes the length check too.
    const char* ending = name + n - 3;
    if (_stricmp(ending, "ogg") == 0) return VorbisChannel::open(archive, name);
    if (_stricmp(ending, "wav") == 0) return WavChannel::open(archive, name);
    return nullptr;
}

bool readSoundMember(Binfile* archive, const char* name, Array<char>& bytes) {
    bytes.clear();
    Binfile* file = archive->create();
    if (!file) return false;
    if (!file->open(name)) {
        delete file;
        return false;
    }
    int size = file->getSize();
    int got = 0;
    if (size > 0) {
        bytes.setSize(size);
        got = file->read(bytes.getData(), size);
    }
    file->close();
    delete file;
    if (got <= 0) {
        bytes.clear();
        return false;
    }
    // A short read keeps what arrived: size 1000 with got 600 leaves 600 bytes; size 0 leaves got
    // at 0, so the call fails.
    if (got < size) bytes.setSize(got);
    return true;
}
