// RefCounted: the small reference-counted base of pictures, shared file objects and vertex maps.
// The count starts at 0; the holder that takes an object adds a reference, and the release that
// takes the count from 1 to 0 deletes the object through its virtual destructor.
#pragma once

class RefCounted {
public:
    RefCounted() : m_refCount(0) {}
    virtual ~RefCounted() {}
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // One more reference; the object itself.
    RefCounted* addRef() {
        ++m_refCount;
        return this;
    }
    // One reference less; deletes the object when it was the last one.
    void release() {
        if (--m_refCount == 0) delete this;
    }
    int getRefCount() const { return m_refCount; }

private:
    int m_refCount;
};
