// PModule: the interface of every object the engine registers and of every module instance.
// PModuleInfo: the record a module's Describe fills.
#pragma once

#include <cstdint>

class PIoHelper;

// Module kinds, the first word of PModuleInfo.
enum : int32_t {
    kKindEngine = 1,
    kKindNavigation = 2,
    kKindSemantics = 3,
    kKindDataDomain = 4,
    kKindFeeder = 5,
    kKindOsal = 6,
    kKindCompression = 7,
};

// Bit 0 of PModuleInfo::flags: the module is kept in the list that FindModules searches.
constexpr int32_t kModuleFindable = 1;

struct PModuleInfo {
    int32_t kind;          // one of kKind...
    int32_t subkind;       // variant within the kind
    int32_t flags;         // kModuleFindable or 0
    int32_t instantiable;  // 1: the module works through instances its template creates
    int32_t isTemplate;    // 1: this object is the registered template of such a module
};

class PModule {
  public:
    // Releases the object. The engine releases registered objects at shut-down; an instance
    // goes back through PEngine::DeleteInstance. Answers 0.
    virtual int Release() = 0;
    // A template makes a new instance of its module, owned by the caller; null from objects
    // that make no instances or when the instance cannot be allocated.
    virtual PModule* CreateInstance() = 0;
    // Makes an empty persistent object of the given type for the object-file reader and answers
    // its persistence helper; null when the module makes no objects of that type.
    virtual PIoHelper* CreateObject(int type) = 0;
    // The object's own persistence helper; null when it has no persistent state.
    virtual PIoHelper* GetIoHelper() = 0;
    // Fills all five words of *out; answers 0.
    virtual int Describe(PModuleInfo* out) = 0;

  protected:
    ~PModule() = default;
};
