/* copy_sync IN OUT: copies IN to the new file OUT and flushes it and its
 * folder to disk, as a program must that means its copy to survive a power
 * cut: cp with the flush that tavolext makes, the floor for a durable
 * replacement. */
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (in < 0 || out < 0)
        return 1;
    static char buffer[1 << 19];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, (size_t)(n - done));
            if (w <= 0)
                return 1;
            done += w;
        }
    }
    if (fsync(out) != 0 || close(out) != 0)
        return 1;
    char* path = strdup(argv[2]);
    int dir = open(dirname(path), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0)
        return 1;
    return 0;
}
