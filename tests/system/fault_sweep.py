#!/usr/bin/env python3
"""Fault-injection sweep: runs each program under strace and fails its 1st,
2nd, ... Nth call of each kind that reads, writes or changes files, once
failing that one call and once every call from it on (ENOSPC and EIO), then
kills it with SIGKILL at each of those calls. After every run it checks what
is left on disk: the promise that no fault, full disk or crash costs a file.
A failure status goes with the files as they were, but where the program
said that standard output could not be written: its files are then done all
the same, and the new one may stand.

    tests/system/fault_sweep.py BUILD_DIR [SCENARIO]
    scripts/fault-sweep BUILD_DIR [SCENARIO]    (the same)

SCENARIO is one scenario's name as the sweep prints it (e.g. tavolpack-d);
without it every scenario is swept.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SYSCALLS = ["read", "write", "fsync", "close", "openat", "unlink", "rename", "renameat2", "link", "fstat",
            "newfstatat", "flock", "ftruncate", "fallocate", "fchmod", "fchown", "flistxattr", "fgetxattr",
            "fsetxattr", "fremovexattr"]
TEMP = "@@TMP@@.DAT"
ACL = "system.posix_acl_access"


def run(argv, cwd, errors=None):
    """Standard output and the status; what the program said on standard
    error is added to `errors` where one is given."""
    p = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if errors is not None:
        errors.append(p.stderr)
    return p.stdout, p.returncode


def calls(program, args, cwd, syscall):
    """How many calls of `syscall` a clean run makes."""
    log = os.path.join(cwd, "..", "strace.log")
    run(["strace", "-f", "-qq", "-o", log, "-e", f"trace={syscall}", program] + args, cwd)
    with open(log) as f:
        n = sum(1 for line in f if f"{syscall}(" in line and "resumed>" not in line)
    os.remove(log)
    return n


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files(d):
    return sorted(os.listdir(d))


class Scenario:
    """A program, the files it starts from, and the check of what it leaves."""

    def __init__(self, name, program, setup, args, check):
        self.name, self.program, self.setup, self.args, self.check = name, program, setup, args, check


def sweep(scenario, build):
    program = os.path.join(build, scenario.program)
    points = 0
    failures = []
    base = tempfile.mkdtemp(prefix="tavol-sweep-")
    try:
        for syscall in SYSCALLS:
            work = os.path.join(base, "w")
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            state = scenario.setup(work)
            n = calls(program, scenario.args(state), work, syscall)
            for k in range(1, n + 2):
                for how in (f"error=ENOSPC:when={k}", f"error=EIO:when={k}", f"error=ENOSPC:when={k}+",
                            f"error=EIO:when={k}+", f"signal=SIGKILL:when={k}"):
                    shutil.rmtree(work, ignore_errors=True)
                    os.makedirs(work)
                    state = scenario.setup(work)
                    errors = []
                    out, status = run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={syscall}", "-e",
                                       f"inject={syscall}:{how}", program] + scenario.args(state), work, errors)
                    points += 1
                    # A standard output that could not be written fails the
                    # run by its own line, the files done all the same. With
                    # writes failing, a new file that stands whole had all of
                    # its own writes go through: those that failed were the
                    # console's, whose line could then not be written either.
                    # tavolpack writes nothing on standard output here: its
                    # lines go to standard error, whose failures change
                    # nothing.
                    console_failed = b"can't write standard output" in errors[0] or (
                        syscall == "write" and scenario.program != "tavolpack")
                    problem = scenario.check(state, work, out, status, "SIGKILL" in how, syscall != "write",
                                             console_failed=console_failed)
                    if problem:
                        failures.append(f"{scenario.name}: {syscall} {how}: status {status}: {problem}")
    finally:
        shutil.rmtree(base, ignore_errors=True)
        for state_dir in getattr(scenario, "extra_dirs", []):
            shutil.rmtree(state_dir, ignore_errors=True)
    return points, failures


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    only = sys.argv[2] if len(sys.argv) > 2 else None
    tavolpack = os.path.join(build, "tavolpack")
    # Sample data: text that packs to several blocks of reads and writes.
    words = b"bank piece window token copy literal group flag data file size "
    plain = b"".join(words[(i * 7) % 50:(i * 7) % 50 + 13] + str(i).encode() for i in range(40000))
    ref = tempfile.mkdtemp(prefix="tavol-ref-")
    with open(os.path.join(ref, "p"), "wb") as f:
        f.write(plain)
    run([tavolpack, "p"], ref)
    packed = read(os.path.join(ref, "p"))
    shutil.rmtree(ref)
    shm = tempfile.mkdtemp(prefix="tavol-sweep-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None

    def tavolext_setup(where):
        def setup(work):
            folder = where(work)
            os.makedirs(folder, exist_ok=True)
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            path = os.path.join(folder, "data.lz")
            with open(path, "wb") as f:
                f.write(packed)
            return {"path": path, "folder": folder}
        return setup

    def tavolext_check(state, work, out, status, killed, console_works, console_failed=False):
        path, temp = state["path"], os.path.join(work, TEMP)
        have_input = os.path.exists(path)
        now = read(path) if have_input else None
        decoded_in_temp = os.path.exists(temp) and read(temp) == plain
        # The decoded data, staged beside the input before the input goes.
        staged = [os.path.join(state["folder"], n) for n in os.listdir(state["folder"]) if n.endswith(".tmp")]
        decoded_staged = any(read(s) == plain for s in staged)
        if killed:
            if now in (packed, plain) or decoded_in_temp or decoded_staged:
                return None
            return "after the kill neither the input nor the whole decoded data is left"
        if status < 0:
            return "the program died of a signal"
        if not have_input and not decoded_staged and status != 0:
            return "the input is gone and the decoded data is not beside it"
        # Where the clean-up itself fails (every unlink failing), a copy
        # may stay behind; it must be a whole one.
        if any(read(s) != plain for s in staged):
            return "a partial copy beside the input is left"
        if status in (0, 247):
            if now != plain:
                return "the input's name does not hold the decoded data"
            if status == 0 and (os.path.exists(temp) or staged):
                return "status 0 but a temporary file is left"
            return None
        # -7 and -8 come after "complete.": the input stands as it was and
        # the whole decoded data is in the temporary file; or, for a -8 whose
        # last rename failed, the input is gone and the data beside it.
        # Before that the input stands as it was.
        if status in (249, 248):
            if have_input and now != packed:
                return "the input was changed"
            if have_input and not decoded_in_temp:
                return "the temporary file does not hold the whole decoded data"
            if status == 249 and not have_input:
                return "-7 but the input is gone"
            return None
        if now != packed:
            return "the input was changed or lost"
        if os.path.exists(temp) and read(temp):
            return "data left in the temporary file"
        return None

    def temp_as_input_setup(work):
        with open(os.path.join(work, TEMP), "wb") as f:
            f.write(packed)
        return {}

    def temp_as_input_check(state, work, out, status, killed, console_works, console_failed=False):
        # Whatever fails, the input, which is the temporary file's name, is
        # never emptied.
        if not os.path.exists(os.path.join(work, TEMP)) or read(os.path.join(work, TEMP)) != packed:
            return "the input was emptied or lost"
        if status == 0:
            return "status 0 for the temporary file as input"
        return None

    def tabsplit_setup(work):
        pieces = [plain[i * 9000:(i + 1) * 9000 - i] for i in range(5)]
        bank = b"".join(len(p).to_bytes(2, "big") for p in pieces) + b"\0\0"
        bank = bank.ljust(40, b"\0") + b"".join(pieces)
        with open(os.path.join(work, "b.bin"), "wb") as f:
            f.write(bank)
        return {"bank": bank, "pieces": pieces}

    def tabsplit_check(state, work, out, status, killed, console_works, console_failed=False):
        if read(os.path.join(work, "b.bin")) != state["bank"]:
            return "the bank was changed"
        # Where the console still works, a listing that stops short ends
        # with its failure line.
        if console_works and not killed and out and not (
                out.endswith(b"+--------+------+------------------+\n") or b"\ncatch " in b"\n" + out):
            return "a failure without its catch line"
        lines = out.split(b"\n")
        for i, line in enumerate(lines):
            if line.startswith(b"| 0x") and i + 1 < len(lines) and (
                    lines[i + 1].startswith(b"| 0x") or lines[i + 1].startswith(b"+--------+")):
                k = int(line.split(b"b.")[1].split()[0])
                name = os.path.join(work, f"b.{k:03d}")
                if not os.path.exists(name) or read(name) != state["pieces"][k]:
                    return f"piece {k} is listed as done but is not whole"
        return None

    def access_of(path):
        """The mode bits and the ACL of a file (None without one)."""
        try:
            acl = os.getxattr(path, ACL)
        except OSError:
            acl = None
        return os.stat(path).st_mode & 0o7777, acl

    def replace_setup(work, p_data=plain):
        with open(os.path.join(work, "p"), "wb") as f:
            f.write(p_data)
        for k in range(3):
            with open(os.path.join(work, f"piece{k}"), "wb") as f:
                f.write(plain[k * 1000:(k + 1) * 1000 + k])
        with open(os.path.join(work, "bank"), "wb") as f:
            f.write(b"the old bank")
        # Files with an ACL and an attribute of their own, where the file
        # system has them, so that copying them is swept too.
        access = {}
        for name in ("p", "bank"):
            path = os.path.join(work, name)
            os.chmod(path, 0o640)
            subprocess.run(["setfacl", "-m", "u:nobody:r", path], stderr=subprocess.DEVNULL)
            try:
                os.setxattr(path, "user.note", b"x")
            except OSError:
                pass
            access[name] = access_of(path)
        return {"access": access}

    joined = (b"".join((1000 + k).to_bytes(2, "big") for k in range(3)) + b"\0\0").ljust(40, b"\0") + b"".join(
        plain[k * 1000:(k + 1) * 1000 + k] for k in range(3))

    def replace_check(name, old, new):
        def check(state, work, out, status, killed, console_works, console_failed=False):
            now = read(os.path.join(work, name)) if os.path.exists(os.path.join(work, name)) else None
            if now not in (old, new):
                return "the file is neither the old one nor the whole new one"
            if status == 0 and now != new:
                return "status 0 but the file is not the new one"
            if status != 0 and not killed and now != old and not (console_failed and now == new):
                return "a failure, but the file was replaced"
            left = [n for n in files(work) if n.endswith(".tmp")]
            if left and not killed:
                return f"temporary files left after a clean failure: {left}"
            # The new file's access is the old one's, or narrower: its mode
            # bits no more than the old ones, and without the old ACL, none
            # for anyone but the owner.
            if now == new:
                old_mode, old_acl = state["access"][name]
                mode, acl = access_of(os.path.join(work, name))
                if mode & ~old_mode:
                    return f"the new file's mode {mode:o} is wider than the old {old_mode:o}"
                if acl != old_acl and mode & 0o077:
                    return f"the new file lost the ACL but kept the mode {mode:o}"
            return None
        return check

    def output_check(old, new):
        """tavolpack -o out p: p is never touched; out is not there or holds
        the whole result, and is there after status 0 only."""
        def check(state, work, out, status, killed, console_works, console_failed=False):
            path, target = os.path.join(work, "p"), os.path.join(work, "out")
            if not os.path.exists(path) or read(path) != old:
                return "the input was changed or lost"
            now = read(target) if os.path.exists(target) else None
            if now not in (None, new):
                return f"out holds {len(now)} bytes that are not the whole result"
            if status == 0 and now != new:
                return "status 0 but out is not the whole result"
            if status != 0 and not killed and now is not None and not (console_failed and now == new):
                return "a failure, but out was made"
            left = [n for n in files(work) if n.endswith(".tmp")]
            if left and not killed:
                return f"temporary files left after a clean failure: {left}"
            # Out is never open to more than the input it was made from.
            if now == new:
                old_mode, old_acl = state["access"]["p"]
                mode, acl = access_of(target)
                if mode & ~old_mode:
                    return f"out's mode {mode:o} is wider than the input's {old_mode:o}"
                if acl != old_acl and mode & 0o077:
                    return f"out lacks the input's ACL but has the mode {mode:o}"
            return None
        return check

    def packed_setup(work):
        return replace_setup(work, packed)

    scenarios = [
        Scenario("tavolext", "tavolext", tavolext_setup(lambda w: w), lambda s: ["data.lz"], tavolext_check),
        Scenario("tavolext, the temporary file as input", "tavolext", temp_as_input_setup, lambda s: [TEMP],
                 temp_as_input_check),
        Scenario("tabsplit", "tabsplit", tabsplit_setup, lambda s: ["b.bin"], tabsplit_check),
        Scenario("tavolpack", "tavolpack", replace_setup, lambda s: ["p"], replace_check("p", plain, packed)),
        Scenario("tavolpack-d", "tavolpack", packed_setup, lambda s: ["-d", "p"], replace_check("p", packed, plain)),
        Scenario("tavolpack-o", "tavolpack", replace_setup, lambda s: ["-o", "out", "p"],
                 output_check(plain, packed)),
        Scenario("tavolpack-d-o", "tavolpack", packed_setup, lambda s: ["-d", "-o", "out", "p"],
                 output_check(packed, plain)),
        Scenario("tabjoin", "tabjoin", replace_setup, lambda s: ["bank", "piece0", "piece1", "piece2"],
                 replace_check("bank", b"the old bank", joined)),
    ]
    if shm:
        other = Scenario("tavolext, input on another file system", "tavolext",
                         tavolext_setup(lambda w: shm), lambda s: [s["path"]], tavolext_check)
        other.extra_dirs = [shm]
        scenarios.insert(1, other)

    try:
        if only and only not in [s.name for s in scenarios]:
            print(f"error: no scenario {only}; there are {', '.join(s.name for s in scenarios)}")
            return 1
        failed = False
        for s in scenarios:
            if only and s.name != only:
                continue
            points, failures = sweep(s, build)
            print(f"{s.name}: {points} fault points tried, {len(failures)} broken")
            for f in failures[:20]:
                print("  " + f)
            failed |= bool(failures)
        return 1 if failed else 0
    finally:
        # The other file system's folder, where its scenario was not swept.
        if shm:
            shutil.rmtree(shm, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
