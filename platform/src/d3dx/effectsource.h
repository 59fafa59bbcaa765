// Inside the layer: the source of an effect file as the compiler keeps it. At creation the
// includes are expanded through the program's include handler, the effect framework's blocks
// that HLSL compilers do not take (techniques and passes, sampler_state initialisers,
// annotations, texture, string and shader variables) are blanked out, untyped samplers get the
// type their use gives them, and the top-level parameters are listed. Every step keeps the line
// structure, so a line of the kept text maps back to a file and a line of the original.
#pragma once

#include <d3dx9shader.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace trv {
namespace d3dx {

enum BaseType { BASE_FLOAT, BASE_INT, BASE_BOOL, BASE_OTHER };

// One top-level parameter (a uniform variable of the effect) or sampler.
struct Parameter {
    std::string name;
    BaseType base = BASE_OTHER;
    bool sampler = false;
    unsigned rows = 1, columns = 1;  // 1 x 1 scalar, 1 x n vector, r x c matrix
    bool matrix = false;
    std::vector<unsigned> dimensions;  // array sizes, outermost first
    int constantRegister = -1;         // register(cN) / register(sN)
    std::vector<double> initializer;   // the values of its initializer when they are plain numbers
    // Where it is declared in the kept text: the whole statement, and the statement's parts as
    // one-line texts of their tokens (comments and line ends left out).
    size_t statementBegin = 0, statementEnd = 0;
    bool directiveInside = false;  // a preprocessor line within the statement: it stays as written
    std::string typeText;          // qualifiers and type
    std::string declaratorText;    // the name through its semantics
    std::string initializerText;   // after the '=' (empty when there is none)

    // What the compiler was told.
    bool literal = false;
    std::vector<unsigned char> value;  // SetValue's bytes, or empty

    // The product of the array sizes, and of those and the type's components, in 64 bits (held
    // at UINT64_MAX should it pass that).
    uint64_t elementCount() const;
    uint64_t scalarCount() const;
    bool canBeLiteral() const { return !sampler && base != BASE_OTHER; }
    bool isLiteral() const { return literal && canBeLiteral(); }
    // Whether a compile for a profile of `registers` constant registers holds this parameter in
    // a float stand-in: an int or bool parameter that is no literal. One with more elements
    // than the registers stays as declared, so that its text is not spelled out element by
    // element (unused it costs nothing; read, it does not fit).
    bool standsIn(unsigned registers) const {
        return !sampler && (base == BASE_INT || base == BASE_BOOL) && !isLiteral() && elementCount() <= registers;
    }
};

class EffectSource {
public:
    // Builds the kept text; false with the messages in *errors.
    bool create(const char* source, size_t length, const D3DXMACRO* defines, ID3DXInclude* include,
                std::string* errors);

    std::vector<Parameter>& parameters() { return m_parameters; }
    Parameter* findParameter(const char* name);
    bool hasFunction(const std::string& name) const;

    // The definitions given at creation, as preprocessor lines.
    const std::string& prelude() const { return m_prelude; }
    // The kept text for a profile of `registers` constant registers (named `profile`), with
    // every literal declared as a constant of its value and every int or bool parameter that
    // stays uniform held in a float parameter "trv_f_<name>" (as the platform keeps them in
    // float registers). The line structure is kept. Fails, with the message in *errors, for a
    // literal of more elements than the registers hold.
    bool compileText(unsigned registers, const std::string& profile, std::string* out, std::string* errors) const;

    // "file(line,col)" of a line (1-based) and column (1-based) of the kept text: the file is
    // empty for the effect file itself.
    std::string location(int line, int column) const;
    // The text of a line of the kept text, and the number of lines.
    std::string lineText(int line) const;
    int lineCount() const { return (int)m_lineStarts.size(); }

private:
    struct Origin {
        int file;
        int line;
    };
    bool expand(const std::string& name, const char* data, size_t length, ID3DXInclude* include, int depth,
                std::string* errors);
    void scanParameters();

    std::string m_text;
    std::string m_prelude;
    std::vector<std::string> m_files;  // names of the included files ("" for the effect file)
    std::vector<Origin> m_lines;       // per line of m_text
    std::vector<size_t> m_lineStarts;
    std::vector<Parameter> m_parameters;
    std::vector<std::string> m_functions;
    size_t m_includedBytes = 0;  // read from included files so far
};

// The prefix of the float parameters that stand in for int and bool parameters.
extern const char* const FLOAT_STAND_IN_PREFIX;

}  // namespace d3dx
}  // namespace trv
