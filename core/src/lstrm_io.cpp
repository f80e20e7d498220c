#include "lstrm_io.h"

#include <new>

#include "c_readblk.h"
#include "fixblock.h"
#include "i_adb.h"
#include "objio.h"
#include "p_load.h"
#include "p_result.h"
#include "srstr.h"
#include "var_str.h"

namespace {

// Every pass runs over the typed stream; its lower stream is the pass's fixed-block stream,
// whose own lower stream is the host's stream or the store.
PSrStream* Typed(PObjStream* stream) { return static_cast<PSrStream*>(stream); }

bool IsNodeHelper(PIoHelper* helper) {
    PIoInfo info{};
    return helper != nullptr && helper->Describe(&info) == kOk && info.kind == 1 &&
           info.subkind == 0 && info.type == 2;
}

// The value's bytes as the observer chose, read raw from `lower`, the typed stream's lower
// stream: *value receives the stream to bind (or null). Answers 0, the copy's or skip's failure,
// 100, or ReadValue's answer.
int32_t PlaceValue(PLoadObserver* observer, const PLspvInfo& info, PSrStream* typed, int32_t size,
                   PStream** value) {
    *value = nullptr;
    PStream* lower = typed->GetUnderlying();
    const int32_t choice = observer != nullptr ? observer->ChooseValueStore(&info) : kValueSkip;
    switch (choice) {
        case kValueSkip:
            return CopyStream(nullptr, lower, size);
        case kValueToMemory: {
            // Memory follows the bytes that arrive: a stream that cannot tell its size (a
            // filtered file, an asynchronous load) may claim any size.
            uint8_t* block = nullptr;
            const int32_t r = size > 0 ? ReadNewBlock(typed, size, &block) : kOk;
            if (r != kOk) return r;
            *value = new (std::nothrow) PMemStream(block, size);
            if (*value != nullptr) return kOk;
            delete[] block;
            return kAbsent;
        }
        case kValueToTempFile: {
            PStream* copy = new (std::nothrow) PTmpStream();
            if (copy == nullptr) return kAbsent;
            const int32_t r = CopyStream(copy, lower, size);
            if (r != kOk) {
                copy->Release();
                return r;
            }
            copy->Seek(0, 0);
            *value = copy;
            return kOk;
        }
        case kValueToReader: {
            PLmtStream* window = new (std::nothrow) PLmtStream(lower, size, 0);
            if (window == nullptr) return kAbsent;
            const int32_t answer = observer->ReadValue(&info, window);
            // Counted by the window: the stream beneath may not tell where it stands (a
            // compressed body).
            const int32_t taken = window->Tell();
            window->Release();
            if (answer != kOk) return answer;
            return CopyStream(nullptr, lower, size - taken);
        }
        default:
            return kAbsent;
    }
}

}  // namespace

PLspvIo::PLspvIo(const PLspvInfo& info, PStream* data, int32_t bindingIndex)
    : info(info), data(data), bindingIndex(bindingIndex) {}

PLspvIo::PLspvIo() = default;

int32_t PLspvIo::Describe(PIoInfo* out) {
    *out = {1, 0, 3};
    return kOk;
}

void* PLspvIo::GetObject() { return nullptr; }

int32_t PLspvIo::GetId() { return id; }

int32_t PLspvIo::SetId(int32_t newId) { return id = newId; }

