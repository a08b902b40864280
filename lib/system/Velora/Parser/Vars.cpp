/*
 * Gives the header's extern string its one definition and starting value.
 */
#include "Velora/Parser/Vars.h"

namespace Velora::Parser::Vars {

std::string file(INITIAL_FILE);

}  // namespace Velora::Parser::Vars
