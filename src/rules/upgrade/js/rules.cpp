// patch() names and the `this._super` left in patches, unpatch(), bare components
// in the field registry, the rpc service and the legacy Widget.
#include "rules/upgrade/js/rules.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// ---- `this._super` in a patch's extension ----

// Since 17.0 `patch()` gives the extension the patched object's original properties as its
// prototype: a method reaches the one it overrides through `super`, and `this._super` is undefined.
constexpr std::string_view SUPER_UNDEFINED = "`this._super` is undefined in a patch since Odoo 17.0; ";

// What the `this._super` uses of one extension come to: rewrites, and uses left by hand with
// their advice.
struct SuperUses {
    std::vector<Edit> rewrites;
    struct Manual {
        std::uint32_t offset;
        std::string message;
    };
    std::vector<Manual> manual;
};

bool is_patch_call(const js::CallExpression& call) { return js::is_identifier(call.callee().unwrap(), "patch"); }

bool is_named_patch(const std::vector<js::Argument>& args) {
    return args.size() >= 3 && js::string_value(args[1].node).has_value();
}

// The extension objects of a file's calls of `patch`: the third argument when the second is the
// name, else the second of exactly two; an object literal, or a name the file surely binds to one
// (`const Ext = {...}; patch(Target.prototype, Ext)`). An object that several calls pass is
// scanned for `this._super` once, by its owner: the first of them with a name, whose fix rewrites
// the uses, else the first.
class PatchExtensions {
public:
    explicit PatchExtensions(const js::Program& program) {
        if (program.source().find("patch") == std::string_view::npos) return;
        std::optional<js::Bindings> bindings;
        js::walk(program.root(), [&](js::Node node) {
            auto call = js::CallExpression::from(node);
            if (!call || !is_patch_call(*call)) return js::Walk::Into;
            auto args = call->arguments();
            bool named = is_named_patch(args);
            js::Node argument = named ? args[2].node : args.size() == 2 ? args[1].node : js::Node();
            if (!argument || argument.kind() == js::NodeKind::SpreadElement) return js::Walk::Into;
            js::Node value = argument.unwrap();
            if (value.kind() == js::NodeKind::Identifier) {
                if (!bindings) bindings.emplace(program.root());
                auto declarator = bindings->sole_declarator(value);
                value = declarator ? declarator->init().unwrap() : js::Node();
            }
            auto object = js::ObjectLiteral::from(value);
            if (!object) return js::Walk::Into;
            calls_.emplace(key(call->node), key(object->node));
            auto [owner, fresh] = objects_.try_emplace(key(object->node), Owner{*object, key(call->node), named});
            if (!fresh && named && !owner->second.named) owner->second = Owner{*object, key(call->node), true};
            return js::Walk::Into;
        });
    }

    struct Extension {
        js::ObjectLiteral object;
        bool owned;  // whether this call scans it
    };

    std::optional<Extension> of(const js::CallExpression& call) const {
        auto found = calls_.find(key(call.node));
        if (found == calls_.end()) return std::nullopt;
        const Owner& owner = objects_.at(found->second);
        return Extension{owner.object, owner.call == found->first};
    }

    // Whether `node` is the extension object of a call of `patch`.
    bool holds(js::Node node) const {
        return node.kind() == js::NodeKind::Object && objects_.contains(key(node));
    }

private:
    static std::uint64_t key(js::Node node) { return std::uint64_t{node.start()} << 32 | node.end(); }

    struct Owner {
        js::ObjectLiteral object;
        std::uint64_t call;
        bool named;
    };
    std::unordered_map<std::uint64_t, std::uint64_t> calls_;  // call -> its extension object
    std::unordered_map<std::uint64_t, Owner> objects_;
};

bool ascii_identifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    return true;
}

// How `super` names a method's key: `.name` or `[key]`; none for a computed key.
std::optional<std::string> super_member(const js::ClassKey& key) {
    if (key.computed) return std::nullopt;
    switch (key.kind) {
        case js::KeyKind::Identifier:
            return "." + std::string(key.node.text());
        case js::KeyKind::String:
            if (auto value = js::string_value(key.node); value && ascii_identifier(*value)) return "." + *value;
            return "[" + std::string(key.node.text()) + "]";
        case js::KeyKind::Number:
            return "[" + std::string(key.node.text()) + "]";
        default:
            return std::nullopt;
    }
}

