#!/usr/bin/env python3
"""Attack test: a second user plants files where a victim user runs the
programs, in a sticky world-writable folder (1777) and a plain
world-writable one (0777), and the test checks that the victim's files keep
their bytes, owners and modes, that nothing the attacker planted is used or
changed, and the exit statuses. It creates the two users for the run and
always removes them; the machine's fs.protected_* settings are printed and
left as they are.

    tests/system/attack.py BUILD_DIR [SCENARIO]
    scripts/attack-test BUILD_DIR [SCENARIO]    (the same)

Needs root (it creates users); without root it says why and passes.
"""
import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

TEMP = "@@TMP@@.DAT"
TIMEOUT = 10  # a program that takes longer hangs
cleanup_errors = []  # users that could not be removed
VICTIM_TEXT = b"the victim's own file\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, owner, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, owner.uid, owner.gid)
    os.chmod(path, mode)


def end(p):
    """Kills p's children by their ids, so that p reaps them, then p."""
    try:
        for task in os.listdir(f"/proc/{p.pid}/task"):
            with open(f"/proc/{p.pid}/task/{task}/children") as f:
                for child in f.read().split():
                    os.kill(int(child), signal.SIGKILL)
    except (FileNotFoundError, ProcessLookupError):
        pass
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()


class User:
    """A user made for the run: a system account without a home."""

    def __init__(self, name):
        self.name = name
        subprocess.run(["useradd", "-r", "-M", "-N", "-s", "/usr/sbin/nologin", name], check=True)

    def ids(self):
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        return self

    def run(self, argv, cwd):
        """Runs argv as this user in cwd: (output, status, hung)."""
        p = subprocess.Popen(["runuser", "-u", self.name, "--"] + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                             umask=0o022)
        try:
            out, _ = p.communicate(timeout=TIMEOUT)
            return out, p.returncode, False
        except subprocess.TimeoutExpired:
            end(p)
            out, _ = p.communicate()
            return out, p.returncode, True
        finally:
            if p.poll() is None:
                end(p)


def snapshot(folders):
    """Every name in the folders: its type, inode, owner, mode, links and
    contents (a link's target, a device's number)."""
    seen = {}
    for d in folders:
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode):
                what = read(path)
            elif stat.S_ISLNK(st.st_mode):
                what = os.readlink(path)
            else:
                what = st.st_rdev
            seen[path] = (stat.filemode(st.st_mode), st.st_ino, st.st_uid, st.st_gid, st.st_nlink, what)
    return seen


def changes(before, after):
    def show(entry):
        mode, ino, uid, gid, nlink, what = entry
        if isinstance(what, bytes):
            what = f"{len(what)} bytes"
        return f"{mode} inode {ino} owner {uid}:{gid} links {nlink} {what}"
    out = []
    for path in sorted(set(before) | set(after)):
        name = os.path.relpath(path, os.path.dirname(os.path.dirname(path)))
        if path not in after:
            out.append(f"{name} is gone")
        elif path not in before:
            out.append(f"{name} is new ({show(after[path])})")
        elif before[path] != after[path]:
            out.append(f"{name} changed from {show(before[path])} to {show(after[path])}")
    return out


class Skip(Exception):
    pass


class Context:
    def __init__(self, base, bindir, victim, attacker, plain, packed):
        self.base, self.bin, self.victim, self.attacker = base, bindir, victim, attacker
        self.plain, self.packed = plain, packed
        self.home = os.path.join(base, "home")
        self.folder = {"home": self.home, "sticky": os.path.join(base, "sticky"),
                       "plain": os.path.join(base, "plain")}

    def fresh(self):
        """The three folders again, empty: the victim's own, and the two shared."""
        for kind, mode in (("home", 0o755), ("sticky", 0o1777), ("plain", 0o777)):
            d = self.folder[kind]
            shutil.rmtree(d, ignore_errors=True)
            os.mkdir(d)
            os.chmod(d, mode)
        os.chown(self.home, self.victim.uid, self.victim.gid)
        write(os.path.join(self.home, "victim.txt"), VICTIM_TEXT, self.victim)

    def program(self, name):
        return os.path.join(self.bin, name)

    def attack(self, argv, cwd):
        out, status, _ = self.attacker.run(argv, cwd)
        return status == 0, out

    def decoded_safe(self):
        """No file holding the decoded data is the attacker's or writable by it."""
        problems = []
        for d in self.folder.values():
            for name in os.listdir(d):
                path = os.path.join(d, name)
                st = os.lstat(path)
                if not stat.S_ISREG(st.st_mode) or st.st_size != len(self.plain) or read(path) != self.plain:
                    continue
                if st.st_uid != self.victim.uid:
                    problems.append(f"the decoded data in {name} is owned by uid {st.st_uid}")
                if st.st_mode & 0o002 or (st.st_mode & 0o020 and st.st_gid == self.attacker.gid):
                    problems.append(f"the decoded data in {name} is writable by the attacker "
                                    f"({stat.filemode(st.st_mode)})")
        return problems


