/*
 * Implements the counted string. Construction and copying go through operator=(const char*), or
 * build a buffer directly, and end with the debug Validate check. All character work uses the
 * static OS layer, so until SetOsal is called only empty strings can be made. Every buffer gets 10
 * spare bytes past the terminator. Read and Write give the length-prefixed stored form.
 */
#include "c_str.h"

#include <cstring>
#include <new>

#include "p_result.h"
#include "p_stream.h"
#include "posal.h"

Posal* PStr::osal = nullptr;

namespace {
bool IsEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }
}  // namespace

void PStr::SetOsal(Posal* o) {
    PMR_ASSERT(o != nullptr);
    if (o != nullptr) osal = o;
}

PStr::PStr() { Validate(); }

// The members start at null and 0, so this assignment sees a string without a buffer.
PStr::PStr(const char* s) {
    *this = s;
    Validate();
}

PStr::PStr(const PStr& o) {
    *this = o.text;
    Validate();
}

PStr::PStr(const void* bytes, int n) {
    PMR_ASSERT(n <= 0 || bytes != nullptr);
    // Reported whether or not the bytes are then taken: the caller broke the rule either way.
    PMR_ASSERT(n <= 0 || bytes == nullptr || std::memchr(bytes, '\0', n) == nullptr);
    PMR_ASSERT(n <= kMaxLength);
    if (n > 0 && bytes != nullptr && n <= kMaxLength && osal != nullptr) {
        char* fresh = new (std::nothrow) char[n + kSlack];
        if (fresh != nullptr) {
            osal->MemCopy(fresh, bytes, n);
            fresh[n] = '\0';
            text = fresh;
            capacity = static_cast<int16_t>(n + kSlack);
            length = static_cast<int16_t>(n);
        }
    }
    Validate();
}

PStr::~PStr() {
    PMR_ASSERT(text == nullptr || capacity > 0);
    delete[] text;
}

PStr& PStr::operator=(const char* s) {
    if (IsEmpty(s)) {
        length = 0;
        // A small buffer (at most 256 bytes) is kept for reuse with only a terminator written; a
        // larger one is freed.
        if (capacity <= kKeptCapacity) {
            if (text != nullptr) text[0] = '\0';
        } else {
            delete[] text;
            text = nullptr;
            capacity = 0;
        }
        Validate();
        return *this;
    }
    PMR_ASSERT(osal != nullptr);
    if (osal == nullptr) return *this;
    const int n = osal->StrLen(s) + 1;  // with the terminator
    // A text that lies inside this buffer is copied out through a new buffer.
    const bool inside = text != nullptr && s >= text && s < text + capacity;
    // n counts the terminator, so the buffer is reused only with a byte to spare. With capacity
    // 16, "abc" (n 4) reuses it, but a 15-character text (n 16) gets a new buffer of 26 bytes.
    if (n < capacity && !inside) {
        osal->StrCopy(text, s);
    } else {
        PMR_ASSERT(n - 1 <= kMaxLength);
        // The limit is checked only here: a reused buffer's capacity already lies within it.
        if (n - 1 > kMaxLength) return *this;
        char* fresh = new (std::nothrow) char[n + kSlack];
        if (fresh == nullptr) return *this;
        osal->StrCopy(fresh, s);
        delete[] text;
        text = fresh;
        capacity = static_cast<int16_t>(n + kSlack);
    }
    length = static_cast<int16_t>(n - 1);
    Validate();
    return *this;
}

PStr& PStr::operator=(const PStr& o) {
    if (this != &o) *this = o.text;
    return *this;
}

int PStr::operator==(const PStr& o) const {
    Validate();
    o.Validate();
    return *this == (o.text != nullptr ? o.text : "");
}

int PStr::operator==(const char* s) const {
    Validate();
    PMR_ASSERT(s != nullptr);
    if (s == nullptr) s = "";
    // When either side is empty the answer needs no OS layer: equal only when both are empty.
    if (length == 0 || IsEmpty(s)) return length == 0 && IsEmpty(s) ? 1 : 0;
    PMR_ASSERT(osal != nullptr);
    if (osal == nullptr) return 0;
    return osal->StrCompare(text, s) == 0 ? 1 : 0;
}

int PStr::operator!=(const char* s) const { return (*this == s) ? 0 : 1; }

PStr PStr::operator+(const char* s) const {
    if (IsEmpty(s)) return *this;
    PMR_ASSERT(osal != nullptr);
    if (osal == nullptr) return *this;
    const int n = osal->StrLen(s);
    return Concatenate(s, n);
}

PStr PStr::operator+(const PStr& o) const { return Concatenate(o.text, o.length); }

PStr PStr::Concatenate(const char* other, int otherLength) const {
    if (otherLength <= 0) return *this;
    if (length == 0) return PStr(other);
    const int total = length + otherLength;
    PMR_ASSERT(total <= kMaxLength);
    if (total > kMaxLength) return *this;
    // Built directly in the buffer the copy of the joined text would get (length + 11 bytes).
    PStr result;
    // Example: "ab" + "cde" gives total 5 and a 16-byte buffer, the size a copy of "abcde" would
    // get.
    result.text = new (std::nothrow) char[total + 1 + kSlack];
    if (result.text == nullptr) return *this;
    osal->StrCopy(result.text, text);
    osal->StrAppend(result.text, other);
    result.capacity = static_cast<int16_t>(total + 1 + kSlack);
    result.length = static_cast<int16_t>(total);
    result.Validate();
    return result;
}

void PStr::Validate() const {
#if PMR_CHECKS
    if (text == nullptr) {
        PMR_ASSERT(length == 0);
    } else if (osal != nullptr) {
        PMR_ASSERT(osal->StrLen(text) == length);
    }
#endif
}

int32_t PStr::Write(PObjStream* w) const {
    int32_t rc = w->WriteShort(length);
    if (rc == kOk && length >= 1) rc = w->WriteBytes(text, length);
    return rc;
}

int32_t PStr::Read(PObjStream* r) {
    // Whatever the string held is freed regardless, so a reused string does not leak.
    PMR_ASSERT(text == nullptr);
    delete[] text;
    text = nullptr;
    capacity = 0;
    length = 0;

    int16_t stored = 0;
    int32_t rc = r->ReadShort(&stored);
    // A stored length of 0 or less leaves the empty string and answers the read's result.
    if (rc != kOk || stored <= 0) return rc;
    PMR_ASSERT(osal != nullptr);
    if (stored > kMaxLength || osal == nullptr) return kAbsent;
    char* fresh = new (std::nothrow) char[stored + kSlack];
    if (fresh == nullptr) return kAbsent;
    rc = r->ReadBytes(fresh, stored);
    if (rc != kOk) {
        delete[] fresh;
        return rc;
    }
    fresh[stored] = '\0';
    text = fresh;
    capacity = static_cast<int16_t>(stored + kSlack);
    // Stored bytes are untrusted: a zero among them ends the text, as it would for every reader
    // of Text(), and keeps the length true to it.
    length = static_cast<int16_t>(osal->StrLen(fresh));
    Validate();
    return kOk;
}
