"""Records the corpus of the reply fuzzer: every operation of the module run against the
simulated instrument, with the commands it sent and the replies it got.

    .venv/bin/python tools/fuzz_corpus.py tests/fuzz/corpus.txt

Each line of the corpus is: the operation's name, the command and the reply, separated by
tabs, the command and the reply with control bytes and backslashes escaped (\\r, \\xNN, \\\\).
The fuzzer (tests/fuzz/fuzz_replies.cpp) plays these replies back, mutated.
"""

from __future__ import annotations

import logging
import sys
from collections.abc import Callable
from typing import Any

import numpy as np

import pyVOREL2_cpp as module
from vorel2.sim import SimulatedInstrument


def escape(data: bytes) -> str:
    out = []
    for byte in data:
        if byte == 0x5C:
            out.append("\\\\")
        elif byte == 0x0D:
            out.append("\\r")
        elif byte < 0x20 or byte >= 0x7F or byte == 0x09:
            out.append(f"\\x{byte:02x}")
        else:
            out.append(chr(byte))
    return "".join(out)


class Recorder(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self.pairs: list[tuple[bytes, bytes]] = []
        self._sent: bytes | None = None

    def emit(self, record: logging.LogRecord) -> None:
        data: bytes = getattr(record, "data")
        if getattr(record, "direction") == "sent":
            self._sent = data
        elif self._sent is not None:
            self.pairs.append((self._sent, data))
            self._sent = None


def lv_record(n: int) -> Any:
    record = module.WaveformData()
    record.LvDatas = [module.WaveformLvData() for _ in range(n)]
    record.FlickerDatas = [module.WaveformFlickerData() for _ in range(n // 2 + 1)]
    return record


def xylv_record(n: int) -> Any:
    record = module.WaveformxyLvData()
    record.Samples = [module.WaveformxyLvSample() for _ in range(n)]
    record.FlickerDatas = [module.WaveformFlickerData() for _ in range(n // 2 + 1)]
    return record


COLOURS = np.array([[0.64, 0.30, 0.15, 0.3127], [0.33, 0.60, 0.06, 0.3290], [21.26, 71.52, 7.22, 100.0]])

OPERATIONS: list[tuple[str, dict[str, Any], Callable[[Any], Any]]] = [
    ("GetDeviceID", {}, lambda d: d.GetDeviceID()),
    ("Command", {}, lambda d: d.Command("TYP")),
    ("SendRecvCommand", {}, lambda d: d.SendRecvCommand("STR,0", 100, 1)),
    ("SetChannel", {}, lambda d: d.SetChannel(3)),
    ("SetAuxiliaryChannels", {}, lambda d: d.SetAuxiliaryChannels([1, 2])),
    ("EnableAuxiliaryChannels", {}, lambda d: d.EnableAuxiliaryChannels(1)),
    ("SetMeasureMode", {}, lambda d: d.SetMeasureMode(1)),
    ("SetSyncSpeedMode", {}, lambda d: d.SetSyncSpeedMode(4, "60.00", 1)),
    ("SetSyncFreq", {}, lambda d: d.SetSyncFreq("59.94")),
    ("SetAvgTimes", {}, lambda d: d.SetAvgTimes(4)),
    ("ZeroCalibration", {}, lambda d: d.ZeroCalibration()),
    ("SwitchInnerOuterSensor", {}, lambda d: d.SwitchInnerOuterSensor(1)),
    ("GetCurrentSensorPosition", {}, lambda d: d.GetCurrentSensorPosition()),
    ("GetCurrentChannel", {}, lambda d: d.GetCurrentChannel()),
    ("GetCurrentAuxiliaryChannels", {"aux_channels": [5, 7]}, lambda d: d.GetCurrentAuxiliaryChannels()),
    ("GetMeasureMode", {}, lambda d: d.GetMeasureMode()),
    ("GetSyncMode", {"sync_mode": 4, "sync_para": "60.00"}, lambda d: d.GetSyncMode()),
    ("GetSpeedMode", {}, lambda d: d.GetSpeedMode()),
    ("Measure0", {"measure_mode": 0}, lambda d: d.Measure()),
    ("Measure1", {"measure_mode": 1}, lambda d: d.Measure()),
    ("Measure6", {"measure_mode": 6}, lambda d: d.Measure()),
    ("Measure7", {"measure_mode": 7}, lambda d: d.Measure()),
    ("Measure8", {"measure_mode": 8}, lambda d: d.Measure()),
    ("MeasureBoth", {"measure_mode": 0}, lambda d: d.MeasureBoth()),
    ("MeasureWaveForm", {}, lambda d: d.MeasureWaveForm(256, 1, lv_record(256))),
    ("MeasureWaveFormChunked", {"measure_mode": 11}, lambda d: d.MeasureWaveForm(256, 1, lv_record(256))),
    ("MeasureWaveformWithxyLv", {}, lambda d: d.MeasureWaveformWithxyLv(128, 1, xylv_record(128))),
    ("MeasureJEITAByFreqResolution", {}, lambda d: d.MeasureJEITAByFreqResolution(10.0, module.JEITAResult())),
    ("IsJEITAFreqResolutionSupported", {}, lambda d: d.IsJEITAFreqResolutionSupported()),
    ("CalibrationDevice", {}, lambda d: d.CalibrationDevice(3, "Panel A", COLOURS, COLOURS * 1.01)),
]


def main() -> int:
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus.txt"
    logger = logging.getLogger("vorel2.traffic")
    logger.setLevel(logging.DEBUG)
    logger.propagate = False
    lines = []
    for name, settings, operation in OPERATIONS:
        with SimulatedInstrument() as sim:
            if settings:
                sim.configure(**settings)
            device = module.ktVorel2()
            assert device.Connect(sim.path)
            if name.startswith("Measure") and "measure_mode" in settings and name != "MeasureWaveFormChunked":
                device.GetMeasureMode()  # the host knows the mode, as after a first query
            recorder = Recorder()
            logger.addHandler(recorder)
            try:
                operation(device)
            finally:
                logger.removeHandler(recorder)
                device.DisConnect()
            for command, reply in recorder.pairs:
                lines.append(f"{name}\t{escape(command)}\t{escape(reply)}")
    with open(out, "w", encoding="ascii") as file:
        file.write("\n".join(lines) + "\n")
    print(f"{out}: {len(lines)} exchanges of {len(OPERATIONS)} operations")
    return 0


if __name__ == "__main__":
    sys.exit(main())
