"""A tour of the module against the simulated instrument (or a real one with --port)."""

from __future__ import annotations

import argparse
import contextlib
import sys
from collections.abc import Iterator

from pyVOREL2_cpp import JEITAResult, MeasData, WaveformData, WaveformFlickerData, WaveformLvData, ktVorel2

from vorel2.sim import SimulatedInstrument


@contextlib.contextmanager
def _port(port: str | None) -> Iterator[str]:
    if port is not None:
        yield port
        return
    print("Starting the simulated instrument ...")
    with SimulatedInstrument() as sim:
        print(f"  it answers on {sim.path}")
        yield sim.path


def _colour(record: MeasData) -> str:
    return (f"Lv {record.Lv:8.3f} cd/m2   x {record.x:.4f}  y {record.y:.4f}   "
            f"X {record.X:8.3f}  Y {record.Y:8.3f}  Z {record.Z:8.3f}")


def _spot_measurements(dev: ktVorel2) -> None:
    print("Spot measurement (the first one selects mode 0: x, y, Lv) ...")
    record = dev.Measure()
    if not record.bRet:
        print(f"  refused: {record.ErrorCode!r}")
        return
    print(f"  {_colour(record)}   ({record.dt} ms)")
    if dev.SetMeasureMode(1):
        record = dev.Measure()
        if record.bRet:
            print("  mode 1: correlated colour temperature, Duv and u'v' as the instrument reports them")
            print(f"  {_colour(record)}")
            print(f"  CCT {record.tcp:.0f} K   Duv {record.duv:+.4f}   u' {record.ud:.4f}  v' {record.vd:.4f}"
                  f"   RGB {record.R:.2f} {record.G:.2f} {record.B:.2f}")
    both = dev.MeasureBoth()
    if both.inner.bRet:
        print(f"Both sensors at once ({both.dt} ms):")
        print(f"  inner  {_colour(both.inner)}")
        print(f"  outer  {_colour(both.outer)}")
    else:
        print(f"Both sensors: not measured {both.inner.ErrorCode!r}")
    ok, channel, name = dev.GetCurrentChannel()
    if ok:
        print(f"  measured on channel {channel} ({name!r}), sensor selection {dev.GetCurrentSensorPosition()}")


def tour(path: str) -> int:
    dev = ktVorel2()
    print(f"Device object: {dev!r}, library version {dev.GetLibVer()}")
    print(f"Connecting to {path} (the probe waits up to 2 s) ...")
    if not dev.Connect(path):
        print(f"error: no instrument answered on {path}", file=sys.stderr)
        return 3
    try:
        ok, identifier = dev.GetDeviceID()
        print(f"  identifier: {identifier if ok else '(not read)'}")
        ok, reply = dev.SendRecvCommand("TYP", 50, 1)
        print(f"  raw command TYP -> {reply!r} ({'accepted' if ok else 'refused'})")
        _spot_measurements(dev)
        _waveform_tour(dev)
        _jeita_tour(dev)
    finally:
        dev.DisConnect()
    print(f"Disconnected; open: {dev.IsOpen()}")
    return 0


def _waveform_tour(dev: ktVorel2) -> None:
    count, step = 4096, 1
    print(f"Luminance waveform: {count} samples, one every {step} base period(s) ...")
    record = WaveformData()
    record.LvDatas = [WaveformLvData() for _ in range(count)]  # the arrays the capture fills
    record.FlickerDatas = [WaveformFlickerData() for _ in range(count // 2)]
    if not dev.MeasureWaveForm(count, step, record):
        print(f"  failed: {record.ErrorCode}")
        return
    first, last = record.LvDatas[0], record.LvDatas[record.lvLen - 1]
    print(f"  {record.lvLen} samples over {last.time - first.time:.3f} s")
    print(f"  Lv min / mean / max: {record.Lv_min:.2f} / {record.Lv_ave:.2f} / {record.Lv_max:.2f} cd/m2")
    print(f"  flicker peak: {record.flicker_max:.2f} dB at {record.freq:.2f} Hz "
          f"({record.flickerLen} spectrum points up to 200 Hz)")
    weighted = [item.weightedLv for item in record.LvDatas]
    print(f"  weighted Lv swings {min(weighted):.2f} .. {max(weighted):.2f} cd/m2 "
          f"(raw {record.Lv_min:.2f} .. {record.Lv_max:.2f})")


def _jeita_tour(dev: ktVorel2) -> None:
    resolution = 0.1
    print(f"JEITA flicker at a resolution of {resolution} Hz ...")
    print(f"  the instrument {'offers' if dev.IsJEITAFreqResolutionSupported() else 'lacks'} the 0.07 Hz resolution")
    result = JEITAResult()
    if not dev.MeasureJEITAByFreqResolution(resolution, result):
        print(f"  failed: {result.ErrorCode}")
        return
    spectrum = result.FreqResult
    peak = max(range(len(spectrum)), key=spectrum.__getitem__)
    print(f"  JEITA flicker: {result.JEITA:.2f} dB at {result.FreqStart + peak * result.FreqInterval:.2f} Hz")
    print(f"  weighted spectrum: {result.FreqResultLen} points from {result.FreqStart:.2f} "
          f"to {result.FreqStop:.2f} Hz, {result.FreqInterval:.2f} Hz apart")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", help="device path of a real instrument (default: the simulator)")
    args = parser.parse_args(argv)
    with _port(args.port) as path:
        return tour(path)


if __name__ == "__main__":
    sys.exit(main())
