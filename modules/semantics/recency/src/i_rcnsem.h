// The view of a node under recency semantics.
#pragma once

#include "p_recsem.h"
#include "sem_base.h"

class PRecNodeSemImp final : public PNodeSemImpBase<PRecencyNodeSem> {
  public:
    using PNodeSemImpBase::PNodeSemImpBase;
};