bool is_this(js::Node node) { return node.kind() == js::NodeKind::This; }

bool is_this_super(js::Node node) {
    auto member = js::MemberExpression::from(node);
    return member && !member->optional() && member->property() == "_super" && is_this(member->object());
}

// Collects the `this._super` uses of one extension. `rewrite` says whether those that can become
// `super` calls are rewritten (a patch the name fix changes) or reported by hand like the rest.
class SuperScan {
public:
    SuperScan(bool rewrite, const PatchExtensions& extensions) : rewrite_(rewrite), extensions_(extensions) {}

    SuperUses run(const js::ObjectLiteral& extension) {
        for (const js::ObjectMember& member : extension.members()) {
            std::optional<std::string> name = member.key.static_name();
            std::string shown = name ? "`" + *name + "`" : std::string("it");
            switch (member.kind) {
                case js::ObjectMemberKind::Method:
                    if (auto via = super_member(member.key)) {
                        scan(member.value, Scope{*via, {}});
                    } else {
                        scan(member.value, Scope{std::nullopt, "call the overridden method through `super` by hand"});
                    }
                    break;
                case js::ObjectMemberKind::Getter:
                case js::ObjectMemberKind::Setter:
                    scan(member.value,
                         Scope{std::nullopt, "read or set the overridden accessor through `super` by hand"});
                    break;
                case js::ObjectMemberKind::Property: {
                    js::NodeKind kind = member.value.unwrap().kind();
                    bool function = kind == js::NodeKind::FunctionExpression || kind == js::NodeKind::GeneratorFunction;
                    std::string advice =
                        function ? "write " + shown + " as a method, `" + name.value_or("name") +
                                       "(...) {...}`, to call the overridden one through `super`"
                                 : "use `super` in a method written `name(...) {...}`";
                    scan(member.value.unwrap(), Scope{std::nullopt, std::move(advice)});
                    break;
                }
                default:
                    break;
            }
        }
        return std::move(uses_);
    }

private:
    struct Scope {
        std::optional<std::string> member;  // `.name` of `super.name`; none where `super` cannot go
        std::string advice;                 // for a use left by hand where `super` cannot go
    };

    static bool rebinds_this(js::NodeKind kind) {
        return kind == js::NodeKind::FunctionExpression || kind == js::NodeKind::GeneratorFunction ||
               kind == js::NodeKind::FunctionDeclaration || kind == js::NodeKind::GeneratorFunctionDeclaration ||
               kind == js::NodeKind::MethodDefinition;
    }

    // Walks `root` (a method, or a property's value) with `scope`; a function nested in it has
    // its own `this`, a class its own `this` and `super`, and another patch's extension or a
    // legacy class body (`extend`, `include`) is not this extension.
    void scan(js::Node root, const Scope& scope) {
        std::vector<js::Node> skipped;
        js::walk(root, [&](js::Node node) {
            js::NodeKind kind = node.kind();
            if (!(node == root) && rebinds_this(kind)) {
                scan(node, Scope{std::nullopt, "a nested `function` has its own `this`; call `super` from the "
                                               "method or from an arrow function in it"});
                return js::Walk::Skip;
            }
            if (kind == js::NodeKind::Class || kind == js::NodeKind::ClassDeclaration || extensions_.holds(node))
                return js::Walk::Skip;
            for (const js::Node& s : skipped)
                if (node == s) return js::Walk::Skip;
            if (auto call = js::CallExpression::from(node)) {
                if (auto callee = js::MemberExpression::from(call->callee());
                    callee && (callee->property() == "extend" || callee->property() == "include")) {
                    for (const js::Argument& arg : call->arguments())
                        if (!arg.spread && arg.value.unwrap().kind() == js::NodeKind::Object)
                            skipped.push_back(arg.value.unwrap());
                }
                return js::Walk::Into;
            }
            if (is_this_super(node)) use(node, scope);
            return js::Walk::Into;
        });
    }

