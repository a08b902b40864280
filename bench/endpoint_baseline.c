/* The floor an OrbitDeck status request is measured against: a process that
 * stats one file and prints a fixed JSON reply, and nothing else. */
#include <stdio.h>
#include <sys/stat.h>

int main(int argc, char **argv) {
    struct stat st;
    if (argc > 1) (void)stat(argv[1], &st);
    fputs("Content-Type: application/json; charset=\"utf-8\"\r\n\r\n"
          "{\"metadata\":{\"result\":1,\"reason\":\"OK\",\"version\":1},"
          "\"data\":{\"supported\":1,\"connected\":0}}",
          stdout);
    return 0;
}
