"""Tests of the Python module tavol: round trips, a pure-Python decoder
written from the format, split and join against the built tabsplit and
tabjoin, every error with its message, every kind of buffer, and calls from
several threads at once.

Run with the built module on PYTHONPATH (ctest does: python_tests), and
TAVOL_TEST_TOOLS naming the folder of the built programs for the tests
against them (they skip without it).
"""
import array
import concurrent.futures
import inspect
import mmap
import os
import pydoc
import random
import shutil
import subprocess

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tavol

# --- the format, written down in Python ------------------------------------

WINDOW = 4096
FIRST_WRITE = 4078


def reference_decode(file):
    """The format as a plain loop: a 4-byte big-endian original size, then
    groups of a flag byte (low bit first, 1 = literal) and up to eight
    tokens; a copy token is 2 bytes, a 12-bit absolute window position (low
    byte | high nibble of the 2nd byte << 4) and a length (low nibble + 3).
    The window starts as zeros, first written at 4078. Decoding stops when
    the payload is used up or, at the start of a group only, once the
    original size is reached; a token cut off by the payload's end writes
    nothing."""
    file = bytes(file)
    if len(file) < 4:
        raise ValueError("too short")
    original = int.from_bytes(file[:4], "big")
    payload = file[4:]
    window = bytearray(WINDOW)
    pos = FIRST_WRITE
    out = bytearray()
    i, n = 0, len(payload)
    while i < n and len(out) < original:
        flags = payload[i]
        i += 1
        for bit in range(8):
            if i >= n:
                break
            if flags >> bit & 1:
                b = payload[i]
                i += 1
                out.append(b)
                window[pos] = b
                pos = (pos + 1) % WINDOW
            else:
                if i + 1 >= n:
                    i = n
                    break
                lo, hi = payload[i], payload[i + 1]
                i += 2
                src = lo | (hi & 0xF0) << 4
                for k in range((hi & 0x0F) + 3):
                    b = window[(src + k) % WINDOW]
                    out.append(b)
                    window[pos] = b
                    pos = (pos + 1) % WINDOW
    return bytes(out)


def header(n):
    return n.to_bytes(4, "big")


