// tavol._tavol: the Python module over libtavol (tavol.h, and the one-pass
// decode of lib/decode_new.h, which the module links with the library's
// objects). It only hands buffers to the library and turns its results
// into Python objects: the formats and their rules are the library's.
//
// Inputs are taken through the buffer protocol without a copy (bytes,
// bytearray, memoryview, mmap, array('B'), ...: C-contiguous, one byte an
// item), and held exported for the whole call, so that nobody can resize or
// close them meanwhile. The library runs with the GIL released; each
// result is written straight into the bytes object returned.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "lib/decode_new.h"
#include "tavol.h"

namespace py = pybind11;

namespace {

// tavol.Error, made in PYBIND11_MODULE below.
PyObject* error_type = nullptr;

// Raises tavol.Error(message) with .code and .message set, and any extra
// attributes given.
[[noreturn]] void raise_error(int code, std::vector<std::pair<const char*, py::object>> extra = {}) {
    const char* message = tavol_strerror(code);
    py::object type = py::reinterpret_borrow<py::object>(error_type);
    py::object e = type(py::str(message));
    e.attr("code") = py::int_(code);
    e.attr("message") = py::str(message);
    for (auto& [name, value] : extra)
        e.attr(name) = value;
    PyErr_SetObject(error_type, e.ptr());
    throw py::error_already_set();
}

// A byte buffer exported by a Python object for as long as this lives.
class input_bytes {
public:
    explicit input_bytes(py::handle object, const char* what) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_BufferError)) {
                PyErr_Clear();
                throw py::type_error(std::string(what) + " must be a C-contiguous bytes-like object, not " +
                                     std::string(py::str(py::type::handle_of(object).attr("__name__"))));
            }
            throw py::error_already_set();
        }
        held_ = true;
        if (view_.itemsize != 1) {
            release();
            throw py::type_error(std::string(what) + " must be a buffer of single bytes (itemsize 1)");
        }
    }
    input_bytes(const input_bytes&) = delete;
    input_bytes& operator=(const input_bytes&) = delete;
    input_bytes(input_bytes&& other) noexcept : view_(other.view_), held_(other.held_) { other.held_ = false; }
    ~input_bytes() { release(); }

    const unsigned char* data() const { return static_cast<const unsigned char*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    void release() {
        if (held_)
            PyBuffer_Release(&view_);
        held_ = false;
    }
    Py_buffer view_{};
    bool held_ = false;
};

// A bytes object of n bytes, uninitialised, for the library to fill.
py::bytes new_bytes(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max()))
        throw std::bad_alloc();
    PyObject* b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
    if (b == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(b);
}

// A large output is fresh memory from the system, touched first by the
// library: faulted in 4 KiB at a time it costs about as much as the
// decoding itself (bench/RESULTS.md has the figures). Linux is asked
// for transparent huge pages over the whole 2 MiB pages inside it; where
// it gives none (THP off, or memory too fragmented), nothing changes but
// the speed.
void advise_huge_pages([[maybe_unused]] unsigned char* at, [[maybe_unused]] std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    if (n < 4 * huge)
        return;
    auto start = (reinterpret_cast<std::uintptr_t>(at) + huge - 1) & ~(huge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(at) + n) & ~(huge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

unsigned char* bytes_data(py::bytes& b) { return reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(b.ptr())); }

// Shrinks a bytes object made by new_bytes to its first n bytes.
py::bytes shrink(py::bytes b, std::size_t n) {
    if (n == static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())))
        return b;
    PyObject* p = b.release().ptr();
    if (_PyBytes_Resize(&p, static_cast<Py_ssize_t>(n)) != 0)
        throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(p);
}

// Decodes `in` into a new bytes object of `capacity` bytes with `call`
// (tavol_decode or tavol_decode_lenient), shrunk to what was decoded.
py::bytes decode_with(const input_bytes& in, std::size_t capacity,
                      int (*call)(const unsigned char*, size_t, unsigned char*, size_t, size_t*)) {
    py::bytes out = new_bytes(capacity);
    unsigned char* at = bytes_data(out);
    std::size_t written = 0;
    int rc;
    {
        py::gil_scoped_release unlocked;
        advise_huge_pages(at, capacity);
        rc = call(in.data(), in.size(), capacity == 0 ? nullptr : at, capacity, &written);
    }
    if (rc != TAVOL_OK)
        raise_error(rc);
    return shrink(std::move(out), written);
}

