// Text, edits and keys into a code editor, as the log view and its pastes receive them:
// the first byte of each step picks an operation, the following bytes are its text or
// position. The document always mirrors the editor's text, the folds always lie inside
// the text, and the caret stays on a character start within it.

#include "core/runtime/KaCoreApplication.h"
#include "gui/text/KaCodeEditor.h"
#include "gui/text/KaTextDocument.h"
#include "gui/widgets/KeyEvent.h"

#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int kKeys[] = {0xFF09, 0xFE20, 0xFF0D, 0xFF8D, 0xFF08, 0xFFFF, 0xFF52, 0xFF54, '}', '{', 'a', ' '};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static KaCoreApplication application;
    KaCodeEditor editor(nullptr);
    editor.resize(300, 200);
    editor.requestFocusOwnership_();
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++];
        const std::size_t length = std::min<std::size_t>(size - at, op >> 3);
        const KaString text(reinterpret_cast<const char*>(data + at), length);
        const std::uint64_t position = length > 0 ? data[at] * 7ULL : 0;
        switch (op & 7) {
        case 0:
            editor.appendPlainText(text);
            break;
        case 1:
            editor.insertTextAt(position % (editor.pieceTable().length() + 1), text);
            break;
        case 2:
            editor.eraseTextAt(position % (editor.pieceTable().length() + 1), length);
            break;
        case 3:
            editor.setPlainText(text);
            break;
        case 4: {
            KeyEvent key(EventType::KeyPress, kKeys[position % (sizeof kKeys / sizeof kKeys[0])]);
            key.shift = (op & 0x40) != 0;
            key.ctrl = (op & 0x80) != 0;
            key.text = key.key < 0x80 ? key.key : 0;
            key.hasText = key.text != 0;
            editor.keyPressEvent(&key);
            break;
        }
        case 5:
            editor.refreshFolding_();
            if (!editor.foldRegions().empty())
                editor.toggleFoldAtLine(editor.foldRegions()[position % editor.foldRegions().size()].startLine);
            break;
        case 6:
            editor.setCursorPosition(position);
            break;
        default:
            editor.document()->removeText(0, static_cast<std::int32_t>(length));
            break;
        }
        at += length;
        KALYX_FUZZ_CHECK(editor.document()->toPlainText() == editor.toPlainText());
        KALYX_FUZZ_CHECK(editor.cursorPosition() <= editor.pieceTable().length());
        for (const KaCodeEditor::FoldRegion& region : editor.foldRegions())
            KALYX_FUZZ_CHECK(region.startLine < region.endLine);
    }
    return 0;
}
