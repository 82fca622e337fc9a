/*
 * Keeps module and asset indexes on disk, so that a folder whose files have not changed need not
 * be indexed again. A lookup condenses the state of the folder's files into a stamp, finds the
 * entry file by a hash of the folder's path, and uses its payload only if the header and checksum
 * match; otherwise it builds the index and may write a new entry. The payload carries no field
 * names, so each write function and its read function must handle the same values in the same
 * order. The store's folder and program text are shared by the whole process under a mutex, and an
 * empty folder turns the store off.
 */
#include "index/index_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "index/file_walks.hpp"
#include "platform/fs.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace stdfs = std::filesystem;

namespace {

// Bump when the layout of an entry or of the indexes changes.
constexpr std::uint32_t FORMAT_VERSION = 10;
constexpr std::string_view MAGIC = "vesk-index\n";

struct StoreConfig {
    std::mutex mutex;
    stdfs::path folder;
    std::string program;
};

// A function-local static is constructed on the first call, and that is thread-safe by the
// language, so the mutex exists before any thread can lock it.
StoreConfig& store_config() {
    static StoreConfig config;
    return config;
}

// Copies both values under one lock, so that they belong to the same set_index_store call and no
// lock is held during the file work that follows.
std::pair<stdfs::path, std::string> current_store() {
    StoreConfig& c = store_config();
    std::lock_guard lock(c.mutex);
    return {c.folder, c.program};
}

// The 64-bit FNV-1a hash: each byte is xored in before the multiplication, which wraps around on
// overflow. The second parameter lets a caller take another hash of the same text from a different
// starting value.
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 0xcbf29ce484222325ull) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The checksum of an entry's payload, eight bytes at a step: the payloads
// of a tree's modules come to tens of megabytes, which a byte-at-a-time hash
// took a good part of a stored index's load to go through.
std::uint64_t payload_checksum(std::string_view payload) {
    constexpr std::uint64_t MIX = 0x9e3779b97f4a7c15ull;
    // The length goes into the start value because the tail below is padded with zeros: without
    // it, a payload and the same payload with a zero byte added could give the same sum.
    std::uint64_t hash = MIX ^ payload.size();
    std::size_t at = 0;
    for (; at + 8 <= payload.size(); at += 8) {
        std::uint64_t word;
        // Copying through memcpy allows any alignment. The word has the machine's own byte order,
        // so the sum differs between little-endian and big-endian machines.
        std::memcpy(&word, payload.data() + at, 8);
        hash = (hash ^ word) * MIX;
        // A multiplication carries differences only towards the higher bits; the shift brings them
        // back down, so that they reach the low bits as well.
        hash ^= hash >> 32;
    }
    std::uint64_t tail = 0;
    // The remaining 0 to 7 bytes: a payload of 19 bytes takes two full steps and leaves 3 here.
    if (at < payload.size()) std::memcpy(&tail, payload.data() + at, payload.size() - at);
    hash = (hash ^ tail) * MIX;
    return hash ^ (hash >> 29);
}

// Fixed width with leading zeros, so 255 becomes fourteen zeros and "ff". The fixed width lets
// joined_stamp put two hashes side by side without a separator.
std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 15];
    return out;
}

