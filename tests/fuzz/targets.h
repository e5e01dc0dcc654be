#pragma once
// The fuzz targets: each takes one input, runs a core on it and aborts when
// a promise of that core does not hold. libFuzzer drives them
// (fuzz_main.cpp); the unit tests replay the seed corpus and every input that
// ever failed (replay_test.cpp).
#include <cstddef>
#include <cstdint>

// decode_stream and decode_memory: the first four bytes are the original
// size, the rest the payload. The output stays within 9 bytes per payload
// byte and within the original size plus 143, the decoder never asks past
// the payload, and in memory it reads and writes nothing past its buffers
// (a capacity short of the whole output taken from the input). It decodes
// to exactly the original size with every payload byte consumed just when
// the walk of its tokens finds it well-formed.
void fuzz_decode(const std::uint8_t* data, std::size_t size);

// The splitting core on an in-memory bank: every piece handed out lies
// inside the contents or is refused, the pieces follow each other from
// offset 40, each listing row states its piece, and a bank joined from the
// pieces splits back into them.
void fuzz_split(const std::uint8_t* data, std::size_t size);

// The UTF-8 check against a second, decoding formulation of it.
void fuzz_utf8(const std::uint8_t* data, std::size_t size);

// The encoder: decoding its output gives back the input exactly, with
// nothing past the last token, and never more than all literals.
void fuzz_encode(const std::uint8_t* data, std::size_t size);

// The classic encoder: its payload is the plain algorithm's, byte for byte.
void fuzz_classic(const std::uint8_t* data, std::size_t size);
