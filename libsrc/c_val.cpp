/*
 * Implements PVal's copying, freeing, typed getters and setters, and its stored form. Every setter
 * calls Free first, then either SetWord for kinds whose payload fits in the Word, or AssignText
 * and AssignBlob for the two owned kinds, which copy through the OS layer in gOsal. SetOsal must
 * therefore run before any String or Blob is copied or a String is written. Write and Read mirror
 * each other: a 32-bit kind word, then a payload chosen by kind, with Node and IoHelper going
 * through the adb's object references.
 */
#include "c_val.h"

#include <new>

#include "c_readblk.h"
#include "p_adb.h"
#include "p_result.h"
#include "p_stream.h"
#include "posal.h"

namespace {

// Shared by every value and null until SetOsal; AssignText, AssignBlob, GetBlob and Write
// dereference it without checking.
Posal* gOsal = nullptr;

// The stored length of a text is a signed 16-bit count.
constexpr int32_t kMaxStoredText = INT16_MAX;

// The kinds in 0 to 11.
bool IsKnownKind(int32_t k) { return static_cast<uint32_t>(k) <= 11u; }

}  // namespace

void PVal::SetOsal(Posal* osal) {
    PMR_ASSERT(osal != nullptr);
    gOsal = osal;
}

// Assigning into a freshly constructed value is safe because the member initializers make it
// Empty, so Free in operator= releases nothing.
PVal::PVal(const PVal& o) { *this = o; }

PVal::~PVal() { Free(); }

PVal& PVal::operator=(const PVal& o) {
    // Without this guard Free would delete this value's own text or bytes before AssignText or
    // AssignBlob copied them.
    if (this == &o) return *this;
    Free();
    // The kind is copied first, but AssignText and AssignBlob set their own kind and may turn the
    // copy Empty when allocation fails.
    kind = o.kind;
    switch (o.kind) {
        case PValKind::String:
            AssignText(static_cast<const char*>(o.value.ptr));
            break;
        case PValKind::Blob:
            AssignBlob(o.value.i, o.blob);
            break;
        case PValKind::Empty:
            value.ptr = nullptr;
            break;
        default:
            // Float, Int, Bool, ids and borrowed pointers are copied as the bare word, so two
            // values then share one node, stream or helper.
            value = o.value;
            break;
    }
    return *this;
}

// Releases only owned storage and leaves kind unchanged, so each caller sets a new kind right
// afterwards.
void PVal::Free() {
    if (kind == PValKind::String) {
        delete[] static_cast<char*>(value.ptr);
        value.ptr = nullptr;
    } else if (kind == PValKind::Blob) {
        delete[] blob;
        blob = nullptr;
    }
}

// A text that cannot be copied leaves the value Empty rather than a String that lost its text.
void PVal::AssignText(const char* text) {
    kind = PValKind::String;
    value.ptr = nullptr;
    // A null text leaves a String with no text, which Write stores as length 0.
    if (text == nullptr) return;
    // One extra byte for the terminator, counted in 64 bits so a length near INT32_MAX cannot
    // wrap; a 10-character text gives n = 11.
    const int64_t n = int64_t{gOsal->StrLen(text)} + 1;
    char* copy = n <= INT32_MAX ? new (std::nothrow) char[n] : nullptr;
    if (copy == nullptr) {
        kind = PValKind::Empty;
        return;
    }
    gOsal->StrCopy(copy, text);
    value.ptr = copy;
}

// Bytes that cannot be copied (no memory, or no source) leave the value Empty, so a Blob never
// claims bytes it does not hold.
void PVal::AssignBlob(int32_t count, const void* bytes) {
    kind = PValKind::Blob;
    value.ptr = nullptr;
    // The word is cleared before the count goes into its low bytes; a count of 0 or below stays as
    // the payload with no bytes behind it.
    value.i = count;
    blob = nullptr;
    if (count < 1) return;
    PMR_ASSERT(bytes != nullptr);
    uint8_t* copy = bytes != nullptr ? new (std::nothrow) uint8_t[count] : nullptr;
    if (copy == nullptr) {
        kind = PValKind::Empty;
        // Clears the count as well, so an Empty value left by a failure holds a zero word.
        value.ptr = nullptr;
        return;
    }
    gOsal->MemCopy(copy, bytes, count);
    blob = copy;
}

// Used only for kinds that own nothing; Free first releases any text or bytes the value held
// before.
void PVal::SetWord(PValKind k, Word w) {
    Free();
    kind = k;
    value = w;
}

