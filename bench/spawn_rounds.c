/* Times whole programs the way a web server starts a CGI: each one spawned
 * directly (posix_spawn, its environment given to the spawn itself, no shell
 * or `env` in between), standard input and output on /dev/null, from the
 * spawn to the end of its wait. The commands of a plan are run in interleaved
 * rounds: within a round, run i runs every command once, starting at command
 * i mod n, so that no command always follows the same one. A command may
 * have a preparation (an untimed program run before each of its timed runs),
 * and may run as several copies at once (timed until the last one ends).
 *
 *   spawn_rounds PLAN ROUNDS RUNS WARMUP
 *
 * PLAN holds one line per item ("name NAME" starts a command):
 *   name NAME    env K=V    arg ARG    prep ARG    copies K
 * (arg and prep lines give argv in order; arg's first is the program's path).
 * Each timed run prints one line:
 *   ROUND NAME SECONDS MINOR_FAULTS MAJOR_FAULTS USER_S SYSTEM_S
 * (faults and times summed over the copies). A command that exits other than
 * 0 ends the whole run with status 1. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MAX_CMDS = 32, MAX_ARGS = 64 };

struct list {
    char *v[MAX_ARGS + 1];
    int n;
};

struct cmd {
    char *name;
    struct list env, arg, prep;
    int copies;
};

static struct cmd cmds[MAX_CMDS];
static int ncmds;

static void add(struct list *l, const char *s) {
    if (l->n == MAX_ARGS) {
        fprintf(stderr, "spawn_rounds: too many items\n");
        exit(2);
    }
    l->v[l->n++] = strdup(s);
    l->v[l->n] = NULL;
}

static void read_plan(const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) {
        perror(path);
        exit(2);
    }
    char line[8192];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = 0;
        char *sp = strchr(line, ' ');
        if (!sp) continue;
        *sp = 0;
        const char *v = sp + 1;
        if (strcmp(line, "name") == 0) {
            if (ncmds == MAX_CMDS) {
                fprintf(stderr, "spawn_rounds: too many commands\n");
                exit(2);
            }
            cmds[ncmds++].name = strdup(v);
            continue;
        }
        if (!ncmds) continue;
        struct cmd *c = &cmds[ncmds - 1];
        if (strcmp(line, "env") == 0) add(&c->env, v);
        else if (strcmp(line, "arg") == 0) add(&c->arg, v);
        else if (strcmp(line, "prep") == 0) add(&c->prep, v);
        else if (strcmp(line, "copies") == 0) c->copies = atoi(v);
    }
    fclose(f);
}

static posix_spawn_file_actions_t quiet;

/* Runs `copies` copies of argv with envp at once; the worst exit status, the
 * summed resource use and the wall seconds until the last one ended. */
static int run(char *const *argv, char *const *envp, int copies, struct rusage *ru, double *seconds) {
    struct timespec a, b;
    pid_t pids[256];
    if (copies < 1) copies = 1;
    if (copies > 256) return -1;
    memset(ru, 0, sizeof *ru);
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < copies; i++) {
        int rc = posix_spawn(&pids[i], argv[0], &quiet, NULL, argv, envp);
        if (rc != 0) {
            fprintf(stderr, "spawn_rounds: %s: %s\n", argv[0], strerror(rc));
            return -1;
        }
    }
    int worst = 0;
    for (int i = 0; i < copies; i++) {
        int status;
        struct rusage one;
        while (wait4(pids[i], &status, 0, &one) < 0)
            if (errno != EINTR) return -1;
        int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (rc > worst) worst = rc;
        ru->ru_minflt += one.ru_minflt;
        ru->ru_majflt += one.ru_majflt;
        timeradd(&ru->ru_utime, &one.ru_utime, &ru->ru_utime);
        timeradd(&ru->ru_stime, &one.ru_stime, &ru->ru_stime);
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    *seconds = (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
    return worst;
}

static void once(int round, int i, int timed) {
    static char *no_env[] = {NULL};
    struct cmd *c = &cmds[i];
    struct rusage ru;
    double s;
    if (c->prep.n && run(c->prep.v, environ, 1, &ru, &s) != 0) {
        fprintf(stderr, "spawn_rounds: the preparation of %s failed\n", c->name);
        exit(1);
    }
    int rc = run(c->arg.v, c->env.n ? c->env.v : no_env, c->copies, &ru, &s);
    if (rc != 0) {
        fprintf(stderr, "spawn_rounds: %s exited with %d\n", c->name, rc);
        exit(1);
    }
    if (timed)
        printf("%d %s %.9f %ld %ld %.6f %.6f\n", round, c->name, s, ru.ru_minflt, ru.ru_majflt,
               (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6,
               (double)ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6);
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s PLAN ROUNDS RUNS WARMUP\n", argv[0]);
        return 2;
    }
    read_plan(argv[1]);
    const int rounds = atoi(argv[2]), runs = atoi(argv[3]), warmup = atoi(argv[4]);
    for (int i = 0; i < ncmds; i++)
        if (!cmds[i].arg.n) {
            fprintf(stderr, "spawn_rounds: %s has no program\n", cmds[i].name);
            return 2;
        }
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (int r = 1; r <= rounds; r++) {
        for (int w = 0; w < warmup; w++)
            for (int i = 0; i < ncmds; i++) once(r, i, 0);
        for (int k = 0; k < runs; k++)
            for (int j = 0; j < ncmds; j++) once(r, (j + k) % ncmds, 1);
        fflush(stdout);
    }
    return 0;
}
