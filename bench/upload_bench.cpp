// One multipart upload read from standard input into its temporary file, as
// the form does it for a request: run by bench/run_upload_bench.sh against
// `cat` of the same body into a file. Prints the upload's size and removes it.
//
//   CONTENT_LENGTH=<bytes> upload_bench <home directory> < body
#include <unistd.h>

#include <cstdio>

#include "Velora/Form.h"
#include "Velora/Form/Uploads.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: CONTENT_LENGTH=<bytes> %s <home directory> < body\n", argv[0]);
        return 2;
    }
    Velora::homedir = argv[1];
    Velora::Value form = Velora::Form::parseform();
    auto uploads = Velora::Form::Uploads::get_uploaded_files_ar(form);
    if (uploads.size() != 1) {
        std::fprintf(stderr, "upload_bench: expected one upload, found %zu\n", uploads.size());
        for (const auto& e : Velora::Form::Uploads::get_errors(form)) std::fprintf(stderr, "  %s\n", e.to_string().c_str());
        return 1;
    }
    std::string path = uploads[0].get(Velora::Form::Uploads::RECORD_PATH).to_string();
    std::printf("%s\n", path.c_str());
    return 0;
}
