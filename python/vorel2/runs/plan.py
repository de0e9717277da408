"""Test plans: TOML files of steps and the limits each step's results must meet.

A plan is data only. The one thing it makes the computer run is the pattern-generator command
it configures (an argument list, started without a shell), once for each step that names a
pattern::

    name = "Panel white point"

    [generator]                      # optional
    command = ["patgen", "--show", "{pattern}"]
    timeout = 30                     # seconds, default 60

    [[steps]]
    name = "white"
    mode = 0                         # settings made before the step measures (optional)
    channel = 0
    sensor = 0                       # 0 inner, 1 outer
    pattern = "white"                # runs the generator command with {pattern} replaced
    prompt = "Show full white"       # asks the operator, waits for Enter
    measure = "spot"                 # spot, both, waveform, colour-waveform, jeita or none
    limits = [
      { quantity = "Lv", min = 95, max = 105 },
      { target = { x = 0.3127, y = 0.3290 }, radius = 0.005 },   # Δu′v′
    ]

    [[steps]]
    name = "flicker"
    measure = "waveform"
    samples = 1024                   # waveform and colour-waveform; `every` takes every n-th
    limits = [{ quantity = "flicker.percent", max = 5 }]

`load(path)` reads and checks a plan; every refusal is a `PlanError` naming the file, the line
and the step.
"""

from __future__ import annotations

import math
import re
import tomllib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from ..readings import MODE_QUANTITIES
from .limits import (
    FLICKER_METRICS,
    JEITA_QUANTITIES,
    RANGE_QUANTITIES,
    WAVEFORM_QUANTITIES,
    ChromaticityLimit,
    Limit,
    RangeLimit,
    uv_prime,
)

MEASUREMENTS = ("spot", "both", "waveform", "colour-waveform", "jeita", "none")
"""What a step can take."""
SENSOR_SELECTORS = {0: "inner", 1: "outer"}
"""The sensors a step can select (a measurement with both is `measure = "both"`)."""
GENERATOR_TIMEOUT_S = 60.0
"""How long a pattern-generator command may take unless the plan says otherwise."""
PATTERN_FIELD = "{pattern}"

_STEP_KEYS = {"name", "mode", "channel", "sensor", "pattern", "prompt", "measure", "samples", "every",
              "resolution", "limits"}
_PLAN_KEYS = {"name", "description", "generator", "steps"}
_LIMIT_KEYS = {"quantity", "min", "max", "target", "radius"}


class PlanError(ValueError):
    """A plan that cannot be run: the message names the file, the line and the step."""


@dataclass(frozen=True)
class Generator:
    """The command that shows a pattern: an argument list, "{pattern}" replaced in each."""

    command: tuple[str, ...]
    timeout: float = GENERATOR_TIMEOUT_S

    def argv(self, pattern: str) -> list[str]:
        return [part.replace(PATTERN_FIELD, pattern) for part in self.command]


@dataclass(frozen=True)
class Step:
    name: str
    measure: str = "spot"
    mode: int | None = None
    channel: int | None = None
    sensor: int | None = None
    pattern: str | None = None
    prompt: str | None = None
    samples: int | None = None
    every: int = 1
    resolution: float | None = None
    limits: tuple[Limit, ...] = ()
    line: int | None = None
    """The line of the plan where the step begins."""


@dataclass(frozen=True)
class Plan:
    name: str
    steps: tuple[Step, ...]
    description: str = ""
    generator: Generator | None = None
    source: str = ""
    """The file it was read from."""
    text: str = field(default="", repr=False)
    """The plan as written, kept with the runs it made."""


def _step_lines(text: str) -> list[int]:
    """The line of each `[[steps]]` header, in order (1-based)."""
    return [number for number, line in enumerate(text.splitlines(), 1)
            if re.match(r"\s*\[\[\s*steps\s*\]\]", line)]


class _Where:
    def __init__(self, source: str, line: int | None, step: str | None) -> None:
        self.source, self.line, self.step = source, line, step

    def error(self, message: str) -> PlanError:
        place = self.source
        if self.line is not None:
            place += f", line {self.line}"
        if self.step is not None:
            place += f" ({self.step})"
        return PlanError(f"{place}: {message}")


def _number(value: object, what: str, where: _Where) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(float(value)):
        raise where.error(f"{what} must be a number, not {value!r}")
    return float(value)


def _whole(value: object, what: str, where: _Where, low: int, high: int | None = None) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise where.error(f"{what} must be a whole number, not {value!r}")
    if value < low or (high is not None and value > high):
        span = f"{low} to {high}" if high is not None else f"at least {low}"
        raise where.error(f"{what} must be {span}, not {value}")
    return value


def _text(value: object, what: str, where: _Where) -> str:
    if not isinstance(value, str) or not value.strip():
        raise where.error(f"{what} must be a non-empty text, not {value!r}")
    return value


def _unknown(table: dict[str, Any], known: set[str], what: str, where: _Where) -> None:
    extra = sorted(set(table) - known)
    if extra:
        raise where.error(f"unknown {what} {', '.join(map(repr, extra))} (known: {', '.join(sorted(known))})")