void PVal::GetFloat(float& out) const { out = kind == PValKind::Float ? value.f : 0.0f; }
void PVal::GetInt(int32_t& out) const { out = kind == PValKind::Int ? value.i : 0; }
void PVal::GetBool(int32_t& out) const { out = kind == PValKind::Bool ? value.i : 0; }

void PVal::GetString(PStr& out) const {
    out = kind == PValKind::String ? static_cast<const char*>(value.ptr) : nullptr;
}

void PVal::GetNode(PNode*& out) const {
    out = kind == PValKind::Node ? static_cast<PNode*>(value.ptr) : nullptr;
}

void PVal::GetStream(PStream*& out) const {
    // Both stream kinds keep the stream pointer in the same word.
    const bool stream = kind == PValKind::Stream || kind == PValKind::OwnedStream;
    out = stream ? static_cast<PStream*>(value.ptr) : nullptr;
}

void PVal::GetStreamId(int32_t& out) const {
    const bool id = kind == PValKind::StoredStream || kind == PValKind::BoundStream;
    // -1 cannot be mistaken for a real id, since stored ids start at 1 and bound ids at 0.
    out = id ? value.i : -1;
}

void PVal::GetIoHelper(PIoHelper*& out) const {
    out = kind == PValKind::IoHelper ? static_cast<PIoHelper*>(value.ptr) : nullptr;
}

void PVal::GetBlob(int32_t& len, void* buf) const {
    if (kind != PValKind::Blob) {
        len = -1;
        return;
    }
    if (buf == nullptr) {
        len = value.i;
        return;
    }
    // With a count of 10, a len of 4 copies 4 bytes and a len of 20 becomes 10; a len of 0 or
    // below copies nothing.
    len = Min(len, value.i);
    if (len >= 1 && blob != nullptr) gOsal->MemCopy(buf, blob, len);
}

void PVal::SetFloat(float v) {
    // Word{nullptr} zeroes the whole pointer-sized word, so the bytes beyond the float or integer
    // are never left over from earlier content.
    Word w{nullptr};
    w.f = v;
    SetWord(PValKind::Float, w);
}

void PVal::SetInt(int32_t v) {
    Word w{nullptr};
    w.i = v;
    SetWord(PValKind::Int, w);
}

void PVal::SetBool(int32_t v) {
    Word w{nullptr};
    w.i = v;
    SetWord(PValKind::Bool, w);
}

void PVal::SetString(const PStr& s) {
    Free();
    AssignText(s.Text());
}

void PVal::SetBlob(int32_t len, const void* data) {
    Free();
    AssignBlob(len, data);
}

void PVal::SetNode(PNode* node) { SetWord(PValKind::Node, Word{node}); }

void PVal::SetStream(PStream* s, int32_t owned) {
    PMR_ASSERT(s != nullptr);
    // The flag only chooses the kind: Free releases no stream of either kind.
    SetWord(owned != 0 ? PValKind::OwnedStream : PValKind::Stream, Word{s});
}

void PVal::SetStreamId(int32_t id, int32_t bound) {
    // Bound ids may be 0, stored ids must be at least 1.
    PMR_ASSERT(bound != 0 ? id >= 0 : id > 0);
    Word w{nullptr};
    w.i = id;
    SetWord(bound != 0 ? PValKind::BoundStream : PValKind::StoredStream, w);
}

void PVal::SetIoHelper(PIoHelper* helper) {
    PMR_ASSERT(helper != nullptr);
    SetWord(PValKind::IoHelper, Word{helper});
}

