"""The simulated display's luminance over time, and the captures the instrument takes of it.

The display flickers: a mean luminance, a fundamental (30 Hz by default) with harmonics, and a
little noise. The instrument samples it in three ways:

- the chunked capture: "WCS,0,0,<exponent>,<step>,1" sets it up, "MES,1" samples at
  3000 Hz / step, and "WDR,<k>" reads chunk k of 64 samples ("WDR,0" rewinds);
- the single-reply captures in display mode 8: "JAA,<count>,<step>" returns the luminance
  samples and "JWA,<count>,<step>" the tristimulus values X, Y, Z, at 3072 Hz / step;
- the JEITA capture: "ACS,<resolution>,<code>" sets the frequency resolution, "MES,1" takes
  2^code samples at resolution * 2^code Hz, and "WDR,<b>,0" reads block b of 64 samples.
"""

from __future__ import annotations

import math
import random
from dataclasses import dataclass, field

CHUNKED_BASE_RATE = 3000
"""Hz: base sampling rate of the chunked capture."""
SINGLE_REPLY_BASE_RATE = 3072
"""Hz: base sampling rate of "JAA" and "JWA"."""
SAMPLES_PER_BLOCK = 64
"""Samples in one "WDR,<k>" chunk and in one "WDR,<b>,0" JEITA block."""
MAX_CHUNK_EXPONENT = 16
"""Largest exponent "WCS" accepts: the chunked capture holds up to 2^(exponent + 1) samples."""
MAX_JAA_SAMPLES = 65536
"""Most samples one "JAA" reply carries."""
MAX_JWA_SAMPLES = 32768
"""Most samples one "JWA" reply carries."""
JEITA_CODES = range(8, 16)
"""Resolution codes "ACS" accepts: 2^code samples, 2^code / 64 blocks."""
JEITA_START_BINS = 6
"""The JEITA spectrum starts this many frequency intervals above 0 Hz (0.42 Hz at 0.07 Hz)."""
JEITA_STOP = 70.0
"""Hz: the last frequency the instrument reports for the JEITA spectrum."""

LV_PREFIX = "OK00,Lv,"
"""Reply of a chunk or JEITA block: eight characters, then the samples."""
JAA_PREFIX = "OK00,JAA:Lv,"
"""Reply of "JAA": twelve characters, then the samples."""
JWA_PREFIX = "OK00,JW,"
"""Reply of "JWA": eight characters, then "X,Y,Z;" per sample."""


@dataclass(frozen=True)
class Display:
    """What the instrument looks at: luminance in cd/m^2 as a function of time."""

    mean: float
    freq: float
    harmonics: tuple[float, ...]
    noise: float
    xy: tuple[float, float]

    def luminance(self, count: int, rate: float, seed: int) -> list[float]:
        """`count` samples taken at `rate` Hz, from a starting phase and noise drawn from `seed`."""
        rng = random.Random(seed)
        phase = rng.uniform(0.0, 2.0 * math.pi)
        omega = 2.0 * math.pi * self.freq / rate
        samples = []
        for i in range(count):
            value = self.mean
            for order, amplitude in enumerate(self.harmonics, start=1):
                value += amplitude * math.sin(order * (omega * i + phase))
            if self.noise > 0.0:
                value += rng.gauss(0.0, self.noise)
            samples.append(value)
        return samples

    def tristimulus(self, luminance: list[float]) -> list[tuple[float, float, float]]:
        """X, Y, Z of each luminance sample at the display's chromaticity x, y."""
        x, y = self.xy
        return [(x / y * Y, Y, (1.0 - x - y) / y * Y) for Y in luminance]


def format_values(values: list[float]) -> str:
    return ",".join(f"{value:.4f}" for value in values)


def format_tristimulus(values: list[tuple[float, float, float]]) -> str:
    return "".join(f"{X:.4f},{Y:.4f},{Z:.4f};" for X, Y, Z in values)


@dataclass
class CaptureState:
    """What the capture commands have set up and taken; "MDS" clears it."""

    armed: str | None = None
    """"chunked" after "WCS", "jeita" after "ACS", None otherwise."""
    exponent: int = 0
    step: int = 1
    code: int = 15
    interval: float = 0.07
    samples: list[float] = field(default_factory=list)
    """The samples "MES,1" took, read out by "WDR"."""
    taken: str | None = None
    """Which capture `samples` holds: "chunked" or "jeita"."""
    count: int = 0
    """Captures taken so far; each starts at another phase with other noise."""

    def next_seed(self, seed: int) -> int:
        self.count += 1
        return seed * 1_000_003 + self.count

    def block(self, kind: str, index: int) -> list[float] | None:
        """Samples of chunk or block `index` (1-based) of the capture of this kind, or None."""
        if self.taken != kind or index < 1:
            return None
        end = index * SAMPLES_PER_BLOCK
        if end > len(self.samples):
            return None
        return self.samples[end - SAMPLES_PER_BLOCK : end]
