#pragma once
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// A compiled glob over whole texts: "?" one character, "*" any run (crossing
// "/"), "**" as a whole path component any number of components, "[...]"
// classes with ranges and a leading "!" for negation, "{a,b}" alternatives.
// A backslash stands for "/" in patterns and texts; there is no escape.
// Matching simulates an automaton: linear in the text for a given pattern.
class Glob {
public:
    // The glob, or the description of what is wrong with the pattern.
    static std::variant<Glob, std::string> compile(std::string_view pattern);

    bool matches(std::string_view text) const;

private:
    enum class Op : unsigned char { Char, Any, Class, Split, Jump, Match };
    struct Inst {
        Op op;
        char32_t ch = 0;
        int x = 0;  // Class: index; Split/Jump: target
        int y = 0;  // Split: second target
    };
    struct CharClass {
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool contains(char32_t c) const;
    };
    std::vector<Inst> program_;
    std::vector<CharClass> classes_;

    friend class GlobCompiler;
};

}  // namespace vesk
