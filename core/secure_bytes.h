#pragma once
// Bytes that hold a secret (a key, passphrase bytes, a decrypted key-cache value). The storage is
// wiped with sodium_memzero whenever it is released or reallocated, so no copy of a key outlives
// the buffer that held it. Never print one.
#include <sodium.h>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        sodium_memzero(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecureBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

inline SecureBytes toSecureBytes(const QByteArray& data) {
    return SecureBytes(reinterpret_cast<const unsigned char*>(data.constData()),
                       reinterpret_cast<const unsigned char*>(data.constData()) + data.size());
}

inline SecureBytes toSecureBytes(const unsigned char* data, std::size_t size) { return SecureBytes(data, data + size); }

// Wipes the characters of a string that this code owns alone (not shared with another QString).
inline void wipeString(QString& text) {
    if (!text.isEmpty() && !text.isDetached())
        text = QString(); // shared: dropping our reference is all we can do
    else if (!text.isEmpty())
        sodium_memzero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

inline void wipeBytes(QByteArray& data) {
    if (!data.isEmpty() && data.isDetached())
        sodium_memzero(data.data(), static_cast<std::size_t>(data.size()));
    data.clear();
}
