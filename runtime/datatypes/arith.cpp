// The arithmetic core shared by the number types: float operators and operand
// coercion, comparison with a tolerance, rounding, power, and the hand-over to
// partner types through their action rows.
#include "runtime/datatypes/arith.h"
#include <bit>
#include <cmath>
#include <string>
#include "runtime/core/errors.h"
#include "runtime/core/stack.h"
#include "runtime/datatypes/action_types.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/stack_words.h"
#include "runtime/datatypes/word.h"

namespace kem {

namespace {

// One fixed bit pattern for the NaN results of the remainder operator. CompareOp::same compares
// bits, so two of these count as the same value.
const double QUIET_NAN = std::bit_cast<double>(uint64_t(0x7FF8000000000000));

Cell datatype_cell(uint8_t type) {
    Cell c;
    make_datatype(&c, type);
    return c;
}

bool is_int_like(uint8_t t) { return t == TYPE_INTEGER || t == TYPE_CHAR; }

// A number operand as a double: integer! and char! by value, the float layout
// types by their payload.
double number_of(const Cell* c) { return is_int_like(type_of(c)) ? double(cell_int(c)) : cell_float(c); }

} // namespace

// --- shared helpers ----------------------------------------------------------

int32_t trunc_to_int32(double d) {
    // The range test must come first, because casting an out-of-range double is undefined.
    // -2147483648.5 still passes it and truncates to -2147483648.
    return fits_int32(d) ? static_cast<int32_t>(d) : INT32_MIN;
}

int32_t trunc_to_int32_checked(double d, const Cell& culprit) {
    // Infinity and NaN would also fail the range test below, so they are caught first to be
    // reported as a bad argument instead of an overflow.
    if (!std::isfinite(d)) fire(Err::script_invalid_arg, culprit);
    if (!fits_int32(d)) fire(Err::math_overflow);
    return static_cast<int32_t>(d);
}

int math_op_slot(int32_t op) {
    // Indexed by operator code, so the order must stay that of MathOp. An unknown code gives 0,
    // which math_dispatch takes as no slot.
    static constexpr int slots[] = {ACT_ADD, ACT_SUBTRACT, ACT_MULTIPLY, ACT_DIVIDE,
                                    ACT_REMAINDER, ACT_OR_T, ACT_AND_T, ACT_XOR_T};
    return op >= 0 && op < 8 ? slots[op] : 0;
}

Cell* math_dispatch(uint8_t type, int32_t op) {
    int slot = math_op_slot(op);
    // The implementation takes no parameters: it reads its operands from stack::arguments, so both
    // must be in place before the call.
    auto fn = slot ? reinterpret_cast<action_sig::StackForm>(type_action_table[type][slot]) : nullptr;
    if (!fn) {
        Cell t = datatype_cell(type);
        fire(Err::script_invalid_type, t);
    }
    Cell* result = fn();
    // Callers are given stack::arguments whatever the implementation returned, so a result held
    // elsewhere goes through stack::set_last first.
    if (result != stack::arguments) stack::set_last(result);
    return stack::arguments;
}

void swap_arguments() {
    Cell tmp = stack::arguments[0];
    stack::arguments[0] = stack::arguments[1];
    stack::arguments[1] = tmp;
}

void fire_not_related(uint8_t type) { fire(Err::script_not_related, stack::caller_word(), datatype_cell(type)); }

void fire_not_related_op(int32_t op, const Cell* right) {
    const Cell word = word_load(std::string(action_word(math_op_slot(op))).c_str());
    fire(Err::script_not_related, word, datatype_cell(type_of(right)));
}

void check_number_before_vector(int32_t op, const Cell* vector) {
    // Runs before the operands are swapped. `vector` points at an argument position, which holds
    // the number after the swap, and the error would then name the wrong datatype.
    if (op == OP_SUBTRACT || op == OP_DIVIDE || op == OP_REMAINDER) fire_not_related_op(op, vector);
}

void fire_invalid_type(const Cell* value) { fire(Err::script_invalid_type, datatype_cell(type_of(value))); }

// --- float arithmetic ----------------------------------------------------------

double float_do_math_op(double left, double right, int32_t op) {
    switch (op) {
    case OP_ADD: return left + right;
    case OP_SUBTRACT: return left - right;
    case OP_MULTIPLY: return left * right;
    // A zero divisor raises nothing here: 1.0 / 0.0 gives infinity and 0.0 / 0.0 gives NaN.
    case OP_DIVIDE: return left / right;
    case OP_REMAINDER:
        // The product is zero only for a finite divisor, since infinity or NaN times zero is NaN.
        // An infinite divisor leaves a finite left operand unchanged (5.0 gives 5.0); an infinite
        // or NaN one gives NaN.
        if (right * 0.0 == 0.0) return std::fmod(left, right);
        if (std::isnan(right)) return QUIET_NAN;
        return std::isfinite(left) ? left : QUIET_NAN;
    default: fire(Err::script_cannot_use, stack::caller_word(), datatype_cell(TYPE_FLOAT));
    }
}

// The right operand's type picks the path: plain numbers are computed here, other accepted types
// through their own action row. The result overwrites the left argument cell.
Cell* float_do_math(int32_t op) {
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    uint8_t lt = type_of(left);
    uint8_t rt = type_of(right);
    switch (rt) {
    case TYPE_INTEGER:
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: break;
    case TYPE_CHAR:
        if (lt == TYPE_TIME || lt == TYPE_PERCENT) fire_invalid_type(right);
        break;
    // Money receives the operands in their original order, so subtract and divide need no refusal
    // here.
    case TYPE_MONEY: return math_dispatch(TYPE_MONEY, op);
    // The partner computes with itself on the left: only the operators where
    // that gives the same answer may swap.
    case TYPE_TUPLE:
    case TYPE_PAIR:
    case TYPE_POINT2D:
    case TYPE_POINT3D:
        if (lt == TYPE_TIME && rt != TYPE_TUPLE) fire_invalid_type(right);
        if (op == OP_SUBTRACT || op == OP_DIVIDE || op == OP_REMAINDER) fire_not_related_op(op, right);
        swap_arguments();
        return math_dispatch(rt, op);
    case TYPE_VECTOR:
        check_number_before_vector(op, right);
        swap_arguments();
        return math_dispatch(TYPE_VECTOR, op);
    default: fire_invalid_type(right);
    }
    // Computed before set_type, because number_of reads the left cell according to its current
    // type.
    double r = float_do_math_op(number_of(left), number_of(right), op);
    uint8_t type = TYPE_FLOAT;
    // Time on either side wins, then a percent on the left. A percent on the right does not count:
    // 2.0 * 50% is the float 1.0.
    if (lt == TYPE_TIME || rt == TYPE_TIME) type = TYPE_TIME;
    else if (lt == TYPE_PERCENT) type = TYPE_PERCENT;
    set_type(left, type);
    set_cell_float(left, r);
    return left;
}

Cell* float_power() {
    Cell* base = stack::arguments;
    Cell* exponent = base + 1;
    double e;
    switch (type_of(exponent)) {
    case TYPE_INTEGER: e = cell_int(exponent); break;
    case TYPE_FLOAT: e = cell_float(exponent); break;
    default: fire_expect_arg(exponent, 1);
    }
    // Only the payload changes, so the base keeps its type: 50% to the power 2 stores 0.25 and
    // stays a percent.
    set_cell_float(base, std::pow(cell_float(base), e));
    return base;
}

// --- comparison ----------------------------------------------------------------

bool float_almost_equal(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    // Also settles equal infinities, whose difference below would be NaN, and 0.0 against -0.0.
    if (a == b) return true;
    if (std::fabs(a - b) < FLOAT_EPSILON) return true;
    // Ordered keys: adjacent doubles differ by one, across zero too.
    auto key = [](double d) {
        uint64_t p = std::bit_cast<uint64_t>(d);
        // Both zeros map to 2^63, the smallest positive double to 2^63 + 1 and the smallest
        // negative one to 2^63 - 1.
        return (p >> 63) ? uint64_t(0) - p : p + (uint64_t(1) << 63);
    };
    uint64_t ka = key(a);
    uint64_t kb = key(b);
    uint32_t ha = uint32_t(ka >> 32);
    uint32_t hb = uint32_t(kb >> 32);
    // High halves two or more apart mean a distance above 2^32. A difference of one must go on,
    // since neighbouring keys can straddle a carry into the high half.
    if ((ha > hb ? ha - hb : hb - ha) > 1) return false;
    return (ka > kb ? ka - kb : kb - ka) <= 10;
}

bool float_almost_equal32(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    if (a == b) return true;
    uint32_t pa = std::bit_cast<uint32_t>(a);
    uint32_t pb = std::bit_cast<uint32_t>(b);
    uint32_t ma = pa & 0x7FFFFFFF;
    uint32_t mb = pb & 0x7FFFFFFF;
    // At the largest finite float or infinity the tolerance is much wider, but the signs must
    // agree. Infinity and the largest float are one step apart and so count as equal.
    if (ma >= 0x7F7FFFFF || mb >= 0x7F7FFFFF)
        return (pa >> 31) == (pb >> 31) && (ma > mb ? ma - mb : mb - ma) < 0x100000;
    if (ma == 0 && mb == 0) return true;
    // Turns sign and magnitude into one signed scale through zero; 64 bits keep the difference of
    // opposite signs from overflowing.
    int64_t ka = (pa >> 31) ? -int64_t(ma) : int64_t(ma);
    int64_t kb = (pb >> 31) ? -int64_t(mb) : int64_t(mb);
    return (ka > kb ? ka - kb : kb - ka) <= 10;
}

int32_t float_compare_double(double a, uint8_t type1, Cell* value2, CompareOp op) {
    uint8_t t2 = type_of(value2);
    // These operators never convert: 1.0 against integer 1 is a mismatch here although `equal`
    // accepts it. Answering 1 before the switch also means another type gives a mismatch, not -2.
    if ((op == CompareOp::strict_equal || op == CompareOp::same || op == CompareOp::find) && type1 != t2) return 1;
    double b;
    switch (t2) {
    case TYPE_INTEGER: b = cell_int(value2); break;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: b = cell_float(value2); break;
    case TYPE_MONEY: return type1 == TYPE_FLOAT ? money_compare_float(a, value2, op) : -2;
    default: return -2;
    }
    switch (op) {
    case CompareOp::equal:
    // Both operators get 0 for a match, so the caller has to invert the answer for not_equal.
    case CompareOp::not_equal: return float_almost_equal(a, b) ? 0 : 1;
    case CompareOp::strict_equal: return a == b ? 0 : 1;
    // Bitwise, so 0.0 and -0.0 differ here though they are strict_equal, while a NaN matches an
    // identical NaN.
    case CompareOp::same: return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ? 0 : 1;
    default: break;
    }
    // Each ordering operator gets the answer that makes it false: "greater" for the lesser pair,
    // "less" for the greater pair.
    if (std::isnan(a) || std::isnan(b)) {
        switch (op) {
        case CompareOp::lesser:
        case CompareOp::lesser_or_equal: return 1;
        case CompareOp::greater:
        case CompareOp::greater_or_equal: return -1;
        // find and select must not take NaN for a match of anything.
        case CompareOp::find: return 1;
        default: return 0;
        }
    }
    // Ordering and find use no tolerance, so two values that count as equal may still be ordered.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t float_compare(Cell* value1, Cell* value2, CompareOp op) {
    return float_compare_double(cell_float(value1), type_of(value1), value2, op);
}

// --- rounding --------------------------------------------------------------------

Cell* float_round(Cell* value, const RoundArgs& refs) {
    if (refs.to && type_of(refs.to) == TYPE_MONEY) fire_not_related(TYPE_MONEY);
    // A pair scale holds two integers, no one number to round to.
    if (refs.to && type_of(refs.to) == TYPE_PAIR) fire_not_related(TYPE_PAIR);
    bool percent = type_of(value) == TYPE_PERCENT;
    // A percent is stored as a fraction, so the default scale of 0.01 rounds to whole percents:
    // 0.126 becomes 12.6 units, then 13, then 0.13.
    double sc = percent ? 0.01 : 1.0;
    if (refs.to) {
        sc = std::fabs(number_of(refs.to));
        if (percent) sc /= 100.0;  // a /to scale counts in percent units
    }
    const double original = cell_float(value);
    double d = original;
    // Already integral at this scale: nothing to do, not even a type change.
    if (sc < std::fabs(d) * 0x1p-53) return value;
    // A zero scale would make 0 * infinity below: there is nothing to round to.
    if (sc == 0.0) return value;

    const bool coarse = sc >= 1.0;
    int e = 0;
    double v;
    if (coarse) {
        v = d / sc;
    } else {
        // 1 / scale overflows for a subnormal scale: scale by a power of two first.
        double m = std::frexp(sc, &e);
        if (e <= -1022) {
            // Both value and scale lose the factor 2^e, so their quotient is unchanged; the final
            // ldexp restores it. In the other branch e becomes 0 to make that ldexp do nothing.
            sc = m;
            d = std::ldexp(d, -e);
        } else {
            e = 0;
        }
        v = d * (1.0 / sc);
    }

    const double av = std::fabs(v);
    // Subtracting from 0.0 instead of negating makes -0.3 round to 0.0, not -0.0.
    auto with_sign = [v](double x) { return v < 0.0 ? 0.0 - x : x; };
    double r;
    if (refs.down) r = with_sign(std::floor(av));
    else if (refs.floor) r = std::floor(v);
    else if (refs.ceiling) r = std::ceil(v);
    else {
        // h is the midpoint of the magnitude, so ties are exact. For 2.5, /even gives 2 and the
        // default 3; for -2.5, half_down and half_ceiling give -2 and the default -3.
        double h = std::floor(av) + 0.5;
        if (av > h) r = with_sign(std::ceil(av));
        else if (av < h) r = with_sign(std::floor(av));
        else if (refs.even) r = with_sign(std::fmod(av, 2.0) >= 1.0 ? std::ceil(av) : std::floor(av));
        else if (refs.half_down) r = with_sign(std::floor(av));
        else if (refs.half_ceiling) r = std::ceil(v);
        else r = with_sign(std::ceil(av));
    }

    // Dividing by the reciprocal keeps decimal scales clean: 0.27 to 0.1 gives 3 / 10 = 0.3, where
    // 3 * 0.1 would give 0.30000000000000004.
    double result = coarse ? r * sc : std::ldexp(r / (1.0 / sc), e);
    // Rounding up near the largest double can overflow; an infinity that was already in the input
    // is not an error.
    if (std::isinf(result) && std::isfinite(original)) fire(Err::math_overflow);

    // An integer! or char! scale turns the result into an integer!: 7.6 to 5 gives 10.
    if (refs.to && is_int_like(type_of(refs.to))) {
        if (!fits_int32(result)) fire(Err::math_overflow);
        make_integer(value, static_cast<int32_t>(result));
        return value;
    }
    // Otherwise the result takes the scale's type: 1.26 to 10% stores 1.3 as a percent.
    if (refs.to) set_type(value, type_of(refs.to));
    set_cell_float(value, result);
    return value;
}

} // namespace kem
