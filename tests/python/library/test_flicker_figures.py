"""The four flicker figures of one simulated display agree: the level of measurement mode 6, the
JEITA value of mode 8, the peak of a waveform's spectrum and the JEITA measurement.

For a sine ripple of amplitude A on a mean D at f Hz:
- the flicker level is 20 log10(A / D) - 10 log10(2) dB (the ripple's RMS against the mean),
  reported by mode 6 and by a waveform whose bins include f;
- the JEITA value is that level plus the JEITA weighting at f, reported by mode 8 and by the
  JEITA measurement at a resolution whose bins include f.
"""

from __future__ import annotations

import math
from collections.abc import Iterator
from typing import Any

import pytest

import vorel2
from vorel2.sim import InstrumentModel
from vorel2.sim.protocol import dispatch
from vorel2.sim.waveform import LEVEL_FLOOR_DB

HALF_POWER_DB = 10 * math.log10(2)


def level(amplitude: float, mean: float) -> float:
    return 20 * math.log10(amplitude / mean) - HALF_POWER_DB


# mean, ripple amplitude, frequency, the JEITA weighting there (dB). The frequencies lie on the
# bins of a 4096-sample waveform at 3072 Hz (0.75 Hz apart) and of the 1 Hz JEITA measurement.
DISPLAYS = [
    pytest.param((120.0, 12.0, 30.0, -3.0011759), id="10%-30Hz"),
    pytest.param((120.0, 1.2, 30.0, -3.0011759), id="1%-30Hz"),
    pytest.param((80.0, 8.0, 48.0, -10.172901), id="10%-48Hz"),
    pytest.param((250.0, 2.5, 12.0, 0.000556459), id="1%-12Hz"),
]


@pytest.fixture(params=DISPLAYS)
def display(request: pytest.FixtureRequest) -> Iterator[tuple[vorel2.Meter, float, float, float]]:
    """A meter on a simulated display with one sine ripple; with the expected flicker level,
    the frequency and the JEITA weighting there."""
    mean, amplitude, freq, weight = request.param
    settings: dict[str, Any] = dict(shown_colour=(0.3127, 0.3290, mean), flicker_depth=(amplitude / mean,),
                                    flicker_freq=freq)
    with vorel2.Meter("sim", **settings) as meter:
        yield meter, level(amplitude, mean), freq, weight


def test_the_four_figures_of_one_display_agree(display: tuple[vorel2.Meter, float, float, float]) -> None:
    meter, expected, freq, weight = display

    meter.mode = 6
    flicker = meter.measure().flicker
    meter.mode = 8
    jeita_spot = meter.measure().jeita
    wave = meter.waveform(4096)
    jeita = meter.jeita(1.0)
    assert flicker is not None and jeita_spot is not None

    # Unweighted: mode 6 and the waveform's peak, both levels against the mean (the instrument
    # writes two decimals; the capture carries noise).
    assert flicker == pytest.approx(expected, abs=0.006)
    assert wave.peak.level == pytest.approx(expected, abs=0.03)
    assert wave.peak.freq == pytest.approx(freq, abs=0.1)  # refined between bins 0.75 Hz apart
    # Weighted: mode 8 and the JEITA measurement, the same level plus the weighting at f.
    assert jeita_spot == pytest.approx(expected + weight, abs=0.006)
    assert jeita.value == pytest.approx(expected + weight, abs=0.03)
    assert jeita.freq == freq
    # So the two pairs lie the weighting apart, and all four are levels: negative below a ripple
    # whose RMS equals the mean.
    assert jeita_spot - flicker == pytest.approx(weight, abs=0.011)
    assert jeita.value - wave.peak.level == pytest.approx(weight, abs=0.05)
    assert max(flicker, jeita_spot, wave.peak.level, jeita.value) < 0


# ---------------------------------------------------------------------------
# The spot figures of the display model, as the instrument sends them


