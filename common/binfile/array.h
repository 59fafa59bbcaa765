// Array: a growable array of plain elements with bounds-checked access.
#pragma once

#include <string.h>

#include <type_traits>

#include "common/binfile/debug.h"

template <typename T>
class Array {
    static_assert(std::is_trivially_copyable<T>::value, "Array holds plain elements only");

public:
    Array() : m_size(0), m_capacity(0), m_data(nullptr) {}
    Array(const Array& src) : m_size(0), m_capacity(0), m_data(nullptr) { assign(src); }
    ~Array() { delete[] m_data; }

    Array& operator=(const Array& src) {
        assign(src);
        return *this;
    }

    int getSize() const { return m_size; }
    T* getData() { return m_data; }
    const T* getData() const { return m_data; }

    // Sets the number of elements in use. Growing beyond the capacity adds one eighth of the
    // size (at least 4, at most 65,536 elements), or jumps to newSize when that is larger;
    // shrinking keeps the block, except that size 0 frees it.
    void setSize(int newSize) { delete[] resize(newSize); }

    void set(int i, T value) {
        ALWAYS_ASSERT(i >= 0);
        if (i < 0) return;
        if (i >= m_size) {
            // The entries between the old end and i are zeroed, not left as the block had them.
            int end = m_size;
            setSize(i + 1);
            for (int k = end; k < i; ++k) m_data[k] = T();
        }
        m_data[i] = value;
    }

    // The source may lie inside this array's own block: it is read before a grown array lets
    // go of its old block.
    void assign(const T* src, int count) {
        if (count < 0) count = 0;
        T* old = resize(count);
        if (count > 0) memmove((void*)m_data, (const void*)src, sizeof(T) * (size_t)count);
        delete[] old;
    }

    void assign(const Array& src) {
        ALWAYS_ASSERT(this != &src);
        if (this == &src) return;
        assign(src.m_data, src.m_size);
    }

    void setRange(int i, const T* src, int count) {
        ALWAYS_ASSERT(i >= 0);
        if (i < 0 || count <= 0) return;
        T* old = i + count > m_size ? resize(i + count) : nullptr;
        memmove((void*)(m_data + i), (const void*)src, sizeof(T) * (size_t)count);
        delete[] old;
    }

    void setRange(int i, const Array& src) {
        ALWAYS_ASSERT(this != &src);
        if (this == &src) return;
        setRange(i, src.m_data, src.m_size);
    }

    // Element access; an index outside 0..size-1 reports and yields a zeroed stand-in element,
    // so no memory outside the block is touched.
    T& operator[](int i) {
        ALWAYS_ASSERT(i >= 0 && i < m_size);
        if (i < 0 || i >= m_size) return outOfRange();
        return m_data[i];
    }
    T operator[](int i) const {
        ALWAYS_ASSERT(i >= 0 && i < m_size);
        if (i < 0 || i >= m_size) return outOfRange();
        return m_data[i];
    }

    void clear() { setSize(0); }

    // Removes count elements at i; the capacity is kept. A range outside the array reports and
    // changes nothing.
    void remove(int i, int count) {
        ALWAYS_ASSERT(i >= 0 && count > 0);
        ALWAYS_ASSERT(i + count <= m_size);
        if (i < 0 || count <= 0 || i + count > m_size) return;
        memmove((void*)(m_data + i), (const void*)(m_data + i + count),
                sizeof(T) * (size_t)(m_size - i - count));
        m_size -= count;
    }

    int getCapacity() const { return m_capacity; }

protected:
    int m_size;
    int m_capacity;
    T* m_data;

private:
    // setSize, except that a block it replaces or frees is handed back to the caller (who
    // deletes it) instead of being deleted; null when the block stays.
    T* resize(int newSize) {
        ALWAYS_ASSERT(newSize >= 0);
        if (newSize <= 0) {
            T* old = m_data;
            m_data = nullptr;
            m_size = m_capacity = 0;
            return old;
        }
        if (!m_data) {
            m_data = new T[newSize];
            m_size = m_capacity = newSize;
            return nullptr;
        }
        if (newSize > m_capacity) {
            int step = m_size / 8;
            if (step < 4) step = 4;
            if (step > 65536) step = 65536;
            long long grown = (long long)m_capacity + step;
            int newCapacity = grown >= newSize ? (int)(grown > 0x7FFFFFFF ? 0x7FFFFFFF : grown)
                                               : newSize;
            ALWAYS_ASSERT(newCapacity >= m_capacity);
            T* block = new T[newCapacity];
            if (m_size > 0) memcpy((void*)block, (const void*)m_data, sizeof(T) * (size_t)m_size);
            ALWAYS_ASSERT(newSize > m_size);
            T* old = m_data;
            m_data = block;
            m_size = newSize;
            m_capacity = newCapacity;
            return old;
        }
        m_size = newSize;
        return nullptr;
    }

    static T& outOfRange() {
        static T dummy;
        memset((void*)&dummy, 0, sizeof(T));
        return dummy;
    }
};
