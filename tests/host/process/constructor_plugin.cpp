// A plugin whose constructor calls back into its host, so that the host can keep a dlopen on one
// thread, and the dynamic loader's lock with it, for as long as it likes.
extern "C" void PluginConstructing();

__attribute__((constructor)) static void Construct() { PluginConstructing(); }
