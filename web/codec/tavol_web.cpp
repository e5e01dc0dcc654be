// The web page's codec: the cores behind plain C functions over the
// module's memory, for web/src/codec.js. A call leaves its result (named
// byte buffers and a text) here until tw_release(); the module runs one
// call at a time, on one thread. No exception leaves a call: a failure is
// a return of 0 with its reason in the text.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/be.h"
#include "common/byte_stream.h"
#include "common/lzss_format.h"
#include "common/payload_check.h"
#include "compressor/encode.h"
#include "compressor/encode_classic.h"
#include "decompressor/decode.h"
#include "splitter/bank.h"
#include "tavol_version.h"
#include "tavolbank/bank_model.h"
#include "tavolbank/folder_model.h"
#include "tavolbank/manifest.h"

namespace {

using tavolbank::bytes;
using json = nlohmann::ordered_json;

struct named_bytes {
    std::string name;
    bytes data;
};

// The last call's result, and the files (and the bank beside them, when
// there is one) handed in for tw_pack.
std::vector<named_bytes> results;
std::string result_text;
std::vector<named_bytes> pack_input;
std::vector<bytes> pack_beside;

std::span<const std::uint8_t> input(const std::uint8_t* p, std::size_t n) { return {p, n}; }

// Runs `work`, which fills the result and returns whether it succeeded; a
// failure it throws becomes its text.
template <class F>
int guarded(F work) {
    results.clear();
    result_text.clear();
    try {
        return work() ? 1 : 0;
    } catch (const tavolbank::pack_failure& f) {
        result_text = f.text;
    } catch (const std::bad_alloc&) {
        result_text = "out of memory";
    } catch (const std::length_error&) {
        result_text = "out of memory";
    } catch (const std::exception& e) {
        result_text = e.what();  // none is known to come: a fault of ours
    }
    results.clear();
    return 0;
}

}  // namespace

// Tells the page how far a long call is: done of total bytes.
EM_JS(void, tw_progress, (double done, double total), {
    if (Module["onTavolProgress"])
        Module["onTavolProgress"](done, total);
});

