# Type information for the tessamorin extension module (PEP 561 stub package).
from . import american as american
from . import arrow_native as arrow_native
from . import black76 as black76
from . import black_scholes as black_scholes
from . import market_utils as market_utils
from . import merton as merton

__all__ = ["__version__", "black_scholes", "black76", "merton", "american", "market_utils", "arrow_native"]

__version__: str
