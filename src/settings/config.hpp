#pragma once

namespace vesk {

// The configuration file's model (vesk.toml / [tool.vesk]).
struct VeskConfig {};

}  // namespace vesk