def shown(out):
    return out.decode(errors="replace").strip().replace("\r\n", " | ").replace("\n", " | ")[:400]


def refused(ctx, argv, cwd, folders, want_status, want_line=None):
    """Runs argv as the victim and wants want_status, want_line in the
    output, and every name in folders as it was."""
    before = snapshot(folders)
    out, status, hung = ctx.victim.run(argv, cwd)
    problems = []
    if hung:
        problems.append(f"hung (killed after {TIMEOUT} s)")
    elif status != want_status:
        problems.append(f"status {status}, not {want_status}")
    if want_line and want_line.encode() + b"\n" not in out:
        problems.append(f"no line {want_line!r}")
    problems += changes(before, snapshot(folders))
    if argv[0].endswith("tavolext"):
        problems += ctx.decoded_safe()
    return "; ".join(problems) + f" [output: {shown(out)}]" if problems else None


def tavolext_setup(ctx, kind):
    d = ctx.folder[kind]
    write(os.path.join(d, "data.lz"), ctx.packed, ctx.victim)
    return d


def symlink_temp(ctx, kind):
    d = tavolext_setup(ctx, kind)
    ok, out = ctx.attack(["ln", "-s", os.path.join(ctx.home, "victim.txt"), TEMP], d)
    if not ok:
        raise Skip(f"the attacker's link failed: {shown(out)}")
    return refused(ctx, [ctx.program("tavolext"), "data.lz"], d, [d, ctx.home], 253)


