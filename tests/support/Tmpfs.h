// A small tmpfs mounted over a test's directory, for failures of a full disk.
#pragma once

#include <cstddef>
#include <string>

namespace VeloraTest {

// Mounts a tmpfs of `bytes` (whole pages) on `dir`, made when missing, for the
// life of the object; unmounts it afterwards. Mounting needs root: when the
// kernel refuses, mounted() is false and refusal() says why (tests skip then).
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& dir, std::size_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const noexcept { return mounted_; }
    const std::string& refusal() const noexcept { return refusal_; }
    const std::string& dir() const noexcept { return dir_; }

    // Fills the file system with one file until `pages_left` pages of it are
    // free (0: not one byte more can be written). Safe to call from a thread
    // of a server the code under test is talking to.
    void fill(std::size_t pages_left = 0);
    // Removes the filling.
    void drain();
    // Free pages now.
    std::size_t free_pages() const;

private:
    std::string dir_;
    std::string filler_;
    bool mounted_ = false;
    std::string refusal_;
};

}  // namespace VeloraTest
