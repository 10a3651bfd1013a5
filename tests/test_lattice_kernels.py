"""The binomial lattice's vector kernels (the baseline, AVX2 and AVX-512
register widths, whichever this CPU runs) against a node-by-node lattice,
bit for bit, through a small C++ driver (tests/native/lattice_driver.cpp)
compiled against core/. The kernels work in tiles of several steps and
nodes; step counts around multiples of the tile sizes exercise the partial
tiles at both ends of every step."""
import os
import random
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]


@pytest.fixture(scope="module")
def lattice(tmp_path_factory):
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    core = ROOT / "core" / "src"
    if compiler is None or not core.is_dir():
        pytest.skip("needs a C++ compiler and the source tree")
    exe = tmp_path_factory.mktemp("native") / "lattice_driver"
    sources = [ROOT / "tests" / "native" / "lattice_driver.cpp",
               core / "compute" / "binomial_tree.cpp",
               core / "compute" / "limits.cpp",
               core / "format.cpp"]
    # The compiler and the driver are plain programs: a sanitizer runtime
    # preloaded for the interpreter (scripts/sanitize.sh) stays out of them.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run([compiler, "-std=c++23", "-O2", "-ffp-contract=off", "-fno-fast-math",
                    f"-I{core}", *map(str, sources), "-o", str(exe)], check=True, env=env)

    def run(cases):
        text = "".join(f"{n} {int(call)} {' '.join(map(repr, args))}\n" for n, call, args in cases)
        out = subprocess.run([str(exe)], input=text, capture_output=True, text=True,
                             check=True, env=env).stdout
        return [dict(item.split(":") for item in line.split()) for line in out.splitlines()]

    return run


def assert_kernels_agree(results, cases):
    for answer, case in zip(results, cases, strict=True):
        assert len(answer) >= 2, answer  # the reference and at least the baseline kernel
        assert set(answer.values()) == {answer["reference"]}, (case, answer)


MARKETS = [
    (100.0, 100.0, 1.0, 0.05, 0.02, 0.2),
    (90.0, 100.0, 0.5, 0.08, 0.04, 0.35),
    (40.0, 100.0, 2.0, 0.1, 0.0, 0.3),      # deep put: exercise at many nodes
    (100.0, 100.0, 1.0, 0.9, -0.9, 0.005),  # up probability above 1
    (100.0, 100.0, 1.0, -0.9, 0.9, 0.005),  # up probability below 0
    (1e-3, 1e6, 30.0, 0.0, 1.0, 5.0),       # powers that underflow and overflow
]


@pytest.mark.parametrize("steps", [range(1, 41), [63, 64, 65, 127, 128, 129, 255, 256, 257, 1000]])
def test_kernels_equal_the_node_by_node_lattice(lattice, steps):
    cases = [(n, call, market) for n in steps for market in MARKETS for call in (True, False)]
    assert_kernels_agree(lattice(cases), cases)


def test_kernels_on_random_markets(lattice):
    rng = random.Random(20261212)
    cases = []
    for _ in range(300):
        market = (rng.uniform(1, 300), rng.uniform(1, 300), rng.uniform(0.01, 5),
                  rng.uniform(-0.2, 0.3), rng.uniform(-0.2, 0.3), rng.uniform(0.005, 2))
        cases.append((rng.randint(1, 300), rng.random() < 0.5, market))
    assert_kernels_agree(lattice(cases), cases)
