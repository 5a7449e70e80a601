// Every class of the standard catalogue, family by family. A class joins the catalogue by
// one line in its family's list (ta/<family>/family.hpp); the module (ta/module.cpp)
// registers the list in this order and the companion (native/specs.hpp) gives every class in
// it feed, peek and snapshots.
#pragma once

#include "ta/averages/family.hpp"
#include "ta/core/catalogued.hpp"
#include "ta/directional/family.hpp"
#include "ta/extremes/family.hpp"
#include "ta/momentum/family.hpp"
#include "ta/price/family.hpp"
#include "ta/statistics/family.hpp"
#include "ta/volatility/family.hpp"

namespace quernel::ta {

// Snapshot tags by family: averages 64-79, extremes 80-89, volatility and volume 90-99,
// price 100-109, momentum 110-149, directional movement 150-169, statistics 170-189.
using Catalogue =
    Concat<Averages, Extremes, Volatility, Price, Momentum, Directional, Statistics>::type;

namespace detail {
template <class... D>
constexpr bool tags_unique(TypeList<D...>) {
  constexpr unsigned char tags[] = {D::tag..., 0};
  for (std::size_t i = 0; i < sizeof...(D); ++i) {
    if (tags[i] < 64)
      return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (tags[i] == tags[j])
        return false;
    }
  }
  return true;
}
}  // namespace detail
static_assert(detail::tags_unique(Catalogue{}),
              "every catalogue class needs its own snapshot tag, from 64 on");

}  // namespace quernel::ta
