// The OrbitDeck dashboard-connection endpoint (CGI): the process's start and
// end are Velora::BinCheck's; the request is the endpoint's main flow.
#include <string>
#include <vector>

#include "Velora/BinCheck.h"
#include "Velora/Start/Connection.h"
#include "Velora/ZEZazuvodur/Endpoint.h"

int main(int argc, char** argv) {
    Velora::Start::connection_layer();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    Velora::BinCheck::run(argc, argv, [&arguments] { return Velora::ZEZazuvodur::Endpoint::main_flow(arguments); });
}