// Goes through UTF-8 so that the bytes do not depend on the platform's narrow encoding; bytes_path
// turns them back into a path.
std::string path_bytes(const stdfs::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

stdfs::path bytes_path(std::string_view bytes) {
    return stdfs::path(std::u8string(bytes.begin(), bytes.end()));
}

// ---------------------------------------------------------------------------
// Stamps

// The files of a stamp as lines of path and file stamp (size, modification
// and change times, file id), and whether one of them was modified so
// recently that a later change might keep its time (coarse file-system
// clocks): such a stamp is not stored.
struct StampLines {
    std::vector<std::string> lines;
    bool recent = false;
    // Read once, before any file is stamped, so a file modified while the walk is running also
    // counts as recent.
    std::int64_t now = fs::stamp_time_now();
};

// Sorted, so that the listing order of the file system does not matter.
void add_file(StampLines& stamp, const stdfs::path& file) {
    std::string line = path_bytes(file);
    if (auto found = fs::file_stamp(file)) {
        // The window is three seconds. A modification time in the future passes this test as well,
        // so such a file keeps its folder out of the store until the clock has gone past it.
        if (found->time > stamp.now - 3 * STAMP_TICKS_PER_SECOND) stamp.recent = true;
        // A path cannot contain a zero byte, so using one as separator keeps the path and the four
        // numbers from running into each other.
        for (auto part : {std::to_string(found->size), std::to_string(found->time), std::to_string(found->change),
                          std::to_string(found->id)})
            (line += '\0') += part;
    } else {
        // A file that gives no stamp still gets a line, so its presence counts. The length is
        // given explicitly because the literal starts with a zero byte and would otherwise be
        // taken as empty.
        line += std::string_view("\0-", 2);
    }
    stamp.lines.push_back(std::move(line));
}

// The stamp text; empty when it must not be stored.
std::string joined_stamp(StampLines& stamp) {
    if (stamp.recent) return {};
    std::vector<std::string>& lines = stamp.lines;
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) (out += l) += '\n';
    // Two hashes of the same text from different start values, then the number of lines: three
    // lines give 32 hex digits followed by "3". The result is thus never empty, which leaves the
    // empty text free to mean "do not store".
    return hex(fnv1a(out)) + hex(fnv1a(out, 0x84222325cbf29ce4ull)) + std::to_string(lines.size());
}

// Every file of the module outside the skipped folders, and the manifest.
std::string module_stamp(const stdfs::path& dir) {
    StampLines lines;
    // A folder whose own name is on the skipped list is not walked, as in the module walk that
    // collects its files; its stamp then rests on the manifest alone.
    if (!is_skipped_folder(folder_name_text(dir)))
        walk_tree(dir, [&](const WalkEntry& e) {
            if (e.is_dir) return !e.is_symlink && !is_skipped_folder(e.name_text());
            add_file(lines, e.path());
            return false;
        });
    if (auto manifest = find_manifest(dir)) add_file(lines, *manifest);
    return joined_stamp(lines);
}

// Every file below `static/src`.
std::string assets_stamp(const stdfs::path& dir) {
    StampLines lines;
    stdfs::path src = dir / "static" / "src";
    std::error_code ec;
    // This line tells a missing folder from an empty one, which would otherwise both leave the
    // list empty and give the same stamp.
    lines.lines.push_back(stdfs::is_directory(src, ec) ? "src" : "no src");
    walk_tree(src, [&](const WalkEntry& e) {
        if (e.is_dir) return !e.is_symlink;
        add_file(lines, e.path());
        return false;
    });
    return joined_stamp(lines);
}

