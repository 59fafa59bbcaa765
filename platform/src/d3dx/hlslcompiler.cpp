// HLSL to SPIR-V through glslang's HLSL front end in its DirectX 9 compatible mode.
#include "d3dx/hlslcompiler.h"

#include "d3d9/adapter.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <sstream>

namespace trv {
namespace d3dx {

namespace {

const char* const PRELUDE_NAME = "trv_prelude";
const char* const SOURCE_NAME = "trv_source";

std::once_flag g_processInit;
// glslang keeps per-thread pools; compiles are serialised so that one compiler's state never
// meets another's.
std::mutex g_compileMutex;

// Reads glslang's log: "ERROR: trv_source:12: message", "WARNING: ...", "trv_source(12): error at
// column 5, HLSL parsing failed." (the column of the line's first error) and summary lines.
void readLog(const char* log, std::vector<Diagnostic>* out) {
    std::istringstream in(log ? log : "");
    std::string line;
    std::vector<std::pair<int, int>> columns;
    size_t first = out->size();
    std::string sourceTag = std::string(SOURCE_NAME) + ":";
    std::string preludeTag = std::string(PRELUDE_NAME) + ":";
    std::string columnTag = std::string(SOURCE_NAME) + "(";
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        if (line.compare(0, columnTag.size(), columnTag) == 0) {
            int l = 0, c = 0;
            if (sscanf(line.c_str() + columnTag.size(), "%d): error at column %d", &l, &c) == 2)
                columns.push_back({l, c});
            continue;
        }
        Diagnostic d;
        std::string rest;
        if (line.compare(0, 7, "ERROR: ") == 0) {
            rest = line.substr(7);
        } else if (line.compare(0, 9, "WARNING: ") == 0) {
            d.error = false;
            rest = line.substr(9);
        } else {
            continue;
        }
        int count = 0;
        char tail[32] = {};
        if (sscanf(rest.c_str(), "%d compilation error%31s", &count, tail) >= 1 &&
            rest.find("compilation error") != std::string::npos)
            continue;
        if (rest.compare(0, sourceTag.size(), sourceTag) == 0) {
            char* end = nullptr;
            d.line = (int)strtol(rest.c_str() + sourceTag.size(), &end, 10);
            rest = end && *end == ':' ? std::string(end + 1) : rest;
        } else if (rest.compare(0, preludeTag.size(), preludeTag) == 0) {
            char* end = nullptr;
            strtol(rest.c_str() + preludeTag.size(), &end, 10);
            rest = end && *end == ':' ? std::string(end + 1) : rest;
        }
        while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        d.text = rest;
        out->push_back(d);
    }
    for (size_t i = first; i < out->size(); ++i)
        for (auto& c : columns)
            if ((*out)[i].line == c.first && !(*out)[i].column) (*out)[i].column = c.second;
}

}  // namespace

bool parseProfile(const char* profile, ShaderProfile* out) {
    if (!profile) return false;
    std::string p = profile;
    if (p.size() < 6 || p[2] != '_' || p[4] != '_' || (p.compare(0, 2, "vs") != 0 && p.compare(0, 2, "ps") != 0))
        return false;
    ShaderProfile r;
    r.name = p;
    r.vertex = p[0] == 'v';
    if (p[3] < '1' || p[3] > '3') return false;
    r.major = (unsigned)(p[3] - '0');
    std::string minor = p.substr(5);
    if (minor == "sw") {
        if (r.major < 2) return false;
        r.minor = 0xFF;
    } else if (minor == "a" || (minor == "b" && !r.vertex)) {
        if (r.major != 2) return false;
        r.minor = 1;  // the 2_x targets
    } else if (minor.size() == 1 && minor[0] >= '0' && minor[0] <= '4') {
        r.minor = (unsigned)(minor[0] - '0');
        bool valid = r.vertex ? (r.major == 1 ? r.minor == 1 : r.minor == 0)
                              : (r.major == 1 ? r.minor >= 1 && r.minor <= 4 : r.minor == 0);
        if (!valid) return false;
    } else {
        return false;
    }
    r.version = (r.vertex ? 0xFFFE0000u : 0xFFFF0000u) | (r.major << 8) | r.minor;
    if (r.vertex) {
        r.constantRegisters = 256;
        r.samplers = 0;  // the device has no vertex textures
    } else {
        r.constantRegisters = r.major == 1 ? 8 : r.major == 2 && r.minor != 0xFF ? 32 : 224;
        r.samplers = r.major >= 2 ? 16 : r.minor == 4 ? 6 : 4;
    }
    *out = r;
    return true;
}

namespace {

// glslang makes its tables of built-in functions the first time a process parses HLSL, for every
// stage at once: most of the time of the first effect. A program that makes a Direct3D object
// has them made beside the device's creation.
void prepareFrontEnd() {
    std::vector<Diagnostic> ignored;
    checkHlsl("", "float4 trv_ready(float4 c : COLOR0) : COLOR0 { return c; }\n", false, &ignored);
}

[[maybe_unused]] const bool g_prepared = (trv::d3d::registerStartUpTask(prepareFrontEnd), true);

}  // namespace

bool checkHlsl(const std::string& prelude, const std::string& source, bool vertex,
               std::vector<Diagnostic>* diagnostics) {
    std::call_once(g_processInit, [] { glslang::InitializeProcess(); });
    std::lock_guard<std::mutex> lock(g_compileMutex);
    EShLanguage stage = vertex ? EShLangVertex : EShLangFragment;
    glslang::TShader shader(stage);
    const char* strings[2] = {prelude.c_str(), source.c_str()};
    const int lengths[2] = {(int)prelude.size(), (int)source.size()};
    const char* names[2] = {PRELUDE_NAME, SOURCE_NAME};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 2);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    EShMessages messages = (EShMessages)(EShMsgReadHlsl | EShMsgHlslDX9Compatible);
    bool parsed = shader.parse(GetDefaultResources(), 100, false, messages);
    readLog(shader.getInfoLog(), diagnostics);
    if (parsed) return true;
    bool any = false;
    for (const Diagnostic& d : *diagnostics) any = any || d.error;
    if (!any) diagnostics->push_back({0, 0, true, "the effect does not compile"});
    return false;
}

