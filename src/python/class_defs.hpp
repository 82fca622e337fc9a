#pragma once
#include <vector>

#include "python/ast.hpp"

namespace vesk::py {

// Every class statement of the list at any depth, in walk order (a class
// before the classes nested in it).
std::vector<const ClassDef*> collect_class_defs(Body body);

}  // namespace vesk::py
