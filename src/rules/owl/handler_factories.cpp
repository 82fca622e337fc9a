/*
 * Works out which component methods hand back a function and answers by template name, so that a
 * handler calling one can be accepted. The first lookup with non-empty names walks the module's
 * `static` folder and parses the JavaScript files that may name a template. For each file, the
 * function-returning methods of its classes and the links from templates to classes are collected
 * separately, then joined into the map shared by later lookups. The join is made per file, so a
 * template counts only when its class is in the same file. Apart from this, a handler's text is
 * parsed to get the method name to look up.
 */
#include "rules/owl/handler_factories.hpp"

#include <optional>
#include <vector>

#include "index/file_walks.hpp"
#include "js/ast.hpp"
#include "js/tree.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"

namespace vesk {

namespace {

// Marks the nodes at which the search for `return` must stop, because a `return` below them
// belongs to another function. Classes are included since their bodies hold only code of their
// own.
bool is_function_node(js::Node n) {
    switch (n.kind()) {
        case js::NodeKind::ArrowFunction:
        case js::NodeKind::FunctionExpression:
        case js::NodeKind::FunctionDeclaration:
        case js::NodeKind::GeneratorFunction:
        case js::NodeKind::GeneratorFunctionDeclaration:
        case js::NodeKind::MethodDefinition:
        case js::NodeKind::Class:
        case js::NodeKind::ClassDeclaration:
            return true;
        default:
            return n.type() == "method_definition";
    }
}

// A function expression, an arrow function or a `.bind(...)` call.
bool gives_function(js::Node value) {
    value = value.unwrap();
    if (value.kind() == js::NodeKind::ArrowFunction || value.kind() == js::NodeKind::FunctionExpression) return true;
    auto call = js::CallExpression::from(value);
    // Any call of a property named `bind` counts, whatever object it is called on.
    if (!call) return false;
    auto member = js::MemberExpression::from(call->callee());
    return member && member->property() == "bind";
}

// A plain method (neither async nor a generator) with at least one
// `return`, each of which returns a function.
bool method_returns_function(js::Node method) {
    // Calling an async method yields a promise and calling a generator yields an iterator, so the
    // caller would not receive the function even if the body returns one.
    if (method.has_token("async", js::Field::Name) || method.has_token("*", js::Field::Name)) return false;
    js::Node body = method.field(js::Field::Body);
    if (!body) return false;
    // Both flags are needed: `all` alone would accept a method without any `return`, whose call
    // gives undefined.
    bool any = false, all = true;
    js::walk(body, [&](js::Node n) {
        if (n == body) return js::Walk::Into;
        if (is_function_node(n)) return js::Walk::Skip;
        if (n.type() != "return_statement") return js::Walk::Into;
        std::vector<js::Node> value = n.children();
        any = true;
        // A bare `return;` has no child and disqualifies the method, as does a value not
        // recognised as a function; one such `return` settles the answer, so the walk stops.
        if (value.empty() || !gives_function(value.front())) {
            all = false;
            return js::Walk::Stop;
        }
        return js::Walk::Skip;
    });
    return any && all;
}

// Methods and template links are kept apart until the whole file is read, because an assignment
// `X.template = "..."` can stand anywhere relative to the class.
struct FileClasses {
    // Class name (empty for an anonymous class) to its function-returning methods.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> methods;
    // Template name to class name: `static template = "..."`, `X.template = "..."`.
    std::vector<std::pair<std::string, std::string>> templates;
};

// A file names a class's template as the property `template`; a string key may spell it with escapes.
// Without one, it adds nothing and is not parsed.
bool may_name_a_template(std::string_view text) {
    return text.find("template") != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

void read_classes(const js::Program& program, FileClasses& out) {
    js::walk(program.root(), [&](js::Node n) {
        if (auto cls = js::ClassNode::from(n)) {
            std::string name(cls->name() ? cls->name().text() : std::string_view());
            // Classes of the same name in one file share a set. Anonymous classes gather under the
            // empty name, which the template links below do not use.
            auto& methods = out.methods[name];
            for (const js::ClassElement& el : cls->elements()) {
                auto key = el.key.static_name();
                if (!key) continue;
                // Static methods are left out because a handler calls the method on the component
                // instance.
                if (el.kind == js::ElementKind::Method && !el.is_static && method_returns_function(el.node))
                    methods.insert(*key);
                if (el.kind == js::ElementKind::Property && el.is_static && *key == "template" && el.string &&
                    !name.empty())
                    out.templates.emplace_back(*el.string, name);
            }
        } else if (n.kind() == js::NodeKind::AssignmentExpression) {
            std::vector<js::Node> sides = n.children();
            if (sides.size() != 2) return js::Walk::Into;
            auto member = js::MemberExpression::from(sides[0]);
            auto value = js::string_value(sides[1].unwrap());
            if (!member || member->property() != "template" || !value) return js::Walk::Into;
            // The object must be a plain identifier, since that name is matched against the class
            // names of the file.
            if (auto object = js::identifier_name(member->object())) out.templates.emplace_back(*value, *object);
        }
        // Descending everywhere also finds classes nested in functions, calls or other classes.
        return js::Walk::Into;
    });
}

}  // namespace

// Parses the value as a program and accepts exactly one expression statement that is a call:
// `save(item)` and `this.save(item)` both give `save`. Two statements, an optional call or a call
// on another object, such as `props.save()`, give an empty string, which the lookup answers with
// false.
std::string called_method(std::string_view handler) {
    js::Program program = js::Program::parse(handler);
    if (!program.ok()) return {};
    std::vector<js::Node> statements = program.statements();
    if (statements.size() != 1 || statements[0].kind() != js::NodeKind::ExpressionStatement) return {};
    std::vector<js::Node> inner = statements[0].children();
    if (inner.size() != 1) return {};
    auto call = js::CallExpression::from(inner[0]);
    if (!call || call->optional()) return {};
    js::Node callee = call->callee();
    if (auto name = js::identifier_name(callee)) return std::string(*name);
    auto member = js::MemberExpression::from(callee);
    if (member && !member->optional() && member->object().unwrap().kind() == js::NodeKind::This)
        return std::string(member->property());
    return {};
}

void HandlerFactories::load() {
    // Set before the walk, so a module that yields nothing is not searched again at each question.
    loaded = true;
    std::filesystem::path root = dir / "static";
    std::vector<std::filesystem::path> files;
    walk_tree(root, [&](const WalkEntry& e) {
        // The callback's result tells the walk whether to enter a folder: symlinks are neither
        // followed nor read, and folders named `lib` are left out.
        if (e.is_symlink) return false;
        if (e.is_dir) return std::filesystem::path(e.name()) != "lib";
        if (std::filesystem::path(e.name()).extension() == ".js") files.push_back(e.path());
        return false;
    });
    for (const auto& path : files) {
        auto text = fs::read_file(path);
        if (!text || !unicode::is_valid_utf8(*text) || !may_name_a_template(*text)) continue;
        js::Program program = js::Program::parse(*text);
        FileClasses classes;
        read_classes(program, classes);
        for (const auto& [tmpl, cls] : classes.templates) {
            auto it = classes.methods.find(cls);
            // When several classes or files name the same template, their methods are merged, so a
            // match in one of them is enough.
            if (it != classes.methods.end()) by_template[tmpl].insert(it->second.begin(), it->second.end());
        }
    }
}

bool HandlerFactories::returns_function(std::string_view template_name, std::string_view method) {
    // Testing for empty names first avoids reading the JavaScript files for a handler that is not
    // a single method call.
    if (template_name.empty() || method.empty()) return false;
    if (!loaded) load();
    auto it = by_template.find(template_name);
    return it != by_template.end() && it->second.count(method);
}

}  // namespace vesk
