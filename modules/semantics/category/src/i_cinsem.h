// The views of category and item nodes.
#pragma once

#include "p_catsem.h"
#include "sem_base.h"

// Category view: both reserved entries do nothing, and Reserved3 always answers kOk.
class PCatNodeSemImp final : public PNodeSemImpBase<PCatNodeSem> {
  public:
    using PNodeSemImpBase::PNodeSemImpBase;
    void Reserved2(int32_t) override {}
    int Reserved3() override { return kOk; }
};

// Item view: only Reserved2, which does nothing.
class PItemNodeSemImp final : public PNodeSemImpBase<PItemNodeSem> {
  public:
    using PNodeSemImpBase::PNodeSemImpBase;
    void Reserved2(int32_t) override {}
};
