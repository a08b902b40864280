// Helpers shared by the tests: scratch directories, whole files, child programs.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace VeloraTest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag = "velora");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void remove_tree(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content, int mode = 0644);
bool file_exists(const std::string& path);
// The names in a directory, without "." and "..".
std::set<std::string> dir_entries(const std::string& dir);

struct ProgramResult {
    int exit_status = -1;  // exit code, or -1 when killed by a signal
    int signal = 0;        // the terminating signal, if any
    std::string out;
    std::string err;
};

// Runs a program with exactly the given environment and standard input.
ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& input = "");

// Runs `body` in a forked child whose standard output and error are collected;
// the child exits with status 0 when `body` returns.
ProgramResult run_forked(const std::function<void()>& body);
// Runs `fn` in a forked child and returns what it returned (an error it raised
// comes back as "error: " and its text). For state the parent must not share
// or must not have changed: identity, session, host name, inherited pools.
std::string in_child(const std::function<std::string()>& fn);

// Makes the given system calls fail with `err` for the rest of this process
// (a seccomp filter): only for a forked child. False when the kernel refuses.
bool fail_syscalls(std::initializer_list<long> numbers, int err);

// The corpora shipped beside the repository.
std::string corpora_dir();
// The built CGI program.
std::string cgi_path();

}  // namespace VeloraTest
