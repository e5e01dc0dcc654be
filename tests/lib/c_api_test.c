/*
 * The C interface as a C program sees it, built against the installed
 * library (tests/lib/check_installed.sh): C89, nothing but tavol.h and the
 * C library. Each failed check prints its line; the exit status is 1 if
 * any failed. TAVOL_EXPECTED_VERSION, when defined, is the version the
 * library must report.
 */
#include <stdio.h>
#include <string.h>

#include <tavol.h>

/* Runs the library's calls on small inputs with known answers and counts the mismatches. main
   calls the tests one after another; they share nothing but the counter `failures`, and a failed
   check does not end its test. The round trip hands the encoder's output to the checker and to
   both ways of decoding, the verdict table runs small hand-made files through the checker, and the
   split test takes apart the bank it has just joined. Within a test, later checks use what earlier
   calls stored, so the order of the lines matters. */
static int failures = 0;

/* The do/while (0) makes the macro one statement that takes a semicolon, also in front of an else.
   The condition is evaluated once. Since a failure does not return, a later check that would crash
   after an earlier failure has to guard itself. */
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

static void test_version(void) {
    /* The macro is fixed when this file is compiled, the function answers from the library that
       was linked: they differ when header and library do not belong together. */
    CHECK(strcmp(tavol_version(), TAVOL_VERSION_STRING) == 0);
#ifdef TAVOL_EXPECTED_VERSION
    CHECK(strcmp(tavol_version(), TAVOL_EXPECTED_VERSION) == 0);
#endif
}

static void test_strerror(void) {
    /* The text for a code outside the range is the yardstick: the codes just below and just above
       the range must give it, and no code between them may. */
    const char* unknown = tavol_strerror(-1);
    int code;
    CHECK(strcmp(unknown, "unknown error code") == 0);
    CHECK(strcmp(tavol_strerror(TAVOL_E_TRUNCATED + 1), unknown) == 0);
    /* Counts on the codes being consecutive, with TAVOL_OK the lowest and TAVOL_E_TRUNCATED the
       highest. A new code has to keep that, or the loop and the check above it need a new end. */
    for (code = TAVOL_OK; code <= TAVOL_E_TRUNCATED; ++code) {
        CHECK(tavol_strerror(code) != NULL);
        CHECK(strlen(tavol_strerror(code)) > 0);
        CHECK(strcmp(tavol_strerror(code), unknown) != 0);
    }
    CHECK(strcmp(tavol_strerror(TAVOL_E_BYTES_AFTER), "bytes after the end of the data") == 0);
}

/* Text, encoded, checked, and decoded back by both ways of decoding. */
static void test_round_trip(void) {
    static unsigned char text[3000];
    /* The worst case, all literals: 4 bytes of header, the 3000 bytes, and a flag byte for every 8
       of them, 3000 / 8 = 375. */
    static unsigned char packed[4 + 3000 + 375];
    static unsigned char decoded[3000];
    unsigned char* allocated = NULL;
    size_t packed_size = 0;
    size_t decoded_size = 0;
    struct tavol_verdict v;
    size_t i;
    /* The phrase is 45 characters with its last space, so % 45 starts over before the terminating
       zero, and the text holds no zero byte. */
    for (i = 0; i < sizeof text; ++i)
        text[i] = (unsigned char)"the quick brown fox jumps over the lazy dog, "[i % 45];

    CHECK(tavol_encode_bound(sizeof text) == sizeof packed);
    CHECK(tavol_encode(text, sizeof text, packed, sizeof packed, &packed_size) == TAVOL_OK);
    /* 3000 / 4 = 750: all literals would take 3379 bytes, so this fails unless the encoder finds
       the repeats. */
    CHECK(packed_size > 4 && packed_size < sizeof text / 4);
    /* The header is the original size, high byte first: 0x0BB8 = 11 * 256 + 184 = 3000. */
    CHECK(packed[0] == 0 && packed[1] == 0 && packed[2] == 0x0B && packed[3] == 0xB8);

    CHECK(tavol_check(packed, packed_size, &v) == TAVOL_OK);
    CHECK(v.original_size == sizeof text && v.decoded == sizeof text && v.after == 0);

    /* Exactly the original size: enough for what the encoder makes. */
    CHECK(tavol_decode(packed, packed_size, decoded, sizeof decoded, &decoded_size) == TAVOL_OK);
    CHECK(decoded_size == sizeof text);
    CHECK(memcmp(decoded, text, sizeof text) == 0);
    /* Only a lower limit: the bound may be larger than the original size. */
    CHECK(tavol_decode_bound(packed, packed_size) >= sizeof text);

    CHECK(tavol_decode_alloc(packed, packed_size, &allocated, &decoded_size) == TAVOL_OK);
    CHECK(allocated != NULL && decoded_size == sizeof text);
    /* Tested for NULL again because the check above does not stop the test when it fails. */
    CHECK(allocated != NULL && memcmp(allocated, text, sizeof text) == 0);
    tavol_free(allocated);

    /* Too small a buffer: its part, and the size the whole needs. */
    memset(decoded, 0, sizeof decoded);
    CHECK(tavol_decode(packed, packed_size, decoded, 100, &decoded_size) == TAVOL_E_BUFFER_TOO_SMALL);
    CHECK(decoded_size == sizeof text);
    /* The buffer was zeroed and the text has no zero byte, so a zero at index 100 shows that the
       decoder stopped at its capacity. */
    CHECK(memcmp(decoded, text, 100) == 0 && decoded[100] == 0);
    /* This call gets `packed` as its output, so it comes last: the decodes above still need the
       encoded file. */
    CHECK(tavol_encode(text, sizeof text, packed, 10, &packed_size) == TAVOL_E_BUFFER_TOO_SMALL);
    CHECK(packed_size > 10);
}

