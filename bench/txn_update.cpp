// N read-increment-save updates of the counter document {"n":N} through the
// JSON transaction: the system's side of bench/run_txn_bench.sh, doing what the
// anchor loop does (lock, read, write a new file, flush, rename, flush the
// directory).
//   usage: txn_update FILE N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Velora/Transaction/File/JSON.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    using namespace Velora::Transaction::File;
    TransactionOptions options;
    options.path = argv[1];
    const long n = std::atol(argv[2]);
    for (long i = 0; i < n; ++i) {
        auto t = JSON::create(options);
        Velora::Value& d = t->get_data();
        d.set("n", d.get("n").to_int() + 1);
        t->save_and_close_or_die();
    }
    return 0;
}
