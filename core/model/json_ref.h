#pragma once
// A counted reference to a jansson value. Every model wrapper holds one, so a wrapper stays valid
// while the document changes around it, even after its own map was removed from the document.
#include <jansson.h>

#include <utility>

class JsonRef {
public:
    JsonRef() = default;
    // Takes a new reference (json_incref).
    explicit JsonRef(json_t* value) : m_value(value) { json_incref(m_value); }
    // Adopts a reference the caller already owns (the result of json_object(), json_loads(), ...).
    static JsonRef adopt(json_t* value) {
        JsonRef ref;
        ref.m_value = value;
        return ref;
    }
    JsonRef(const JsonRef& other) : m_value(other.m_value) { json_incref(m_value); }
    JsonRef(JsonRef&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
    JsonRef& operator=(JsonRef other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }
    ~JsonRef() { json_decref(m_value); }

    json_t* get() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }
    // Gives up ownership without releasing the reference.
    json_t* release() { return std::exchange(m_value, nullptr); }

    friend bool operator==(const JsonRef& a, const JsonRef& b) { return a.m_value == b.m_value; }

private:
    json_t* m_value = nullptr;
};