int32_t PLspvIo::Write(PAdb* adb, PObjStream* stream) {
    PSrStream* typed = Typed(stream);
    PAdbImp* imp = static_cast<PAdbImp*>(adb);
    PMR_ASSERT(typed->GetRoot() == adb);
    PMR_ASSERT(info.owner == nullptr || info.owner->GetAdb() == adb);
    PObjectIO* context = typed->GetObjectIO();

    // A binding whose owner the first pass did not write belongs to no saved node: the file
    // holds it as a vacant slot, and the binding stays as it is.
    PIoHelper* owner = info.owner != nullptr ? info.owner->GetIoHelper() : nullptr;
    const bool saved = owner != nullptr && context->IsNumbered(owner);
    const PLspvInfo vacant;
    const PLspvInfo& record = saved ? info : vacant;
    PStream* value = saved ? data : nullptr;

    int32_t size = 0;
    if (value != nullptr) {
        PStreamInfo valueInfo{};
        const int32_t r = value->GetInfo(&valueInfo);
        if (r != kOk) return r;
        // A size the stream cannot tell would leave a record that no load can read.
        PMR_ASSERT(valueInfo.size >= 0);
        if (valueInfo.size < 0) return kAbsent;
        size = valueInfo.size;
    }
    int32_t r = context->WriteRef(saved ? owner : nullptr);
    if (r == kOk) r = stream->WriteBool(record.named ? 1 : 0);
    if (r == kOk) r = record.named ? record.name.Write(stream) : stream->WriteInt(record.index);
    if (r == kOk) r = stream->WriteLong(size);
    if (r != kOk || value == nullptr) return r;

    int32_t storeMode = 0;
    typed->GetMode(&storeMode);
    PStream* lower = typed->GetUnderlying();
    PStoreWindow* window = nullptr;
    if (storeMode == 1) {
        // The bytes go where the store stands, flowing around its blocks as the pass writes.
        PStream* store = lower->GetUnderlying();
        window = PStoreWindow::Make(store, &imp->fixedBlocks, store->Tell(), size);
        if (window == nullptr) return kAbsent;
    }
    // Read from the start: a value fetched and put back, or saved before, may stand elsewhere.
    value->Seek(0, 0);
    r = CopyStream(lower, value, size);
    if (r != kOk) {
        if (window != nullptr) window->Release();
        return r;
    }
    if (window != nullptr) {
        value->Release();
        imp->SetBound(bindingIndex, window);
    } else {
        // The binding keeps its value for the next save and for a fetch.
        value->Seek(0, 0);
    }
    return kOk;
}

int32_t PLspvIo::Read(PAdb* adb, PObjStream* stream) {
    PSrStream* typed = Typed(stream);
    PAdbImp* imp = static_cast<PAdbImp*>(adb);
    PObjectIO* context = typed->GetObjectIO();
    if (imp == nullptr || context == nullptr) return kAbsent;
    int32_t storeMode = 0;
    typed->GetMode(&storeMode);

    int32_t ownerId = 0;
    int32_t r = context->ReadRefId(&ownerId);
    if (r != kOk) return r;
    // A writer that writes every binding's owner queues a node that no root reaches into this
    // pass, after the binding. The load keeps no such node, since nothing would own it, nor
    // waits for its record: the binding is vacant and the bytes are skipped.
    const bool unreached = context->NamesContinuingPass(ownerId);
    // Any other owner is a node read before: a location filled later would not outlive the call.
    void* ownerHelper = nullptr;
    if (!unreached) r = context->ResolveRef(ownerId, &ownerHelper, 1, 1);
    if (r != kOk) return r;
    PIoHelper* helper = static_cast<PIoHelper*>(ownerHelper);
    if (helper != nullptr && !IsNodeHelper(helper)) return kBadMagic;
    info.owner = helper != nullptr ? static_cast<PNode*>(helper->GetObject()) : nullptr;
    if (info.owner != nullptr && info.owner->GetAdb() != adb) return kBadMagic;

    int32_t named = 0;
    r = stream->ReadBool(&named);
    info.named = named != 0;
    if (r == kOk) r = info.named ? info.name.Read(stream) : stream->ReadInt(&info.index);
    int32_t size = 0;
    if (r == kOk) r = stream->ReadLong(&size);
    if (r != kOk) return r;
    if (size < 0) return kAbsent;
    // A vacant binding has no owner and no bytes, and no value to offer.
    if (info.owner == nullptr && !unreached) {
        if (size != 0) return kBadMagic;
        return imp->AddBinding(info, nullptr) >= 0 ? kOk : kAbsent;
    }

    PStream* lower = typed->GetUnderlying();
    PStream* value = nullptr;
    if (storeMode == 1) {
        PStream* store = lower->GetUnderlying();
        if (!unreached) {
            value = PStoreWindow::Make(store, &imp->fixedBlocks, store->Tell(), size);
            if (value == nullptr) return kAbsent;
        }
        r = size > 0 ? stream->Seek(size, 2) : kOk;
        // The value must lie within the file the store now holds.
        PStreamInfo storeInfo{};
        if (r == kOk) r = store->GetInfo(&storeInfo);
        if (r == kOk && store->Tell() > storeInfo.size) r = kEndOfData;
        if (r != kOk) {
            if (value != nullptr) value->Release();
            return r;
        }
    } else {
        // Nothing is allocated or handed out for bytes the stream tells it does not hold.
        if (MayHold(stream, size) == 0) return kEndOfData;
        r = unreached ? CopyStream(nullptr, lower, size)
                      : PlaceValue(typed->GetObserver(), info, typed, size, &value);
        if (r != kOk) return r;
    }
    if (imp->AddBinding(unreached ? PLspvInfo() : info, value) < 0) {
        if (value != nullptr) value->Release();
        return kAbsent;
    }
    return kOk;
}

