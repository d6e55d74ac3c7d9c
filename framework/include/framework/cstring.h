/*
 * CString: the framework's string, a thin value class over std::string.
 *
 * Promises: value semantics (copies are independent), 8-bit text that is
 * always NUL-terminated, and a conversion to `const char *` that stays valid
 * until the string is next changed or destroyed. Owns its characters; the
 * pointer from the conversion is only lent.
 */
#ifndef ORVAK_FRAMEWORK_CSTRING_H
#define ORVAK_FRAMEWORK_CSTRING_H

#include <cstddef>
#include <string>

class CString {
  public:
    CString() = default;
    CString(const char *text) : m_text(text ? text : "") {}
    CString(const char *text, size_t length) : m_text(text, length) {}
    CString(const std::string &text) : m_text(text) {}

    CString &operator=(const char *text) {
        m_text.assign(text ? text : "");
        return *this;
    }

    // Replace the contents with `length` bytes of `text`; reuses the storage
    // it already has, so a string refilled row after row does not allocate.
    void Assign(const char *text, size_t length) { m_text.assign(text, length); }

    // printf-style formatted assignment.
    void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));

    bool IsEmpty() const { return m_text.empty(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    void Empty() { m_text.clear(); }

    operator const char *() const { return m_text.c_str(); }
    const std::string &Str() const { return m_text; }

  private:
    std::string m_text;
};

#endif
