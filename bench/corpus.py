"""The benchmark's inputs made from the machine's own files (bench/run
makes them once for each size, in build-bench/data/): text, programs and
game-like data. Every list of files is sorted and every input cut to the
size asked, so that one machine gives the same bytes on every run.

- man: the manual pages under /usr/share/man, unpacked;
- headers: the headers under /usr/include;
- programs: the ELF files under /usr/bin and /usr/lib, one of each in turn;
- images8 and images24: the pixels of the PNG files under /usr (icons,
  pixmaps, documentation), decoded by png_raw (libpng) to one byte a pixel
  (palette index or grey) and to 24-bit RGB, without headers;
- speech: 16-bit mono PCM that espeak-ng speaks from the words of the
  manual pages, without the WAV header;
- mix: all of these and Python scripts in blocks of 256 KiB, in a fixed
  order, as a game's data holds images, sound, scripts and code side by
  side.
"""
import glob
import gzip
import os
import subprocess
import sys
import tempfile

BLOCK = 256 << 10
# The mix's blocks in turn: per 20 blocks, 5 of 24-bit images, 3 of 8-bit
# ones, 5 of speech, 3 of scripts, 2 of headers, one of manual text and one
# of programs.
MIX = ["images24", "speech", "scripts", "images8", "images24", "headers", "speech", "programs", "images24",
       "images8", "speech", "scripts", "images24", "man", "speech", "images8", "images24", "headers", "speech",
       "scripts"]


def walk(top, keep):
    """The regular files under top (links left out) that keep() accepts."""
    names = []
    for folder, _, files in os.walk(top):
        for f in files:
            path = os.path.join(folder, f)
            if os.path.isfile(path) and not os.path.islink(path) and keep(path):
                names.append(path)
    return names


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def real_sources(kind):
    """The files of a real input, in a fixed order."""
    if kind == "man":
        names = glob.glob("/usr/share/man/**/*.gz", recursive=True)
    elif kind == "headers":
        names = glob.glob("/usr/include/**/*.h", recursive=True)
    elif kind == "programs":
        # In turn, so that both folders are in the input whatever its size.
        bins, libs = sorted(walk("/usr/bin", is_elf)), sorted(walk("/usr/lib", is_elf))
        return [n for pair in zip(bins, libs) for n in pair] + bins[len(libs):] + libs[len(bins):]
    elif kind == "scripts":
        names = [n for top in sorted(glob.glob("/usr/lib/python3*")) for n in walk(top, lambda p: p.endswith(".py"))]
    else:
        names = walk("/usr", lambda p: p.endswith(".png"))
    return [n for n in sorted(set(names)) if os.path.isfile(n) and not os.path.islink(n)]


def concatenate(kind, path, size):
    """`size` bytes of the kind's files back to back, from the first again
    where they run out (a machine with few of them)."""
    sources = real_sources(kind)
    if not sources:
        sys.exit(f"no files for the {kind} input")
    with open(path, "wb") as out:
        left = size
        while left > 0:
            before = left
            for name in sources:
                try:
                    with open(name, "rb") as f:
                        data = gzip.decompress(f.read()) if kind == "man" else f.read()
                except (OSError, EOFError, gzip.BadGzipFile):
                    continue
                out.write(data[:left])
                left -= min(left, len(data))
                if left == 0:
                    break
            if left == before:
                sys.exit(f"no bytes for the {kind} input")


def images(png_raw, depth, path, size):
    names = real_sources("png")
    if not names:
        sys.exit("no PNG files under /usr for the image inputs")
    subprocess.run([png_raw, str(depth), path, str(size)], input="\n".join(names) + "\n", text=True, check=True)


def pcm(wav):
    """The samples of a WAV file: the bytes of its data chunk."""
    pos = 12
    while pos + 8 <= len(wav):
        length = int.from_bytes(wav[pos + 4:pos + 8], "little")
        if wav[pos:pos + 4] == b"data":
            return wav[pos + 8:pos + 8 + length]
        pos += 8 + length + (length & 1)
    sys.exit("espeak-ng wrote no data chunk")


def speech(man, path, size):
    """espeak-ng reading the words of the manual text (`man`, made first) in
    turn, 20,000 characters a call, until `size` bytes of samples."""
    with open(man, "rb") as f:
        words = " ".join(w for w in f.read().decode("latin-1").split() if w.isalpha() and w.isascii())
    chunk = 20000
    with open(path, "wb") as out, tempfile.TemporaryDirectory() as tmp:
        left, start = size, 0
        while left > 0:
            text = os.path.join(tmp, "words.txt")
            with open(text, "w") as f:
                f.write(words[start:start + chunk] or words[:chunk])
            start = start + chunk if start + chunk < len(words) else 0
            wav = os.path.join(tmp, "speech.wav")
            subprocess.run(["espeak-ng", "-w", wav, "-f", text], check=True)
            with open(wav, "rb") as f:
                samples = pcm(f.read())
            out.write(samples[:left])
            left -= min(left, len(samples))


def mix(data, path, size):
    """Blocks of the inputs made before (and of Python scripts) in the
    order of MIX, each input read on from where its last block ended."""
    scripts = os.path.join(data, "scripts.part")
    concatenate("scripts", scripts, size)
    sources = {k: open(os.path.join(data, f"{k}.dat") if k != "scripts" else scripts, "rb") for k in set(MIX)}
    try:
        with open(path, "wb") as out:
            left, turn = size, 0
            while left > 0:
                f = sources[MIX[turn % len(MIX)]]
                block = f.read(min(BLOCK, left))
                if len(block) < min(BLOCK, left):
                    f.seek(0)
                    block += f.read(min(BLOCK, left) - len(block))
                out.write(block)
                left -= len(block)
                turn += 1
    finally:
        for f in sources.values():
            f.close()
        os.remove(scripts)


def make(data, png_raw, size):
    """The real and game-like inputs, DATA/KIND.dat, of `size` bytes each."""
    for kind in ("man", "headers", "programs"):
        concatenate(kind, os.path.join(data, f"{kind}.dat"), size)
    images(png_raw, 8, os.path.join(data, "images8.dat"), size)
    images(png_raw, 24, os.path.join(data, "images24.dat"), size)
    speech(os.path.join(data, "man.dat"), os.path.join(data, "speech.dat"), size)
    mix(data, os.path.join(data, "mix.dat"), size)


def join_pieces(mix_path, folder, count=1000, size=65535):
    """`count` pieces of `size` bytes of the mix, in folder/piece.000 on,
    for the join: past 20 pieces a bank's sizes are read from its first
    piece's bytes, so the first piece starts with them (big-endian). Writes
    the bank they join to beside them (expected.bin) and gives their
    names."""
    os.makedirs(folder, exist_ok=True)
    entry = size.to_bytes(2, "big")
    names, bank = [], [entry * 20]
    with open(mix_path, "rb") as f:
        mixed = f.read()
    if not mixed:
        sys.exit("the mix is empty")
    # From the start again where the mix runs out.
    mixed *= -(-count * size // len(mixed))
    for k in range(count):
        piece = mixed[k * size:(k + 1) * size]
        if k == 0:
            piece = entry * (count - 20) + piece[2 * (count - 20):]
        name = os.path.join(folder, f"piece.{k:03d}")
        with open(name, "wb") as out:
            out.write(piece)
        names.append(name)
        bank.append(piece)
    with open(os.path.join(folder, "expected.bin"), "wb") as out:
        out.write(b"".join(bank))
    return names
