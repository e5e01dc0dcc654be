#!/usr/bin/env python3
"""Allocation-failure sweep: runs each program with its 1st, 2nd, ... Nth
allocation after main failing (alloc_fail.so, preloaded), for every N until
a run needs fewer than N, and after each run checks that the status and the
files agree, as the manual pages say: status 0 only with the new file whole
in place; a failure status only with the input byte for byte as it was and
nothing left behind, or the state the manual gives that status.

    tests/system/alloc_sweep.py BUILD_DIR SHIM [SCENARIO]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

TEMP = "@@TMP@@.DAT"
MAX_RUNS = 5000


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def snapshot(folders):
    """Every file in `folders` (a prefix of its names each: "" for the
    working folder) and what it holds."""
    return {prefix + n: read(os.path.join(folder, n)) for prefix, folder in folders.items()
            for n in sorted(os.listdir(folder))}


def run(argv, cwd, env=None):
    p = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    return p.stdout, p.returncode


class Scenario:
    """A program, the files it starts from, and what its statuses promise:
    `check(before, after, out, status)` gives the problem, or None."""

    def __init__(self, name, program, args, files, check):
        self.name, self.program, self.args, self.files, self.check = name, program, args, files, check


def replaced(name, new, extra=()):
    """A file replaced in place (or a result written beside it under one of
    the `extra` names): 0 with the new file whole, 1 with every file as it
    was and nothing else."""
    def check(before, after, out, status):
        if status == 0:
            want = dict(before)
            want[name] = new
            if after != want:
                return "status 0, but the files are not the input's with the new one whole"
            return None
        if status == 1:
            if after != before:
                return f"status 1, but the files changed: {sorted(set(after) ^ set(before)) or 'contents'}"
            return None
        return f"status {status} is none of the manual's"
    return check


def decoded_to(source, name, new):
    """-d on NAME.SUF: 0 with NAME whole and NAME.SUF gone, 1 with every file
    as it was and nothing else."""
    def check(before, after, out, status):
        if status == 0:
            want = {n: c for n, c in before.items() if n != source}
            want[name] = new
            if after != want:
                return f"status 0, but the files are not {name} whole without {source}"
            return None
        if status == 1:
            if after != before:
                return f"status 1, but the files changed: {sorted(set(after) ^ set(before)) or 'contents'}"
            return None
        return f"status {status} is none of the manual's"
    return check


def replaced_each(names, old, new):
    """Files replaced in place side by side: each one the old or the whole
    new, 0 only with every one new, 1 only with one old at least, and
    nothing else left."""
    def check(before, after, out, status):
        if sorted(after) != sorted(before):
            return f"files left or lost: {sorted(set(after) ^ set(before))}"
        if any(after[n] not in (old, new) for n in names):
            return "a file is neither the old one nor the whole new one"
        done = [after[n] == new for n in names]
        if status == 0 and not all(done):
            return "status 0, but a file was not replaced"
        if status == 1 and all(done):
            return "status 1, but every file was replaced"
        if status not in (0, 1):
            return f"status {status} is none of the manual's"
        return None
    return check


def split_check(pieces):
    def check(before, after, out, status):
        if status != 0:
            return f"status {status}"
        if after["b.bin"] != before["b.bin"]:
            return "the bank was changed"
        if not out.endswith(b"+--------+------+------------------+\n") and b"\ncatch " not in b"\n" + out:
            return "a listing that stops short without its catch line"
        if any(n.endswith(".tmp") for n in after):
            return "a temporary file is left"
        lines = out.split(b"\n")
        for i, line in enumerate(lines):
            if line.startswith(b"| 0x") and i + 1 < len(lines) and lines[i + 1].startswith((b"| 0x", b"+--------+")):
                k = int(line.split(b"b.")[1].split()[0])
                if after.get(f"b.{k:03d}") != pieces[k]:
                    return f"piece {k} is listed as done but is not whole"
        return None
    return check


def tavolext_check(packed, plain, name="data.lz"):
    def check(before, after, out, status):
        status = status - 256 if status > 127 else status
        named = re.findall(rb"the decoded data is in (.*?)\r?\n", out)
        others = {n for n in after if n not in (name, TEMP)}
        if status == 0:
            if after != {name: plain}:
                return "status 0, but the files are not the decoded data alone"
            return None
        if status == -9:
            if after != {name: plain, TEMP: plain}:
                return "-9, but the files are not the decoded data and the temporary file"
            return None
        if status in (-7, -8):
            if after.get(name, packed) != packed or name not in after and status == -7:
                return "the input was changed"
            if after.get(TEMP) != plain and not any(after.get(n.decode()) == plain for n in named):
                return "the decoded data is not whole in the temporary file nor where a line says"
            if any(n.encode() not in named for n in others):
                return f"files left that no line names: {sorted(others)}"
            return None
        if status in (-2, -3, -4, -5, -6, -10):
            if after != before:
                return f"status {status}, but the files changed: {sorted(after)}"
            return None
        return f"status {status} is none of the manual's"
    return check


def sweep(scenario, build, shim, shm):
    """Runs the scenario with the 1st, 2nd, ... allocation failing; files
    named "shm/..." lie in `shm`, on another file system."""
    program = os.path.join(build, scenario.program)
    base = tempfile.mkdtemp(prefix="tavol-alloc-")
    work, mark = os.path.join(base, "w"), os.path.join(base, "mark")
    folders = {"": work, "shm/": shm} if shm else {"": work}
    args = [a.replace("{shm}", shm or "") for a in scenario.args]
    failures = []
    try:
        for n in range(1, MAX_RUNS):
            for folder in folders.values():
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
            for name, data in scenario.files.items():
                path = os.path.join(shm, name[4:]) if name.startswith("shm/") else os.path.join(work, name)
                write(path, data)
                # An attribute to copy, where the file system has them, so
                # that copying the input's access is swept too.
                try:
                    os.setxattr(path, "user.note", b"x")
                except OSError:
                    pass
            before = snapshot(folders)
            env = dict(os.environ, LD_PRELOAD=shim, TAVOL_FAIL_ALLOC=str(n), TAVOL_FAIL_ALLOC_MARK=mark)
            out, status = run([program] + args, work, env)
            failed_one = os.path.exists(mark)
            if failed_one:
                os.remove(mark)
            if status < 0:
                problem = f"ended by signal {-status}"
            else:
                problem = scenario.check(before, snapshot(folders), out, status)
            if problem:
                failures.append(f"N={n}: status {status}: {problem}; output {out[-200:]!r}")
            if not failed_one:
                return n, failures
        failures.append(f"still failing allocations after {MAX_RUNS} runs")
        return MAX_RUNS, failures
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    build = os.path.abspath(sys.argv[1])
    shim = os.path.abspath(sys.argv[2])
    only = sys.argv[3] if len(sys.argv) > 3 else None
    words = b"bank piece window token copy literal group flag data file size "
    plain = b"".join(words[(i * 7) % 50:(i * 7) % 50 + 13] + str(i).encode() for i in range(4000))

    # The results of clean runs, to compare with.
    ref = tempfile.mkdtemp(prefix="tavol-alloc-ref-")
    try:
        write(os.path.join(ref, "p"), plain)
        run([os.path.join(build, "tavolpack"), "-q", "-k", "p"], ref)
        run([os.path.join(build, "tavolpack"), "-q", "--classic", "-o", "c", "p"], ref)
        packed, classic = read(os.path.join(ref, "p.tvl")), read(os.path.join(ref, "c"))
        pieces = [plain[i * 900:(i + 1) * 900 - i] for i in range(4)]
        for k, piece in enumerate(pieces):
            write(os.path.join(ref, f"piece{k}"), piece)
        write(os.path.join(ref, "bank"), b"the old bank")
        run([os.path.join(build, "tabjoin"), "-q", "bank"] + [f"piece{k}" for k in range(4)], ref)
        joined = read(os.path.join(ref, "bank"))
    finally:
        shutil.rmtree(ref)
    bank = (b"".join(len(p).to_bytes(2, "big") for p in pieces) + b"\0\0").ljust(40, b"\0") + b"".join(pieces)
    piece_files = {f"piece{k}": p for k, p in enumerate(pieces)}

    scenarios = [
        Scenario("tavolext", "tavolext", ["data.lz"], {"data.lz": packed}, tavolext_check(packed, plain)),
        Scenario("tavolpack", "tavolpack", ["-T", "1", "p"], {"p": plain}, replaced("p", packed)),
        Scenario("tavolpack-o", "tavolpack", ["-o", "out", "p"], {"p": plain}, replaced("out", packed)),
        Scenario("tavolpack-d-o", "tavolpack", ["-d", "-o", "out", "p"], {"p": packed}, replaced("out", plain)),
        Scenario("tavolpack-side-by-side", "tavolpack", ["-T", "2", "p", "q"], {"p": plain, "q": plain},
                 replaced_each(["p", "q"], plain, packed)),
        Scenario("tavolpack-d", "tavolpack", ["-d", "p"], {"p": packed}, replaced("p", plain)),
        Scenario("tavolpack-k", "tavolpack", ["-T", "1", "-k", "p"], {"p": plain}, replaced("p.tvl", packed)),
        Scenario("tavolpack-d-k", "tavolpack", ["-d", "-k", "p"], {"p": packed}, replaced("p.out", plain)),
        Scenario("tavolpack-d-suffix", "tavolpack", ["-d", "p.tvl"], {"p.tvl": packed},
                 decoded_to("p.tvl", "p", plain)),
        Scenario("tavolpack-classic", "tavolpack", ["--classic", "p"], {"p": plain}, replaced("p", classic)),
        Scenario("tabjoin", "tabjoin", ["bank"] + list(piece_files), dict(piece_files, bank=b"the old bank"),
                 replaced("bank", joined)),
        Scenario("tabsplit", "tabsplit", ["b.bin"], {"b.bin": bank}, split_check(pieces)),
    ]
    shm_base = tempfile.mkdtemp(prefix="tavol-alloc-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
    if shm_base:
        scenarios.insert(1, Scenario("tavolext-other-file-system", "tavolext", ["{shm}/data.lz"],
                                     {"shm/data.lz": packed}, tavolext_check(packed, plain, "shm/data.lz")))
        scenarios[1].other_file_system = True
    try:
        return sweep_all(scenarios, build, shim, only, shm_base and os.path.join(shm_base, "d"))
    finally:
        if shm_base:
            shutil.rmtree(shm_base, ignore_errors=True)


def sweep_all(scenarios, build, shim, only, shm):
    if only and only not in [s.name for s in scenarios]:
        print(f"error: no scenario {only}; there are {', '.join(s.name for s in scenarios)}")
        return 1
    failed = False
    for s in scenarios:
        if only and s.name != only:
            continue
        runs, failures = sweep(s, build, shim, shm if getattr(s, "other_file_system", False) else None)
        print(f"{s.name}: {runs} runs, {len(failures)} broken")
        for f in failures[:20]:
            print("  " + f)
        failed |= bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
