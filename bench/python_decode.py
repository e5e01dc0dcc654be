#!/usr/bin/env python3
"""tavol.decode from Python against decode_stream in process (bench_decode)
and against a pure-Python decoder, on the benchmark's 50 MiB text.

    bench/python_decode.py [--build DIR] [--input FILE.lz] [--runs N] [--slice-kib N]

DIR is a build folder with the module (DIR/python, TAVOL_BUILD_PYTHON) and
bench_decode (DIR/bench, TAVOL_BUILD_BENCH); build-bench/ by default, whose
data/text.lz bench/run makes (gen_data's text, packed by tavolpack). Run it
with the interpreter the module was built for (bench/run does).

Each run times tavol.decode on the whole file (the best of five calls,
each returning a new bytes object) and then one bench_decode repetition of
decode_stream on the same file (its output buffer reused from iteration to
iteration); the medians of the runs are compared. The pure-Python decoder
decodes a slice (the first --slice-kib KiB of the text, packed by
tavol.encode) and its speed is scaled from there. Exits with 1 when
tavol.decode is under 0.9 of decode_stream's speed.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET = 0.9


def pure_python_decode(file):
    """The format as a plain loop (as python/tests/test_tavol.py has it)."""
    original = int.from_bytes(file[:4], "big")
    payload = file[4:]
    window = bytearray(4096)
    pos = 4078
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
                pos = (pos + 1) & 4095
            else:
                if i + 1 >= n:
                    i = n
                    break
                lo, hi = payload[i], payload[i + 1]
                i += 2
                src = lo | (hi & 0xF0) << 4
                for k in range((hi & 0x0F) + 3):
                    b = window[(src + k) & 4095]
                    out.append(b)
                    window[pos] = b
                    pos = (pos + 1) & 4095
    return bytes(out)


def mib_s(n, seconds):
    return n / (1 << 20) / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--input", help="a compressed file (default: BUILD/data/text.lz)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--slice-kib", type=int, default=1024)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import tavol

    path = args.input or os.path.join(args.build, "data", "text.lz")
    with open(path, "rb") as f:
        packed = f.read()
    plain = tavol.decode(packed)
    size = len(plain)

    rates, cpp_rates = [], []
    for _ in range(args.runs):
        best = None
        for _ in range(5):
            start = time.perf_counter()
            out = tavol.decode(packed)
            elapsed = time.perf_counter() - start
            del out
            best = elapsed if best is None else min(best, elapsed)
        rates.append(mib_s(size, best))
        result = subprocess.run([os.path.join(args.build, "bench", "bench_decode"), "--benchmark_format=json",
                                 "--benchmark_filter=^decode_stream/", path], check=True, capture_output=True,
                                text=True)
        (b,) = [b for b in json.loads(result.stdout)["benchmarks"] if b["run_type"] == "iteration"]
        cpp_rates.append(b["bytes_per_second"] / (1 << 20))
    python_rate, cpp_rate = statistics.median(rates), statistics.median(cpp_rates)

    piece = tavol.encode(plain[:args.slice_kib << 10])
    start = time.perf_counter()
    assert pure_python_decode(piece) == plain[:args.slice_kib << 10]
    pure_rate = mib_s(args.slice_kib << 10, time.perf_counter() - start)

    ratio = python_rate / cpp_rate
    print(f"{'decode in process':24} {'MiB/s':>9} {'vs decode_stream':>17}")
    print(f"{'decode_stream (C++)':24} {cpp_rate:9.1f} {1.0:16.2f}x")
    print(f"{'tavol.decode (Python)':24} {python_rate:9.1f} {ratio:16.2f}x")
    print(f"{'pure Python':24} {pure_rate:9.2f} {pure_rate / cpp_rate:16.4f}x"
          f"   ({args.slice_kib} KiB slice; tavol.decode {python_rate / pure_rate:.0f}x as fast)")
    print(f"({os.path.basename(path)}: {size / (1 << 20):.1f} MiB decoded; median of {args.runs} runs)")
    ok = ratio >= TARGET
    print(f"  {'met ' if ok else 'MISS'}  tavol.decode >= {TARGET}x decode_stream in process on text: {ratio:.2f}x")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