def _target(value: object, where: _Where) -> tuple[float, float, str]:
    if not isinstance(value, dict):
        raise where.error(f"target must be a table such as {{ x = 0.3127, y = 0.329 }}, not {value!r}")
    keys = set(value)
    if keys == {"x", "y"}:
        x, y = _number(value["x"], "target x", where), _number(value["y"], "target y", where)
        if not (0 < x < 1 and 0 < y < 1 and x + y <= 1):
            raise where.error(f"target x, y ({x:g}, {y:g}) is no chromaticity")
        u, v = uv_prime(x, y)
        return u, v, f"x, y ({x:.6g}, {y:.6g})"
    if keys == {"u", "v"}:
        u, v = _number(value["u"], "target u′", where), _number(value["v"], "target v′", where)
        if not (0 < u < 1 and 0 < v < 1):
            raise where.error(f"target u′, v′ ({u:g}, {v:g}) is no chromaticity")
        return u, v, f"u′v′ ({u:.6g}, {v:.6g})"
    raise where.error(f"target takes x and y, or u and v, not {', '.join(sorted(keys)) or 'nothing'}")


def _limit(table: object, index: int, step: Step, where: _Where) -> Limit:
    at = _Where(where.source, where.line, f"{where.step}, limit {index}")
    if not isinstance(table, dict):
        raise at.error(f"a limit must be a table, not {table!r}")
    _unknown(table, _LIMIT_KEYS, "key", at)
    if "target" in table or "radius" in table:
        if "radius" not in table or "target" not in table:
            raise at.error("a chromaticity limit needs both target and radius")
        if {"quantity", "min", "max"} & set(table):
            raise at.error("a chromaticity limit takes target and radius only")
        u, v, label = _target(table["target"], at)
        radius = _number(table["radius"], "radius", at)
        if radius <= 0:
            raise at.error(f"radius must be above 0, not {radius:g}")
        if step.measure not in ("spot", "both", "colour-waveform"):
            raise at.error(f"a chromaticity limit needs a chromaticity: measure = \"{step.measure}\" has none")
        if step.mode is not None and step.measure in ("spot", "both") and "x" not in MODE_QUANTITIES.get(step.mode, ()):
            raise at.error(f"a chromaticity limit needs x, y, which mode {step.mode} does not report")
        return ChromaticityLimit(u, v, radius, label)
    if "quantity" not in table:
        raise at.error("a limit needs a quantity with min and/or max, or a target with a radius")
    quantity = _text(table["quantity"], "quantity", at)
    low = _number(table["min"], "min", at) if "min" in table else None
    high = _number(table["max"], "max", at) if "max" in table else None
    if low is None and high is None:
        raise at.error(f"the limit on {quantity} needs min, max or both")
    if low is not None and high is not None and low > high:
        raise at.error(f"min {low:g} is above max {high:g}")
    if quantity in FLICKER_METRICS:
        if low is not None:
            raise at.error(f"{quantity} takes a maximum only")
        if step.measure not in ("waveform", "colour-waveform"):
            raise at.error(f"{quantity} is a figure of a waveform: the step measures \"{step.measure}\"")
        return RangeLimit(quantity, None, high)
    if quantity not in RANGE_QUANTITIES:
        known = ", ".join((*RANGE_QUANTITIES, *FLICKER_METRICS))
        raise at.error(f"unknown quantity {quantity!r} (known: {known})")
    _quantity_fits(quantity, step, at)
    return RangeLimit(quantity, low, high)


def _quantity_fits(quantity: str, step: Step, where: _Where) -> None:
    measure = step.measure
    if measure == "jeita":
        ok = quantity in JEITA_QUANTITIES
    elif measure == "waveform":
        ok = quantity in WAVEFORM_QUANTITIES
    elif measure == "colour-waveform":
        ok = quantity in WAVEFORM_QUANTITIES or quantity in ("X", "Y", "Z", "x", "y")
    elif measure in ("spot", "both"):
        ok = quantity not in WAVEFORM_QUANTITIES and quantity != "jeita_freq"
        if ok and step.mode is not None and quantity not in MODE_QUANTITIES.get(step.mode, ()):
            raise where.error(f"mode {step.mode} does not report {quantity} "
                              f"(it reports {', '.join(MODE_QUANTITIES.get(step.mode, ()))})")
    else:
        ok = False
    if not ok:
        raise where.error(f"measure = \"{measure}\" has no {quantity}")


