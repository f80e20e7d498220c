// A whole object file as a load reads it: header, byte-order decision, user block, fixed-block
// map and both object passes, with the test objects' module registered with a real engine, so
// that records, references and back-patching all run on the input. Records may also name the
// engine's own modules, whose objects then read their bodies too. A reference may name an
// object of any kind, so the test objects' references are not checked; the sanitizers watch.
#include <sanitizer/lsan_interface.h>

#include "p_engine.h"
#include "p_fuzz_support.h"
#include "p_test_objects.h"

namespace {
TWorld world;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InstallFuzzOsal();
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    if (VekInitialize(&engine, &version) != kOk ||
        engine->RegisterModule(new TObjModule(&world)) != kOk) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PMemStream* in = MemStreamOf(data, size);
    // Outside a load nothing owns the adbs and nodes that the engine makes for its records: they
    // are left to the process, and are not the reader's leaks.
    ReadObjectFile(in, [](const PObjectIO& context) {
        for (int32_t i = 0; i < context.MadeCount(); ++i) {
            PIoInfo info{};
            PIoHelper* helper = context.Made(i);
            if (helper != nullptr && helper->Describe(&info) == kOk && info.kind == 1 &&
                info.type != 3) {
                __lsan_ignore_object(helper->GetObject());
            }
        }
    });
    in->Release();
    world.made.clear();
    world.notes.clear();
    world.objects.clear();
    return 0;
}
