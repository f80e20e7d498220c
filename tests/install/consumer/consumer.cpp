// A host linked with the installed library: it starts the engine, keeps one named node with a
// property in an adb, reads both back and shuts down. Every installed header is included, so
// each must compile on its own terms in a host.
#include <cstdio>

#include "c_str.h"
#include "c_val.h"
#include "p_adb.h"
#include "p_base.h"
#include "p_catsem.h"
#include "p_comp.h"
#include "p_domain.h"
#include "p_engine.h"
#include "p_feeder.h"
#include "p_load.h"
#include "p_module.h"
#include "p_nav.h"
#include "p_recsem.h"
#include "p_restore.h"
#include "p_result.h"
#include "p_sched.h"
#include "p_semantics.h"
#include "p_stream.h"
#include "posal.h"
#include "pt_ary.h"

int main() {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    if (VekInitialize(&engine, &version) != kOk) return 1;
    PAdb* adb = nullptr;
    if (engine->NewAdb(0, nullptr, &adb) != kOk || adb == nullptr) return 2;
    PNode* node = adb->CreateNode("readme", nullptr);
    if (node == nullptr) return 3;
    PVal size;
    size.SetInt(42);
    node->SetProperty("size", size);

    PStr name;
    node->GetName(&name);
    PVal read;
    int32_t value = 0;
    if (node->GetProperty("size", &read) != kOk) return 4;
    read.GetInt(value);
    std::printf("%s %d\n", name.Text(), value);

    adb->DeleteNode(node);  // no table reaches it, so it is the host's to delete
    engine->ReleaseAdb(adb);
    VekFinalize(engine);
    return 0;
}
