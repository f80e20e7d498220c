// PVal: the tagged value that node properties hold. A value owns only its text (String) and its
// bytes (Blob); nodes, streams and io helpers are borrowed and copied as pointers. Its layout is
// shared with the host.
//
// PNamedValue: a named option {name, value}; lists of them carry options into modules.
#pragma once

#include <cstdint>
#include <utility>

#include "c_str.h"
#include "p_base.h"

class PAdb;
class PIoHelper;
class PNode;
class PObjStream;
class PStream;
class Posal;

// Stored as a 32-bit integer after which the kind's payload follows.
enum class PValKind : int32_t {
    Float = 0,
    Int = 1,
    Bool = 2,
    String = 3,        // owned, zero-terminated text or none
    Blob = 4,          // owned bytes; the payload is the count
    Stream = 5,        // borrowed stream; not storable
    StoredStream = 6,  // position (> 0) of the value's block chain in the adb's store
    Empty = 7,
    Node = 8,          // borrowed node
    OwnedStream = 9,   // stream owned by the property holding the value; not storable
    BoundStream = 10,  // index (>= 0) of one of the adb's value bindings
    IoHelper = 11,     // helper standing for a persistent object
};

class PMR_EXPORT PVal {
  public:
    // The OS layer whose primitives copy text and bytes; set once at start-up, never null.
    static void SetOsal(Posal* osal);

    PVal() = default;
    PVal(const PVal& o);
    ~PVal();
    PVal& operator=(const PVal& o);
    // A move takes the other's text or bytes and copies nothing, so it cannot fail; the other
    // value is left with this one's old content (Empty after construction).
    PVal(PVal&& o) noexcept { Swap(o); }
    PVal& operator=(PVal&& o) noexcept {
        Swap(o);
        return *this;
    }

    int32_t Kind() const { return static_cast<int32_t>(kind); }

    // Each getter answers the kind's payload, or the stated neutral answer for any other kind.
    void GetFloat(float& out) const;          // 0.0
    void GetInt(int32_t& out) const;          // 0
    void GetBool(int32_t& out) const;         // 0
    void GetString(PStr& out) const;          // the empty string
    void GetNode(PNode*& out) const;          // null
    void GetStream(PStream*& out) const;      // Stream and OwnedStream; null
    void GetStreamId(int32_t& out) const;     // StoredStream and BoundStream; -1
    void GetIoHelper(PIoHelper*& out) const;  // null
    // Not a Blob: len = -1. Without buf: len = the count. With buf: len = min(len, count) and
    // that many bytes are copied into buf.
    void GetBlob(int32_t& len, void* buf) const;

    // Each setter frees the old content first.
    void SetFloat(float v);
    void SetInt(int32_t v);
    void SetBool(int32_t v);  // kept unchanged; any non-zero counts as true
    void SetString(const PStr& s);
    // len >= 1 copies len bytes from data; a smaller len keeps that count, no bytes. A buffer
    // that cannot be allocated leaves the value Empty, and so does null data with len >= 1,
    // which is the caller's fault (debug builds report it).
    void SetBlob(int32_t len, const void* data);
    void SetNode(PNode* node);
    // OwnedStream when owned != 0. A null s is the caller's fault (debug builds report it): it is
    // set all the same.
    void SetStream(PStream* s, int32_t owned);
    // A bound id below 0, or a stored one below 1, is the caller's fault (debug builds report it):
    // it is set all the same.
    void SetStreamId(int32_t id, int32_t bound);
    // A null helper is the caller's fault (debug builds report it): it is set all the same.
    void SetIoHelper(PIoHelper* helper);

    // Writes the kind word and the kind's payload. Stream, OwnedStream and unknown kinds answer
    // 100 after the kind word; a String longer than 32767 characters answers 100 before it.
    int32_t Write(PAdb* adb, PObjStream* w) const;

    // Reads a stored value into this Empty value. A kind outside 0 to 11, or a text or blob that
    // cannot be allocated, answers 100; a blob longer than a sized stream holds answers 212 at
    // once. Every failure leaves the value Empty. Node and IoHelper payloads are object
    // references: until the load's object pass ends they may hold a back-patch link, so the
    // value must stay where it was read.
    int32_t Read(PAdb* adb, PObjStream* r);

    // The payload is pointer-sized so that it can hold a pointer or receive a back-patched
    // reference; numbers occupy its low bytes.
    union Word {
        void* ptr;
        int32_t i;
        float f;
    };

    PValKind kind = PValKind::Empty;
    Word value = {nullptr};
    uint8_t* blob = nullptr;

  private:
    void Swap(PVal& o) noexcept {
        std::swap(kind, o.kind);
        std::swap(value, o.value);
        std::swap(blob, o.blob);
    }
    void Free();
    void AssignText(const char* text);
    void AssignBlob(int32_t count, const void* bytes);
    void SetWord(PValKind k, Word w);
};

struct PNamedValue {
    PStr name;
    PVal value;
};
