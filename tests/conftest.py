import math
import struct

import pytest


def bits(x: float) -> int:
    """The IEEE-754 bit pattern of a double, so that NaN == NaN and -0.0 != 0.0."""
    return struct.unpack("<q", struct.pack("<d", x))[0]


def assert_same_bits(actual, expected):
    assert bits(actual) == bits(expected), f"{actual!r} != {expected!r}"


def ulps(a: float, b: float) -> int:
    """Distance in units of the last place between two finite doubles."""
    def key(x):
        i = bits(x)
        return i if i >= 0 else -(i & 0x7FFFFFFFFFFFFFFF)
    return abs(key(a) - key(b))


@pytest.fixture(scope="session")
def tm():
    import tessamorin

    return tessamorin
