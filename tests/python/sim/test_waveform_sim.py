"""The simulated instrument's waveform and JEITA model, without the line."""

from __future__ import annotations

import math

import numpy as np
import pytest

from vorel2.sim import InstrumentModel
from vorel2.sim.protocol import dispatch


def values(reply: str, offset: int) -> list[float]:
    return [float(v) for v in reply[offset:].split(",")]


def test_mode_is_selected_and_read_back() -> None:
    model = InstrumentModel()
    assert dispatch(model, "STR,0") == "OK00,0"
    assert dispatch(model, "MDS,8") == "OK00"
    assert dispatch(model, "STR,0") == "OK00,8"
    assert dispatch(model, "MDS,12") == "ER10"
    assert dispatch(model, "MDS,-1") == "ER10"
    assert model.measure_mode == 8


@pytest.mark.parametrize(("probe", "reply"), [("OK00", "OK00"), ("ER76", "ER76")])
def test_probe_reply_is_a_setting(probe: str, reply: str) -> None:
    assert dispatch(InstrumentModel(waveform_probe=probe), "WDR") == reply


def test_single_reply_captures_need_display_mode_8() -> None:
    model = InstrumentModel()
    assert dispatch(model, "JAA,16,1") == "ER10"
    assert dispatch(model, "JWA,16,1") == "ER10"
    dispatch(model, "MDS,8")
    jaa = dispatch(model, "JAA,16,2")
    assert jaa is not None and jaa.startswith("OK00,JAA:") and len(values(jaa, 12)) == 16
    jwa = dispatch(model, "JWA,3,1")
    assert jwa is not None and jwa.startswith("OK00,JW,") and jwa.endswith(";")
    samples = [tuple(float(v) for v in s.split(",")) for s in jwa[8:-1].split(";")]
    assert len(samples) == 3
    for X, Y, Z in samples:
        assert X / (X + Y + Z) == pytest.approx(0.3127, abs=1e-4)
        assert Y / (X + Y + Z) == pytest.approx(0.3290, abs=1e-4)
    assert dispatch(model, "JAA,0,1") == "ER10"
    assert dispatch(model, "JAA,65537,1") == "ER10"


def test_chunked_capture_is_read_in_chunks_of_64() -> None:
    model = InstrumentModel()
    assert dispatch(model, "WDR,1") == "ER10"  # nothing taken yet
    spot = dispatch(model, "MES,1")  # no capture set up: the spot measurement
    assert spot is not None and spot.startswith("OK00,00,")
    assert dispatch(model, "WDR,1") == "ER10"
    assert dispatch(model, "WCS,0,0,7,3,1") == "OK00"
    assert dispatch(model, "MES,1") == "OK00"
    assert dispatch(model, "WDR,0") == "OK00"
    chunks = [dispatch(model, f"WDR,{k}") for k in range(1, 5)]
    assert all(c is not None and c.startswith("OK00,Lv,") for c in chunks)
    samples = [v for c in chunks if c is not None for v in values(c, 8)]
    assert len(samples) == 256
    assert dispatch(model, "WDR,5") == "ER10"  # 2^(7 + 1) samples were taken
    # 30 Hz sampled at 3000 / 3 Hz: the strongest component lies at 30 Hz.
    spectrum = np.abs(np.fft.rfft(np.array(samples) - np.mean(samples)))
    assert np.argmax(spectrum) * 1000 / 256 == pytest.approx(30, abs=1000 / 256)
    assert dispatch(model, "WCS,0,0,18,1,1") == "ER10"  # beyond the longest capture, 131072 samples


def test_jeita_exchange() -> None:
    model = InstrumentModel()
    assert dispatch(model, "ACS,0.07,15") == "OK00,0.42,70.00,0.07"
    assert dispatch(model, "ACS,1.00,10") == "OK00,6.00,70.00,1.00"
    assert dispatch(model, "ACS,0.05,15") == "ER10"
    assert dispatch(model, "ACS,1.00,16") == "ER10"
    assert dispatch(model, "WDR,1,0") == "ER10"
    assert dispatch(model, "MES,1") == "OK00"
    assert dispatch(model, "WDR,1,0") is not None
    assert dispatch(model, "WDR,16,0") is not None
    assert dispatch(model, "WDR,17,0") == "ER10"  # 2^10 samples in 16 blocks
    assert dispatch(model, "WDR,1") == "ER10"  # not a chunked capture
    assert dispatch(InstrumentModel(jeita_supported=False), "ACS,0.07,15") == "ER02"


def test_mode_selection_ends_a_capture_set_up() -> None:
    model = InstrumentModel()
    dispatch(model, "ACS,0.07,15")
    dispatch(model, "MDS,0")
    spot = dispatch(model, "MES,1")
    assert spot is not None and spot.startswith("OK00,00,")
    assert dispatch(model, "WDR,1,0") == "ER10"


def test_captures_follow_the_display_settings() -> None:
    model = InstrumentModel(shown_colour=(0.3127, 0.3290, 50.0), flicker_freq=48.0, flicker_depth=(0.1,),
                            flicker_noise=0.0)
    dispatch(model, "MDS,8")
    reply = dispatch(model, "JAA,3072,1")
    assert reply is not None
    samples = np.array(values(reply, 12))
    assert samples.mean() == pytest.approx(50.0, abs=1e-3)
    assert (samples.max() - samples.min()) / 2 == pytest.approx(5.0, rel=1e-3)
    assert np.argmax(np.abs(np.fft.rfft(samples - 50.0))) == 48  # 1 Hz per bin


@pytest.mark.parametrize("colour", [(0.3127, 0.3290, 102.0), (0.64, 0.33, 21.26)])
def test_one_colour_drives_the_spot_values_and_the_waveform(colour: tuple[float, float, float]) -> None:
    model = InstrumentModel(shown_colour=colour, flicker_noise=0.0)
    spot = dispatch(model, "MES,1")
    assert spot is not None
    x, y, lv = (float(v) for v in spot.split(",")[3:6])
    assert (x, y, lv) == pytest.approx(colour, abs=1e-4)
    dispatch(model, "MDS,8")
    reply = dispatch(model, "JWA,1024,1")
    assert reply is not None
    samples = [[float(v) for v in sample.split(",")] for sample in reply[8:].rstrip(";").split(";")]
    X, Y, Z = np.array(samples).mean(axis=0)
    assert Y == pytest.approx(lv, rel=1e-3)  # the waveform's mean is the spot Lv
    assert (X / (X + Y + Z), Y / (X + Y + Z)) == pytest.approx((x, y), abs=1e-4)


def test_reset_clears_the_capture() -> None:
    model = InstrumentModel()
    model.configure(measure_mode=11, flicker_freq=60.0)
    dispatch(model, "WCS,0,0,6,1,1")
    dispatch(model, "MES,1")
    model.reset()
    assert (model.measure_mode, model.flicker_freq) == (0, 30.0)
    assert dispatch(model, "WDR,1") == "ER10"


@pytest.mark.parametrize(
    ("setting", "value", "error"),
    [
        ("measure_mode", "8", TypeError),
        ("flicker_depth", (math.nan,), ValueError),
        ("flicker_noise", -1.0, ValueError),
        ("shown_colour", (0.3, 0.0, 120.0), ValueError),
        ("waveform_probe", "ER76\r", ValueError),
        ("flicker_depth", 0.1, TypeError),
    ],
)
def test_bad_settings_are_refused(setting: str, value: object, error: type[Exception]) -> None:
    model = InstrumentModel()
    before = model.settings()
    with pytest.raises(error):
        model.configure(**{setting: value})
    assert model.settings() == before
