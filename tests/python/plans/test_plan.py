"""Reading a plan: what it holds, and refusals that name the file, the line and the step."""

from __future__ import annotations

from pathlib import Path

import pytest

from vorel2.runs.limits import ChromaticityLimit, RangeLimit, uv_prime
from vorel2.runs.plan import PlanError, load, parse

GOOD = """\
name = "Panel white point"

[generator]
command = ["patgen", "--show", "{pattern}"]
timeout = 5

[[steps]]
name = "white"
mode = 0
sensor = 0
pattern = "white"
limits = [
  { quantity = "Lv", min = 95, max = 105 },
  { target = { x = 0.3127, y = 0.3290 }, radius = 0.005 },
]

[[steps]]
name = "flicker"
prompt = "Show the flicker pattern"
measure = "waveform"
samples = 1024
limits = [{ quantity = "flicker.percent", max = 5 }, { quantity = "peak_level", max = -20 }]

[[steps]]
name = "jeita"
measure = "jeita"
resolution = 0.5

[[steps.limits]]
quantity = "jeita"
max = -30
"""


def test_a_plan_reads_as_written() -> None:
    plan = parse(GOOD, "line.toml")
    assert plan.name == "Panel white point"
    assert plan.generator is not None and plan.generator.argv("white") == ["patgen", "--show", "white"]
    white, flicker, jeita = plan.steps
    assert (white.name, white.mode, white.sensor, white.pattern, white.line) == ("white", 0, 0, "white", 7)
    u, v = uv_prime(0.3127, 0.3290)
    assert white.limits == (RangeLimit("Lv", 95.0, 105.0), ChromaticityLimit(u, v, 0.005, "x, y (0.3127, 0.329)"))
    assert (flicker.measure, flicker.samples, flicker.every, flicker.prompt, flicker.line) == (
        "waveform", 1024, 1, "Show the flicker pattern", 17)
    assert flicker.limits[0] == RangeLimit("flicker.percent", None, 5.0)
    assert (jeita.resolution, jeita.limits) == (0.5, (RangeLimit("jeita", None, -30.0),))


def _with_step(body: str, header: str = "") -> str:
    return f'{header}name = "p"\n\n[[steps]]\nname = "ok"\n\n[[steps]]\n{body}\n'


