"""The tool's output files: the format follows the extension, and every target is checked before
the instrument is touched."""

from __future__ import annotations

import json
from collections.abc import Callable
from pathlib import Path

import pytest

from conftest import ToolRun
from vorel2.cli.errors import EXIT_OK, EXIT_USAGE
from vorel2.readings import Jeita, Waveform, read_parquet
from vorel2.sim import SimulatedInstrument

Tool = Callable[..., ToolRun]

SHORT = ["--samples", "256"]


@pytest.mark.parametrize(
    ("name", "content", "option", "message"),
    [
        ("w.jpg", None, "--plot", "the picture format follows the extension: .png, .svg, .pdf"),
        ("w.txt", None, "--csv", "the data format follows the extension: .csv, .json, .parquet"),
        ("w.csv", b"t_s,Lv\n0,1\n", "--plot", "the picture format follows the extension"),
        ("w.png", b"\x89PNG\r\n\x1a\n....", "--csv", "the data format follows the extension"),
    ],
)
def test_unknown_extension_is_refused_before_measuring(tool: Tool, sim: SimulatedInstrument, tmp_path: Path,
                                                       name: str, content: bytes | None, option: str,
                                                       message: str) -> None:
    target = tmp_path / name
    if content is not None:
        target.write_bytes(content)
    run = tool("--port", str(sim.path), "waveform", *SHORT, option, str(target))
    assert run.status == EXIT_USAGE and message in run.err
    assert sim.transcript() == []
    assert content is None or target.read_bytes() == content, "left as it was"


@pytest.mark.parametrize(
    ("name", "content", "option", "held"),
    [
        ("w.csv", b"\x89PNG\r\n\x1a\n....", "--csv", "PNG"),  # a picture named .csv
        ("p.png", b"t_s,Lv\n0,1\n", "--plot", "CSV"),  # data named .png
        ("p.svg", b"%PDF-1.4\n", "--plot", "PDF"),
    ],
)
def test_a_file_of_another_kind_is_kept_without_force(tool: Tool, sim: SimulatedInstrument, tmp_path: Path,
                                                      name: str, content: bytes, option: str, held: str) -> None:
    pytest.importorskip("matplotlib")
    target = tmp_path / name
    target.write_bytes(content)
    run = tool("--port", str(sim.path), "waveform", *SHORT, option, str(target))
    assert run.status == EXIT_USAGE and f"holds a {held} file" in run.err and "--force" in run.err
    assert target.read_bytes() == content and sim.transcript() == []
    forced = tool("--port", str(sim.path), "waveform", *SHORT, option, str(target), "--force")
    assert forced.status == EXIT_OK, forced.err
    assert target.read_bytes() != content


@pytest.mark.parametrize("target", ["/proc/version", "/proc/version.csv", "/proc/new.csv"])
def test_a_file_no_one_may_write_is_refused_before_measuring(tool: Tool, sim: SimulatedInstrument,
                                                             target: str) -> None:
    run = tool("--port", str(sim.path), "waveform", *SHORT, "--csv", target)
    assert run.status == EXIT_USAGE and target in run.err
    assert sim.transcript() == []


@pytest.mark.parametrize(("suffix", "magic"), [(".png", b"\x89PNG"), (".svg", b"<?xml"), (".pdf", b"%PDF")])
def test_picture_format_follows_the_extension(tool: Tool, sim: SimulatedInstrument, tmp_path: Path,
                                              suffix: str, magic: bytes) -> None:
    pytest.importorskip("matplotlib")
    target = tmp_path / f"w{suffix}"
    run = tool("--port", str(sim.path), "waveform", *SHORT, "--plot", str(target))
    assert run.status == EXIT_OK, run.err
    assert target.read_bytes().startswith(magic)


def test_data_format_follows_the_extension(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    as_json, as_csv = tmp_path / "w.json", tmp_path / "w.csv"
    assert tool("--port", str(sim.path), "waveform", *SHORT, "--csv", str(as_json)).status == EXIT_OK
    wave = Waveform.from_dict(json.loads(as_json.read_text(encoding="utf-8")))
    assert len(wave) == 256 and wave.context is not None
    assert tool("--port", str(sim.path), "waveform", *SHORT, "--data", str(as_csv)).status == EXIT_OK
    back = Waveform.read_csv(as_csv, tmp_path / "w.spectrum.csv")
    assert len(back) == 256 and len(back.spectrum) > 0


def test_parquet(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    pytest.importorskip("pyarrow")
    target = tmp_path / "w.parquet"
    assert tool("--port", str(sim.path), "waveform", *SHORT, "--csv", str(target)).status == EXIT_OK
    header, columns = read_parquet(target)
    assert len(columns["Lv"]) == 256 and header["kind"] == "Lv"


def test_jeita_as_json(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    target = tmp_path / "j.json"
    assert tool("--port", str(sim.path), "jeita", "--resolution", "5", "--csv", str(target)).status == EXIT_OK
    assert Jeita.from_dict(json.loads(target.read_text(encoding="utf-8"))).value < 0