int32_t PVal::Write(PAdb* adb, PObjStream* w) const {
    const char* text = kind == PValKind::String ? static_cast<const char*>(value.ptr) : nullptr;
    const int32_t textLength = text != nullptr ? gOsal->StrLen(text) : 0;
    // A longer text cannot be stored whole; nothing is written rather than a cut length.
    if (textLength > kMaxStoredText) return kAbsent;

    // The kind word goes out before any payload, so Read can choose how to read what follows.
    int32_t rc = w->WriteInt(static_cast<int32_t>(kind));
    if (rc != kOk) return rc;
    switch (kind) {
        case PValKind::Float:
            return w->WriteFloat(value.f);
        case PValKind::Int:
        case PValKind::StoredStream:
        case PValKind::BoundStream:
            return w->WriteLong(value.i);
        case PValKind::Bool:
            return w->WriteBool(value.i);
        case PValKind::String:
            // The cast cannot cut the length, since texts above 32767 characters were refused
            // before the kind word; the terminator is not stored.
            rc = w->WriteShort(static_cast<int16_t>(textLength));
            if (rc == kOk && textLength >= 1) rc = w->WriteBytes(text, textLength);
            return rc;
        case PValKind::Blob:
            rc = w->WriteInt(value.i);
            // The count is written even when it is 0 or below, and no bytes follow it then.
            if (rc == kOk && value.i >= 1) rc = w->WriteBytes(blob, value.i);
            return rc;
        case PValKind::Empty:
            return kOk;
        case PValKind::Node: {
            PMR_ASSERT(adb != nullptr);
            if (adb == nullptr) return kAbsent;
            PNode* node = static_cast<PNode*>(value.ptr);
            // A node is stored through its io helper's object reference; a null node stores a null
            // reference.
            return adb->WriteObjectRef(node != nullptr ? node->GetIoHelper() : nullptr);
        }
        case PValKind::IoHelper:
            PMR_ASSERT(adb != nullptr);
            if (adb == nullptr) return kAbsent;
            return adb->WriteObjectRef(static_cast<PIoHelper*>(value.ptr));
        default:  // Stream, OwnedStream and numbers outside the kinds cannot be stored.
            PMR_ASSERT(false);
            return kAbsent;
    }
}

int32_t PVal::Read(PAdb* adb, PObjStream* r) {
    // Free still runs so a value that is not Empty in builds without the check releases its text
    // or bytes.
    PMR_ASSERT(kind == PValKind::Empty);
    Free();
    kind = PValKind::Empty;
    value.ptr = nullptr;

    int32_t stored = 0;
    int32_t rc = r->ReadInt(&stored);
    if (rc != kOk) return rc;
    PMR_ASSERT(IsKnownKind(stored));
    // An unknown kind answers kAbsent and leaves the value Empty.
    if (!IsKnownKind(stored)) return kAbsent;

    const PValKind k = static_cast<PValKind>(stored);
    // Word-sized payloads land in w and reach the value only after a successful read, at the end.
    Word w{nullptr};
    switch (k) {
        case PValKind::Float:
            rc = r->ReadFloat(&w.f);
            break;
        case PValKind::Int:
        case PValKind::StoredStream:
        case PValKind::BoundStream:
            rc = r->ReadLong(&w.i);
            break;
        case PValKind::Bool:
            rc = r->ReadBool(&w.i);
            break;
        case PValKind::Empty:
            return kOk;
        case PValKind::String: {
            int16_t length = 0;
            rc = r->ReadShort(&length);
            if (rc != kOk) return rc;
            char* text = nullptr;
            // A length of 0 or below gives a String with no text, mirroring what Write stores for
            // a missing text.
            if (length >= 1) {
                // Room for the terminator and three spare bytes, as stored texts always had.
                text = new (std::nothrow) char[length + 4];
                if (text == nullptr) return kAbsent;
                // For a length of 5 the buffer holds 9 bytes, 5 are read and the terminator goes
                // at index 5.
                rc = r->ReadBytes(text, length);
                if (rc != kOk) {
                    delete[] text;
                    return rc;
                }
                text[length] = '\0';
            }
            kind = PValKind::String;
            value.ptr = text;
            return kOk;
        }
        case PValKind::Blob: {
            int32_t count = 0;
            rc = r->ReadInt(&count);
            if (rc != kOk) return rc;
            uint8_t* bytes = nullptr;
            if (count >= 1) {
                // A failed block read passes its result on with the value still Empty.
                rc = ReadNewBlock(r, count, &bytes);
                if (rc != kOk) return rc;
            }
            kind = PValKind::Blob;
            value.i = count;
            blob = bytes;
            return kOk;
        }
        case PValKind::Node:
        case PValKind::IoHelper:
            PMR_ASSERT(adb != nullptr);
            if (adb == nullptr) return kAbsent;
            // The reference may be back-patched into the payload later, so it is read in place.
            kind = k;
            // Reads straight into value.ptr; on failure the value is reset to Empty.
            rc = adb->ReadObjectRef(&value.ptr, k == PValKind::IoHelper ? 1 : 0);
            if (rc != kOk) {
                kind = PValKind::Empty;
                value.ptr = nullptr;
            }
            return rc;
        default:  // Stream and OwnedStream cannot be stored.
            PMR_ASSERT(false);
            return kAbsent;
    }
    if (rc != kOk) return rc;
    // Only reached by the word-sized kinds after a successful read.
    kind = k;
    value = w;
    return kOk;
}
