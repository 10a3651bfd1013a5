// Method records of every Python function, defined next to their wrappers.
// module.cpp arranges them into the submodules in registration order.
#pragma once

#include "py_ref.hpp"

namespace tessamorin::py {

// black_scholes
extern PyMethodDef black_scholes_call_price;
extern PyMethodDef black_scholes_put_price;
extern PyMethodDef black_scholes_greeks;

// american
extern PyMethodDef american_call_price;
extern PyMethodDef american_put_price;
extern PyMethodDef american_call_price_adaptive;
extern PyMethodDef american_put_price_adaptive;
extern PyMethodDef american_greeks;
extern PyMethodDef american_implied_volatility;
extern PyMethodDef american_binomial_tree;
extern PyMethodDef american_exercise_boundary;

}  // namespace tessamorin::py