REFUSALS = [
    ("not TOML", 'name = "p"\n[[steps]\nname = 1', "not a TOML file"),
    ("no steps", 'name = "p"\n', "at least one [[steps]]"),
    ("unknown plan key", 'nmae = "p"\n[[steps]]\n', "unknown key 'nmae'"),
    ("unknown step key", _with_step('name = "s"\nmesure = "spot"'), "line 6 (step 2 's'): unknown key 'mesure'"),
    ("unknown measurement", _with_step('name = "s"\nmeasure = "photo"'), "line 6 (step 2 's'): measure must be one of"),
    ("no such mode", _with_step('name = "s"\nmode = 5'), "mode 5 is no measurement mode"),
    ("mode as text", _with_step('name = "s"\nmode = "0"'), "mode must be a whole number"),
    ("sensor both", _with_step('name = "s"\nsensor = 2'), "sensor must be 0 to 1"),
    ("two steps of one name", _with_step('name = "ok"'), "another step is already called 'ok'"),
    ("waveform without samples", _with_step('name = "s"\nmeasure = "waveform"'), "needs samples"),
    ("too many samples", _with_step('name = "s"\nmeasure = "waveform"\nsamples = 100000000'), "samples must be 1 to"),
    ("samples on a spot", _with_step('name = "s"\nsamples = 4'), "samples and every belong to a waveform"),
    ("resolution out of range", _with_step('name = "s"\nmeasure = "jeita"\nresolution = 1000.0'), "resolution must be"),
    ("both sensors in mode 6", _with_step('name = "s"\nmeasure = "both"\nmode = 6'), "modes 0, 1 and 7"),
    ("pattern without generator", _with_step('name = "s"\npattern = "white"'), "line 6 (step 's'): it names a pattern"),
    ("generator with a shell line", 'generator = { command = "patgen white" }\n[[steps]]\n', "(generator): command must be a list"),
    ("generator timeout", 'generator = { command = ["p"], timeout = 0 }\n[[steps]]\n', "timeout must be above 0"),
    ("unknown quantity", _with_step('name = "s"\nlimits = [{ quantity = "lv", max = 1 }]'),
     "line 6 (step 2 's', limit 1): unknown quantity 'lv'"),
    ("a quantity the mode lacks", _with_step('name = "s"\nmode = 0\nlimits = [{ quantity = "tcp", max = 1 }]'),
     "mode 0 does not report tcp"),
    ("no bound", _with_step('name = "s"\nlimits = [{ quantity = "Lv" }]'), "needs min, max or both"),
    ("min above max", _with_step('name = "s"\nlimits = [{ quantity = "Lv", min = 2, max = 1 }]'), "min 2 is above max 1"),
    ("bound as text", _with_step('name = "s"\nlimits = [{ quantity = "Lv", max = "1" }]'), "max must be a number"),
    ("flicker metric with a minimum",
     _with_step('name = "s"\nmeasure = "waveform"\nsamples = 64\nlimits = [{ quantity = "flicker.svm", min = 0 }]'),
     "flicker.svm takes a maximum only"),
    ("flicker metric of a spot", _with_step('name = "s"\nlimits = [{ quantity = "flicker.percent", max = 5 }]'),
     "is a figure of a waveform"),
    ("waveform quantity of a spot", _with_step('name = "s"\nlimits = [{ quantity = "Lv_ave", max = 5 }]'),
     "has no Lv_ave"),
    ("radius without target", _with_step('name = "s"\nlimits = [{ radius = 0.01 }]'), "needs both target and radius"),
    ("target of three", _with_step('name = "s"\nlimits = [{ target = { x = 0.3, y = 0.3, z = 0.4 }, radius = 0.01 }]'),
     "target takes x and y, or u and v"),
    ("target off the diagram", _with_step('name = "s"\nlimits = [{ target = { x = 0.8, y = 0.6 }, radius = 0.01 }]'),
     "is no chromaticity"),
    ("negative radius", _with_step('name = "s"\nlimits = [{ target = { u = 0.2, v = 0.45 }, radius = -1 }]'),
     "radius must be above 0"),
    ("chromaticity of a JEITA step",
     _with_step('name = "s"\nmeasure = "jeita"\nlimits = [{ target = { u = 0.2, v = 0.45 }, radius = 0.01 }]'),
     "needs a chromaticity"),
    ("chromaticity in the flicker mode",
     _with_step('name = "s"\nmode = 6\nlimits = [{ target = { u = 0.2, v = 0.45 }, radius = 0.01 }]'),
     "mode 6 does not report"),
    ("limits on nothing", _with_step('name = "s"\nmeasure = "none"\nlimits = [{ quantity = "Lv", max = 1 }]'),
     "measures nothing"),
]


@pytest.mark.parametrize(("text", "message"), [case[1:] for case in REFUSALS], ids=[case[0] for case in REFUSALS])
def test_a_plan_that_cannot_run_is_refused_saying_where(text: str, message: str) -> None:
    with pytest.raises(PlanError) as refused:
        parse(text, "line.toml")
    assert str(refused.value).startswith("line.toml")
    assert message in str(refused.value)


@pytest.mark.parametrize(("content", "message"), [(None, "cannot read the plan"), (b"\xff\xfe", "not a text file")])
def test_a_plan_file_that_cannot_be_read(tmp_path: Path, content: bytes | None, message: str) -> None:
    path = tmp_path / "plan.toml"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(PlanError, match=message):
        load(path)


def test_a_plan_file_keeps_its_text(tmp_path: Path) -> None:
    path = tmp_path / "line.toml"
    path.write_text(GOOD, encoding="utf-8")
    plan = load(path)
    assert plan.text == GOOD and plan.source == str(path)