// The bytes object a strict decode fills: made by the library's call,
// which holds no GIL, once it knows the size.
struct new_output {
    py::object bytes;
};

unsigned char* make_output(void* context, std::size_t n) {
    py::gil_scoped_acquire held;
    PyObject* b = n > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())
                      ? nullptr
                      : PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
    if (b == nullptr) {
        PyErr_Clear();  // the library answers TAVOL_E_NO_MEMORY
        return nullptr;
    }
    auto* out = static_cast<new_output*>(context);
    out->bytes = py::reinterpret_steal<py::object>(b);
    auto* at = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(b));
    advise_huge_pages(at, n);
    return at;
}

// Strict: the library decodes into a bytes object of the original size and
// judges the file as it goes (tavol_decode_alloc's one pass), once the
// header is within the payload's reach. A file that is not well-formed
// gets tavol_decode's error, which tells a file cut short apart, with
// tavol_check's verdict beside it.
py::bytes decompress(py::handle data, bool strict) {
    input_bytes in(data, "data");
    if (!strict) {
        std::size_t bound = tavol_decode_bound(in.data(), in.size());
        if (bound == std::numeric_limits<std::size_t>::max())
            throw std::bad_alloc();
        return decode_with(in, bound, tavol_decode_lenient);
    }
    new_output out;
    tavol_verdict v{};
    int rc;
    {
        py::gil_scoped_release unlocked;
        rc = tavol_lib::decode_into_new(in.data(), in.size(), make_output, &out, nullptr);
        if (rc != TAVOL_OK && rc != TAVOL_E_NO_MEMORY)
            tavol_check(in.data(), in.size(), &v);
    }
    if (rc == TAVOL_E_NO_MEMORY)
        throw std::bad_alloc();
    if (rc != TAVOL_OK)
        raise_error(rc, {{"original_size", py::int_(v.original_size)},
                         {"decoded", py::int_(v.decoded)},
                         {"after", py::int_(v.after)}});
    return py::reinterpret_steal<py::bytes>(out.bytes.release());
}

unsigned long check(py::handle data) {
    input_bytes in(data, "data");
    tavol_verdict v{};
    int rc;
    {
        py::gil_scoped_release unlocked;
        rc = tavol_check(in.data(), in.size(), &v);
    }
    if (rc != TAVOL_OK)
        raise_error(rc, {{"original_size", py::int_(v.original_size)},
                         {"decoded", py::int_(v.decoded)},
                         {"after", py::int_(v.after)}});
    return v.original_size;
}

py::bytes compress(py::handle data) {
    input_bytes in(data, "data");
    std::size_t bound = tavol_encode_bound(in.size());
    if (bound == 0)  // over the format's 4294967295 bytes
        raise_error(TAVOL_E_TOO_LARGE);
    py::bytes out = new_bytes(bound);
    unsigned char* at = bytes_data(out);
    std::size_t written = 0;
    int rc;
    {
        py::gil_scoped_release unlocked;
        rc = tavol_encode(in.data(), in.size(), at, bound, &written);
    }
    if (rc != TAVOL_OK)
        raise_error(rc);
    return shrink(std::move(out), written);
}

// One piece of a bank, as tavol.split gives it.
struct piece {
    std::size_t offset;
    std::size_t size;
    py::bytes data;
};

