// Regular expressions: an operator-precedence parser builds a program of linked
// instructions (Thompson construction); a thread-list matcher runs every
// alternative in one pass over the subject and keeps the leftmost match, the
// one with the fewest lazily repeated code points among those, and then the
// longest.
#include "common/regex.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Instructions and parser operators ----
//
// Parser operators are ordered by precedence through their values. Group end,
// group start and split share their values with the close-group, open-group
// and alternation operators.
enum : int32_t {
    OP_BOTTOM = 0x8000000,
    OP_CLOSE_GROUP = 0x8000002,
    OP_OPEN_GROUP = 0x8000003,
    OP_ALTERNATION = 0x8000004,
    OP_CONCATENATION = 0x8000005,
    OP_STAR = 0x8000006,
    OP_PLUS = 0x8000007,
    OP_OPTIONAL = 0x8000008,
};

enum : int32_t {
    I_GROUP_END = 0x8000002,
    I_GROUP_START = 0x8000003,
    I_SPLIT = 0x8000004,
    I_CHAR = 0x8100000,  // + 1: folded character test
    I_CHAR_FOLDED = 0x8100001,
    I_ANY_BUT_NEWLINE = 0x8200000,  // + 1: any code point
    I_ANY = 0x8200001,
    I_EMPTY = 0x8200002,
    I_LINE_START = 0x8200003,
    I_SUBJECT_START = 0x8200004,
    I_LINE_END = 0x8200005,
    I_SUBJECT_END = 0x8200006,
    I_END_OR_FINAL_NEWLINE = 0x8200007,
    I_SET = 0x8200008,
    I_NEGATED_SET = 0x8200009,
    I_WORD_BOUNDARY = 0x820000a,
    I_NOT_WORD_BOUNDARY = 0x820000b,
    I_FOLDING_OFF = 0x820000c,
    I_FOLDING_ON = 0x820000d,
    I_MATCH = 0x82fffff,
};

// Class codes lie above the Unicode range; code + 1 is the negated class.
enum : uint32_t {
    C_POSIX_ALNUM = 0x8100002,
    C_POSIX_ALPHA = 0x8100004,
    C_POSIX_ASCII = 0x8100006,
    C_POSIX_BLANK = 0x8100008,
    C_POSIX_CNTRL = 0x810000a,
    C_POSIX_DIGIT = 0x810000c,
    C_POSIX_SPACE = 0x810000e,
    C_POSIX_WORD = 0x8100010,
    C_POSIX_GRAPH = 0x8100012,
    C_POSIX_PRINT = 0x8100014,
    C_POSIX_PUNCT = 0x8100016,
    C_POSIX_LOWER = 0x8100018,
    C_POSIX_UPPER = 0x810001a,
    C_POSIX_XDIGIT = 0x810001c,
    C_ALPHA = 0x810001e,
    C_ALNUM = 0x8100020,
    C_BLANK = 0x8100022,
    C_CASED = 0x8100024,
    C_LOWER = 0x8100026,
    C_UPPER = 0x8100028,
    C_SPACE = 0x810002a,
    C_WORD = 0x810002c,
    C_FIRST_SIMPLE = C_POSIX_ALNUM,
    C_LAST_SIMPLE = C_WORD + 1,
    C_UNICODE = 0x8150000,  // + 2 * class number of unicode_class_test
    C_LAST_UNICODE = C_UNICODE + 2 * (UNICODE_CLASS_COUNT - 1) + 1,
};

constexpr uint32_t unicode_class_code(int n) { return C_UNICODE + 2 * static_cast<uint32_t>(n); }

// A code point that no decoded subject code point equals (used for \x{h}
// values outside Unicode).
constexpr uint32_t NEVER_MATCHES = 0x110000;

constexpr int OPERATOR_STACK_SIZE = 20;
constexpr int FRAGMENT_STACK_SIZE = 20;

}  // namespace

struct regex_instruction {
    int32_t op;
    int32_t next;  // index of the following instruction, -1 while unpatched
    uint32_t operand;  // code point or class code, group number, branch target or set index
    uint8_t lazy;  // consuming instruction inside a lazy repetition ("*?", "+?", "??")
};

// A bracket expression: sorted, merged ranges {first, last}. A negated set
// holds the '\n' pair in addition to its 32 members.
struct regex_set {
    int32_t count;
    uint32_t ranges[REGEX_MAX_SET_MEMBERS + 1][2];
};

// One heap block: this header followed by the instruction array. Links between
// instructions are indexes, so the block can be moved by realloc freely.
struct alignas(16) regex_program {
    int32_t first;
    uint8_t case_insensitive;
    uint8_t dot_all;
    int32_t group_count;
    int32_t instruction_count;
    regex_set sets[REGEX_MAX_SETS];
};

