#pragma once
// Typed views over the JavaScript tree: imports, calls, static member
// expressions, literals, identifiers, variable declarators and classes.
// Each view's `from` gives none for a node of another shape. Views are
// cheap copies of nodes and borrow the program's source.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "js/tree.hpp"

namespace vesk::js {

// ---- literals and names ----

// The decoded value of a string literal ('...' or "..."), or none when the
// node is not one. Escapes are resolved; an escaped lone surrogate becomes
// U+FFFD.
std::optional<std::string> string_value(Node node);

// Decodes the escapes of a string or template body (the text between the
// quotes). Template bodies also turn CR LF and lone CR into LF.
std::string decode_escapes(std::string_view body, bool template_body);

class TemplateLiteral {
public:
    static std::optional<TemplateLiteral> from(Node node);
    bool has_substitutions() const;
    // The expressions of the `${...}` parts in order.
    std::vector<Node> substitutions() const;
    // The decoded text of a template without substitutions, else none.
    std::optional<std::string> cooked() const;
    Node node;
};

// The name of an identifier reference (also `undefined` and an object
// literal's shorthand property), or none. Property names are not
// identifiers here.
std::optional<std::string_view> identifier_name(Node node);

// True when `node`, parentheses removed, is the identifier `name`.
bool is_identifier(Node node, std::string_view name);

// ---- imports ----

enum class ImportKind : std::uint8_t { Default, Named, Namespace };

struct ImportSpecifier {
    ImportKind kind;
    std::string_view local;  // the binding the import creates
    std::string imported;    // the exported name (named imports), "default" or "*"
    Node node;
};

class ImportDeclaration {
public:
    static std::optional<ImportDeclaration> from(Node node);
    // The source string's decoded value ("@web/core/utils/patch").
    std::string source() const;
    Node source_node() const;
    std::vector<ImportSpecifier> specifiers() const;
    bool binds(std::string_view local) const;
    Node node;
};

// ---- calls and members ----

struct Argument {
    Node value;  // the spread's operand for a spread element
    bool spread;
    Node node;  // the argument as written
};

// A call `f(...)`, `f?.(...)` or `import(...)`; a tagged template is not a
// call.
class CallExpression {
public:
    static std::optional<CallExpression> from(Node node);
    Node callee() const;
    // Type arguments of the call; plain JavaScript has none (null node).
    Node type_arguments() const { return {}; }
    std::vector<Argument> arguments() const;
    bool optional() const;
    Node node;
};

// A static member expression `object.name` or `object?.name`; computed
// (`object[x]`) and private (`object.#x`) accesses are not.
class MemberExpression {
public:
    static std::optional<MemberExpression> from(Node node);
    Node object() const;
    std::string_view property() const;
    Node property_node() const;
    bool optional() const;
    Node node;
};

// ---- declarations ----

class VariableDeclarator {
public:
    static std::optional<VariableDeclarator> from(Node node);
    // The bound name for a plain identifier target; none for destructuring.
    std::optional<std::string_view> identifier() const;
    Node target() const;
    Node init() const;  // null without an initial value
    Node node;
};

// ---- classes ----

enum class ElementKind : std::uint8_t { Method, Getter, Setter, Property, StaticBlock };

enum class KeyKind : std::uint8_t { None, Identifier, PrivateName, String, Template, Number, Other };

enum class ValueKind : std::uint8_t {
    None,      // a property without initial value, a static block
    String,    // a string literal
    Template,  // a template literal (not tagged)
    Function,  // a method's function, a function or arrow function value
    Class,     // a class expression
    Other,
};

struct ClassKey {
    KeyKind kind = KeyKind::None;
    bool computed = false;  // written in brackets
    Node node;              // the key as written (inside the brackets when computed)
    // Identifier text, string value, or text of a template without
    // substitutions; none for private names and every other key.
    std::optional<std::string> static_name() const;
};

struct ClassElement {
    ElementKind kind;
    bool is_static;
    ClassKey key;
    ValueKind value_kind;
    Node value;                         // the initial value or the method; may be null
    std::optional<std::string> string;  // the decoded value when value_kind is String
    std::uint32_t start;                // where the element begins (decorators included)
    Node node;
};

// A class declaration or class expression.
class ClassNode {
public:
    static std::optional<ClassNode> from(Node node);
    bool is_declaration() const;
    Node name() const;      // null for an anonymous class expression
    Node heritage() const;  // the `extends` expression, or null
    Node body() const;
    std::vector<ClassElement> elements() const;
    Node node;
};

// ---- object literals ----

enum class ObjectMemberKind : std::uint8_t { Method, Getter, Setter, Property, Shorthand, Spread };

struct ObjectMember {
    ObjectMemberKind kind;
    ClassKey key;  // kind None for shorthands and spreads
    Node value;    // the method itself, a property's value, a shorthand's name, a spread's operand
    Node node;
};

// An object literal `{...}`.
class ObjectLiteral {
public:
    static std::optional<ObjectLiteral> from(Node node);
    std::vector<ObjectMember> members() const;
    Node node;
};

// ---- bindings ----

// The names a tree binds or assigns, to tell what a name surely holds.
class Bindings {
public:
    explicit Bindings(Node root);
    // The declarator that the identifier `reference` surely names: the one binding of that name in
    // the tree, a `const`, `let` or `var` declarator of the plain name in a block or at the top level
    // (exported or not) whose statements hold `reference`. None when anything else binds or assigns
    // the name: another declarator, a parameter, an import, a function or class name, a catch or
    // loop variable, a destructuring target, an assignment or an update.
    std::optional<VariableDeclarator> sole_declarator(Node reference) const;

private:
    struct Name {
        std::uint32_t writes = 0;
        Node declarator;  // a declarator of the plain name, when one writes it
    };
    std::unordered_map<std::string_view, Name> names_;
};

// ---- walking ----

// Hooks called by `visit` for every node of the matching shape, in source
// order, an outer node before the nodes inside it. A hook returning false
// keeps the walk out of that node's children.
class Visitor {
public:
    virtual ~Visitor() = default;
    virtual bool statement(Node) { return true; }
    virtual bool expression(Node) { return true; }
    virtual void import_declaration(const ImportDeclaration&) {}
    virtual void call(const CallExpression&) {}
    virtual void member(const MemberExpression&) {}
    virtual void variable_declarator(const VariableDeclarator&) {}
    virtual void class_node(const ClassNode&) {}
};

// Walks every top-level statement of the program, and everything inside
// them, through the visitor's hooks.
void visit(const Program& program, Visitor& visitor);
// The same for one node and everything inside it.
void visit(Node node, Visitor& visitor);

}  // namespace vesk::js