py::list split(py::handle bank) {
    input_bytes in(bank, "bank");
    std::vector<tavol_piece> pieces;
    std::size_t count = 0;
    int rc;
    {
        py::gil_scoped_release unlocked;
        // A bank's table is at most a few hundred entries: ask, then take.
        rc = tavol_split(in.data(), in.size(), nullptr, 0, &count);
        if (rc == TAVOL_E_BUFFER_TOO_SMALL) {
            pieces.resize(count);
            rc = tavol_split(in.data(), in.size(), pieces.data(), pieces.size(), &count);
        }
    }
    if (rc != TAVOL_OK) {
        // The pieces before the failing one, for a caller who wants them.
        py::list before;
        for (std::size_t k = 0; k < count && k < pieces.size(); ++k)
            before.append(py::cast(piece{pieces[k].offset, pieces[k].size,
                                         py::bytes(reinterpret_cast<const char*>(pieces[k].data), pieces[k].size)}));
        raise_error(rc, {{"pieces", before}});
    }
    py::list result;
    for (std::size_t k = 0; k < count; ++k)
        result.append(py::cast(piece{pieces[k].offset, pieces[k].size,
                                     py::bytes(reinterpret_cast<const char*>(pieces[k].data), pieces[k].size)}));
    return result;
}

// A piece's bytes: the object itself, or its .data. Only a missing .data
// falls back on the object; whatever else getting it raises (a property
// that fails) goes up as it is, not as a TypeError that hides it.
py::object piece_bytes(py::handle item) {
    if (!PyObject_CheckBuffer(item.ptr())) {
        PyObject* data = PyObject_GetAttrString(item.ptr(), "data");
        if (data != nullptr)
            return py::reinterpret_steal<py::object>(data);
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw py::error_already_set();
        PyErr_Clear();
    }
    return py::reinterpret_borrow<py::object>(item);
}

py::bytes join(py::iterable items) {
    std::vector<input_bytes> held;
    for (py::handle item : items) {
        held.emplace_back(piece_bytes(item), "each piece");
    }
    std::vector<tavol_piece> pieces(held.size());
    for (std::size_t k = 0; k < held.size(); ++k)
        pieces[k] = tavol_piece{0, held[k].size(), held[k].data()};
    std::size_t size = tavol_join_size(pieces.data(), pieces.size());
    if (size == std::numeric_limits<std::size_t>::max())
        throw std::bad_alloc();
    py::bytes out = new_bytes(size);
    unsigned char* at = bytes_data(out);
    std::size_t written = 0;
    int rc;
    {
        py::gil_scoped_release unlocked;
        rc = tavol_join(pieces.data(), pieces.size(), at, size, &written);
    }
    if (rc != TAVOL_OK)
        raise_error(rc);
    return shrink(std::move(out), written);
}

}  // namespace

