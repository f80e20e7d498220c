// A host that loads the installed library with dlopen through the installed pmr_dl.h: it is
// built with the package's headers only, not linked with the library. It keeps one named node
// with a property in an adb, reads back the node's name, its property names and the value, and
// shuts down.
#include <cstdio>

#include "p_adb.h"
#include "p_result.h"
#include "pmr_dl.h"

int main() {
    PmrLibrary lib(PMR_LIBRARY_FILE);
    if (!lib.Loaded()) {
        std::fprintf(stderr, "%s\n", PmrLibrary::Error().c_str());
        return 1;
    }
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    if (lib.initialize(&engine, &version) != kOk) return 2;
    PAdb* adb = nullptr;
    if (engine->NewAdb(0, nullptr, &adb) != kOk || adb == nullptr) return 3;
    PNode* node = adb->CreateNode(Text(lib, "readme").Get(), nullptr);
    if (node == nullptr) return 4;
    {  // the strings and values end through the library, before it shuts down
        Value size(lib);
        size.SetInt(42);
        if (node->SetProperty(Text(lib, "size").Get(), size.Get()) != kOk) return 5;
        Text name(lib);
        node->GetName(&name.Get());
        TextArray names(lib);
        node->GetPropertyNames(&names.Get());
        Value read(lib);
        node->GetProperty(Text(lib, "size").Get(), &read.Get());
        std::printf("%s %s %d\n", name.String().c_str(),
                    names.Count() == 1 ? names.String(0).c_str() : "?", read.Int());
    }
    adb->DeleteNode(node);  // no table reaches it, so it is the host's to delete
    engine->ReleaseAdb(adb);
    lib.finalize(engine);
    return 0;
}
