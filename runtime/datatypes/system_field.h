// A field of the system object down a path of field names, for the datatypes
// whose behaviour follows a setting there (money-digits, the currency list,
// the month names).
#pragma once
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include "runtime/core/value.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"

namespace kem {

class SystemField {
public:
    SystemField(std::initializer_list<const char*> names) : count_(names.size()) {
        std::copy(names.begin(), names.end(), names_);
    }
    // The field's value cell, or nullptr while there is no such field (before
    // the system object is made).
    const Cell* get() {
        // Symbols are made again only for a new symbol table (a new runtime in tests).
        if (made_for_ != symbol_table) {
            symbols_[0] = symbol_make("system");
            for (size_t i = 0; i < count_; i++) symbols_[i + 1] = symbol_make(names_[i]);
            made_for_ = symbol_table;
        }
        const Cell* v = context_global_value_cell(symbols_[0]);
        for (size_t i = 1; i <= count_; i++) {
            if (!v || !is_type(v, TYPE_OBJECT)) return nullptr;
            const NodeId ctx = object_context(v);
            const int32_t at = context_find_word(ctx, symbols_[i], true);
            v = at < 0 ? nullptr : context_value_slot(ctx, uint32_t(at));
        }
        return v;
    }

private:
    const char* names_[3] = {};
    size_t count_;
    uint32_t symbols_[4] = {};
    NodeId made_for_ = 0;
};

} // namespace kem