// True when every data file lies in the part of the module that the stamp
// covers; other indexes are not stored.
bool stamp_covers(const stdfs::path& dir, const ModuleIndex& index) {
    // A data file outside the stamped part could change without changing the stamp, and an
    // outdated index would then be taken from the store. For a module `sale`, `sale/data/a.xml`
    // passes, while `sale/tests/a.xml` and `sale/../base/a.xml` do not.
    const auto root = path_components(dir);
    for (const DataFile& df : index.data_files) {
        auto parts = path_components(df.path);
        if (parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin())) return false;
        // Starts below the module folder and stops before the file name, so only the folders in
        // between are checked.
        for (std::size_t i = root.size(); i + 1 < parts.size(); ++i)
            if (parts[i] == ".." || is_skipped_folder(parts[i])) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Encoding

class Writer {
public:
    // Numbers take eight bytes in the machine's own order; an entry is meant to be read back on
    // the same kind of machine.
    void u64(std::uint64_t v) {
        char b[8];
        std::memcpy(b, &v, 8);
        out.append(b, 8);
    }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void flag(bool v) { out += v ? '\1' : '\0'; }
    // The length comes first, so a text may hold any bytes: "sale" takes 8 + 4 = 12 bytes.
    void text(std::string_view s) {
        u64(s.size());
        out += s;
    }
    void path(const stdfs::path& p) { text(path_bytes(p)); }
    // The flag keeps an absent text (one byte) apart from an empty one (nine bytes).
    void opt(const std::optional<std::string>& s) {
        flag(s.has_value());
        if (s) text(*s);
    }
    void texts(const std::vector<std::string>& v) {
        u64(v.size());
        for (const auto& s : v) text(s);
    }
    std::string out;
};

// Reads back what Writer wrote, from a text it only views and that must outlive it. The first
// failed read clears `ok_` for good, and later reads give zeros and empty texts without moving on;
// callers can therefore read a whole structure and check ok() once at the end.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool ok() const { return ok_; }
    bool at_end() const { return pos_ == in_.size(); }
    std::size_t pos() const { return pos_; }
    std::uint64_t u64() {
        if (!need(8)) return 0;
        std::uint64_t v;
        std::memcpy(&v, in_.data() + pos_, 8);
        pos_ += 8;
        return v;
    }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    bool flag() {
        if (!need(1)) return false;
        char c = in_[pos_++];
        // Writer produces only these two bytes, so another value means that the data is damaged or
        // read out of step.
        if (c != '\0' && c != '\1') ok_ = false;
        return c == '\1';
    }
    std::string text() {
        std::uint64_t n = u64();
        if (!need(n)) return {};
        std::string s(in_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    stdfs::path path() { return bytes_path(text()); }
    std::optional<std::string> opt() {
        if (!flag()) return std::nullopt;
        return text();
    }
    // A count of items, each at least `min_bytes` long.
    std::uint64_t count(std::size_t min_bytes = 1) {
        std::uint64_t n = u64();
        // Checked before the caller allocates, so a damaged count cannot ask for a huge vector:
        // with 100 bytes left and items of at least 48, a count of 3 fails. `min_bytes` must not
        // exceed the smallest encoding of an item, or valid entries would be refused.
        if (ok_ && n > (in_.size() - pos_) / min_bytes) ok_ = false;
        return ok_ ? n : 0;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> v(count(8));
        for (auto& s : v) s = text();
        return v;
    }

private:
    bool need(std::uint64_t n) {
        // Compares with what is left instead of adding `n` to the position, as that sum could wrap
        // around for a damaged length.
        if (!ok_ || n > in_.size() - pos_) ok_ = false;
        return ok_;
    }
    std::string_view in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

void write_field(Writer& w, const FieldDef& f) {
    w.text(f.name);
    w.text(f.type);
    w.opt(f.comodel);
    w.opt(f.groups);
    w.u64(f.line);
    w.flag(f.has_domain);
    w.u64(static_cast<std::uint64_t>(f.translate));
    // Three states in one number: 0 for not set, 1 for false, 2 for true.
    w.u64(f.store ? (*f.store ? 2 : 1) : 0);
    w.flag(f.related);
    w.flag(f.computed);
    w.u64(static_cast<std::uint64_t>(f.reference));
    w.texts(f.reference_models);
}

void read_field(Reader& r, FieldDef& f) {
    f.name = r.text();
    f.type = r.text();
    f.comodel = r.opt();
    f.groups = r.opt();
    f.line = r.u64();
    f.has_domain = r.flag();
    const std::uint64_t translate = r.u64();
    // A number above the last known value becomes Unknown instead of an invalid enum value. An
    // enumerator added after Unknown would also be read back as Unknown unless this limit moves
    // with it.
    f.translate = translate <= static_cast<std::uint64_t>(FieldTranslate::Unknown) ? static_cast<FieldTranslate>(translate)
                                                                                   : FieldTranslate::Unknown;
    const std::uint64_t store = r.u64();
    // At 0 the optional stays empty, as it is in a new FieldDef.
    if (store != 0) f.store = store == 2;
    f.related = r.flag();
    f.computed = r.flag();
    const std::uint64_t reference = r.u64();
    f.reference = reference <= static_cast<std::uint64_t>(ReferenceModels::Computed)
                      ? static_cast<ReferenceModels>(reference)
                      : ReferenceModels::Computed;
    f.reference_models = r.texts();
}

// Lists are written as a count followed by the items, with nothing to mark where a value belongs.
// A value added, removed or moved here needs the same change in read_index, a new FORMAT_VERSION,
// and a look at the minimum sizes passed to count().
void write_index(Writer& w, const ModuleIndex& idx) {
    w.u64(idx.views.size());
    for (const ViewDef& v : idx.views) {
        w.text(v.id);
        w.path(v.file);
        w.opt(v.inherit_id);
        w.opt(v.arch);
        w.u64(v.order);
        w.u64(v.offset);
        w.u64(v.line);
        w.i64(v.priority);
        w.u64(v.arch_offset);
        w.u64(v.arch_prefix_len);
        w.flag(v.primary);
        w.flag(v.active);
    }
    w.u64(idx.data_files.size());
    for (const DataFile& d : idx.data_files) {
        w.path(d.path);
        w.u64(d.order);
    }
    w.text(idx.name);
    w.path(idx.dir);
    w.texts(idx.depends);
    w.u64(idx.models.size());
    for (const ModelClass& c : idx.models) {
        w.path(c.file);
        w.texts(c.inherit);
        w.texts(c.inherits);
        w.u64(c.fields.size());
        for (const FieldDef& f : c.fields) write_field(w, f);
        w.u64(c.field_calls.size());
        for (const FieldCall& f : c.field_calls) {
            write_field(w, f.field);
            w.text(f.field_class);
        }
        w.texts(c.attributes);
        w.u64(c.methods.size());
        for (const MethodDef& m : c.methods) {
            w.text(m.name);
            w.u64(m.line);
            w.flag(m.returns_value);
        }
        w.opt(c.name);
        w.u64(c.line);
        w.flag(c.is_abstract);
        w.flag(c.has_other_base);
    }
    w.u64(idx.access_rules.size());
    for (const AccessRule& a : idx.access_rules) {
        w.text(a.model);
        w.opt(a.group);
        w.flag(a.perm_read);
    }
    w.u64(idx.groups.size());
    for (const GroupDef& g : idx.groups) {
        w.text(g.id);
        w.texts(g.implied_ids);
    }
    w.u64(idx.xml_ids.size());
    for (const auto& [id, def] : idx.xml_ids) {
        w.text(id);
        w.u64(def.order);
        w.u64(def.position);
        w.text(def.model);
    }
    w.u64(idx.xml_id_locations.size());
    for (const auto& [id, loc] : idx.xml_id_locations) {
        w.text(id);
        w.path(loc.file);
        w.u64(loc.line);
    }
    w.u64(idx.field_classes.size());
    for (const FieldClassDef& c : idx.field_classes) {
        w.text(c.path);
        w.text(c.type);
        w.texts(c.bases);
    }
}

std::optional<ModuleIndex> read_index(Reader& r) {
    ModuleIndex idx;
    // The sizes given to count() are lower bounds. A view takes at least 68 bytes: 16 for the
    // lengths of two texts, 2 for the flags of two optional ones, 48 for six numbers and 2 for two
    // flags.
    idx.views.resize(r.count(64));
    for (ViewDef& v : idx.views) {
        v.id = r.text();
        v.file = r.path();
        v.inherit_id = r.opt();
        v.arch = r.opt();
        v.order = r.u64();
        v.offset = r.u64();
        v.line = r.u64();
        v.priority = r.i64();
        v.arch_offset = r.u64();
        v.arch_prefix_len = r.u64();
        v.primary = r.flag();
        v.active = r.flag();
    }
    idx.data_files.resize(r.count(16));
    for (DataFile& d : idx.data_files) {
        d.path = r.path();
        d.order = r.u64();
    }
    idx.name = r.text();
    idx.dir = r.path();
    idx.depends = r.texts();
    idx.models.resize(r.count(48));
    for (ModelClass& c : idx.models) {
        c.file = r.path();
        c.inherit = r.texts();
        c.inherits = r.texts();
        c.fields.resize(r.count(34));
        for (FieldDef& f : c.fields) read_field(r, f);
        c.field_calls.resize(r.count(42));
        for (FieldCall& f : c.field_calls) {
            read_field(r, f.field);
            f.field_class = r.text();
        }
        c.attributes = r.texts();
        c.methods.resize(r.count(16));
        for (MethodDef& m : c.methods) {
            m.name = r.text();
            m.line = r.u64();
            m.returns_value = r.flag();
        }
        c.name = r.opt();
        c.line = r.u64();
        c.is_abstract = r.flag();
        c.has_other_base = r.flag();
    }
    idx.access_rules.resize(r.count(10));
    for (AccessRule& a : idx.access_rules) {
        a.model = r.text();
        a.group = r.opt();
        a.perm_read = r.flag();
    }
    idx.groups.resize(r.count(16));
    for (GroupDef& g : idx.groups) {
        g.id = r.text();
        g.implied_ids = r.texts();
    }
    std::uint64_t ids = r.count(24);
    idx.xml_ids.reserve(ids);
    // Stops at the first failed read, so that no entries with empty ids are added from damaged
    // data.
    for (std::uint64_t i = 0; i < ids && r.ok(); ++i) {
        std::string id = r.text();
        XmlIdDef def;
        def.order = r.u64();
        def.position = r.u64();
        def.model = r.text();
        idx.xml_ids.emplace(std::move(id), std::move(def));
    }
    std::uint64_t locations = r.count(24);
    idx.xml_id_locations.reserve(locations);
    for (std::uint64_t i = 0; i < locations && r.ok(); ++i) {
        std::string id = r.text();
        XmlIdLocation loc;
        loc.file = r.path();
        loc.line = r.u64();
        idx.xml_id_locations.emplace(std::move(id), std::move(loc));
    }
    idx.field_classes.resize(r.count(24));
    for (FieldClassDef& c : idx.field_classes) {
        c.path = r.text();
        c.type = r.text();
        c.bases = r.texts();
    }
    // The one check for all the reads above; a partly filled index is dropped here.
    if (!r.ok()) return std::nullopt;
    return idx;
}

void write_assets(Writer& w, const AssetsIndex& a) {
    w.text(a.module);
    // The four sets have no labels in the entry; read_assets goes through them in this same order.
    for (const auto* set : {&a.field_widgets, &a.view_widgets, &a.templates, &a.formatters}) {
        w.u64(set->size());
        for (const std::string& s : *set) w.text(s);
    }
}

std::optional<AssetsIndex> read_assets(Reader& r) {
    AssetsIndex a;
    a.module = r.text();
    for (auto* set : {&a.field_widgets, &a.view_widgets, &a.templates, &a.formatters}) {
        std::uint64_t n = r.count(8);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) set->insert(r.text());
    }
    if (!r.ok()) return std::nullopt;
    return a;
}

// The entry: magic, version, program, kind, folder, stamp, payload length,
// payload checksum, payload.
std::string encode(std::string_view kind, const stdfs::path& key, const std::string& stamp,
                   const std::string& program, const std::string& payload) {
    Writer w;
    w.out += MAGIC;
    w.u64(FORMAT_VERSION);
    w.text(program);
    w.text(kind);
    w.path(key);
    w.text(stamp);
    w.u64(payload.size());
    w.u64(payload_checksum(payload));
    w.out += payload;
    // `out` is a member, which a plain return would copy; the move avoids a second copy of the
    // whole payload.
    return std::move(w.out);
}

// The payload of a valid entry, else none.
std::optional<std::string_view> decode(std::string_view entry, std::string_view kind, const stdfs::path& key,
                                       const std::string& stamp, const std::string& program) {
    // The result is a view into `entry`, so the caller must keep the entry's text alive while
    // reading the payload.
    if (!entry.starts_with(MAGIC)) return std::nullopt;
    entry.remove_prefix(MAGIC.size());
    Reader r(entry);
    // The comparisons also advance the reader, so their order is that of the header. The folder is
    // compared in full because the file name holds only its hash: two folders with the same hash
    // share a file, but never take each other's index.
    if (r.u64() != FORMAT_VERSION || r.text() != program || r.text() != kind || r.text() != path_bytes(key) ||
        r.text() != stamp)
        return std::nullopt;
    std::uint64_t size = r.u64();
    std::uint64_t checksum = r.u64();
    // The header is followed by exactly the payload.
    if (!r.ok() || r.pos() + size != entry.size()) return std::nullopt;
    std::string_view payload = entry.substr(r.pos());
    if (payload_checksum(payload) != checksum) return std::nullopt;
    return payload;
}

// Gives paths such as `v10/module-` plus 16 hex digits and `.bin`. The version folder keeps
// formats from overwriting each other; the program text is not part of the path, so programs that
// differ only in it replace each other's entries.
stdfs::path entry_path(const stdfs::path& folder, std::string_view kind, const stdfs::path& key) {
    return folder / ("v" + std::to_string(FORMAT_VERSION)) /
           (std::string(kind) + "-" + hex(fnv1a(path_bytes(key))) + ".bin");
}

void write_entry(const stdfs::path& file, const std::string& text) {
    std::error_code ec;
    stdfs::create_directories(file.parent_path(), ec);
    if (ec) return;
    fs::write_cache_file(file, text);  // a store that cannot be written only costs time
}

}  // namespace

void set_index_store(stdfs::path folder, std::string program) {
    StoreConfig& c = store_config();
    std::lock_guard lock(c.mutex);
    c.folder = std::move(folder);
    c.program = std::move(program);
}

std::optional<stdfs::path> default_index_store_folder() {
    auto cache = fs::user_cache_folder();
    if (!cache) return std::nullopt;
    return *cache / "vesk" / "index";
}

std::string encode_module_entry(const stdfs::path& key, const std::string& stamp, const ModuleIndex& index) {
    Writer w;
    write_index(w, index);
    return encode("module", key, stamp, current_store().second, w.out);
}

std::optional<ModuleIndex> decode_module_entry(std::string_view entry, const stdfs::path& key,
                                               const std::string& stamp) {
    auto payload = decode(entry, "module", key, stamp, current_store().second);
    if (!payload) return std::nullopt;
    Reader r(*payload);
    auto index = read_index(r);
    // Bytes left over mean that the payload does not have the layout just read, so the entry is
    // refused.
    if (!index || !r.at_end()) return std::nullopt;
    return index;
}

// Without a store folder or a usable stamp this is just a build. An entry that is absent, outdated
// or damaged also leads to a build, whose result replaces it if it may be stored.
std::optional<ModuleIndex> stored_module_index(const stdfs::path& key, const std::atomic<bool>* stop) {
    auto [folder, program] = current_store();
    if (folder.empty()) return ModuleIndex::build(key, stop);
    // Taken before the build reads the files: if one changes in the meantime, the entry is filed
    // under the earlier state and the next lookup's stamp does not match it.
    const std::string stamp = module_stamp(key);
    if (stamp.empty()) return ModuleIndex::build(key, stop);
    const stdfs::path file = entry_path(folder, "module", key);
    if (auto text = fs::read_file(file))
        if (auto index = decode_module_entry(*text, key, stamp)) return index;
    auto built = ModuleIndex::build(key, stop);
    // A build that was told to stop may have ended early, so its result is not written, where
    // later runs would take it for complete.
    if (stop && stop->load()) return built;
    if (built && stamp_covers(key, *built)) write_entry(file, encode_module_entry(key, stamp, *built));
    return built;
}

// The same path as for modules, with the builder passed in and no stop flag. As the result of
// `build` is not optional, it is stored even when no asset was found, which spares the next run
// the search.
AssetsIndex stored_assets_index(const stdfs::path& key, AssetsIndex (*build)(const stdfs::path&)) {
    auto [folder, program] = current_store();
    if (folder.empty()) return build(key);
    const std::string stamp = assets_stamp(key);
    if (stamp.empty()) return build(key);
    const stdfs::path file = entry_path(folder, "assets", key);
    if (auto text = fs::read_file(file))
        if (auto payload = decode(*text, "assets", key, stamp, program)) {
            Reader r(*payload);
            if (auto assets = read_assets(r); assets && r.at_end()) return std::move(*assets);
        }
    AssetsIndex built = build(key);
    Writer w;
    write_assets(w, built);
    write_entry(file, encode("assets", key, stamp, program, w.out));
    return built;
}

}  // namespace vesk
