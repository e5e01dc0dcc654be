#!/usr/bin/env python3
"""Power-cut test: runs each program on a fresh loop-mounted ext4 image and
cuts the power of that file system (xfs_io's "shutdown -f": the journal is
written out, then nothing more reaches the disk), once right after a run that exited 0 and once while the program
is held under strace at each of its rename, unlink and fsync calls. After a
remount it checks what the disk kept: under a file's name the old file or
the whole new one, never zeros, a part or nothing. The image is mounted with
noauto_da_alloc: otherwise ext4 itself writes out a file renamed over
another, and a program that never flushes its new file would go unseen.

    tests/system/power_cut.py BUILD_DIR [SCENARIO [POINT]]
    scripts/crash-test BUILD_DIR [SCENARIO [POINT]]    (the same)

SCENARIO is one of tavolext, tavolpack, tavolpack-d (decoding in place),
tavolpack-o (packing to a new file with -o), tavolpack-d-o (decoding to one),
tavolpack-many (three files side by side), tavolpack-many-closed (the same
with standard input, output and error closed), tabjoin, tabsplit; POINT is "exit" or a call and its number, e.g.
"unlink:1". Needs root, loop devices,
mkfs.ext4, xfs_io and strace; without root or loop devices it says why and
passes.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HELD = ["rename", "renameat", "renameat2", "unlink", "unlinkat", "fsync", "fdatasync"]
TEMP = "@@TMP@@.DAT"
HOLD_US = 2000000      # how long strace holds the call
CUT_AFTER = 0.5        # seconds from the call's entry to the power cut


def run(argv, cwd=None, **kw):
    return subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, **kw)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def describe(now, wholes):
    """What a file holds, in words, for a problem line."""
    if now is None:
        return "nothing (the name is gone)"
    if not now:
        return "an empty file"
    if now.count(0) == len(now):
        return f"{len(now)} zero bytes"
    for what, data in wholes.items():
        if len(now) < len(data) and data.startswith(now):
            return f"a part of {what} ({len(now)} of {len(data)} bytes)"
    zeros = len(now) - len(now.rstrip(b"\0"))
    extra = f", the last {zeros} of them zero" if zeros > 4096 else ""
    return f"{len(now)} bytes that are none of {', '.join(wholes)}{extra}"


class Image:
    """A fresh ext4 file system on a loop-mounted image file."""

    def __init__(self, base):
        self.img = os.path.join(base, "img")
        self.mnt = os.path.join(base, "mnt")

    def make(self):
        self.drop()
        os.makedirs(self.mnt, exist_ok=True)
        subprocess.run(["truncate", "-s", "256M", self.img], check=True)
        subprocess.run(["mkfs.ext4", "-q", "-F", self.img], check=True, stdout=subprocess.DEVNULL)
        self.mount()

    def mount(self):
        p = run(["mount", "-o", "loop,noauto_da_alloc", self.img, self.mnt])
        if p.returncode:
            raise RuntimeError(f"mount -o loop failed: {p.stdout.decode(errors='replace').strip()}")

    def sync(self):
        subprocess.run(["sync", "-f", self.mnt], check=True)

    def cut(self):
        p = run(["xfs_io", "-x", "-c", "shutdown -f", self.mnt])
        if p.returncode:
            raise RuntimeError(f"xfs_io shutdown failed: {p.stdout.decode(errors='replace').strip()}")

    def umount(self):
        # A killed program may hold its folder for a moment after the kill.
        for _ in range(100):
            if not os.path.ismount(self.mnt):
                return
            if run(["umount", self.mnt]).returncode == 0:
                return
            time.sleep(0.1)
        run(["umount", "-l", self.mnt])
        raise RuntimeError(f"{self.mnt} stayed busy")

    def remount(self):
        self.umount()
        self.mount()

    def drop(self):
        try:
            self.umount()
        finally:
            if os.path.exists(self.img):
                os.remove(self.img)


class Scenario:
    """A program, the files it starts from, and the check of what a cut leaves."""

    def __init__(self, name, program, setup, args, check, closed=False):
        self.name, self.program, self.setup, self.args, self.check = name, program, setup, args, check
        # Run with standard input, output and error closed: a file the
        # program makes must never take one of their descriptors.
        self.closed = closed


running = None  # the program under strace, killed by the clean-up


def kill_running():
    global running
    if running is not None and running.poll() is None:
        # strace and the program at once: strace, holding a call, would
        # not see the program's death until the hold ends.
        try:
            os.killpg(running.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        running.wait()
    running = None


def entries(log, syscall):
    try:
        with open(log) as f:
            text = f.read()
    except FileNotFoundError:
        return 0
    return len(re.findall(rf"^\d+\s+{syscall}\(", text, re.M))


def count_calls(log):
    with open(log) as f:
        text = f.read()
    return {s: len(re.findall(rf"^\d+\s+{s}\(", text, re.M)) for s in HELD}


def point(scenario, build, image, base, syscall=None, k=None):
    """One cut. Without a syscall: a clean run, then the cut, and the counts
    of the held calls it made. With one: the k-th call held, the cut 0.5 s
    into the hold, then the kill. Returns (problem, counts)."""
    global running
    image.make()
    work = os.path.join(image.mnt, "w")
    os.makedirs(work)
    state = scenario.setup(work)
    image.sync()
    log = os.path.join(base, "strace.log")
    if os.path.exists(log):
        os.remove(log)
    argv = [os.path.join(build, scenario.program)] + scenario.args(state)
    if scenario.closed:
        argv = ["sh", "-c", 'exec "$0" "$@" <&- >&- 2>&-'] + argv
    counts = None
    if syscall is None:
        p = run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(HELD)] + argv, work)
        image.cut()
        counts = count_calls(log)
        clean = p.returncode == 0
        status = p.returncode
        out = p.stdout
    else:
        running = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", log, "-e", f"trace={syscall}", "-e",
             f"inject={syscall}:delay_enter={HOLD_US}:when={k}"] + argv,
            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        deadline = time.monotonic() + 30
        while entries(log, syscall) < k and running.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        held = entries(log, syscall) >= k
        if held:
            time.sleep(CUT_AFTER)
        stuck = not held and running.poll() is None
        image.cut()
        program = running
        kill_running()
        out = program.stdout.read()
        program.stdout.close()
        status = program.returncode
        # A run that ended before the call is checked as one that exited.
        clean = not held and status == 0
        if stuck:
            image.remount()
            image.umount()
            return f"call {k} was not reached within 30 s", None
    image.remount()
    problem = scenario.check(state, work, clean)
    if syscall is None and not clean:
        problem = f"the clean run ended with status {status}" + (f"; {problem}" if problem else "")
    if problem:
        text = out.decode(errors="replace").strip().replace("\r\n", " | ").replace("\n", " | ")
        problem += f" [output: {text[:300]}]"
    image.umount()
    return problem, counts


def sweep(scenario, build, base, only_point):
    image = Image(base)
    points, failures = 0, []
    try:
        problem, counts = point(scenario, build, image, base)
        if only_point in (None, "exit"):
            points += 1
            if problem:
                failures.append(f"cut after the exit: {problem}")
        for syscall in HELD:
            for k in range(1, (counts or {}).get(syscall, 0) + 1):
                if only_point not in (None, f"{syscall}:{k}"):
                    continue
                points += 1
                problem, _ = point(scenario, build, image, base, syscall, k)
                if problem:
                    failures.append(f"cut while {syscall} {k} was held: {problem}")
    finally:
        kill_running()
        image.drop()
    return points, failures


def skip_reason(base):
    if os.geteuid() != 0:
        return "not root (loop mounts and a file system's shutdown need root)"
    image = Image(base)
    try:
        image.make()
    except (RuntimeError, subprocess.CalledProcessError) as e:
        return f"loop devices cannot be used here ({e})"
    finally:
        try:
            image.drop()
        except RuntimeError:
            pass
    return None


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    only = sys.argv[2] if len(sys.argv) > 2 else None
    only_point = sys.argv[3] if len(sys.argv) > 3 else None
    for tool in ("strace", "xfs_io", "mkfs.ext4", "truncate"):
        if not shutil.which(tool):
            print(f"error: {tool} not found (scripts/setup tests installs it)")
            return 1

    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)

    base = tempfile.mkdtemp(prefix="tavol-crash-")
    try:
        reason = skip_reason(base)
        if reason:
            print(f"skipped: {reason}")
            return 0
        return crash(build, base, only, only_point)
    finally:
        kill_running()
        Image(base).drop()
        shutil.rmtree(base, ignore_errors=True)


def crash(build, base, only, only_point):
    # Sample data: the fault sweep's text, about 3 MB, so that what is not
    # flushed is really lost at the cut.
    words = b"bank piece window token copy literal group flag data file size "
    plain = b"".join(words[(i * 7) % 50:(i * 7) % 50 + 13] + str(i).encode() for i in range(160000))
    ref = os.path.join(base, "ref")
    os.makedirs(ref)
    write(os.path.join(ref, "p"), plain)
    run([os.path.join(build, "tavolpack"), "p"], ref)
    packed = read(os.path.join(ref, "p"))

    def decodes(data):
        """Whether data is a packed form of plain (decoded off the image)."""
        return decodes_to(data, plain)

    def decodes_to(data, original):
        path = os.path.join(ref, "d")
        write(path, data)
        run([os.path.join(build, "tavolext"), "d"], ref)
        ok = os.path.exists(path) and read(path) == original
        for name in os.listdir(ref):
            if name != "p":
                os.remove(os.path.join(ref, name))
        return ok

    def bank(data, sizes):
        table = b"".join(n.to_bytes(2, "big") for n in sizes) + b"\0\0"
        pieces, at = [], 0
        for n in sizes:
            pieces.append(data[at:at + n])
            at += n
        return table.ljust(40, b"\0") + b"".join(pieces), pieces

    # 19 pieces of about 64 KiB: banks of about 1.2 MB.
    new_bank, new_pieces = bank(plain, [65000 + 7 * k for k in range(19)])
    old_bank, _ = bank(plain[1500000:], [64000 - 5 * k for k in range(19)])

    def tavolext_setup(work):
        write(os.path.join(work, "data.lz"), packed)
        return {}

    def tavolext_check(state, work, clean):
        path, temp = os.path.join(work, "data.lz"), os.path.join(work, TEMP)
        now = read(path) if os.path.exists(path) else None
        wholes = {"the input": packed, "the decoded data": plain}
        if clean:
            return None if now == plain else f"after exit 0 the input's name holds {describe(now, wholes)}"
        if now in (packed, plain):
            return None
        if now is None:
            if os.path.exists(temp) and read(temp) == plain:
                return f"the input is gone and the decoded data is only in {TEMP}"
            in_temp = describe(read(temp), wholes) if os.path.exists(temp) else "nothing"
            return f"the input is gone and {TEMP} holds {in_temp}"
        return f"the input's name holds {describe(now, wholes)}"

    def tavolpack_setup(work):
        write(os.path.join(work, "p"), plain)
        return {}

    def tavolpack_check(state, work, clean):
        path = os.path.join(work, "p")
        now = read(path) if os.path.exists(path) else None
        new = now is not None and (now == packed or (now != plain and decodes(now)))
        if clean:
            return None if new else "after exit 0 the file's name holds " + describe(
                now, {"the old file": plain, "the packed form": packed})
        if now == plain or new:
            return None
        return "the file's name holds " + describe(now, {"the old file": plain, "the packed form": packed})

    def temporary_files(work):
        return [n for n in os.listdir(work) if n.startswith(".tavol-") and n.endswith(".tmp")]

    def tavolpack_d_setup(work):
        write(os.path.join(work, "p"), packed)
        return {}

    def tavolpack_d_check(state, work, clean):
        path = os.path.join(work, "p")
        now = read(path) if os.path.exists(path) else None
        wholes = {"the packed file": packed, "the decoded data": plain}
        if clean:
            if now != plain:
                return f"after exit 0 the file's name holds {describe(now, wholes)}"
            left = temporary_files(work)
            return f"after exit 0 temporary files are left: {left}" if left else None
        return None if now in (packed, plain) else f"the file's name holds {describe(now, wholes)}"

    def tavolpack_d_suffix_setup(work):
        write(os.path.join(work, "p.tvl"), packed)
        return {}

    def tavolpack_d_suffix_check(state, work, clean):
        """-d p.tvl: p.tvl goes only once p is whole on disk."""
        source, name = os.path.join(work, "p.tvl"), os.path.join(work, "p")
        was = read(source) if os.path.exists(source) else None
        now = read(name) if os.path.exists(name) else None
        wholes = {"the packed file": packed, "the decoded data": plain}
        if clean and (was is not None or now != plain):
            return f"after exit 0 p.tvl holds {describe(was, wholes)} and p {describe(now, wholes)}"
        if was is None and now != plain:
            return f"p.tvl is gone and p holds {describe(now, wholes)}"
        if was not in (None, packed):
            return f"p.tvl holds {describe(was, wholes)}"
        if now not in (None, plain):
            return f"p holds {describe(now, wholes)}"
        left = temporary_files(work)
        return f"after exit 0 temporary files are left: {left}" if clean and left else None

    def output_check(old, is_result, wholes):
        """-o out p: p as it was; out not there or the whole result, and
        there after exit 0."""
        def check(state, work, clean):
            path, target = os.path.join(work, "p"), os.path.join(work, "out")
            now = read(path) if os.path.exists(path) else None
            if now != old:
                return f"the input's name holds {describe(now, wholes)}"
            result = read(target) if os.path.exists(target) else None
            if clean:
                if result is None or not is_result(result):
                    return f"after exit 0 out holds {describe(result, wholes)}"
                left = temporary_files(work)
                return f"after exit 0 temporary files are left: {left}" if left else None
            if result is not None and not is_result(result):
                return f"out holds {describe(result, wholes)}"
            return None
        return check

    # Side by side: a file over 1 MiB, which takes every thread, and two
    # small ones, each on a worker's own.
    many = {"p1": plain, "p2": plain[:300000], "p3": plain[300000:500000]}

    def tavolpack_many_setup(work):
        for name, data in many.items():
            write(os.path.join(work, name), data)
        return {}

    def tavolpack_many_check(state, work, clean):
        for name, data in many.items():
            path = os.path.join(work, name)
            now = read(path) if os.path.exists(path) else None
            new = now is not None and now != data and decodes_to(now, data)
            if clean and not new:
                return f"after exit 0 {name} holds " + describe(now, {"the old file": data})
            if not clean and now != data and not new:
                return f"{name} holds " + describe(now, {"the old file": data})
        left = temporary_files(work)
        return f"after exit 0 temporary files are left: {left}" if clean and left else None

    def tabjoin_setup(work):
        write(os.path.join(work, "bank"), old_bank)
        for k, piece in enumerate(new_pieces):
            write(os.path.join(work, f"piece{k}"), piece)
        return {}

    def tabjoin_check(state, work, clean):
        path = os.path.join(work, "bank")
        now = read(path) if os.path.exists(path) else None
        wholes = {"the old bank": old_bank, "the new bank": new_bank}
        if clean:
            return None if now == new_bank else f"after exit 0 the bank's name holds {describe(now, wholes)}"
        return None if now in (old_bank, new_bank) else f"the bank's name holds {describe(now, wholes)}"

    # tavol pack of an unpacked bank with one piece changed: the result made
    # once here, off the image.
    write(os.path.join(ref, "b.bin"), new_bank)
    run([os.path.join(build, "tavol"), "unpack", "-q", "b.bin"], ref)
    changed_piece = plain[2000000:2060000]
    write(os.path.join(ref, "b", "b.003"), changed_piece)
    run([os.path.join(build, "tavol"), "pack", "-q", "b"], ref)
    packed_bank = read(os.path.join(ref, "b.bin"))
    shutil.rmtree(os.path.join(ref, "b"))
    os.remove(os.path.join(ref, "b.bin"))

    def tavol_pack_setup(work):
        write(os.path.join(work, "b.bin"), new_bank)
        run([os.path.join(build, "tavol"), "unpack", "-q", "b.bin"], work)
        write(os.path.join(work, "b", "b.003"), changed_piece)
        return {}

    def tavol_pack_check(state, work, clean):
        path = os.path.join(work, "b.bin")
        now = read(path) if os.path.exists(path) else None
        wholes = {"the old bank": new_bank, "the new bank": packed_bank}
        if clean:
            return None if now == packed_bank else f"after exit 0 the bank's name holds {describe(now, wholes)}"
        return None if now in (new_bank, packed_bank) else f"the bank's name holds {describe(now, wholes)}"

    def tabsplit_setup(work):
        write(os.path.join(work, "b.bin"), new_bank)
        return {}

    def tabsplit_check(state, work, clean):
        # Pieces are not flushed: only the bank itself is checked.
        path = os.path.join(work, "b.bin")
        now = read(path) if os.path.exists(path) else None
        return None if now == new_bank else f"the bank holds {describe(now, {'the bank': new_bank})}"

    scenarios = [
        Scenario("tavolext", "tavolext", tavolext_setup, lambda s: ["data.lz"], tavolext_check),
        Scenario("tavolpack", "tavolpack", tavolpack_setup, lambda s: ["p"], tavolpack_check),
        Scenario("tavolpack-d", "tavolpack", tavolpack_d_setup, lambda s: ["-d", "p"], tavolpack_d_check),
        Scenario("tavolpack-o", "tavolpack", tavolpack_setup, lambda s: ["-o", "out", "p"],
                 output_check(plain, lambda r: r == packed or (r != plain and decodes(r)),
                              {"the input": plain, "the packed form": packed})),
        Scenario("tavolpack-d-o", "tavolpack", tavolpack_d_setup, lambda s: ["-d", "-o", "out", "p"],
                 output_check(packed, lambda r: r == plain, {"the input": packed, "the decoded data": plain})),
        Scenario("tavolpack-many", "tavolpack", tavolpack_many_setup, lambda s: ["-T", "3", "p1", "p2", "p3"],
                 tavolpack_many_check),
        Scenario("tavolpack-many-closed", "tavolpack", tavolpack_many_setup, lambda s: ["-T", "3", "p1", "p2", "p3"],
                 tavolpack_many_check, closed=True),
        Scenario("tabjoin", "tabjoin", tabjoin_setup, lambda s: ["bank"] + [f"piece{k}" for k in range(19)],
                 tabjoin_check),
        Scenario("tavolpack-d-suffix", "tavolpack", tavolpack_d_suffix_setup, lambda s: ["-d", "p.tvl"],
                 tavolpack_d_suffix_check),
        Scenario("tavol-pack", "tavol", tavol_pack_setup, lambda s: ["pack", "b"], tavol_pack_check),
        Scenario("tabsplit", "tabsplit", tabsplit_setup, lambda s: ["b.bin"], tabsplit_check),
    ]
    if only and only not in [s.name for s in scenarios]:
        print(f"error: no scenario {only}; there are {', '.join(s.name for s in scenarios)}")
        return 1
    failed = False
    for s in scenarios:
        if only and s.name != only:
            continue
        points, failures = sweep(s, build, base, only_point)
        print(f"{s.name}: {points} points tried, {len(failures)} broken", flush=True)
        for f in failures[:10]:
            print("  " + f, flush=True)
        failed |= bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("interrupted; images unmounted and removed")
        sys.exit(130)
