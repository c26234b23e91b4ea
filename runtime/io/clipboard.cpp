// The clipboard as values, over the platform layer's formats.
#include "runtime/io/clipboard.h"
#include <string>
#include <vector>
#include "runtime/core/errors.h"
#include "runtime/core/roots.h"
#include "runtime/core/stack.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/platform/clipboard.h"
#include "runtime/services/percent.h"

namespace kem {

using platform::ClipFormat;
using platform::ClipItem;

namespace {

// Turns clipboard contents into runtime values and back. Reading offers the platform a list of
// wanted formats and builds a value according to the format that comes back; writing picks formats
// by the value's type. File lists travel as URI lines, decoded and encoded by separate helpers,
// and pictures go through the image codec. Temporary values sit in stack slots that are popped
// once copied out. A value is converted completely before the platform is called, so a refused one
// leaves the clipboard untouched.
constexpr std::string_view FILE_SCHEME = "file://";

// A URI list line as a path: "file://", an optional host, then the path
// with its escapes decoded. Empty for lines that name no local file.
std::string path_of_uri(std::string_view line) {
    if (line.substr(0, FILE_SCHEME.size()) != FILE_SCHEME) return {};
    line.remove_prefix(FILE_SCHEME.size());
    const size_t slash = line.find('/');
    if (slash == std::string_view::npos) return {};
    line.remove_prefix(slash);
    std::string path;
    const auto* p = reinterpret_cast<const uint8_t*>(line.data());
    const auto* end = p + line.size();
    while (p < end) {
        uint8_t byte;
        // A "%" that starts no valid escape is kept as an ordinary byte; a valid one takes three
        // input bytes for one output byte.
        if (url_decode_escape(p, end, &byte)) {
            path.push_back(char(byte));
            p += 3;
        } else {
            path.push_back(char(*p++));
        }
    }
    return path;
}

Cell* files_of_uri_list(const std::vector<uint8_t>& bytes) {
    Cell* block = block_make_at(stack::push_slot(), 4);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Splitting at LF and then dropping a CR accepts both CRLF and bare LF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Advanced before the skips below, so a skipped line cannot stall the loop; after an
        // unterminated last line it passes the size and ends it.
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const std::string path = path_of_uri(line);
        if (path.empty()) continue;
        // A name that is no UTF-8 still lists (with U+FFFD), as in a folder's listing.
        Cell file;
        string_make_utf8_replacing(&file, path);
        set_type(&file, TYPE_FILE);
        block_append_cell(block, &file);
    }
    return block;
}

// The file! and string! values of a block as a URI list of absolute paths.
std::vector<uint8_t> uri_list_of(const Cell* block) {
    std::string list;
    const uint32_t n = uint32_t(series_length_at(const_cast<Cell*>(block), false));
    for (uint32_t i = 0; i < n; i++) {
        // The buffer is looked up anew each turn and the cell copied out, so no pointer into the
        // block is held across the allocations below.
        const Cell item = *(series_buffer(block)->cell_head() + series_position(block) + i);
        if (!is_type(&item, TYPE_FILE) && !is_type(&item, TYPE_STRING)) fire(Err::script_invalid_arg, item);
        Cell local;
        string_make_at(&local, 64);
        // This cell is a C++ local, not a stack slot, so it must be rooted while the conversion
        // may allocate.
        RootedCell keep(&local);
        file_to_local_path(&item, &local, true);
        list += FILE_SCHEME;
        for (uint8_t byte : binary_text_bytes(&local)) {
            if (byte == '/') {
                list.push_back('/');
                continue;
            }
            const UrlEscapedByte e = url_escape_byte(URL_MODE_TEXT, byte);
            list.append(e.text, size_t(e.length));
        }
        list += "\r\n";
    }
    return std::vector<uint8_t>(list.begin(), list.end());
}

// Copies from the binary's current index on, leaving out bytes before it.
std::vector<uint8_t> bytes_of_binary(const Cell* binary) {
    const uint8_t* head = series_buffer(binary)->head_ptr() + binary_index(binary);
    return std::vector<uint8_t>(head, head + binary_rs_length(binary));
}

std::vector<uint8_t> encoded(const Cell* image, platform::ImageFormat format) {
    Cell* bytes = image_encode(image, stack::push_slot(), format);
    // Copied before the pop, after which the slot no longer keeps the encoded buffer alive.
    std::vector<uint8_t> out = bytes_of_binary(bytes);
    stack::pop(1);
    return out;
}

} // namespace

Cell* clipboard_read() {
    // Listed in order of preference. A format added here without its own case below goes to
    // image_decode.
    static constexpr ClipFormat wanted[] = {ClipFormat::text, ClipFormat::files, ClipFormat::png,
                                            ClipFormat::jpeg, ClipFormat::gif,   ClipFormat::bmp};
    const platform::ClipRead r = platform::clipboard_read(wanted);
    if (r.status == platform::ClipStatus::unreachable) {
        Cell f;
        make_logic(&f, false);
        return stack::push(&f);
    }
    if (r.status == platform::ClipStatus::empty) return stack::push(&none_value);
    const std::vector<uint8_t>& bytes = r.item.bytes;
    switch (r.item.format) {
    // Text another program put there is taken whatever its bytes: those that
    // are no UTF-8 become U+FFFD rather than refusing or cutting it.
    case ClipFormat::text:
        return string_make_utf8_replacing(stack::push_slot(),
                                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    case ClipFormat::files: return files_of_uri_list(bytes);
    case ClipFormat::bmp: {
        // A bitmap that cannot be made into a picture is no picture.
        platform::Bitmap bm;
        if (!platform::decode_image(bytes.data(), bytes.size(), bm)) return stack::push(&none_value);
        return image_make_at(nullptr, std::move(bm));
    }
    default: {
        // The decoded image is copied down over the binary's slot and the upper slot popped,
        // leaving just the result on the stack.
        Cell* data = binary_load(bytes.data(), uint32_t(bytes.size()));
        *data = *image_decode(data);
        stack::pop(1);
        return data;
    }
    }
}

bool clipboard_write(const Cell* value) {
    std::vector<ClipItem> items;
    switch (type_of(value)) {
    // No items, yet the platform is still called below: that is what empties the clipboard.
    case TYPE_NONE: break;
    case TYPE_STRING: items.push_back({ClipFormat::text, binary_text_bytes(value)}); break;
    case TYPE_BLOCK: items.push_back({ClipFormat::files, uri_list_of(value)}); break;
    case TYPE_IMAGE:
        items.push_back({ClipFormat::png, encoded(value, platform::ImageFormat::png)});
        items.push_back({ClipFormat::bmp, encoded(value, platform::ImageFormat::bmp)});
        break;
    default: fire(Err::script_invalid_arg, *value);
    }
    return platform::clipboard_write(items);
}

} // namespace kem
