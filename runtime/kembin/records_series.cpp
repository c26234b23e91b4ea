// KEMBIN records of series values: the block kinds and hash!, the string
// kinds and binary!, vector!, bitset!, map! and image!. A series written before is a reference to it, and
// reads back sharing its buffer.
#include <algorithm>
#include <cstring>
#include "runtime/core/errors.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/vector.h"
#include "runtime/kembin/decoder.h"
#include "runtime/kembin/encoder.h"
#include "runtime/kembin/records.h"
#include "runtime/services/hashtable.h"

namespace kem::kembin {

namespace {

// Writes and reads the records of values that own a buffer. A writer puts out the header, and the
// head where the kind has one, then asks the encoder whether a path to an earlier value can end
// the record; otherwise the size and raw contents follow. A reader takes the same parts in the
// same order, checks them, fills a new buffer and appends the resulting cell to the target block.
// The two halves must change together, for the compact as well as the fixed variant. Bad input
// leaves through Decoder::invalid with the place where the faulty part began.
inline int32_t head_of(const Cell& v) { return std::max(series_position(&v), 0); }

// A series record's head and, for a reference, its path.
void write_head(Encoder& e, uint8_t type, const Cell& v, uint32_t fixed_bits) {
    // Only a negative position is adjusted, to 0; one past the tail is written as it stands.
    const int32_t head = head_of(v);
    // The same test drives the header flag and the head: read_head takes nothing from a compact
    // record whose flag is clear, so the two must agree.
    e.header(type, head != 0, fixed_bits);
    e.head(head, head != 0);
}

// Adds the cell only. Its buffer is named by data2 and not copied, so a reader may append a value
// first and fill it afterwards, as read_block and read_map do.
Cell appended(const Cell& target, const Cell& v) {
    *block_alloc_tail(&target) = v;
    return v;
}

// Whether every 32-bit unit of the run is a code point: the rest of the
// runtime never meets a character beyond 10FFFF.
bool code_points(const uint8_t* src, uint64_t size) {
    // Steps by whole units, so size must be a multiple of 4; the callers pass a length times a
    // unit of 4. An empty run passes.
    for (uint64_t i = 0; i < size; i += 4)
        if (get_u32(src + i) > 0x10FFFF) return false;
    return true;
}

} // namespace

// Counterpart of write_head. A fixed record carries its head even when it is 0; a compact one
// leaves it out and clears the flag instead.
int32_t read_head(Decoder& d, const RecordHead& h) {
    if (d.compact() && !h.x) return 0;
    return int32_t(d.count());
}

// Follows a path to an earlier value and gives back the buffer it names, once its kind and unit
// size suit the need. Callers build their own cell around it, so a path! can share the cells of a
// block!, for example.
NodeId shared_series(Decoder& d, SeriesNeed need) {
    // Kept before the path is consumed, so that an error points at its start and not behind it.
    const uint8_t* at = d.at();
    const Cell found = d.follow_path();
    const uint8_t type = type_of(&found);
    // A map's storage and a hash!'s block keep an index, a vector!'s items are
    // read by its item type, an image's record names its pixels: only their
    // own kind may share them.
    const bool carrier = (any_series_type(type) && type != TYPE_HASH && type != TYPE_VECTOR && type != TYPE_IMAGE) ||
                         type == TYPE_BITSET ||
                         (any_callable_type(type) && type != TYPE_ROUTINE);
    // A cell of the right kind may still have no buffer, and node_buffer below needs one.
    if (!carrier || !found.data2) d.invalid(at);
    // An op! counts as native unless it wraps a function!. The buffer of these kinds may be shared
    // only when the decoder allows it.
    const bool native = type == TYPE_NATIVE || type == TYPE_ACTION ||
                        (type == TYPE_OP && op_wrapped_type(&found) != TYPE_FUNCTION);
    if (native && !d.may_share_native_spec()) d.invalid(at);
    const uint32_t unit = node_buffer(found.data2)->unit();
    // 16 is the size of a cell. Text takes units of 1, 2 or 4 bytes, so a string! can share a
    // binary!'s buffer, while a binary! cannot share text held in 2-byte units.
    const bool fits = need == SeriesNeed::cells ? unit == 16
                      : need == SeriesNeed::bytes ? unit == 1
                                                  : (unit == 1 || unit == 2 || unit == 4);
    if (!fits) d.invalid(at);
    return found.data2;
}

// --- blocks ------------------------------------------------------------------------------

void write_block(Encoder& e, const Cell& v) {
    write_head(e, type_of(&v), v, 0);
    if (e.shared()) return e.path();
    const NodeId node = series_node(&v);
    // Counts the whole buffer, not the part from the head on: a block of 5 values standing at
    // index 2 writes head 2, count 5 and all 5 values.
    const uint32_t n = cell_count(node);
    e.uint(n);
    for (uint32_t i = 0; i < n; i++) e.value(*cell_at(node, i));
}

// Reads all block kinds. A new block is appended to the target empty and then filled by d.record,
// which may recurse into this function for nested blocks.
void read_block(Decoder& d, const RecordHead& h, const Cell& target) {
    const int32_t head = read_head(d, h);
    const bool hash = h.type == TYPE_HASH;
    if (h.shared) {
        if (!hash) {
            appended(target, Cell{h.type, uint32_t(head), shared_series(d, SeriesNeed::cells), 0});
            return;
        }
        // A hash!'s block is shared only with its index, so only by a hash!.
        const uint8_t* at = d.at();
        const Cell found = d.follow_path();
        if (!is_type(&found, TYPE_HASH)) d.invalid(at);
        // data3 is the hash!'s index; it goes along with the block, so both values keep using one
        // index for one buffer.
        appended(target, Cell{TYPE_HASH, uint32_t(head), found.data2, found.data3});
        return;
    }
    const uint32_t n = d.count_of(d.compact() ? 1 : 4);
    const uint32_t room = d.room_for(n);
    Cell block;
    block_make_at(&block, int32_t(room));
    // The index exists (empty) before the values, for references to this hash! inside them.
    if (hash) block.data3 = hash_make(std::max(room, 1u), &block, HASH_VALUES, 0);
    // The kind is set here because block_make_at is not told it; the cells are laid out alike for
    // every block kind.
    block.header = h.type;
    block.data1 = uint32_t(head);
    appended(target, block);
    // The block is in place before its values, so paths inside reach it.
    for (uint32_t i = 0; i < n; i++) d.record(block);
    // The values were appended straight to the block, past the index, so it is filled in one go
    // once they are all there.
    if (hash) hash_rehash_from(block.data3, 0, 1);
}

// --- string kinds and binary! ------------------------------------------------------------

void write_string(Encoder& e, const Cell& v) {
    const uint8_t type = type_of(&v);
    const SeriesBuffer* b = series_buffer(&v);
    const uint32_t unit = unit_bytes(b);
    const bool binary = type == TYPE_BINARY;
    write_head(e, type, v, unit << FIXED_UNIT_SHIFT);
    if (e.shared()) return e.path();
    const uint32_t length = b->used() / unit;
    // Compact text packs the unit into the low two bits: 5 characters of 2 bytes give (5 << 2) + 1
    // = 21, read back as unit 1 << 1 = 2 and length 21 >> 2 = 5. A binary! needs no unit, and
    // fixed text has it in the header word.
    const uint64_t count = binary || !e.compact() ? length : (uint64_t(length) << 2) + unit_shift(b);
    // A reader takes counts below 2^31: a longer text (in the compact variant
    // from 2^29 characters on) would be data that cannot be read back.
    if (count > uint64_t(INT32_MAX)) fire(Err::script_too_long);
    e.uint(uint32_t(count));
    e.bytes(series_buffer(&v)->head_ptr(), size_t(length) * unit);
}

// Reads text in any unit and binary! in units of 1. The bytes are taken and checked before a
// buffer is allocated, so a bad record leaves nothing in the target.
void read_string(Decoder& d, const RecordHead& h, const Cell& target) {
    const int32_t head = read_head(d, h);
    const bool binary = h.type == TYPE_BINARY;
    if (h.shared) {
        const NodeId node = shared_series(d, binary ? SeriesNeed::bytes : SeriesNeed::text);
        appended(target, Cell{h.type, uint32_t(head), node, 0});
        return;
    }
    const uint8_t* at = d.at();
    uint32_t unit = 1, length;
    if (binary) {
        length = d.count();
    } else if (d.compact()) {
        const uint32_t v = d.count();
        // A shift of 3 would mean 8-byte characters, which no text has.
        if ((v & 3) == 3) d.invalid(at);
        unit = 1u << (v & 3);
        length = v >> 2;
    } else {
        unit = (h.word >> FIXED_UNIT_SHIFT) & 0xFF;
        if (unit != 1 && unit != 2 && unit != 4) d.invalid(h.at);
        length = d.count();
    }
    const uint64_t size = uint64_t(length) * unit;
    const uint8_t* src = d.bytes(size);
    // Units of 1 and 2 bytes cannot go beyond FFFF, so only the 4-byte ones need the look.
    if (unit == 4 && !code_points(src, size)) d.invalid(at);
    const NodeId node = alloc_string_buffer(length, unit);
    SeriesBuffer* b = node_buffer(node);
    if (size) std::memcpy(b->head_ptr(), src, size_t(size));
    // The tail is moved in bytes, not characters: 5 characters of 2 bytes put it 10 past the head.
    b->tail = b->head + uint32_t(size);
    appended(target, Cell{h.type, uint32_t(head), node, 0});
}

// --- vector! -------------------------------------------------------------------------------

void write_vector(Encoder& e, const Cell& v) {
    const SeriesBuffer* b = series_buffer(&v);
    const uint32_t unit = unit_bytes(b);
    write_head(e, TYPE_VECTOR, v, unit << FIXED_UNIT_SHIFT);
    if (e.shared()) return e.path();
    const uint32_t count = b->used() / unit;
    if (e.compact()) {
        // One byte holds both facts: the item type above, the unit's shift in the low two bits.
        // 8-byte items have shift 3, which is valid here though not for text.
        e.byte(uint8_t((vector_item_type(&v) << 2) + unit_shift(b)));
        e.uint(count);
    } else {
        // The unit is already in the header word. Here the count comes before the type, the other
        // way round from the compact variant, and read_vector relies on that order.
        e.uint(count);
        e.uint(vector_item_type(&v));
    }
    e.bytes(series_buffer(&v)->head_ptr(), size_t(count) * unit);
}

void read_vector(Decoder& d, const RecordHead& h, const Cell& target) {
    const int32_t head = read_head(d, h);
    if (h.shared) {
        // Items are read by their vector's item type: only a vector shares them.
        const uint8_t* at = d.at();
        const Cell found = d.follow_path();
        if (!is_type(&found, TYPE_VECTOR)) d.invalid(at);
        appended(target, Cell{TYPE_VECTOR, uint32_t(head), found.data2, found.data3});
        return;
    }
    const uint8_t* at = d.at();
    uint32_t type, unit, count;
    if (d.compact()) {
        const uint8_t kind = d.byte();
        type = kind >> 2;
        unit = 1u << (kind & 3);
        count = d.count();
    } else {
        unit = (h.word >> FIXED_UNIT_SHIFT) & 0xFF;
        count = d.count();
        type = d.count();
    }
    // Floating kinds take 8 bytes, and float! also 4; char! and integer! take 1, 2 or 4. Any other
    // pairing would have items read at the wrong width.
    const bool sized = vector_float_type(type) ? (unit == 8 || (unit == 4 && type == TYPE_FLOAT))
                                               : (type == TYPE_CHAR || type == TYPE_INTEGER) && (unit == 1 || unit == 2 || unit == 4);
    if (!sized) d.invalid(at);
    // Computed in 64 bits, since a count near 2^31 times 8 does not fit in 32.
    const uint64_t size = uint64_t(count) * unit;
    const uint8_t* src = d.bytes(size);
    if (type == TYPE_CHAR && unit == 4 && !code_points(src, size)) d.invalid(at);
    Cell v;
    vector_make_buffer(&v, int64_t(count), type, unit);
    SeriesBuffer* b = series_buffer(&v);
    if (size) std::memcpy(b->head_ptr(), src, size_t(size));
    b->tail = b->head + uint32_t(size);
    v.data1 = uint32_t(head);
    appended(target, v);
}

// --- bitset! ---------------------------------------------------------------------------

void write_bitset(Encoder& e, const Cell& v) {
    // The complement mark lives in the buffer's flags, not in the cell, so a reference that shares
    // the buffer gets it without reading it from its own header.
    const bool complemented = (series_buffer(&v)->flags & SERIES_COMPLEMENT) != 0;
    e.header(TYPE_BITSET, complemented, complemented ? FIXED_COMPLEMENT : 0);
    if (e.shared()) return e.path();
    const SeriesBuffer* b = series_buffer(&v);
    e.uint(b->used());
    e.bytes(series_buffer(&v)->head_ptr(), b->used());
}

void read_bitset(Decoder& d, const RecordHead& h, const Cell& target) {
    if (h.shared) {
        appended(target, Cell{TYPE_BITSET, 0, shared_series(d, SeriesNeed::bytes), 0});
        return;
    }
    // The length is in bytes, not bits. A bitset! has no head, so its header flag is free to mean
    // complement in the compact variant.
    const uint32_t n = d.count();
    const uint8_t* src = d.bytes(n);
    const NodeId node = alloc_bytes(n);
    SeriesBuffer* b = node_buffer(node);
    if (n) std::memcpy(b->head_ptr(), src, n);
    b->tail = b->head + n;
    if (d.compact() ? h.x : (h.word & FIXED_COMPLEMENT) != 0) b->flags |= SERIES_COMPLEMENT;
    appended(target, Cell{TYPE_BITSET, 0, node, 0});
}

// --- map! ----------------------------------------------------------------------------------

void write_map(Encoder& e, const Cell& v) {
    e.header(TYPE_MAP, false, 0);
    if (e.shared()) return e.path();
    const NodeId node = map_storage(&v);
    // Storage alternates key and value; an odd last cell would have no partner and is left out.
    const uint32_t n = cell_count(node) & ~1u;
    // The count goes out before the pairs, so live ones are counted first: 3 pairs with 1 removed
    // give live = 2 and a count of 4.
    uint32_t live = 0;
    for (uint32_t i = 0; i < n; i += 2) live += cell_at(node, i + 1)->header != 0;
    e.uint(live * 2);
    for (uint32_t i = 0; i < n; i += 2) {
        // A removed pair keeps its place with a value header of 0.
        if (cell_at(node, i + 1)->header == 0) continue;
        e.value(*cell_at(node, i));
        e.value(*cell_at(node, i + 1));
    }
}

// Reads keys and values as plain cells into the map's storage, then checks and normalizes the keys
// in a second pass, and only then builds the index.
void read_map(Decoder& d, const RecordHead& h, const Cell& target) {
    if (h.shared) {
        const uint8_t* at = d.at();
        const Cell found = d.follow_path();
        if (!is_type(&found, TYPE_MAP)) d.invalid(at);
        appended(target, Cell{TYPE_MAP, 0, found.data2, found.data3});
        return;
    }
    const uint8_t* at = d.at();
    const uint32_t n = d.count_of(d.compact() ? 1 : 4);
    if (n & 1) d.invalid(at);
    Cell map;
    map_make_at(&map, nullptr, int32_t(d.room_for(n) / 2));
    // Appended while still empty, so that paths inside its own values can reach it.
    appended(target, map);
    const NodeId storage = map_storage(&map);
    // A block! cell over the map's storage, because d.record appends to a block.
    const Cell block{TYPE_BLOCK, 0, storage, 0};
    // Where each key's record began: keys are checked after everything is read, and an error
    // should still name the right place.
    std::vector<const uint8_t*> key_at(n / 2);
    for (uint32_t i = 0; i < n; i++) {
        if ((i & 1) == 0) key_at[i / 2] = d.at();
        d.record(block);
    }
    for (uint32_t i = 0; i < n; i++) {
        Cell c = *cell_at(storage, i);
        clear_new_line(&c);
        if ((i & 1) == 0) {
            if (!map_valid_key_type(type_of(&c))) d.invalid(key_at[i / 2]);
            map_normalize_key(&c, &c, nullptr);
        }
        *cell_at(storage, i) = c;
    }
    // Last, because the index must be built on normalized keys. Keys sit at every second cell,
    // hence 2 where a hash! passes 1.
    hash_rehash_from(map_table(&map), 0, 2);
}

// --- image! ------------------------------------------------------------------------------

// The size (compact: width and height; fixed: the size word), then every
// pixel's four bytes as stored.
void write_image(Encoder& e, const Cell& v) {
    write_head(e, TYPE_IMAGE, v, 0);
    if (e.shared()) return e.path();
    if (e.compact()) {
        e.uint(image_width(&v));
        e.uint(image_height(&v));
    } else {
        // Width in the low 16 bits, height in the high ones, as read_image splits it: 640 by 480
        // is (480 << 16) + 640 = 31457920.
        e.u32(v.data3);
    }
    const platform::Bitmap* bm = image_bitmap(&v);
    if (bm) e.bytes(reinterpret_cast<const uint8_t*>(bm->data()), size_t(bm->count()) * 4);
}

void read_image(Decoder& d, const RecordHead& h, const Cell& target) {
    const int32_t head = read_head(d, h);
    const uint8_t* at = d.at();
    if (h.shared) {
        const Cell found = d.follow_path();
        if (!is_type(&found, TYPE_IMAGE)) d.invalid(at);
        appended(target, Cell{TYPE_IMAGE, uint32_t(head), found.data2, found.data3});
        return;
    }
    uint32_t width, height;
    if (d.compact()) {
        width = d.count();
        height = d.count();
        // Compact sides are free counts and need the limit; the halves of the fixed size word
        // cannot exceed 65535.
        if (width > platform::IMAGE_MAX_SIDE || height > platform::IMAGE_MAX_SIDE) d.invalid(at);
    } else {
        const uint32_t size = d.u32();
        width = size & 0xFFFF;
        height = size >> 16;
    }
    // The pixels are there before anything is allocated for them.
    const uint8_t* pixels = d.bytes(uint64_t(width) * height * 4);
    Cell image;
    image_make_sized(&image, width, height);
    // Without a bitmap there is nothing to copy into, just as write_image then writes no pixels.
    if (platform::Bitmap* bm = image_bitmap(&image))
        std::memcpy(bm->data(), pixels, size_t(bm->count()) * 4);
    image.data1 = uint32_t(head);
    appended(target, image);
}

} // namespace kem::kembin