def _step(table: object, index: int, line: int | None, source: str, names: set[str]) -> Step:
    where = _Where(source, line, f"step {index}")
    if not isinstance(table, dict):
        raise where.error("a step must be a table")
    name = table.get("name", f"step {index}")
    name = _text(name, "name", where)
    where = _Where(source, line, f"step {index} {name!r}")
    if name in names:
        raise where.error(f"another step is already called {name!r}")
    names.add(name)
    _unknown(table, _STEP_KEYS, "key", where)
    measure = table.get("measure", "spot")
    if measure not in MEASUREMENTS:
        raise where.error(f"measure must be one of {', '.join(MEASUREMENTS)}, not {measure!r}")
    mode = table.get("mode")
    if mode is not None:
        mode = _whole(mode, "mode", where, 0, 99)
        if mode not in MODE_QUANTITIES:
            raise where.error(f"mode {mode} is no measurement mode (modes: {', '.join(map(str, MODE_QUANTITIES))})")
    if measure == "both" and mode is not None and mode not in (0, 1, 7):
        raise where.error(f"a measurement with both sensors works in modes 0, 1 and 7, not {mode}")
    from ..meter import INT32, SETTING_RANGES

    channel = None if table.get("channel") is None else _whole(table["channel"], "channel", where,
                                                               *SETTING_RANGES["channel"])
    sensor = table.get("sensor")
    if sensor is not None:
        sensor = _whole(sensor, "sensor", where, 0, 1)
    pattern = None if table.get("pattern") is None else _text(table["pattern"], "pattern", where)
    prompt = None if table.get("prompt") is None else _text(table["prompt"], "prompt", where)
    samples = table.get("samples")
    every = table.get("every", 1)
    resolution = table.get("resolution")
    if measure in ("waveform", "colour-waveform"):
        from .. import _native

        limit = _native.MAX_CAPTURE_SAMPLES if measure == "waveform" else _native.MAX_COLOUR_SAMPLES
        if samples is None:
            raise where.error(f"measure = \"{measure}\" needs samples (1 to {limit})")
        samples = _whole(samples, "samples", where, 1, limit)
        every = _whole(every, "every", where, 1, INT32[1])
    elif samples is not None or "every" in table:
        raise where.error(f"samples and every belong to a waveform, not to measure = \"{measure}\"")
    if measure == "jeita":
        from .. import _native

        low, high = _native.JEITA_MIN_RESOLUTION, _native.JEITA_MAX_RESOLUTION
        resolution = 1.0 if resolution is None else _number(resolution, "resolution", where)
        if not low <= resolution <= high:
            raise where.error(f"resolution must be {low:g} to {high:g} Hz, not {resolution:g}")
    elif resolution is not None:
        raise where.error(f"resolution belongs to a JEITA measurement, not to measure = \"{measure}\"")
    step = Step(name=name, measure=measure, mode=mode, channel=channel, sensor=sensor, pattern=pattern,
                prompt=prompt, samples=samples, every=every, resolution=resolution, line=line)
    raw_limits = table.get("limits", [])
    if not isinstance(raw_limits, list):
        raise where.error("limits must be a list of tables")
    if raw_limits and measure == "none":
        raise where.error("a step that measures nothing has no limits to apply")
    limits = tuple(_limit(item, i, step, where) for i, item in enumerate(raw_limits, 1))
    return Step(**{**step.__dict__, "limits": limits})


def parse(text: str, source: str = "<plan>") -> Plan:
    """The plan written in `text`; `PlanError` when it cannot be run."""
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as exc:
        raise PlanError(f"{source}: not a TOML file: {exc}") from None
    top = _Where(source, None, None)
    _unknown(data, _PLAN_KEYS, "key", top)
    name = _text(data.get("name", Path(source).stem or "plan"), "name", top)
    description = data.get("description", "")
    if not isinstance(description, str):
        raise top.error("description must be a text")
    generator = None
    if "generator" in data:
        table = data["generator"]
        where = _Where(source, None, "generator")
        if not isinstance(table, dict):
            raise where.error("generator must be a table with a command")
        _unknown(table, {"command", "timeout"}, "key", where)
        command = table.get("command")
        if (not isinstance(command, list) or not command
                or not all(isinstance(part, str) and part for part in command)):
            raise where.error("command must be a list of texts, the program first, such as "
                              "[\"patgen\", \"--show\", \"{pattern}\"] (it runs without a shell)")
        timeout = _number(table.get("timeout", GENERATOR_TIMEOUT_S), "timeout", where)
        if timeout <= 0:
            raise where.error(f"timeout must be above 0 s, not {timeout:g}")
        generator = Generator(tuple(command), timeout)
    raw_steps = data.get("steps")
    if not isinstance(raw_steps, list) or not raw_steps:
        raise top.error("a plan needs at least one [[steps]] table")
    lines = _step_lines(text)
    names: set[str] = set()
    steps = tuple(_step(table, i, lines[i - 1] if len(lines) == len(raw_steps) else None, source, names)
                  for i, table in enumerate(raw_steps, 1))
    for step in steps:
        if step.pattern is not None and generator is None:
            raise _Where(source, step.line, f"step {step.name!r}").error(
                "it names a pattern but the plan has no [generator] command to show it")
    return Plan(name=name, steps=steps, description=description, generator=generator, source=source, text=text)


def load(path: str | Path) -> Plan:
    """The plan in the file at `path`; `PlanError` when it cannot be read or run."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except OSError as exc:
        raise PlanError(f"cannot read the plan {path}: {exc.strerror or exc}") from None
    except UnicodeDecodeError:
        raise PlanError(f"{path}: not a text file (UTF-8)") from None
    return parse(text, str(path))
