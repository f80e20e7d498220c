// The category semantics template: the engine's registered object for kind 3, subkind 1.
#pragma once

#include "i_cisem.h"

class PCatSemanticsTpl final : public PSemTemplateBase<PCatSemantics, PCatSemanticsImp> {
  public:
    // Frees the instances nobody owns, then the template. 0.
    int Release() override {
        delete this;
        return kOk;
    }

    int AddItemToCategory(PNode*, PNode*, float) override { return Unsupported(kNotImplemented); }
    int RemoveItemFromCategory(PNode*, PNode*) override { return Unsupported(kNotImplemented); }
    int ListCategories(PAry<PNode*>*) override { return Unsupported(kNotImplemented); }
    int ListItems(PAry<PNode*>*) override { return Unsupported(kNotImplemented); }
    int ListCategoryMembers(PNode*, PAry<PNode*>*, PAry<float>*) override {
        return Unsupported(kNotImplemented);
    }
    int ListItemCategories(PNode*, PAry<PNode*>*, PAry<float>*) override {
        return Unsupported(kNotImplemented);
    }
};
