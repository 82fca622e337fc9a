// patch() names, unpatch(), bare components in the field registry, the rpc
// service and the legacy Widget.
#include "rules/upgrade/js/rules.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "checker/checker.hpp"
#include "js/ast.hpp"
#include "platform/unicode.hpp"
#include "rules/xml/pattern.hpp"

namespace vesk {

namespace {

constexpr std::string_view RPC_MESSAGE =
    "The `rpc` service was removed in Odoo 18.0; `import { rpc } from \"@web/core/network/rpc\"`";

bool is_string_literal(js::Node node, std::string_view value) {
    auto s = js::string_value(node);
    return s && *s == value;
}

bool starts_uppercase(std::string_view name) {
    if (name.empty()) return false;
    unsigned char first = static_cast<unsigned char>(name[0]);
    if (first < 0x80) return first >= 'A' && first <= 'Z';
    static const xmlrules::Pattern upper(R"(\A\p{Lu})");
    return upper.matches(name);
}

constexpr std::string_view PATCH_MODULE = "@web/core/utils/patch";

// Whether a top-level import binds `unpatch` from the patch utility module
// (imports are hoisted, so their place in the file does not matter). Any other
// `unpatch` is the function `patch()` returned, the 17.0 idiom itself.
bool imports_unpatch(const js::Program& program) {
    for (js::Node statement : program.statements()) {
        auto decl = js::ImportDeclaration::from(statement);
        if (decl && decl->source() == PATCH_MODULE && decl->binds("unpatch")) return true;
    }
    return false;
}

struct UpgradeJsVisitor : js::Visitor {
    Checker& checker;
    bool unpatch_imported = false;
    // Registrations of a class expression (no name) or of an uppercase name,
    // reported after the walk unless the file binds that name to an object
    // literal: a descriptor, not a class.
    struct FieldRegistration {
        std::optional<std::string_view> name;
        std::uint32_t offset;
    };
    std::vector<FieldRegistration> registrations;
    std::unordered_set<std::string_view> object_names;
    const RuleDescriptor& patch_name = rule_by_code("U1722");
    const RuleDescriptor& unpatch = rule_by_code("U1723");
    const RuleDescriptor& field_registry = rule_by_code("U1724");
    const RuleDescriptor& rpc_service = rule_by_code("U1812");
    const RuleDescriptor& legacy_widget = rule_by_code("U1813");

    explicit UpgradeJsVisitor(Checker& c) : checker(c) {}

    void import_declaration(const js::ImportDeclaration& decl) override {
        std::string source = decl.source();
        if (source == PATCH_MODULE) {
            if (decl.binds("unpatch"))
                checker.report(unpatch, decl.node.start(),
                               "`unpatch` was removed from `@web/core/utils/patch` in Odoo 17.0");
        } else if (source == "@web/legacy/js/core/widget") {
            checker.report(legacy_widget, decl.node.start(),
                           "The legacy `Widget` was removed in Odoo 18.0; rewrite it as an OWL component");
        }
    }

    void call(const js::CallExpression& call) override {
        js::Node callee = call.callee();
        // Only the calls of three names and of `.add` read their arguments.
        std::optional<std::string_view> name = js::identifier_name(callee.unwrap());
        auto add = js::MemberExpression::from(callee);
        if (add && add->property() != "add") add.reset();
        if (!add && name != "patch" && name != "unpatch" && name != "useService") return;
        std::vector<js::Argument> args = call.arguments();
        if (name == "patch" && args.size() >= 3 && js::string_value(args[1].node)) {
            Diagnostic& d = checker.report(patch_name, call.node.start(),
                                           "`patch()` takes no name since Odoo 17.0: `patch(target, extension)`");
            Edit edit;
            edit.start = args[1].node.start();
            edit.end = args[2].node.start();
            d.fix = Fix{"Remove the patch name", {edit}, true};
        }
        if (unpatch_imported && name == "unpatch")
            checker.report(unpatch, call.node.start(),
                           "`unpatch()` was removed in Odoo 17.0; call the function `patch()` returns");
        if (add && args.size() >= 2) {
            auto category = js::CallExpression::from(add->object());
            if (category) {
                auto member = js::MemberExpression::from(category->callee());
                auto cat_args = category->arguments();
                if (member && member->property() == "category" && !cat_args.empty() &&
                    is_string_literal(cat_args[0].node, "fields")) {
                    js::Node value = args[1].node;
                    if (value.kind() == js::NodeKind::Class)
                        registrations.push_back({std::nullopt, call.node.start()});
                    else if (auto name = js::identifier_name(value); name && starts_uppercase(*name))
                        registrations.push_back({name, call.node.start()});
                }
            }
        }
        if (name == "useService" && !args.empty() && is_string_literal(args[0].node, "rpc"))
            checker.report(rpc_service, call.node.start(), std::string(RPC_MESSAGE));
    }

