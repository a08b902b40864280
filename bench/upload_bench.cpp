// One multipart body parsed by the form as it does a request's, read from a
// file: run by bench/run_upload_bench.sh (a large upload against `cat` of the
// same body into a file; bodies of many fields or file parts, their names
// repeated or distinct). Checks the number of uploads the form reports and
// prints the path of each; the script removes them.
//
//   CONTENT_LENGTH=<bytes> upload_bench <home directory> <body file> [uploads expected, default 1]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Velora/Form.h"
#include "Velora/Form/Uploads.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: CONTENT_LENGTH=<bytes> %s <home directory> <body file> [uploads]\n", argv[0]);
        return 2;
    }
    Velora::homedir = argv[1];
    int body = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (body < 0) {
        std::perror(argv[2]);
        return 2;
    }
    std::size_t expected = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 1;
    Velora::Form::ParseOptions options;
    options.input = body;
    Velora::Value form = Velora::Form::parseform(options).form;
    ::close(body);
    auto uploads = Velora::Form::Uploads::get_uploaded_files_ar(form);
    auto errors = Velora::Form::Uploads::get_errors(form);
    if (uploads.size() != expected || !errors.empty()) {
        std::fprintf(stderr, "upload_bench: expected %zu uploads, found %zu\n", expected, uploads.size());
        for (const auto& e : errors) std::fprintf(stderr, "  %s\n", e.to_string().c_str());
        return 1;
    }
    for (const auto& u : uploads)
        std::printf("%s\n", u.get(Velora::Form::Uploads::RECORD_PATH).to_string().c_str());
    return 0;
}
