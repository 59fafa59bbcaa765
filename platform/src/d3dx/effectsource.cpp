/*
 * Turns an effect's source text into HLSL that a shader compiler can take, and keeps a list of its
 * parameters. create expands each #include line through the ID3DXInclude handler and records the
 * file and line each output line came from. It then lexes the text into top-level statements,
 * blanks technique blocks, effect-only declarations, annotations and sampler_state initializers,
 * and gives each untyped sampler a typed sampler name. scanParameters lexes the result again to
 * list the functions and one Parameter per non-static declarator. compileText, findParameter,
 * location and lineText all read the state create leaves, so create must run first.
 */
#include "d3dx/effectsource.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace trv {
namespace d3dx {

// Put before a parameter's declarator to name the float uniform that compileText declares in its
// place; the parameter's own name then becomes a static initialized from that uniform.
const char* const FLOAT_STAND_IN_PREFIX = "trv_f_";

namespace {

// The main source is expanded at depth 0, so an #include met at depth 16 is refused, allowing at
// most 16 nested levels of included files.
const int MAX_INCLUDE_DEPTH = 16;
// What the included files of one effect may come to in all, however often each is included.
const size_t MAX_INCLUDED_BYTES = 1u << 20;
// The tokens of a declaration's qualifiers and type at most ("uniform const row_major
// float4x4", "vector<float, 3>" take far fewer).
const size_t MAX_TYPE_TOKENS = 16;

// a * b, held at UINT64_MAX.
uint64_t product(uint64_t a, uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// ---- tokens -------------------------------------------------------------------------------

enum TokenKind { T_IDENT, T_NUMBER, T_STRING, T_PUNCT, T_DIRECTIVE };

// A half-open byte range [begin, end) into the lexed text, with its kind; the token's text is read
// from the string on demand.
struct Token {
    TokenKind kind;
    size_t begin, end;
};

// Both helpers cast to unsigned char because the ctype functions are undefined for negative char
// values.
bool identStart(char c) { return isalpha((unsigned char)c) || c == '_'; }
bool identChar(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Splits the text into tokens and drops whitespace and comments. A '#' is a directive only as a
// line's first token, and the directive token runs to the line end. Each other character outside
// identifiers, numbers and strings is one punctuation token, so "<=" becomes two tokens.
std::vector<Token> lex(const std::string& s) {
    std::vector<Token> tokens;
    size_t i = 0, n = s.size();
    // Set at the start and by each '\n', cleared by any other token; spaces and comments leave it
    // as it is.
    bool lineStart = true;
    while (i < n) {
        char c = s[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (isspace((unsigned char)c)) {
            ++i;
            continue;
        }
        // Stops before the '\n', so the newline branch still sets lineStart for the next line.
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            // An unterminated block comment swallows the rest of the text.
            size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
            continue;
        }
        size_t b = i;
        if (c == '#' && lineStart) {
            // A preprocessor line, with its continuations.
            while (i < n && s[i] != '\n') {
                // A backslash before a line end skips that newline, so "#define A \" followed by "
                // 1" on the next line is a single directive token.
                if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\n') ++i;
                ++i;
            }
            tokens.push_back({T_DIRECTIVE, b, i});
            continue;
        }
        lineStart = false;
        if (identStart(c)) {
            while (i < n && identChar(s[i])) ++i;
            tokens.push_back({T_IDENT, b, i});
        } else if (isdigit((unsigned char)c) || (c == '.' && i + 1 < n && isdigit((unsigned char)s[i + 1]))) {
            // Takes identifier characters, dots and a sign right after e or E, so "1.5e-3f",
            // "0x1Fu" and "2.f" are each one token.
            while (i < n && (identChar(s[i]) || s[i] == '.' ||
                             ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
                ++i;
            tokens.push_back({T_NUMBER, b, i});
        } else if (c == '"') {
            ++i;
            while (i < n && s[i] != '"' && s[i] != '\n') {
                // A backslash skips the next character, so an escaped quote does not end the
                // string; a line end does, leaving the string unterminated.
                if (s[i] == '\\' && i + 1 < n) ++i;
                ++i;
            }
            if (i < n && s[i] == '"') ++i;
            tokens.push_back({T_STRING, b, i});
        } else {
            ++i;
            tokens.push_back({T_PUNCT, b, i});
        }
    }
    return tokens;
}

// ---- top-level statements -----------------------------------------------------------------

struct Declarator {
    size_t name = 0;           // token of the name
    size_t nameEnd = 0;        // last token of the name and its dimensions
    size_t last = 0;           // last token before the annotation, initializer or separator
    std::vector<std::pair<size_t, size_t>> dimensions;  // token ranges inside [ ]
    std::vector<size_t> registerArguments;              // identifier tokens inside register( )
    size_t annotationFirst = 0, annotationLast = 0;     // '<' and '>' (0: none)
    size_t initFirst = 0, initLast = 0;                 // after '=' to the end (0: none)
    // Token of the '='; 0 means none, since a declarator's tokens always lie after its statement's
    // first token.
    size_t equals = 0;
};

// One top-level construct found by Scanner::statements, as an inclusive token range. Only
// DECLARATION and FUNCTION statements are filled in past their range and name.
struct Statement {
    enum Kind { DECLARATION, FUNCTION, TECHNIQUE, STRUCT, OTHER } kind = OTHER;
    size_t first = 0, last = 0;  // token range, inclusive
    bool isStatic = false;
    size_t type = 0, typeLast = 0;  // the type's tokens (a template type spans several)
    std::vector<Declarator> declarators;
    std::string name;  // of a function or struct
};

// Holds references to the text and its tokens, so both must outlive the scanner.
class Scanner {
public:
    Scanner(const std::string& text, const std::vector<Token>& tokens) : s(text), t(tokens) {}

    std::string text(size_t i) const { return s.substr(t[i].begin, t[i].end - t[i].begin); }
    // A whole-token comparison: "float" does not match "float4", and any index past the end gives
    // false.
    bool is(size_t i, const char* x) const {
        size_t len = strlen(x);
        return i < t.size() && t[i].end - t[i].begin == len && s.compare(t[i].begin, len, x) == 0;
    }
    bool isIdent(size_t i) const { return i < t.size() && t[i].kind == T_IDENT; }

    // The token closing the bracket at `i` (t.size() when there is none).
    size_t match(size_t i, const char* open, const char* close) const {
        int depth = 0;
        for (size_t j = i; j < t.size(); ++j) {
            if (t[j].kind != T_PUNCT) continue;
            if (is(j, open)) ++depth;
            else if (is(j, close) && --depth == 0) return j;
        }
        return t.size();
    }
    // The last token when `i` lies past it.
    size_t clamp(size_t i) const { return i < t.size() ? i : t.size() - 1; }
    // Skips one bracketed group or one token from `i`.
    size_t skipGroup(size_t i) const {
        if (is(i, "(")) return match(i, "(", ")");
        if (is(i, "[")) return match(i, "[", "]");
        if (is(i, "{")) return match(i, "{", "}");
        return i;
    }

    // Walks the tokens at top level. Anything that is not an identifier (a stray ';', a directive,
    // punctuation) is skipped one token at a time, and each statement resumes scanning at its last
    // token plus one.
    std::vector<Statement> statements() const {
        std::vector<Statement> out;
        size_t i = 0;
        while (i < t.size()) {
            if (t[i].kind != T_IDENT) {
                ++i;
                continue;
            }
            Statement st;
            st.first = i;
            std::string word = text(i);
            // The first nine letters are compared without case, so "TECHNIQUE" and "technique11"
            // match, while "Technique10" and "techniqueX" do not.
            if (strncasecmp(word.c_str(), "technique", 9) == 0 &&
                (word.size() == 9 || word == "technique9" || word == "technique10" || word == "technique11")) {
                st.kind = Statement::TECHNIQUE;
                size_t j = i;
                while (j < t.size() && !is(j, "{")) ++j;
                // The block spans from the keyword to its closing brace; without a '{' it runs to
                // the last token.
                st.last = clamp(j < t.size() ? match(j, "{", "}") : j);
            } else if (word == "struct" || word == "cbuffer" || word == "tbuffer" || word == "namespace") {
                // cbuffer, tbuffer and namespace blocks are kept as OTHER and skipped whole, so
                // their members never become parameters.
                st.kind = word == "struct" ? Statement::STRUCT : Statement::OTHER;
                if (isIdent(i + 1)) st.name = text(i + 1);
                size_t j = i;
                while (j < t.size() && !is(j, "{") && !is(j, ";")) ++j;
                // A cbuffer, tbuffer or namespace ends at its '}'; a struct goes on to the next
                // ';' below, so "struct S { ... } a, b;" is one statement.
                if (j < t.size() && is(j, "{")) j = match(j, "{", "}");
                // A struct declaration ends with its ';' (and may declare variables before it).
                if (st.kind == Statement::STRUCT)
                    while (j < t.size() && !is(j, ";")) ++j;
                st.last = j < t.size() ? j : t.size() - 1;
            } else if (word == "typedef") {
                // Steps over bracketed groups so a ';' inside them does not end the typedef.
                size_t j = i;
                while (j < t.size() && !is(j, ";")) j = skipGroup(j) + 1;
                st.last = j < t.size() ? j : t.size() - 1;
            } else {
                declaration(i, &st);
            }
            out.push_back(st);
            i = st.last + 1;
        }
        return out;
    }

private:
    // A declaration or a function from `i` (its qualifiers, type and declarators).
    void declaration(size_t i, Statement* st) const {
        static const char* qualifiers[] = {"uniform",       "extern",   "static",     "const",         "shared",
                                           "volatile",      "row_major", "column_major", "nointerpolation", "linear",
                                           "centroid",      "noperspective", "precise", "inline",       "groupshared"};
        size_t j = i;
        while (isIdent(j)) {
            bool qualifier = false;
            for (const char* q : qualifiers)
                if (is(j, q)) qualifier = true;
            if (!qualifier) break;
            // Recorded so scanParameters can leave static variables out of the parameters.
            if (is(j, "static")) st->isStatic = true;
            ++j;
        }
        // With no type after the qualifiers, the statement is OTHER and ends at that token, as in
        // "const ;".
        if (!isIdent(j)) {
            st->kind = Statement::OTHER;
            st->last = j < t.size() ? j : t.size() - 1;
            return;
        }
        st->type = st->typeLast = j;
        ++j;
        if (is(j, "<")) {
            // A template type: vector<float, 3>, matrix<float, 3, 3>.
            size_t k = j;
            while (k < t.size() && k - i < MAX_TYPE_TOKENS && !is(k, ">")) ++k;
            st->typeLast = k < t.size() ? k : t.size() - 1;
            j = st->typeLast + 1;
        }
        st->kind = Statement::DECLARATION;
        // Reached when no '>' came within the bound (typeLast - i is then 16) or when many
        // qualifiers pushed the type past it.
        if (st->typeLast - i >= MAX_TYPE_TOKENS) {
            // Not a type this scanner knows: up to the next ';'.
            while (j < t.size() && !is(j, ";")) j = skipGroup(j) + 1;
            st->kind = Statement::OTHER;
            st->last = j < t.size() ? j : t.size() - 1;
            return;
        }
        while (j < t.size()) {
            // For "x = 1;" the type is x and the next token is '=', so the statement becomes OTHER
            // and ends at ';'.
            if (!isIdent(j)) {
                // Not a declaration this scanner knows: up to the next ';'.
                while (j < t.size() && !is(j, ";")) j = skipGroup(j) + 1;
                st->kind = Statement::OTHER;
                break;
            }
            Declarator d;
            d.name = d.nameEnd = d.last = j;
            ++j;
            // The function covers its parameters, semantics and body up to the closing brace, or
            // up to ';' for a prototype.
            if (is(j, "(")) {
                // A function: parameters, semantics, then a body or ';'.
                st->kind = Statement::FUNCTION;
                st->name = text(d.name);
                j = match(j, "(", ")") + 1;
                while (j < t.size() && !is(j, "{") && !is(j, ";")) ++j;
                if (j < t.size() && is(j, "{")) j = match(j, "{", "}");
                st->last = j < t.size() ? j : t.size() - 1;
                return;
            }
            // Each [ ] pair records the token range inside it, so "a[4][2]" gives two ranges of
            // one token each.
            while (is(j, "[")) {
                size_t close = match(j, "[", "]");
                d.dimensions.push_back({j + 1, close});
                d.nameEnd = d.last = close < t.size() ? close : t.size() - 1;
                j = close + 1;
            }
            // Handles ": register(c4)", whose identifiers are collected, ": packoffset(c0.x)",
            // which is skipped, and a plain semantic such as ": POSITION"; d.last moves onto the
            // last token of each.
            while (is(j, ":")) {
                ++j;
                if (is(j, "register") && is(j + 1, "(")) {
                    size_t close = match(j + 1, "(", ")");
                    for (size_t k = j + 2; k < close && k < t.size(); ++k)
                        if (isIdent(k)) d.registerArguments.push_back(k);
                    j = close;
                } else if (isIdent(j) && is(j + 1, "(")) {
                    j = match(j + 1, "(", ")");  // packoffset( )
                }
                d.last = j < t.size() ? j : t.size() - 1;
                ++j;
            }
            // The annotation ends at the first '>' after its '<'.
            if (is(j, "<")) {
                d.annotationFirst = j;
                while (j < t.size() && !is(j, ">")) ++j;
                d.annotationLast = j < t.size() ? j : t.size() - 1;
                ++j;
            }
            if (is(j, "=")) {
                d.equals = j;
                d.initFirst = ++j;
                while (j < t.size() && !is(j, ",") && !is(j, ";")) j = skipGroup(j) + 1;
                d.initLast = clamp(j - 1);
            }
            st->declarators.push_back(d);
            if (is(j, ",")) {
                ++j;
                continue;
            }
            break;
        }
        // Usually the declaration's ';'.
        st->last = j < t.size() ? j : t.size() - 1;
    }

    const std::string& s;
    const std::vector<Token>& t;
};

// ---- types and values ---------------------------------------------------------------------

bool isSamplerType(const std::string& type) {
    return type == "sampler" || type == "sampler1D" || type == "sampler2D" || type == "sampler3D" ||
           type == "samplerCUBE";
}

// The effect framework's variable types an HLSL compiler does not take.
bool isEffectOnlyType(const std::string& type) {
    return strcasecmp(type.c_str(), "texture") == 0 || type == "texture1D" || type == "texture2D" ||
           type == "texture3D" || type == "textureCUBE" || type == "string" || strcasecmp(type.c_str(), "vertexshader") == 0 ||
           strcasecmp(type.c_str(), "pixelshader") == 0 || type == "stateblock" || type == "pixelfragment" ||
           type == "vertexfragment";
}

// Parses "float", "int3", "half4x3", "vector<float,3>", "matrix<float,4,4>", "bool", "dword".
bool parseType(const std::string& type, Parameter* p) {
    // Each base is matched as a prefix, and the text after it must be empty, a digit 1 to 4, or
    // "RxC". So "half3" is a float vector of 3, "float4x3" is a 4-row, 3-column matrix, and
    // "integer" is refused.
    struct Base {
        const char* prefix;
        BaseType base;
    } bases[] = {{"float", BASE_FLOAT}, {"half", BASE_FLOAT}, {"double", BASE_FLOAT}, {"int", BASE_INT},
                 {"uint", BASE_INT},    {"dword", BASE_INT},  {"bool", BASE_BOOL}};
    std::string rest;
    p->base = BASE_OTHER;
    // A bare "vector" is taken as float4 and a bare "matrix" as float4x4.
    if (type.compare(0, 6, "vector") == 0 || type.compare(0, 6, "matrix") == 0) {
        bool matrix = type[0] == 'm';
        if (type.size() == 6) {
            p->base = BASE_FLOAT;
            p->rows = matrix ? 4 : 1;
            p->columns = 4;
            p->matrix = matrix;
            return true;
        }
        // vector<T,N> / matrix<T,R,C>
        size_t open = type.find('<'), comma = type.find(',');
        if (open != 6 || comma == std::string::npos) return false;
        std::string inner = type.substr(7, comma - 7);
        Parameter element;
        if (!parseType(inner, &element) || element.matrix || element.columns != 1) return false;
        p->base = element.base;
        unsigned a = 0, b = 0;
        if (matrix) {
            // For "matrix<int,3,2>" this reads 3 and 2 as rows and columns.
            if (sscanf(type.c_str() + comma + 1, "%u,%u>", &a, &b) != 2) return false;
            p->rows = a;
            p->columns = b;
            p->matrix = true;
        } else {
            if (sscanf(type.c_str() + comma + 1, "%u>", &a) != 1) return false;
            p->rows = 1;
            p->columns = a;
        }
        // Sizes outside 1 to 4 set the base to BASE_OTHER and make the call return false.
        if (p->rows < 1 || p->rows > 4 || p->columns < 1 || p->columns > 4) p->base = BASE_OTHER;
        return p->base != BASE_OTHER;
    }
    for (const Base& b : bases) {
        size_t len = strlen(b.prefix);
        if (type.compare(0, len, b.prefix) != 0) continue;
        rest = type.substr(len);
        unsigned r = 0, c = 0;
        char x = 0;
        if (rest.empty()) {
            p->rows = p->columns = 1;
        } else if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
            p->rows = 1;
            p->columns = (unsigned)(rest[0] - '0');
        } else if (rest.size() == 3 && sscanf(rest.c_str(), "%u%c%u", &r, &x, &c) == 3 && x == 'x' && r >= 1 &&
                   r <= 4 && c >= 1 && c <= 4) {
            p->rows = r;
            p->columns = c;
            p->matrix = true;
        } else {
            return false;
        }
        p->base = b.base;
        return true;
    }
    return false;
}

// The values of an initializer made of numbers, true and false, signs, type constructors and
// brackets; false when it holds anything else.
bool initializerValues(const Scanner& sc, const std::vector<Token>& t, size_t first, size_t last,
                       std::vector<double>* values) {
    // The values are flattened in text order, whatever the braces and constructors: "float3(1, -2,
    // 0x10)" gives 1, -2, 16. A '-' applies only to the number right after it; '+' is ignored.
    values->clear();
    for (size_t i = first; i <= last && i < t.size(); ++i) {
        std::string x = sc.text(i);
        if (t[i].kind == T_NUMBER) {
            bool negative = i > first && sc.is(i - 1, "-");
            double v;
            // strtoull and strtod stop at suffix letters, so "0x10u" reads as 16 and "1.5f" as
            // 1.5.
            if (x.size() > 2 && x[0] == '0' && (x[1] == 'x' || x[1] == 'X')) {
                v = (double)strtoull(x.c_str(), nullptr, 16);
            } else {
                v = strtod(x.c_str(), nullptr);
            }
            values->push_back(negative ? -v : v);
        } else if (t[i].kind == T_IDENT) {
            Parameter type;
            if (x == "true" || x == "false") {
                values->push_back(x == "true" ? 1.0 : 0.0);
            } else if (!parseType(x, &type) || !sc.is(i + 1, "(")) {
                return false;
            }
        } else if (t[i].kind == T_PUNCT) {
            static const char allowed[] = "(){},-+";
            if (!strchr(allowed, sc.text(i)[0])) return false;
        } else {
            return false;
        }
    }
    return !values->empty();
}

// Blanks a range: every character but line ends becomes a space.
void blank(std::string& s, size_t begin, size_t end) {
    // Keeping line ends keeps the line count the same, so m_lines still maps each line. Spaces
    // keep byte offsets the same, so token offsets taken before the blanking still index the text.
    for (size_t i = begin; i < end && i < s.size(); ++i)
        if (s[i] != '\n') s[i] = ' ';
}

// The text of tokens first..last on one line: tokens that touch stay together (so operators
// keep their characters), others are one space apart; comments and line ends are left out.
// *directive tells whether a preprocessor line lies among them.
std::string tokensText(const std::string& s, const std::vector<Token>& t, size_t first, size_t last, bool* directive) {
    std::string out;
    for (size_t i = first; i <= last && i < t.size(); ++i) {
        if (t[i].kind == T_DIRECTIVE) {
            *directive = true;
            continue;
        }
        // "a+b" stays "a+b", while "row_major" and "float4" on separate lines come out as
        // "row_major float4".
        if (!out.empty() && t[i].begin != t[i - 1].end) out += ' ';
        out.append(s, t[i].begin, t[i].end - t[i].begin);
    }
    return out;
}

// Used after a rewritten statement, so the text that follows keeps its line numbers.
std::string newlinesOf(const std::string& s, size_t begin, size_t end) {
    std::string out;
    for (size_t i = begin; i < end && i < s.size(); ++i)
        if (s[i] == '\n') out += '\n';
    return out;
}

// HLSL has no literal for infinities or NaN, so those values are written as asfloat of their bit
// pattern. %.9g prints enough digits to give the same float back. ".0" turns "3" into "3.0" so the
// literal stays a float, while "1e+10" already has an 'e' and stays as it is.
std::string formatFloat(float f) {
    char buffer[64];
    if (!isfinite(f)) {
        uint32_t bits;
        memcpy(&bits, &f, 4);
        snprintf(buffer, sizeof(buffer), "asfloat(0x%08xu)", bits);
        return buffer;
    }
    snprintf(buffer, sizeof(buffer), "%.9g", f);
    std::string s = buffer;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// The name of the type in HLSL, with `base` in place of its own.
std::string typeName(const Parameter& p, BaseType base) {
    // Any base other than float or int is written as bool. A matrix keeps its RxC form even with
    // one row: "float1x3" and not "float3".
    std::string s = base == BASE_FLOAT ? "float" : base == BASE_INT ? "int" : "bool";
    if (p.matrix) return s + std::to_string(p.rows) + "x" + std::to_string(p.columns);
    if (p.columns > 1) return s + std::to_string(p.columns);
    return s;
}

// For dimensions {4, 2} this gives "[4][2]".
std::string dimensionsText(const Parameter& p) {
    std::string s;
    for (unsigned d : p.dimensions) s += "[" + std::to_string(d) + "]";
    return s;
}

// The literal value of a parameter: SetValue's bytes, else its initializer, else zeros.
std::vector<double> literalValues(const Parameter& p) {
    // scalarCount is elements times rows times columns; compileText has already bounded the
    // element count by the register count before this is reached.
    size_t n = (size_t)p.scalarCount();
    std::vector<double> v(n, 0.0);
    if (!p.value.empty()) {
        // Reads 4 bytes per scalar, only as far as the value's bytes go, so a short value leaves
        // the rest zero. An int is read as int32 and a bool as nonzero.
        for (size_t i = 0; i < n && (i + 1) * 4 <= p.value.size(); ++i) {
            int32_t bits;
            float f;
            memcpy(&bits, &p.value[i * 4], 4);
            memcpy(&f, &p.value[i * 4], 4);
            v[i] = p.base == BASE_FLOAT ? (double)f : p.base == BASE_INT ? (double)bits : (bits ? 1.0 : 0.0);
        }
    } else if (p.initializer.size() == n) {
        v = p.initializer;
    } else if (p.initializer.size() == 1 && p.dimensions.empty()) {
        v.assign(n, p.initializer[0]);  // a scalar given to a vector or matrix
    }
    return v;
}

std::string scalarText(const Parameter& p, double v) {
    if (p.base == BASE_FLOAT) return formatFloat((float)v);
    if (p.base == BASE_BOOL) return v != 0.0 ? "true" : "false";
    // The cast to long long drops any fraction, so 2.7 is written as 2.
    return std::to_string((long long)v);
}

// Elements of dimension `d` onwards, from value index `*at`.
std::string literalText(const Parameter& p, const std::vector<double>& v, size_t d, size_t* at) {
    // `*at` advances across the recursive calls. For float2 a[2] with values 1, 2, 3, 4 the text
    // is "{ float2(1.0, 2.0), float2(3.0, 4.0) }".
    if (d < p.dimensions.size()) {
        std::string s = "{ ";
        for (unsigned i = 0; i < p.dimensions[d]; ++i) {
            if (i) s += ", ";
            s += literalText(p, v, d + 1, at);
        }
        return s + " }";
    }
    unsigned n = p.rows * p.columns;
    if (n == 1) return scalarText(p, v[(*at)++]);
    std::string s = typeName(p, p.base) + "(";
    for (unsigned i = 0; i < n; ++i) {
        if (i) s += ", ";
        s += scalarText(p, v[(*at)++]);
    }
    return s + ")";
}

// The conversion of the float stand-in to the parameter's own type.
std::string conversionText(const Parameter& p, size_t d, const std::string& element) {
    if (d < p.dimensions.size()) {
        std::string s = "{ ";
        for (unsigned i = 0; i < p.dimensions[d]; ++i) {
            if (i) s += ", ";
            s += conversionText(p, d + 1, element + "[" + std::to_string(i) + "]");
        }
        return s + " }";
    }
    return "(" + typeName(p, p.base) + ")" + element;
}

}  // namespace

// The product of the dimensions, held at UINT64_MAX; 1 with no dimensions, 12 for [4][3].
uint64_t Parameter::elementCount() const {
    uint64_t n = 1;
    for (unsigned d : dimensions) n = product(n, d);
    return n;
}

// For float4x4 m[2] this is 2 × 16 = 32.
uint64_t Parameter::scalarCount() const { return product(elementCount(), (uint64_t)rows * columns); }

// Appends each line of `data` to m_text with its origin, and replaces each #include line with the
// expanded text of the file it names, recursively. Each call adds a m_files entry, so a file
// included twice has two entries; the line counter restarts at 1 for each file.
bool EffectSource::expand(const std::string& name, const char* data, size_t length, ID3DXInclude* include, int depth,
                          std::string* errors) {
    int file = (int)m_files.size();
    m_files.push_back(name);
    size_t i = 0;
    int line = 0;
    bool inComment = false;
    while (i < length) {
        size_t end = i;
        while (end < length && data[end] != '\n') ++end;
        std::string text(data + i, end - i);
        ++line;
        // Every line of an included file counts, its include lines too, so the opens they make
        // are bounded as well as the text.
        if (depth > 0) {
            // Counts one byte for the line end even on a last line that has none.
            m_includedBytes += end - i + 1;
            if (m_includedBytes > MAX_INCLUDED_BYTES) {
                *errors += name + "(" + std::to_string(line) + ",1): error: the included files come to more than " +
                           std::to_string(MAX_INCLUDED_BYTES) + " bytes\n";
                return false;
            }
        }
        // Only a directive outside a block comment is an include.
        size_t k = 0;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        bool handled = false;
        if (!inComment && k < text.size() && text[k] == '#') {
            size_t w = k + 1;
            while (w < text.size() && (text[w] == ' ' || text[w] == '\t')) ++w;
            // Spaces and tabs may stand around the '#', so "  # include" is taken too.
            if (text.compare(w, 7, "include") == 0) {
                w += 7;
                while (w < text.size() && (text[w] == ' ' || text[w] == '\t')) ++w;
                // '"' or '<' selects the closing character and later the local or system include
                // type; any other character leaves close at 0, which gives the error below.
                char close = w < text.size() && text[w] == '"' ? '"' : w < text.size() && text[w] == '<' ? '>' : 0;
                size_t nameEnd = close ? text.find(close, w + 1) : std::string::npos;
                std::string where = name + "(" + std::to_string(line) + "," + std::to_string(k + 1) + ")";
                if (nameEnd == std::string::npos) {
                    *errors += where + ": error: #include expects \"file\" or <file>\n";
                    return false;
                }
                std::string included = text.substr(w + 1, nameEnd - w - 1);
                // Checked before Open, so an over-deep file is never opened.
                if (depth >= MAX_INCLUDE_DEPTH) {
                    *errors += where + ": error: includes nest deeper than " + std::to_string(MAX_INCLUDE_DEPTH) +
                               " files at \"" + included + "\"\n";
                    return false;
                }
                LPCVOID bytes = nullptr;
                UINT size = 0;
                // Without a handler the open fails with E_FAIL and gives the error below; the
                // including file's data is passed as the parent.
                HRESULT hr = include ? include->Open(close == '"' ? D3DXINC_LOCAL : D3DXINC_SYSTEM, included.c_str(),
                                                     data, &bytes, &size)
                                     : E_FAIL;
                // A null buffer with zero size is accepted as an empty file.
                if (FAILED(hr) || (!bytes && size)) {
                    *errors += where + ": error: cannot open include file \"" + included + "\"\n";
                    return false;
                }
                bool ok = expand(included, (const char*)bytes, size, include, depth + 1, errors);
                // Close runs whether or not the expansion succeeded; `include` is non-null here
                // because the open succeeded.
                include->Close(bytes);
                if (!ok) return false;
                handled = true;
            }
        }
        // An include line is not itself written, so the lines of the included file take its place
        // in m_lines.
        if (!handled) {
            m_text += text;
            m_text += '\n';
            m_lines.push_back({file, line});
        }
        // Block comments that stay open carry over to the next line.
        for (size_t c = 0; c < text.size(); ++c) {
            if (inComment) {
                if (text[c] == '*' && c + 1 < text.size() && text[c + 1] == '/') {
                    inComment = false;
                    ++c;
                }
            } else if (text[c] == '/' && c + 1 < text.size() && text[c + 1] == '/') {
                break;
            } else if (text[c] == '/' && c + 1 < text.size() && text[c + 1] == '*') {
                inComment = true;
                ++c;
            } else if (text[c] == '"') {
                size_t q = text.find('"', c + 1);
                c = q == std::string::npos ? text.size() : q;
            }
        }
        i = end + 1;
    }
    return true;
}

// Resets all state, turns the defines into #define lines in m_prelude, expands includes into
// m_text, then blanks and retypes in a copy, rebuilds the line starts and scans the parameters. A
// technique block still open at the end of the text stops it with an error.
bool EffectSource::create(const char* source, size_t length, const D3DXMACRO* defines, ID3DXInclude* include,
                          std::string* errors) {
    m_text.clear();
    m_files.clear();
    m_lines.clear();
    m_prelude.clear();
    m_includedBytes = 0;
    // `defines` may be null; otherwise the array ends at the entry whose Name is null. A null
    // Definition becomes an empty one.
    for (const D3DXMACRO* d = defines; d && d->Name; ++d) {
        m_prelude += "#define ";
        m_prelude += d->Name;
        m_prelude += " ";
        m_prelude += d->Definition ? d->Definition : "";
        m_prelude += "\n";
    }
    // The main source is named "" at depth 0, so its own bytes do not count toward
    // MAX_INCLUDED_BYTES.
    if (!expand("", source, length, include, 0, errors)) return false;

    // The effect framework's blocks go; untyped samplers get a type.
    std::vector<Token> tokens = lex(m_text);
    Scanner sc(m_text, tokens);
    std::vector<Statement> statements = sc.statements();
    // The byte range of one "sampler" type token and the typed sampler name to put there.
    struct Retype {
        size_t begin, end;
        const char* type;
    };
    std::vector<Retype> retypes;
    // The sampler type of each typed texture declared so far (the last declaration of a name
    // counts), and of each name by the last texCUBE, tex3D or tex1D function it is given to
    // anywhere (filled at the first untyped sampler that needs it).
    std::unordered_map<std::string, const char*> textures;
    std::unordered_map<std::string, const char*> sampledBy;
    bool sampledByKnown = false;
    std::string kept = m_text;
    for (const Statement& st : statements) {
        if (st.kind == Statement::TECHNIQUE) {
            // The compiler does not see the block: one left open at the effect's end is
            // refused here.
            size_t open = st.first;
            while (open < tokens.size() && !sc.is(open, "{")) ++open;
            if (open == tokens.size() || sc.match(open, "{", "}") == tokens.size()) {
                size_t begin = tokens[st.first].begin;
                size_t lineStart = m_text.rfind('\n', begin);
                lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
                int line = 1 + (int)std::count(m_text.begin(), m_text.begin() + (long)begin, '\n');
                *errors += location(line, (int)(begin - lineStart) + 1) + ": error: '" + sc.text(st.first) +
                           "': unexpected end of file in the block\n";
                return false;
            }
            blank(kept, tokens[st.first].begin, tokens[st.last].end);
            continue;
        }
        if (st.kind != Statement::DECLARATION) continue;
        std::string type = sc.text(st.type);
        bool compiles = false;
        // Any "compile" in an initializer, as in a shader variable set by "= compile ps_2_0
        // main()", removes the whole declaration.
        for (const Declarator& d : st.declarators)
            for (size_t i = d.initFirst; d.initFirst && i <= d.initLast; ++i)
                if (sc.is(i, "compile")) compiles = true;
        if (isEffectOnlyType(type) || compiles) {
            // Only a typed texture tells the type of the samplers that name it.
            const char* samplerType = type == "textureCUBE" ? "samplerCUBE"
                                      : type == "texture3D" ? "sampler3D"
                                      : type == "texture1D" ? "sampler1D"
                                      : type == "texture2D" ? "sampler2D"
                                                            : "";
            for (const Declarator& d : st.declarators) textures[sc.text(d.name)] = samplerType;
            blank(kept, tokens[st.first].begin, tokens[st.last].end);
            continue;
        }
        std::string texture;
        for (const Declarator& d : st.declarators) {
            // Annotations are blanked on every kept declaration.
            if (d.annotationFirst) blank(kept, tokens[d.annotationFirst].begin, tokens[d.annotationLast].end);
            // The first texture name found across the statement's declarators is kept. It may be
            // written "Texture = <t>", "Texture = (t)" or "Texture = t".
            if (d.initFirst && sc.is(d.initFirst, "sampler_state")) {
                // Texture = <name>; inside the state block names the sampler's texture.
                for (size_t i = d.initFirst; i + 2 <= d.initLast; ++i)
                    if (sc.isIdent(i) && strcasecmp(sc.text(i).c_str(), "texture") == 0 && sc.is(i + 1, "=")) {
                        size_t k = i + 2;
                        if (sc.is(k, "<") || sc.is(k, "(")) ++k;
                        if (sc.isIdent(k) && texture.empty()) texture = sc.text(k);
                    }
                // Blanks from '=' through the state block, leaving "sampler s;" for the compiler.
                blank(kept, tokens[d.equals].begin, tokens[d.initLast].end);
            }
        }
        // Only an untyped "sampler" is retyped: first by its texture's declared type, then by the
        // sampling functions it is given to, and otherwise as sampler2D. The one type token serves
        // every declarator, and only the first declarator's name is looked up.
        if (type == "sampler" && !st.declarators.empty()) {
            const char* resolved = "";
            auto byTexture = texture.empty() ? textures.end() : textures.find(texture);
            if (byTexture != textures.end()) resolved = byTexture->second;
            if (!*resolved) {
                // By the sampling functions it is given to.
                if (!sampledByKnown) {
                    // Looks for name '(' name. "texCUBE(env, dir)" maps env to samplerCUBE;
                    // prefixes are compared, so texCUBElod and tex3Dproj count too, and a later
                    // call replaces an earlier one.
                    for (size_t i = 0; i + 2 < tokens.size(); ++i) {
                        if (!sc.isIdent(i) || !sc.is(i + 1, "(") || !sc.isIdent(i + 2)) continue;
                        std::string f = sc.text(i);
                        const char* kind = f.compare(0, 7, "texCUBE") == 0 ? "samplerCUBE"
                                           : f.compare(0, 5, "tex3D") == 0 ? "sampler3D"
                                           : f.compare(0, 5, "tex1D") == 0 ? "sampler1D"
                                                                            : nullptr;
                        if (kind) sampledBy[sc.text(i + 2)] = kind;
                    }
                    sampledByKnown = true;
                }
                auto it = sampledBy.find(sc.text(st.declarators[0].name));
                resolved = it != sampledBy.end() ? it->second : "sampler2D";
            }
            retypes.push_back({tokens[st.type].begin, tokens[st.type].end, resolved});
        }
    }
    // The type changes, in one pass over the text.
    if (!retypes.empty()) {
        std::string retyped;
        // "sampler" is 7 characters and the longest replacement, "samplerCUBE", is 11, hence 4
        // more per retype.
        retyped.reserve(kept.size() + retypes.size() * 4);
        size_t at = 0;
        // Retypes come one per statement in text order, so their ranges ascend and never overlap,
        // as this single pass needs.
        for (const Retype& r : retypes) {
            retyped.append(kept, at, r.begin - at);
            retyped += r.type;
            at = r.end;
        }
        retyped.append(kept, at, std::string::npos);
        kept.swap(retyped);
    }
    // The line count is unchanged, since blanks keep line ends and retypes stay within one line,
    // so m_lines still matches.
    m_text = kept;

    // The byte offset of each line start; "a\nb\n" gives 0, 2, 4.
    m_lineStarts.clear();
    m_lineStarts.push_back(0);
    for (size_t i = 0; i < m_text.size(); ++i)
        if (m_text[i] == '\n') m_lineStarts.push_back(i + 1);
    // Re-lexes the final text, so the parameters' offsets and texts index the blanked and retyped
    // m_text.
    scanParameters();
    return true;
}

// Rebuilds the function names and the parameters from m_text. Each non-static DECLARATION gives
// one Parameter per declarator, and they all share the statement's byte range, which compileText
// uses to group them.
void EffectSource::scanParameters() {
    m_parameters.clear();
    m_functions.clear();
    std::vector<Token> tokens = lex(m_text);
    Scanner sc(m_text, tokens);
    for (const Statement& st : sc.statements()) {
        if (st.kind == Statement::FUNCTION) {
            m_functions.push_back(st.name);
            continue;
        }
        if (st.kind != Statement::DECLARATION || st.isStatic) continue;
        std::string type;
        // Joined without spaces, which is the form parseType expects for template types.
        for (size_t i = st.type; i <= st.typeLast; ++i) type += sc.text(i);
        bool directiveInside = false;
        // compileText leaves a statement with a directive inside it as it is.
        for (size_t i = st.first; i <= st.last; ++i)
            if (tokens[i].kind == T_DIRECTIVE) directiveInside = true;
        bool directive = false;
        // Includes the qualifiers, e.g. "uniform const float4", and is shared by all the
        // statement's declarators.
        std::string typeText = tokensText(m_text, tokens, st.first, st.typeLast, &directive);
        for (const Declarator& d : st.declarators) {
            Parameter p;
            p.name = sc.text(d.name);
            p.sampler = isSamplerType(type);
            if (!p.sampler) parseType(type, &p);
            bool dimensionsKnown = true;
            for (auto& range : d.dimensions) {
                // Only a single number counts as a dimension. "[N]" with a macro is not recorded
                // and sets the base to BASE_OTHER.
                if (range.second != range.first + 1 || tokens[range.first].kind != T_NUMBER) {
                    dimensionsKnown = false;
                    continue;
                }
                // Base 0 reads "0x10" as 16 and "010" as 8. A size of 0 or over 65535 is still
                // pushed but marks the base as BASE_OTHER.
                unsigned long n = strtoul(sc.text(range.first).c_str(), nullptr, 0);
                if (n == 0 || n > 65535) dimensionsKnown = false;
                p.dimensions.push_back((unsigned)n);
            }
            if (!dimensionsKnown) p.base = BASE_OTHER;
            for (size_t r : d.registerArguments) {
                std::string x = sc.text(r);
                char kind = (char)tolower((unsigned char)x[0]);
                // Only c or s followed by a digit, in either case, gives a register number: "c4"
                // gives 4 and "s0" gives 0, while "b0" and "t1" are ignored. A later one replaces
                // an earlier one.
                if (x.size() > 1 && isdigit((unsigned char)x[1]) && (kind == 'c' || kind == 's'))
                    p.constantRegister = atoi(x.c_str() + 1);
            }
            if (d.initFirst && !p.sampler) initializerValues(sc, tokens, d.initFirst, d.initLast, &p.initializer);
            p.statementBegin = tokens[st.first].begin;
            p.statementEnd = tokens[st.last].end;
            p.directiveInside = directiveInside;
            p.typeText = typeText;
            // From the name through its dimensions and semantics, e.g. "x[4] : register(c0)".
            p.declaratorText = tokensText(m_text, tokens, d.name, d.last, &directive);
            // Guards against an '=' with nothing after it, where initFirst lies past initLast.
            if (d.initFirst && d.initFirst <= d.initLast)
                p.initializerText = tokensText(m_text, tokens, d.initFirst, d.initLast, &directive);
            m_parameters.push_back(std::move(p));
        }
    }
}

// The first parameter with that name; the pointer points into m_parameters, which create and
// scanParameters clear and rebuild.
Parameter* EffectSource::findParameter(const char* name) {
    for (Parameter& p : m_parameters)
        if (p.name == name) return &p;
    return nullptr;
}

// Prototypes count as well as definitions, since scanParameters records both.
bool EffectSource::hasFunction(const std::string& name) const {
    for (const std::string& f : m_functions)
        if (f == name) return true;
    return false;
}

bool EffectSource::compileText(unsigned registers, const std::string& profile, std::string* result,
                               std::string* errors) const {
    // Each element takes a register at least: a literal with more cannot be held, and its
    // text is not written.
    for (const Parameter& p : m_parameters)
        if (p.isLiteral() && p.elementCount() > registers) {
            *errors += "error: '" + p.name + "': the " + std::to_string(p.elementCount()) +
                       " elements of the literal do not fit the " + std::to_string(registers) +
                       " constant registers of " + profile + "\n";
            return false;
        }
    std::string out;
    size_t at = 0;
    size_t i = 0;
    while (i < m_parameters.size()) {
        // The declarators of one statement.
        size_t j = i;
        bool rewrite = false;
        // Parameters of one statement are next to each other and share statementBegin.
        while (j < m_parameters.size() && m_parameters[j].statementBegin == m_parameters[i].statementBegin) {
            if (m_parameters[j].isLiteral() || m_parameters[j].standsIn(registers)) rewrite = true;
            ++j;
        }
        // A statement with a directive inside is left as it is.
        if (!rewrite || m_parameters[i].directiveInside) {
            i = j;
            continue;
        }
        const Parameter& first = m_parameters[i];
        out.append(m_text, at, first.statementBegin - at);
        for (size_t k = i; k < j; ++k) {
            const Parameter& p = m_parameters[k];
            if (p.isLiteral()) {
                std::vector<double> v = literalValues(p);
                size_t index = 0;
                // For float2 a = {1, 2} with no value set this writes "static const float2 a =
                // float2(1.0, 2.0); ". The original qualifiers are not kept.
                out += "static const " + typeName(p, p.base) + " " + p.name + dimensionsText(p) + " = " +
                       literalText(p, v, 0, &index) + "; ";
            } else if (p.standsIn(registers)) {
                // Held in a float register, as the platform holds int and bool parameters.
                std::string standIn = FLOAT_STAND_IN_PREFIX + p.name;
                // For "int2 n : register(c3)" this writes a float2 uniform named with the prefix
                // plus "n : register(c3)", then "static int2 n = (int2)" with that name.
                // Dimensions and register carry over, and the initializer does not.
                out += "uniform " + typeName(p, BASE_FLOAT) + " " + FLOAT_STAND_IN_PREFIX + p.declaratorText + "; ";
                out += "static " + typeName(p, p.base) + " " + p.name + dimensionsText(p) + " = " +
                       conversionText(p, 0, standIn) + "; ";
            } else {
                // Unchanged, initializer included.
                out += p.typeText + " " + p.declaratorText;
                if (!p.initializerText.empty()) out += " = " + p.initializerText;
                out += "; ";
            }
        }
        // Keeps the text after the statement on the same lines, so location still maps compiler
        // errors.
        out += newlinesOf(m_text, first.statementBegin, first.statementEnd);
        at = first.statementEnd;
        i = j;
    }
    out.append(m_text, at, std::string::npos);
    result->swap(out);
    return true;
}

// Maps a line of the expanded text to its file and line there, keeping the column. An out-of-range
// line gives "(line,column)" alone, and main-source lines begin with an empty file name.
std::string EffectSource::location(int line, int column) const {
    if (line < 1 || (size_t)line > m_lines.size()) return "(" + std::to_string(line) + "," + std::to_string(column) + ")";
    const Origin& o = m_lines[line - 1];
    return m_files[o.file] + "(" + std::to_string(o.line) + "," + std::to_string(column) + ")";
}

std::string EffectSource::lineText(int line) const {
    // Each line written ends in '\n', so the entry after the last newline is an empty line and
    // gives empty text.
    if (line < 1 || (size_t)line > m_lineStarts.size()) return std::string();
    size_t b = m_lineStarts[line - 1];
    size_t e = m_text.find('\n', b);
    return m_text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace d3dx
}  // namespace trv