/* One row of the table in test_check: an input and the verdict expected for it. `file` points to
   one of the arrays below, and `size` may be less than the whole array, as in the row that gives 3
   bytes of `hello`. */
struct check_case {
    const char* name;
    const unsigned char* file;
    size_t size;
    int code;
    unsigned long original_size, decoded, after;
};

static const unsigned char empty_original[] = {0, 0, 0, 0};
/* Flags are read from the lowest bit up and a set bit means a literal, so 0x01 announces 'A' and
   then a copy that is never reached. */
static const unsigned char one_literal[] = {0, 0, 0, 1, 0x01, 'A'};
static const unsigned char one_short[] = {0, 0, 0, 2, 0x01, 'A'};
/* Flags 0x03 announce two literals. 'A' already makes up the original size of 1, which leaves 'B'
   as the one byte after. */
static const unsigned char one_after[] = {0, 0, 0, 1, 0x03, 'A', 'B'};
/* flag 00: a copy of 3 bytes, one past the original size */
static const unsigned char copy_past[] = {0, 0, 0, 2, 0x00, 0xEF, 0xF0};
/* Taken as a compressed file, 'o' (0x6F) is the first flag byte: four literals, then a copy made
   of 'l' and 'd', whose length is (0x64 & 0x0F) + 3 = 7. That gives 4 + 7 = 11 bytes. */
static const unsigned char hello[] = {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};

static void test_check(void) {
    static const struct check_case cases[] = {
        {"too short", hello, 3, TAVOL_E_TOO_SHORT, 0, 0, 0},
        {"empty original", empty_original, sizeof empty_original, TAVOL_OK, 0, 0, 0},
        {"one literal", one_literal, sizeof one_literal, TAVOL_OK, 1, 1, 0},
        {"one short", one_short, sizeof one_short, TAVOL_E_NOT_COMPRESSED, 2, 1, 0},
        {"a byte after", one_after, sizeof one_after, TAVOL_E_BYTES_AFTER, 1, 1, 1},
        {"a copy past the size", copy_past, sizeof copy_past, TAVOL_E_NOT_COMPRESSED, 2, 3, 0},
        /* "Hell" says 1214606444 bytes; the rest decodes to 11. */
        {"plain text", hello, sizeof hello, TAVOL_E_NOT_COMPRESSED, 1214606444ul, 11, 0},
    };
    size_t k;
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const struct check_case* c = &cases[k];
        /* Not initialised, and compared after refusals too: tavol_check has to fill in the verdict
           whatever code it returns. */
        struct tavol_verdict v;
        int code = tavol_check(c->file, c->size, &v);
        if (code != c->code || v.original_size != c->original_size || v.decoded != c->decoded || v.after != c->after) {
            fprintf(stderr, "check %s: %d (%lu, %lu, %lu), not %d (%lu, %lu, %lu)\n", c->name, code, v.original_size,
                    v.decoded, v.after, c->code, c->original_size, c->decoded, c->after);
            ++failures;
        }
    }
}

/* A cut file: three literals promised, two there. */
static const unsigned char cut_short[] = {0, 0, 0, 3, 0x07, 'A', 'B'};

/* The strict decode refuses what tavol_check refuses; the lenient one
   decodes it as tavolext does. */