namespace {

using lzss::read_span;
using lzss::span_source;

// Appends to `out`, which holds room for it all, and tells the page how
// much of `total` that is (a negative total: nothing).
struct growing_sink {
    bytes* out;
    double total;
};

bool write_growing(void* context, const std::uint8_t* buffer, std::size_t n) {
    auto* s = static_cast<growing_sink*>(context);
    s->out->insert(s->out->end(), buffer, buffer + n);
    if (s->total >= 0)
        tw_progress(static_cast<double>(s->out->size()), s->total);
    return true;
}

void report_progress(void* context, std::uint64_t done) {
    tw_progress(static_cast<double>(done), *static_cast<const double*>(context));
}

// tavolpack -t's verdict on `in`: empty when well-formed, else the text it
// prints after "NAME: ".
std::string verdict_of(std::span<const std::uint8_t> in, std::uint32_t& original_size) {
    if (in.size() < lzss::header_size)
        return "too short";
    original_size = read_be32(in.data());
    std::size_t payload = in.size() - lzss::header_size;
    lzss::payload_walk w = lzss::start_walk(original_size);
    lzss::walk_payload(w, in.data() + lzss::header_size, payload);
    lzss::payload_verdict v = lzss::verdict_of(w);
    switch (v.form) {
    case lzss::payload_form::well_formed:
        return {};
    case lzss::payload_form::decodes_short:
    case lzss::payload_form::decodes_long:
        return "not compressed: decodes to " + std::to_string(v.produced) + " of " + std::to_string(original_size) +
               " bytes";
    case lzss::payload_form::bytes_after:
        return std::to_string(v.after) + " bytes after the end of the data";
    }
    return {};
}

json piece_json(const tavolbank::piece_model& p, const std::string& base) {
    return {{"number", p.at.number},
            {"offset", p.at.offset},
            {"size", p.at.size},
            {"compressed", p.compressed},
            {"originalSize", p.compressed ? json(p.original_size) : json(nullptr)},
            {"name", bank::piece_name(base, p.at.number)}};
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uint8_t* tw_alloc(std::size_t n) { return static_cast<std::uint8_t*>(std::malloc(n)); }
EMSCRIPTEN_KEEPALIVE void tw_free(void* p) { std::free(p); }
EMSCRIPTEN_KEEPALIVE const char* tw_version() { return TAVOL_VERSION; }

EMSCRIPTEN_KEEPALIVE std::size_t tw_count() { return results.size(); }
EMSCRIPTEN_KEEPALIVE const char* tw_name(std::size_t k) { return results[k].name.c_str(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tw_data(std::size_t k) { return results[k].data.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t tw_size(std::size_t k) { return results[k].data.size(); }
EMSCRIPTEN_KEEPALIVE const char* tw_text() { return result_text.c_str(); }

// Gives back the memory of the last result.
EMSCRIPTEN_KEEPALIVE void tw_release() {
    std::vector<named_bytes>().swap(results);
    std::string().swap(result_text);
}

// The listing of a bank named `file_name`: 1 with its JSON in the text, 0
// with tavol list's reason.
EMSCRIPTEN_KEEPALIVE int tw_list(const std::uint8_t* p, std::size_t n, const char* file_name) {
    return guarded([&] {
        std::span<const std::uint8_t> contents = input(p, n);
        result_text = tavolbank::no_bank_reason(contents);
        if (!result_text.empty())
            return false;
        tavolbank::bank_model m = tavolbank::model_of(contents, false);
        std::string base = bank::strip_extension(file_name);
        std::vector<bank::piece> at;
        json pieces = json::array();
        for (const tavolbank::piece_model& piece : m.pieces) {
            at.push_back(piece.at);
            pieces.push_back(piece_json(piece, base));
        }
        json j = {{"size", m.size},
                  {"xxh3", tavolbank::checksum_text(m.sum)},
                  {"notInPieces", m.rest.size()},
                  {"listing", bank::listing(base, at)},
                  {"pieces", pieces}};
        result_text = j.dump(-1, ' ', false, json::error_handler_t::replace);
        return true;
    });
}

// tavolpack -t: 1 with the original size in the text, 0 with the verdict.
EMSCRIPTEN_KEEPALIVE int tw_check(const std::uint8_t* p, std::size_t n) {
    return guarded([&] {
        std::uint32_t original_size = 0;
        result_text = verdict_of(input(p, n), original_size);
        if (!result_text.empty())
            return false;
        result_text = std::to_string(original_size);
        return true;
    });
}

// tavolpack -d: 1 with the decoded bytes, 0 with the verdict.
EMSCRIPTEN_KEEPALIVE int tw_decode(const std::uint8_t* p, std::size_t n) {
    return guarded([&] {
        std::span<const std::uint8_t> in = input(p, n);
        std::uint32_t original_size = 0;
        result_text = verdict_of(in, original_size);
        if (!result_text.empty())
            return false;
        // The module's buffers are smaller than the format's 4 GB: said as
        // the page's limit, not as memory that ran out.
        if (original_size > bytes().max_size()) {
            result_text = "it decodes to " + std::to_string(original_size) + " bytes, more than the page can hold (" +
                          std::to_string(bytes().max_size()) + " at most)";
            return false;
        }
        results.push_back({"", {}});
        bytes& out = results.back().data;
        // Well-formed: exactly the original size comes out.
        out.reserve(original_size);
        span_source source{in.subspan(lzss::header_size)};
        growing_sink sink{&out, static_cast<double>(original_size)};
        lzss::decode_stream({read_span, &source}, static_cast<std::uint32_t>(source.data.size()),
                            {write_growing, &sink}, original_size);
        return true;
    });
}

// tavolpack's file of `n` bytes (-T 1, or --classic): 1 with its bytes.
EMSCRIPTEN_KEEPALIVE int tw_encode(const std::uint8_t* p, std::size_t n, int classic) {
    return guarded([&] {
        results.push_back({"", bytes(lzss::header_size)});
        bytes& out = results.back().data;
        write_be32(out.data(), static_cast<std::uint32_t>(n));
        out.reserve(lzss::header_size + n + n / 8 + 1);
        double total = static_cast<double>(n);
        span_source source{input(p, n)};
        growing_sink sink{&out, -1};
        lzss::progress_hook hook{report_progress, &total};
        if (classic != 0)
            lzss::encode_classic({read_span, &source}, {write_growing, &sink}, hook);
        else
            lzss::encode_stream({read_span, &source}, {write_growing, &sink}, 1, hook);
        tw_progress(total, total);
        return true;
    });
}

// `tavol unpack`: 1 with the folder's name in the text and its files (the
// pieces', the rest, the manifest), 0 with the reason it is no bank.
EMSCRIPTEN_KEEPALIVE int tw_unpack(const std::uint8_t* p, std::size_t n, const char* bank_name) {
    return guarded([&] {
        std::span<const std::uint8_t> contents = input(p, n);
        result_text = tavolbank::no_bank_reason(contents);
        if (!result_text.empty())
            return false;
        tavolbank::manifest m = tavolbank::unpacked_manifest(contents, bank_name);
        for (std::size_t k = 0; k < m.model.pieces.size(); ++k) {
            results.push_back({m.piece_files[k], tavolbank::file_bytes(contents, m.model.pieces[k])});
            tw_progress(static_cast<double>(k + 1), static_cast<double>(m.model.pieces.size()));
        }
        results.push_back({m.rest_file, m.model.rest});
        std::string text = tavolbank::manifest_text(m);
        results.push_back({tavolbank::manifest_name, bytes(text.begin(), text.end())});
        result_text = tavolbank::unpack_folder_name(bank_name);
        return true;
    });
}

// A file of the folder for tw_pack: room for its `n` bytes, which the page
// writes there.
EMSCRIPTEN_KEEPALIVE std::uint8_t* tw_pack_file(const char* name, std::size_t n) {
    try {
        pack_input.push_back({name, bytes(n)});
        return pack_input.back().data.data();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

// The bank beside the folder for tw_pack (tavol pack's bank to replace):
// room for its `n` bytes, which the page writes there.
EMSCRIPTEN_KEEPALIVE std::uint8_t* tw_pack_beside(std::size_t n) {
    try {
        pack_beside.assign(1, bytes(n));
        return pack_beside.back().data();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

// Gives back the files (and the bank) handed in, for a pack given up.
EMSCRIPTEN_KEEPALIVE void tw_pack_discard() {
    std::vector<named_bytes>().swap(pack_input);
    std::vector<bytes>().swap(pack_beside);
}

// `tavol pack` of the files handed in (which it takes): 1 with the bank
// under its name, 0 with tavol pack's message.
EMSCRIPTEN_KEEPALIVE int tw_pack() {
    std::vector<named_bytes> files = std::move(pack_input);
    pack_input.clear();
    std::vector<bytes> beside = std::move(pack_beside);
    pack_beside.clear();
    return guarded([&] {
        tavolbank::folder_files folder;
        for (named_bytes& f : files)
            if (!folder.emplace(f.name, std::move(f.data)).second)
                throw tavolbank::pack_failure{f.name + " is given twice"};
        files.clear();
        tavolbank::packed_bank b = tavolbank::pack_in_memory(folder, beside.empty() ? nullptr : &beside.front());
        results.push_back({b.name, std::move(b.data)});
        return true;
    });
}

}  // extern "C"