def jad_values(model: InstrumentModel) -> list[float]:
    dispatch(model, "MDS,8")
    reply = dispatch(model, "JAD")
    assert reply is not None and reply.startswith("OK00,08,")
    values = [float(v) for v in reply[8:].split(";")]
    assert len(values) == 60
    return values


def mode_6(model: InstrumentModel) -> float:
    dispatch(model, "MDS,6")
    reply = dispatch(model, "MES,1")
    assert reply is not None and reply.startswith("OK00,06,")
    return float(reply[8:])


def test_default_display_figures_as_sent() -> None:
    # 120 cd/m2 with 12 at 30 Hz, 4 at 60 Hz and 1.5 at 90 Hz.
    model = InstrumentModel()
    assert mode_6(model) == -23.01
    values = jad_values(model)
    # One value per whole frequency 1 .. 60 Hz, as decibels below the mean: 30 Hz is
    # -23.01 - 3.00, 60 Hz is -32.55 - 40.02; 90 Hz lies beyond; nothing else rises above the floor.
    assert values[29] == 26.01 and values[59] == 72.57
    assert [v for i, v in enumerate(values) if i not in (29, 59)] == [-LEVEL_FLOOR_DB] * 58


@pytest.mark.parametrize(
    ("settings", "mode6", "sent"),
    [
        # The strongest component counts, not the fundamental: the 2nd harmonic is ten times larger.
        pytest.param(dict(flicker_freq=3.0, flicker_depth=(0.01, 0.1)), -23.01, {3: 43.0, 6: 23.0},
                     id="harmonic-strongest"),
        # 20.5 Hz counts at 21 Hz (halves go up) and is weighted there (-0.19 dB).
        pytest.param(dict(flicker_freq=20.5, flicker_depth=(0.1,)), -23.01, {21: 23.20}, id="half-hertz"),
        # 0.4 Hz: components at 0.4, 0.8 and 1.2 Hz; the latter two meet at 1 Hz and add in power.
        pytest.param(dict(flicker_freq=0.4, flicker_depth=(0.0, 0.1, 0.1)), -23.01, {1: 19.99},
                     id="power-sum"),
        # Above 200 Hz mode 6 sees nothing, above 60 Hz mode 8 neither.
        pytest.param(dict(flicker_freq=250.0, flicker_depth=(0.1,)), LEVEL_FLOOR_DB, {}, id="above-both"),
        pytest.param(dict(flicker_freq=100.0, flicker_depth=(0.1,)), -23.01, {}, id="above-jeita"),
        pytest.param(dict(flicker_depth=()), LEVEL_FLOOR_DB, {}, id="steady"),
        # A ripple deeper than the mean's RMS gives a positive level, sent as a negative value.
        pytest.param(dict(shown_colour=(0.3127, 0.3290, 10.0), flicker_depth=(2.0,)), 3.01, {30: -0.01}, id="deeper-than-mean"),
    ],
)
def test_spot_figures_follow_the_display(settings: dict[str, Any], mode6: float, sent: dict[int, float]) -> None:
    model = InstrumentModel(**settings)
    assert mode_6(model) == pytest.approx(mode6, abs=0.005)
    values = jad_values(model)
    assert {hz: values[hz - 1] for hz in range(1, 61) if values[hz - 1] != -LEVEL_FLOOR_DB} == pytest.approx(sent,
                                                                                                          abs=0.006)


@pytest.mark.parametrize(("setting", "value", "words"), [
    ("shown_colour", (0.3127, 0.3290, 0.0), "must be a real colour"),
    ("shown_colour", (0.3127, 0.3290, -5.0), "must be a real colour"),
    ("flicker_freq", 0.0, "must be positive"), ("flicker_freq", -30.0, "must be positive")])
def test_a_display_needs_a_positive_mean_and_frequency(setting: str, value: Any, words: str) -> None:
    model = InstrumentModel()
    with pytest.raises(ValueError, match=words):
        model.configure(**{setting: value})
    assert getattr(model, setting) == InstrumentModel().settings()[setting]
