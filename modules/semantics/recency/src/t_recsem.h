// The recency semantics template: the engine's registered object for kind 3, subkind 2.
#pragma once

#include "i_recsem.h"

class PRecSemanticsTpl final : public PSemTemplateBase<PRecencySemantics, PRecSemanticsImp> {
  public:
    // Frees the instances nobody owns, then the template. 0.
    int Release() override {
        delete this;
        return kOk;
    }

    int SetClass(int32_t, const PRecencyInfo*) override { return Unsupported(kNotImplemented); }
    int GetClassCount(int32_t*) override { return Unsupported(kNotImplemented); }
    int GetClass(int32_t, PRecencyInfo*, PNode**) override { return Unsupported(kNotImplemented); }
    int GetClassOfNode(PNode*, PRecencyInfo*, int32_t*) override {
        return Unsupported(kNotImplemented);
    }
    int SetNodeClass(PNode*, int32_t) override { return Unsupported(kNotImplemented); }
    int ListClassMembers(int32_t, PAry<PNode*>*) override { return Unsupported(kNotImplemented); }
};