    // One `this._super`: rewritten when it is called (`this._super(...)`, `.call(this, ...)`,
    // `.apply(this, arguments)`) where `super` may go, else left by hand.
    void use(js::Node node, const Scope& scope) {
        if (!scope.member) {
            uses_.manual.push_back({node.start(), std::string(SUPER_UNDEFINED) + scope.advice});
            return;
        }
        std::string target = "super" + *scope.member;
        std::vector<Edit> edits = rewrite(node, target);
        if (edits.empty() || !rewrite_) {
            uses_.manual.push_back({node.start(), std::string(SUPER_UNDEFINED) + "call `" + target + "(...)`"});
            return;
        }
        uses_.rewrites.insert(uses_.rewrites.end(), edits.begin(), edits.end());
    }

    // The edits that turn the call around `node` (a `this._super`) into a call of `target`; none
    // for any other use.
    std::vector<Edit> rewrite(js::Node node, const std::string& target) const {
        js::Node parent = node.parent();
        if (auto call = js::CallExpression::from(parent); call && call->callee() == node && !call->optional())
            return {edit(node.start(), node.end(), target)};
        auto method = js::MemberExpression::from(parent);
        if (!method || method->optional() || !(method->object() == node)) return {};
        auto call = js::CallExpression::from(parent.parent());
        if (!call || !(call->callee() == parent) || call->optional()) return {};
        std::string_view how = method->property();
        auto args = call->arguments();
        if ((how != "call" && how != "apply") || args.empty() || args[0].spread || !is_this(args[0].node.unwrap()))
            return {};
        js::Node list = call->node.field(js::Field::Arguments);
        std::vector<Edit> edits{edit(node.start(), parent.end(), target)};
        if (args.size() == 1) {
            // `(this)` or `(this, )`: up to the closing parenthesis
            edits.push_back(edit(args[0].node.start(), list.end() - 1, ""));
        } else if (how == "call") {
            edits.push_back(edit(args[0].node.start(), args[1].node.start(), ""));
        } else if (args.size() == 2 && !args[1].spread && js::is_identifier(args[1].node, "arguments") &&
                   args[1].node.kind() == js::NodeKind::Identifier) {
            edits.push_back(edit(args[0].node.start(), args[1].node.start(), "..."));
        } else {
            return {};
        }
        return edits;
    }

    static Edit edit(std::uint32_t start, std::uint32_t end, std::string text) {
        return Edit{std::move(text), std::nullopt, start, end};
    }

    bool rewrite_;
    const PatchExtensions& extensions_;
    SuperUses uses_;
};

struct UpgradeJsVisitor : js::Visitor {
    Checker& checker;
    const PatchExtensions& extensions;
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

    UpgradeJsVisitor(Checker& c, const PatchExtensions& e) : checker(c), extensions(e) {}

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

    // A `patch` call: the name, removed together with the rewrite of the extension's `this._super`
    // calls (one fix, as neither is right without the other), and the `this._super` uses left.
    void patch_call(const js::CallExpression& call, const std::vector<js::Argument>& args) {
        bool named = is_named_patch(args);
        auto extension = extensions.of(call);
        SuperUses uses = extension && extension->owned ? SuperScan(named, extensions).run(extension->object)
                                                       : SuperUses{};
        if (named) {
            Diagnostic& d = checker.report(patch_name, call.node.start(),
                                           "`patch()` takes no name since Odoo 17.0: `patch(target, extension)`");
            Edit edit;
            edit.start = args[1].node.start();
            edit.end = args[2].node.start();
            std::vector<Edit> edits{edit};
            edits.insert(edits.end(), uses.rewrites.begin(), uses.rewrites.end());
            d.fix = Fix{uses.rewrites.empty() ? "Remove the patch name" : "Remove the patch name and call `super`",
                        std::move(edits), true};
        }
        for (SuperUses::Manual& m : uses.manual) checker.report(patch_name, m.offset, std::move(m.message));
    }

    void call(const js::CallExpression& call) override {
        js::Node callee = call.callee();
        // Only the calls of three names and of `.add` read their arguments.
        std::optional<std::string_view> name = js::identifier_name(callee.unwrap());
        auto add = js::MemberExpression::from(callee);
        if (add && add->property() != "add") add.reset();
        if (!add && name != "patch" && name != "unpatch" && name != "useService") return;
        std::vector<js::Argument> args = call.arguments();
        if (name == "patch") patch_call(call, args);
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
    PatchExtensions extensions(ctx.program);
    UpgradeJsVisitor visitor(checker, extensions);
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
