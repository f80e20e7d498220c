// A plugin whose thread-local block must lie in the process's static thread-local block (the
// initial-exec model, as some libraries are built), PMR_PLUGIN_TLS_BYTES of it. Every copy
// opened with dlopen takes that much more of the room the C library keeps there.
__attribute__((tls_model("initial-exec"))) thread_local char pluginBlock[PMR_PLUGIN_TLS_BYTES];

extern "C" __attribute__((visibility("default"))) char* PluginBlock() { return pluginBlock; }
