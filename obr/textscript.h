// TextScript: a small tokenizer of text files. Tokens are separated by blanks and control bytes;
// double quotes make one token of what stands between them (spaces and ';' included); ';' starts
// a comment to the end of its line. Tokens stay valid until release; the script can be opened
// again after it.
#pragma once

#include <vector>

class Binfile;

class TextScript {
public:
    // Reads through the file object (opened, read and closed by open).
    explicit TextScript(Binfile* file);
    ~TextScript();
    TextScript(const TextScript&) = delete;
    TextScript& operator=(const TextScript&) = delete;

    // Reads and prepares the text; false when the file cannot be opened.
    bool open(const char* name);
    void release();

    // The next token, the empty token at the end.
    const char* nextToken();
    // "0x"-prefixed tokens are hexadecimal; a token that does not convert gives 0.
    int nextInt();
    float nextFloat();
    // "m:s.f" as milliseconds (f counts whole milliseconds).
    float nextTime();

    bool isAtEnd() const { return m_position >= m_size; }
    // 1 + the line feeds ahead of the position.
    int lineNumber() const;

private:
    void skipZeros();

    Binfile* m_file;
    char* m_text;
    int m_size;
    int m_position;
    std::vector<int> m_lines;
};
