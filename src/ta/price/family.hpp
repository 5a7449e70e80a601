// The price family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/price/medprice.hpp"
#include "ta/core/catalogued.hpp"

namespace quernel::ta {

using Price = TypeList<MEDPRICE>;

}  // namespace quernel::ta
