"""LZSS-coded files and banks in memory, over libtavol.

    compress(data) -> bytes    a whole compressed file, as tavolpack packs
    decompress(data, *, strict=True) -> bytes
                               the original bytes; a file that is not well-formed
                               raises tavol.Error (strict=False: as tavolext decodes)
    check(data) -> int         its original size if well-formed (tavolpack -t), else tavol.Error
    split(bank) -> [Piece]     the pieces, as tabsplit splits (offset, size, data)
    join(pieces) -> bytes      a bank, as tabjoin joins from new

encode and decode are compress and decompress under their older names.
Every function takes any C-contiguous bytes-like object (bytes, bytearray,
memoryview, mmap) without copying it, and releases the GIL while the library
works, so threads decode in parallel. Failures raise tavol.Error, whose
str() and .message are the library's text (tavol_strerror) and .code its code.
"""
from ._tavol import (
    E_BUFFER_TOO_SMALL,
    E_BYTES_AFTER,
    E_INVALID_ARGUMENT,
    E_NO_MEMORY,
    E_NOT_COMPRESSED,
    E_PIECE_PAST_END,
    E_PIECE_SIZE,
    E_TABLE_OVERRUN,
    E_TOO_LARGE,
    E_TOO_MANY_PIECES,
    E_TOO_SHORT,
    E_TRUNCATED,
    Error,
    Piece,
    __version__,
    check,
    compress,
    decode,
    decompress,
    encode,
    join,
    split,
)

__all__ = [
    "Error", "Piece", "__version__", "check", "compress", "decompress", "decode", "encode", "join", "split",
    "E_INVALID_ARGUMENT", "E_NO_MEMORY", "E_BUFFER_TOO_SMALL", "E_TOO_SHORT", "E_TOO_LARGE",
    "E_NOT_COMPRESSED", "E_BYTES_AFTER", "E_TABLE_OVERRUN", "E_PIECE_PAST_END", "E_PIECE_SIZE",
    "E_TOO_MANY_PIECES", "E_TRUNCATED",
]