    void variable_declarator(const js::VariableDeclarator& declarator) override {
        auto name = declarator.identifier();
        js::Node init = declarator.init();
        if (name && init && init.unwrap().kind() == js::NodeKind::Object) object_names.insert(*name);
    }

    void finish() {
        for (const FieldRegistration& r : registrations)
            if (!r.name || !object_names.contains(*r.name))
                checker.report(field_registry, r.offset,
                               "The field registry takes a descriptor since Odoo 17.0: `{component: ..., "
                               "supportedTypes: [...]}`");
    }

    void member(const js::MemberExpression& member) override {
        if (member.property() != "rpc") return;
        js::Node object = member.object();
        auto inner = js::MemberExpression::from(object);
        if ((inner && inner->property() == "services") || js::is_identifier(object, "services"))
            checker.report(rpc_service, member.node.start(), std::string(RPC_MESSAGE));
    }
};

}  // namespace

void check_upgrade_js(const JsRuleContext& ctx, Checker& checker) {
    UpgradeJsVisitor visitor(checker);
    visitor.unpatch_imported = imports_unpatch(ctx.program);
    js::visit(ctx.program, visitor);
    visitor.finish();
}

namespace {

// The gates: texts a finding cannot do without. Names the rules compare raw (identifiers, property
// names, keywords) must be spelled out; a string literal's value may also hide behind an escape.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool has_escape(std::string_view text) { return has(text, "\\"); }

bool ascii_identifier_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '\\';
}

// A call of the identifier `patch`: the name stands alone, and only blanks, a comment or a closing
// parenthesis come before `(` or `?.(`. A byte beyond ASCII may be a blank or part of a longer name;
// either way the text is kept.
bool may_name_patch(std::string_view text) {
    constexpr std::string_view name = "patch";
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        if (at > 0 && ascii_identifier_byte(text[at - 1])) continue;
        std::size_t next = at + name.size();
        while (next < text.size() && (text[next] == ' ' || (text[next] >= '\t' && text[next] <= '\r'))) ++next;
        if (next == text.size()) break;
        char c = text[next];
        if (next == at + name.size() && ascii_identifier_byte(c)) continue;
        if (c == '(' || c == ')' || c == '?' || c == '/' || c == '<' || c == '-' || static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}
bool may_unpatch(std::string_view text) { return has(text, "unpatch"); }
bool may_register_field(std::string_view text) {
    return has(text, "category") && has(text, "add") && (has(text, "fields") || has_escape(text));
}
bool may_use_rpc(std::string_view text) { return has(text, "rpc") || (has(text, "useService") && has_escape(text)); }
bool may_import_widget(std::string_view text) {
    return has(text, "import") && (has(text, "@web/legacy/js/core/widget") || has_escape(text));
}

const RuleBinding JS_UPGRADE_BINDINGS[] = {
    {"U1722", JsCheck{check_upgrade_js}, nullptr, may_name_patch},
    {"U1723", JsCheck{check_upgrade_js}, nullptr, may_unpatch},
    {"U1724", JsCheck{check_upgrade_js}, nullptr, may_register_field},
    {"U1812", JsCheck{check_upgrade_js}, nullptr, may_use_rpc},
    {"U1813", JsCheck{check_upgrade_js}, nullptr, may_import_widget},
};

}  // namespace

std::span<const RuleBinding> upgrade_js_rule_bindings() { return JS_UPGRADE_BINDINGS; }

}  // namespace vesk
