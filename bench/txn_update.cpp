// N read-increment-write updates of the counter {"n":...} in FILE, each one
// JSON transaction: the program that run_txn_bench.sh runs K copies of beside
// the same loop written with flock and rename.
//   usage: txn_update FILE N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Velora/Transaction/File/JSON.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: txn_update FILE N\n", stderr);
        return 2;
    }
    using namespace Velora::Transaction::File;
    TransactionOptions options;
    options.path = argv[1];
    options.permissions = 0600;
    long n = std::atol(argv[2]);
    for (long i = 0; i < n; ++i) {
        auto t = JSON::create(options);
        Velora::Value& d = t->get_data();
        if (!d.is_map()) d = Velora::Value::map();
        d.set("n", d.get("n").to_int() + 1);
        t->save_and_close_or_die();
    }
    return 0;
}
