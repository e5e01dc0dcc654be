/* png_raw DEPTH OUT BYTES < NAMES: the pixels of the PNG files named on
 * standard input (one a line, in that order), decoded by libpng and written
 * back to back to OUT without any header, from the first file again where
 * they run out, until OUT holds BYTES bytes: the raw images a game keeps.
 *
 * DEPTH 8: one byte a pixel, the palette index for palette images, grey for
 * the others (colour turned to grey by libpng). DEPTH 24: red, green and
 * blue, a palette or grey expanded. Alpha is dropped and 16-bit samples
 * are cut to 8. A file libpng refuses is skipped. */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct sink {
    FILE* out;
    unsigned long long left;
};

/* A refused file is skipped without a word: the input is what the machine
 * happens to hold. */
static void quiet_error(png_structp png, png_const_charp message) {
    (void)message;
    png_longjmp(png, 1);
}

static void quiet_warning(png_structp png, png_const_charp message) {
    (void)png;
    (void)message;
}

/* Asks libpng for the pixel layout DEPTH wants. */
static void set_layout(png_structp png, png_infop info, int depth) {
    int type = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16)
        png_set_strip_16(png);
    png_set_strip_alpha(png);
    if (depth == 8) {
        if (type == PNG_COLOR_TYPE_PALETTE)
            png_set_packing(png);
        else if (type & PNG_COLOR_MASK_COLOR)
            png_set_rgb_to_gray_fixed(png, 1, -1, -1);
        else
            png_set_expand_gray_1_2_4_to_8(png);
    } else {
        if (type == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        if (!(type & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        if (png_get_bit_depth(png, info) < 8)
            png_set_expand(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

/* Decodes one file into the sink. 0 on success or a refused file, -1 when
 * the output cannot be written. */
static int decode(const char* name, int depth, struct sink* s) {
    FILE* in = fopen(name, "rb");
    if (!in)
        return 0;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, quiet_error, quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    unsigned char* volatile pixels = NULL;
    png_bytep* volatile rows = NULL;
    volatile int status = 0;
    if (!info || setjmp(png_jmpbuf(png)))
        goto done;
    png_init_io(png, in);
    png_read_info(png, info);
    set_layout(png, info, depth);
    size_t stride = png_get_rowbytes(png, info), height = png_get_image_height(png, info);
    if (stride != png_get_image_width(png, info) * (size_t)(depth / 8))
        goto done;
    pixels = malloc(stride * height);
    rows = malloc(height * sizeof *rows);
    if (!pixels || !rows)
        goto done;
    for (size_t y = 0; y < height; ++y)
        rows[y] = pixels + y * stride;
    png_read_image(png, rows);
    size_t n = stride * height < s->left ? stride * height : (size_t)s->left;
    if (fwrite(pixels, 1, n, s->out) != n)
        status = -1;
    s->left -= n;
done:
    png_destroy_read_struct(&png, &info, NULL);
    free(rows);
    free(pixels);
    fclose(in);
    return status;
}

int main(int argc, char** argv) {
    if (argc != 4 || (strcmp(argv[1], "8") && strcmp(argv[1], "24"))) {
        fprintf(stderr, "usage: png_raw 8|24 OUT BYTES < NAMES\n");
        return 2;
    }
    size_t count = 0, cap = 0;
    char **names = NULL, line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        if (count == cap && !(names = realloc(names, (cap = cap * 2 + 64) * sizeof *names)))
            return 1;
        names[count++] = strdup(line);
    }
    struct sink s = {fopen(argv[2], "wb"), strtoull(argv[3], NULL, 10)};
    if (!s.out || count == 0)
        return 1;
    int depth = atoi(argv[1]);
    while (s.left > 0) {
        unsigned long long before = s.left;
        for (size_t k = 0; k < count && s.left > 0; ++k)
            if (decode(names[k], depth, &s) < 0)
                return 1;
        if (s.left == before)
            return 1; /* no file gave a pixel */
    }
    return fclose(s.out) == 0 ? 0 : 1;
}