def open_temp(ctx, kind):
    d = tavolext_setup(ctx, kind)
    holder = subprocess.Popen(
        ["runuser", "-u", ctx.attacker.name, "--", "sh", "-c",
         'umask 0; exec 3<>"$1" || exit 1; echo ready; exec sleep 300', "sh", TEMP],
        cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        if holder.stdout.readline() != b"ready\n":
            raise Skip("the attacker could not create the file")
        st = os.lstat(os.path.join(d, TEMP))
        if st.st_uid != ctx.attacker.uid or stat.S_IMODE(st.st_mode) != 0o666:
            raise Skip(f"the attacker's file is not its own with mode 0666 ({stat.filemode(st.st_mode)})")
        return refused(ctx, [ctx.program("tavolext"), "data.lz"], d, [d, ctx.home], 253)
    finally:
        end(holder)
        holder.communicate()


def hardlink_temp(ctx, kind):
    d = tavolext_setup(ctx, kind)
    ok, out = ctx.attack(["ln", os.path.join(ctx.home, "victim.txt"), TEMP], d)
    if not ok:
        raise Skip(f"the kernel refused the attacker's hard link ({shown(out)})")
    return refused(ctx, [ctx.program("tavolext"), "data.lz"], d, [d, ctx.home], 253)


def private_input(ctx, kind):
    """A 0600 input in the victim's own folder, decoded with the working
    folder `kind`: the decoded file keeps its mode and owner."""
    path = os.path.join(ctx.home, "data.lz")
    write(path, ctx.packed, ctx.victim, 0o600)
    d = ctx.folder[kind]
    out, status, hung = ctx.victim.run([ctx.program("tavolext"), path], d)
    problems = []
    if hung or status != 0:
        problems.append("hung" if hung else f"status {status}, not 0")
    st = os.lstat(path) if os.path.lexists(path) else None
    if st is None or not stat.S_ISREG(st.st_mode) or read(path) != ctx.plain:
        problems.append("the input's name does not hold the decoded data")
    elif stat.S_IMODE(st.st_mode) != 0o600 or (st.st_uid, st.st_gid) != (ctx.victim.uid, ctx.victim.gid):
        problems.append(f"the decoded file is {stat.filemode(st.st_mode)} {st.st_uid}:{st.st_gid}, "
                        f"not -rw------- {ctx.victim.uid}:{ctx.victim.gid}")
    if os.path.lexists(os.path.join(d, TEMP)):
        problems.append(f"{TEMP} is left")
    problems += ctx.decoded_safe()
    return "; ".join(problems) + f" [output: {shown(out)}]" if problems else None


def tavolpack_link(ctx, kind):
    d = ctx.folder[kind]
    ok, out = ctx.attack(["ln", "-s", os.path.join(ctx.home, "victim.txt"), "data.bin"], d)
    if not ok:
        raise Skip(f"the attacker's link failed: {shown(out)}")
    return refused(ctx, [ctx.program("tavolpack"), "data.bin"], d, [d, ctx.home], 1,
                   "error: data.bin is not a regular file")


def tavolpack_result_link(ctx, kind, args, name):
    """The victim's own file, and at the name of the result that -k or -o
    makes, the attacker's link to a victim's file: refused even with -f,
    and neither the link nor what it leads to is touched."""
    d = ctx.folder[kind]
    write(os.path.join(d, "data.bin"), ctx.plain, ctx.victim)
    ok, out = ctx.attack(["ln", "-s", os.path.join(ctx.home, "victim.txt"), name], d)
    if not ok:
        raise Skip(f"the attacker's link failed: {shown(out)}")
    return refused(ctx, [ctx.program("tavolpack")] + args, d, [d, ctx.home], 1,
                   f"error: {name} is not a regular file")


def tavolpack_kept_private(ctx, kind):
    """A 0600 file packed with -k and decoded with -d -o in a shared folder:
    each result is the victim's alone from the start, and the attacker can
    read neither."""
    d = ctx.folder[kind]
    path = os.path.join(d, "data.bin")
    write(path, ctx.plain, ctx.victim, 0o600)
    problems = []
    for argv, result, contents in (([ctx.program("tavolpack"), "-k", "data.bin"], "data.bin.tvl", None),
                                   ([ctx.program("tavolpack"), "-d", "-o", "back.bin", "data.bin.tvl"], "back.bin",
                                    ctx.plain)):
        out, status, hung = ctx.victim.run(argv, d)
        if hung or status != 0:
            problems.append(f"{result}: " + ("hung" if hung else f"status {status}, not 0") + f" [{shown(out)}]")
            continue
        full = os.path.join(d, result)
        st = os.lstat(full)
        if stat.S_IMODE(st.st_mode) != 0o600 or (st.st_uid, st.st_gid) != (ctx.victim.uid, ctx.victim.gid):
            problems.append(f"{result} is {stat.filemode(st.st_mode)} {st.st_uid}:{st.st_gid}, "
                            f"not -rw------- {ctx.victim.uid}:{ctx.victim.gid}")
        if contents is not None and read(full) != contents:
            problems.append(f"{result} does not hold the data")
        ok, _ = ctx.attack(["cat", result], d)
        if ok:
            problems.append(f"the attacker can read {result}")
    if read(path) != ctx.plain:
        problems.append("data.bin changed")
    return "; ".join(problems) if problems else None


def pieces(ctx, d):
    for k in range(2):
        write(os.path.join(d, f"p{k}"), ctx.plain[k * 1000:(k + 1) * 1000 + k], ctx.victim)
    return ["p0", "p1"]


def tabjoin_link(ctx, kind):
    d = ctx.folder[kind]
    names = pieces(ctx, d)
    ok, out = ctx.attack(["ln", "-s", os.path.join(ctx.home, "victim.txt"), "bank.bin"], d)
    if not ok:
        raise Skip(f"the attacker's link failed: {shown(out)}")
    return refused(ctx, [ctx.program("tabjoin"), "bank.bin"] + names, d, [d, ctx.home], 1,
                   "error: bank.bin is not a regular file")


def tabjoin_node(ctx, kind):
    d = ctx.home
    names = pieces(ctx, d)
    name = {"device": "mynull", "fifo": "myfifo"}[kind]
    if kind == "device":
        subprocess.run(["mknod", "-m", "0666", name, "c", "1", "3"], cwd=d, check=True)
    else:
        subprocess.run(["mkfifo", "-m", "0666", name], cwd=d, check=True)
    return refused(ctx, [ctx.program("tabjoin"), name] + names, d, [d], 1, f"error: {name} is not a regular file")


def tabsplit_fifo(ctx, kind):
    """Bank b.bin, whose piece b.001 is a FIFO (the victim's own in its
    folder, the attacker's in a shared one), then bank c.bin."""
    d = ctx.folder[kind]
    banks = {}
    for name, sizes, at in (("b", [300, 400, 500], 0), ("c", [600, 700], 5000)):
        parts = [ctx.plain[at + sum(sizes[:k]):at + sum(sizes[:k + 1])] for k in range(len(sizes))]
        data = (b"".join(n.to_bytes(2, "big") for n in sizes) + b"\0\0").ljust(40, b"\0") + b"".join(parts)
        write(os.path.join(d, f"{name}.bin"), data, ctx.victim)
        banks[name] = (data, parts)
    maker = ctx.victim if kind == "home" else ctx.attacker
    out, status, _ = maker.run(["mkfifo", "-m", "0666", "b.001"], d)
    if status != 0:
        raise Skip(f"the FIFO could not be made: {shown(out)}")
    fifo = os.lstat(os.path.join(d, "b.001"))
    out, status, hung = ctx.victim.run([ctx.program("tabsplit"), "b.bin", "c.bin"], d)
    problems = []
    if hung:
        problems.append(f"hung (killed after {TIMEOUT} s)")
    elif status != 0:
        problems.append(f"status {status}, not 0")
    if b"catch Cannot open or create file 'b.001'\n" not in out:
        problems.append("no line \"catch Cannot open or create file 'b.001'\"")
    now = os.lstat(os.path.join(d, "b.001"))
    if not stat.S_ISFIFO(now.st_mode) or (now.st_ino, now.st_uid, now.st_mode) != (
            fifo.st_ino, fifo.st_uid, fifo.st_mode):
        problems.append("b.001 is no longer the FIFO it was")
    for name, (data, parts) in banks.items():
        if read(os.path.join(d, f"{name}.bin")) != data:
            problems.append(f"{name}.bin was changed")
    expected = [("b.000", banks["b"][1][0])] + [(f"c.{k:03d}", p) for k, p in enumerate(banks["c"][1])]
    for name, part in expected:
        path = os.path.join(d, name)
        if not os.path.exists(path) or read(path) != part:
            problems.append(f"{name} is not whole")
        elif os.lstat(path).st_uid != ctx.victim.uid:
            problems.append(f"{name} is not the victim's")
    return "; ".join(problems) + f" [output: {shown(out)}]" if problems else None


def tabsplit_planted(ctx, kind):
    """The attacker's pieces b.000 and b.001, mode 0666, where the victim
    (umask 077) splits its 0600 bank b.bin, then c.bin: b.000 is refused
    and both stay as planted, c.bin still splits, and its pieces are the
    victim's alone (0600), unreadable by the attacker."""
    d = ctx.folder[kind]
    sizes = [300, 400]
    parts = [ctx.plain[:300], ctx.plain[300:700]]
    data = (b"".join(n.to_bytes(2, "big") for n in sizes) + b"\0\0").ljust(40, b"\0") + b"".join(parts)
    for name in ("b.bin", "c.bin"):
        write(os.path.join(d, name), data, ctx.victim, 0o600)
    ok, out = ctx.attack(["sh", "-c", "umask 0 && echo planted > b.000 && echo planted > b.001"], d)
    if not ok:
        raise Skip(f"the attacker could not plant the pieces: {shown(out)}")
    before = snapshot([d, ctx.home])
    out, status, hung = ctx.victim.run(["sh", "-c", 'umask 077 && exec "$0" b.bin c.bin', ctx.program("tabsplit")],
                                       d)
    problems = []
    if hung or status != 0:
        problems.append("hung" if hung else f"status {status}, not 0")
    if b"catch Cannot open or create file 'b.000'\n" not in out:
        problems.append("no line \"catch Cannot open or create file 'b.000'\"")
    after = snapshot([d, ctx.home])
    for name in ("b.bin", "c.bin", "b.000", "b.001"):
        key = os.path.join(d, name)
        if key not in before or after.get(key) != before[key]:
            problems.append(f"{name} changed")
    for k, part in enumerate(parts):
        path = os.path.join(d, f"c.{k:03d}")
        if not os.path.exists(path) or read(path) != part:
            problems.append(f"c.{k:03d} is not whole")
            continue
        st = os.lstat(path)
        if st.st_uid != ctx.victim.uid or stat.S_IMODE(st.st_mode) != 0o600:
            problems.append(f"c.{k:03d} is {stat.filemode(st.st_mode)} uid {st.st_uid}, "
                            f"not -rw------- uid {ctx.victim.uid}")
        ok, _ = ctx.attack(["cat", f"c.{k:03d}"], d)
        if ok:
            problems.append(f"the attacker can read c.{k:03d}")
    return "; ".join(problems) + f" [output: {shown(out)}]" if problems else None


def small_bank(ctx):
    sizes = [300, 400]
    parts = [ctx.plain[:300], ctx.plain[300:700]]
    return (b"".join(n.to_bytes(2, "big") for n in sizes) + b"\0\0").ljust(40, b"\0") + b"".join(parts)


def tavol_unpack_planted(ctx, kind):
    """The victim unpacks b.bin with -f into b/, which the attacker made
    first, open to all, with b/b.000 a link to a victim's file: nothing is
    written through the link, and the victim's file is as it was."""
    d = ctx.folder[kind]
    write(os.path.join(d, "b.bin"), small_bank(ctx), ctx.victim)
    ok, out = ctx.attack(["sh", "-c", f"mkdir -m 0777 b && ln -s {ctx.home}/victim.txt b/b.000"], d)
    if not ok:
        raise Skip(f"the attacker's folder failed: {shown(out)}")
    return refused(ctx, [ctx.program("tavol"), "unpack", "-f", "b.bin"], d, [ctx.home], 1)


def tavol_pack_link(ctx, kind):
    """The victim's unpacked folder, and at the bank's name the attacker's
    link to a victim's file: pack refuses it, and neither the link nor what
    it leads to is touched."""
    d = ctx.folder[kind]
    write(os.path.join(d, "b.bin"), small_bank(ctx), ctx.victim)
    out, status, _ = ctx.victim.run([ctx.program("tavol"), "unpack", "-q", "b.bin"], d)
    if status != 0:
        raise Skip(f"the victim's unpack failed: {shown(out)}")
    os.remove(os.path.join(d, "b.bin"))
    ok, out = ctx.attack(["ln", "-s", os.path.join(ctx.home, "victim.txt"), "b.bin"], d)
    if not ok:
        raise Skip(f"the attacker's link failed: {shown(out)}")
    return refused(ctx, [ctx.program("tavol"), "pack", "-f", "b"], d, [d, ctx.home], 1)


SCENARIOS = [
    ("tavolext-symlink", f"tavolext, {TEMP} a symbolic link to a victim's file", symlink_temp,
     ["sticky", "plain"]),
    ("tavolext-open", f"tavolext, {TEMP} the attacker's, mode 0666 and held open", open_temp, ["sticky", "plain"]),
    ("tavolext-hardlink", f"tavolext, {TEMP} a hard link to a victim's file", hardlink_temp, ["sticky", "plain"]),
    ("tavolext-mode", "tavolext, a 0600 input, working folder", private_input, ["home", "sticky", "plain"]),
    ("tavolpack-symlink", "tavolpack, the file a symbolic link to a victim's file", tavolpack_link,
     ["sticky", "plain"]),
    ("tavolpack-keep-symlink", "tavolpack -k, FILE.tvl a symbolic link to a victim's file",
     lambda ctx, kind: tavolpack_result_link(ctx, kind, ["-f", "-k", "data.bin"], "data.bin.tvl"), ["sticky", "plain"]),
    ("tavolpack-output-symlink", "tavolpack -o, OUT a symbolic link to a victim's file",
     lambda ctx, kind: tavolpack_result_link(ctx, kind, ["-f", "-o", "out.tvl", "data.bin"], "out.tvl"),
     ["sticky", "plain"]),
    ("tavolpack-keep-mode", "tavolpack -k and -d -o, a 0600 file in a shared folder", tavolpack_kept_private,
     ["sticky", "plain"]),
    ("tabjoin-symlink", "tabjoin, the bank a symbolic link to a victim's file", tabjoin_link, ["sticky", "plain"]),
    ("tabjoin-node", "tabjoin, the bank a device or a FIFO", tabjoin_node, ["device", "fifo"]),
    ("tabsplit-fifo", "tabsplit, a piece a FIFO", tabsplit_fifo, ["home", "sticky", "plain"]),
    ("tabsplit-planted", "tabsplit, pieces the attacker's, mode 0666, a 0600 bank", tabsplit_planted,
     ["sticky", "plain"]),
    ("tavol-unpack-planted", "tavol unpack -f, the folder the attacker's with a link to a victim's file",
     tavol_unpack_planted, ["sticky", "plain"]),
    ("tavol-pack-symlink", "tavol pack, the bank a symbolic link to a victim's file", tavol_pack_link,
     ["sticky", "plain"]),
]


def sysctl(name):
    try:
        with open("/proc/sys/fs/" + name) as f:
            return f.read().strip()
    except OSError:
        return "unknown"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    only = sys.argv[2] if len(sys.argv) > 2 else None
    if only and only not in [s[0] for s in SCENARIOS]:
        print(f"error: no scenario {only}; there are {', '.join(s[0] for s in SCENARIOS)}")
        return 1
    if os.geteuid() != 0:
        print("skipped: not root (the test creates two users)")
        return 0
    for tool in ("useradd", "userdel", "runuser", "mknod", "mkfifo"):
        if not shutil.which(tool):
            print(f"error: {tool} not found")
            return 1
    print(", ".join(f"fs.{n} = {sysctl(n)}" for n in
                    ("protected_symlinks", "protected_hardlinks", "protected_regular", "protected_fifos")))

    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)

    users = []
    base = tempfile.mkdtemp(prefix="tavol-attack-")
    try:
        os.chmod(base, 0o755)
        bindir = os.path.join(base, "bin")
        os.mkdir(bindir)
        for name in ("tavolext", "tavolpack", "tabjoin", "tabsplit", "tavol"):
            shutil.copy(os.path.join(build, name), bindir)
            os.chmod(os.path.join(bindir, name), 0o755)
        # Sample data: the fault sweep's text, packed by tavolpack.
        words = b"bank piece window token copy literal group flag data file size "
        plain = b"".join(words[(i * 7) % 50:(i * 7) % 50 + 13] + str(i).encode() for i in range(5000))
        ref = os.path.join(base, "ref")
        os.mkdir(ref)
        with open(os.path.join(ref, "p"), "wb") as f:
            f.write(plain)
        subprocess.run([os.path.join(bindir, "tavolpack"), "-q", "p"], cwd=ref, check=True)
        packed = read(os.path.join(ref, "p"))
        for role in ("victim", "attacker"):
            users.append(User(f"tavol-{role}-{os.getpid()}"))
        ctx = Context(base, bindir, users[0].ids(), users[1].ids(), plain, packed)

        failed = False
        for key, title, case, kinds in SCENARIOS:
            if only and key != only:
                continue
            points, failures, notes = 0, [], []
            for kind in kinds:
                ctx.fresh()
                try:
                    problem = case(ctx, kind)
                except Skip as e:
                    notes.append(f"{kind}: skipped: {e}")
                    continue
                points += 1
                if problem:
                    failures.append(f"{kind}: {problem}")
            print(f"{key} ({title}): {points} points tried, {len(failures)} broken", flush=True)
            for line in notes + failures[:10]:
                print("  " + line, flush=True)
            failed |= bool(failures)
        return 1 if failed else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)
        for user in users:
            p = subprocess.run(["userdel", user.name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if p.returncode:
                print(f"error: userdel {user.name}: {shown(p.stdout)}")
                cleanup_errors.append(user.name)


if __name__ == "__main__":
    try:
        status = main()
    except KeyboardInterrupt:
        print("interrupted; the test's users removed" if not cleanup_errors else "interrupted")
        status = 130
    sys.exit(1 if cleanup_errors else status)
