"""Type stubs of tavol._tavol, the extension module (re-exported by tavol)."""
import mmap
import sys
from typing import Iterable, Protocol, Union

if sys.version_info >= (3, 12):
    from collections.abc import Buffer as _Buffer
    BytesLike = _Buffer
else:
    import array
    BytesLike = Union[bytes, bytearray, memoryview, mmap.mmap, "array.array[int]"]

class _HasData(Protocol):
    @property
    def data(self) -> BytesLike: ...

__version__: str

E_INVALID_ARGUMENT: int
E_NO_MEMORY: int
E_BUFFER_TOO_SMALL: int
E_TOO_SHORT: int
E_TOO_LARGE: int
E_NOT_COMPRESSED: int
E_BYTES_AFTER: int
E_TABLE_OVERRUN: int
E_PIECE_PAST_END: int
E_PIECE_SIZE: int
E_TOO_MANY_PIECES: int
E_TRUNCATED: int

class Error(Exception):
    """A failure reported by libtavol: str(e) and .message are the library's
    text (tavol_strerror), .code its code (one of the E_ constants).
    tavol.check and tavol.decompress add original_size, decoded and after;
    tavol.split adds pieces (those before the failing one)."""
    code: int
    message: str
    original_size: int
    decoded: int
    after: int
    pieces: list[Piece]

class Piece:
    """One piece of a bank, as tavol.split gives it."""
    @property
    def offset(self) -> int:
        """Where the piece starts in the bank."""
    @property
    def size(self) -> int:
        """Its size: 1 to 65535 bytes."""
    @property
    def data(self) -> bytes:
        """Its bytes (a copy)."""

def decompress(data: BytesLike, *, strict: bool = True) -> bytes:
    """The original bytes of a whole compressed file (header and payload).
    Strict (the default): a file that is not well-formed (as check judges)
    raises Error (E_NOT_COMPRESSED, E_TRUNCATED, E_BYTES_AFTER) with the
    verdict; strict=False decodes exactly as tavolext does, with no check."""

decode = decompress

def check(data: BytesLike) -> int:
    """The original size of a well-formed compressed file (as tavolpack -t
    judges); raises Error with the verdict otherwise."""

def compress(data: BytesLike) -> bytes:
    """A whole compressed file of data, header included, as tavolpack packs;
    raises Error."""

encode = compress

def split(bank: BytesLike) -> list[Piece]:
    """The pieces of a bank, as tabsplit splits it; raises Error."""

def join(pieces: Iterable[Union[BytesLike, _HasData]]) -> bytes:
    """A bank of the pieces (bytes-like objects or objects with .data), as
    tabjoin joins from new; raises Error."""
