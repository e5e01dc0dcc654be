/* split_baseline BANK...: the plainest splitter of the bank format: reads
   each bank whole and writes each piece with one open, one write and one
   close. No listing, no checks beyond what keeps it in bounds. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        int fd = open(argv[a], O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0)
            return 1;
        size_t n = (size_t)st.st_size;
        unsigned char* b = malloc(n ? n : 1);
        if (read(fd, b, n) != (ssize_t)n)
            return 1;
        close(fd);
        char base[4096];
        snprintf(base, sizeof base, "%s", argv[a]);
        char* dot = NULL;
        for (char* p = base; *p; ++p)
            if (*p == '.')
                dot = p;
        if (dot)
            *dot = 0;
        size_t table = 0, offset = 40;
        for (int k = 0; table + 2 <= n; ++k, table += 2) {
            size_t size = (size_t)b[table] << 8 | b[table + 1];
            if (size == 0 || offset + size > n)
                break;
            char name[4200];
            snprintf(name, sizeof name, "%s.%03d", base, k);
            int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (out < 0 || write(out, b + offset, size) != (ssize_t)size || close(out) != 0)
                return 1;
            offset += size;
            if (offset >= n)
                break;
        }
        free(b);
    }
    return 0;
}
