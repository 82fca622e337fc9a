"""Compares the syntax trees of vesk's Python parser (printed by pydump)
with CPython's ast on the .py files of this Python's standard library.

Both sides print CPython's node kinds and fields with byte ranges. Known,
intended differences are normalised here: a decorated definition starts at
its first '@'; positions of the pieces of an f-string are not compared
(CPython before 3.12 gives them the range of the whole string); type
parameters are left out (3.12+)."""
import argparse
import ast
import os
import struct
import subprocess
import sys
import sysconfig
import warnings


def line_starts(data):
    starts = [0]
    i, n = 0, len(data)
    while i < n:
        c = data[i]
        if c == 10:
            starts.append(i + 1)
        elif c == 13:
            if i + 1 < n and data[i + 1] == 10:
                i += 1
            starts.append(i + 1)
        i += 1
    return starts


class Dumper:
    def __init__(self, data):
        self.data = data
        self.starts = line_starts(data)
        self.bom = 3 if data.startswith(b"\xef\xbb\xbf") else 0

    def off(self, line, col):
        base = self.starts[line - 1]
        if line == 1:
            base += self.bom
        return base + col

    def rng(self, node):
        return "@%d-%d" % (self.off(node.lineno, node.col_offset),
                           self.off(node.end_lineno, node.end_col_offset))

    def at_sign(self, deco):
        p = self.off(deco.lineno, deco.col_offset) - 1
        while p >= 0 and self.data[p:p + 1] != b"@":
            p -= 1
        return p

    def const(self, v):
        if v is None:
            return "None"
        if v is Ellipsis:
            return "..."
        if isinstance(v, bool):
            return "True" if v else "False"
        if isinstance(v, str):
            return "s:" + v.encode("utf-8", "surrogatepass").hex()
        if isinstance(v, bytes):
            return "b:" + v.hex()
        if isinstance(v, int):
            return "i:" + (str(v) if v < 2 ** 64 else "big")
        if isinstance(v, float):
            return "f:%016x" % struct.unpack("<Q", struct.pack("<d", v))[0]
        if isinstance(v, complex):
            return "c:%016x" % struct.unpack("<Q", struct.pack("<d", v.imag))[0]
        raise TypeError(type(v))

    def dump(self, node, positions=True):
        if isinstance(node, list):
            return "[" + ", ".join(self.dump(x, positions) for x in node) + "]"
        if node is None:
            return "None"
        if not isinstance(node, ast.AST):
            return str(node)
        name = type(node).__name__
        if isinstance(node, (ast.expr_context, ast.operator, ast.boolop, ast.unaryop, ast.cmpop)):
            return name + "()"
        parts = []
        for f in node._fields:
            if f in ("type_comment", "type_ignores", "type_params"):
                continue
            v = getattr(node, f, None)
            if f == "value" and isinstance(node, (ast.Constant, ast.MatchSingleton)):
                parts.append("value=" + self.const(v))
            elif isinstance(node, ast.JoinedStr) and f == "values":
                parts.append("values=" + self.dump(v, False))
            elif isinstance(node, ast.FormattedValue) and f == "format_spec":
                parts.append("format_spec=" + self.dump(v, False))
            elif isinstance(node, ast.FormattedValue) and f == "value":
                d = self.dump(v, True)
                if isinstance(v, ast.Tuple):
                    # 3.11 parses a field as if parenthesized: an unparenthesized
                    # tuple takes the braces into its range.
                    s = self.off(v.lineno, v.col_offset)
                    if self.data[s:s + 1] == b"{":
                        e = self.off(v.end_lineno, v.end_col_offset)
                        d = d[:d.rindex("@")] + "@%d-%d)" % (s + 1, e - 1)
                parts.append("value=" + d)
            elif f == "kind" and isinstance(node, ast.Constant):
                parts.append("kind=" + ("u" if v == "u" else "None"))
            else:
                parts.append(f + "=" + self.dump(v, positions))
        if positions and "lineno" in node._attributes and not isinstance(node, ast.Module):
            r = self.rng(node)
            deco = getattr(node, "decorator_list", None)
            if deco:
                r = "@%d-%s" % (self.at_sign(deco[0]), r.split("-")[1])
            parts.append(r)
        return name + "(" + ", ".join(parts) + ")"


def cpython_dump(path):
    with open(path, "rb") as fh:
        data = fh.read()
    try:
        text = data.decode("utf-8-sig" if data.startswith(b"\xef\xbb\xbf") else "utf-8")
    except UnicodeDecodeError:
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            tree = ast.parse(text)
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            return "ERROR"
    return "Module(body=" + Dumper(data).dump(tree.body) + ")"


def corpus(root):
    files = []
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for n in sorted(names):
            if n.endswith(".py"):
                files.append(os.path.join(base, n))
    files.sort()
    return files


def first_diff(a, b):
    i = 0
    while i < len(a) and i < len(b) and a[i] == b[i]:
        i += 1
    lo = max(0, i - 200)
    return "ours:    ...%s\ncpython: ...%s" % (a[lo:i + 200], b[lo:i + 200])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pydump", required=True)
    ap.add_argument("--root", default=sysconfig.get_paths()["stdlib"])
    ap.add_argument("--sample", type=int, default=300, help="number of files (0: all)")
    ap.add_argument("--show", type=int, default=5)
    args = ap.parse_args()
    files = corpus(args.root)
    if args.sample and len(files) > args.sample:
        step = len(files) / args.sample
        files = [files[int(i * step)] for i in range(args.sample)]
    expected = {}
    for f in files:
        d = cpython_dump(f)
        if d is not None:
            expected[f] = d
    names = list(expected)
    proc = subprocess.run([args.pydump], input="\n".join(names).encode(), stdout=subprocess.PIPE, check=True)
    ours = {}
    cur = None
    for line in proc.stdout.decode("utf-8", "surrogateescape").split("\n"):
        if line.startswith("== "):
            cur = line[3:]
        elif cur is not None and line:
            ours[cur] = line
            cur = None
    bad = 0
    rejected = 0
    for f in names:
        exp, got = expected[f], ours.get(f, "MISSING")
        if exp == "ERROR":
            rejected += 1
            if not got.startswith("ERROR"):
                bad += 1
                if bad <= args.show:
                    print("MISMATCH %s: CPython rejects, we accept" % f)
            continue
        if got != exp:
            bad += 1
            if bad <= args.show:
                if got.startswith("ERROR"):
                    print("MISMATCH %s: we reject: %s" % (f, got))
                else:
                    print("MISMATCH %s:\n%s" % (f, first_diff(got, exp)))
    print("%d files compared (%d rejected by CPython), %d mismatches" % (len(names), rejected, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