bool compileHlsl(const std::string& prelude, const std::string& source, const std::string& entry,
                 const ShaderProfile& profile, const std::map<std::string, int>& registers, HlslResult* result) {
    std::call_once(g_processInit, [] { glslang::InitializeProcess(); });
    std::vector<uint32_t> spirv;
    {
        std::lock_guard<std::mutex> lock(g_compileMutex);
        EShLanguage stage = profile.vertex ? EShLangVertex : EShLangFragment;
        glslang::TShader shader(stage);
        const char* strings[2] = {prelude.c_str(), source.c_str()};
        const int lengths[2] = {(int)prelude.size(), (int)source.size()};
        const char* names[2] = {PRELUDE_NAME, SOURCE_NAME};
        shader.setStringsWithLengthsAndNames(strings, lengths, names, 2);
        shader.setEntryPoint(entry.c_str());
        shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
        shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        // Keeps each input's and output's semantic in the SPIR-V.
        shader.setEnvTargetHlslFunctionality1();
        shader.setAutoMapLocations(true);
        shader.setAutoMapBindings(true);
        EShMessages messages = (EShMessages)(EShMsgReadHlsl | EShMsgHlslDX9Compatible);
        bool parsed = shader.parse(GetDefaultResources(), 100, false, messages);
        readLog(shader.getInfoLog(), &result->diagnostics);
        if (!parsed) return false;
        glslang::TProgram program;
        program.addShader(&shader);
        if (!program.link(messages)) {
            readLog(program.getInfoLog(), &result->diagnostics);
            bool any = false;
            for (const Diagnostic& d : result->diagnostics) any = any || d.error;
            if (!any) result->diagnostics.push_back({0, 0, true, "the function does not link"});
            return false;
        }
        glslang::SpvOptions options;
        // The optimizer folds the branches and loops on literals and drops what they leave
        // unused, so the constants and samplers of a variant are the ones it really reads.
        options.disableOptimizer = false;
        spv::SpvBuildLogger logger;
        glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &logger, &options);
        std::string messagesOut = logger.getAllMessages();
        if (spirv.empty()) {
            result->diagnostics.push_back({0, 0, true, "no SPIR-V was generated: " + messagesOut});
            return false;
        }
    }
    return translateSpirv(std::move(spirv), profile, registers, result);
}

}  // namespace d3dx
}  // namespace trv
