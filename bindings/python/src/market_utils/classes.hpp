// The two classes of market_utils, PricingConfig and BatchMetrics.
//
// Both are heap types made from specs: created on first use and kept for
// the life of the process, immutable, not subclassable, without __dict__,
// weak references or GC support; __module__ reads "builtins".
#pragma once

#include "binding.hpp"
#include "market_utils/batch/quote_batch.hpp"
#include "market_utils/pricing_config.hpp"

namespace tessamorin::py {

// Borrowed references to the type objects (created on the first call), or
// null with an exception set.
PyObject* pricing_config_type();
PyObject* batch_metrics_type();

// Copies the record of a PricingConfig instance. Anything else raises
// TypeError "argument 'config': '{type qualname}' object cannot be converted
// to 'PricingConfig'".
bool convert_config(PyObject* obj, market_utils::MarketPricingConfig& out);

// A new BatchMetrics instance holding `metrics`, or null with an error set.
PyObject* new_batch_metrics(const market_utils::BatchMetrics& metrics);

}  // namespace tessamorin::py
