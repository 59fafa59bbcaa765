// An IMediaSample over bytes the test gives (exactly that many: a read past them is caught by the
// address sanitizer), for calling a renderer's sample handling directly.
#pragma once

#include <dshow.h>
#include <string.h>

#include <vector>

class MemorySample : public IMediaSample {
public:
    explicit MemorySample(const std::vector<unsigned char>& bytes)
        : m_bytes(bytes.empty() ? nullptr : new unsigned char[bytes.size()]), m_size((long)bytes.size()) {
        if (m_bytes) memcpy(m_bytes, bytes.data(), bytes.size());
    }
    virtual ~MemorySample() { delete[] m_bytes; }
    MemorySample(const MemorySample&) = delete;
    MemorySample& operator=(const MemorySample&) = delete;

    STDMETHODIMP QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = m_bytes;
        return S_OK;
    }
    STDMETHODIMP_(long) GetSize() override { return m_size; }
    STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_size; }
    STDMETHODIMP SetActualDataLength(long) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
        if (type) *type = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

private:
    unsigned char* m_bytes;
    long m_size;
};

// A VIDEOINFOHEADER media type of the given ids and size.
inline CMediaType videoType(const GUID& major, const GUID& subtype, const GUID& formatType, LONG width,
                            LONG height, WORD bits = 24) {
    CMediaType type;
    type.SetType(&major);
    type.SetSubtype(&subtype);
    type.SetFormatType(&formatType);
    VIDEOINFOHEADER* info = (VIDEOINFOHEADER*)type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bits;
    return type;
}
