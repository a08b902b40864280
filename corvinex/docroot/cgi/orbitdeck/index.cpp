// The OrbitDeck dashboard-connection endpoint (CGI).
#include "Velora/BinCheck.h"

int main(int argc, char** argv) {
    // The endpoint's request handling lands here; until then the run ends with status 0.
    Velora::BinCheck::run(argc, argv, [] { return 0; });
}
