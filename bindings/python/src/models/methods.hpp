// Method records of every Python function, defined next to their wrappers.
// module.cpp arranges them into the submodules in registration order.
#pragma once

#include "py_ref.hpp"

namespace tessamorin::py {

// black_scholes
extern PyMethodDef black_scholes_call_price;
extern PyMethodDef black_scholes_put_price;
extern PyMethodDef black_scholes_greeks;
extern PyMethodDef black_scholes_call_price_batch;
extern PyMethodDef black_scholes_put_price_batch;
extern PyMethodDef black_scholes_greeks_batch;
extern PyMethodDef black_scholes_implied_volatility_batch;
extern PyMethodDef black_scholes_call_price_batch_no_validation;
extern PyMethodDef black_scholes_put_price_batch_no_validation;

}  // namespace tessamorin::py
