/* A build step written in C that prints through stdio as such tools do: line-buffered into a
 * terminal, block-buffered into a pipe. Each line carries the moment it was printed
 * (CLOCK_MONOTONIC, in seconds), so that a test can tell how late it reached the terminal.
 *   stdio_step lines N        N lines, one a second
 *   stdio_step prompt FILE    a prompt without a line end, then the answer read into FILE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "lines") == 0) {
        int n = atoi(argv[2]);
        for (int i = 1; i <= n; ++i) {
            printf("stdio line %d at %.3f\n", i, now());
            if (i < n) sleep(1);
        }
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "prompt") == 0) {
        char answer[256];
        printf("Tên bản build > ");
        if (!fgets(answer, sizeof answer, stdin)) return 3;
        FILE* f = fopen(argv[2], "w");
        if (!f) return 4;
        fputs(answer, f);
        fclose(f);
        printf("đã nhận %s", answer);
        return 0;
    }
    fprintf(stderr, "usage: stdio_step lines N | prompt FILE\n");
    return 2;
}
