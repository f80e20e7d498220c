// PStr: the library's counted 8-bit string {text, capacity, length}, exported to hosts, so its
// layout is shared with them. Lengths and buffer sizes are signed 16-bit counts; a text whose
// buffer (characters, terminator and 10 spare bytes) would not fit them, one of more than
// kMaxLength characters, is refused and the string stays as it was: such a text is the caller's
// fault, which debug builds report. All character work goes through the OS layer set by SetOsal.
#pragma once

#include <cstdint>
#include <utility>

#include "p_base.h"

class PObjStream;
class Posal;

class PMR_EXPORT PStr {
  public:
    // The longest text a string takes: length + terminator + 10 spare bytes fit in int16_t.
    static constexpr int kMaxLength = INT16_MAX - 11;

    // Sets the OS layer whose primitives every string uses. Until it is set only empty strings
    // can be made. A null one is the caller's fault (debug builds report it): nothing changes.
    static void SetOsal(Posal* osal);

    // Empty, without buffer.
    PStr();
    // Null and "" give the empty string without buffer.
    PStr(const char* s);  // NOLINT(google-explicit-constructor): strings convert from text
    PStr(const PStr& o);
    // The n bytes and a terminator, in a buffer of n + 10 bytes; n <= 0 gives the empty string
    // without buffer. Null bytes, a zero byte among them or n above kMaxLength is the caller's
    // fault (debug builds report it): null bytes and too many give the empty string.
    PStr(const void* bytes, int n);
    ~PStr();

    // Copies s (null counts as ""). Emptying keeps a buffer of up to 256 bytes; a text that
    // fits the buffer (with its terminator, strictly shorter than the capacity) reuses it;
    // otherwise a new buffer of length + 11 bytes. On a failed allocation, or a text longer
    // than kMaxLength (the caller's fault, which debug builds report), the string is unchanged.
    PStr& operator=(const char* s);
    PStr& operator=(const PStr& o);
    // A move takes the other's buffer and copies nothing, so it cannot fail; the other string
    // is left with this one's old text (empty after construction).
    PStr(PStr&& o) noexcept { Swap(o); }
    PStr& operator=(PStr&& o) noexcept {
        Swap(o);
        return *this;
    }

    // Equality of the texts; a string without buffer stands for "". A null s is the caller's
    // fault (debug builds report it) and counts as "".
    int operator==(const PStr& o) const;
    int operator==(const char* s) const;
    int operator!=(const char* s) const;

    // This text followed by the other; this string is unchanged. When the result would be
    // longer than kMaxLength (the caller's fault, which debug builds report), or cannot be
    // allocated, the result is a copy of this string.
    PStr operator+(const char* s) const;
    PStr operator+(const PStr& o) const;

    int16_t Length() const { return length; }
    // Null for an empty string without buffer.
    const char* Text() const { return text; }
    // Size of the buffer in bytes, 0 without buffer.
    int16_t Capacity() const { return capacity; }

    // Stored form: the 16-bit length (byte-swapped when the stream swaps), then the characters
    // without terminator. Answers the first non-zero result of the stream.
    int32_t Write(PObjStream* w) const;
    // Reads the stored form into a string without buffer. A length of 0 or less gives the empty
    // string; a length above kMaxLength, or a buffer that cannot be allocated, answers 100. When
    // the characters cannot be read the stream's error is answered. On any failure the string is
    // left empty, without buffer; a zero byte among the characters ends the text.
    int32_t Read(PObjStream* r);

  private:
    // Buffers of up to this size are kept when the string is emptied.
    static constexpr int kKeptCapacity = 256;
    static constexpr int kSlack = 10;

    static Posal* osal;

    PStr Concatenate(const char* other, int otherLength) const;
    void Swap(PStr& o) noexcept {
        std::swap(text, o.text);
        std::swap(capacity, o.capacity);
        std::swap(length, o.length);
    }
    // Debug check of the invariant: no buffer means length 0, otherwise `length` characters
    // precede the first zero byte.
    void Validate() const;

    char* text = nullptr;
    int16_t capacity = 0;
    int16_t length = 0;
};
