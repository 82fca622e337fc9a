#pragma once
// The component methods that return a function, so that a `t-on-*` call of
// one (`t-on-click="protectedClick(props.onClick)"`) yields the handler.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace vesk {

// The name of the method that a handler value calls when the value is one
// call of `name(...)` or `this.name(...)`, else empty.
std::string called_method(std::string_view handler);

// The component classes of one module's JavaScript files (below `static`),
// read on the first question.
class HandlerFactories {
public:
    explicit HandlerFactories(std::filesystem::path module_dir) : dir(std::move(module_dir)) {}
    // Whether the component whose template is `template_name` has a method
    // `method` whose every return gives a function.
    bool returns_function(std::string_view template_name, std::string_view method);

private:
    void load();
    std::filesystem::path dir;
    bool loaded = false;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> by_template;
};

}  // namespace vesk
