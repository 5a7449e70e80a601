// The volatility family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"
#include "ta/volatility/ad.hpp"
#include "ta/volatility/adosc.hpp"
#include "ta/volatility/atr.hpp"
#include "ta/volatility/natr.hpp"
#include "ta/volatility/obv.hpp"
#include "ta/volatility/sar.hpp"
#include "ta/volatility/trange.hpp"

namespace quernel::ta {

using Volatility = TypeList<TRANGE, ATR, NATR, OBV, AD, ADOSC, SAR>;

}  // namespace quernel::ta
