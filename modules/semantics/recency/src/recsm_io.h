// The io helper embedded in every recency instance: record {3, 2, 1}, body setting, rootBase.
#pragma once

#include "i_recsem.h"

using PRecSemanticsIO = PSemanticsIO<PRecSemanticsImp>;
