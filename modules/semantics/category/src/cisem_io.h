// The io helper embedded in every category instance: record {3, 1, 1}, body setting, rootBase.
#pragma once

#include "i_cisem.h"

using PCatSemanticsIO = PSemanticsIO<PCatSemanticsImp>;
