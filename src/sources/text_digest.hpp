#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vesk {

// A 128-bit digest of a sequence of texts (two independent 64-bit hashes,
// taken word by word in one pass, each text prefixed by its length), so
// that a run remembers texts without copies of them: a catalogue's rewrite
// is as large as the file.
class Digest {
public:
    Digest& add(std::string_view part) {
        word(part.size());
        std::size_t i = 0;
        for (; i + 8 <= part.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, part.data() + i, 8);
            word(w);
        }
        std::uint64_t tail = 0;
        if (i < part.size()) std::memcpy(&tail, part.data() + i, part.size() - i);
        word(tail);
        return *this;
    }
    Digest& add(std::uint64_t n) {
        word(n);
        return *this;
    }
    std::string key() const {
        std::string out(16, '\0');
        std::memcpy(out.data(), &first_, 8);
        std::memcpy(out.data() + 8, &second_, 8);
        return out;
    }

private:
    void word(std::uint64_t w) {
        first_ = std::rotl(first_ ^ w, 27) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
        second_ ^= w + 0x9E3779B97F4A7C15ull + (second_ << 6) + (second_ >> 2);
        second_ *= 0xFF51AFD7ED558CCDull;
        second_ ^= second_ >> 33;
    }
    std::uint64_t first_ = 0xCBF29CE484222325ull;
    std::uint64_t second_ = 0x6A09E667F3BCC909ull;
};

// A 128-bit digest of a text, as a fixing run keeps it of a file it read.
inline std::string text_digest(std::string_view text) { return Digest().add(text).key(); }

}  // namespace vesk