namespace {

regex_instruction* instructions_of(regex_program* p) { return reinterpret_cast<regex_instruction*>(p + 1); }

const regex_instruction* instructions_of(const regex_program* p) {
    return reinterpret_cast<const regex_instruction*>(p + 1);
}

// ---- Character classes ----

bool is_class_code(uint32_t v) {
    return (v >= C_FIRST_SIMPLE && v <= C_LAST_SIMPLE) || (v >= C_UNICODE && v <= C_LAST_UNICODE);
}

bool ascii_upper(uint32_t c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(uint32_t c) { return c >= 'a' && c <= 'z'; }
bool ascii_alpha(uint32_t c) { return ascii_upper(c) || ascii_lower(c); }
bool ascii_digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(uint32_t c) { return ascii_alpha(c) || ascii_digit(c); }
bool ascii_space(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool ascii_graph(uint32_t c) { return c > ' ' && c < 0x7f; }
bool ascii_xdigit(uint32_t c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The class test of a (non-negated) class code; the POSIX classes hold for
// ASCII only.
bool positive_class_test(uint32_t code, uint32_t c) {
    switch (code) {
    case C_POSIX_ALNUM: return ascii_alnum(c);
    case C_POSIX_ALPHA: return ascii_alpha(c);
    case C_POSIX_ASCII: return c < 0x80;
    case C_POSIX_BLANK: return c == ' ' || c == '\t';
    case C_POSIX_CNTRL: return c < 0x20 || c == 0x7f;
    case C_POSIX_DIGIT: return ascii_digit(c);
    case C_POSIX_SPACE: return ascii_space(c);
    case C_POSIX_WORD: return ascii_alnum(c) || c == '_';
    case C_POSIX_GRAPH: return ascii_graph(c);
    case C_POSIX_PRINT: return c >= ' ' && c < 0x7f;
    case C_POSIX_PUNCT: return ascii_graph(c) && !ascii_alnum(c);
    case C_POSIX_LOWER: return ascii_lower(c);
    case C_POSIX_UPPER: return ascii_upper(c);
    case C_POSIX_XDIGIT: return ascii_xdigit(c);
    case C_ALPHA: return unicode_is_alpha(c);
    case C_ALNUM: return c < 0x80 ? ascii_alnum(c) : unicode_is_alpha(c) || unicode_class_test(UNICODE_CLASS_ND, c);
    case C_BLANK: return c < 0x80 ? (c == ' ' || c == '\t') : unicode_class_test(UNICODE_CLASS_ZS, c);
    case C_CASED: return unicode_is_cased(c);
    case C_LOWER: return unicode_to_upper(c) != c;
    case C_UPPER: return unicode_to_lower(c) != c;
    case C_SPACE:
        if (c < 0x80)
            return ascii_space(c);
        return c == 0x2028 || c == 0x2029 || unicode_class_test(UNICODE_CLASS_ZS, c);
    case C_WORD: return unicode_is_word(c);
    default:
        if (code >= C_UNICODE && code <= C_LAST_UNICODE)
            return unicode_class_test(static_cast<int>((code - C_UNICODE) / 2), c);
        return false;
    }
}

// The test of an operand: a class code tests the class, anything else is a
// code point that tests for equality.
bool operand_test(uint32_t operand, uint32_t c) {
    if (!is_class_code(operand))
        return operand == c;
    bool negated = ((operand - C_FIRST_SIMPLE) & 1u) != 0;  // both class blocks start even
    return positive_class_test(operand & ~1u, c) != negated;
}

bool set_test(const regex_set& set, uint32_t c) {
    for (int32_t i = 0; i < set.count; ++i) {
        uint32_t first = set.ranges[i][0], last = set.ranges[i][1];
        if (first <= c && c <= last)
            return true;
        if (first == last && is_class_code(first) && operand_test(first, c))
            return true;
    }
    return false;
}

// ---- Compiler ----

struct compile_failure {
    int32_t code;
};

[[noreturn]] void fail(int32_t code) { throw compile_failure{code}; }

// A piece of program: where it starts, its unpatched last instruction, and
// its lowest instruction index (every instruction made since then belongs to
// the piece while it is on top of the stack).
struct fragment {
    int32_t first;
    int32_t last;
    int32_t low;
};

struct named_class {
    const char* text;
    uint32_t code;
};

// Names after \p and \P, braces included.
const named_class property_names[] = {
    {"{Alpha}", C_ALPHA},
    {"{L&}", C_CASED},
    {"{Digit}", unicode_class_code(UNICODE_CLASS_ND)},
    {"{Nd}", unicode_class_code(UNICODE_CLASS_ND)},
    {"{Lower}", C_LOWER},
    {"{Ll}", C_LOWER},
    {"{Upper}", C_UPPER},
    {"{Lu}", C_UPPER},
    {"{Cntrl}", unicode_class_code(UNICODE_CLASS_CC)},
    {"{Cc}", unicode_class_code(UNICODE_CLASS_CC)},
    {"{Alnum}", C_ALNUM},
    {"{Blank}", C_BLANK},
    {"{Space}", C_SPACE},
    {"{Word}", C_WORD},
    {"{XDigit}", C_POSIX_XDIGIT},
    {"{Lt}", unicode_class_code(UNICODE_CLASS_LT)},
    {"{Nl}", unicode_class_code(UNICODE_CLASS_NL)},
    {"{Pc}", unicode_class_code(UNICODE_CLASS_PC)},
    {"{Pd}", unicode_class_code(UNICODE_CLASS_PD)},
    {"{Pf}", unicode_class_code(UNICODE_CLASS_PF)},
    {"{Pi}", unicode_class_code(UNICODE_CLASS_PI)},
    {"{Zl}", unicode_class_code(UNICODE_CLASS_ZL)},
    {"{Zp}", unicode_class_code(UNICODE_CLASS_ZP)},
    {"{Zs}", unicode_class_code(UNICODE_CLASS_ZS)},
    {"{Sc}", unicode_class_code(UNICODE_CLASS_SC)},
    {"{Arabic}", unicode_class_code(UNICODE_CLASS_ARABIC)},
    {"{Cyrillic}", unicode_class_code(UNICODE_CLASS_CYRILLIC)},
    {"{Devanagari}", unicode_class_code(UNICODE_CLASS_DEVANAGARI)},
    {"{Greek}", unicode_class_code(UNICODE_CLASS_GREEK)},
    {"{Han}", unicode_class_code(UNICODE_CLASS_HAN)},
    {"{Latin}", unicode_class_code(UNICODE_CLASS_LATIN)},
};

// Names after "[:" (and "[:^") in bracket expressions.
const named_class posix_names[] = {
    {"alnum:]", C_POSIX_ALNUM},   {"alpha:]", C_POSIX_ALPHA}, {"ascii:]", C_POSIX_ASCII}, {"blank:]", C_POSIX_BLANK},
    {"cntrl:]", C_POSIX_CNTRL},   {"digit:]", C_POSIX_DIGIT}, {"graph:]", C_POSIX_GRAPH}, {"lower:]", C_POSIX_LOWER},
    {"print:]", C_POSIX_PRINT},   {"punct:]", C_POSIX_PUNCT}, {"space:]", C_POSIX_SPACE}, {"upper:]", C_POSIX_UPPER},
    {"xdigit:]", C_POSIX_XDIGIT}, {"word:]", C_POSIX_WORD},
};

// Finds the name the text starts with; advances the text past it.
const named_class* find_name(const named_class* names, size_t count, const char*& text) {
    for (size_t i = 0; i < count; ++i) {
        size_t n = std::strlen(names[i].text);
        if (std::strncmp(text, names[i].text, n) == 0) {
            text += n;
            return &names[i];
        }
    }
    return nullptr;
}

struct compiler {
    regex_program* program;
    regex_instruction* ins;
    int32_t count;
    int32_t capacity;
    const char* p;  // next pattern byte; never moved past the terminating NUL
    bool case_insensitive;
    bool dot_all;
    bool quoting;
    bool operand_pending;
    bool after_quantifier;  // the last token was '*', '+' or '?'
    int32_t ops[OPERATOR_STACK_SIZE];
    int32_t op_group[OPERATOR_STACK_SIZE];
    int32_t op_fragments[OPERATOR_STACK_SIZE];  // fragment depth when pushed
    bool op_lazy[OPERATOR_STACK_SIZE];  // a '?' right after a quantifier
    int op_count;
    fragment frags[FRAGMENT_STACK_SIZE];
    int frag_count;
    int32_t groups;
    int32_t open_groups;
    int32_t sets;
};

// Reads the code point at the pattern position and moves past it; the caller
// has checked that the position is not at the terminating NUL.
uint32_t next_code_point(compiler& c) {
    uint32_t cp = 0;
    int n = utf8_decode_one(c.p, nullptr, &cp);
    c.p += n > 0 ? n : 1;
    return cp;
}

int32_t emit(compiler& c, int32_t op, uint32_t operand) {
    if (c.count >= c.capacity)
        fail(REGEX_ERROR_NO_MEMORY);  // the estimate always suffices
    regex_instruction& in = c.ins[c.count];
    in.op = op;
    in.next = -1;
    in.operand = operand;
    in.lazy = 0;
    return c.count++;
}

void push_fragment(compiler& c, int32_t first, int32_t last, int32_t low) {
    if (c.frag_count >= FRAGMENT_STACK_SIZE)
        fail(REGEX_ERROR_TOO_MANY_FRAGMENTS);
    c.frags[c.frag_count++] = fragment{first, last, low};
}

// Marks the consuming instructions of the fragment on top of the stack as
// lazily repeated.
void mark_lazy(compiler& c, const fragment& a) {
    for (int32_t i = a.low; i < c.count; ++i) {
        switch (c.ins[i].op) {
        case I_CHAR:
        case I_CHAR_FOLDED:
        case I_ANY_BUT_NEWLINE:
        case I_ANY:
        case I_SET:
        case I_NEGATED_SET: c.ins[i].lazy = 1; break;
        default: break;
        }
    }
}

fragment pop_fragment(compiler& c, int floor) {
    if (c.frag_count <= floor)
        fail(REGEX_ERROR_MISSING_OPERAND);
    return c.frags[--c.frag_count];
}

// Applies the operator on top of the stack to its fragments. An operator
// may only use fragments pushed after the group it belongs to was opened.
void reduce_one(compiler& c, bool closing_group) {
    int top = --c.op_count;
    int32_t op = c.ops[top];
    int floor = c.op_fragments[top];
    switch (op) {
    case OP_CONCATENATION: {
        fragment b = pop_fragment(c, 0);
        fragment a = pop_fragment(c, 0);
        c.ins[a.last].next = b.first;
        push_fragment(c, a.first, b.last, a.low < b.low ? a.low : b.low);
        break;
    }
    case OP_ALTERNATION: {
        fragment b = pop_fragment(c, 0);
        fragment a = pop_fragment(c, 0);
        int32_t e = emit(c, I_EMPTY, 0);
        int32_t s = emit(c, I_SPLIT, a.first);
        c.ins[s].next = b.first;
        c.ins[a.last].next = e;
        c.ins[b.last].next = e;
        push_fragment(c, s, e, a.low < b.low ? a.low : b.low);
        break;
    }
    case OP_STAR: {
        fragment a = pop_fragment(c, 0);
        int32_t s = emit(c, I_SPLIT, a.first);
        c.ins[a.last].next = s;
        push_fragment(c, s, s, a.low);
        break;
    }
    case OP_PLUS: {
        fragment a = pop_fragment(c, 0);
        int32_t s = emit(c, I_SPLIT, a.first);
        c.ins[a.last].next = s;
        push_fragment(c, a.first, s, a.low);
        break;
    }
    case OP_OPTIONAL: {
        fragment a = pop_fragment(c, 0);
        if (c.op_lazy[top])
            mark_lazy(c, a);
        int32_t e = emit(c, I_EMPTY, 0);
        int32_t s = emit(c, I_SPLIT, a.first);
        c.ins[s].next = e;
        c.ins[a.last].next = e;
        push_fragment(c, s, e, a.low);
        break;
    }
    case OP_OPEN_GROUP: {
        if (!closing_group)
            fail(REGEX_ERROR_OPEN_GROUP);
        // The group's body must be exactly one fragment of its own: "()" and
        // "x(*)" have none.
        if (c.frag_count != floor + 1)
            fail(REGEX_ERROR_MISSING_OPERAND);
        fragment a = pop_fragment(c, floor);
        int32_t g0 = emit(c, I_GROUP_START, c.op_group[top]);
        int32_t g1 = emit(c, I_GROUP_END, c.op_group[top]);
        c.ins[g0].next = a.first;
        c.ins[a.last].next = g1;
        push_fragment(c, g0, g1, a.low);
        break;
    }
    default: fail(REGEX_ERROR_BAD_FLAG);
    }
}

void place_operator(compiler& c, int32_t op) {
    if (c.op_count >= OPERATOR_STACK_SIZE)
        fail(REGEX_ERROR_TOO_MANY_OPERATORS);
    c.ops[c.op_count] = op;
    c.op_group[c.op_count] = c.groups;
    c.op_fragments[c.op_count] = c.frag_count;
    c.op_lazy[c.op_count] = false;
    ++c.op_count;
}

// Pushes an operator after reducing every operator of the same or higher
// precedence.
void push_operator(compiler& c, int32_t op) {
    while (c.ops[c.op_count - 1] >= op)
        reduce_one(c, false);
    place_operator(c, op);
}

void reduce_all(compiler& c) {
    while (c.ops[c.op_count - 1] != OP_BOTTOM)
        reduce_one(c, false);
}

// Appends a single-instruction item (literal, class, anchor, set, flag step).
void item(compiler& c, int32_t op, uint32_t operand) {
    if (c.operand_pending)
        push_operator(c, OP_CONCATENATION);
    int32_t i = emit(c, op, operand);
    push_fragment(c, i, i, i);
    c.operand_pending = true;
}

int32_t char_op(const compiler& c) { return c.case_insensitive ? I_CHAR_FOLDED : I_CHAR; }

uint32_t fold_if(const compiler& c, uint32_t cp) { return c.case_insensitive ? unicode_fold_case(cp) : cp; }

void literal(compiler& c, uint32_t cp) { item(c, char_op(c), fold_if(c, cp)); }

// The class of \d \D \s \S \w \W, or 0 for any other letter.
uint32_t short_class(uint32_t letter) {
    switch (letter) {
    case 'd': return unicode_class_code(UNICODE_CLASS_ND);
    case 'D': return unicode_class_code(UNICODE_CLASS_ND) + 1;
    case 's': return C_SPACE;
    case 'S': return C_SPACE + 1;
    case 'w': return C_WORD;
    case 'W': return C_WORD + 1;
    default: return 0;
    }
}

// The control character of \a \f \n \r \t \v, or 0.
uint32_t control_escape(uint32_t letter) {
    switch (letter) {
    case 'a': return 7;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return 0;
    }
}

// \p{Name} or \P{Name} after the letter; 0 when the name is unknown (the
// position is then left alone).
uint32_t property_class(compiler& c, uint32_t letter) {
    const named_class* n = find_name(property_names, sizeof property_names / sizeof property_names[0], c.p);
    if (!n)
        return 0;
    uint32_t code = n->code;
    if (c.case_insensitive && (code == C_LOWER || code == C_UPPER))
        code = C_CASED;
    return letter == 'P' ? code + 1 : code;
}

// The hexadecimal value of \x{...}, read like "%x" (leading white space, a
// sign and a 0x prefix allowed); values outside Unicode never match.
uint32_t hex_value(const char* p, const char* end) {
    while (p < end && ascii_space(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && ascii_xdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    uint32_t value = 0;
    bool digits = false, too_large = false;
    for (; p < end && ascii_xdigit(static_cast<unsigned char>(*p)); ++p) {
        unsigned char d = static_cast<unsigned char>(*p);
        uint32_t v = ascii_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10;
        digits = true;
        if (value > 0x10FFFF)
            too_large = true;
        else
            value = value * 16 + v;
    }
    if (!digits || too_large || value > 0x10FFFF || (negative && value != 0))
        return NEVER_MATCHES;
    return value;
}

// An escape outside a bracket expression; the backslash has been read and the
// position is not at the end. False when the escape ends the pattern.
bool escape(compiler& c) {
    uint32_t e = next_code_point(c);
    switch (e) {
    case 'A': item(c, I_SUBJECT_START, 0); return true;
    case 'z': item(c, I_SUBJECT_END, 0); return true;
    case 'Z': item(c, I_END_OR_FINAL_NEWLINE, 0); return true;
    case 'b': item(c, I_WORD_BOUNDARY, 0); return true;
    case 'B': item(c, I_NOT_WORD_BOUNDARY, 0); return true;
    case 'Q': c.quoting = true; return true;
    case 'p':
    case 'P': {
        uint32_t code = property_class(c, e);
        if (code)
            item(c, char_op(c), code);
        else
            literal(c, e);  // the name text follows as pattern
        return true;
    }
    case 'x': {
        if (*c.p != '{') {
            literal(c, 'x');
            return true;
        }
        const char* close = std::strchr(c.p, '}');
        if (!close)
            fail(REGEX_ERROR_UNMATCHED);
        uint32_t v = hex_value(c.p + 1, close);
        c.p = close + 1;
        if (v == 0)
            return false;
        literal(c, v);
        return true;
    }
    default: break;
    }
    if (uint32_t cls = short_class(e)) {
        item(c, char_op(c), cls);
    } else if (uint32_t ctl = control_escape(e)) {
        literal(c, ctl);
    } else {
        literal(c, e);
    }
    return true;
}

// "(?flags)": the '(' and '?' have been read. Places the instruction that
// sets the matcher's set folding; false when the pattern ends inside.
bool inline_flags(compiler& c) {
    bool off = false, ended = false;
    for (;;) {
        char f = *c.p;
        if (f == 0) {
            ended = true;
            break;
        }
        ++c.p;
        if (f == ')')
            break;
        if (f == '-')
            off = true;
        else if (f == 'i')
            c.case_insensitive = !off;
        else if (f == 's')
            c.dot_all = !off;
        else
            fail(REGEX_ERROR_BAD_FLAG);
    }
    item(c, c.case_insensitive ? I_FOLDING_ON : I_FOLDING_OFF, 0);
    return !ended;
}

// A bracket expression; the '[' has been read.
void bracket(compiler& c) {
    if (c.sets >= REGEX_MAX_SETS)
        fail(REGEX_ERROR_TOO_MANY_SETS);
    int32_t slot = c.sets++;
    uint32_t pairs[REGEX_MAX_SET_MEMBERS + 1][2];
    int n = 0, members = 0;
    bool negated = false;
    if (*c.p == '^') {
        negated = true;
        ++c.p;
        pairs[n][0] = pairs[n][1] = '\n';  // a negated set never matches a line end
        ++n;
    }
    for (;;) {
        if (*c.p == 0)
            fail(REGEX_ERROR_UNTERMINATED_SET);
        uint32_t ch = next_code_point(c);
        if (ch == ']')
            break;
        if (ch == '-' && members > 0 && *c.p != ']') {
            // A range from the previous member to the next code point, taken
            // as written even when escaped.
            if (*c.p == 0)
                fail(REGEX_ERROR_UNTERMINATED_SET);
            uint32_t last = next_code_point(c);
            if (last == '\\') {
                if (*c.p == 0)
                    fail(REGEX_ERROR_UNTERMINATED_SET);
                last = next_code_point(c);
            }
            pairs[n - 1][1] = fold_if(c, last);
            continue;
        }
        if (members == REGEX_MAX_SET_MEMBERS)
            break;  // the set is full: ch is dropped
        uint32_t value = ch;
        bool is_class = false;
        if (ch == '[' && c.p[0] == ':') {
            const char* t = c.p + 1;
            bool neg_class = *t == '^';
            if (neg_class)
                ++t;
            if (const named_class* nc = find_name(posix_names, sizeof posix_names / sizeof posix_names[0], t)) {
                value = nc->code;
                if (c.case_insensitive && (value == C_POSIX_LOWER || value == C_POSIX_UPPER))
                    value = C_POSIX_ALPHA;
                if (neg_class)
                    ++value;
                is_class = true;
                c.p = t;
            }
        } else if (ch == '\\') {
            if (*c.p == 0)
                fail(REGEX_ERROR_UNTERMINATED_SET);
            uint32_t e = next_code_point(c);
            value = e;
            if (uint32_t cls = short_class(e)) {
                value = cls;
                is_class = true;
            } else if (e == 'p' || e == 'P') {
                if (uint32_t code = property_class(c, e)) {
                    value = code;
                    is_class = true;
                }
            } else if (uint32_t ctl = control_escape(e)) {
                value = ctl;
            }
        }
        if (!is_class)
            value = fold_if(c, value);
        pairs[n][0] = pairs[n][1] = value;
        ++n;
        ++members;
    }
    // Sort by first value (class codes come after every code point) and
    // merge overlapping ranges.
    for (int i = 1; i < n; ++i) {
        for (int j = i; j > 0 && pairs[j - 1][0] > pairs[j][0]; --j) {
            uint32_t f = pairs[j][0], l = pairs[j][1];
            pairs[j][0] = pairs[j - 1][0];
            pairs[j][1] = pairs[j - 1][1];
            pairs[j - 1][0] = f;
            pairs[j - 1][1] = l;
        }
    }
    regex_set& set = c.program->sets[slot];
    set.count = 0;
    for (int i = 0; i < n; ++i) {
        if (set.count > 0 && pairs[i][0] <= set.ranges[set.count - 1][1]) {
            if (pairs[i][1] > set.ranges[set.count - 1][1])
                set.ranges[set.count - 1][1] = pairs[i][1];
        } else {
            set.ranges[set.count][0] = pairs[i][0];
            set.ranges[set.count][1] = pairs[i][1];
            ++set.count;
        }
    }
    item(c, negated ? I_NEGATED_SET : I_SET, slot);
}

void compile_pattern(compiler& c) {
    c.ops[0] = OP_BOTTOM;
    c.op_group[0] = 0;
    c.op_fragments[0] = 0;
    c.op_count = 1;
    while (*c.p != 0) {
        uint32_t ch = next_code_point(c);
        const bool after_quantifier = c.after_quantifier;
        c.after_quantifier = false;
        if (c.quoting) {
            if (ch == '\\' && *c.p == 'E') {
                ++c.p;
                c.quoting = false;
            } else {
                literal(c, ch);
            }
            continue;
        }
        if (ch == '\\') {
            if (*c.p == 0 || !escape(c))
                break;
            continue;
        }
        bool ended = false;
        switch (ch) {
        case '(':
            if (*c.p == '?') {
                ++c.p;
                ended = !inline_flags(c);
                break;
            }
            if (++c.groups > REGEX_MAX_GROUPS)
                fail(REGEX_ERROR_TOO_MANY_GROUPS);
            ++c.open_groups;
            if (c.operand_pending)
                push_operator(c, OP_CONCATENATION);
            place_operator(c, OP_OPEN_GROUP);
            c.op_group[c.op_count - 1] = c.groups;
            c.operand_pending = false;
            break;
        case ')':
            if (--c.open_groups < 0)
                fail(REGEX_ERROR_UNMATCHED);
            while (c.ops[c.op_count - 1] != OP_OPEN_GROUP)
                reduce_one(c, true);
            reduce_one(c, true);
            c.operand_pending = true;
            break;
        case '*':
            push_operator(c, OP_STAR);
            c.operand_pending = true;
            c.after_quantifier = true;
            break;
        case '+':
            push_operator(c, OP_PLUS);
            c.operand_pending = true;
            c.after_quantifier = true;
            break;
        case '?':
            // Right after a quantifier it makes the repetition lazy: the
            // item is still an optional item repeated, but the match that
            // repeats it over the fewest code points is preferred.
            push_operator(c, OP_OPTIONAL);
            c.op_lazy[c.op_count - 1] = after_quantifier;
            c.operand_pending = true;
            c.after_quantifier = true;
            break;
        case '|':
            push_operator(c, OP_ALTERNATION);
            c.operand_pending = false;
            break;
        case '.': item(c, c.dot_all ? I_ANY : I_ANY_BUT_NEWLINE, 0); break;
        case '^': item(c, I_LINE_START, 0); break;
        case '$': item(c, I_LINE_END, 0); break;
        case '[': bracket(c); break;
        default: literal(c, ch); break;
        }
        if (ended)
            break;
    }
    // End of the pattern.
    if (c.open_groups > 0)
        fail(REGEX_ERROR_OPEN_GROUP);
    reduce_all(c);
    if (c.operand_pending)
        push_operator(c, OP_CONCATENATION);
    int32_t m = emit(c, I_MATCH, 0);
    push_fragment(c, m, m, m);
    reduce_all(c);
    if (c.frag_count != 1)
        fail(REGEX_ERROR_MISSING_OPERAND);
    c.program->first = c.frags[0].first;
}

// Moves every link that leads to empty steps past them.
int32_t skip_empty(const regex_instruction* ins, int32_t count, int32_t i) {
    for (int32_t guard = 0; i >= 0 && ins[i].op == I_EMPTY && guard < count; ++guard)
        i = ins[i].next;
    return i;
}

void remove_empty_steps(regex_program* program, int32_t count) {
    regex_instruction* ins = instructions_of(program);
    for (int32_t i = 0; i < count; ++i) {
        ins[i].next = skip_empty(ins, count, ins[i].next);
        if (ins[i].op == I_SPLIT)
            ins[i].operand = static_cast<uint32_t>(skip_empty(ins, count, static_cast<int32_t>(ins[i].operand)));
    }
    program->first = skip_empty(ins, count, program->first);
}

// ---- Matcher ----

// One thread: its instruction, the number of code points it consumed inside
// lazy repetitions, and the capture pairs (0: the whole match).
struct thread_entry {
    int64_t pc;
    int64_t lazy;
    regex_span caps[REGEX_MAX_GROUPS + 1];
};

struct thread_list {
    thread_entry* entries;
    int32_t count;
};

constexpr int32_t STACK_LIST_ENTRIES = 8;
constexpr int32_t HEAP_LIST_ENTRIES = 98;

enum search_result { SEARCH_MATCH, SEARCH_NO_MATCH, SEARCH_OVERFLOW };

enum skip_kind { SKIP_NONE, SKIP_BYTE, SKIP_FOLDED_BYTE, SKIP_LINE_START };

struct matcher {
    const regex_program* program;
    const regex_instruction* ins;
    const char* subject;  // reference for the start anchors
    const char* range_end;  // null: the search runs to the NUL
    regex_span* match;
    int32_t flags;
    int32_t capture_count;
    int32_t list_size;  // entries per list; the last one is never occupied
    thread_list cur;
    thread_list next;
    const char* pos;
    uint32_t raw;  // the code point at pos (0 at the end)
    uint32_t cp;  // the same, folded once a folded test has run in this step
    bool cp_folded;
    bool set_folding;
    bool hit;  // a match has counted; best_* describe the best one so far
    const char* best_start;
    int64_t best_lazy;
    int64_t best_length;
    bool overflow;
};

bool at_end(const matcher& m, const char* p) { return (m.range_end && p >= m.range_end) || *p == 0; }

bool at_line_start(const matcher& m, const char* p) { return p == m.subject || p[-1] == '\n'; }

// Order of threads at the same instruction and position: the earlier start
// wins, then the fewer code points consumed lazily.
bool better(const char* start_a, int64_t lazy_a, const char* start_b, int64_t lazy_b) {
    return start_a < start_b || (start_a == start_b && lazy_a < lazy_b);
}

void copy_state(const matcher& m, thread_entry& to, const thread_entry& from, int64_t lazy) {
    to.lazy = lazy;
    std::memcpy(to.caps, from.caps, sizeof(regex_span) * static_cast<size_t>(m.capture_count));
}

int32_t find_entry(const thread_list& list, int64_t pc) {
    for (int32_t i = 0; i < list.count; ++i)
        if (list.entries[i].pc == pc)
            return i;
    return -1;
}

bool append_entry(matcher& m, thread_list& list, int64_t pc, const thread_entry& from, int64_t lazy) {
    if (list.count + 1 >= m.list_size) {
        m.overflow = true;
        return false;
    }
    thread_entry& e = list.entries[list.count++];
    e.pc = pc;
    copy_state(m, e, from, lazy);
    return true;
}

// A thread for the next position, after `from` consumed a code point. One
// entry per instruction; an existing entry takes the new state when it is
// better. Threads that can no longer beat the match found are dropped.
void add_next(matcher& m, int64_t pc, const thread_entry& from, bool lazy_step) {
    const int64_t lazy = from.lazy + (lazy_step ? 1 : 0);
    const char* start = from.caps[0].start;
    if (m.hit && better(m.best_start, m.best_lazy, start, lazy))
        return;
    int32_t j = find_entry(m.next, pc);
    if (j < 0) {
        append_entry(m, m.next, pc, from, lazy);
    } else {
        thread_entry& e = m.next.entries[j];
        if (better(start, lazy, e.caps[0].start, e.lazy))
            copy_state(m, e, from, lazy);
    }
}

// A split target for the current position, added by the thread at entry
// `running`. An entry that has not run yet takes a better state in place; one
// that has already run is run again only for a better state, so loops of
// empty alternatives cannot keep appending the same threads.
void add_current(matcher& m, int64_t pc, int32_t running) {
    const thread_entry& from = m.cur.entries[running];
    int32_t j = find_entry(m.cur, pc);
    if (j < 0) {
        append_entry(m, m.cur, pc, from, from.lazy);
        return;
    }
    thread_entry& e = m.cur.entries[j];
    if (!better(from.caps[0].start, from.lazy, e.caps[0].start, e.lazy))
        return;
    if (j > running)
        copy_state(m, e, from, from.lazy);
    else
        append_entry(m, m.cur, pc, from, from.lazy);
}

bool word_boundary(const matcher& m) {
    if (m.pos == m.subject)
        return true;
    if (m.range_end && m.pos >= m.range_end)
        return true;
    uint32_t prev = utf8_decode(m.subject, m.pos, -1);
    bool before = unicode_is_word(prev);
    bool here = *m.pos != 0 && unicode_is_word(m.raw);
    return before != here;
}

void fold_step_code_point(matcher& m) {
    if (!m.cp_folded) {
        m.cp = unicode_fold_case(m.cp);
        m.cp_folded = true;
    }
}

// A thread reached the match instruction. The best match starts leftmost;
// among those, it repeated lazily over the fewest code points, and then it is
// the longest; among equal ones the first found stays.
void record_match(matcher& m, thread_entry& t) {
    const char* start = t.caps[0].start;
    const int64_t length = m.pos - start;
    t.caps[0].length = length;
    if (m.flags & REGEX_WHOLE_LINES) {
        bool starts_line = at_line_start(m, start);
        bool ends_line = at_end(m, m.pos) || *m.pos == '\n';
        if (!starts_line || !ends_line)
            return;
    }
    if (m.hit && !better(start, t.lazy, m.best_start, m.best_lazy) &&
        !(start == m.best_start && t.lazy == m.best_lazy && length > m.best_length))
        return;
    m.hit = true;
    m.best_start = start;
    m.best_lazy = t.lazy;
    m.best_length = length;
    if (m.match)
        std::memcpy(m.match, t.caps, sizeof(regex_span) * static_cast<size_t>(m.capture_count));
}

// Runs the thread at entry i of the current list through its instructions
// until it consumes the step's code point, matches or dies.
void run_thread(matcher& m, int32_t i) {
    thread_entry& t = m.cur.entries[i];
    int64_t pc = t.pc;
    // Without cycles of plain links a thread visits each instruction once.
    for (int32_t steps = 0; steps <= m.program->instruction_count && pc >= 0; ++steps) {
        const regex_instruction& in = m.ins[pc];
        switch (in.op) {
        case I_GROUP_START:
            t.caps[in.operand].start = m.pos;
            t.caps[in.operand].length = 0;
            break;
        case I_GROUP_END: t.caps[in.operand].length = m.pos - t.caps[in.operand].start; break;
        case I_SPLIT:
            add_current(m, in.operand, i);
            if (m.overflow)
                return;
            break;
        case I_CHAR_FOLDED: fold_step_code_point(m); [[fallthrough]];
        case I_CHAR:
            if (operand_test(in.operand, m.cp))
                add_next(m, in.next, t, in.lazy);
            return;
        case I_ANY_BUT_NEWLINE:
            if (m.raw != '\n')
                add_next(m, in.next, t, in.lazy);
            return;
        case I_ANY: add_next(m, in.next, t, in.lazy); return;
        case I_SET:
        case I_NEGATED_SET: {
            if (m.set_folding)
                fold_step_code_point(m);
            bool inside = set_test(m.program->sets[in.operand], m.cp);
            if (inside == (in.op == I_SET))
                add_next(m, in.next, t, in.lazy);
            return;
        }
        case I_LINE_START:
            if (!at_line_start(m, m.pos))
                return;
            break;
        case I_SUBJECT_START:
            if (m.pos != m.subject)
                return;
            break;
        case I_LINE_END:
            if (!at_end(m, m.pos) && *m.pos != '\n')
                return;
            break;
        case I_SUBJECT_END:
            if (!at_end(m, m.pos))
                return;
            break;
        case I_END_OR_FINAL_NEWLINE:
            if (!at_end(m, m.pos) && !(m.pos[0] == '\n' && at_end(m, m.pos + 1)))
                return;
            break;
        case I_WORD_BOUNDARY:
            if (!word_boundary(m))
                return;
            break;
        case I_NOT_WORD_BOUNDARY:
            if (word_boundary(m))
                return;
            break;
        case I_FOLDING_OFF: m.set_folding = false; break;
        case I_FOLDING_ON: m.set_folding = true; break;
        case I_MATCH: record_match(m, t); return;
        default: return;
        }
        pc = in.next;
    }
}

skip_kind skip_kind_of(const regex_program* program) {
    const regex_instruction& in = instructions_of(program)[program->first];
    if (in.op == I_LINE_START)
        return SKIP_LINE_START;
    if (in.op == I_CHAR + program->case_insensitive && in.operand > 0 && in.operand < 0x80)
        return program->case_insensitive ? SKIP_FOLDED_BYTE : SKIP_BYTE;
    return SKIP_NONE;
}

// Moves the position to the next place where the first instruction can hold.
// False when there is none. Never skips a place where a match could start.
bool skip_ahead(matcher& m, skip_kind kind, uint8_t byte) {
    const char* p = m.pos;
    if (kind == SKIP_LINE_START) {
        if (at_line_start(m, p))
            return true;
        if (at_end(m, p))
            return false;
        const char* nl =
            m.range_end ? static_cast<const char*>(std::memchr(p, '\n', m.range_end - p)) : std::strchr(p, '\n');
        if (!nl)
            return false;
        m.pos = nl + 1;
        return true;
    }
    if (at_end(m, p))
        return false;
    if (kind == SKIP_BYTE) {
        p = m.range_end ? static_cast<const char*>(std::memchr(p, byte, m.range_end - p)) : std::strchr(p, byte);
        if (!p)
            return false;
    } else {
        // A non-ASCII code point may fold to the byte (U+212A to 'k'): stop
        // there too.
        for (;; ++p) {
            if (at_end(m, p))
                return false;
            uint8_t b = static_cast<uint8_t>(*p);
            if (b >= 0x80 || (ascii_upper(b) ? b | 0x20 : b) == byte)
                break;
        }
    }
    m.pos = p;
    return true;
}

search_result search(matcher& m, const char* start) {
    const int32_t first = m.program->first;
    const skip_kind kind = skip_kind_of(m.program);
    const uint8_t skip_byte = static_cast<uint8_t>(m.ins[first].operand);
    if (m.match)
        std::memset(m.match, 0, sizeof(regex_span) * static_cast<size_t>(m.capture_count));
    m.pos = start;
    m.set_folding = m.program->case_insensitive != 0;
    m.hit = false;
    m.best_start = nullptr;
    m.best_lazy = 0;
    m.best_length = 0;
    m.overflow = false;
    m.cur.count = 0;
    m.next.count = 0;
    if (kind != SKIP_NONE && !skip_ahead(m, kind, skip_byte))
        return SEARCH_NO_MATCH;
    for (;;) {
        const bool last_step = at_end(m, m.pos);
        int len = 1;
        m.raw = 0;
        if (!last_step) {
            len = utf8_decode_one(m.pos, m.range_end, &m.raw);
            if (len < 1)
                len = 1;
        }
        m.cp = m.raw;
        m.cp_folded = false;
        thread_list t = m.cur;
        m.cur = m.next;
        m.next = t;
        m.next.count = 0;
        if (!m.hit && find_entry(m.cur, first) < 0) {
            thread_entry start_thread;
            start_thread.pc = first;
            start_thread.lazy = 0;
            std::memset(start_thread.caps, 0, sizeof(regex_span) * static_cast<size_t>(m.capture_count));
            start_thread.caps[0].start = m.pos;
            if (!append_entry(m, m.cur, first, start_thread, 0))
                return SEARCH_OVERFLOW;
        }
        for (int32_t i = 0; i < m.cur.count; ++i) {
            run_thread(m, i);
            if (m.overflow)
                return SEARCH_OVERFLOW;
        }
        if (last_step)
            break;
        m.pos += len;
        if (m.next.count == 0) {
            if (m.hit)
                break;  // nothing can change the match any more
            if (kind != SKIP_NONE && !skip_ahead(m, kind, skip_byte))
                break;
        }
    }
    return m.hit ? SEARCH_MATCH : SEARCH_NO_MATCH;
}

// Runs the search with both thread lists on the stack, and once more with
// larger lists on the heap when they overflow.
int32_t run_search(const regex_program* program, const char* subject, const char* start, const char* range_end,
                   regex_span* match, int32_t flags) {
    matcher m{};
    m.program = program;
    m.ins = instructions_of(program);
    m.subject = subject;
    m.range_end = range_end;
    m.match = match;
    m.flags = flags;
    m.capture_count = program->group_count + 1;

    thread_entry stack_entries[2 * STACK_LIST_ENTRIES];
    m.list_size = STACK_LIST_ENTRIES;
    m.cur = thread_list{stack_entries, 0};
    m.next = thread_list{stack_entries + STACK_LIST_ENTRIES, 0};
    search_result r = search(m, start);
    if (r == SEARCH_OVERFLOW) {
        auto* heap = static_cast<thread_entry*>(std::malloc(sizeof(thread_entry) * 2 * HEAP_LIST_ENTRIES));
        if (!heap) {
            if (match)
                std::memset(match, 0, sizeof(regex_span) * static_cast<size_t>(m.capture_count));
            return REGEX_MATCH_ERROR;
        }
        m.list_size = HEAP_LIST_ENTRIES;
        m.cur = thread_list{heap, 0};
        m.next = thread_list{heap + HEAP_LIST_ENTRIES, 0};
        r = search(m, start);
        std::free(heap);
    }
    if (r == SEARCH_OVERFLOW) {
        if (match)
            std::memset(match, 0, sizeof(regex_span) * static_cast<size_t>(m.capture_count));
        return REGEX_MATCH_ERROR;
    }
    return r == SEARCH_MATCH ? REGEX_MATCH_FOUND : REGEX_NO_MATCH;
}

bool append(short_string* s, const char* bytes, int64_t n) {
    if (n <= 0)
        return true;
    return short_string_append_bytes(s, bytes, n) != nullptr;
}

// Expands the template for one match into out.
bool expand_template(short_string* out, const char* tmpl, const regex_span* caps, int32_t capture_count,
                     regex_replace_callback callback, short_string* callback_out) {
    bool ok = true;
    const char* t = tmpl;
    while (*t) {
        if (*t != '$') {
            const char* run = t;
            while (*t && *t != '$')
                ++t;
            ok &= append(out, run, t - run);
            continue;
        }
        ++t;
        if (*t == 0)
            break;  // a '$' at the end adds nothing
        if (!ascii_digit(static_cast<unsigned char>(*t))) {
            ok &= append(out, t, 1);
            ++t;
            continue;
        }
        int32_t group = *t - '0';
        const char* last = t;
        if (ascii_digit(static_cast<unsigned char>(t[1])) && t[2] == ';') {
            group = group * 10 + (t[1] - '0');
            last = t + 2;
        }
        t = last + 1;
        if (group >= capture_count)
            continue;
        const regex_span& cap = caps[group];
        if (callback) {
            short_string_resize(callback_out, 0, 0);
            if (callback(group, cap.start, cap.length, callback_out, last - tmpl)) {
                ok &= append(out, short_string_data(callback_out), short_string_length(callback_out));
                continue;
            }
        }
        if (cap.start)
            ok &= append(out, cap.start, cap.length);
    }
    return ok;
}

}  // namespace

int32_t regex_compile(regex* re, const char* pattern, int32_t flags) {
    if (!re)
        return REGEX_ERROR_NO_MEMORY;
    if (!pattern)
        pattern = "";
    size_t length = std::strlen(pattern);
    const size_t max_length = (static_cast<size_t>(INT32_MAX) - 5) / 6;
    size_t capacity = length <= max_length ? 6 * length + 5 : 0;
    void* block = nullptr;
    if (capacity)
        block = std::realloc(re->program, sizeof(regex_program) + capacity * sizeof(regex_instruction));
    if (!block) {
        std::free(re->program);
        re->program = nullptr;
        re->error = REGEX_ERROR_NO_MEMORY;
        return re->error;
    }
    auto* program = static_cast<regex_program*>(block);
    std::memset(program, 0, sizeof(regex_program));
    program->case_insensitive = (flags & REGEX_CASE_INSENSITIVE) ? 1 : 0;
    program->dot_all = (flags & REGEX_DOT_ALL) ? 1 : 0;

    compiler c{};
    c.program = program;
    c.ins = instructions_of(program);
    c.capacity = static_cast<int32_t>(capacity);
    c.p = pattern;
    c.case_insensitive = program->case_insensitive != 0;
    c.dot_all = program->dot_all != 0;
    try {
        compile_pattern(c);
    } catch (const compile_failure& f) {
        std::free(program);
        re->program = nullptr;
        re->error = f.code;
        return f.code;
    }
    remove_empty_steps(program, c.count);
    program->group_count = c.groups;
    program->instruction_count = c.count;
    size_t used = sizeof(regex_program) + static_cast<size_t>(c.count) * sizeof(regex_instruction);
    if (void* shrunk = std::realloc(program, used))
        program = static_cast<regex_program*>(shrunk);
    re->program = program;
    re->error = 0;
    return 0;
}

int32_t regex_capture_count(const regex* re) { return re && re->program ? re->program->group_count + 1 : 0; }

int32_t regex_match(const regex* re, const char* subject, regex_span* match, int32_t flags) {
    if (!re || !re->program || !subject)
        return REGEX_MATCH_ERROR;
    const char* start = subject;
    const char* range_end = nullptr;
    if (match && match[0].start && match[0].length > 0) {
        if (flags & REGEX_RANGE) {
            start = match[0].start;
            range_end = start + match[0].length;
        } else if (flags & REGEX_CONTINUE) {
            start = match[0].start + match[0].length;
        }
    }
    return run_search(re->program, subject, start, range_end, match, flags);
}

bool regex_replace(short_string* out, const regex* re, const char* subject, int64_t length,
                   const char* replacement_template, int64_t max_replacements, regex_replace_callback callback,
                   int32_t flags) {
    short_string_resize(out, 0, 0);
    if (!subject)
        return true;
    if (!replacement_template)
        replacement_template = "";
    const bool keep_text = (flags & REGEX_REPLACEMENTS_ONLY) == 0;
    const char* pos = subject;
    int64_t remaining = length > 0 ? length : 0;
    int64_t iterations = max_replacements > 0 ? max_replacements : INT32_MAX;
    bool ok = true;
    if (re && re->program) {
        const int32_t capture_count = re->program->group_count + 1;
        regex_span caps[REGEX_MAX_GROUPS + 1];
        short_string expansion{};
        short_string callback_out{};
        for (int64_t i = 0; i < iterations; ++i) {
            // The range always applies, also when it is empty, so the search
            // never looks past the given length.
            if (run_search(re->program, pos, pos, pos + remaining, caps, REGEX_RANGE) != REGEX_MATCH_FOUND)
                break;
            short_string_resize(&expansion, 0, 0);
            ok &= expand_template(&expansion, replacement_template, caps, capture_count, callback, &callback_out);
            if (keep_text)
                ok &= append(out, pos, caps[0].start - pos);
            ok &= append(out, short_string_data(&expansion), short_string_length(&expansion));
            const char* end = caps[0].start + caps[0].length;
            remaining -= end - pos;
            pos = end;
            if (caps[0].length == 0) {
                // An empty match: pass one code point on, so the next search
                // starts further on.
                if (remaining == 0)
                    break;
                uint32_t cp;
                int n = utf8_decode_one(pos, pos + remaining, &cp);
                if (n < 1)
                    n = 1;
                if (keep_text)
                    ok &= append(out, pos, n);
                pos += n;
                remaining -= n;
            }
        }
        short_string_drop(&expansion);
        short_string_drop(&callback_out);
    }
    if (keep_text)
        ok &= append(out, pos, remaining);
    return ok;
}

void regex_free(regex* re) {
    if (!re)
        return;
    std::free(re->program);
    re->program = nullptr;
}

int32_t regex_match_once(const char* pattern, const char* subject, regex_span* match, int32_t flags) {
    regex re{};
    int32_t r = regex_compile(&re, pattern, flags);
    if (r == 0)
        r = regex_match(&re, subject, match, flags);
    regex_free(&re);
    return r;
}

bool regex_replace_once(short_string* out, const char* pattern, const char* subject, const char* replacement_template,
                        int64_t max_replacements, regex_replace_callback callback, int32_t flags) {
    regex re{};
    bool ok;
    if (regex_compile(&re, pattern, flags) == 0) {
        ok = regex_replace(out, &re, subject, subject ? static_cast<int64_t>(std::strlen(subject)) : 0,
                           replacement_template, max_replacements, callback, flags);
    } else {
        short_string_resize(out, 0, 0);
        ok = true;
        if (subject && !(flags & REGEX_REPLACEMENTS_ONLY))
            ok = append(out, subject, static_cast<int64_t>(std::strlen(subject)));
    }
    regex_free(&re);
    return ok;
}
