#include "common/binfile/arraystream.h"

#include <string.h>

void ArrayStream::seek(int position) {
    ALWAYS_ASSERT(position >= 0 && position <= getSize());
    if (position < 0) return;
    m_position = position;
}

void ArrayStream::read(void* buffer, int size) {
    ALWAYS_ASSERT(buffer);
    if (!buffer || size <= 0) return;
    memset(buffer, 0xFF, (size_t)size);
    int available = getSize() - m_position;
    if (available > size) available = size;
    if (available > 0) memcpy(buffer, m_data + m_position, (size_t)available);
    m_position = (m_position > 0x7FFFFFFF - size) ? 0x7FFFFFFF : m_position + size;
}

void ArrayStream::write(const void* data, int size) {
    if (!data || size <= 0) return;
    ALWAYS_ASSERT(m_position <= 0x7FFFFFFF - size);
    if (m_position > 0x7FFFFFFF - size) return;
    int oldSize = getSize();
    // setRange reads the data before a grown stream lets go of its old block, so the data may
    // come from the stream itself.
    setRange(m_position, (const char*)data, size);
    if (m_position > oldSize) memset(m_data + oldSize, 0, (size_t)(m_position - oldSize));
    m_position += size;
}
