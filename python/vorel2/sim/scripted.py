"""Scripted answering: exact replies for exact commands, for tests of the byte-level protocol.

A script is a list of `Rule`s. A command is answered by the first rule that matches it; a
command that no rule matches goes to the fallback: the instrument model ("model") or nobody
(None, the instrument stays silent). The responder counts how often each rule was used, so a
test can insist that every rule of its script was needed.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Iterable, Union

ReplyItem = Union[str, bytes, None]

FALLBACKS = ("model", None)


@dataclass(frozen=True)
class Answer:
    """What goes on the line for one command."""

    data: bytes
    """The reply as it is sent, CRs included."""
    junk: bytes = b""
    """Bytes sent just before the reply."""
    delay: float = 0.0
    """Seconds between taking up the command and the first byte."""
    rate: float | None = None
    """Bytes per second; None writes everything at once."""
    hangup_after: int | None = None
    """Hang up the line once this many bytes of `data` were sent (and read by the client)."""


def _is_number(value: object) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _check_reply_item(item: object) -> None:
    if item is not None and not isinstance(item, (str, bytes)):
        raise TypeError(f"a reply is a str, bytes or None, not {type(item).__name__}")


@dataclass
class Rule:
    """One scripted answer.

    Exactly one of `command` (the exact command text without its CR) and `pattern` (a regular
    expression that must match the whole command text) says which commands the rule answers.

    `reply` is sent followed by a CR (none when `cr` is false); a CR inside it makes a reply of
    two lines. A str is sent as UTF-8, bytes as they are (so invalid UTF-8 can be sent), None
    sends no reply at all. A list gives the replies to successive matching commands: the n-th
    matching command gets the n-th item, and once the list is used up its last item repeats.

    `delay` waits before answering; `rate` paces junk and reply at that many bytes per second;
    `junk` goes out just before the reply; `hangup_after` hangs up the line after that many
    bytes of the reply (junk not counted), as if the instrument were unplugged.
    """

    command: str | None = None
    reply: ReplyItem | list[ReplyItem] = None
    pattern: str | re.Pattern[str] | None = None
    cr: bool = True
    delay: float = 0.0
    rate: float | None = None
    junk: bytes | str = b""
    hangup_after: int | None = None

    def __post_init__(self) -> None:
        if (self.command is None) == (self.pattern is None):
            raise ValueError("a rule needs exactly one of command and pattern")
        if self.command is not None:
            if not isinstance(self.command, str):
                raise TypeError(f"command must be a str, not {type(self.command).__name__}")
            if "\r" in self.command:
                raise ValueError("command is the text without its CR")
        if isinstance(self.pattern, str):
            re.compile(self.pattern)
        elif self.pattern is not None and not isinstance(self.pattern, re.Pattern):
            raise TypeError(f"pattern must be a str or a compiled pattern, not {type(self.pattern).__name__}")
        if isinstance(self.reply, (list, tuple)):
            if not self.reply:
                raise ValueError("a list of replies must not be empty")
            for item in self.reply:
                _check_reply_item(item)
        else:
            _check_reply_item(self.reply)
        if not _is_number(self.delay) or self.delay < 0:
            raise ValueError(f"delay must be a number of seconds >= 0, not {self.delay!r}")
        if self.rate is not None and (not _is_number(self.rate) or not self.rate > 0):
            raise ValueError(f"rate must be a positive number of bytes per second or None, not {self.rate!r}")
        if not isinstance(self.junk, (bytes, str)):
            raise TypeError(f"junk must be bytes or str, not {type(self.junk).__name__}")
        if self.hangup_after is not None and (
            isinstance(self.hangup_after, bool) or not isinstance(self.hangup_after, int) or self.hangup_after < 0
        ):
            raise ValueError(f"hangup_after must be a byte count >= 0 or None, not {self.hangup_after!r}")

    def matches(self, command: str) -> bool:
        if self.command is not None:
            return command == self.command
        assert self.pattern is not None
        return re.fullmatch(self.pattern, command) is not None

    def reply_for(self, use: int) -> ReplyItem:
        """The reply to the rule's `use`-th matching command (counting from 0)."""
        if isinstance(self.reply, (list, tuple)):
            return self.reply[min(use, len(self.reply) - 1)]
        return self.reply

    def answer(self, use: int) -> Answer:
        reply = self.reply_for(use)
        if reply is None:
            data = b""
        else:
            data = reply.encode("utf-8") if isinstance(reply, str) else bytes(reply)
            if self.cr:
                data += b"\r"
        junk = self.junk.encode("utf-8") if isinstance(self.junk, str) else bytes(self.junk)
        return Answer(data, junk=junk, delay=float(self.delay), rate=self.rate, hangup_after=self.hangup_after)


ScriptItem = Union[Rule, "tuple[str, ReplyItem | list[ReplyItem]]"]
"""A `Rule`, or a (command, reply) pair as shorthand for `Rule(command, reply)`."""


def as_rule(item: ScriptItem) -> Rule:
    """A `Rule`, or a (command, reply) pair taken as `Rule(command, reply)`."""
    if isinstance(item, Rule):
        return item
    if isinstance(item, tuple) and len(item) == 2:
        return Rule(item[0], item[1])
    raise TypeError(f"a script holds Rules or (command, reply) pairs, not {item!r}")


class Responder:
    """Answers commands by a script and counts the use of each rule."""

    def __init__(self, rules: Iterable[ScriptItem] = (), fallback: str | None = "model") -> None:
        if fallback not in FALLBACKS:
            raise ValueError(f"fallback must be 'model' or None, not {fallback!r}")
        self.rules = [as_rule(item) for item in rules]
        self.fallback = fallback
        self.uses = [0] * len(self.rules)

    def answer(self, command: str) -> Answer | None:
        """The answer of the first rule that matches `command`, or None when no rule does."""
        for index, rule in enumerate(self.rules):
            if rule.matches(command):
                use = self.uses[index]
                self.uses[index] = use + 1
                return rule.answer(use)
        return None

    def unused_rules(self) -> list[Rule]:
        return [rule for rule, uses in zip(self.rules, self.uses) if uses == 0]