int32_t PLspvIo::GetReferences(PAry<PIoHelper*>*) { return kOk; }

int32_t PLspvIo::DestroyObject() {
    PMR_ASSERT(!"a binding record is no object to destroy");
    return kOk;
}

char PLspvIo::GetFlag() { return 0; }

void PLspvIo::Release() { delete this; }

PStoreWindow* PStoreWindow::Make(PStream* store, const PFixedBlocks* map, int32_t start,
                                 int32_t size) {
    PMR_ASSERT(store != nullptr && start >= 0 && size >= 0);
    if (store == nullptr || start < 0 || size < 0) return nullptr;
    PStoreWindow* window = new (std::nothrow) PStoreWindow(store, size);
    if (window == nullptr) return nullptr;
    int position = start;
    int flow = 0;
    for (int32_t left = size; left > 0;) {
        int runStart = position;
        int runLength = left;
        int cursor = -1;
        if (map != nullptr && !map->MapRun(&runStart, &runLength, &cursor, &flow)) runLength = 0;
        if (runLength <= 0 || int64_t{runStart} + runLength > INT32_MAX ||
            !AppendDoubling(window->runs, Run{runStart, runLength})) {
            delete window;
            return nullptr;
        }
        left -= runLength;
        position = runStart + runLength;
    }
    return window;
}

PStoreWindow* PStoreWindow::OfChain(PStream* store, const PFixedBlocks* map, int32_t chainStart) {
    PMR_ASSERT(store != nullptr && map != nullptr);
    const int first = store != nullptr && map != nullptr ? map->FindByStart(chainStart) : -1;
    if (first < 0) return nullptr;
    PStoreWindow* window = new (std::nothrow) PStoreWindow(store, 0);
    if (window == nullptr) return nullptr;
    window->chainStart = chainStart;
    int64_t size = 0;
    // Along the chain's links, not over every extent of the map.
    for (int i = first; i >= 0; i = map->ChainNext(i)) {
        const PFixedBlocks::FBEntry& extent = map->GetEntry(i);
        size += extent.length;
        if (size > INT32_MAX || !AppendDoubling(window->runs, Run{extent.start, extent.length})) {
            delete window;
            return nullptr;
        }
    }
    window->limit = static_cast<int32_t>(size);
    return window;
}

PStoreWindow::~PStoreWindow() {
    if (ownsStore) store->Release();
}

int32_t PStoreWindow::CopyOut() {
    if (!ownsStore && store != nullptr) {
        const int32_t at = position;
        PStream* copy = nullptr;
        const int32_t result = CopyOutValue(this, limit, &copy);
        position = at;
        // The window still reads the store as it did, so the caller may try again.
        if (result != kOk) return result;
        // One run over the copy, in the room the runs had: a window of any bytes has one.
        runs.count = limit > 0 ? 1 : 0;
        if (limit > 0) runs[0] = Run{0, limit};
        store = copy;
        ownsStore = true;
    }
    lender = nullptr;
    return kOk;
}

