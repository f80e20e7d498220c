// PTemplateInstances: the instances a module's template made and still answers for. Most
// instances' Release frees nothing, and an instance nobody gave back must not outlive the
// library, so the template keeps each one and frees what is left when the engine releases it at
// shut-down. The list holds the interface pointer (Stored) and deletes through the instance's
// own class.
#pragma once

#include "pt_ary.h"

template <class Stored, class Instance>
class PTemplateInstances {
  public:
    PTemplateInstances() = default;
    ~PTemplateInstances() { FreeAll(); }
    PTemplateInstances(const PTemplateInstances&) = delete;
    PTemplateInstances& operator=(const PTemplateInstances&) = delete;

    // Lists a new instance and answers it; null stays null. One that cannot be listed is
    // deleted, since it could never be freed, and null is answered.
    Instance* Keep(Instance* instance) {
        if (instance != nullptr && !instances.Append(instance)) {
            delete instance;
            return nullptr;
        }
        return instance;
    }

    // Takes an instance that ends before the template off the list; others are ignored.
    void Forget(Stored* instance) {
        const int i = instances.Find(instance);
        if (i >= 0) instances.RemoveAt(i);
    }

    // Frees every listed instance. Each is off the list before it is deleted, so an instance
    // that forgets itself on the way out finds nothing to do.
    void FreeAll() {
        while (instances.Count() > 0) {
            Stored* last = instances[instances.Count() - 1];
            instances.RemoveAt(instances.Count() - 1);
            delete static_cast<Instance*>(last);
        }
        instances.Free();
    }

    int Count() const { return instances.Count(); }
    Stored* operator[](int i) const { return instances[i]; }

  private:
    PSAry<Stored*> instances;
};
