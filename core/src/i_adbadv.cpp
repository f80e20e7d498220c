// The adb's advanced interface: monitors, the write hook and root-slot reservation.
#include "i_adb.h"
#include "p_result.h"

namespace {

// Any non-zero pre picks the pre-monitors, so pre 2 means the same as pre 1; zero picks the
// post-monitors.
PSAry<PAdbMonitor*>& ListOf(PAdbImp* adb, int32_t pre) {
    return pre != 0 ? adb->preMonitors : adb->postMonitors;
}

}  // namespace

int32_t PAdbImp::AdvancedAdb::Reserved1(int32_t) {
    PAdbLock hold(owner);
    return kNotImplemented;
}

int32_t PAdbImp::AdvancedAdb::Reserved2(int32_t) {
    PAdbLock hold(owner);
    return kNotImplemented;
}

int32_t PAdbImp::AdvancedAdb::AddMonitor(PAdbMonitor* monitor, int32_t pre) {
    PAdbLock hold(owner);
    PMR_ASSERT(monitor != nullptr);
    // A null monitor is caught only by debug builds; otherwise the call changes nothing and still
    // answers kOk.
    if (monitor == nullptr) return kOk;
    PSAry<PAdbMonitor*>& list = ListOf(owner, pre);
    PMR_ASSERT(list.Find(monitor) < 0);
    AppendDoubling(list, monitor);
    return kOk;
}

int32_t PAdbImp::AdvancedAdb::RemoveMonitor(PAdbMonitor* monitor, int32_t pre) {
    PAdbLock hold(owner);
    PMR_ASSERT(monitor != nullptr);
    PSAry<PAdbMonitor*>& list = ListOf(owner, pre);
    // Find answers a negative index when the monitor is absent; removing such a monitor changes
    // nothing and answers kOk.
    const int32_t at = list.Find(monitor);
    PMR_ASSERT(at >= 0);
    if (at < 0) return kOk;
    // Shifts rather than swaps: the others keep the order in which they are asked or told.
    for (int32_t i = at + 1; i < list.Count(); ++i) list[i - 1] = list[i];
    // The count shrinks by one after the shift; the old last slot is left as it was, past the
    // count.
    --list.count;
    return kOk;
}

int32_t PAdbImp::AdvancedAdb::SetWriteHook(PWriteHook* hook) {
    PAdbLock hold(owner);
    PMR_ASSERT(hook != nullptr);
    // A null hook is caught only by debug builds; otherwise it is stored, and GetWriteHook then
    // answers null.
    owner->writeHook = hook;
    return kOk;
}

PWriteHook* PAdbImp::AdvancedAdb::GetWriteHook() {
    PAdbLock hold(owner);
    return owner->writeHook;
}

int32_t PAdbImp::AdvancedAdb::Reserved3(int32_t) {
    PAdbLock hold(owner);
    return kNotImplemented;
}

int32_t PAdbImp::AdvancedAdb::ReserveRootSlots(int32_t n) {
    PAdbLock hold(owner);
    PMR_ASSERT(n > 0);
    const int32_t first = owner->reservedRootCount;
    // With n at most zero, or a total past INT32_MAX, nothing is reserved and the answer is the
    // current count.
    if (n <= 0 || int64_t{first} + n > INT32_MAX) return first;
    owner->reservedRootCount = first + n;
    PAdb* adb = owner;
    // Example: with 3 slots reserved, n 2 sets slots 3 and 4 to null, makes the count 5 and
    // answers 3. SetRootNode takes the lock again, which the re-entrant lock allows.
    for (int32_t index = first; index < first + n; ++index) adb->SetRootNode(index, nullptr);
    return first;
}
