// Start-up of the values-and-errors layer. Each layer has one such function;
// it starts the layers below first and may be called more than once. Every
// program calls the one of its top layer before anything else, so nothing a
// program relies on is registered only from a static initialiser (which a
// static link drops when nothing references its object file).
#pragma once

namespace Velora::Start {

void base_layer();

}  // namespace Velora::Start
