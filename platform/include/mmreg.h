// <mmreg.h>: the wave format record shared by the sound interfaces.
#pragma once

#include "windows.h"

#define WAVE_FORMAT_PCM 1

// The format of PCM sound data, laid out as in files and on the platform (18 bytes, packed).
#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;       // WAVE_FORMAT_PCM
    WORD nChannels;        // 1 mono, 2 stereo (left first)
    DWORD nSamplesPerSec;  // sample frames per second
    DWORD nAvgBytesPerSec; // nSamplesPerSec x nBlockAlign
    WORD nBlockAlign;      // bytes of one frame: nChannels x wBitsPerSample / 8
    WORD wBitsPerSample;   // 8 (unsigned) or 16 (signed, little-endian)
    WORD cbSize;           // bytes of extra format data after the record (0 for PCM)
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;
