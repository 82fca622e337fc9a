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
        const bool patch_call = js::is_identifier(callee, "patch");
        const bool service_call = !patch_call && js::is_identifier(callee, "useService");
        auto add = js::MemberExpression::from(callee);
        const bool add_call = add && add->property() == "add";
        // The arguments only of the calls looked at: most calls are none of them.
        std::vector<js::Argument> args;
        if (patch_call || service_call || add_call) args = call.arguments();
        if (patch_call && args.size() >= 3 && js::string_value(args[1].node)) {
            Diagnostic& d = checker.report(patch_name, call.node.start(),
                                           "`patch()` takes no name since Odoo 17.0: `patch(target, extension)`");
            Edit edit;
            edit.start = args[1].node.start();
            edit.end = args[2].node.start();
            d.fix = Fix{"Remove the patch name", {edit}, true};
        }
        if (unpatch_imported && js::is_identifier(callee, "unpatch"))
            checker.report(unpatch, call.node.start(),
                           "`unpatch()` was removed in Odoo 17.0; call the function `patch()` returns");
        if (add_call && args.size() >= 2) {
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
        if (service_call && !args.empty() && is_string_literal(args[0].node, "rpc"))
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

const RuleBinding BINDINGS[] = {
    {"U1722", JsCheck{check_upgrade_js}},
    {"U1723", JsCheck{check_upgrade_js}},
    {"U1724", JsCheck{check_upgrade_js}},
    {"U1812", JsCheck{check_upgrade_js}},
    {"U1813", JsCheck{check_upgrade_js}},
};

}  // namespace

std::span<const RuleBinding> upgrade_js_rule_bindings() { return BINDINGS; }

}  // namespace vesk