void PStoreWindow::CutOff() {
    if (!ownsStore) {
        store = nullptr;
        runs.Free();
    }
    lender = nullptr;
}

PSource* PStoreWindow::GetSource() { return store != nullptr ? store->GetSource() : nullptr; }

int32_t PStoreWindow::GetInfo(PStreamInfo* info) {
    if (store == nullptr) return kAbsent;
    const int32_t r = store->GetInfo(info);
    if (info->size < 0 || info->size > limit) info->size = limit;
    return r;
}

int32_t PStoreWindow::SetUnderlying(PStream*) { return kAbsent; }

PStream* PStoreWindow::GetUnderlying() { return store; }

int32_t PStoreWindow::Flush() { return store != nullptr ? store->Flush() : kOk; }

void PStoreWindow::Locate(int32_t at, int32_t* physical, int32_t* inRun) const {
    for (int32_t i = 0; i < runs.Count(); ++i) {
        if (at < runs[i].length) {
            *physical = runs[i].start + at;
            *inRun = runs[i].length - at;
            return;
        }
        at -= runs[i].length;
    }
    *physical = runs.Count() > 0 ? runs[runs.Count() - 1].start + runs[runs.Count() - 1].length : 0;
    *inRun = 0;
}

int32_t PStoreWindow::Seek(int32_t offset, int32_t origin) {
    if (store == nullptr) return kAbsent;
    int64_t target = origin == 0   ? int64_t{offset}
                     : origin == 2 ? int64_t{position} + offset
                                   : int64_t{limit} - offset;
    if (target < 0) target = 0;
    if (target > limit) target = limit;
    position = static_cast<int32_t>(target);
    int32_t physical = 0;
    int32_t inRun = 0;
    Locate(position, &physical, &inRun);
    // Stores answer a seek in their own terms (a stream over an OS file, such as the temporary
    // file a large copy lives in, answers 1 for success), so where the store stands tells.
    store->Seek(physical, 0);
    return store->Tell() == physical ? kOk : kAbsent;
}

int32_t PStoreWindow::Tell() { return position; }

void PStoreWindow::Release() {
    if (lender != nullptr) lender->Forget(this);
    delete this;
}

template <typename Transfer>
int32_t PStoreWindow::Move(int32_t count, int32_t* moved, Transfer transfer) {
    *moved = 0;
    const int32_t wanted = Min(count, limit - position);
    int32_t result = kOk;
    while (*moved < wanted) {
        int32_t physical = 0;
        int32_t inRun = 0;
        Locate(position, &physical, &inRun);
        const int32_t run = Min(inRun, wanted - *moved);
        store->Seek(physical, 0);
        int32_t done = 0;
        result = transfer(*moved, run, &done);
        position += done;
        *moved += done;
        if (result != kOk || done < run) break;
    }
    // Bytes already moved make a short count, not a failure.
    if (*moved > 0) return kOk;
    return result;
}

int32_t PStoreWindow::Read(void* buffer, int32_t count, int32_t* delivered) {
    *delivered = 0;
    if (count <= 0) return kOk;
    if (store == nullptr) return kReadFailed;
    if (position >= limit) return kEndOfData;
    auto* out = static_cast<uint8_t*>(buffer);
    // Like any window, one whose store gives nothing reports the end.
    Move(count, delivered, [this, out](int32_t at, int32_t run, int32_t* done) {
        return store->Read(out + at, run, done);
    });
    return *delivered > 0 ? kOk : kEndOfData;
}

int32_t PStoreWindow::Write(const void* buffer, int32_t count, int32_t* taken) {
    *taken = 0;
    if (store == nullptr) return kWriteFailed;
    if (count <= 0 || position >= limit) return kOk;
    const auto* in = static_cast<const uint8_t*>(buffer);
    return Move(count, taken, [this, in](int32_t at, int32_t run, int32_t* done) {
        return store->Write(in + at, run, done);
    });
}