def texty(rng, n):
    words = [b"the", b"bank", b"piece", b"window", b"token", b"group", b"of", b"and", b"\n"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
    return bytes(out[:n])


# Inputs of every shape the encoder meets: runs, text, noise, a mix.
data_strategy = st.one_of(
    st.binary(max_size=3000),
    st.builds(lambda b, k: b * k, st.binary(min_size=1, max_size=20), st.integers(1, 400)),
    st.builds(lambda seed, n: texty(random.Random(seed), n), st.integers(0, 2**32), st.integers(0, 20000)),
    st.builds(lambda a, b: a + bytes(len(a)) + a + b, st.binary(max_size=500), st.binary(max_size=500)),
)

# --- compress and decompress ------------------------------------------------


@settings(max_examples=300, deadline=None)
@given(data_strategy)
def test_round_trip(data):
    packed = tavol.compress(data)
    assert isinstance(packed, bytes)
    assert packed[:4] == header(len(data))
    assert tavol.decompress(packed) == data
    assert tavol.decompress(packed, strict=False) == data
    assert tavol.check(packed) == len(data)
    assert reference_decode(packed) == data


def test_round_trip_large():
    data = texty(random.Random(7), 3 << 20) + os.urandom(1 << 20) + bytes(1 << 20)
    packed = tavol.compress(data)
    assert len(packed) < len(data)
    assert tavol.decompress(packed) == data
    assert tavol.check(packed) == len(data)


def test_encode_empty():
    packed = tavol.compress(b"")
    assert packed[:4] == header(0)
    assert tavol.decompress(packed) == b""
    assert tavol.check(packed) == 0


def test_old_names_are_the_new_functions():
    assert tavol.decode is tavol.decompress
    assert tavol.encode is tavol.compress
    packed = tavol.encode(b"sound " * 1000)
    assert tavol.decode(packed) == b"sound " * 1000
    with pytest.raises(tavol.Error):
        tavol.decode(packed[:-1])


def strict_agrees_with_check(file):
    """decompress, strict: the bytes of a file check passes, else the
    error check raises (a cut file told apart), with the same verdict."""
    try:
        size = tavol.check(file)
    except tavol.Error as e:
        with pytest.raises(tavol.Error) as info:
            tavol.decompress(file)
        assert info.value.code == e.code or (e.code, info.value.code) == (tavol.E_NOT_COMPRESSED, tavol.E_TRUNCATED)
        assert (info.value.original_size, info.value.decoded, info.value.after) == (e.original_size, e.decoded, e.after)
        return
    assert tavol.decompress(file) == reference_decode(file)
    assert len(reference_decode(file)) == size


@settings(max_examples=1000, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.integers(0, 3000), st.binary(max_size=1200))
def test_decode_as_reference_on_any_payload(original, payload):
    """Any bytes at all: not well-formed files run on, stop early or end in
    a cut-off token, and the lenient decode must do exactly what the format
    says; the strict one refuses every file check refuses."""
    file = header(original) + payload
    assert tavol.decompress(file, strict=False) == reference_decode(file)
    strict_agrees_with_check(file)


@settings(max_examples=300, deadline=None)
@given(data_strategy, st.integers(0, 200), st.binary(max_size=40))
def test_decode_as_reference_on_damaged_files(data, cut, tail):
    """Packed files cut short, with bytes after, with another size."""
    packed = tavol.compress(data)
    for file in (packed[:max(4, len(packed) - cut)], packed + tail,
                 header(max(0, len(data) - cut)) + packed[4:], header(len(data) + cut) + packed[4:]):
        assert tavol.decompress(file, strict=False) == reference_decode(file)
        strict_agrees_with_check(file)


def test_group_runs_on_past_the_original_size():
    # One flag byte of eight copies of 18 zero bytes: a group once begun
    # runs to its end, 143 bytes past an original size of 1.
    file = header(1) + b"\x00" + b"\x00\x0f" * 8
    assert tavol.decompress(file, strict=False) == bytes(144) == reference_decode(file)
    # and the next group is not begun
    assert tavol.decompress(file + b"\xff" + b"x" * 8, strict=False) == bytes(144)


def test_cut_off_token_writes_nothing():
    file = header(10) + b"\x01A\x00"  # a literal, then one byte of a copy
    assert tavol.decompress(file, strict=False) == b"A" == reference_decode(file)


def test_window_starts_at_4078_with_zeros():
    # A literal written at 4078, then a copy of 3 from position 0: zeros.
    file = header(4) + b"\x01Z" + bytes([0, 0])
    assert tavol.decompress(file) == b"Z\x00\x00\x00" == reference_decode(file)
    # A copy from 4078 reads what it writes itself: the literal three times.
    file = header(4) + b"\x01Z" + bytes([4078 & 0xFF, (4078 >> 8) << 4])
    assert tavol.decompress(file) == b"ZZZZ" == reference_decode(file)
    # Position = low byte | high nibble << 4, length = low nibble + 3.
    file = header(8) + b"\x01Z" + bytes([0xEE, 0xF5])
    assert tavol.decompress(file, strict=False) == b"Z" * 9 == reference_decode(file)


# --- every error, with its message and code -------------------------------


def raises(code, call, *args):
    with pytest.raises(tavol.Error) as info:
        call(*args)
    e = info.value
    assert e.code == code
    assert e.message == str(e)
    return e


MESSAGES = {
    tavol.E_TOO_SHORT: "too short: a compressed file has a 4-byte header",
    tavol.E_TOO_LARGE: "too large for the format (a payload or an input over 4294967295 bytes)",
    tavol.E_NOT_COMPRESSED: "not compressed: the payload does not decode to exactly the original size",
    tavol.E_BYTES_AFTER: "bytes after the end of the data",
    tavol.E_TABLE_OVERRUN: "the bank's size table runs past its end",
    tavol.E_PIECE_PAST_END: "a piece runs past the end of the bank",
    tavol.E_PIECE_SIZE: "a piece holds 1 to 65535 bytes",
    tavol.E_TOO_MANY_PIECES: "too many pieces: a bank holds 20, more only when the data spells their sizes",
    tavol.E_TRUNCATED: "truncated: the payload ends before the original size is reached",
}


def lenient(data):
    return tavol.decompress(data, strict=False)


@pytest.mark.parametrize("short", [b"", b"\x00", b"\x00\x00\x00"])
def test_too_short(short):
    for call in (tavol.decompress, lenient, tavol.check):
        e = raises(tavol.E_TOO_SHORT, call, short)
        assert str(e) == MESSAGES[tavol.E_TOO_SHORT]
    e = raises(tavol.E_TOO_SHORT, tavol.check, short)
    assert (e.original_size, e.decoded, e.after) == (0, 0, 0)


@pytest.fixture
def huge_sparse(tmp_path):
    """A sparse file of 4 GiB + 5 bytes, mapped: past the format's sizes,
    which the library judges on the size alone without reading a byte."""
    path = tmp_path / "huge"
    with open(path, "wb") as f:
        f.truncate((1 << 32) + 5)
    with open(path, "rb") as f:
        m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    yield m
    m.close()


def test_too_large(huge_sparse):
    for call in (tavol.decompress, lenient, tavol.check, tavol.compress):
        e = raises(tavol.E_TOO_LARGE, call, huge_sparse)
        assert str(e) == MESSAGES[tavol.E_TOO_LARGE]


def test_not_compressed():
    packed = tavol.encode(b"abcdefgh" * 100)
    e = raises(tavol.E_NOT_COMPRESSED, tavol.check, packed[:-3])
    assert str(e) == MESSAGES[tavol.E_NOT_COMPRESSED]
    assert e.original_size == 800 and e.decoded < 800
    # Plain text taken for a compressed file, as after a second decoding.
    e = raises(tavol.E_NOT_COMPRESSED, tavol.check, b"\xff\xff\xff\xffhello")
    assert e.original_size == 0xFFFFFFFF


def test_bytes_after():
    packed = tavol.encode(b"hello world")
    e = raises(tavol.E_BYTES_AFTER, tavol.check, packed + b"12")
    assert str(e) == MESSAGES[tavol.E_BYTES_AFTER]
    assert (e.original_size, e.decoded, e.after) == (11, 11, 2)
    # decompress refuses them; strict=False does not check: the bytes after
    # run on the last group, as the format says
    e = raises(tavol.E_BYTES_AFTER, tavol.decompress, packed + b"12")
    assert (e.original_size, e.decoded, e.after) == (11, 11, 2)
    assert lenient(packed + b"12")[:11] == b"hello world"
    assert lenient(packed + b"12") == reference_decode(packed + b"12")


# --- the strict decode's three refusals, beside the lenient bytes ----------


def test_decompress_refuses_plain_text():
    text = b"    def main():\n        return 0\n" * 20
    e = raises(tavol.E_NOT_COMPRESSED, tavol.decompress, text)
    assert str(e) == MESSAGES[tavol.E_NOT_COMPRESSED]
    assert e.original_size == 0x20202020
    # What tavolext would write, for those who want it.
    assert lenient(text) == reference_decode(text)


def test_decompress_refuses_a_cut_file():
    data = random.Random(3).randbytes(5000)
    packed = tavol.compress(data)
    cut = packed[: len(packed) // 2]
    e = raises(tavol.E_TRUNCATED, tavol.decompress, cut)
    assert str(e) == MESSAGES[tavol.E_TRUNCATED]
    assert e.original_size == 5000 and 0 < e.decoded < 5000
    assert lenient(cut) == reference_decode(cut) == data[: len(lenient(cut))]
    # Cut so far that its header is out of the rest's reach: never a
    # compressed file, as tavolext says.
    raises(tavol.E_NOT_COMPRESSED, tavol.decompress, packed[:100])


def test_decompress_refuses_trailing_bytes():
    packed = tavol.compress(b"sound " * 1000)
    e = raises(tavol.E_BYTES_AFTER, tavol.decompress, packed + b"\x00")
    assert (e.original_size, e.decoded, e.after) == (6000, 6000, 1)
    assert lenient(packed + b"\x00") == b"sound " * 1000


@pytest.mark.parametrize("name, file, code, verdict", [
    # The group that reaches the size runs on past it, so the one-pass
    # decode makes more than the size for both: the codes still differ.
    ("a literal after the size in its group", header(1) + b"\xffab", tavol.E_BYTES_AFTER, (1, 1, 1)),
    ("a copy past the size, a literal after it", header(2) + b"\xfe\xef\xf0x", tavol.E_NOT_COMPRESSED,
     (2, 3, 1)),
    ("a whole file asking for a byte more", header(6001) + tavol.compress(b"sound " * 1000)[4:],
     tavol.E_TRUNCATED, (6001, 6000, 0)),
    ("a whole file and a group of literals", tavol.compress(b"sound " * 1000) + b"\xff12345678",
     tavol.E_BYTES_AFTER, (6000, 6000, 9)),
])
def test_decompress_judges_as_it_decodes(name, file, code, verdict):
    e = raises(code, tavol.decompress, file)
    assert (e.original_size, e.decoded, e.after) == verdict, name
    assert lenient(file) == reference_decode(file)


def test_table_overrun():
    for bank in (b"", b"\x00"):
        e = raises(tavol.E_TABLE_OVERRUN, tavol.split, bank)
        assert str(e) == MESSAGES[tavol.E_TABLE_OVERRUN]
        assert e.pieces == []


def test_piece_past_end():
    bank = tavol.join([b"abc", b"defgh"])
    e = raises(tavol.E_PIECE_PAST_END, tavol.split, bank[:-1])
    assert str(e) == MESSAGES[tavol.E_PIECE_PAST_END]
    assert [(p.offset, p.size, p.data) for p in e.pieces] == [(40, 3, b"abc")]


@pytest.mark.parametrize("bad", [b"", bytes(65536)])
def test_piece_size(bad):
    e = raises(tavol.E_PIECE_SIZE, tavol.join, [b"ok", bad])
    assert str(e) == MESSAGES[tavol.E_PIECE_SIZE]


@pytest.mark.parametrize("none", [[], (), iter([])])
def test_join_no_pieces(none):
    e = raises(tavol.E_PIECE_SIZE, tavol.join, none)
    assert str(e) == MESSAGES[tavol.E_PIECE_SIZE]


def test_no_pieces_as_tabjoin(tmp_path):
    folder = tools()
    r = subprocess.run([os.path.join(folder, "tabjoin"), "-q", "new.bin"], cwd=tmp_path, capture_output=True)
    assert r.returncode == 1
    assert not (tmp_path / "new.bin").exists()
    raises(tavol.E_PIECE_SIZE, tavol.join, [])


class Boom(Exception):
    pass


def test_join_lets_a_failing_data_through():
    class Failing:
        @property
        def data(self):
            raise Boom("no data today")

    with pytest.raises(Boom, match="no data today"):
        tavol.join([b"ok", Failing()])

    class Gone:
        @property
        def data(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        tavol.join([Gone()])


def test_join_without_data_is_a_type_error():
    class Plain:
        pass

    class Missing:
        @property
        def data(self):
            raise AttributeError("data")

    for item in (Plain(), Missing(), 5):
        with pytest.raises(TypeError, match="each piece must be a C-contiguous bytes-like object"):
            tavol.join([item])


def test_too_many_pieces():
    e = raises(tavol.E_TOO_MANY_PIECES, tavol.join, [b"x"] * 21)
    assert str(e) == MESSAGES[tavol.E_TOO_MANY_PIECES]


def test_error_class():
    assert issubclass(tavol.Error, Exception)
    assert tavol.Error.__module__ == "tavol"
    assert len({tavol.E_INVALID_ARGUMENT, tavol.E_NO_MEMORY, tavol.E_BUFFER_TOO_SMALL, *MESSAGES}) == 12


def test_not_a_buffer():
    for call in (tavol.decode, tavol.check, tavol.encode, tavol.split):
        with pytest.raises(TypeError, match="bytes-like"):
            call("text")
    with pytest.raises(TypeError):
        tavol.join([b"a", "text"])
    with pytest.raises(TypeError):
        tavol.join(5)
    with pytest.raises(TypeError, match="itemsize"):
        tavol.decode(array.array("i", [1, 2, 3]))
    with pytest.raises(TypeError, match="contiguous"):
        tavol.encode(memoryview(b"abcdef")[::2])


# --- every kind of buffer ----------------------------------------------------


def kinds(data, tmp_path):
    """data as bytes, bytearray, a memoryview (of a slice of a larger
    buffer), array('B') and an mmap of a file holding it."""
    yield bytes(data)
    yield bytearray(data)
    yield memoryview(b"<" + data + b">")[1:-1]
    yield array.array("B", data)
    if data:
        path = tmp_path / f"input-{len(data)}"
        path.write_bytes(data)
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
            yield m


def test_buffer_kinds(tmp_path):
    data = texty(random.Random(3), 50000)
    packed = tavol.encode(data)
    bank = tavol.join([data[:1000], data[1000:3000], b"z"])
    for kind in kinds(data, tmp_path):
        assert tavol.encode(kind) == packed
    for kind in kinds(packed, tmp_path):
        assert tavol.decode(kind) == data
        assert tavol.check(kind) == len(data)
    for kind in kinds(bank, tmp_path):
        assert [p.data for p in tavol.split(kind)] == [data[:1000], data[1000:3000], b"z"]
    pieces = [data[:1000], data[1000:3000], b"z"]
    assert tavol.join([bytearray(pieces[0]), memoryview(pieces[1]), array.array("B", pieces[2])]) == bank


def test_mmap_whole_file(tmp_path):
    data = os.urandom(10000) + bytes(10000)
    path = tmp_path / "f.lz"
    path.write_bytes(tavol.encode(data))
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        assert tavol.decode(m) == data
        assert tavol.check(m) == len(data)


def test_bytearray_held_during_call():
    # The buffer is exported while the library reads it: the caller's own
    # bytearray cannot be resized then (nothing to test across threads
    # without racing, but an export left behind would show here).
    b = bytearray(tavol.encode(b"x" * 1000))
    tavol.decode(b)
    b.extend(b"more")  # no export is left over
    assert len(b) > 4


# --- split and join ---------------------------------------------------------

# At least one piece: no bank is made of none (test_join_no_pieces).
piece_strategy = st.lists(st.binary(min_size=1, max_size=3000), min_size=1, max_size=20)


@settings(max_examples=200, deadline=None)
@given(piece_strategy)
def test_split_join_round_trip(pieces):
    bank = tavol.join(pieces)
    assert len(bank) == 40 + sum(map(len, pieces))
    got = tavol.split(bank)
    assert [p.data for p in got] == pieces
    assert [p.size for p in got] == [len(p) for p in pieces]
    offsets = [40 + sum(map(len, pieces[:k])) for k in range(len(pieces))]
    assert [p.offset for p in got] == offsets
    for p in got:
        assert bank[p.offset:p.offset + p.size] == p.data
    # pieces as objects with .data
    assert tavol.join(got) == bank


def test_piece_attributes():
    (p,) = tavol.split(tavol.join([b"abc"]))
    assert isinstance(p.data, bytes)
    assert (p.offset, p.size, p.data) == (40, 3, b"abc")
    assert repr(p) == "Piece(offset=40, size=3)"
    with pytest.raises(AttributeError):
        p.size = 5


def test_join_accepts_any_iterable():
    assert tavol.join(iter([b"ab", b"c"])) == tavol.join([b"ab", b"c"]) == tavol.join((b"ab", b"c"))


def tools():
    folder = os.environ.get("TAVOL_TEST_TOOLS")
    if not folder or not os.path.exists(os.path.join(folder, "tabsplit")):
        pytest.skip("TAVOL_TEST_TOOLS does not name the folder of the built tabsplit and tabjoin")
    return folder


def banks_of_every_shape():
    rng = random.Random(11)
    shapes = [
        [b"a"],
        [b"abc", b"x" * 300, b"q"],
        [bytes([k]) * (k * 97 + 1) for k in range(20)],
        [os.urandom(65535), os.urandom(1)],
        [texty(rng, rng.randint(1, 5000)) for _ in range(rng.randint(1, 19))],
    ]
    banks = [tavol.join(s) for s in shapes]
    # Banks tabjoin did not make: junk after the table's zero entry, padding
    # after the last piece, a table with no zero entry that the pieces end.
    banks.append(banks[1][:8] + b"JUNKJUNK" + banks[1][16:] + b"\x00" * 13)
    table = b"".join(len(p).to_bytes(2, "big") for p in [b"x" * 5] * 20)
    banks.append(table + b"x" * 100)
    return banks


def test_split_as_tabsplit(tmp_path):
    folder = tools()
    for k, bank in enumerate(banks_of_every_shape()):
        work = tmp_path / f"split{k}"
        work.mkdir()
        (work / "bank.bin").write_bytes(bank)
        subprocess.run([os.path.join(folder, "tabsplit"), "bank.bin"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        files = sorted(f for f in os.listdir(work) if f != "bank.bin")
        assert files == [f"bank.{n:03d}" for n in range(len(files))]
        assert [p.data for p in tavol.split(bank)] == [(work / f).read_bytes() for f in files]


def test_join_as_tabjoin(tmp_path):
    folder = tools()
    for k, bank in enumerate(banks_of_every_shape()):
        pieces = [p.data for p in tavol.split(bank)]
        work = tmp_path / f"join{k}"
        work.mkdir()
        names = []
        for n, p in enumerate(pieces):
            names.append(f"piece.{n:03d}")
            (work / names[-1]).write_bytes(p)
        subprocess.run([os.path.join(folder, "tabjoin"), "-q", "new.bin"] + names, cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        assert tavol.join(pieces) == (work / "new.bin").read_bytes()


def test_too_many_pieces_as_tabjoin(tmp_path):
    folder = tools()
    for n in range(21):
        (tmp_path / f"p.{n:03d}").write_bytes(b"x")
    r = subprocess.run([os.path.join(folder, "tabjoin"), "-q", "new.bin"] + [f"p.{n:03d}" for n in range(21)],
                       cwd=tmp_path, capture_output=True)
    assert r.returncode == 1
    raises(tavol.E_TOO_MANY_PIECES, tavol.join, [b"x"] * 21)


# --- threads ----------------------------------------------------------------


def test_threads():
    rng = random.Random(5)
    inputs = [texty(rng, rng.randint(0, 400000)) + os.urandom(rng.randint(0, 50000)) for _ in range(24)]
    packed = [tavol.encode(d) for d in inputs]
    banks = [tavol.join([d[i:i + 1000] for i in range(0, min(len(d), 20000), 1000)]) for d in inputs if d]

    def work(k):
        d, p = inputs[k], packed[k]
        assert tavol.encode(d) == p
        for _ in range(3):
            assert tavol.decode(p) == d
            assert tavol.check(memoryview(p)) == len(d)
        if k < len(banks):
            assert tavol.join(tavol.split(banks[k])) == banks[k]
        return k

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        assert sorted(pool.map(work, range(len(inputs)))) == list(range(len(inputs)))


# --- the rest ----------------------------------------------------------------


def test_version():
    assert isinstance(tavol.__version__, str)
    assert len(tavol.__version__.split(".")) == 3


def test_docstrings():
    for f in (tavol.decompress, tavol.check, tavol.compress, tavol.split, tavol.join):
        assert f.__doc__
    assert tavol.Error.__doc__ and tavol.Piece.__doc__ and tavol.__doc__


def test_signatures():
    """Each function's parameters as Python names them, for inspect and
    help(), never pybind11's C++ types."""
    signatures = {
        tavol.decompress: "(data, *, strict=True)",
        tavol.compress: "(data)",
        tavol.check: "(data)",
        tavol.split: "(bank)",
        tavol.join: "(pieces)",
    }
    for f, expected in signatures.items():
        assert str(inspect.signature(f)) == expected
        text = pydoc.render_doc(f, renderer=pydoc.plaintext)
        assert f.__name__ + expected in text
        assert "handle" not in text
    assert tavol.decompress(tavol.compress(b"abc"), strict=True) == b"abc"
    assert tavol.decompress(data=tavol.compress(b"abc")) == b"abc"
    with pytest.raises(TypeError):
        tavol.decompress(tavol.compress(b"abc"), False)


def test_stubs_name_the_module():
    stub = os.path.join(os.path.dirname(tavol.__file__), "_tavol.pyi")
    text = open(stub).read()
    for name in tavol.__all__:
        assert name in text
    assert os.path.exists(os.path.join(os.path.dirname(tavol.__file__), "py.typed"))


def test_readme_python_lines(capsys):
    """The README's Python lines run as written, with the names it gives."""
    readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    if not os.path.exists(readme):
        pytest.skip("no README.md beside the python folder")
    lines, on = [], False
    for line in open(readme, encoding="utf-8"):
        if line.rstrip("\n") == "    import tavol":
            on = True
        if on and not line.strip():
            break
        if on:
            lines.append(line[4:])
    assert lines and "tavol.decompress" in "".join(lines)
    exec("".join(lines), {})
    assert capsys.readouterr().out == MESSAGES[tavol.E_TRUNCATED] + "\n"
