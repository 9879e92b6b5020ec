#pragma once

// Highlighters and helpers for the code editor tests.
#include "PlainTextEditTestSupport.h"

#include "gui/text/KaCodeEditor.h"
#include "gui/text/KaSyntaxHighlighter.h"
#include "gui/text/KaTextDocument.h"

#include <string>
#include <vector>

namespace kalyx::test {

// Sets no states; colours every digit and counts its calls.
class CountingHighlighter : public KaSyntaxHighlighter {
public:
    using KaSyntaxHighlighter::KaSyntaxHighlighter;
    int calls = 0;
    KaTextCharFormat digit;
    CountingHighlighter(KaObject* parent = nullptr) : KaSyntaxHighlighter(parent) { digit.setForeground({200, 0, 0}); }

protected:
    void highlightBlock(const KaString& text) override {
        ++calls;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] >= '0' && text[i] <= '9')
                setFormat(static_cast<std::int32_t>(i), 1, digit);
    }
};

// The ranges every block holds, as text, to compare a document with a fresh pass.
inline std::vector<std::string> formatDump(const KaTextDocument& document) {
    std::vector<std::string> dump;
    for (const KaTextBlock& block : document.blocks()) {
        std::string line;
        for (const KaTextLayoutFormatRange& r : block.layoutFormatRanges)
            line += std::to_string(r.start) + "+" + std::to_string(r.length) + ";";
        dump.push_back(line);
    }
    return dump;
}

// A code editor of the given size in a root widget, focused.
struct CodeEditorHost {
    KaWidget root{nullptr};
    KaCodeEditor* editor = nullptr;
    explicit CodeEditorHost(int w = 400, int h = 300) {
        root.resize(w + 20, h + 20);
        editor = new KaCodeEditor(&root);
        editor->resize(w, h);
        editor->requestFocusOwnership_();
    }
};

inline std::string numberedLines(int count, const std::string& prefix = "line ") {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += '\n';
        text += prefix + std::to_string(i);
    }
    return text;
}

} // namespace kalyx::test
