"""The simulated display's luminance over time, and the captures the instrument takes of it.

The display flickers: a mean luminance, a fundamental (30 Hz by default) with harmonics, and a
little noise. The instrument samples it in three ways:

- the chunked capture: "WCS,0,0,<exponent>,<step>,1" sets it up, "MES,1" samples at
  3000 Hz / step, and "WDR,<k>" reads chunk k of 64 samples ("WDR,0" rewinds);
- the single-reply captures in display mode 8: "JAA,<count>,<step>" returns the luminance
  samples and "JWA,<count>,<step>" the tristimulus values X, Y, Z, at 3072 Hz / step;
- the JEITA capture: "ACS,<resolution>,<code>" sets the frequency resolution, "MES,1" takes
  2^code samples at resolution * 2^code Hz, and "WDR,<b>,0" reads block b of 64 samples.

The spot figures of measurement modes 6 and 8 come from the same display, worked out from its
components rather than from samples (the noise averages out): a component of amplitude A on
the mean D has the flicker level 20 log10(A / D) - 10 log10(2) dB, the level its bin has in a
waveform's spectrum when it lies on a bin. Mode 6 reports the level of the strongest component
up to 200 Hz; mode 8 ("JAD") the JEITA-weighted level at each whole frequency from 1 to 60 Hz,
written as decibels below the mean (positive numbers), which the host negates into levels.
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
MAX_CHUNK_EXPONENT = 17
"""Largest exponent "WCS" accepts: the chunked capture holds up to 2^(exponent + 1) samples, and
the longest capture the host asks for, 131072 samples, comes with the exponent 17."""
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

HALF_POWER_DB = 10.0 * math.log10(2.0)
"""dB: a sine's mean power is half its amplitude squared, so its level lies this far below
20 log10(A / D)."""
FLICKER_MAX_FREQ = 200.0
"""Hz: mode 6 looks at components up to here, as far as a waveform's spectrum reaches."""
JEITA_VALUE_FREQS = range(1, 61)
"""Hz: the whole frequencies of the 60 values of "JAD", in the order they are sent."""
LEVEL_FLOOR_DB = -100.0
"""dB: the lowest level the spot figures go down to; where there is no flicker they read this."""
JEITA_WEIGHT_DB = (
    0.009339378, 0.009339378, 0.009339378, 0.009339378, 0.009339378, 0.009339378,  # 0 to 5 Hz
    0.009339378, -0.00282838, 0.001787058, -0.003429101, 0.002628375, -0.00039219,  # 6 to 11 Hz
    0.000556459, -0.000914899, 0.001073368, -0.002508976, 0.000869984, -0.000179337,  # 12 to 17 Hz
    0.001897347, 0.000203931, -0.00314045, -0.18538742, -0.38767445, -0.5904556,  # 18 to 23 Hz
    -0.7871205, -1.0011235, -1.3641217, -1.7425413, -2.144974, -2.5605445,  # 24 to 29 Hz
    -3.0011759, -3.1892648, -3.3942802, -3.583901, -3.7880745, -3.9990394,  # 30 to 35 Hz
    -4.367997, -4.744422, -5.1442337, -5.557891, -5.995586, -6.3693533,  # 36 to 41 Hz
    -6.745909, -7.14362, -7.5612974, -7.9964714, -8.669076, -9.387725,  # 42 to 47 Hz
    -10.172901, -11.039347, -11.996104, -13.114185, -14.392466, -15.890917,  # 48 to 53 Hz
    -17.704098, -19.997972, -21.724754, -23.87421, -26.747065, -31.054874,  # 54 to 59 Hz
    -40.0203, -41.934914, -44.43574, -47.957493, -53.97421, -53.97421,  # 60 to 65 Hz
)
"""dB: the JEITA weighting at each whole frequency 0 to 65 Hz, the curve the instrument's JEITA
mode applies (and the host applies to a JEITA spectrum): about 0 dB up to 20 Hz, -3 dB at
30 Hz, -40 dB at 60 Hz."""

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

    def components(self) -> list[tuple[float, float]]:
        """Frequency in Hz and flicker level in dB of each harmonic that has an amplitude."""
        return [(order * self.freq, ripple_level(amplitude, self.mean))
                for order, amplitude in enumerate(self.harmonics, start=1) if amplitude != 0.0]

    def flicker_level(self) -> float:
        """Mode 6: the unweighted level of the strongest component up to FLICKER_MAX_FREQ, dB
        against the mean (LEVEL_FLOOR_DB without one)."""
        levels = [level for freq, level in self.components() if 0.0 < freq <= FLICKER_MAX_FREQ]
        return max([LEVEL_FLOOR_DB, *levels])

    def jeita_levels(self) -> list[float]:
        """Mode 8: the JEITA-weighted level at each of JEITA_VALUE_FREQS, dB against the mean.
        A component counts at its nearest whole frequency, components meeting there add in
        power, and the weighting there is added; LEVEL_FLOOR_DB where nothing is higher."""
        power = {freq: 0.0 for freq in JEITA_VALUE_FREQS}
        for freq, level in self.components():
            whole = math.floor(freq + 0.5)  # halves go up, as the host rounds a bin's frequency
            if whole in power:
                power[whole] += 10.0 ** (level / 10.0)
        return [max(LEVEL_FLOOR_DB, 10.0 * math.log10(p) + JEITA_WEIGHT_DB[freq]) if p > 0.0 else LEVEL_FLOOR_DB
                for freq, p in power.items()]

    def tristimulus(self, luminance: list[float]) -> list[tuple[float, float, float]]:
        """X, Y, Z of each luminance sample at the display's chromaticity x, y."""
        x, y = self.xy
        return [(x / y * Y, Y, (1.0 - x - y) / y * Y) for Y in luminance]


def ripple_level(amplitude: float, mean: float) -> float:
    """Flicker level in dB of a sine ripple of this amplitude on this mean luminance."""
    return 20.0 * math.log10(abs(amplitude) / mean) - HALF_POWER_DB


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
