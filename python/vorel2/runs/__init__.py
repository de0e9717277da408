"""Series, test plans with limits, their JUnit files and reports."""

from ..store import Check
from .limits import ChromaticityLimit, RangeLimit, evaluate, uv_prime
from .plan import Plan, PlanError, Step, load, parse
from .series import Series

__all__ = ["Check", "ChromaticityLimit", "Plan", "PlanError", "RangeLimit", "Series", "Step", "evaluate",
           "load", "parse", "uv_prime"]
