/*
 * Gives typed, read-only views over syntax tree nodes, and decodes JavaScript literals into UTF-8
 * text. A static from function tests a node's kind and wraps it, or gives nothing; the wrapper's
 * methods then read children and fields from the node on demand. String and template values share
 * decode_escapes, and class and object keys share key_of. Bindings makes one pass over a tree to
 * count the writes to each name, and sole_declarator answers from those counts. The visit
 * functions walk a tree and hand the same views to a Visitor.
 */
#include "js/ast.hpp"

#include "platform/unicode.hpp"

namespace vesk::js {

namespace {

// The value 0 to 15 of a digit in either case, or -1 for any other character, which callers use as
// their stop test.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads exactly `count` hex digits at `pos`; -1 (and `pos` untouched) when
// they are not there.
long read_hex(std::string_view text, std::size_t& pos, std::size_t count) {
    // The length is checked first, so the loop can index without further tests.
    if (pos + count > text.size()) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int d = hex_digit(text[pos + i]);
        if (d < 0) {
            return -1;
        }
        value = value * 16 + d;
    }
    // The position moves only after every digit has been accepted. Callers rely on this to copy a
    // malformed escape and carry on right behind its letter.
    pos += count;
    return value;
}

// The two halves of a UTF-16 pair. The -1 of a failed read lies in neither range, so a result can
// be tested here without a check for failure first.
bool is_high_surrogate(long cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool is_low_surrogate(long cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// A `\u` escape after the backslash and `u`: four digits or `{digits}`.
long read_unicode_escape(std::string_view text, std::size_t& pos) {
    if (pos < text.size() && text[pos] == '{') {
        // Works on a copy of the position, so an empty pair of braces, a missing closing brace or
        // a value that is too large leaves the caller's position alone.
        std::size_t p = pos + 1;
        long value = 0;
        bool any = false;
        while (p < text.size() && hex_digit(text[p]) >= 0) {
            value = value * 16 + hex_digit(text[p]);
            // Tested after each digit and not at the end: the number of digits is unlimited, and a
            // long run would overflow the value. Leading zeros are harmless, so {000041} still
            // gives 0x41.
            if (value > 0x10FFFF) {
                return -1;
            }
            any = true;
            ++p;
        }
        if (!any || p >= text.size() || text[p] != '}') {
            return -1;
        }
        pos = p + 1;
        return value;
    }
    return read_hex(text, pos, 4);
}

void append_code_unit_sequence(std::string& out, long cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    unicode::append_utf8(out, static_cast<char32_t>(cp));
}

// Only the function forms listed here count as functions. The null test sits in the default
// branch, so a field without an initializer gives None while any other expression gives Other.
ValueKind value_kind_of(Node value) {
    switch (value.kind()) {
        case NodeKind::String:
            return ValueKind::String;
        case NodeKind::TemplateString:
            return ValueKind::Template;
        case NodeKind::ArrowFunction:
        case NodeKind::FunctionExpression:
        case NodeKind::GeneratorFunction:
            return ValueKind::Function;
        case NodeKind::Class:
            return ValueKind::Class;
        default:
            return value.null() ? ValueKind::None : ValueKind::Other;
    }
}

// Classifies a property key. For a computed key the node becomes the expression inside the
// brackets, so ["a"] is a String key with computed set and its static name can still be read.
ClassKey key_of(Node property) {
    ClassKey key;
    key.node = property;
    Node inner = property;
    if (property.kind() == NodeKind::ComputedPropertyName) {
        key.computed = true;
        auto children = property.children();
        // A computed key without exactly one child gets a null node, which ends as KeyKind::None
        // below.
        inner = children.size() == 1 ? children.front() : Node();
        key.node = inner;
    }
    switch (inner.kind()) {
        case NodeKind::PropertyIdentifier:
            // A plain identifier names the property only outside brackets; inside them the name is
            // not the written text, so the key is Other.
            key.kind = key.computed ? KeyKind::Other : KeyKind::Identifier;
            break;
        case NodeKind::PrivatePropertyIdentifier:
            key.kind = KeyKind::PrivateName;
            break;
        case NodeKind::String:
            key.kind = KeyKind::String;
            break;
        case NodeKind::TemplateString:
            key.kind = KeyKind::Template;
            break;
        case NodeKind::Number:
            key.kind = KeyKind::Number;
            break;
        default:
            key.kind = inner.null() ? KeyKind::None : KeyKind::Other;
            break;
    }
    return key;
}

}  // namespace

// Scans the body, without its delimiters, once from left to right and copies bytes that start no
// escape. Malformed escapes are kept as written, so decoding never fails. The template flag
// changes only how raw carriage returns are read.
std::string decode_escapes(std::string_view body, bool template_body) {
    std::string out;
    out.reserve(body.size());
    std::size_t pos = 0;
    while (pos < body.size()) {
        char c = body[pos];
        // JavaScript reads CR and CR LF in a template as a single LF. This concerns raw line ends
        // only; a written \r escape still gives a carriage return.
        if (c == '\r' && template_body) {
            out.push_back('\n');
            pos += (pos + 1 < body.size() && body[pos + 1] == '\n') ? 2 : 1;
            continue;
        }
        // A backslash that is the last byte has nothing to escape and is copied as it is. The test
        // also guarantees that the read of the next character below stays in bounds.
        if (c != '\\' || pos + 1 >= body.size()) {
            out.push_back(c);
            ++pos;
            continue;
        }
        // Kept so that a malformed escape can be copied out from its backslash.
        std::size_t escape_start = pos;
        pos += 1;
        char e = body[pos++];
        switch (e) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'v': out.push_back('\v'); break;
            case '\n': break;  // line continuation
            case '\r':
                if (pos < body.size() && body[pos] == '\n') {
                    ++pos;
                }
                break;
            case 'x': {
                long value = read_hex(body, pos, 2);
                // On failure the position is still just behind the x, so only the backslash and
                // the x are copied here. The characters after them are read as ordinary text in
                // the next rounds: \xZ1 comes out unchanged.
                if (value < 0) {
                    out.append(body.substr(escape_start, pos - escape_start));
                } else {
                    unicode::append_utf8(out, static_cast<char32_t>(value));
                }
                break;
            }
            case 'u': {
                long value = read_unicode_escape(body, pos);
                if (value < 0) {
                    out.append(body.substr(escape_start, pos - escape_start));
                    break;
                }
                if (is_high_surrogate(value) && pos + 1 < body.size() && body[pos] == '\\' && body[pos + 1] == 'u') {
                    // The second escape is read through a separate position, taken over only when
                    // it is a low surrogate. Otherwise it is decoded by itself in the next round,
                    // and the first half becomes U+FFFD.
                    std::size_t after = pos + 2;
                    long low = read_unicode_escape(body, after);
                    if (is_low_surrogate(low)) {
                        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
                        pos = after;
                    }
                }
                append_code_unit_sequence(out, value);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    // Legacy octal escape (`\0` alone is NUL): up to three
                    // digits, at most 0377.
                    long value = e - '0';
                    // A first digit above 3 leaves room for one more only, which keeps the value
                    // within 255. So \101 is 65, the letter A, while \477 is \47, an apostrophe,
                    // followed by a plain 7.
                    int max_digits = e <= '3' ? 3 : 2;
                    for (int i = 1; i < max_digits && pos < body.size() && body[pos] >= '0' && body[pos] <= '7';
                         ++i) {
                        value = value * 8 + (body[pos++] - '0');
                    }
                    // The value is a code point, not a raw byte: \377 becomes the two UTF-8 bytes
                    // of U+00FF.
                    unicode::append_utf8(out, static_cast<char32_t>(value));
                } else if (static_cast<unsigned char>(e) == 0xE2 && pos + 1 < body.size() &&
                           static_cast<unsigned char>(body[pos]) == 0x80 &&
                           (static_cast<unsigned char>(body[pos + 1]) == 0xA8 ||
                            static_cast<unsigned char>(body[pos + 1]) == 0xA9)) {
                    pos += 2;  // U+2028 / U+2029 continue the line too
                } else {
                    out.push_back(e);  // any other character stands for itself
                }
                break;
        }
    }
    return out;
}

// Cuts one quote byte from each end and decodes the rest. A node of another kind gives nothing,
// while a literal too short to hold both quotes gives the empty string, so the subtraction cannot
// wrap.
std::optional<std::string> string_value(Node node) {
    if (node.kind() != NodeKind::String) {
        return std::nullopt;
    }
    std::string_view text = node.text();
    if (text.size() < 2) {
        return std::string();
    }
    return decode_escapes(text.substr(1, text.size() - 2), false);
}

std::optional<TemplateLiteral> TemplateLiteral::from(Node node) {
    if (node.kind() != NodeKind::TemplateString) {
        return std::nullopt;
    }
    return TemplateLiteral{node};
}

bool TemplateLiteral::has_substitutions() const {
    for (const Node& child : node.children()) {
        if (child.kind() == NodeKind::TemplateSubstitution) {
            return true;
        }
    }
    return false;
}

// Takes the first child of each substitution. One without children is left out, so the result can
// be shorter than the number of substitutions in the text.
std::vector<Node> TemplateLiteral::substitutions() const {
    std::vector<Node> result;
    for (const Node& child : node.children()) {
        if (child.kind() == NodeKind::TemplateSubstitution) {
            auto inner = child.children();
            if (!inner.empty()) {
                result.push_back(inner.front());
            }
        }
    }
    return result;
}

// The text is known only when no substitution takes part; callers must tell that empty result from
// an empty template, which gives an empty string.
std::optional<std::string> TemplateLiteral::cooked() const {
    if (has_substitutions()) {
        return std::nullopt;
    }
    std::string_view text = node.text();
    if (text.size() < 2) {
        return std::string();
    }
    return decode_escapes(text.substr(1, text.size() - 2), true);
}

// Accepts the name undefined and the shorthand member of an object literal besides plain
// identifiers, since the tree gives each a kind of its own. Property names after a point are not
// included.
std::optional<std::string_view> identifier_name(Node node) {
    switch (node.kind()) {
        case NodeKind::Identifier:
        case NodeKind::Undefined:
        case NodeKind::ShorthandPropertyIdentifier:
            return node.text();
        default:
            return std::nullopt;
    }
}

// Compares after unwrap, whereas identifier_name looks at the node exactly as given.
bool is_identifier(Node node, std::string_view name) {
    auto found = identifier_name(node.unwrap());
    return found && *found == name;
}

std::optional<ImportDeclaration> ImportDeclaration::from(Node node) {
    if (node.kind() != NodeKind::ImportStatement) {
        return std::nullopt;
    }
    return ImportDeclaration{node};
}

Node ImportDeclaration::source_node() const { return node.field(Field::Source); }

// An import whose source is not a string node gives the empty string, so callers cannot tell it
// from an empty source.
std::string ImportDeclaration::source() const { return string_value(source_node()).value_or(std::string()); }

// Flattens the clause into one entry per bound name, in source order. For import a, {b as c} from
// "m" the entries are a for "default" and c for "b". An import without a clause, written for its
// effect only, gives an empty list.
std::vector<ImportSpecifier> ImportDeclaration::specifiers() const {
    std::vector<ImportSpecifier> result;
    for (const Node& clause : node.children()) {
        if (clause.kind() != NodeKind::ImportClause) {
            continue;
        }
        for (const Node& part : clause.children()) {
            switch (part.kind()) {
                case NodeKind::Identifier:
                    result.push_back({ImportKind::Default, part.text(), "default", part});
                    break;
                case NodeKind::NamespaceImport:
                    for (const Node& name : part.children()) {
                        if (name.kind() == NodeKind::Identifier) {
                            result.push_back({ImportKind::Namespace, name.text(), "*", part});
                        }
                    }
                    break;
                case NodeKind::NamedImports:
                    for (const Node& item : part.children()) {
                        if (item.kind() != NodeKind::ImportSpecifier) {
                            continue;
                        }
                        Node name = item.field(Field::Name);
                        Node alias = item.field(Field::Alias);
                        // An exported name may be written as a string, as in {"a b" as c}; it is
                        // decoded so that it compares equal to the same name written another way.
                        // The local name is then c, the alias.
                        std::string imported = name.kind() == NodeKind::String
                                                   ? string_value(name).value_or(std::string())
                                                   : std::string(name.text());
                        std::string_view local = alias.null() ? name.text() : alias.text();
                        result.push_back({ImportKind::Named, local, std::move(imported), item});
                    }
                    break;
                default:
                    break;
            }
        }
    }
    return result;
}

// Compares local names, not imported ones: {b as c} binds c but not b. The specifier list is built
// anew for each call.
bool ImportDeclaration::binds(std::string_view local) const {
    for (const auto& item : specifiers()) {
        if (item.local == local) {
            return true;
        }
    }
    return false;
}

std::optional<CallExpression> CallExpression::from(Node node) {
    if (node.kind() != NodeKind::CallExpression) {
        return std::nullopt;
    }
    if (node.field(Field::Arguments).kind() != NodeKind::Arguments) {
        return std::nullopt;  // a tagged template
    }
    return CallExpression{node};
}

Node CallExpression::callee() const { return node.field(Field::Function); }

// A spread argument is given as the expression behind the dots with its flag set; the last member
// keeps the whole argument as written. Positions after a spread do not tell the real parameter
// index.
std::vector<Argument> CallExpression::arguments() const {
    std::vector<Argument> result;
    for (const Node& arg : node.field(Field::Arguments).children()) {
        if (arg.kind() == NodeKind::SpreadElement) {
            auto inner = arg.children();
            result.push_back({inner.empty() ? Node() : inner.front(), true, arg});
        } else {
            result.push_back({arg, false, arg});
        }
    }
    return result;
}

bool CallExpression::optional() const { return !node.field(Field::OptionalChain).null(); }

std::optional<MemberExpression> MemberExpression::from(Node node) {
    // Private names have another property kind, so this.#x is not accepted, and property() can be
    // compared with plain names.
    if (node.kind() != NodeKind::MemberExpression ||
        node.field(Field::Property).kind() != NodeKind::PropertyIdentifier) {
        return std::nullopt;
    }
    return MemberExpression{node};
}

Node MemberExpression::object() const { return node.field(Field::Object); }
Node MemberExpression::property_node() const { return node.field(Field::Property); }
std::string_view MemberExpression::property() const { return property_node().text(); }
bool MemberExpression::optional() const { return !node.field(Field::OptionalChain).null(); }

std::optional<VariableDeclarator> VariableDeclarator::from(Node node) {
    if (node.kind() != NodeKind::VariableDeclarator) {
        return std::nullopt;
    }
    return VariableDeclarator{node};
}

Node VariableDeclarator::target() const { return node.field(Field::Name); }

// Gives nothing for a destructuring target such as {a, b}, which binds names but has no single
// one.
std::optional<std::string_view> VariableDeclarator::identifier() const {
    Node name = target();
    if (name.kind() != NodeKind::Identifier) {
        return std::nullopt;
    }
    return name.text();
}

Node VariableDeclarator::init() const { return node.field(Field::Value); }

// The key's name when the source alone settles it. A computed string or a template without
// substitutions qualifies, so ["a"] and [`a`] both give a. Numbers, private names and other
// expressions give nothing.
std::optional<std::string> ClassKey::static_name() const {
    switch (kind) {
        case KeyKind::Identifier:
            return std::string(node.text());
        case KeyKind::String:
            return string_value(node);
        case KeyKind::Template:
            if (auto literal = TemplateLiteral::from(node)) {
                return literal->cooked();
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Accepts both the expression and the declaration form; is_declaration tells them apart later.
std::optional<ClassNode> ClassNode::from(Node node) {
    NodeKind kind = node.kind();
    if (kind != NodeKind::Class && kind != NodeKind::ClassDeclaration) {
        return std::nullopt;
    }
    return ClassNode{node};
}

bool ClassNode::is_declaration() const { return node.kind() == NodeKind::ClassDeclaration; }
Node ClassNode::name() const { return node.field(Field::Name); }
Node ClassNode::body() const { return node.field(Field::Body); }

// The expression after extends, which need not be a plain name. A null node means that the class
// extends nothing, or that the clause is empty.
Node ClassNode::heritage() const {
    for (const Node& child : node.children()) {
        if (child.kind() == NodeKind::ClassHeritage) {
            auto inner = child.children();
            return inner.empty() ? Node() : inner.front();
        }
    }
    return {};
}

// Lists methods, fields and static blocks in source order and drops members of any other kind. For
// a method the value is the member node itself; for a field it is the initializer, null when there
// is none.
std::vector<ClassElement> ClassNode::elements() const {
    std::vector<ClassElement> result;
    for (const Node& member : body().children()) {
        switch (member.kind()) {
            case NodeKind::MethodDefinition: {
                // The two words are looked for as one token as well as separately, because either
                // form marks a static getter. A test for "static" or "get" alone would miss the
                // joined one.
                bool static_get = member.has_token("static get", Field::Name);
                bool is_static = static_get || member.has_token("static", Field::Name);
                ElementKind kind = ElementKind::Method;
                if (static_get || member.has_token("get", Field::Name)) {
                    kind = ElementKind::Getter;
                } else if (member.has_token("set", Field::Name)) {
                    kind = ElementKind::Setter;
                }
                result.push_back({kind, is_static, key_of(member.field(Field::Name)), ValueKind::Function, member,
                                  std::nullopt, member.start(), member});
                break;
            }
            case NodeKind::FieldDefinition: {
                Node value = member.field(Field::Value);
                ValueKind value_kind = value_kind_of(value);
                std::optional<std::string> text;
                // Only a string literal fills the text. A template leaves it unset even when it
                // has no substitutions.
                if (value_kind == ValueKind::String) {
                    text = string_value(value);
                }
                result.push_back({ElementKind::Property, member.has_token("static", Field::Property),
                                  key_of(member.field(Field::Property)), value_kind, value, std::move(text),
                                  member.start(), member});
                break;
            }
            case NodeKind::ClassStaticBlock:
                result.push_back({ElementKind::StaticBlock, true, ClassKey{}, ValueKind::None, Node(), std::nullopt,
                                  member.start(), member});
                break;
            default:
                break;
        }
    }
    return result;
}

std::optional<ObjectLiteral> ObjectLiteral::from(Node node) {
    if (node.kind() != NodeKind::Object) {
        return std::nullopt;
    }
    return ObjectLiteral{node};
}

// Lists members in source order. Spread and shorthand members carry an empty key, so a search by
// static_name alone passes over them.
std::vector<ObjectMember> ObjectLiteral::members() const {
    std::vector<ObjectMember> result;
    for (const Node& member : node.children()) {
        switch (member.kind()) {
            case NodeKind::MethodDefinition: {
                ObjectMemberKind kind = ObjectMemberKind::Method;
                if (member.has_token("get", Field::Name)) {
                    kind = ObjectMemberKind::Getter;
                } else if (member.has_token("set", Field::Name)) {
                    kind = ObjectMemberKind::Setter;
                }
                result.push_back({kind, key_of(member.field(Field::Name)), member, member});
                break;
            }
            case NodeKind::Other:
                // A key and value pair has no kind of its own, so it is recognised by its grammar
                // type name.
                if (member.type() == "pair") {
                    result.push_back({ObjectMemberKind::Property, key_of(member.field(Field::Key)),
                                      member.field(Field::Value), member});
                }
                break;
            case NodeKind::ShorthandPropertyIdentifier:
                // The member node serves as the value, and identifier_name on it gives the
                // property's name too.
                result.push_back({ObjectMemberKind::Shorthand, ClassKey{}, member, member});
                break;
            case NodeKind::SpreadElement: {
                auto operand = member.children();
                result.push_back(
                    {ObjectMemberKind::Spread, ClassKey{}, operand.empty() ? Node() : operand.front(), member});
                break;
            }
            default:
                break;
        }
    }
    return result;
}

namespace {

// Whether the identifier `id` is bound or assigned where it stands, not read.
bool binds(Node id) {
    // `(x) = 1` assigns `x` too
    Node held = id;
    // Climbs out of any parentheses while held stays the direct child of parent. The comparisons
    // below need that: in ((x)) = 1 the left side is the outer parenthesised node, not x.
    Node parent = id.parent();
    while (parent.kind() == NodeKind::ParenthesizedExpression) {
        held = parent;
        parent = parent.parent();
    }
    switch (parent.kind()) {
        case NodeKind::VariableDeclarator:
        case NodeKind::FunctionDeclaration:
        case NodeKind::GeneratorFunctionDeclaration:
        case NodeKind::FunctionExpression:
        case NodeKind::GeneratorFunction:
        case NodeKind::ClassDeclaration:
        case NodeKind::Class:
            // Only the declared name counts: in let a = b, a is bound and b is read.
            return parent.field(Field::Name) == held;
        case NodeKind::AssignmentExpression:
            return parent.field(Field::Left) == held;
        case NodeKind::ArrowFunction:
            // This is the single parameter without parentheses, as in x => x, where the second x
            // is a read. Parameters in parentheses fall under formal_parameters below.
            return parent.field(Field::Parameter) == held;
        case NodeKind::ImportSpecifier: {
            Node alias = parent.field(Field::Alias);
            // With an alias only the alias is bound: {a as b} introduces b, and a merely names the
            // export.
            return (alias ? alias : parent.field(Field::Name)) == held;
        }
        case NodeKind::ImportClause:
        case NodeKind::NamespaceImport:
            return true;
        default:
            break;
    }
    std::string_view type = parent.type();
    // An identifier directly under one of these is a target wherever it stands, so no field has to
    // be compared.
    if (type == "formal_parameters" || type == "array_pattern" || type == "rest_pattern" ||
        type == "update_expression" || type == "catch_clause") {
        return true;
    }
    if (type == "augmented_assignment_expression" || type == "for_in_statement" || type == "assignment_pattern") {
        // The right side is a read: xs in for (x of xs), or the default d in the pattern [a = d].
        return parent.field(Field::Left) == held;
    }
    if (type == "pair_pattern") {
        // In the pattern {k: v} the value v is bound, while k only selects a property.
        return parent.field(Field::Value) == held;
    }
    return false;
}

}  // namespace

// Counts writes by name over the whole tree, without regard to scope. Two functions that each
// declare their own x give x two writes, so sole_declarator gives up on both rather than pick one.
Bindings::Bindings(Node root) {
    walk(root, [this](Node node) {
        if (node.kind() == NodeKind::Identifier) {
            if (binds(node)) {
                Name& name = names_[node.text()];
                ++name.writes;
                // Remembered only when the identifier stands directly in the declarator.
                // Parameters, imports and names inside patterns add a write but leave no
                // declarator behind.
                if (VariableDeclarator::from(node.parent())) {
                    name.declarator = node.parent();
                }
            }
        } else if (node.type() == "shorthand_property_identifier_pattern") {
            // The a in let {a} = b has its own node type and always binds. It must be counted, or
            // a name also declared elsewhere would look as if it were written once.
            ++names_[node.text()].writes;
        }
        return Walk::Into;
    });
}

// Finds the one declaration that a reference can be traced to, or nothing in doubt. The name must
// have a single write in the tree, from a plain declarator, and the reference must fall within the
// part of the source the checks below allow.
std::optional<VariableDeclarator> Bindings::sole_declarator(Node reference) const {
    if (reference.kind() != NodeKind::Identifier) {
        return std::nullopt;
    }
    auto found = names_.find(reference.text());
    // With let x = 1; x = 2 the count is 2, so the initializer does not settle the value and
    // nothing is returned.
    if (found == names_.end() || found->second.writes != 1 || !found->second.declarator) {
        return std::nullopt;
    }
    Node declarator = found->second.declarator;
    // `const`, `let` or `var` (not a loop's head), in a statement list
    Node declaration = declarator.parent();
    NodeKind kind = declaration.kind();
    if (kind != NodeKind::LexicalDeclaration && kind != NodeKind::VariableDeclaration) {
        return std::nullopt;
    }
    Node scope = declaration.parent();
    // An exported declaration sits one level deeper, so the export is stepped over to reach the
    // statement list.
    if (scope.kind() == NodeKind::ExportStatement) {
        scope = scope.parent();
    }
    // A declaration at the top level is accepted for a reference anywhere, so no range is
    // compared.
    if (scope.kind() == NodeKind::Program) {
        return VariableDeclarator{declarator};
    }
    // Inside a block the reference must lie within that block's source range, even for var. Any
    // other parent, such as the head of a for loop, is refused.
    if (scope.kind() != NodeKind::StatementBlock || reference.start() < scope.start() ||
        reference.end() > scope.end()) {
        return std::nullopt;
    }
    return VariableDeclarator{declarator};
}

// Walks the tree with each node reported before its children. The general callback comes first and
// acts as a gate, and the callback for the specific form follows, so a visitor can rely on having
// seen the statement or expression already.
void visit(Node node, Visitor& visitor) {
    walk(node, [&visitor](Node n) {
        if (n.is_statement()) {
            // A false answer drops the whole subtree and also this node's specific callbacks. A
            // visitor that wants import_declaration must therefore accept the statement; the same
            // holds for expressions below.
            if (!visitor.statement(n)) {
                return Walk::Skip;
            }
            if (auto import = ImportDeclaration::from(n)) {
                visitor.import_declaration(*import);
            }
        } else if (n.is_expression()) {
            if (!visitor.expression(n)) {
                return Walk::Skip;
            }
            if (auto call = CallExpression::from(n)) {
                // Calls and member accesses exclude each other for one node. In a.b() the call is
                // reported first, and the access a.b follows when the walk reaches the callee.
                visitor.call(*call);
            } else if (auto member = MemberExpression::from(n)) {
                visitor.member(*member);
            }
        }
        // Stands outside the two branches because a declarator or class is reported whatever group
        // its node falls in, provided no gate above refused it.
        if (auto declarator = VariableDeclarator::from(n)) {
            visitor.variable_declarator(*declarator);
        } else if (auto cls = ClassNode::from(n)) {
            visitor.class_node(*cls);
        }
        return Walk::Into;
    });
}

// Visits the top-level statements in order with the same visitor, so state it gathers carries over
// from one to the next. A refused statement skips only itself; the following ones are still
// visited.
void visit(const Program& program, Visitor& visitor) {
    for (const Node& statement : program.statements()) {
        visit(statement, visitor);
    }
}

}  // namespace vesk::js
