// The momentum family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"
#include "ta/momentum/apo.hpp"
#include "ta/momentum/bop.hpp"
#include "ta/momentum/cci.hpp"
#include "ta/momentum/cmo.hpp"
#include "ta/momentum/macd.hpp"
#include "ta/momentum/macdext.hpp"
#include "ta/momentum/macdfix.hpp"
#include "ta/momentum/mfi.hpp"
#include "ta/momentum/mom.hpp"
#include "ta/momentum/ppo.hpp"
#include "ta/momentum/roc.hpp"
#include "ta/momentum/rocp.hpp"
#include "ta/momentum/rocr.hpp"
#include "ta/momentum/rocr100.hpp"
#include "ta/momentum/rsi.hpp"
#include "ta/momentum/stoch.hpp"
#include "ta/momentum/stochf.hpp"
#include "ta/momentum/stochrsi.hpp"
#include "ta/momentum/trix.hpp"
#include "ta/momentum/ultosc.hpp"
#include "ta/momentum/willr.hpp"

namespace quernel::ta {

using Momentum = TypeList<RSI, CMO, MOM, ROC, ROCP, ROCR, ROCR100, MACD, MACDEXT, MACDFIX, APO, PPO,
                          TRIX, BOP, STOCH, STOCHF, STOCHRSI, WILLR, CCI, ULTOSC, MFI>;

}  // namespace quernel::ta
