"""Waveform records with their arrays assigned, as the capture operations need them."""

from __future__ import annotations

from pyVOREL2_cpp import WaveformData, WaveformFlickerData, WaveformLvData, WaveformxyLvData, WaveformxyLvSample


def lv_record(samples: int = 8192, spectrum: int = 4096) -> WaveformData:
    """A luminance record with room for `samples` samples and `spectrum` spectrum points."""
    record = WaveformData()
    record.LvDatas = [WaveformLvData() for _ in range(samples)]
    record.FlickerDatas = [WaveformFlickerData() for _ in range(spectrum)]
    return record


def xy_record(samples: int = 8192, spectrum: int = 4096) -> WaveformxyLvData:
    """A colour record with room for `samples` samples and `spectrum` spectrum points."""
    record = WaveformxyLvData()
    record.Samples = [WaveformxyLvSample() for _ in range(samples)]
    record.FlickerDatas = [WaveformFlickerData() for _ in range(spectrum)]
    return record
