// The price family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"
#include "ta/price/avgprice.hpp"
#include "ta/price/medprice.hpp"
#include "ta/price/typprice.hpp"
#include "ta/price/wclprice.hpp"

namespace quernel::ta {

using Price = TypeList<MEDPRICE, AVGPRICE, TYPPRICE, WCLPRICE>;

}  // namespace quernel::ta
