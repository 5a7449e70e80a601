// The directional family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"
#include "ta/directional/adx.hpp"
#include "ta/directional/adxr.hpp"
#include "ta/directional/dx.hpp"
#include "ta/directional/minus_di.hpp"
#include "ta/directional/minus_dm.hpp"
#include "ta/directional/plus_di.hpp"
#include "ta/directional/plus_dm.hpp"

namespace quernel::ta {

using Directional = TypeList<PLUS_DM, MINUS_DM, PLUS_DI, MINUS_DI, DX, ADX, ADXR>;

}  // namespace quernel::ta