static void test_strict_decode(void) {
    unsigned char out[200];
    /* `allocated` starts non-null and `written` starts at 1, so that the checks can see a refusal
       reset them to NULL and 0. */
    unsigned char* allocated = out;
    size_t written = 1;
    CHECK(tavol_decode(hello, sizeof hello, out, sizeof out, &written) == TAVOL_E_NOT_COMPRESSED && written == 0);
    CHECK(tavol_decode(cut_short, sizeof cut_short, out, sizeof out, &written) == TAVOL_E_TRUNCATED);
    CHECK(tavol_decode(one_after, sizeof one_after, out, sizeof out, &written) == TAVOL_E_BYTES_AFTER);
    CHECK(tavol_decode_alloc(hello, sizeof hello, &allocated, &written) == TAVOL_E_NOT_COMPRESSED);
    CHECK(allocated == NULL && written == 0);
    CHECK(tavol_decode(one_literal, sizeof one_literal, out, 1, &written) == TAVOL_OK && written == 1);
    CHECK(out[0] == 'A');

    CHECK(tavol_decode_lenient(cut_short, sizeof cut_short, out, sizeof out, &written) == TAVOL_OK);
    CHECK(written == 2 && memcmp(out, "AB", 2) == 0);
    /* The header says 1 byte, yet 2 come out: as in reference_decode, the size is looked at only
       between flag bytes, so the second literal of 0x03 is still written. */
    CHECK(tavol_decode_lenient(one_after, sizeof one_after, out, sizeof out, &written) == TAVOL_OK);
    CHECK(written == 2 && memcmp(out, "AB", 2) == 0);
}

static void test_split_join(void) {
    /* The table takes 40 bytes, two for each piece, high byte first: 3, 5 and 7, the rest zero.
       The contents follow without gaps, 3 + 5 + 7 = 15 bytes. */
    static const unsigned char expected[40 + 15] = {
        0, 3, 0, 5, 0, 7, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'o', 'n', 'e', 't', 'h', 'r', 'e', 'e', 's', 'e', 'v', 'e', 'n', '!', '!'};
    struct tavol_piece pieces[3];
    /* Room for one more than was joined, so that a piece too many would show in `count`. */
    struct tavol_piece back[4];
    unsigned char bank[64];
    size_t size = 0;
    size_t count = 0;
    size_t k;
    pieces[0].data = (const unsigned char*)"one";
    pieces[0].size = 3;
    pieces[1].data = (const unsigned char*)"three";
    pieces[1].size = 5;
    pieces[2].data = (const unsigned char*)"seven!!";
    pieces[2].size = 7;

    CHECK(tavol_join_size(pieces, 3) == sizeof expected);
    CHECK(tavol_join(pieces, 3, bank, sizeof bank, &size) == TAVOL_OK);
    CHECK(size == sizeof expected && memcmp(bank, expected, sizeof expected) == 0);

    CHECK(tavol_split(bank, size, NULL, 0, &count) == TAVOL_E_BUFFER_TOO_SMALL);
    CHECK(count == 3);
    CHECK(tavol_split(bank, size, back, 4, &count) == TAVOL_OK);
    CHECK(count == 3);
    /* The test on `count` keeps the loop off entries that a failed split did not fill. */
    for (k = 0; k < 3 && k < count; ++k) {
        CHECK(back[k].size == pieces[k].size);
        /* The pieces point into the bank and are no copies, so the bank has to outlive them. */
        CHECK(back[k].data == bank + back[k].offset);
        CHECK(memcmp(back[k].data, pieces[k].data, pieces[k].size) == 0);
    }
    /* The first piece starts right after the table, the next at 40 + 3 = 43 and the last at 43 + 5
       = 48. */
    CHECK(back[0].offset == 40 && back[1].offset == 43 && back[2].offset == 48);

    /* The last piece cut short: the two before it are given. */
    CHECK(tavol_split(bank, size - 1, back, 4, &count) == TAVOL_E_PIECE_PAST_END);
    CHECK(count == 2);
    CHECK(tavol_split(bank, 0, back, 4, &count) == TAVOL_E_TABLE_OVERRUN);
    CHECK(count == 0);

    /* Unused entries of the table hold 0, so a piece of size 0 would look like one of them;
       joining refuses it. */
    pieces[1].size = 0;
    CHECK(tavol_join(pieces, 3, bank, sizeof bank, &size) == TAVOL_E_PIECE_SIZE);
}

int main(void) {
    test_version();
    test_strerror();
    test_round_trip();
    test_check();
    test_strict_decode();
    test_split_join();
    /* Returns 1 and not the count: an exit status keeps only its low 8 bits, and 256 failures
       would read as 0. */
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("libtavol %s: the C interface works\n", tavol_version());
    return 0;
}