PYBIND11_MODULE(_tavol, m) {
    // Each docstring opens with its signature in CPython's own form
    // ("name(args)\n--\n\n"), which inspect.signature and help() read; the
    // signature pybind11 would write names the C++ types (handle).
    py::options options;
    options.disable_function_signatures();
    m.doc() =
        "LZSS-coded files and banks in memory, over libtavol (the cores of tavolext, tavolpack, "
        "tabsplit and tabjoin).";

    error_type = PyErr_NewExceptionWithDoc(
        "tavol.Error",
        "A failure reported by libtavol. str(e) and e.message are the library's text for it "
        "(tavol_strerror), e.code its code (one of the E_ constants). tavol.check and tavol.decompress "
        "add the verdict (original_size, decoded, after); tavol.split the pieces before the failing one "
        "(pieces).",
        PyExc_Exception, nullptr);
    if (error_type == nullptr)
        throw py::error_already_set();
    m.add_object("Error", py::handle(error_type));

    m.attr("__version__") = tavol_version();
    m.attr("E_INVALID_ARGUMENT") = TAVOL_E_INVALID_ARGUMENT;
    m.attr("E_NO_MEMORY") = TAVOL_E_NO_MEMORY;
    m.attr("E_BUFFER_TOO_SMALL") = TAVOL_E_BUFFER_TOO_SMALL;
    m.attr("E_TOO_SHORT") = TAVOL_E_TOO_SHORT;
    m.attr("E_TOO_LARGE") = TAVOL_E_TOO_LARGE;
    m.attr("E_NOT_COMPRESSED") = TAVOL_E_NOT_COMPRESSED;
    m.attr("E_BYTES_AFTER") = TAVOL_E_BYTES_AFTER;
    m.attr("E_TABLE_OVERRUN") = TAVOL_E_TABLE_OVERRUN;
    m.attr("E_PIECE_PAST_END") = TAVOL_E_PIECE_PAST_END;
    m.attr("E_PIECE_SIZE") = TAVOL_E_PIECE_SIZE;
    m.attr("E_TOO_MANY_PIECES") = TAVOL_E_TOO_MANY_PIECES;
    m.attr("E_TRUNCATED") = TAVOL_E_TRUNCATED;

    py::class_<piece>(m, "Piece", "One piece of a bank, as tavol.split gives it.")
        .def_readonly("offset", &piece::offset, "Where the piece starts in the bank.")
        .def_readonly("size", &piece::size, "Its size: 1 to 65535 bytes.")
        .def_readonly("data", &piece::data, "Its bytes (a copy: the bank may change or go).")
        .def("__repr__", [](const piece& p) {
            return "Piece(offset=" + std::to_string(p.offset) + ", size=" + std::to_string(p.size) + ")";
        });

    m.def("decompress", &decompress, py::arg("data"), py::kw_only(), py::arg("strict") = true,
          R"(decompress(data, *, strict=True)
--

Decodes a whole compressed file (its 4-byte header and payload) and returns
the original bytes, as zlib.decompress does.

Strict (the default): a file that is not well-formed, as tavolpack -t and
tavol.check judge it, raises tavol.Error and nothing is returned:
E_NOT_COMPRESSED for a file that was never compressed (its header asks for
more than its payload can decode to, as plain text's does) or whose last
token passes the original size, E_TRUNCATED for a file cut short,
E_BYTES_AFTER for bytes after the end of the data; the error carries the
check's verdict (original_size, decoded, after).

strict=False decodes exactly as tavolext does, with no check: decoding stops
once the payload is used up or, at the start of a token group, once the
original size is reached, so the result can pass the original size by up to
143 bytes, and a damaged file decodes to whatever its tokens say.

data: any C-contiguous bytes-like object (bytes, bytearray, memoryview,
mmap), read in place. Both ways raise tavol.Error with E_TOO_SHORT for a
file under 4 bytes and E_TOO_LARGE for a payload over 4294967295 bytes.
decode is the same function under its older name.)");
    m.attr("decode") = m.attr("decompress");

    m.def("check", &check, py::arg("data"),
          R"(check(data)
--

Checks a whole compressed file as tavolpack -t does: well-formed when its
payload decodes to exactly the original size in its header and ends right
after the token that completes it. Only the tokens are walked.

Returns the original size of a well-formed file. Otherwise raises
tavol.Error with the library's message and code (E_TOO_SHORT, E_TOO_LARGE,
E_NOT_COMPRESSED, E_BYTES_AFTER) and the verdict as attributes:
original_size, decoded (what the whole tokens decode to) and after (payload
bytes after the token that reached the original size).)");

    m.def("compress", &compress, py::arg("data"),
          R"(compress(data)
--

Compresses data into a whole compressed file, header included, as
tavolpack does (an optimal parse of each 16 KiB block), and returns it as
bytes. decompress gives the input back exactly and check judges the result
well-formed. Raises tavol.Error (E_TOO_LARGE for an input over 4294967295
bytes). encode is the same function under its older name.)");
    m.attr("encode") = m.attr("compress");

    m.def("split", &split, py::arg("bank"),
          R"(split(bank)
--

Splits a bank as tabsplit does: a Piece for each entry of its size table,
with offset, size and data (the piece's bytes, a copy). Raises tavol.Error
(E_TABLE_OVERRUN where the table runs past the end of the bank, an empty
bank for one; E_PIECE_PAST_END where a piece does not lie wholly inside
it), with the pieces before the failing one in e.pieces.)");

    m.def("join", &join, py::arg("pieces"),
          R"(join(pieces)
--

Joins pieces into a bank as tabjoin does from new (tabjoin --canonical):
their sizes from offset 0, a zero entry when there are fewer than 20, zero
bytes up to offset 40, then the pieces; the bank is proved to split back
into exactly these pieces. pieces: an iterable of bytes-like objects, or of
objects with a bytes-like .data (the Pieces split gives); an exception
raised in getting .data (other than AttributeError) goes up as it is.
Raises tavol.Error (E_PIECE_SIZE for no pieces at all, as tabjoin refuses
"no pieces", or for a piece empty or over 65535 bytes; E_TOO_MANY_PIECES).)");
}
