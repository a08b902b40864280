/*
 * Gives tests throwaway directories, whole-file reads and writes, and child processes whose
 * results come back as values. run_program and run_forked both pass a closure to run_child, which
 * forks, feeds standard input and collects both output streams in one poll loop before it reaps
 * the child. in_child goes its own way: it carries one string back over a private pipe and leaves
 * the standard streams alone. fail_syscalls changes the calling process for good, so it belongs
 * inside a body given to run_forked or in_child.
 */
#include "support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace VeloraTest {

ScratchDir::ScratchDir(const std::string& tag) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With the tag "velora" and no TMPDIR the template is
    // /tmp/velora.XXXXXX.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tag + ".XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
    path_ = buf.data();
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

void remove_tree(const std::string& path) {
    std::error_code ec;
    // Make every directory writable first so that modes set by a test don't block removal.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows symbolic links, so links are skipped lest a target outside the tree change
        // its mode. The iterator opens a directory only on the next increment, by which time the
        // new mode is in force.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    // File system errors land in ec instead of being thrown, which matters because the ScratchDir
    // destructor calls this.
    std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& content, int mode) {
    // The mode counts only when the file is created, and the umask still trims it. An existing
    // file is emptied and keeps its mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each round continues at `done`. Empty content
    // skips the loop and leaves an empty file.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("write failed: " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

bool file_exists(const std::string& path) {
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {
// Forks; the child gets the pipes as its standard streams and runs `child`
// (exit status 127 if it returns). Collects the output and the exit status.
ProgramResult run_child(const std::function<void()>& child, const std::string& input) {
    // Close-on-exec drops the pipe ends at execve, while the dup2 copies on 0, 1 and 2 survive it.
    // An executed program that kept the write end of its own input would never see end of file.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // Text still buffered in stdio would be copied by fork and could turn up a second time in the
    // captured output.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        child();
        // Reached when execve fails, for example. _exit skips the exit handlers and static
        // destructors inherited from the parent.
        _exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    ProgramResult r;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With no input the pipe is closed at once, so a reading child gets end of file. Otherwise the
    // descriptor is non-blocking, because a blocked write here could deadlock with a child that is
    // itself blocked on a full output pipe.
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    } else {
        ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    // A program may answer and exit without reading all of its input: the
    // write then fails with EPIPE instead of ending the test with SIGPIPE.
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    bool out_open = true, err_open = true;
    char buf[65536];
    // Ends when both outputs reach end of file, not when the child exits: a grandchild that keeps
    // them open keeps the loop running.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        // Slots in fds for this round, or -1 for a stream already closed. With only output closed,
        // errors sit in slot 0 and input in slot 1.
        int oi = -1, ei = -1, ii = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; oi = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; ei = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; ii = n++; }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A bare POLLHUP must lead to a read too, since that read returning 0 is what marks the
        // stream as closed.
        if (oi >= 0 && fds[oi].revents) {
            ssize_t k = ::read(out_pipe[0], buf, sizeof buf);
            if (k > 0) r.out.append(buf, static_cast<std::size_t>(k)); else out_open = false;
        }
        if (ei >= 0 && fds[ei].revents) {
            ssize_t k = ::read(err_pipe[0], buf, sizeof buf);
            if (k > 0) r.err.append(buf, static_cast<std::size_t>(k)); else err_open = false;
        }
        if (ii >= 0 && fds[ii].revents) {
            ssize_t k = (fds[ii].revents & POLLOUT)
                            ? ::write(in_fd, input.data() + written, input.size() - written)
                            : -1;
            if (k > 0) written += static_cast<std::size_t>(k);
            // Closing after the last byte is what gives the child its end of file.
            if (k <= 0 || written == input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) ::close(in_fd);
    const timespec no_wait{0, 0};
    // A write that failed with EPIPE left SIGPIPE pending on this thread. It is taken here with a
    // zero timeout, since restoring the old mask would otherwise deliver it.
    while (::sigtimedwait(&pipe_set, nullptr, &no_wait) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only the field that applies is changed: exit code 3 gives 3 and signal 0, death by SIGKILL
    // gives -1 and 9.
    if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}
}  // namespace

std::set<std::string> dir_entries(const std::string& dir) {
    std::set<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) throw std::runtime_error("cannot list " + dir);
    while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.insert(n);
    }
    ::closedir(d);
    return out;
}

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input) {
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    // Pointers are taken only once env_strings is complete, because a push_back that reallocates
    // would leave them dangling. The same holds for arg_copy below.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = path;
    argv.push_back(prog.data());
    std::vector<std::string> arg_copy = args;
    for (auto& a : arg_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run_child([&] { ::execve(prog.c_str(), argv.data(), envp.data()); }, input);
}

ProgramResult run_forked(const std::function<void()>& body) {
    return run_child(
        [&] {
            body();
            // _exit does not flush stdio, so without this the text printed by `body` would be
            // lost.
            std::fflush(nullptr);
            _exit(0);
        },
        "");
}

std::string in_child(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("error: ") + e.what();
        } catch (...) {
            out = "error: unknown";
        }
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // End of file comes only when the last write end is closed, which is why the parent closed its
    // own copy first.
    while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

std::string corpora_dir() { return VELORA_CORPORA_DIR; }
std::string cgi_path() { return VELORA_CGI_PATH; }

bool fail_syscalls(std::initializer_list<long> numbers, int err) {
    std::vector<sock_filter> prog = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (long nr : numbers) {
        // Each number adds a pair: on a match control falls through to the errno return, otherwise
        // it skips that one instruction. Two numbers make six instructions with the load and the
        // final allow.
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(err) & SECCOMP_RET_DATA)));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    // Without no_new_privs the kernel demands CAP_SYS_ADMIN for installing a filter, so it is set
    // first.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

}  // namespace VeloraTest
